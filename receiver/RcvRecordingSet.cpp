/*
 * Reads a set's rows and plays the recordings they name as one decoder. Opening clips each member
 * to its row, sorts the members by begin and trims overlaps; seeking and stepping rely on that
 * order. A request is then either passed to one member's decoder or answered with a blank picture,
 * and both ways record the member shown and the time handed out. Next and Previous continue from
 * that state, so a Seek has to come first: until then the time is 0, far before the recordings.
 */
#include "receiver/RcvRecordingSet.h"

#include "receiver/RcvResult.h"

#include "base/LCTime.h"
#include "db/CDBLocalLink.h"
#include "db/CDBRecord.h"

#include <algorithm>
#include <cstdlib>

namespace
{
// The display frame's databases are of engine generation 2; a reader
// waits up to 3 s behind a writer.
constexpr int kSetEngine = 2;
constexpr int kSetBusyMs = 3000;

// A picture of a member, labelled with the member's number; it holds the
// member's picture, whose frame it shows.
struct CMemberPicture : RcvPicture
{
    RcvPicturePtr m_inner;
    // The frame belongs to m_inner. This body runs before the base destructor, which therefore
    // never sees the borrowed pointer.
    ~CMemberPicture() { m_frame = nullptr; }
};

// A null column reads as 0, as does text that does not start with a number.
int64_t ColumnValue(CDBRecord& record, int column)
{
    const char* value = record.GetValue(column);
    return value ? std::strtoll(value, nullptr, 10) : 0;
}
} // namespace

int32_t RcvReadRecordingSet(const std::string& path, std::vector<RcvSetRow>* rows)
{
    rows->clear();
    CDBLocalLink link;
    if (!link.Open(path, true, kSetBusyMs, kSetEngine))
        return RcvUnknownRecording;
    CDBRecord record(&link);
    if (record.Query(
            "SELECT FD_ID,FD_NAME,FD_V_MATERIAL_BEGIN,FD_V_MATERIAL_END FROM T_FILE_DATA ORDER BY 3,1") !=
        kDBOk)
        return RcvUnknownRecording;
    for (bool more = !record.IsEmpty(); more; more = record.Next())
    {
        RcvSetRow row;
        row.m_id = ColumnValue(record, 0);
        const char* name = record.GetValue(1);
        row.m_name = name ? name : "";
        // Bounds are unsigned 32-bit seconds since 1970.
        row.m_begin = UnixTimeToFileTime(static_cast<uint32_t>(ColumnValue(record, 2)));
        // The end second counts in full: an end of 100 becomes the last 100 ns unit before second
        // 101, so a row beginning at 101 follows with neither gap nor overlap.
        row.m_end = UnixTimeToFileTime(static_cast<uint32_t>(ColumnValue(record, 3))) + kFileTimePerSecond - 1;
        rows->push_back(std::move(row));
    }
    return RcvOk;
}

int32_t CRcvSetDecoder::Open(const std::vector<RcvSetRow>& rows, int64_t begin, int64_t end,
                             const RcvMemberOpener& open, std::unique_ptr<RcvDecoderIfc>* decoder)
{
    if (rows.empty() || decoder == nullptr)
        return RcvIncorrectParameter;
    std::unique_ptr<CRcvSetDecoder> set(new CRcvSetDecoder());
    for (const RcvSetRow& row : rows)
    {
        Member member;
        member.m_name = row.m_name;
        // A failure here destroys the set with the members opened so far and leaves *decoder
        // untouched.
        const int32_t result = open(row.m_name, row.m_begin, row.m_end, &member.m_decoder);
        if (result != RcvOk)
            return result;
        if (!member.m_decoder)
            return RcvFailed;
        // A row that misses the recorded range leaves begin after end. Such an empty member stays
        // in the list, and the begin <= end tests pass over it.
        const Range recorded = member.m_decoder->GetRange();
        member.m_begin = std::max(recorded.m_begin, row.m_begin);
        member.m_end = std::min(recorded.m_end, row.m_end);
        set->m_members.push_back(std::move(member));
    }
    // Trimming compares neighbours only, so the order must be settled first. The sort is stable:
    // of two members beginning at 100, the one from the earlier row is cut to end at 99 and shows
    // nothing.
    std::stable_sort(set->m_members.begin(), set->m_members.end(),
                     [](const Member& a, const Member& b) { return a.m_begin < b.m_begin; });
    // On overlap the later begin wins.
    for (size_t i = 0; i + 1 < set->m_members.size(); ++i)
        set->m_members[i].m_end = std::min(set->m_members[i].m_end, set->m_members[i + 1].m_begin - 1);
    const bool open0 = begin == 0 || begin == -1;
    const bool open1 = end == 0 || end == -1;
    int64_t first = INT64_MAX, last = INT64_MIN;
    for (const Member& m : set->m_members)
        if (m.m_begin <= m.m_end)
        {
            first = std::min(first, m.m_begin);
            last = std::max(last, m.m_end);
        }
    // With nothing to show there is no span to fill an open bound from. If both bounds are given,
    // the set still opens and plays blanks.
    if (first > last && (open0 || open1))
        return RcvUnknownRecording;
    set->m_range.m_begin = open0 ? first : begin;
    set->m_range.m_end = open1 ? last : end;
    // Also catches one given bound lying beyond the members' span on the open side. Seek's clamp
    // needs begin <= end.
    if (set->m_range.m_end < set->m_range.m_begin)
        return RcvIncorrectParameter;
    // The member that begins first sets the step through gaps. Without a known period the default
    // of 400000 stays, which is 40 ms or 25 pictures a second.
    const StreamDetails details = set->m_members.front().m_decoder->GetStreamDetails();
    if (details.m_framePeriod > 0)
        set->m_period = details.m_framePeriod;
    *decoder = std::move(set);
    return RcvOk;
}

