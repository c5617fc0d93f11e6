// The saved searches' statements on the settings link.
#include "playback/SavedSearches.h"

#include "db/CDBLink.h"
#include "db/CDBRecord.h"
#include "db/CDBTransaction.h"
#include "db/DBDefs.h"

#include <cstdlib>

namespace
{
// Parses the field's text as an unsigned decimal instead of using the signed AsInt64; text that
// does not start with a number gives 0.
uint64_t FieldUnsigned(CDBRecord& record, const char* name)
{
    const std::string text = record.GetField(name).AsString();
    return std::strtoull(text.c_str(), nullptr, 10);
}
} // namespace

int SaveSearch(CDBLink& link, const CSearchMKV::TaskMKV& task)
{
    // Declared before the record, so the record is destroyed first on return; leaving before
    // Commit keeps none of the changes.
    CDBTransaction transaction(&link, false, nullptr, false, false);
    int rc = transaction.Begin();
    if (rc != kDBOk)
        return rc;
    CDBRecord record(&link);
    const char* name = task.name.c_str();
    // The old name row goes first and the schema's trigger takes its criteria and folders along,
    // so nothing of it mixes with the new rows. The insert names no id, so the select reads back
    // the one the database assigned.
    if ((rc = record.Query("delete from T_SEARCH_FILE where SF_NAME=%Q", name)) != kDBOk ||
        (rc = record.Query("insert into T_SEARCH_FILE(SF_NAME) values (%Q)", name)) != kDBOk ||
        (rc = record.Query("select SF_ID from T_SEARCH_FILE where SF_NAME=%Q", name)) != kDBOk)
        return rc; // the transaction rolls back
    if (record.IsEmpty())
        return kDBMissing;
    const unsigned id = static_cast<unsigned>(record.GetField("SF_ID").AsInt64());
    // The times are cast because variadic arguments are not converted: %llu needs an unsigned long
    // long, which a 64-bit type need not be.
    rc = record.Query("insert into T_SEARCH_MKV(SM_ID,SM_CAMERA_ID,SM_CAMERA_NAME,SM_TIME_START,SM_TIME_END,"
                      "SM_PATTERN) values(%u,%u,%Q,%llu,%llu,%Q)",
                      id, task.cameraId, task.cameraName.c_str(), static_cast<unsigned long long>(task.start),
                      static_cast<unsigned long long>(task.end), task.pattern.c_str());
    if (rc != kDBOk)
        return rc;
    // One row per folder; a failure part way returns before Commit, so a shortened list is not
    // kept.
    for (const std::string& folder : task.folders)
        if ((rc = record.Query("insert into T_SEARCH_DIRECTORY(SD_ID,SD_DIRECTORY) values(%u,%Q)", id,
                               folder.c_str())) != kDBOk)
            return rc;
    return transaction.Commit();
}

// Returns nothing, so an unknown name and a failed name query look alike to the caller: the name
// is set and the rest stays as Reset left it.
void LoadSearch(CDBLink& link, CSearchMKV::TaskMKV& task, const std::string& name)
{
    task.Reset();
    task.name = name;
    if (name.empty())
        return;
    CDBRecord record(&link);
    if (record.Query("select SF_ID from T_SEARCH_FILE where SF_NAME=%Q", name.c_str()) != kDBOk ||
        record.IsEmpty())
        return;
    const int id = static_cast<int>(record.GetField("SF_ID").AsInt64());
    CDBRecord criteria(&link);
    // Missing criteria leave these fields as Reset left them, and the folders are still read.
    if (criteria.Query("select * from T_SEARCH_MKV where SM_ID=%d", id) == kDBOk && !criteria.IsEmpty())
    {
        task.cameraId = static_cast<uint32_t>(FieldUnsigned(criteria, "SM_CAMERA_ID"));
        task.cameraName = criteria.GetField("SM_CAMERA_NAME").AsString();
        task.start = FieldUnsigned(criteria, "SM_TIME_START");
        task.end = FieldUnsigned(criteria, "SM_TIME_END");
        task.pattern = criteria.GetField("SM_PATTERN").AsString();
    }
    CDBRecord folders(&link);
    if (folders.Query("select SD_DIRECTORY from T_SEARCH_DIRECTORY where SD_ID=%d", id) == kDBOk)
        for (; !folders.IsEmpty(); folders.Next())
            task.folders.push_back(folders.GetField("SD_DIRECTORY").AsString());
}

int DeleteSavedSearch(CDBLink& link, const std::string& name)
{
    CDBRecord record(&link);
    return record.Query("delete from T_SEARCH_FILE where SF_NAME=%Q", name.c_str());
}

// The record is still open while the callback runs. A failed query calls nothing, just like an
// empty table.
void ListSavedSearches(CDBLink& link, const std::function<bool(const std::string&)>& callback)
{
    CDBRecord record(&link);
    if (record.Query("select SF_NAME from T_SEARCH_FILE") != kDBOk)
        return;
    for (; !record.IsEmpty(); record.Next())
        if (!callback(record.GetField("SF_NAME").AsString()))
            return;
}
