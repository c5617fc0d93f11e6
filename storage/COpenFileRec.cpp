// The recording reader: positions are chain indexes bounded by the
// recording's FILE_LEN_SECT; reads queue the chain's loop sectors.
#include "storage/COpenFileRec.h"

#include "base/CLCLogger.h"
#include "storage/CMetaFileSystem2.h"
#include "storage/StorageErrors.h"

#include <mutex>

// Answers each reader operation under the file-system lock, from the recording's file row for
// length, times and text, and from its chain for sector numbers. m_position and m_passes are the
// only state kept here: the positioning methods clamp the first and zero the second, and ReadFile
// advances both. The lock is taken again by nested calls (SetRdPositionTimeRel to GetCurrentRdData
// to GetRdData), so it must be recursive. Open count and chain live in the shared CFileInfo entry,
// and CloseFile releases the chain with the last reader.
int COpenFileRec::SectorAt(const CChain2& chain, uint32_t index, uint32_t& sector)
{
    if (index >= chain.GetCount())
        return kStorageSectorNotFound;
    sector = chain.SectorAt(index);
    return 0;
}

// Call with the file-system lock held. A chain loaded here goes to the caller alone and is not
// stored in the entry, so the next call loads it again while the entry has none. The SPtr keeps
// the chain alive for the caller even if the entry drops its own.
int COpenFileRec::TakeChain(SPtr<CChain2>& chain)
{
    SPtr<CFileInfo> entry = m_fileSystem->FindFileInfo(static_cast<uint32_t>(m_id));
    if (!entry)
        return kStorageFailedEarlier;
    if (entry->m_chain)
    {
        chain = entry->m_chain;
        return 0;
    }
    return m_fileSystem->GetChainManager().LoadChain(static_cast<uint32_t>(m_id), chain);
}

int COpenFileRec::SetRdPosition(uint32_t n, uint32_t& out)
{
    std::scoped_lock lock(m_fileSystem->FileSystemLock());
    if (int result = CheckValid(true))
        return result;
    CFileRecord row;
    if (int result = m_fileSystem->GetFileRecord(static_cast<uint32_t>(m_id), row))
        return result;
    const uint32_t length = row.sectorCount;
    // Clamps to the last sector: with 10 sectors, 25 becomes 9. An empty recording gives 0 and
    // avoids length - 1 wrapping round; ReadFile checks the length itself before it uses that
    // position.
    out = n < length ? n : (length == 0 ? 0 : length - 1);
    m_position = out;
    m_passes = 0;
    return 0;
}

int COpenFileRec::SetRdPositionTime(int64_t time, uint32_t& index, int32_t& percent)
{
    std::scoped_lock lock(m_fileSystem->FileSystemLock());
    if (int result = CheckValid(true))
        return result;
    // Set before the early returns, so a result without an interpolated value reports 0.
    percent = 0;
    CFileRecord row;
    if (int result = m_fileSystem->GetFileRecord(static_cast<uint32_t>(m_id), row))
        return result;
    const uint32_t length = row.sectorCount;
    if (length == 0)
        return kStorageNothingToDo;
    SPtr<CChain2> chain;
    if (int result = TakeChain(chain))
        return result;
    const uint64_t target = static_cast<uint64_t>(time);
    uint64_t previous = 0;
    // Linear search for the first sector at or after the target; it relies on times rising along
    // the chain. A chain failure returns before the position is changed.
    for (uint32_t i = 0; i < length; ++i)
    {
        uint32_t sector = 0;
        if (int result = SectorAt(*chain, i, sector))
            return result;
        const uint64_t t = m_fileSystem->GetSectorTime(sector);
        if (t >= target)
        {
            index = m_position = i;
            m_passes = 0;
            // Tells how far the target lies between the previous sector and this one. With sectors
            // at 1000 and 2000, a target of 1500 gives index 1 and 50, and a target of 2000 gives
            // 100. The test skips the first sector, which has no predecessor, and prevents a
            // division by zero.
            if (previous != 0 && t > previous)
                percent = static_cast<int32_t>((target - previous) * 100 / (t - previous));
            // A target at or before the first sector still positions the reader at 0; the code
            // only reports that the start was hit.
            return i == 0 ? kStorageEndReached : 0;
        }
        previous = t;
    }
    // Every sector is older than the target, so the reader stays on the last one. The empty case
    // was returned above, so the subtraction cannot wrap.
    index = m_position = length - 1;
    m_passes = 0;
    return kStorageEndReached;
}

