// The break index: the loop from its oldest to its newest sector divided
// into continuous segments keyed by their start second, loaded from the
// catalogue's T_BREAKS and a scan of the sector records, or rebuilt from
// the records alone.
#include "storage/CMetaFileSystem2.h"

#include "base/LCTime.h"
#include "base/StringUtils.h"
#include "db/CDBRecord.h"
#include "storage/StorageErrors.h"

namespace
{
constexpr uint64_t kOneSecond = kFileTimePerSecond;
constexpr int64_t kLoadStepGrowth = 1000000000; // 100 s
constexpr int64_t kRebuildStepGrowth = 600000000; // 60 s

uint32_t KeySecond(uint64_t startTime)
{
    return static_cast<uint32_t>(startTime / kOneSecond);
}
} // namespace

// The returned pointer leads into m_breaks and is used after the lock is gone, so do not keep it
// across a TrimOldestSegment that may erase the segment.
BreakSegment* CMetaFileSystem2::FindSegment(uint32_t second)
{
    std::scoped_lock lock(m_breakLock);
    auto it = m_breaks.lower_bound(BreakKey(second, 0));
    if (it == m_breaks.end() || it->first.first != second)
        return nullptr;
    return &it->second;
}

// An unknown key is not an error: the index operator adds a default segment under it, so pass keys
// that StoreSegment returned.
BreakSegment& CMetaFileSystem2::LookupSegment(const BreakKey& key)
{
    std::scoped_lock lock(m_breakLock);
    return m_breaks[key];
}

BreakKey CMetaFileSystem2::StoreSegment(const BreakSegment& segment)
{
    std::scoped_lock lock(m_breakLock);
    const uint32_t second = KeySecond(segment.startTime);
    // The order is one past the highest in use: with (500,0) and (500,1) stored, the next segment
    // gets (500,2). Counting the entries instead would clash once the trim has removed (500,0).
    uint32_t order = 0;
    auto it = m_breaks.lower_bound(BreakKey(second, 0));
    for (; it != m_breaks.end() && it->first.first == second; ++it)
        order = it->first.second + 1;
    const BreakKey key(second, order);
    m_breaks[key] = segment;
    return key;
}

std::set<uint32_t> CMetaFileSystem2::GetBreakSectors()
{
    std::scoped_lock lock(m_fsLock);
    return m_breakSectors;
}

// Walks the in-use sectors from the oldest to the newest. With
// `fromCatalogue` a segment ends after each break sector or where the step
// between times grows by more than 100 s, and short segments are dropped;
// otherwise it ends where the step grows by more than 60 s or the stream or
// the scrambling changes, and the last segment is always kept.
int CMetaFileSystem2::ScanBreaks(bool fromCatalogue)
{
    const uint32_t count = m_fsPar.sectorCount;
    if (count == 0)
        return 0;
    bool open = false;
    BreakSegment segment;
    uint32_t previousSector = 0;
    CSectorData previousData;
    CSectorRef previousRef;
    uint64_t p = 0;
    int64_t previousStep = 0;

    auto closeSegment = [&](bool keepAlways) {
        segment.sectorCounter += 1;
        segment.lastSector = previousSector;
        segment.lastTime = p;
        // The times are put in order before the subtraction because the difference is compared as
        // unsigned: a time that went backwards would otherwise pass as a huge length.
        const bool longEnough = segment.firstSector != segment.lastSector && segment.lastTime >= segment.firstTime &&
                                segment.lastTime - segment.firstTime > kOneSecond - 1;
        if (keepAlways || longEnough)
            StoreSegment(segment);
    };

    // The index wraps at the loop's end: with 10 sectors, oldest 7 and newest 2, the walk visits
    // 7, 8, 9, 0, 1, 2. The walked count ends it after one round if the newest sector never comes
    // up.
    for (uint32_t s = m_oldestSector, walked = 0; walked < count; s = (s + 1) % count, ++walked)
    {
        CSectorData data;
        CSectorRef ref;
        const bool readable = GetSectorRecords(s, &data, &ref) == 0;
        if (readable && ref.IsInUse())
        {
            const uint64_t t = data.m_time;
            // The distance has no sign, and the tests below look at its growth over the previous
            // step. Sectors evenly 120 s apart stay together, while 170 s after a step of 2 s ends
            // the segment in both modes.
            const int64_t step = t >= p ? static_cast<int64_t>(t - p) : static_cast<int64_t>(p - t);
            bool continues;
            if (fromCatalogue)
                continues = p != 0 && t >= p && m_breakSectors.count(previousSector) == 0 &&
                            (step - previousStep < 0 || step - previousStep <= kLoadStepGrowth);
            else
                continues = p != 0 && step - previousStep <= kRebuildStepGrowth && data.IsSameStream(previousData) &&
                            ref.IsScrambled() == previousRef.IsScrambled();
            bool opened = false;
            if (!open || !continues)
            {
                if (open)
                    closeSegment(false);
                segment = BreakSegment();
                segment.firstSector = s;
                segment.startTime = t;
                segment.firstTime = t;
                open = true;
                opened = true;
            }
            // A new segment records its stream even if the one before it had the same. After that
            // only a change adds an entry, so a rebuilt segment holds exactly one stream.
            if (opened || !data.IsSameStream(previousData))
                segment.streams.push_back(data);
            segment.sectorCounter += 1;
            previousSector = s;
            previousData = data;
            previousRef = ref;
            p = t;
            previousStep = step;
        }
        if (s == m_newestSector)
            break;
    }
    if (open)
    {
        if (fromCatalogue)
        {
            segment.sectorCounter += 1;
            segment.lastSector = previousSector;
            segment.lastTime = p;
            if (p >= segment.firstTime && p - segment.firstTime > kOneSecond - 1)
                StoreSegment(segment);
        }
        else
        {
            closeSegment(true);
        }
    }
    if (!m_breaks.empty())
        m_firstBreakKey = m_breaks.begin()->first;
    return 0;
}

