// The data-set reader: the loop's video fragments as one stream of sectors.
#include "storage/COpenFileDataSet.h"

#include "base/CLCLogger.h"
#include "db/CDBRecord.h"
#include "storage/CMetaFileSystem2.h"
#include "storage/StorageErrors.h"

#include <cstring>
#include <iterator>
#include <mutex>

namespace
{
// Treats a list of sector ranges as one continuous stream, walked by a cursor made of a fragment
// iterator and a sector number. Positioning methods set that cursor, ReadFile queues sectors from
// it and moves it on, and the list's end iterator stands for the place behind the last sector.
// Cursor and list are shared with the file system, so methods that touch them take the file-system
// lock first and the data-set lock second. Once CloseFile has erased the cursor, methods that look
// it up return kStorageNotOpen. Both ends of a fragment belong to it: 10 to 19 counts as 10
// sectors.
uint32_t Count(const CVideoFragment& fragment)
{
    return fragment.m_last - fragment.m_first + 1;
}

// Copies the leading four bytes of the stream id with memcpy, which needs no alignment of the
// source. The key follows the machine's byte order, so the keys in the filter must be formed the
// same way.
uint32_t StreamKey(const CSectorData& data)
{
    uint32_t key = 0;
    std::memcpy(&key, data.m_streamId, sizeof key);
    return key;
}
} // namespace

// Looks the cursor up by reader id on each call and never creates one. The pointer must not be
// used after CloseFile has erased the entry.
DataSetCursor* COpenFileDataSet::Cursor()
{
    auto& cursors = m_fileSystem->GetDataSetCursors();
    auto it = cursors.find(m_id);
    return it == cursors.end() ? nullptr : &it->second;
}

bool COpenFileDataSet::InFilter(uint32_t sector)
{
    if (m_filter.empty())
        return true;
    CSectorData data;
    // A sector whose records cannot be read counts as outside the filter, so SetRdPositionRel
    // steps over it without counting it.
    return m_fileSystem->GetSectorRecords(sector, &data, nullptr) == 0 &&
           m_filter.count(StreamKey(data)) != 0;
}

// At the last sector of the last fragment it fails and leaves the cursor there; unlike ReadFile,
// it does not move on to the list's end.
bool COpenFileDataSet::StepForward(DataSetCursor& cursor)
{
    VideoFragmentList& list = m_fileSystem->GetFragmentList();
    if (cursor.fragment == list.end())
        return false;
    if (cursor.position < (*cursor.fragment)->m_last)
    {
        ++cursor.position;
        return true;
    }
    auto next = std::next(cursor.fragment);
    if (next == list.end())
        return false;
    cursor.fragment = next;
    cursor.position = (*next)->m_first;
    return true;
}

// From the list's end, where ReadFile leaves the cursor, the first step back lands on the last
// sector. With fragments 10 to 19 and 40 to 49, a step back from 40 gives 19, and one from 10
// fails and changes nothing.
bool COpenFileDataSet::StepBack(DataSetCursor& cursor)
{
    VideoFragmentList& list = m_fileSystem->GetFragmentList();
    if (list.empty())
        return false;
    if (cursor.fragment == list.end())
    {
        cursor.fragment = std::prev(list.end());
        cursor.position = (*cursor.fragment)->m_last;
        return true;
    }
    if (cursor.position > (*cursor.fragment)->m_first)
    {
        --cursor.position;
        return true;
    }
    if (cursor.fragment == list.begin())
        return false;
    --cursor.fragment;
    cursor.position = (*cursor.fragment)->m_last;
    return true;
}

