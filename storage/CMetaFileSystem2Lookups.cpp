// Small lookups of the loop file system used by the readers, the views and
// the write path: file ids, recordings by name, segment times, moving the
// loop readers when the oldest sector advances, data-set cursors, sector
// records and the retention limit.
#include "storage/CMetaFileSystem2.h"

#include "base/CLCLogger.h"
#include "base/LCTime.h"
#include "storage/StorageErrors.h"

// Answers short questions about the loop from the id and name maps, the sector tables and the
// break segments, and moves reader cursors along when the oldest sector advances. Ids split by
// sign: zero and above belong to catalogued recordings, negative ones to loop readers and data-set
// cursors. Where two locks are needed, m_fsLock is taken first. GetRecordingSize calls
// CountLoopSectorsWithData with m_fsLock already held, so that lock must allow the same thread to
// take it again.
int64_t GetCurrentFileTime()
{
    return GetSystemFileTime();
}

// Takes no file-system lock itself. Either pointer may be null to skip that table; the data record
// is copied first, so when the reference record fails *data has already been overwritten.
int CMetaFileSystem2::ReadSectorRecords(uint32_t sector, CSectorData* data, CSectorRef* ref)
{
    if (data)
    {
        CObjCacheRecordLock<CSectorData> record(m_sectorData, sector);
        if (!record.Get())
            return record.Result();
        *data = *record.Get();
    }
    if (ref)
    {
        CObjCacheRecordLock<CSectorRef> record(m_sectorRefs, sector);
        if (!record.Get())
            return record.Result();
        *ref = *record.Get();
    }
    return 0;
}

int CMetaFileSystem2::GetSectorRecords(uint32_t sector, CSectorData* data, CSectorRef* ref)
{
    std::scoped_lock lock(m_fsLock);
    return ReadSectorRecords(sector, data, ref);
}

uint64_t CMetaFileSystem2::GetSectorTime(uint32_t sector)
{
    CSectorData data;
    if (ReadSectorRecords(sector, &data, nullptr) != 0)
        return 0;
    return data.m_time;
}

int CMetaFileSystem2::CheckFileId(int32_t id)
{
    std::scoped_lock lock(m_fsLock);
    // Loop readers and data-set cursors are numbered separately from -1 down; a negative id is
    // accepted if either map holds it.
    if (id < 0)
    {
        if (m_readCursors.count(id))
            return 0;
        {
            std::scoped_lock dataSets(m_dataSetLock);
            if (m_dataSets.count(id))
                return 0;
        }
        AppLog().Log(LogLevel::Info, "FS> Incorrect file ID[%d]", id);
        return kStorageUnknownId;
    }
    if (m_filesById.count(static_cast<uint32_t>(id)))
        return 0;
    AppLog().Log(LogLevel::Info, "FS> Incorrect file entry for ID[%d]", id);
    return kStorageUnknownId;
}

int CMetaFileSystem2::GetFileIdByName(const std::string& name, uint32_t& id)
{
    std::scoped_lock lock(m_fsLock);
    if (!IsRunning())
        return kStorageNotRunning;
    auto it = m_filesByName.find(name);
    if (it == m_filesByName.end())
        return kStorageUnknownName;
    id = it->second;
    return 0;
}

int CMetaFileSystem2::CountLoopSectorsWithData(uint32_t& count)
{
    std::scoped_lock lock(m_fsLock);
    count = 0;
    if (!HasData())
        return 0;
    const int32_t known = m_loopSectorCounter.load();
    if (known >= 0)
    {
        count = static_cast<uint32_t>(known);
        return 0;
    }
    const uint32_t sectors = m_fsPar.sectorCount;
    // Walks from the oldest sector to the newest, both included, wrapping at the end: with 8
    // sectors, oldest 6 and newest 1 it visits 6, 7, 0 and 1. The walked count limits it to one
    // turn.
    for (uint32_t s = m_oldestSector, walked = 0; walked < sectors; s = (s + 1) % sectors, ++walked)
    {
        CSectorRef ref;
        if (int result = ReadSectorRecords(s, nullptr, &ref))
            return result;
        if (ref.IsInUse())
            ++count;
        if (s == m_newestSector)
            break;
    }
    m_loopSectorCounter = static_cast<int32_t>(count);
    return 0;
}

