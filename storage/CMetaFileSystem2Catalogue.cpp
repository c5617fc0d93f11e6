// The loop's catalogue "fsdata.sdb": opening and upgrading it, T_FILES rows,
// the small lookups other parts call, and the names of tags and fragments.
#include "storage/CMetaFileSystem2.h"

#include "base/CLCLogger.h"
#include "base/LCTime.h"
#include "base/StringUtils.h"
#include "db/CDBRecord.h"
#include "db/CDBTransaction.h"
#include "db/DBSchema.h"
#include "storage/StorageErrors.h"

#include <cwctype>

namespace
{
// The current generation of the catalogue, applied in this order.
const char* const kCatalogueTables[] = {
    "CREATE TABLE T_CHAIN(REC_ID\t\tINTEGER, BLOCK_NO\tINTEGER, FROM_SEC\tINTEGER, TO_SEC\t\tINTEGER, "
    "PRIMARY KEY(REC_ID,BLOCK_NO));",
    "CREATE TABLE T_CAMERA_NAME(CAM_ID\t INTEGER, CAM_NAME TEXT, PRIMARY KEY(CAM_ID));",
    "CREATE TABLE T_FILES(FILE_ID\tINTEGER, FILE_NAME\tTEXT, FILE_DESC\tTEXT, FILE_LEN_SECT\tINTEGER, "
    "START_TIME\t\tINTEGER, END_TIME\t\tINTEGER, CREATION_TIME\tINTEGER, EXPIRATION_PERIOD\tINTEGER, "
    "INDEX_TYPE\tTEXT, LOCKED\tINTEGER, PRIMARY KEY(FILE_ID));",
    "CREATE TABLE T_BREAKS(SECTOR_NO\tINTEGER, BREAK_TIME INTEGER, BREAK_REASON INTEGER, PRIMARY KEY(SECTOR_NO));",
    "CREATE TABLE T_TAGS(TAG_ID\tINTEGER, TAG_START_SECTOR_NO INTEGER, TAG_DESC TEXT, TAG_CREATION_TIME INTEGER, "
    "TAG_START_TIME INTEGER, TAG_END_TIME INTEGER, TAG_EXPIRATION_PERIOD\tINTEGER, TAG_INDEX_TYPE\tTEXT, "
    "TAG_HAS_ALARM BOOLEAN, TAG_ALARM_EVENT_TIME INTEGER, TAG_ALARM_EVENT_ON BOOLEAN, TAG_ALARM_CODE INTEGER, "
    "TAG_ALARM_ID INTEGER, TAG_ALARM_HAS_SENSOR BOOLEAN, TAG_ALARM_SENSOR_ID INTEGER, PRIMARY KEY(TAG_ID));",
    "CREATE TABLE T_FILE_ATTRIBS(ATTR_FILE_ID\tINTEGER, ATTR_FILE_SCH\tINTEGER, ATTR_CREATION_TIME\tINTEGER, "
    "ATTR_VAL\tTEXT);",
    "CREATE TABLE T_SCHEDULE(SCHED_COOKIE\tINTEGER, SCHED_START\tINTEGER, SCHED_END\t\tINTEGER, "
    "SCHED_COMMAND_TIME\t\tINTEGER, SCHED_EXPIRATION_PERIOD INTEGER, SCHED_INTERACTIVE\tBOOLEAN, "
    "SCHED_NAME\t\tTEXT, SCHED_DESC\t\tTEXT, SCHED_INDEX_TYPE\t\tTEXT, SCHED_TYPE\t\tINTEGER, SCHED_HAS_ALARM "
    "BOOLEAN, SCHED_ALARM_EVENT_TIME INTEGER, SCHED_ALARM_EVENT_ON INTEGER, SCHED_ALARM_CODE INTEGER, "
    "SCHED_ALARM_ID INTEGER, SCHED_ALARM_HAS_SENSOR BOOLEAN, SCHED_ALARM_SENSOR_ID INTEGER, SCHED_LOCKED "
    "INTEGER, SCHED_IGNORE_RESERVATION INTEGER, SCHED_MAX_LOOP_AGE INTEGER, SCHED_DETECT_GAPS INTEGER, "
    "PRIMARY KEY(SCHED_COOKIE));",
    "CREATE TABLE T_LOOP_INFO(INFO_PARAM TEXT, INFO_VALUE TEXT, PRIMARY KEY(INFO_PARAM));",
};

struct CatalogueIndex
{
    const char* statement;
    const char* failText;
};
const CatalogueIndex kCatalogueIndexes[] = {
    {"CREATE INDEX T_FILES_I1 ON T_FILES(START_TIME);", "Cannot create index T_FILES_I1"},
    {"CREATE INDEX T_TAGS_I1 ON T_TAGS(TAG_START_TIME);", "Cannot create index T_TAGS_I1"},
};
} // namespace