// Takes whole fragments off n until the rest falls inside one. With fragments 10 to 19 and 40 to
// 49, n = 12 leaves 2 after the first and gives sector 42, while n = 20 runs out and gives 49 with
// kStoragePastEnd. Filter and age limit play no part in the count.
int COpenFileDataSet::SetRdPosition(uint32_t n, uint32_t& out)
{
    std::scoped_lock lock(m_fileSystem->FileSystemLock());
    if (int result = CheckValid(true))
        return result;
    std::scoped_lock dataSets(m_fileSystem->DataSetLock());
    DataSetCursor* cursor = Cursor();
    if (!cursor)
        return kStorageNotOpen;
    VideoFragmentList& list = m_fileSystem->GetFragmentList();
    // An empty list has to leave here, because the fallback at the bottom steps back from the
    // list's end.
    if (list.empty())
        return kStorageNothingToDo;
    for (auto it = list.begin(); it != list.end(); ++it)
    {
        const uint32_t count = Count(**it);
        if (n < count)
        {
            cursor->fragment = it;
            cursor->position = out = (*it)->m_first + n;
            return 0;
        }
        n -= count;
    }
    // Past the end: the last sector of the stream, and the answer says so.
    cursor->fragment = std::prev(list.end());
    cursor->position = out = (*cursor->fragment)->m_last;
    return kStoragePastEnd;
}

// Narrows the search in three stages: the fragment that covers the time, then strides of up to
// 1000 sectors, then single sectors. A time in a gap between two fragments goes to the first
// sector of the later one. In the search, the ordinal is the sum of the whole fragments passed and
// the sectors passed inside the one found.
int COpenFileDataSet::SetRdPositionTime(int64_t time, uint32_t& ordinal, int32_t& percent)
{
    std::scoped_lock lock(m_fileSystem->FileSystemLock());
    if (int result = CheckValid(true))
        return result;
    std::scoped_lock dataSets(m_fileSystem->DataSetLock());
    DataSetCursor* cursor = Cursor();
    if (!cursor)
    {
        AppLog().Log(LogLevel::Error, "FS> SetRdPositionTime failed - data set not open");
        return kStorageNotOpen;
    }
    percent = 0;
    VideoFragmentList& list = m_fileSystem->GetFragmentList();
    if (list.empty())
        return 0;
    const uint64_t target = static_cast<uint64_t>(time);
    if (target >= list.back()->m_end)
    {
        cursor->fragment = std::prev(list.end());
        cursor->position = list.back()->m_last;
        percent = 100;
        return 0;
    }
    const uint32_t ring = m_fileSystem->GetFsPar().sectorCount;
    uint32_t count = 0;
    for (auto it = list.begin(); it != list.end(); ++it)
    {
        const CVideoFragment& fragment = **it;
        if (target < fragment.m_start)
        {
            cursor->fragment = it;
            cursor->position = fragment.m_first;
            ordinal = count;
            return 0;
        }
        // The comparison is strict, so a time equal to the fragment's end is still looked for in
        // this fragment.
        if (target > fragment.m_end)
        {
            count += Count(fragment);
            continue;
        }
        cursor->fragment = it;
        // Coarse: 1000 sectors at a time.
        uint32_t lastBelow = fragment.m_first;
        uint32_t probe = std::min(fragment.m_first + 1000, fragment.m_last);
        // A stride is accepted while its sector is earlier than the target, so lastBelow is either
        // such a sector or the fragment's first. count grows by the sectors jumped and thus stays
        // the ordinal of lastBelow.
        while (probe != fragment.m_last && m_fileSystem->GetSectorTime(probe) < target)
        {
            count += probe - lastBelow;
            lastBelow = probe;
            probe = std::min(probe + 1000, fragment.m_last);
        }
        // Fine: sector by sector; the last sector holds whatever is left.
        uint64_t previous = 0;
        for (uint32_t s = lastBelow;; s = ring == 0 ? 0 : (s + 1) % ring)
        {
            if (s == fragment.m_last)
            {
                cursor->position = s;
                ordinal = count;
                percent = 100;
                return 0;
            }
            const uint64_t t = m_fileSystem->GetSectorTime(s);
            // The answer is the first sector later than the target. An equal time is accepted just
            // at the sector where the fine search starts; elsewhere the walk goes on to the next
            // one.
            if (t > target || (t == target && s == lastBelow))
            {
                cursor->position = s;
                ordinal = count;
                // With a previous time of 1000, a sector time of 1400 and a target of 1100 this
                // gives 100 * 100 / 400 = 25. Without a previous sector percent stays 0, and the
                // second test keeps the divisor above zero.
                if (previous != 0 && t > previous)
                    percent = static_cast<int32_t>((target - previous) * 100 / (t - previous));
                return 0;
            }
            ++count;
            previous = t;
        }
    }
    return 0;
}

