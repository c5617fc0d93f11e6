// Loading a loop's catalogue state when the file system starts: the loop
// cursor, the sector tables, the catalogue, the loop information, the
// motion store and the recording maps; a pending mark order; the sector
// counts and the tag start sectors.
#include "storage/CMetaFileSystem2.h"

#include "db/CDBRecord.h"
#include "storage/StorageErrors.h"

#include <cstring>
#include <set>

int CMetaFileSystem2::LoadCatalogueState()
{
    {
        std::scoped_lock lock(m_fsLock);
        m_fileRecordCacheValid = false;
        m_filesById.clear();
        m_filesByName.clear();
    }
    if (int result = ReadFsPar())
        return result;
    uint32_t oldest = 0;
    uint32_t newest = 0;
    {
        std::scoped_lock lock(m_cursorFileLock);
        const std::string path = GetResolvedPath(kControlFileNames[kLoopCursorFile]);
        // Not write-through: the cursor moves with every sector written,
        // and a synchronous write per sector would hold the write path to
        // the disk's flush rate. It is made durable after the data runs it
        // describes (DoWriteSectors) and when the loop closes.
        const bool opened =
            m_writable
                ? m_loopCursorFile.Open(path, CSimpleFile::modeReadWrite | CSimpleFile::modeCreate |
                                                  CSimpleFile::modeNoTruncate | CSimpleFile::shareDenyWrite)
                : m_loopCursorFile.Open(path, CSimpleFile::modeRead | CSimpleFile::shareDenyWrite);
        if (!opened)
            return kStorageNotFound;
        uint8_t image[kLoopCursorBytes] = {};
        const bool whole = m_loopCursorFile.GetLength() == kLoopCursorBytes &&
                           m_loopCursorFile.ReadAt(0, image, kLoopCursorBytes) == kLoopCursorBytes;
        if (whole)
        {
            std::memcpy(&oldest, image, 4);
            std::memcpy(&newest, image + 4, 4);
        }
        if (!whole && m_writable)
        {
            uint8_t fresh[kLoopCursorBytes] = {};
            m_loopCursorFile.SetLength(0);
            m_loopCursorFile.WriteAt(0, fresh, kLoopCursorBytes);
        }
    }
    {
        // The file-system lock is never taken inside the cursor file's lock:
        // the write path takes them the other way round.
        std::scoped_lock fsLock(m_fsLock);
        m_oldestSector = oldest;
        m_newestSector = newest;
        SetDurableNewest();
    }
    const uint32_t count = m_fsPar.sectorCount;
    // The integrity check has just read and tested both tables; an attach
    // of the very files it tested does not read them again.
    const auto& dataSeen = m_secDatContainer.GetValidation();
    const auto& refsSeen = m_secRefContainer.GetValidation();
    if (int result = m_sectorData.Attach(GetResolvedPath(kControlFileNames[kSecDatFile]), m_writable, false, count,
                                         dataSeen ? &*dataSeen : nullptr))
        return result;
    if (int result = m_sectorRefs.Attach(GetResolvedPath(kControlFileNames[kSecRefFile]), m_writable, false, count,
                                         refsSeen ? &*refsSeen : nullptr))
        return result;

    std::scoped_lock lock(m_fsLock);
    if (int result = OpenCatalogue(GetResolvedPath(kControlFileNames[kCatalogueFile]), m_catalogue, m_writable))
        return result;
    {
        CDBRecord record(&m_catalogue);
        if (record.Query("select INFO_VALUE from T_LOOP_INFO where INFO_PARAM='LOOP_NAME'") == kDBOk &&
            !record.IsEmpty())
            m_loopName = record.GetField("INFO_VALUE").AsString();
    }
    {
        CDBRecord record(&m_catalogue);
        if (record.Query("select INFO_VALUE from T_LOOP_INFO where INFO_PARAM='LOOP_INFO'") == kDBOk &&
            !record.IsEmpty())
            m_loopDescription = record.GetField("INFO_VALUE").AsString();
    }
    {
        CDBRecord record(&m_catalogue);
        if (record.Query("select INFO_VALUE from T_LOOP_INFO where INFO_PARAM='LOOP_ID'") == kDBOk &&
            !record.IsEmpty())
            m_loopId = record.GetField("INFO_VALUE").AsInt();
    }
    if (int result = m_motion.Open(GetResolvedPath(kControlFileNames[kMotionFile]), m_loopId, m_writable))
        return result;
    m_chains.LoadAll(&m_catalogue);
    // One statement for every recording: a loop holds tens of thousands,
    // and a statement per recording made this most of the loop's opening.
    // In FILE_ID order, so that recordings of one name stay in id order.
    const std::set<uint32_t>& withChains = m_chains.GetRecordingsWithChains();
    CDBRecord record(&m_catalogue);
    if (!withChains.empty() &&
        record.Query("SELECT FILE_ID,FILE_NAME,LOCKED FROM T_FILES ORDER BY FILE_ID;") == kDBOk)
        for (; !record.IsEmpty(); record.Next())
        {
            const auto id = static_cast<uint32_t>(record.GetField("FILE_ID").AsInt64());
            if (!withChains.count(id) || m_filesById.count(id))
                continue;
            const std::string name = record.GetField("FILE_NAME").AsString();
            m_filesById[id] = SPtr<CFileInfo>(new CFileInfo(name, record.GetField("LOCKED").AsBool()));
            m_filesByName.emplace(name, id);
        }
    return 0;
}

