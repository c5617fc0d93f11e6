// Opening readers of an open loop (the whole loop, a break segment, a
// recording, the video fragments), deleting tags and recordings, and the
// small sector-table accessors the readers use.
#include "storage/CMetaFileSystem2.h"

#include "base/CLCLogger.h"
#include "db/CDBRecord.h"
#include "db/CDBTransaction.h"
#include "storage/COpenFileDataSet.h"
#include "storage/COpenFileLoop.h"
#include "storage/COpenFileRec.h"
#include "storage/StorageErrors.h"

#include <vector>

// Opens readers on a running loop and deletes tags and recordings. A loop or segment name gets a
// negative id and a ReadCursor in m_readCursors; a recording's name is turned into its catalogue
// id and raises the open count of its CFileInfo, which holds the loaded chain; a data set gets its
// cursor from AddDataSetCursor. Deleting tries DeleteCatalogued under the file-system lock and
// passes the name to the scheduler only if that reports it as not handled. FindFileInfo, the chain
// cache pair and StepInUse touch shared state without locking, so the caller has to hold the lock.
SPtr<CFileInfo> CMetaFileSystem2::FindFileInfo(uint32_t id)
{
    auto it = m_filesById.find(id);
    return it == m_filesById.end() ? SPtr<CFileInfo>() : it->second;
}

// Only one chain is cached; asking for another id gives a null pointer, not a load.
SPtr<CChain2> CMetaFileSystem2::GetCachedChain(uint32_t id)
{
    return m_chainCache && m_chainCacheId == id ? m_chainCache : SPtr<CChain2>();
}

void CMetaFileSystem2::SetCachedChain(uint32_t id, const SPtr<CChain2>& chain)
{
    m_chainCacheId = id;
    m_chainCache = chain;
}

// A bound whose sector record cannot be read comes back as 0, still with a success result.
int CMetaFileSystem2::GetLoopTimeScope(uint64_t& oldest, uint64_t& newest)
{
    std::scoped_lock lock(m_fsLock);
    if (!IsRunning())
        return kStorageNotRunning;
    if (!HasData())
        return kStorageNothingToDo;
    oldest = GetSectorTime(m_oldestSector);
    newest = GetSectorTime(m_newestSector);
    return 0;
}

// Moves position past n sectors in use, passing over others without counting them: with 5 unused,
// a step of 2 from 4 counts 4 and 6 and stops at 7. The walk ends early on reaching end or the
// newest sector, so counted may be less than n; false comes back only when position stood there at
// the start.
bool CMetaFileSystem2::StepInUse(uint32_t& position, uint32_t& counted, uint32_t n, uint32_t end)
{
    counted = 0;
    if (position == m_newestSector || position == end)
        return false;
    const uint32_t ring = m_fsPar.sectorCount;
    while (n != 0)
    {
        CSectorRef ref;
        if (ReadSectorRecords(position, nullptr, &ref) == 0 && ref.IsInUse())
        {
            ++counted;
            --n;
        }
        position = ring == 0 ? 0 : (position + 1) % ring;
        if (position == end || position == m_newestSector)
            break;
    }
    return true;
}