// Queues from the cursor on until n sectors are taken or the list ends. Skipped sectors use up
// neither n nor buffer space, so the data lies packed and count may end below n. After the last
// sector the cursor rests on the list's end, and further calls succeed with count 0 until it is
// moved.
int COpenFileDataSet::ReadFile(void* buffer, uint32_t n, int32_t& count)
{
    count = 0;
    // Tested before the lock is taken, so a failed file system is reported without waiting for
    // whoever holds it.
    if (m_fileSystem->GetState() == CMetaFileSystem2::kFailed)
        return kStorageFailedEarlier;
    std::scoped_lock lock(m_fileSystem->FileSystemLock());
    if (int result = CheckValid(true))
        return result;
    const int64_t bound = AgeBound();
    std::scoped_lock dataSets(m_fileSystem->DataSetLock());
    DataSetCursor* cursor = Cursor();
    if (!cursor)
    {
        AppLog().Log(LogLevel::Error, "FS> ReadFile failed - data set not open");
        return kStorageNotOpen;
    }
    VideoFragmentList& list = m_fileSystem->GetFragmentList();
    const uint32_t sectorSize = m_fileSystem->GetSectorSize();
    // The data record is fetched just when one of the skip rules needs it; the reference record is
    // needed in either case for the scrambled flag.
    const bool needData = m_lockedOnly || !m_filter.empty() || bound != 0;
    auto* out = static_cast<uint8_t*>(buffer);
    while (n > 0 && cursor->fragment != list.end())
    {
        CSectorData data;
        CSectorRef ref;
        m_fileSystem->GetSectorRecords(cursor->position, needData ? &data : nullptr, &ref);
        bool skip = false;
        // Three rules drop a sector: a stream key outside the filter, an unreferenced sector older
        // than the bound, and a locked sector when m_lockedOnly is set. A time equal to the bound
        // passes, and a referenced sector passes the age rule however old it is.
        if (needData)
            skip = (!m_filter.empty() && m_filter.count(StreamKey(data)) == 0) ||
                   (ref.m_refCount == 0 && bound != 0 && data.m_time < static_cast<uint64_t>(bound)) ||
                   (m_lockedOnly && m_fileSystem->GetChainManager().IsSectorLocked(cursor->position));
        if (!skip)
        {
            // On failure the cursor still points at this sector and count holds the reads queued
            // before it. Those may still be writing into the buffer, so the caller has to wait for
            // them even then.
            if (m_fileSystem->QueueRead(out, cursor->position, m_id, m_raw, ref.IsScrambled() ? 1 : 0) != 0)
                return kStorageQueueFailed;
            ++count;
            out += sectorSize;
            --n;
        }
        if (cursor->position < (*cursor->fragment)->m_last)
        {
            ++cursor->position;
        }
        else
        {
            // When this reaches the list's end, position keeps the last sector's number, and that
            // is the sector GetCurrentRdData then looks up.
            ++cursor->fragment;
            if (cursor->fragment == list.end())
                break;
            cursor->position = (*cursor->fragment)->m_first;
        }
    }
    return 0;
}