// The catalogue written by earlier recorders. It is never executed: kept
// beside the current generation to document what an upgrade starts from.
extern const char* const kPreviousCatalogueTables[];
// T_FILE_CREATION is the table whose times OpenCatalogue moves into T_FILES.CREATION_TIME.
const char* const kPreviousCatalogueTables[] = {
    "CREATE TABLE T_CHAIN(REC_ID\t\tINTEGER, BLOCK_NO\tINTEGER, FROM_SEC\tINTEGER, TO_SEC\t\tINTEGER, "
    "PRIMARY KEY(REC_ID,BLOCK_NO));",
    "CREATE TABLE T_FILES(FILE_ID\tINTEGER, FILE_NAME\tTEXT, FILE_DESC\tTEXT, FILE_LEN_SECT\tINTEGER, "
    "START_TIME\t\tINTEGER, END_TIME\t\tINTEGER, PRIMARY KEY(FILE_ID));",
    "CREATE TABLE T_FILE_CREATION(FILE_ID\t\tINTEGER, CREATION_TIME\tINTEGER, PRIMARY KEY(FILE_ID));",
    "CREATE TABLE T_BREAKS(SECTOR_NO\tINTEGER, BREAK_TIME INTEGER, BREAK_REASON INTEGER, PRIMARY KEY(SECTOR_NO));",
    "CREATE TABLE T_FILE_ATTRIBS(ATTR_FILE_ID\tINTEGER, ATTR_FILE_SCH\tINTEGER, ATTR_CREATION_TIME\tINTEGER, "
    "ATTR_VAL\tTEXT);",
    "CREATE TABLE T_SCHEDULE(SCHED_COOKIE\tINTEGER, SCHED_START\tINTEGER, SCHED_END\t\tINTEGER, "
    "SCHED_INTERACTIVE\tBOOLEAN, SCHED_NAME\t\tTEXT, SCHED_DESC\t\tTEXT, PRIMARY KEY(SCHED_COOKIE));",
    "CREATE TABLE T_LOOP_INFO(INFO_PARAM TEXT, INFO_VALUE TEXT, PRIMARY KEY(INFO_PARAM));",
};

// Columns are read by name, so the query behind the record must select all nine of them. FILE_ID
// is not read, as GetFileRecord already has it.
void CFileRecord::FromRow(CDBRecord& record)
{
    name = record.GetField("FILE_NAME").AsString();
    description = record.GetField("FILE_DESC").AsString();
    indexType = record.GetField("INDEX_TYPE").AsString();
    sectorCount = static_cast<uint32_t>(record.GetField("FILE_LEN_SECT").AsLong());
    expirationPeriod = static_cast<uint32_t>(record.GetField("EXPIRATION_PERIOD").AsLong());
    startTime = record.GetField("START_TIME").AsInt64();
    endTime = record.GetField("END_TIME").AsInt64();
    creationTime = record.GetField("CREATION_TIME").AsInt64();
    locked = record.GetField("LOCKED").AsBool();
}

