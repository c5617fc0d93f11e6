// The loop reader: positioning by ordinal, by time and relatively, queued
// reads that skip unused sectors and stop before the end sector, and the
// descriptive operations of the whole loop or of one break segment.
#include "storage/COpenFileLoop.h"

#include "base/CLCLogger.h"
#include "base/LCTime.h"
#include "storage/CMetaFileSystem2.h"
#include "storage/StorageErrors.h"

#include <mutex>

namespace
{
// The name of the segment under `key`, as listings form it.
std::string SegmentName(CMetaFileSystem2& fs, const BreakKey& key)
{
    // The first part of the key is in whole seconds. Widening it before scaling it to file time
    // keeps the product from overflowing 32 bits.
    return fs.MakeFragmentName(static_cast<int64_t>(key.first) * kFileTimePerSecond);
}
} // namespace

// The reader's state sits in the file system's read-cursor map under its id: a range from begin to
// end, the current sector, its ordinal among the in-use sectors and a pass count. ReadFile
// advances what the positioning methods set, and CloseFile erases the entry, after which this
// returns null. Callers hold the file-system lock.
ReadCursor* COpenFileLoop::Cursor()
{
    auto& cursors = m_fileSystem->GetReadCursors();
    auto it = cursors.find(m_id);
    return it == cursors.end() ? nullptr : &it->second;
}

// Common entry of the methods that need both loop data and an open cursor; the caller must already
// hold the file-system lock. The cursor argument is written once the first two tests have passed,
// and the name in what goes into the log message.
int COpenFileLoop::Enter(const char* what, ReadCursor*& cursor)
{
    if (int result = CheckValid(true))
        return result;
    if (!m_fileSystem->HasData())
        return kStorageUnknownId;
    cursor = Cursor();
    if (!cursor)
    {
        AppLog().Log(LogLevel::Error, "FS> %s failed - loop file not open", what);
        return kStorageNotOpen;
    }
    return 0;
}

// A sector whose records cannot be read counts as not in use, so the walks neither stop at it nor
// count it.
bool COpenFileLoop::InUse(uint32_t sector)
{
    CSectorRef ref;
    return m_fileSystem->GetSectorRecords(sector, nullptr, &ref) == 0 && ref.IsInUse();
}

uint64_t COpenFileLoop::TimeOf(uint32_t sector)
{
    return m_fileSystem->GetSectorTime(sector);
}

// Wraps at the end of the ring: with 100 sectors, 99 is followed by 0. The test for an empty ring
// avoids a division by zero.
uint32_t COpenFileLoop::Next(uint32_t sector) const
{
    const uint32_t n = m_fileSystem->GetFsPar().sectorCount;
    return n == 0 ? 0 : (sector + 1) % n;
}

// With 100 sectors, 0 is preceded by 99. The ring must hold at least one sector; the callers
// ensure this by limiting their walk to the ring's size.
uint32_t COpenFileLoop::Previous(uint32_t sector) const
{
    return sector == 0 ? m_fileSystem->GetFsPar().sectorCount - 1 : sector - 1;
}

// Counts in-use sectors from the beginning of the range. With begin 5, end 10 and sector 7 not in
// use, n = 2 passes 5 and 6 and lands on 8. With n = 9 the walk runs out: the position becomes the
// end sector 10, the ordinal 4, and the result is still 0.
int COpenFileLoop::SetRdPosition(uint32_t n, uint32_t& out)
{
    std::scoped_lock lock(m_fileSystem->FileSystemLock());
    ReadCursor* cursor = nullptr;
    if (int result = Enter("SetRdPosition", cursor))
        return result;
    // ReadFile delivers nothing to a non-cyclic reader whose pass count is above 0, so clearing it
    // lets such a reader read again.
    cursor->passes = 0;
    const uint32_t ring = m_fileSystem->GetFsPar().sectorCount;
    uint32_t counted = 0;
    uint32_t s = cursor->begin;
    // The walked limit allows one turn of the ring at most, so the loop ends even if the walk does
    // not meet the end sector.
    for (uint32_t walked = 0; s != cursor->end && walked < ring; s = Next(s), ++walked)
    {
        if (!InUse(s))
            continue;
        if (counted == n)
        {
            cursor->position = s;
            cursor->ordinal = out = n;
            return 0;
        }
        ++counted;
    }
    cursor->position = cursor->end;
    cursor->ordinal = out = counted;
    return 0;
}