// Moves across fragments without leaving the stream: a move that is too long stops at the first or
// last sector and still returns 0. With a filter it steps sector by sector; without one it jumps
// fragment by fragment.
int COpenFileDataSet::SetRdPositionRel(int64_t delta, uint32_t&)
{
    std::scoped_lock lock(m_fileSystem->FileSystemLock());
    if (int result = CheckValid(true))
        return result;
    std::scoped_lock dataSets(m_fileSystem->DataSetLock());
    DataSetCursor* cursor = Cursor();
    if (!cursor)
    {
        AppLog().Log(LogLevel::Error, "FS> SetRdPositionRel failed - data set not open");
        return kStorageNotOpen;
    }
    VideoFragmentList& list = m_fileSystem->GetFragmentList();
    if (!m_filter.empty())
    {
        // One sector at a time, counting only the sectors of the filter.
        const bool forward = delta > 0;
        // Adding 1 before the negation keeps the most negative delta from overflowing: -5 gives 4,
        // and the final 1 makes it 5.
        const uint64_t wanted =
            forward ? static_cast<uint64_t>(delta) : static_cast<uint64_t>(-(delta + 1)) + 1;
        // The step comes before the filter test, so the starting sector is not counted. If the
        // stream runs out first, the cursor stays on the last sector reached, whether or not it
        // matches the filter.
        for (uint64_t reached = 0;
             delta != 0 && reached < wanted && (forward ? StepForward(*cursor) : StepBack(*cursor));)
            reached += InFilter(cursor->position) ? 1 : 0;
        return 0;
    }
    if (delta > 0)
    {
        uint64_t d = static_cast<uint64_t>(delta);
        while (d > 0 && cursor->fragment != list.end())
        {
            const CVideoFragment& fragment = **cursor->fragment;
            // With fragments 10 to 19 and 40 to 49, position 17 and d = 5, toLast is 2; reaching
            // 40 uses up 3 steps and the remaining 2 lead to 42.
            const uint64_t toLast = fragment.m_last - cursor->position;
            if (d <= toLast)
            {
                cursor->position += static_cast<uint32_t>(d);
                break;
            }
            if (std::next(cursor->fragment) == list.end())
            {
                cursor->position = fragment.m_last;
                break;
            }
            // Reaching the next fragment's first sector is one step more.
            d -= toLast + 1;
            ++cursor->fragment;
            cursor->position = (*cursor->fragment)->m_first;
        }
        return 0;
    }
    if (delta < 0)
    {
        uint64_t d = static_cast<uint64_t>(-(delta + 1)) + 1;
        if (cursor->fragment == list.end())
        {
            if (list.empty())
                return 0;
            // The end stands one step behind the last sector.
            cursor->fragment = std::prev(list.end());
            cursor->position = (*cursor->fragment)->m_last;
            --d;
        }
        while (d > 0)
        {
            const CVideoFragment& fragment = **cursor->fragment;
            const uint64_t toFirst = cursor->position - fragment.m_first;
            if (d <= toFirst)
            {
                cursor->position -= static_cast<uint32_t>(d);
                break;
            }
            if (cursor->fragment == list.begin())
            {
                cursor->position = fragment.m_first;
                break;
            }
            // The same the other way: from 42 with d = 5, toFirst is 2, reaching 19 uses up 3
            // steps and the remaining 2 lead to 17.
            d -= toFirst + 1;
            --cursor->fragment;
            cursor->position = (*cursor->fragment)->m_last;
        }
    }
    return 0;
}

int COpenFileDataSet::SetRdPositionTimeRel(int64_t, uint32_t&)
{
    std::scoped_lock lock(m_fileSystem->FileSystemLock());
    if (int result = CheckValid(true))
        return result;
    // This reader does not support moves by time; an unknown id or a stopped file system is still
    // reported ahead of that.
    return kStorageFail;
}

int COpenFileDataSet::GetRdData(uint32_t, CSectorData&, CSectorRef&)
{
    std::scoped_lock lock(m_fileSystem->FileSystemLock());
    if (int result = CheckValid(true))
        return result;
    return kStorageFail;
}