// The steps depend on their order: the tables are brought up to date first, since moving the
// creation times needs T_FILES.CREATION_TIME and the indexes need their tables. A failed open or
// table upgrade ends the call with an error, while a failed move or index is logged and the loop
// still opens.
int CMetaFileSystem2::OpenCatalogue(const std::string& path, CDBLocalLink& link, bool writable)
{
    if (writable)
    {
        if (RefuseSqlite2ForWriting(path, "Loop catalogue"))
            return kStorageReadOnly;
        if (!link.Open(path, false, 3000, kDBEngineV2))
        {
            AppLog().Log(LogLevel::Critical, "Failed to connect to local filesystem database!");
            return kStorageFail;
        }
    }
    else
    {
        // A read-only loop never changes its catalogue: the upgrade and the
        // clean-up below run on an in-memory copy of it.
        CDBLocalLink source;
        // Evaluation stops at the first failure, so nothing is copied unless both links are open.
        // Closing link afterwards keeps a half-filled copy from staying in use.
        if (!source.Open(path, true, 3000, kDBEngineV2) || !link.Open(":memory:", false, 3000, kDBEngineV2) ||
            !CopyDatabase(&source, &link))
        {
            link.Close();
            AppLog().Log(LogLevel::Critical, "Failed to connect to local filesystem database!");
            return kStorageFail;
        }
    }
    {
        CDBRecord pragma(&link);
        pragma.Query("PRAGMA temp_store = MEMORY;");
    }
    bool reported = false;
    for (const char* statement : kCatalogueTables)
    {
        bool changed = false;
        if (!link.UpgradeTable(statement, true, &changed))
        {
            AppLog().Log(LogLevel::Critical, "Failed to update local filesystem database!");
            return kStorageFail;
        }
        if (changed && !reported)
        {
            AppLog().Log(LogLevel::Warning, "Local filesystem database updated.");
            reported = true;
        }
    }
    {
        // Rows with a length of zero go before the creation times are moved. An UPDATE for such an
        // id then matches no row, which SQLite counts as success, so the move does not fail on it.
        CDBRecord cleanup(&link);
        cleanup.Query("DELETE FROM T_FILES WHERE FILE_LEN_SECT=0;");
    }
    if (link.TableExists("T_FILE_CREATION"))
    {
        // The creation times move and their table goes in one transaction:
        // a failed step leaves both where they were, for the next open to
        // try again, and the table is never dropped before its times
        // arrived.
        CDBTransaction transaction(&link, true, "MoveCreationTimes");
        // Once this is false the && chain skips the later steps, so neither the DROP nor the
        // commit runs after a failed update.
        bool moved = transaction.IsBegun();
        {
            // The inner block ends the reader before the DROP: SQLite refuses to drop a table
            // while a statement is still reading it.
            CDBRecord creation(&link);
            moved = moved && creation.Query("SELECT * FROM T_FILE_CREATION;") == kDBOk;
            for (; moved && !creation.IsEmpty(); creation.Next())
            {
                const std::string time = creation.GetField("CREATION_TIME").AsString();
                const auto id = static_cast<uint32_t>(creation.GetField("FILE_ID").AsInt64());
                CDBRecord step(&link);
                moved = step.Query("UPDATE T_FILES SET CREATION_TIME=%Q WHERE FILE_ID=%u;", time.c_str(), id) == kDBOk;
            }
        }
        CDBRecord drop(&link);
        moved = moved && drop.Query("DROP TABLE T_FILE_CREATION;") == kDBOk;
        moved = moved && transaction.Commit() == kDBOk;
        if (!moved)
        {
            transaction.SetFailed();
            AppLog().Log(LogLevel::Error, "Failed to update local filesystem database!");
        }
    }
    for (const auto& index : kCatalogueIndexes)
    {
        bool changed = false;
        if (!link.EnsureObject(index.statement, true, &changed))
            AppLog().Log(LogLevel::Error, "%s", index.failText);
    }
    return 0;
}