int COpenFileRec::ReadFile(void* buffer, uint32_t n, int32_t& count)
{
    count = 0;
    // Tested before the lock is taken, so a failed file system is reported without waiting for it.
    if (m_fileSystem->GetState() == CMetaFileSystem2::kFailed)
        return kStorageFailedEarlier;
    std::scoped_lock lock(m_fileSystem->FileSystemLock());
    if (int result = CheckValid(true))
        return result;
    SPtr<CFileInfo> entry = m_fileSystem->FindFileInfo(static_cast<uint32_t>(m_id));
    if (!entry)
        return kStorageNotOpen;
    if (entry->m_openCount == 0)
    {
        AppLog().Log(LogLevel::Error, "FS> ReadFile failed - file  %s not open", entry->m_name.c_str());
        return kStorageNotOpen;
    }
    CFileRecord row;
    if (int result = m_fileSystem->GetFileRecord(static_cast<uint32_t>(m_id), row))
        return result;
    SPtr<CChain2> chain;
    if (int result = TakeChain(chain))
        return result;
    const uint32_t length = row.sectorCount;
    const uint32_t sectorSize = m_fileSystem->GetSectorSize();
    auto* out = static_cast<uint8_t*>(buffer);
    // Without cyclic reading, one completed pass ends the reading: later calls return 0 with a
    // count of 0 until a positioning call clears m_passes. The buffer needs room for n whole
    // sectors.
    while (n > 0 && length > 0 && (m_passes <= 0 || m_cyclic))
    {
        uint32_t sector = 0;
        if (int result = SectorAt(*chain, m_position, sector))
        {
            AppLog().Log(LogLevel::Error, "FS> ReadFile failed - sector %u of %s is not in its chain",
                         m_position, entry->m_name.c_str());
            return result;
        }
        CSectorRef ref;
        m_fileSystem->GetSectorRecords(sector, nullptr, &ref);
        // The scrambled flag is looked up for each sector, not once for the recording. On a
        // failure here, count and m_position still cover the sectors queued before it.
        if (m_fileSystem->QueueRead(out, sector, m_id, m_raw, ref.IsScrambled() ? 1 : 0) != 0)
            return kStorageQueueFailed;
        ++count;
        --n;
        out += sectorSize;
        // With 5 sectors, position 3 and n = 4, a cyclic reader queues 3, 4, 0, 1 and counts one
        // pass. A non-cyclic one queues 3 and 4, stays at 4 and returns 0 with a count of 2, so a
        // short count is how the caller sees the end.
        if (m_position < length - 1)
        {
            ++m_position;
        }
        else
        {
            ++m_passes;
            if (!m_cyclic)
                break;
            m_position = 0;
        }
    }
    return 0;
}

int COpenFileRec::SetRdPositionRel(int64_t delta, uint32_t& out)
{
    std::scoped_lock lock(m_fileSystem->FileSystemLock());
    if (int result = CheckValid(true))
        return result;
    CFileRecord row;
    if (int result = m_fileSystem->GetFileRecord(static_cast<uint32_t>(m_id), row))
        return result;
    // Clearing the passes lets a non-cyclic reader that had reached the end read again from its
    // new position.
    m_passes = 0;
    const uint32_t length = row.sectorCount;
    if (delta > 0)
    {
        // The sum is made in 64 bits so that it cannot wrap before the comparison. With length 10,
        // position 7 and delta 5, the target 12 is clamped to 9.
        const uint64_t target = m_position + static_cast<uint64_t>(static_cast<uint32_t>(delta));
        out = target < length ? static_cast<uint32_t>(target) : (length == 0 ? 0 : length - 1);
        m_position = out;
    }
    else if (delta < 0)
    {
        // Adding one before negating avoids the overflow of negating the lowest int64_t; -3
        // becomes 2, then 3. A move past the start stops at 0.
        const auto magnitude = static_cast<uint32_t>(static_cast<uint64_t>(-(delta + 1)) + 1);
        m_position = m_position >= magnitude ? m_position - magnitude : 0;
        out = m_position;
    }
    return 0;
}