// Waits for the reader's queued reads before it erases the cursor. On a timeout the cursor stays,
// so the reader is still open and the close can be tried again.
int COpenFileDataSet::CloseFile()
{
    std::scoped_lock lock(m_fileSystem->FileSystemLock());
    if (int result = CheckValid(true))
        return result;
    {
        // This lock ends with the block, so the wait below, which may take kCloseWaitMs, holds the
        // file-system lock but not the data-set lock.
        std::scoped_lock dataSets(m_fileSystem->DataSetLock());
        if (!Cursor())
        {
            AppLog().Log(LogLevel::Error, "FS> CloseFile for data set failed - file not open");
            return kStorageNotOpen;
        }
    }
    if (m_fileSystem->WaitForQueuedReads(m_id, kCloseWaitMs) == kWaitTimeout)
    {
        AppLog().Log(LogLevel::Error, "FS> CloseFile for data set failed - file still in queue");
        return kStorageStillQueued;
    }
    std::scoped_lock dataSets(m_fileSystem->DataSetLock());
    m_fileSystem->GetDataSetCursors().erase(m_id);
    return 0;
}

int COpenFileDataSet::GetPassCount(uint32_t&)
{
    std::scoped_lock lock(m_fileSystem->FileSystemLock());
    if (int result = CheckValid(true))
        return result;
    return kStorageFail;
}

int COpenFileDataSet::GetCurrentRdData(CSectorData& data, CSectorRef& ref)
{
    std::scoped_lock lock(m_fileSystem->FileSystemLock());
    if (int result = CheckValid(true))
        return result;
    uint32_t position = 0;
    {
        std::scoped_lock dataSets(m_fileSystem->DataSetLock());
        const DataSetCursor* cursor = Cursor();
        if (!cursor)
            return kStorageNotOpen;
        // Copied out under the data-set lock; the records are then read with just the file-system
        // lock held.
        position = cursor->position;
    }
    return m_fileSystem->GetSectorRecords(position, &data, &ref);
}

int COpenFileDataSet::GetEndTime(int64_t& time, uint8_t)
{
    std::scoped_lock lock(m_fileSystem->FileSystemLock());
    if (int result = CheckValid(true))
        return result;
    std::scoped_lock dataSets(m_fileSystem->DataSetLock());
    if (!Cursor())
    {
        AppLog().Log(LogLevel::Error, "FS> GetFileTime failed - data set not open");
        return kStorageNotOpen;
    }
    const VideoFragmentList& list = m_fileSystem->GetFragmentList();
    time = list.empty() ? 0 : static_cast<int64_t>(list.back()->m_end);
    return 0;
}

int COpenFileDataSet::IsLocked(uint8_t& locked)
{
    std::scoped_lock lock(m_fileSystem->FileSystemLock());
    if (int result = CheckValid(true))
        return result;
    locked = 0;
    return 0;
}

int COpenFileDataSet::GetDescription(std::string& description)
{
    std::scoped_lock lock(m_fileSystem->FileSystemLock());
    if (int result = CheckValid(true))
        return result;
    description.clear();
    return 0;
}

// Adds up whole fragments without regard to filter, age limit or locked recordings, so the result
// can exceed what ReadFile delivers. It agrees with the ordinals of GetRdPosition.
int COpenFileDataSet::GetSize(uint32_t& sectors, uint8_t)
{
    std::scoped_lock lock(m_fileSystem->FileSystemLock());
    if (int result = CheckValid(true))
        return result;
    std::scoped_lock dataSets(m_fileSystem->DataSetLock());
    sectors = 0;
    for (const auto& fragment : m_fileSystem->GetFragmentList())
        sectors += Count(*fragment);
    return 0;
}

int COpenFileDataSet::GetStartTime(int64_t& time, uint8_t flag)
{
    std::scoped_lock lock(m_fileSystem->FileSystemLock());
    if (int result = CheckValid(true))
        return result;
    std::scoped_lock dataSets(m_fileSystem->DataSetLock());
    if (!Cursor())
    {
        AppLog().Log(LogLevel::Error, "FS> GetFileTime failed - data set not open");
        return kStorageNotOpen;
    }
    const VideoFragmentList& list = m_fileSystem->GetFragmentList();
    time = list.empty() ? 0 : static_cast<int64_t>(list.front()->m_start);
    const int64_t bound = AgeBound();
    if (flag == 0 && bound != 0)
    {
        // The start is raised to the bound, but not above the oldest catalogued recording. A
        // fragment start of 100, an oldest recording at 300 and a bound of 500 give 300; with no
        // recordings the answer is 500. A nonzero flag leaves the plain fragment start.
        int64_t limit = bound;
        CDBRecord record(&m_fileSystem->GetCatalogueLink());
        // MIN over an empty table yields one row holding NULL, so the test for an empty result
        // alone would not catch it.
        if (record.Query("SELECT MIN(START_TIME) AS M FROM T_FILES") == kDBOk && !record.IsEmpty() &&
            !record.GetField("M").IsNull())
            limit = std::min(record.GetField("M").AsInt64(), bound);
        time = std::max(time, limit);
    }
    return 0;
}

