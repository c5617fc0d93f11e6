// The video fragment list: runs of usable loop sectors in time order, built
// from the sector tables, cut when a sector is reclaimed, and listed as
// stream-continuous pieces of a time window.
#include "storage/CMetaFileSystem2.h"

#include "storage/StorageErrors.h"

#include <algorithm>
#include <cstring>

namespace
{
// Limits the step between neighbouring sectors while fragments are built, and how much a step may
// grow over the one before it while a window is listed.
constexpr uint64_t kFragmentGap = 600000000; // 60 s

bool IsUsable(const CSectorRef& ref)
{
    return ref.IsInUse() || ref.m_refCount > 0;
}

// First and last are both inclusive, so a new fragment already holds one sector.
SPtr<CVideoFragment> NewFragment(uint32_t sector, uint64_t time)
{
    SPtr<CVideoFragment> fragment(new CVideoFragment());
    fragment->m_first = sector;
    fragment->m_last = sector;
    fragment->m_start = time;
    fragment->m_end = time;
    return fragment;
}

// Takes the first four bytes of the stream identifier in host byte order. The key labels a span,
// while IsSameStream decides whether two sectors belong together.
uint32_t StreamKey(const CSectorData& data)
{
    uint32_t key = 0;
    std::memcpy(&key, data.m_streamId, sizeof key);
    return key;
}
} // namespace

// Scans the sectors once in index order and grows one run at a time. A run closes at an unreadable
// or unusable sector, at a step back in time, at a gap of 60 s or more, or at the end of the scan.
int CMetaFileSystem2::BuildVideoFragments()
{
    std::scoped_lock lock(m_dataSetLock);
    m_fragments.clear();
    const uint32_t count = m_fsPar.sectorCount;
    SPtr<CVideoFragment> current;
    uint64_t previous = 0;
    for (uint32_t s = 0; s < count; ++s)
    {
        CSectorData data;
        CSectorRef ref;
        if (ReadSectorRecords(s, &data, &ref) != 0 || !IsUsable(ref))
        {
            if (current)
                m_fragments.push_back(current);
            current = nullptr;
            // No unsigned time is below zero, so the next usable sector cannot take the step-back
            // branch and simply starts a new run.
            previous = 0;
            continue;
        }
        const uint64_t t = data.m_time;
        if (t < previous)
        {
            // The writer wrapped here: what follows is older than what the
            // fragments already listed hold, so any of them that straddles
            // t is split where its times pass t.
            if (current)
                m_fragments.push_back(current);
            current = NewFragment(s, t);
            // Tails are appended to this same list during the walk, so the count taken here limits
            // the loop to the fragments present before it.
            const size_t listed = m_fragments.size();
            auto it = m_fragments.begin();
            for (size_t k = 0; k < listed; ++k, ++it)
            {
                CVideoFragment& old = **it;
                if (!(old.m_start < t && t < old.m_end))
                    continue;
                uint64_t lastUsableTime = old.m_start;
                for (uint32_t i = old.m_first; i != old.m_last; i = (i + 1) % count)
                {
                    CSectorData d;
                    CSectorRef r;
                    if (ReadSectorRecords(i, &d, &r) != 0 || !IsUsable(r))
                        continue;
                    // With times 100, 110, 120, 130 in sectors 10 to 13 and t = 115, the tail
                    // becomes 12 to 13 (120 to 130) and the old fragment keeps 10 to 11 (100 to
                    // 110).
                    if (d.m_time > t)
                    {
                        SPtr<CVideoFragment> tail(new CVideoFragment());
                        tail->m_first = i;
                        tail->m_last = old.m_last;
                        tail->m_start = d.m_time;
                        tail->m_end = old.m_end;
                        m_fragments.push_back(tail);
                        old.m_last = i == 0 ? count - 1 : i - 1;
                        old.m_end = lastUsableTime;
                        break;
                    }
                    lastUsableTime = d.m_time;
                }
            }
        }
        else if (!current)
        {
            current = NewFragment(s, t);
        }
        else if (t - previous < kFragmentGap)
        {
            current->m_last = s;
            current->m_end = t;
        }
        else
        {
            // A single-sector run that ends at a time gap is dropped, while one closed for another
            // reason is listed.
            if (current->m_first != current->m_last)
                m_fragments.push_back(current);
            current = NewFragment(s, t);
        }
        previous = t;
    }
    if (current)
        m_fragments.push_back(current);
    // The scan runs in sector order, which puts newer sectors before older ones after a step back.
    // The window search and the choice of a neighbour on removal need start-time order.
    m_fragments.sort([](const SPtr<CVideoFragment>& a, const SPtr<CVideoFragment>& b) {
        return a->m_start < b->m_start;
    });
    return 0;
}