// The last record read is kept, so from an empty cache the ids 7, 7, 8 cost two queries and 7, 8,
// 7 cost three. A failed query and a missing row both give kStorageFail and leave the output and
// the cache unchanged.
int CMetaFileSystem2::GetFileRecord(uint32_t id, CFileRecord& out)
{
    std::scoped_lock lock(m_fsLock);
    if (m_fileRecordCacheValid && m_fileRecordCacheId == id)
    {
        out = m_fileRecordCache;
        return 0;
    }
    CDBRecord record(&m_catalogue);
    if (record.Query("SELECT * FROM T_FILES WHERE FILE_ID=%d;", static_cast<int>(id)) != kDBOk ||
        record.IsEmpty())
        return kStorageFail;
    out = CFileRecord();
    out.FromRow(record);
    m_fileRecordCache = out;
    m_fileRecordCacheId = id;
    m_fileRecordCacheValid = true;
    return 0;
}

// REPLACE swaps the whole row, so fields the caller did not set are written too. To change one
// field, read the record with GetFileRecord, alter it and write it back.
int CMetaFileSystem2::WriteFileRecord(uint32_t id, const CFileRecord& in)
{
    std::scoped_lock lock(m_fsLock);
    // The cached copy is dropped before the query runs, so it cannot go stale whatever the result;
    // the next read fetches the row again.
    if (m_fileRecordCacheValid && m_fileRecordCacheId == id)
        m_fileRecordCacheValid = false;
    const std::string start = StringFormat("%llu", static_cast<unsigned long long>(in.startTime));
    const std::string end = StringFormat("%llu", static_cast<unsigned long long>(in.endTime));
    const std::string creation = StringFormat("%llu", static_cast<unsigned long long>(in.creationTime));
    const std::string expiration = StringFormat("%u", in.expirationPeriod);
    CDBRecord record(&m_catalogue);
    if (record.Query(
            "REPLACE INTO T_FILES (FILE_ID,FILE_NAME,FILE_DESC,FILE_LEN_SECT,START_TIME,END_TIME,"
            "CREATION_TIME,EXPIRATION_PERIOD,INDEX_TYPE,LOCKED)VALUES (%d,%Q,%Q,%u,%Q,%Q,%Q,%Q,%Q,%d);",
            static_cast<int>(id), in.name.c_str(), in.description.c_str(), in.sectorCount, start.c_str(),
            end.c_str(), creation.c_str(), expiration.c_str(), in.indexType.c_str(),
            in.locked ? 1 : 0) != kDBOk)
        return kStorageFail;
    return 0;
}

// Succeeds also when no row has this id, since SQLite does not treat a DELETE without matches as
// an error. The maps m_filesById and m_filesByName are not touched here.
int CMetaFileSystem2::DeleteFileRecord(uint32_t id)
{
    std::scoped_lock lock(m_fsLock);
    if (m_fileRecordCacheValid && m_fileRecordCacheId == id)
        m_fileRecordCacheValid = false;
    CDBRecord record(&m_catalogue);
    return record.Query("DELETE FROM T_FILES WHERE FILE_ID=%d;", static_cast<int>(id)) == kDBOk
               ? 0
               : kStorageFail;
}