// Finds the first in-use sector later than the target, in long strides first and then singly. It
// starts at the beginning of the range, so the ordinal is counted from there. If no sector
// qualifies, the cursor rests on the end sector and the result is kStorageEndReached.
int COpenFileLoop::SetRdPositionTime(int64_t time, uint32_t& ordinalOut, int32_t& percent)
{
    std::scoped_lock lock(m_fileSystem->FileSystemLock());
    ReadCursor* cursor = nullptr;
    if (int result = Enter("SetRdPositionTime", cursor))
        return result;
    percent = 0;
    cursor->passes = 0;
    const uint64_t target = static_cast<uint64_t>(time);
    uint32_t oldest = 0, newest = 0;
    m_fileSystem->GetLoopCursor(oldest, newest);

    // Coarse: 1000 in-use sectors at a time, comparing only the sector reached.
    uint32_t lastBelow = cursor->begin;
    uint32_t ordinal = 0;
    for (;;)
    {
        uint32_t reached = lastBelow;
        uint32_t counted = 0;
        // A stride is dropped when the step fails, counts nothing, reaches the newest sector or
        // lands at or behind the target. lastBelow and ordinal then keep the values of the last
        // accepted stride, and the fine search goes on from there.
        if (!m_fileSystem->StepInUse(reached, counted, 1000, cursor->end) || counted == 0 ||
            reached == newest || TimeOf(reached) >= target)
            break;
        ordinal += counted;
        lastBelow = reached;
    }
    // Fine: sector by sector from the last sector known to lie below.
    const uint32_t ring = m_fileSystem->GetFsPar().sectorCount;
    uint64_t previous = 0;
    uint32_t s = lastBelow;
    for (uint32_t walked = 0; s != cursor->end && walked < ring; s = Next(s), ++walked)
    {
        if (!InUse(s))
            continue;
        const uint64_t t = TimeOf(s);
        // An equal time is a hit just at the sector where the fine search starts; elsewhere the
        // walk goes on to a later one.
        if (t > target || (t == target && s == lastBelow))
        {
            cursor->position = s;
            cursor->ordinal = ordinalOut = ordinal;
            // With a previous time of 2000, a sector time of 2500 and a target of 2100 this gives
            // 100 * 100 / 500 = 20. If the first in-use sector examined is already the answer,
            // percent stays 0.
            if (previous != 0 && t > previous)
                percent = static_cast<int32_t>((target - previous) * 100 / (t - previous));
            return 0;
        }
        ++ordinal;
        previous = t;
    }
    cursor->position = cursor->end;
    cursor->ordinal = ordinalOut = ordinal;
    return kStorageEndReached;
}