int CMetaFileSystem2::ApplyPendingMarkOrder()
{
    if (m_fsPar.pendingMarkOrder == 0)
        return 0;
    if (!m_writable)
        return kStorageReadOnly;
    const uint32_t limit = std::min(m_fsPar.sectorCount, m_sectorRefs.GetFileRecordCount());
    for (uint32_t sector = 0; sector < limit; ++sector)
    {
        CObjCacheRecordLock<CSectorRef> ref(m_sectorRefs, sector);
        if (!ref.Get())
            continue;
        if (m_fsPar.pendingMarkOrder == 1)
            ref->m_flags = static_cast<uint8_t>(ref->m_flags | CSectorRef::kScrambled);
        else
            ref->m_flags = static_cast<uint8_t>(ref->m_flags & ~CSectorRef::kScrambled);
        ref.SetModified();
    }
    m_sectorRefs.Flush(true);
    m_fsPar.pendingMarkOrder = 0;
    return WriteFsPar();
}

int CMetaFileSystem2::CountSectors()
{
    {
        std::scoped_lock lock(m_fsLock);
        if (!IsRunning())
            return kStorageNotRunning;
        int32_t unreferenced = static_cast<int32_t>(m_fsPar.sectorCount);
        int32_t usable = unreferenced;
        const uint32_t records = m_sectorRefs.GetFileRecordCount();
        for (uint32_t sector = 0; sector < records; ++sector)
        {
            CObjCacheRecordLock<CSectorRef> ref(m_sectorRefs, sector);
            if (!ref.Get() || ref->m_refCount == 0)
                continue;
            --unreferenced;
            if (!ref->IsInUse())
                --usable;
        }
        m_unreferencedSectors = unreferenced;
        m_usableCapacity = usable;
    }
    std::set<uint32_t> tags;
    {
        CDBRecord record(&m_catalogue);
        if (record.Query("SELECT TAG_START_SECTOR_NO FROM T_TAGS") == kDBOk)
            for (; !record.IsEmpty(); record.Next())
                tags.insert(static_cast<uint32_t>(record.GetField("TAG_START_SECTOR_NO").AsInt64()));
    }
    std::scoped_lock lock(m_tagSectorsLock);
    m_tagStartSectors = std::move(tags);
    return 0;
}

std::set<uint32_t> CMetaFileSystem2::GetTagStartSectors()
{
    std::scoped_lock lock(m_tagSectorsLock);
    return m_tagStartSectors;
}

void CMetaFileSystem2::GetLoopCursor(uint32_t& oldest, uint32_t& newest) const
{
    oldest = m_oldestSector;
    newest = m_newestSector;
}