int COpenFileRec::SetRdPositionTimeRel(int64_t delta, uint32_t& out)
{
    std::scoped_lock lock(m_fileSystem->FileSystemLock());
    if (int result = CheckValid(true))
        return result;
    CSectorData current;
    CSectorRef currentRef;
    // Takes the lock a second time on this thread. It also requires an open entry, so a file that
    // is not open ends here.
    if (GetCurrentRdData(current, currentRef) != 0)
    {
        AppLog().Log(LogLevel::Error, "FS> SetRdPositionTimeRel failed - internal error");
        return kStorageFailedEarlier;
    }
    // A negative delta converted to unsigned still subtracts, by modular arithmetic: 5000 with
    // -2000 gives 3000.
    const uint64_t target = current.m_time + static_cast<uint64_t>(delta);
    CFileRecord row;
    if (int result = m_fileSystem->GetFileRecord(static_cast<uint32_t>(m_id), row))
        return result;
    const uint32_t length = row.sectorCount;
    if (length == 0)
        return kStorageNothingToDo;
    SPtr<CChain2> chain;
    if (int result = TakeChain(chain))
        return result;
    m_passes = 0;
    // Hands a chain failure back to the search loops, which then return with m_position unmoved.
    auto timeAt = [&](uint32_t i, uint64_t& t)
    {
        uint32_t sector = 0;
        if (int result = SectorAt(*chain, i, sector))
            return result;
        t = m_fileSystem->GetSectorTime(sector);
        return 0;
    };
    if (delta <= 0)
    {
        // Walks back to the nearest sector at or before the target. Index 0 is not examined:
        // reaching it means the start, reported as kStorageEndReached. With times 100, 200, 300
        // and position 2, a delta of -100 lands on index 1, and -150 ends at 0. Stopping at 1 also
        // keeps the unsigned k from wrapping.
        for (uint32_t k = m_position; k >= 1; --k)
        {
            uint64_t t = 0;
            if (int result = timeAt(k, t))
                return result;
            if (t <= target)
            {
                out = m_position = k;
                return 0;
            }
        }
        out = m_position = 0;
        return kStorageEndReached;
    }
    // Starts at the current sector, since a later time cannot lie behind it when times rise along
    // the chain.
    for (uint32_t i = m_position; i < length; ++i)
    {
        uint64_t t = 0;
        if (int result = timeAt(i, t))
            return result;
        if (t >= target)
        {
            out = m_position = i;
            return i == 0 ? kStorageEndReached : 0;
        }
    }
    out = m_position = length - 1;
    return kStorageEndReached;
}

// Leaves the read position alone, so any index can be inspected during reading.
int COpenFileRec::GetRdData(uint32_t index, CSectorData& data, CSectorRef& ref)
{
    std::scoped_lock lock(m_fileSystem->FileSystemLock());
    if (int result = CheckValid(true))
        return result;
    CFileRecord row;
    if (int result = m_fileSystem->GetFileRecord(static_cast<uint32_t>(m_id), row))
        return result;
    const auto id = static_cast<uint32_t>(m_id);
    // Unlike TakeChain, this asks the file system's chain cache first, then the entry, and caches
    // a chain it had to load, so repeated lookups need not load it each time.
    SPtr<CChain2> chain = m_fileSystem->GetCachedChain(id);
    if (!chain)
    {
        SPtr<CFileInfo> entry = m_fileSystem->FindFileInfo(id);
        if (!entry)
            return kStorageFailedEarlier;
        chain = entry->m_chain;
        if (!chain)
        {
            if (int result = m_fileSystem->GetChainManager().LoadChain(id, chain))
                return result;
            m_fileSystem->SetCachedChain(id, chain);
        }
    }
    uint32_t sector = 0;
    // Both bounds matter: the row limits the recording's length, and SectorAt catches a chain
    // shorter than that.
    if (index >= row.sectorCount || SectorAt(*chain, index, sector) != 0)
    {
        AppLog().Log(LogLevel::Error, "FS> GetRdData failed - sector not found");
        return kStorageSectorNotFound;
    }
    return m_fileSystem->GetSectorRecords(sector, &data, &ref);
}

int COpenFileRec::CloseFile()
{
    std::scoped_lock lock(m_fileSystem->FileSystemLock());
    if (int result = CheckValid(true))
        return result;
    // Waits for this file's queued reads before the chain can be released. On a timeout the open
    // count and chain are untouched, so the file remains open and the close can be tried again.
    if (m_fileSystem->WaitForQueuedReads(m_id, kCloseWaitMs) == kWaitTimeout)
    {
        AppLog().Log(LogLevel::Error, "FS> CloseFile for %s failed - file still in queue id: %d",
                     m_name.c_str(), m_id);
        return kStorageStillQueued;
    }
    SPtr<CFileInfo> entry = m_fileSystem->FindFileInfo(static_cast<uint32_t>(m_id));
    if (entry)
    {
        if (entry->m_openCount > 0)
            --entry->m_openCount;
        // The entry is shared by the file's readers: going from 2 to 1 keeps the chain, from 1 to
        // 0 releases it.
        if (entry->m_openCount == 0)
            entry->m_chain = nullptr;
    }
    return 0;
}