int CMetaFileSystem2::CreateRecordingEntry(const std::string& name, const std::string* description,
                                           const std::string* indexType, uint32_t& id, int64_t creationTime,
                                           uint32_t expirationPeriod, bool locked)
{
    std::scoped_lock lock(m_fsLock);
    if (!IsRunning())
        return kStorageNotRunning;
    uint32_t newId = 0;
    // Finds the smallest free id, which relies on the map being in ascending order: with 0, 1 and
    // 3 taken, comparing 3 with 2 stops the loop and the new id is 2. With no files it is 0. An id
    // removed from the map is therefore handed out again.
    for (const auto& [used, info] : m_filesById)
    {
        if (used != newId)
            break;
        ++newId;
    }
    id = newId;
    m_filesById[newId] = SPtr<CFileInfo>(new CFileInfo(name, locked));
    m_filesByName.emplace(name, newId);
    // The start and end times and the length keep the defaults of CFileRecord, as do the
    // description and index type when their pointers are null. A row whose length is zero at the
    // next OpenCatalogue is deleted there.
    CFileRecord record;
    record.name = name;
    if (description)
        record.description = *description;
    if (indexType)
        record.indexType = *indexType;
    record.creationTime = creationTime;
    record.expirationPeriod = expirationPeriod;
    record.locked = locked;
    return WriteFileRecord(newId, record);
}

// The stored name is taken to be in the ANSI code page and is converted to UTF-8 on the way out.
// On failure, which includes an unknown camera, name is left as it was.
int CMetaFileSystem2::GetCameraName(uint32_t cameraId, std::string& name)
{
    CDBRecord record(&m_catalogue);
    if (record.Query("SELECT CAM_NAME FROM T_CAMERA_NAME WHERE CAM_ID = %u;", cameraId) != kDBOk ||
        record.IsEmpty())
        return kStorageFail;
    name = CodePageToUtf8String(record.GetField("CAM_NAME").AsString(), kCodePageAnsi);
    return 0;
}

// The list is emptied first, so it holds nothing from an earlier call even on failure. A file
// without attributes gives 0 and an empty list. The query has no ORDER BY, so do not rely on the
// order of the entries.
int CMetaFileSystem2::GetFileAttributes(std::vector<FileAttribute>& attributes, uint32_t fileId)
{
    attributes.clear();
    CDBRecord record(&m_catalogue);
    if (record.Query("SELECT * FROM T_FILE_ATTRIBS WHERE ATTR_FILE_ID=%d AND ATTR_FILE_SCH=0;",
                     static_cast<int>(fileId)) != kDBOk)
        return kStorageFail;
    for (; !record.IsEmpty(); record.Next())
        attributes.push_back(
            {record.GetField("ATTR_CREATION_TIME").AsInt64(), record.GetField("ATTR_VAL").AsString()});
    return 0;
}

// A sector that is not in m_breakSectors returns 0 without a query. Segments already built in
// m_breaks stay split; the removal only matters to a later scan that uses the break sectors.
int CMetaFileSystem2::RemoveBreak(uint32_t sector)
{
    std::scoped_lock lock(m_fsLock);
    auto it = m_breakSectors.find(sector);
    if (it == m_breakSectors.end())
        return 0;
    m_breakSectors.erase(it);
    CDBRecord record(&m_catalogue);
    return record.Query("DELETE FROM T_BREAKS WHERE SECTOR_NO=%d;", static_cast<int>(sector)) == kDBOk
               ? 0
               : kStorageFail;
}

void CMetaFileSystem2::OnSectorReused(uint32_t sector)
{
    m_motion.RemoveSector(sector);
    std::scoped_lock lock(m_tagSectorsLock);
    // The set spares a query for sectors where no tag starts. When one does, the DELETE takes
    // every tag row that starts there.
    if (m_tagStartSectors.erase(sector) == 0)
        return;
    CDBRecord record(&m_catalogue);
    record.Query("DELETE FROM T_TAGS WHERE TAG_START_SECTOR_NO=%u;", sector);
}

void CMetaFileSystem2::GetLoopInfo(std::string& name, std::string& description, int& id) const
{
    name = m_loopName;
    description = m_loopDescription;
    id = m_loopId;
}