// A start or end of 0 means the limit of the whole list. An empty list, or a start later than what
// the fragments hold, returns 0 and adds no span.
int CMetaFileSystem2::GetVideoFragments(std::list<VideoFragmentSpan>& spans, uint64_t start, uint64_t end)
{
    std::scoped_lock lock(m_dataSetLock);
    if (m_fragments.empty())
        return 0;
    if (start == 0)
        start = m_fragments.front()->m_start;
    if (end == 0)
        end = m_fragments.back()->m_end;
    auto fragment = std::find_if(m_fragments.begin(), m_fragments.end(),
                                 [&](const SPtr<CVideoFragment>& f) { return f->m_end >= start; });
    if (fragment == m_fragments.end())
        return 0;
    const uint32_t count = m_fsPar.sectorCount;
    const uint64_t sectorSize = GetSectorSize();
    uint32_t sector = (*fragment)->m_first;
    if ((*fragment)->m_start <= start)
    {
        // First sector of [first, last) later than the window start.
        uint32_t low = (*fragment)->m_first;
        uint32_t high = (*fragment)->m_last;
        // With times 100, 110, 120, 130 in sectors 10 to 13 and start 110, the range narrows from
        // 10..13 to 12..13 to 12, so the walk begins at sector 12. If no earlier sector is later
        // than the start, the result is m_last.
        while (low < high)
        {
            const uint32_t middle = low + (high - low) / 2;
            if (GetSectorTime(middle) > start)
                high = middle;
            else
                low = middle + 1;
        }
        sector = low;
    }

    CSectorData data;
    ReadSectorRecords(sector, &data, nullptr);
    VideoFragmentSpan piece{0, data.m_time, data.m_time, StreamKey(data)};
    CSectorData pieceStream = data;
    uint64_t previousTime = data.m_time;
    int64_t previousDelta = 0;
    bool firstStep = true;
    // The sector that opens a piece adds no bytes, so a piece that never gained a second sector
    // still has size 0 and is not listed.
    auto finish = [&] {
        if (piece.size > 0)
            spans.push_back(piece);
    };
    auto begin = [&](const CSectorData& at) {
        piece = VideoFragmentSpan{0, at.m_time, at.m_time, StreamKey(at)};
        pieceStream = at;
    };
    for (;;)
    {
        if (sector == (*fragment)->m_last)
        {
            // Crossing into the next fragment does not end a piece by itself; the stream and time
            // tests below decide that.
            if (++fragment == m_fragments.end())
                break;
            sector = (*fragment)->m_first;
        }
        else
        {
            sector = count ? (sector + 1) % count : 0;
        }
        ReadSectorRecords(sector, &data, nullptr);
        const uint64_t time = data.m_time;
        if (!data.IsSameStream(pieceStream))
        {
            finish();
            begin(data);
            previousTime = time;
            firstStep = false;
            continue;
        }
        if (time > end)
        {
            finish();
            return 0;
        }
        // Signed, because a step can also go backwards. A step of 75 s after one of 10 s grew by
        // 65 s and splits the piece; a step of 65 s grew by 55 s and does not. The first step has
        // no earlier one to compare with.
        const int64_t delta = static_cast<int64_t>(time - previousTime);
        const bool split =
            !firstStep && (previousTime == 0 || delta - previousDelta > static_cast<int64_t>(kFragmentGap));
        firstStep = false;
        previousTime = time;
        previousDelta = delta;
        if (split)
        {
            finish();
            begin(data);
            continue;
        }
        piece.size += sectorSize;
        piece.end = time;
    }
    finish();
    return 0;
}