// Queues up to n usable sectors and passes over the others, so the buffer fills without gaps.
// Reaching the newest sector completes a pass: a cyclic reader goes on at the oldest sector, while
// a non-cyclic one gets count 0 from then on, until a positioning method clears the pass count.
int COpenFileLoop::ReadFile(void* buffer, uint32_t n, int32_t& count)
{
    count = 0;
    if (m_fileSystem->GetState() == CMetaFileSystem2::kFailed)
        return kStorageFailedEarlier;
    std::scoped_lock lock(m_fileSystem->FileSystemLock());
    if (int result = CheckValid(true))
        return result;
    ReadCursor* cursor = Cursor();
    if (!cursor)
    {
        AppLog().Log(LogLevel::Error, "FS> ReadFile failed - loop file not open");
        return kStorageNotOpen;
    }
    uint32_t oldest = 0, newest = 0;
    m_fileSystem->GetLoopCursor(oldest, newest);
    const uint32_t p = cursor->position;
    // The loop's oldest sector may have moved past a slow reader. With oldest 10 and newest 50,
    // position 5 is refused. In a wrapped loop with oldest 80 and newest 20, positions 21 to 79
    // are refused while 90 and 10 pass.
    const bool outOfScope = newest >= oldest ? p < oldest : (p > newest && p < oldest);
    if (outOfScope)
    {
        AppLog().Log(LogLevel::Error, "FS> ReadFile failed - loop cursor out of scope");
        return kStorageOutOfScope;
    }
    const int64_t bound = AgeBound();
    const uint32_t ring = m_fileSystem->GetFsPar().sectorCount;
    const uint32_t sectorSize = m_fileSystem->GetSectorSize();
    auto* out = static_cast<uint8_t*>(buffer);
    for (uint32_t i = 0; i < n; ++i)
    {
        if (cursor->passes > 0 && !cursor->cyclic)
            break;
        CSectorData data;
        CSectorRef ref;
        // A cyclic walk over a loop without a usable sector would never end:
        // after a whole turn of the ring the call ends.
        for (uint32_t walked = 0;; ++walked)
        {
            // Unlike in the data-set reader, a reference does not exempt a sector from the age
            // limit, and a time equal to the bound is skipped.
            if (m_fileSystem->GetSectorRecords(cursor->position, &data, &ref) == 0 && ref.IsInUse() &&
                (bound == 0 || data.m_time > static_cast<uint64_t>(bound)))
                break;
            // The newest sector itself is unusable here. If this call has queued nothing yet, the
            // loop is reported as empty; otherwise the pass counts as complete.
            if (cursor->position == newest)
            {
                if (count == 0)
                {
                    AppLog().Log(LogLevel::Error, "FS> ReadFile failed - empty loop file");
                    return kStorageOutOfScope;
                }
                ++cursor->passes;
                if (!cursor->cyclic)
                    return 0;
                cursor->position = oldest;
                cursor->ordinal = 0;
            }
            else if (cursor->position == cursor->end || walked > ring)
            {
                // The stream ends before its end sector also when that
                // sector is unusable: the walk never leaves the cursor's range.
                return 0;
            }
            else
            {
                cursor->position = Next(cursor->position);
            }
        }
        // The end sector marks the limit of the range and is not read, even when it is usable.
        if (cursor->position == cursor->end)
            break;
        // On failure the position and ordinal still stand at this sector, and count tells how many
        // earlier reads are already queued into the buffer.
        if (m_fileSystem->QueueRead(out, cursor->position, m_id, m_raw, ref.IsScrambled() ? 1 : 0) != 0)
            return kStorageQueueFailed;
        ++cursor->ordinal;
        if (cursor->position == newest)
        {
            // A non-cyclic reader stays on the newest sector; the raised pass count ends the next
            // round of the outer loop, so the sector is not queued twice.
            ++cursor->passes;
            if (cursor->cyclic)
            {
                cursor->position = oldest;
                cursor->ordinal = 0;
            }
        }
        else
        {
            cursor->position = Next(cursor->position);
        }
        out += sectorSize;
        ++count;
    }
    return 0;
}

// Counts in-use sectors from the position on, the current one being number 0. With sector 7 not in
// use, a move by 2 from sector 5 passes 5 and 6, ends at 8 and raises the ordinal by 2. A move
// beyond the range stops at its end or beginning and still returns 0.
int COpenFileLoop::SetRdPositionRel(int64_t delta, uint32_t& out)
{
    std::scoped_lock lock(m_fileSystem->FileSystemLock());
    ReadCursor* cursor = nullptr;
    if (int result = Enter("SetRdPosition", cursor))
        return result;
    // A move by 0 leaves the pass count alone, so it does not let a finished non-cyclic reader
    // read again.
    if (delta == 0)
        return 0;
    cursor->passes = 0;
    const uint32_t ring = m_fileSystem->GetFsPar().sectorCount;
    uint32_t passed = 0;
    if (delta > 0)
    {
        const auto wanted = static_cast<uint32_t>(static_cast<uint64_t>(delta));
        uint32_t s = cursor->position;
        for (uint32_t walked = 0; s != cursor->end && walked < ring; s = Next(s), ++walked)
        {
            if (!InUse(s))
                continue;
            if (passed == wanted)
            {
                cursor->position = s;
                cursor->ordinal += passed;
                out = cursor->ordinal;
                return 0;
            }
            ++passed;
        }
        cursor->position = cursor->end;
        cursor->ordinal += passed;
        return 0;
    }
    // Written so that the most negative delta does not overflow when negated: -2 gives 1, and the
    // final 1 makes it 2.
    const uint64_t magnitude = static_cast<uint64_t>(-(delta + 1)) + 1;
    uint32_t s = cursor->position;
    for (uint32_t walked = 0; walked < ring; s = Previous(s), ++walked)
    {
        if (InUse(s))
        {
            if (passed == magnitude)
            {
                cursor->position = s;
                // The ordinal is unsigned, so it is held at 0 instead of wrapping when more
                // sectors were passed than it counts.
                cursor->ordinal = cursor->ordinal > passed ? cursor->ordinal - passed : 0;
                out = cursor->ordinal;
                return 0;
            }
            ++passed;
        }
        // Tested after the sector has been examined, so the first sector of the range can itself
        // be the target. With 7 not in use, a move by -2 from sector 8 passes 8 and 6 and lands on
        // 5.
        if (s == cursor->begin)
            break;
    }
    cursor->position = cursor->begin;
    cursor->ordinal = out = 0;
    return 0;
}