// Counts the times ReadFile passed the last sector since the last positioning; a non-cyclic reader
// stops at 1.
int COpenFileRec::GetPassCount(uint32_t& out)
{
    std::scoped_lock lock(m_fileSystem->FileSystemLock());
    if (int result = CheckValid(true))
        return result;
    out = static_cast<uint32_t>(m_passes);
    return 0;
}

int COpenFileRec::GetCurrentRdData(CSectorData& data, CSectorRef& ref)
{
    std::scoped_lock lock(m_fileSystem->FileSystemLock());
    if (int result = CheckValid(true))
        return result;
    SPtr<CFileInfo> entry = m_fileSystem->FindFileInfo(static_cast<uint32_t>(m_id));
    if (!entry)
        return kStorageUnknownId;
    if (entry->m_openCount <= 0)
        return kStorageNotOpen;
    return GetRdData(m_position, data, ref);
}

namespace
{
// The common opening of the operations answered from the T_FILES row.
int ReadRow(COpenFileBase& file, CFileRecord& row)
{
    // The caller must already hold the file-system lock, which keeps the check and the row read
    // together.
    if (int result = file.CheckValid(true))
        return result;
    return file.GetFileSystem()->GetFileRecord(static_cast<uint32_t>(file.GetId()), row);
}
} // namespace

int COpenFileRec::GetEndTime(int64_t& time, uint8_t)
{
    std::scoped_lock lock(m_fileSystem->FileSystemLock());
    CFileRecord row;
    if (int result = ReadRow(*this, row))
        return result;
    // An empty recording has no end time to give, so time is left unwritten.
    if (row.sectorCount == 0)
        return kStorageNothingToDo;
    time = row.endTime;
    return 0;
}

int COpenFileRec::GetStartTime(int64_t& time, uint8_t)
{
    std::scoped_lock lock(m_fileSystem->FileSystemLock());
    CFileRecord row;
    if (int result = ReadRow(*this, row))
        return result;
    if (row.sectorCount == 0)
        return kStorageNothingToDo;
    time = row.startTime;
    return 0;
}

int COpenFileRec::IsLocked(uint8_t& locked)
{
    std::scoped_lock lock(m_fileSystem->FileSystemLock());
    CFileRecord row;
    if (int result = ReadRow(*this, row))
        return result;
    locked = row.locked ? 1 : 0;
    return 0;
}

int COpenFileRec::GetDescription(std::string& description)
{
    std::scoped_lock lock(m_fileSystem->FileSystemLock());
    CFileRecord row;
    if (int result = ReadRow(*this, row))
        return result;
    description = row.description;
    return 0;
}

// The size is in sectors, not bytes, and the flag is ignored.
int COpenFileRec::GetSize(uint32_t& sectors, uint8_t)
{
    std::scoped_lock lock(m_fileSystem->FileSystemLock());
    CFileRecord row;
    if (int result = ReadRow(*this, row))
        return result;
    sectors = row.sectorCount;
    return 0;
}

int COpenFileRec::GetRdSector(uint32_t& sector)
{
    std::scoped_lock lock(m_fileSystem->FileSystemLock());
    if (int result = CheckValid(true))
        return result;
    // Tested before TakeChain, which would report the same missing entry as kStorageFailedEarlier.
    if (!m_fileSystem->FindFileInfo(static_cast<uint32_t>(m_id)))
        return kStorageNotOpen;
    SPtr<CChain2> chain;
    if (int result = TakeChain(chain))
        return result;
    return SectorAt(*chain, m_position, sector);
}

int COpenFileRec::GetRdPosition(uint32_t& position)
{
    std::scoped_lock lock(m_fileSystem->FileSystemLock());
    if (int result = CheckValid(true))
        return result;
    position = m_position;
    return 0;
}

// SetRdPosition takes the lock and clears the pass count, so a finished non-cyclic reader can
// start over.
int COpenFileRec::Rewind(uint32_t& out)
{
    return SetRdPosition(0, out);
}

int COpenFileRec::SetDescription(const std::string& description)
{
    std::scoped_lock lock(m_fileSystem->FileSystemLock());
    CFileRecord row;
    if (int result = ReadRow(*this, row))
        return result;
    // The whole row is read, changed in one field and written back; holding the lock throughout
    // keeps other changes made under it from being overwritten.
    row.description = description;
    return m_fileSystem->WriteFileRecord(static_cast<uint32_t>(m_id), row);
}

// Not supported for a recording: a valid reader gets kStorageNotImplemented, and neither time is
// written.
int COpenFileRec::GetLastSegmentTimes(int64_t&, int64_t&)
{
    std::scoped_lock lock(m_fileSystem->FileSystemLock());
    if (int result = CheckValid(true))
        return result;
    return kStorageNotImplemented;
}