// Shrinks, splits or erases the fragment holding the sector, and moves the m_dataSets cursors that
// stood on it. A sector in no fragment changes nothing.
void CMetaFileSystem2::RemoveSectorFromFragments(uint32_t sector)
{
    std::scoped_lock lock(m_dataSetLock);
    const uint32_t count = m_fsPar.sectorCount;
    auto it = std::find_if(m_fragments.begin(), m_fragments.end(), [&](const SPtr<CVideoFragment>& f) {
        // A fragment may run past the highest sector number: with 100 sectors, 95 to 3 contains
        // both 97 and 2.
        if (f->m_last < f->m_first)
            return sector >= f->m_first || sector <= f->m_last;
        return f->m_first <= sector && sector <= f->m_last;
    });
    if (it == m_fragments.end())
        return;
    CVideoFragment& fragment = **it;
    const auto next = std::next(it);

    if (fragment.m_first == fragment.m_last)
    {
        const bool several = m_fragments.size() >= 2;
        // Cursors hold iterators into the list, so they must leave this fragment before it is
        // erased. With no other fragment left to move to, they are erased themselves.
        for (auto cursor = m_dataSets.begin(); cursor != m_dataSets.end();)
        {
            if (cursor->second.fragment != it)
            {
                ++cursor;
                continue;
            }
            if (!several)
            {
                cursor = m_dataSets.erase(cursor);
                continue;
            }
            if (next != m_fragments.end())
            {
                cursor->second.fragment = next;
                cursor->second.position = (*next)->m_first;
            }
            else
            {
                // Without a later fragment the cursor goes to the last sector of the earlier one,
                // the nearest remaining position in time.
                const auto previous = std::prev(it);
                cursor->second.fragment = previous;
                cursor->second.position = (*previous)->m_last;
            }
            ++cursor;
        }
        m_fragments.erase(it);
        return;
    }
    if (sector == fragment.m_first)
    {
        fragment.m_first = count ? (fragment.m_first + 1) % count : 0;
        for (auto& [id, cursor] : m_dataSets)
            if (cursor.fragment == it && cursor.position == sector)
                cursor.position = fragment.m_first;
        return;
    }
    if (sector == fragment.m_last)
    {
        fragment.m_last = fragment.m_last == 0 ? count - 1 : fragment.m_last - 1;
        for (auto& [id, cursor] : m_dataSets)
        {
            if (cursor.fragment != it || cursor.position != sector)
                continue;
            if (next != m_fragments.end())
            {
                cursor.fragment = next;
                cursor.position = (*next)->m_first;
            }
            else
            {
                cursor.position = fragment.m_last;
            }
        }
        return;
    }
    // The sector lies strictly inside, so both halves keep at least one sector: 10 to 14 without
    // 12 becomes 10 to 11 and 13 to 14.
    SPtr<CVideoFragment> tail(new CVideoFragment());
    tail->m_first = count ? (sector + 1) % count : 0;
    tail->m_last = fragment.m_last;
    tail->m_start = GetSectorTime(tail->m_first);
    tail->m_end = fragment.m_end;
    const uint32_t before = sector == 0 ? count - 1 : sector - 1;
    fragment.m_last = before;
    fragment.m_end = GetSectorTime(before);
    // Inserting directly after the shortened half keeps the list in time order.
    const auto inserted = m_fragments.insert(next, tail);
    auto inTail = [&](uint32_t s) {
        if (tail->m_last < tail->m_first)
            return s >= tail->m_first || s <= tail->m_last;
        return tail->m_first <= s && s <= tail->m_last;
    };
    for (auto& [id, cursor] : m_dataSets)
    {
        if (cursor.fragment != it)
            continue;
        if (cursor.position == sector)
        {
            cursor.fragment = inserted;
            cursor.position = tail->m_first;
        }
        else if (inTail(cursor.position))
        {
            // The position stays valid and just the owning fragment changes; cursors in the front
            // half need no update.
            cursor.fragment = inserted;
        }
    }
}