// Adds delta to the time of the current sector and walks in that direction to the first in-use
// sector at or beyond the result. If the range runs out, the cursor rests on its beginning or end
// and the result is kStorageEndReached.
int COpenFileLoop::SetRdPositionTimeRel(int64_t delta, uint32_t& ordinalOut)
{
    std::scoped_lock lock(m_fileSystem->FileSystemLock());
    if (int result = CheckValid(true))
        return result;
    ReadCursor* cursor = Cursor();
    CSectorData current;
    // A missing cursor is let through here, so that Enter below can report and log it.
    if (cursor && m_fileSystem->GetSectorRecords(cursor->position, &current, nullptr) != 0)
    {
        AppLog().Log(LogLevel::Error, "FS> SetRdPositionTimeRel failed - internal error");
        return kStorageFailedEarlier;
    }
    if (int result = Enter("SetRdPositionTimeRel", cursor))
        return result;
    cursor->passes = 0;
    // Unsigned addition wraps, which makes a negative delta subtract: a time of 1000 and a delta
    // of -300 give 700.
    const uint64_t target = current.m_time + static_cast<uint64_t>(delta);
    const uint32_t ring = m_fileSystem->GetFsPar().sectorCount;
    uint32_t passed = 0;
    if (delta <= 0)
    {
        if (cursor->position == cursor->begin)
        {
            cursor->ordinal = 0;
            return kStorageEndReached;
        }
        uint32_t s = cursor->position;
        // The walk halts on arriving at the beginning without comparing that sector's time;
        // getting there counts as having run out.
        for (uint32_t walked = 0; s != cursor->begin && walked < ring; s = Previous(s), ++walked)
        {
            if (!InUse(s))
                continue;
            if (TimeOf(s) <= target)
            {
                cursor->position = s;
                cursor->ordinal = cursor->ordinal > passed ? cursor->ordinal - passed : 0;
                ordinalOut = cursor->ordinal;
                return 0;
            }
            ++passed;
        }
        cursor->position = cursor->begin;
        cursor->ordinal = 0;
        return kStorageEndReached;
    }
    uint32_t s = cursor->position;
    for (uint32_t walked = 0; s != cursor->end && walked < ring; s = Next(s), ++walked)
    {
        if (!InUse(s))
            continue;
        if (TimeOf(s) >= target)
        {
            cursor->position = s;
            cursor->ordinal += passed;
            ordinalOut = cursor->ordinal;
            return 0;
        }
        ++passed;
    }
    cursor->position = cursor->end;
    cursor->ordinal += passed;
    return kStorageEndReached;
}

// Looks a sector up by ordinal without moving the cursor. The records go into local copies until
// the ordinal matches, so data and ref stay unchanged when the search fails.
int COpenFileLoop::GetRdData(uint32_t n, CSectorData& data, CSectorRef& ref)
{
    std::scoped_lock lock(m_fileSystem->FileSystemLock());
    ReadCursor* cursor = nullptr;
    if (int result = Enter("GetRdData", cursor))
        return result;
    uint32_t oldest = 0, newest = 0;
    m_fileSystem->GetLoopCursor(oldest, newest);
    const uint32_t ring = m_fileSystem->GetFsPar().sectorCount;
    // Start from the oldest sector or from the position, whichever is nearer.
    uint32_t s = oldest;
    uint32_t count = 0;
    bool forward = true;
    // With a current ordinal of 100, n = 30 lies below 50 and is counted up from the oldest
    // sector; n = 70 is counted down from the position, and n = 120 up from it.
    if (n >= cursor->ordinal / 2)
    {
        s = cursor->position;
        count = cursor->ordinal;
        forward = n >= cursor->ordinal;
    }
    for (uint32_t walked = 0; walked < ring; ++walked)
    {
        if (forward && s == newest)
            break;
        CSectorData d;
        CSectorRef r;
        if (m_fileSystem->GetSectorRecords(s, &d, &r) == 0 && r.IsInUse())
        {
            if (count == n)
            {
                data = d;
                ref = r;
                return 0;
            }
            if (forward)
                ++count;
            else if (count-- == 0)
                break;
        }
        // Going back, the oldest sector is examined before the search ends there; going forward,
        // the search ends on arrival at the newest.
        if (!forward && s == oldest)
            break;
        s = forward ? Next(s) : Previous(s);
    }
    AppLog().Log(LogLevel::Error, "FS> GetRdData failed - sector not found");
    return kStorageSectorNotFound;
}