// The scan adds to m_breaks without emptying it, so this expects an empty index; segments already
// there would be filed again under higher orders. LoadBreaks calls this while holding both locks,
// which therefore have to be recursive.
int CMetaFileSystem2::RebuildBreaks()
{
    std::scoped_lock fsLock(m_fsLock);
    std::scoped_lock lock(m_breakLock);
    return ScanBreaks(false);
}

int CMetaFileSystem2::LoadBreaks()
{
    std::scoped_lock fsLock(m_fsLock);
    std::scoped_lock lock(m_breakLock);
    if (!HasData())
        return 0;
    CDBRecord record(&m_catalogue);
    if (record.Query("SELECT * FROM T_BREAKS;") != kDBOk)
        return kStorageFail;
    if (record.IsEmpty())
    {
        if (int result = RebuildBreaks(); result < 0)
            return result;
        if (!m_writable)
            return 0;
        // Each segment's last sector becomes a break row, so a later load can split the loop after
        // it without comparing streams.
        for (const auto& [key, segment] : m_breaks)
        {
            CDBRecord write(&m_catalogue);
            const std::string time = StringFormat("%llu", static_cast<unsigned long long>(segment.lastTime));
            if (write.Query("REPLACE INTO T_BREAKS (SECTOR_NO,BREAK_TIME) VALUES (%d,%s)",
                            static_cast<int>(segment.lastSector), time.c_str()) != kDBOk)
                return kStorageFail;
        }
        return 0;
    }
    for (; !record.IsEmpty(); record.Next())
        m_breakSectors.insert(static_cast<uint32_t>(record.GetField("SECTOR_NO").AsInt64()));
    return ScanBreaks(true);
}

int CMetaFileSystem2::TrimOldestSegment(uint32_t sector, bool holdsData)
{
    std::scoped_lock lock(m_breakLock);
    if (m_breaks.empty())
        return kStorageFail;
    auto oldest = m_breaks.begin();
    BreakSegment& segment = oldest->second;
    if (sector != segment.firstSector)
        return 0;
    if (sector == segment.lastSector)
    {
        // Both facts are read before the erase, which invalidates the iterator. When the last
        // segment goes, m_firstBreakKey keeps its old value, so check that m_breaks has entries
        // before relying on it.
        const bool wasFirst = oldest->first == m_firstBreakKey;
        const bool several = m_breaks.size() > 1;
        m_breaks.erase(oldest);
        if (several && wasFirst)
            m_firstBreakKey = m_breaks.begin()->first;
        return 0;
    }
    const uint32_t count = m_fsPar.sectorCount;
    // Only the first sector and its time move on; startTime and the key stay, so the segment is
    // still found by its original second. With 1000 sectors, trimming 999 makes 0 the new first
    // sector.
    segment.firstSector = count ? (sector + 1) % count : 0;
    segment.firstTime = GetSectorTime(segment.firstSector);
    if (holdsData && segment.sectorCounter > 1)
        segment.sectorCounter -= 1;
    return 0;
}