int CMetaFileSystem2::OpenFile(const std::string& name, SPtr<COpenFileBase>& file, uint8_t cyclic,
                               uint8_t raw, uint8_t tolerateMissingSegment, int32_t ageLimitSeconds)
{
    std::scoped_lock lock(m_fsLock);
    if (!IsRunning())
        return kStorageNotRunning;
    if (name.empty())
        return kStorageFail;
    if (IsLoopName(name))
    {
        if (!HasData())
        {
            AppLog().Log(LogLevel::Info, "FS> OpenFile failed - loop doesn't exist");
            return kStorageNotFound;
        }
        uint32_t first = m_oldestSector;
        uint32_t last = m_newestSector;
        bool positionByTime = false;
        uint64_t targetTime = 0;
        {
            std::scoped_lock breaks(m_breakLock);
            uint32_t number = 0;
            if (ParseFragmentName(name, nullptr, &number) == 0)
            {
                // lower_bound gives the first key not below (number, 0), which may belong to a
                // later segment: looking for 5 among 4 and 7 lands on 7, and the test of the
                // number rejects it.
                auto it = m_breaks.lower_bound(BreakKey(number, 0));
                if (it != m_breaks.end() && it->first.first == number)
                {
                    first = it->second.firstSector;
                    last = it->second.lastSector;
                    m_firstBreakKey = it->first;
                    // The first segment in the map is not sought by time; its reader starts at the
                    // oldest sector instead.
                    if (it != m_breaks.begin())
                    {
                        positionByTime = true;
                        targetTime = it->second.firstTime;
                    }
                }
                else if (!tolerateMissingSegment)
                {
                    AppLog().Log(LogLevel::Error, "FS> OpenFile for %s failed (loop fragment not found)",
                                 name.c_str());
                    return kStorageNotFound;
                }
            }
        }
        int32_t id = -1;
        while (m_readCursors.count(id))
            --id;
        SPtr<COpenFileBase> reader(new COpenFileLoop(this, id, ageLimitSeconds, raw));
        ReadCursor cursor;
        cursor.position = first;
        cursor.end = last;
        cursor.begin = first;
        cursor.cyclic = cyclic;
        m_readCursors[id] = cursor;
        reader->SetName(name);
        file = reader;
        if (positionByTime)
        {
            uint32_t ordinal = 0;
            int32_t percent = 0;
            reader->SetRdPositionTime(static_cast<int64_t>(targetTime), ordinal, percent);
        }
        else
        {
            // Only the position is set here; begin and end keep the bounds chosen above. For the
            // whole loop this changes nothing, as first was the oldest sector already.
            m_readCursors[id].position = m_oldestSector;
        }
        return 0;
    }

    uint32_t id = 0;
    if (GetFileIdByName(name, id) != 0)
    {
        file = nullptr;
        AppLog().Log(LogLevel::Info, "FS> OpenFile for %s failed (mode read)", name.c_str());
        return kStorageNotFound;
    }
    file = SPtr<COpenFileBase>(new COpenFileRec(this, id, cyclic, raw));
    file->SetName(name);
    SPtr<CFileInfo> entry = FindFileInfo(id);
    if (!entry)
        return kStorageNotFound;
    // While the count is above 0, DeleteCatalogued passes over this recording unless forced.
    ++entry->m_openCount;
    // The chain is kept in the shared entry, so a failed load clears it only when no other reader
    // has the recording open.
    if (m_chains.LoadChain(id, entry->m_chain) != 0)
    {
        // The reader left in `file` is not open: no CloseFile will lower
        // the count, so it goes back here.
        if (--entry->m_openCount == 0)
            entry->m_chain = nullptr;
        return kStorageNotRunning;
    }
    return 0;
}

int CMetaFileSystem2::OpenDataSet(SPtr<COpenFileBase>& file, const std::set<uint32_t>* streamFilter,
                                  uint8_t raw, int32_t ageLimitSeconds, uint8_t lockedOnly)
{
    int32_t id = 0;
    if (int result = AddDataSetCursor(id))
        return result;
    file =
        SPtr<COpenFileBase>(new COpenFileDataSet(this, id, raw, streamFilter, ageLimitSeconds, lockedOnly));
    return 0;
}

int CMetaFileSystem2::DeleteRecording(const std::string& name, bool force)
{
    if (!IsRunning())
        return kStorageNotRunning;
    if (!m_writable)
        return kStorageReadOnly;
    // Cleared only when the name is neither the loop's nor a tag's and no recording was deleted;
    // errors met before that leave it set and are returned as they are.
    bool handled = true;
    const int result = DeleteCatalogued(name, force, handled);
    if (handled)
        return result;
    // Outside the file-system lock and the transaction: the command runs
    // through the cut or the tag, which take that lock and open a
    // transaction of their own.
    return m_scheduler.RunNowByName(name, nullptr);
}