// The file-system lock is held through the wait, and erasing the cursor is what closes the reader.
// On a timeout the cursor stays, so the reader remains open.
int COpenFileLoop::CloseFile()
{
    std::scoped_lock lock(m_fileSystem->FileSystemLock());
    if (int result = CheckValid(true))
        return result;
    if (!Cursor())
    {
        AppLog().Log(LogLevel::Error, "FS> CloseFile for loop failed - loop file not open");
        return kStorageNotOpen;
    }
    if (m_fileSystem->WaitForQueuedReads(m_id, kCloseWaitMs) == kWaitTimeout)
    {
        AppLog().Log(LogLevel::Error, "FS> CloseFile for loop failed - loop still in queue");
        return kStorageStillQueued;
    }
    m_fileSystem->GetReadCursors().erase(m_id);
    return 0;
}

// ReadFile raises this count when it gets to the newest sector. For a cyclic reader it tells the
// completed turns; for a non-cyclic one, a value above 0 means that reading has ended.
int COpenFileLoop::GetPassCount(uint32_t& out)
{
    std::scoped_lock lock(m_fileSystem->FileSystemLock());
    if (int result = CheckValid(true))
        return result;
    const ReadCursor* cursor = Cursor();
    if (!cursor)
        return kStorageUnknownId;
    out = cursor->passes;
    return 0;
}

int COpenFileLoop::GetCurrentRdData(CSectorData& data, CSectorRef& ref)
{
    std::scoped_lock lock(m_fileSystem->FileSystemLock());
    if (int result = CheckValid(true))
        return result;
    const ReadCursor* cursor = Cursor();
    if (!cursor)
        return kStorageNotOpen;
    return m_fileSystem->GetSectorRecords(cursor->position, &data, &ref);
}

// Shared by GetStartTime and GetEndTime, which hold the file-system lock. Without a cursor it
// answers for the whole loop and applies no age limit. With one it takes the time of the range's
// first or end sector and raises it to the bound: 300 with a bound of 500 gives 500.
int COpenFileLoop::TimeAtBound(int64_t& time, bool end)
{
    if (int result = CheckValid(true))
        return result;
    if (!m_fileSystem->HasData())
        return kStorageUnknownId;
    const ReadCursor* cursor = Cursor();
    if (!cursor)
    {
        uint64_t oldest = 0, newest = 0;
        if (int result = m_fileSystem->GetLoopTimeScope(oldest, newest))
            return result;
        time = static_cast<int64_t>(end ? newest : oldest);
        return 0;
    }
    time = static_cast<int64_t>(TimeOf(end ? cursor->end : cursor->begin));
    const int64_t bound = AgeBound();
    if (bound != 0 && time < bound)
        time = bound;
    return 0;
}

int COpenFileLoop::GetEndTime(int64_t& time, uint8_t)
{
    std::scoped_lock lock(m_fileSystem->FileSystemLock());
    return TimeAtBound(time, true);
}

int COpenFileLoop::GetStartTime(int64_t& time, uint8_t)
{
    // One scoped_lock over both mutexes uses the library's deadlock avoidance, so their order in
    // the argument list does not matter.
    std::scoped_lock lock(m_fileSystem->FileSystemLock(), m_fileSystem->BreakIndexLock());
    return TimeAtBound(time, false);
}

int COpenFileLoop::IsLocked(uint8_t& locked)
{
    std::scoped_lock lock(m_fileSystem->FileSystemLock());
    if (int result = CheckValid(true))
        return result;
    locked = 0;
    return 0;
}

int COpenFileLoop::GetDescription(std::string& description)
{
    std::scoped_lock lock(m_fileSystem->FileSystemLock());
    // The description belongs to the loop and not to this reader, so the id is not checked and no
    // cursor is needed.
    if (int result = CheckValid(false))
        return result;
    if (!m_fileSystem->HasData())
        return kStorageNothingToDo;
    std::string name;
    int id = 0;
    m_fileSystem->GetLoopInfo(name, description, id);
    return 0;
}