RcvDecoderIfc::Range CRcvSetDecoder::GetRange() const
{
    return m_range;
}

RcvDecoderIfc::StreamDetails CRcvSetDecoder::GetStreamDetails() const
{
    // front() is valid because Open refuses an empty row list.
    return m_members.front().m_decoder->GetStreamDetails();
}

std::string CRcvSetDecoder::GetDisplayName(uint32_t member) const
{
    return member < m_members.size() ? m_members[member].m_name : m_members.front().m_name;
}

// Wraps the member's picture instead of changing it, and makes it the current position for the
// next step.
RcvPicturePtr CRcvSetDecoder::Stamp(const RcvPicturePtr& picture, int member)
{
    auto stamped = std::make_shared<CMemberPicture>();
    stamped->m_inner = picture;
    stamped->m_frame = picture->m_frame;
    stamped->m_time = picture->m_time;
    stamped->m_sequence = picture->m_sequence;
    stamped->m_member = static_cast<uint32_t>(member);
    stamped->m_key = picture->m_key;
    // Must be worked out before m_current is updated below, or a change of member would go
    // unnoticed.
    stamped->m_discontinuity = picture->m_discontinuity || m_current != member;
    stamped->m_decodeErrors = picture->m_decodeErrors;
    stamped->m_osd = picture->m_osd;
    m_current = member;
    m_time = picture->m_time;
    return stamped;
}

RcvPicturePtr CRcvSetDecoder::Blank(int64_t t)
{
    auto blank = std::make_shared<RcvPicture>();
    blank->m_time = t;
    blank->m_member = 0; // a gap shows the first member's name
    blank->m_key = true;
    // Only the first blank after a member's picture is marked; the blanks that follow it continue
    // the gap.
    blank->m_discontinuity = m_current != kGap;
    m_current = kGap;
    m_time = t;
    return blank;
}

// Members do not overlap, so the first match is the only one. An empty member can never match.
int CRcvSetDecoder::MemberAt(int64_t t) const
{
    for (size_t i = 0; i < m_members.size(); ++i)
        if (m_members[i].m_begin <= t && t <= m_members[i].m_end)
            return static_cast<int>(i);
    return kGap;
}

// Position changes only through Stamp, after the seek has succeeded, so a failed entry leaves the
// set where it was. The time kept is that of the picture found, not t.
int32_t CRcvSetDecoder::Enter(int i, int64_t t, RcvPicturePtr* picture)
{
    RcvPicturePtr inner;
    const int32_t result = m_members[i].m_decoder->Seek(t, &inner);
    if (result != RcvOk)
        return result;
    if (!inner)
        return RcvFailed;
    *picture = Stamp(inner, i);
    return RcvOk;
}

int32_t CRcvSetDecoder::Seek(int64_t t, RcvPicturePtr* picture)
{
    t = std::clamp(t, m_range.m_begin, m_range.m_end);
    const int i = MemberAt(t);
    if (i == kGap)
    {
        *picture = Blank(t);
        return RcvOk;
    }
    return Enter(i, t, picture);
}