int COpenFileDataSet::GetRdSector(uint32_t&)
{
    std::scoped_lock lock(m_fileSystem->FileSystemLock());
    if (int result = CheckValid(true))
        return result;
    return kStorageFail;
}

// The reverse of SetRdPosition: the fragments before the cursor plus the offset inside its own.
// Sector 42 in fragments 10 to 19 and 40 to 49 gives 10 + 2 = 12; a cursor at the list's end gives
// the total, 20.
int COpenFileDataSet::GetRdPosition(uint32_t& position)
{
    std::scoped_lock lock(m_fileSystem->FileSystemLock());
    if (int result = CheckValid(true))
        return result;
    std::scoped_lock dataSets(m_fileSystem->DataSetLock());
    const DataSetCursor* cursor = Cursor();
    if (!cursor)
    {
        AppLog().Log(LogLevel::Error, "FS> GetRdPosition failed - data set not open");
        return kStorageNotOpen;
    }
    const VideoFragmentList& list = m_fileSystem->GetFragmentList();
    position = 0;
    for (auto it = list.begin(); it != list.end(); ++it)
    {
        if (it == cursor->fragment)
        {
            position += cursor->position - (*it)->m_first;
            return 0;
        }
        position += Count(**it);
    }
    return 0;
}

// A move back longer than the stream ends at its first sector. The locking is left to
// SetRdPositionRel. With a filter the way back is walked sector by sector, so its cost grows with
// the distance.
int COpenFileDataSet::Rewind(uint32_t& out)
{
    return SetRdPositionRel(INT64_MIN + 1, out);
}

int COpenFileDataSet::SetDescription(const std::string&)
{
    std::scoped_lock lock(m_fileSystem->FileSystemLock());
    if (int result = CheckValid(true))
        return result;
    return kStorageFail;
}

// Answers from the break index instead of the fragment list, so it needs no cursor and takes the
// break-index lock in place of the data-set lock.
int COpenFileDataSet::GetLastSegmentTimes(int64_t& start, int64_t& end)
{
    std::scoped_lock lock(m_fileSystem->FileSystemLock());
    if (int result = CheckValid(true))
        return result;
    std::scoped_lock breaks(m_fileSystem->BreakIndexLock());
    const BreakIndex& index = m_fileSystem->GetBreakIndex();
    if (index.empty())
        return kStorageNotRunning;
    const BreakSegment& last = index.rbegin()->second;
    start = static_cast<int64_t>(last.firstTime);
    const int64_t bound = AgeBound();
    if (bound != 0 && start < bound)
        start = bound;
    if (m_lockedOnly)
    {
        CDBRecord record(&m_fileSystem->GetCatalogueLink());
        if (record.Query("SELECT MAX(END_TIME) AS M FROM T_FILES WHERE LOCKED=1;") == kDBOk &&
            !record.IsEmpty() && !record.GetField("M").IsNull())
        {
            const int64_t newest = record.GetField("M").AsInt64();
            // ReadFile skips locked sectors when m_lockedOnly is set, so the start moves up to the
            // newest end of a locked recording. A start of 300 and a newest end of 450 give 450; a
            // newest end of 200 changes nothing.
            if (newest >= start)
                start = newest;
        }
    }
    end = static_cast<int64_t>(last.lastTime);
    return 0;
}