int COpenFileLoop::SetDescription(const std::string& description)
{
    std::scoped_lock lock(m_fileSystem->FileSystemLock());
    if (int result = CheckValid(false))
        return result;
    std::string name, old;
    int id = 0;
    // Name, description and id are written together, so the current name and id are fetched first
    // and handed back unchanged.
    m_fileSystem->GetLoopInfo(name, old, id);
    m_fileSystem->SetLoopInfo(name, description, id);
    return 0;
}

// With a nonzero flag it measures the recording under the reader's name, otherwise the sectors
// with data in the whole loop. Bytes are rounded down to whole sectors: 1000000 bytes in sectors
// of 65536 give 15.
int COpenFileLoop::GetSize(uint32_t& sectors, uint8_t flag)
{
    std::scoped_lock lock(m_fileSystem->FileSystemLock());
    if (int result = CheckValid(false))
        return result;
    if (flag)
    {
        uint64_t bytes = 0;
        if (int result = m_fileSystem->GetRecordingSize(m_name, true, bytes))
            return result;
        const uint32_t sectorSize = m_fileSystem->GetSectorSize();
        sectors = sectorSize == 0 ? 0 : static_cast<uint32_t>(bytes / sectorSize);
        return 0;
    }
    sectors = 0;
    if (!m_fileSystem->HasData())
        return 0;
    return m_fileSystem->CountLoopSectorsWithData(sectors);
}

int COpenFileLoop::GetRdSector(uint32_t& sector)
{
    std::scoped_lock lock(m_fileSystem->FileSystemLock());
    ReadCursor* cursor = nullptr;
    if (int result = Enter("GetRdPosition", cursor))
        return result;
    // This is the number within the ring, where GetRdPosition gives the ordinal: with begin 5 and
    // sector 7 not in use, sector 8 has ordinal 2.
    sector = cursor->position;
    return 0;
}

int COpenFileLoop::GetRdPosition(uint32_t& position)
{
    std::scoped_lock lock(m_fileSystem->FileSystemLock());
    ReadCursor* cursor = nullptr;
    if (int result = Enter("GetRdPosition", cursor))
        return result;
    position = cursor->ordinal;
    return 0;
}

int COpenFileLoop::Rewind(uint32_t& out)
{
    // SetRdPositionTime below takes the file-system lock again on the same thread, so that lock
    // has to be a recursive one.
    std::scoped_lock lock(m_fileSystem->FileSystemLock(), m_fileSystem->BreakIndexLock());
    int64_t time = 0;
    const BreakIndex& index = m_fileSystem->GetBreakIndex();
    if (!index.empty())
    {
        // The segment the reader's name designates; the oldest segment (or
        // none) rewinds to the first sector of the stream.
        auto it = index.find(m_fileSystem->GetFirstBreakKey());
        if (it == index.end() || SegmentName(*m_fileSystem, it->first) != m_name)
        {
            it = index.end();
            uint32_t number = 0;
            // A name that does not parse leaves the iterator at the end, and the reader then
            // rewinds to the start of its range.
            if (ParseFragmentName(m_name, nullptr, &number) == 0)
                it = index.lower_bound(BreakKey(number, 0));
            // lower_bound may land on a later segment. With keys (100, 1) and (200, 3), the number
            // 200 finds the second, while 150 lands there as well and is rejected.
            if (it != index.end() && it->first.first != number)
                it = index.end();
        }
        if (it != index.end() && it != index.begin())
            time = static_cast<int64_t>(it->second.firstTime);
    }
    int32_t percent = 0;
    // Time 0 is not later than any sector's time, so the search stops at the first in-use sector
    // of the range.
    return SetRdPositionTime(time, out, percent);
}

// Needs no cursor, since the times come from the newest entry of the break index. The age limit
// raises the start but leaves the end as it is.
int COpenFileLoop::GetLastSegmentTimes(int64_t& start, int64_t& end)
{
    std::scoped_lock lock(m_fileSystem->FileSystemLock(), m_fileSystem->BreakIndexLock());
    if (int result = CheckValid(false))
        return result;
    const BreakIndex& index = m_fileSystem->GetBreakIndex();
    if (index.empty())
        return kStorageNotRunning;
    const BreakSegment& last = index.rbegin()->second;
    start = static_cast<int64_t>(last.firstTime);
    const int64_t bound = AgeBound();
    if (bound != 0 && start < bound)
        start = bound;
    end = static_cast<int64_t>(last.lastTime);
    return 0;
}