// Steps within the current member first. When that has no more data or its picture lies past the
// member's trimmed end, the step goes by time, to another member or a blank.
int32_t CRcvSetDecoder::Next(RcvPicturePtr* picture)
{
    if (m_current != kGap)
    {
        Member& member = m_members[m_current];
        RcvPicturePtr inner;
        const int32_t result = member.m_decoder->Next(&inner);
        if (result == RcvOk && inner && inner->m_time <= member.m_end)
        {
            *picture = Stamp(inner, m_current);
            return RcvOk;
        }
        if (result != RcvOk && result != RcvEndOfData)
            return result;
    }
    const int64_t t = m_time + m_period;
    // The next member starting by the next picture time takes over.
    for (size_t j = 0; j < m_members.size(); ++j)
    {
        const Member& next = m_members[j];
        // With the last picture at 1000000 and a period of 400000, a member beginning at 1200000
        // is entered at its begin, while one beginning at 1500000 waits and a blank is given at
        // 1400000. This comes before the end check, so a member that begins within the range is
        // entered even if t lies past it.
        if (next.m_begin > m_time && next.m_begin <= t && next.m_begin <= next.m_end &&
            next.m_begin <= m_range.m_end)
            return Enter(static_cast<int>(j), next.m_begin, picture);
    }
    if (t > m_range.m_end)
        return RcvEndOfData;
    *picture = Blank(t);
    return RcvOk;
}

// Mirrors Next: a member is left at its begin, and an earlier one is entered at its end. Running
// out at the front also answers RcvEndOfData.
int32_t CRcvSetDecoder::Previous(RcvPicturePtr* picture)
{
    if (m_current != kGap)
    {
        Member& member = m_members[m_current];
        RcvPicturePtr inner;
        const int32_t result = member.m_decoder->Previous(&inner);
        if (result == RcvOk && inner && inner->m_time >= member.m_begin)
        {
            *picture = Stamp(inner, m_current);
            return RcvOk;
        }
        if (result != RcvOk && result != RcvEndOfData)
            return result;
    }
    const int64_t t = m_time - m_period;
    // Goes from the last member down to 0, so the nearest earlier one is found first.
    for (size_t j = m_members.size(); j-- > 0;)
    {
        const Member& previous = m_members[j];
        if (previous.m_end < m_time && previous.m_end >= t && previous.m_begin <= previous.m_end &&
            previous.m_end >= m_range.m_begin)
            return Enter(static_cast<int>(j), previous.m_end, picture);
    }
    if (t < m_range.m_begin)
        return RcvEndOfData;
    *picture = Blank(t);
    return RcvOk;
}

// Goes to all members, not just the current one, so the mode still holds when playback crosses
// into another.
void CRcvSetDecoder::SetKeyFramesOnly(bool on)
{
    for (Member& member : m_members)
        member.m_decoder->SetKeyFramesOnly(on);
}

void CRcvSetDecoder::SetForwardPlay(bool on)
{
    for (Member& member : m_members)
        member.m_decoder->SetForwardPlay(on);
}

void CRcvSetDecoder::SetStop(const std::atomic<bool>* stop)
{
    for (Member& member : m_members)
        member.m_decoder->SetStop(stop);
}

void CRcvSetDecoder::TakeAudio(std::vector<RcvAudioBlock>* blocks)
{
    blocks->clear();
    // Gaps have no sound; other members' blocks are stale.
    for (size_t i = 0; i < m_members.size(); ++i)
    {
        std::vector<RcvAudioBlock> taken;
        m_members[i].m_decoder->TakeAudio(&taken);
        // In a gap m_current is -1, which matches no index, so blocks stays empty.
        if (static_cast<int>(i) == m_current)
            *blocks = std::move(taken);
    }
}

// Counts every member's decoder, including those not being shown.
int64_t CRcvSetDecoder::CodecThreadsCpuUs()
{
    int64_t us = 0;
    for (Member& member : m_members)
        us += member.m_decoder->CodecThreadsCpuUs();
    return us;
}

uint32_t CRcvSetDecoder::TakeDroppedPictures()
{
    uint32_t dropped = 0;
    for (Member& member : m_members)
        dropped += member.m_decoder->TakeDroppedPictures();
    return dropped;
}