int CMetaFileSystem2::GetRecordingSize(const std::string& name, bool segmentsAllowed, uint64_t& size)
{
    if (!IsRunning())
        return kStorageNotRunning;
    std::scoped_lock lock(m_fsLock);
    // 64 bits wide so that the products below are too: 100000 sectors of 65536 bytes make
    // 6553600000, more than 32 bits hold.
    const uint64_t sectorSize = m_fsPar.sectorSize;
    if (IsLoopName(name))
    {
        if (segmentsAllowed)
        {
            // A name without a known segment number falls through to the size of the whole loop.
            std::scoped_lock breaks(m_breakLock);
            uint32_t number = 0;
            if (ParseFragmentName(name, nullptr, &number) == 0)
                if (const BreakSegment* segment = FindSegment(number))
                {
                    size = segment->sectorCounter * sectorSize;
                    return 0;
                }
        }
        uint32_t count = 0;
        if (int result = CountLoopSectorsWithData(count))
            return result;
        size = count * sectorSize;
        return 0;
    }
    auto it = m_filesByName.find(name);
    if (it == m_filesByName.end())
        return kStorageUnknownName;
    CFileRecord record;
    if (int result = GetFileRecord(it->second, record))
        return result;
    size = record.sectorCount * sectorSize;
    return 0;
}

int CMetaFileSystem2::GetFragmentTimes(const std::string& name, uint64_t& firstTime, uint64_t& lastTime)
{
    std::scoped_lock lock(m_breakLock);
    uint32_t number = 0;
    if (!IsLoopName(name) || ParseFragmentName(name, nullptr, &number) != 0)
        return kStorageFail;
    const BreakSegment* segment = FindSegment(number);
    if (!segment)
        return kStorageFail;
    firstTime = segment->firstTime;
    lastTime = segment->lastTime;
    return 0;
}

int CMetaFileSystem2::MoveCursorsPastOldest(uint32_t newOldest, bool droppedInUse)
{
    std::scoped_lock lock(m_fsLock);
    // With a above n the gap is what lies strictly between them: newest 3 and oldest 6 give 4 and
    // 5. Otherwise it wraps: oldest 2 and newest 6 in a ring of 8 give 7, 0 and 1.
    const uint32_t a = newOldest;
    const uint32_t n = m_newestSector;
    // The part of the ring the oldest sector has just left.
    auto inGap = [&](uint32_t x) { return a > n ? (n < x && x < a) : (x > n || x < a); };
    for (auto& [id, cursor] : m_readCursors)
    {
        if (inGap(cursor.begin))
        {
            if (droppedInUse && cursor.ordinal != 0)
            {
                const uint32_t dropped = a - cursor.begin;
                cursor.ordinal = cursor.ordinal > dropped ? cursor.ordinal - dropped : 0;
            }
            cursor.begin = a;
        }
        // Tested apart from begin: a reader may already stand beyond the gap, and then keeps its
        // place.
        if (inGap(cursor.position))
            cursor.position = a;
    }
    return 0;
}

int CMetaFileSystem2::AddDataSetCursor(int32_t& id)
{
    std::scoped_lock lock(m_dataSetLock);
    if (m_fragments.empty())
        return kStorageFail;
    // Takes the free number nearest to zero: with -1 and -3 in use the new cursor gets -2.
    int32_t candidate = -1;
    while (m_dataSets.count(candidate))
        --candidate;
    // The cursor holds an iterator into m_fragments, so code that removes a fragment has to mind
    // the cursors standing on it.
    m_dataSets[candidate] = DataSetCursor{m_fragments.front()->m_first, m_fragments.begin()};
    id = candidate;
    return 0;
}

uint32_t CMetaFileSystem2::GetRetentionSeconds() const
{
    // Both retention settings stay 0: nothing expires by age.
    return 0;
}

int64_t CMetaFileSystem2::GetRetentionLimit() const
{
    const uint32_t seconds = GetRetentionSeconds();
    // 0 stands for no limit, so a caller must test for it before comparing times.
    if (seconds == 0)
        return 0;
    return GetCurrentFileTime() - static_cast<int64_t>(seconds) * kFileTimePerSecond;
}