int CMetaFileSystem2::DeleteCatalogued(const std::string& name, bool force, bool& handled)
{
    std::scoped_lock lock(m_fsLock);
    if (name.empty())
        return kStorageBadArgument;
    // Committed whatever the result: what was done stays done together.
    CDBTransaction transaction(&m_catalogue, true, "DeleteRecording");
    if (IsLoopName(name))
        return kStorageOwnLoopName;

    int64_t startTime = 0, creationTime = 0;
    uint32_t startSector = 0;
    if (ParseTagName(name, startTime, creationTime, startSector))
    {
        const std::string start = std::to_string(static_cast<uint64_t>(startTime));
        const std::string creation = std::to_string(static_cast<uint64_t>(creationTime));
        {
            // Read before the rows are deleted, because they tell which sectors to take out of
            // m_tagStartSectors.
            CDBRecord sectors(&m_catalogue);
            if (sectors.Query("SELECT TAG_START_SECTOR_NO FROM T_TAGS WHERE TAG_START_TIME=%Q AND "
                              "TAG_CREATION_TIME=%Q;",
                              start.c_str(), creation.c_str()) == kDBOk)
            {
                std::scoped_lock tags(m_tagSectorsLock);
                for (; !sectors.IsEmpty(); sectors.Next())
                    m_tagStartSectors.erase(
                        static_cast<uint32_t>(sectors.GetField("TAG_START_SECTOR_NO").AsInt64()));
            }
        }
        CDBRecord remove(&m_catalogue);
        return remove.Query("DELETE FROM T_TAGS WHERE TAG_START_TIME=%Q AND TAG_CREATION_TIME=%Q;",
                            start.c_str(), creation.c_str()) == kDBOk
                   ? 0
                   : kStorageFail;
    }

    // Copied first because the loop below erases from m_filesByName, which would invalidate an
    // iterator standing on the erased entry.
    std::vector<uint32_t> ids;
    for (auto [it, last] = m_filesByName.equal_range(name); it != last; ++it)
        ids.push_back(it->second);
    int deleted = 0;
    for (uint32_t id : ids)
    {
        SPtr<CFileInfo> entry = FindFileInfo(id);
        if (!entry)
        {
            for (auto [it, last] = m_filesByName.equal_range(name); it != last; ++it)
                if (it->second == id)
                {
                    m_filesByName.erase(it);
                    break;
                }
            continue;
        }
        // If each recording of the name is skipped here, nothing counts as deleted and the name
        // goes on to the scheduler.
        if (!force && (entry->m_locked || entry->m_openCount != 0))
            continue;
        CFileRecord row;
        // Ends the whole deletion; recordings already removed in this call stay removed, since the
        // transaction commits regardless.
        if (int result = GetFileRecord(id, row))
            return result;
        AppLog().Log(LogLevel::Info, "FS> Deleting file: %s [id=%d]", name.c_str(), static_cast<int>(id));
        SPtr<CChain2> chain;
        if (m_chains.LoadChain(id, chain) == 0)
        {
            std::vector<uint32_t> freed;
            // The catalogue and the chain may disagree on the length; the shorter one keeps
            // SectorAt in range.
            const uint32_t length = std::min(row.sectorCount, chain->GetCount());
            for (uint32_t i = 0; i < length; ++i)
            {
                const uint32_t sector = chain->SectorAt(i);
                CObjCacheRecordLock<CSectorRef> ref(m_sectorRefs, sector);
                if (!ref.Get())
                    continue;
                // The last reference is about to go. A sector the loop still uses becomes
                // unreferenced but adds no usable capacity and stays in the fragments; only one
                // out of use is freed, which mirrors the counting in CountSectors.
                if (ref->m_refCount == 1)
                {
                    // -1 means not counted yet; adding to it would turn it into a count of 0.
                    if (m_unreferencedSectors.load() != -1)
                        ++m_unreferencedSectors;
                    if (!ref->IsInUse())
                    {
                        if (m_usableCapacity.load() != -1)
                            ++m_usableCapacity;
                        freed.push_back(sector);
                    }
                }
                if (ref->m_refCount > 0)
                    --ref->m_refCount;
                ref.SetModified();
            }
            // Each freed sector leaves the fragment list on its own, so
            // sectors that do not follow each other are all cut out.
            for (uint32_t sector : freed)
            {
                OnSectorReused(sector);
                RemoveSectorFromFragments(sector);
            }
            m_chains.DeleteChain(id);
        }
        // Otherwise GetCachedChain would go on handing out the deleted chain for this id.
        if (m_chainCache && m_chainCacheId == id)
            m_chainCache = nullptr;
        DeleteFileRecord(id);
        m_sectorRefs.Flush(false);
        {
            CDBRecord attributes(&m_catalogue);
            attributes.Query("DELETE FROM T_FILE_ATTRIBS WHERE ATTR_FILE_ID=%u AND ATTR_FILE_SCH=0;", id);
        }
        m_filesById.erase(id);
        // Other recordings may share the name, so only the pair with this id goes; the loop must
        // end there because the erase invalidates its iterator.
        for (auto [it, last] = m_filesByName.equal_range(name); it != last; ++it)
            if (it->second == id)
            {
                m_filesByName.erase(it);
                break;
            }
        ++deleted;
    }
    if (deleted > 0)
        return 0;
    handled = false;
    return kStorageUnknownName;
}