// This is a prefix test, not equality: for a loop named Gate both "gate (120)" and "Gateway"
// match, and an empty loop name matches any text. A fragment name made by MakeFragmentName is thus
// recognised as its loop's.
bool CMetaFileSystem2::IsLoopName(const std::string& text) const
{
    // Case is folded on wide characters because towlower on single UTF-8 bytes would not handle
    // letters outside ASCII.
    const std::wstring loop = Utf8StringToWString(m_loopName);
    const std::wstring wide = Utf8StringToWString(text);
    if (loop.size() > wide.size())
        return false;
    for (size_t i = 0; i < loop.size(); ++i)
        if (std::towlower(static_cast<wint_t>(loop[i])) != std::towlower(static_cast<wint_t>(wide[i])))
            return false;
    return true;
}

// Loop 7 with start 100, creation 120 and sector 5 gives "7_TAG#100#120#5". ParseTagName depends
// on this order and on the # marks, so change both together.
std::string CMetaFileSystem2::MakeTagName(int64_t startTime, int64_t creationTime, uint32_t startSector) const
{
    return StringFormat("%u_TAG#%llu#%llu#%u", static_cast<unsigned>(m_loopId),
                        static_cast<unsigned long long>(startTime), static_cast<unsigned long long>(creationTime),
                        startSector);
}

// Returns true only with all three numbers present, but fills the outputs as it goes: "7_TAG#1"
// sets startTime and then returns false.
bool CMetaFileSystem2::ParseTagName(const std::string& text, int64_t& startTime, int64_t& creationTime,
                                    uint32_t& startSector) const
{
    // The loop's id is part of the prefix, so loop 7 refuses a tag made by loop 17.
    const std::string prefix = StringFormat("%u_TAG", static_cast<unsigned>(m_loopId));
    if (text.empty() || text.compare(0, prefix.size(), prefix) != 0)
        return false;
    // Empty tokens count: "7_TAG#1##5" lacks its creation time.
    std::vector<std::string> tokens;
    for (size_t from = 0;;)
    {
        const size_t hash = text.find('#', from);
        tokens.push_back(text.substr(from, hash == std::string::npos ? std::string::npos : hash - from));
        if (hash == std::string::npos)
            break;
        from = hash + 1;
    }
    if (tokens.size() < 2 || tokens[1].empty())
        return false;
    startTime = static_cast<int64_t>(std::strtoull(tokens[1].c_str(), nullptr, 10));
    if (tokens.size() < 3 || tokens[2].empty())
        return false;
    creationTime = static_cast<int64_t>(std::strtoull(tokens[2].c_str(), nullptr, 10));
    if (tokens.size() < 4 || tokens[3].empty())
        return false;
    startSector = static_cast<uint32_t>(std::strtoul(tokens[3].c_str(), nullptr, 10));
    return true;
}

// The number is the start in whole seconds, as in the keys of the break index, so FindSegment
// accepts it and returns the first segment of that second. A start at 120.5 s in the loop Gate
// gives "Gate (120)".
std::string CMetaFileSystem2::MakeFragmentName(int64_t segmentStartTime) const
{
    return StringFormat("%s (%u)", m_loopName.c_str(),
                        static_cast<uint32_t>(segmentStartTime / kFileTimePerSecond));
}

// Takes apart what MakeFragmentName builds; either output pointer may be null when that part is
// not wanted.
int ParseFragmentName(const std::string& text, std::string* name, uint32_t* number)
{
    // The last bracket counts because the loop's own name may contain some. In "Gate (A) (120)" it
    // is at 9, so the name is the first 8 characters, "Gate (A)", and the number is the 14 - 9 - 2
    // = 3 characters after the bracket, "120". A position below 2 leaves no room for a name and
    // its space.
    const size_t open = text.rfind('(');
    if (text.empty() || open == std::string::npos || open < 2)
        return kStorageFail;
    if (name)
        *name = text.substr(0, open - 1);
    if (number)
        *number = static_cast<uint32_t>(std::strtoul(text.substr(open + 1, text.size() - open - 2).c_str(), nullptr, 10));
    return 0;
}
