// Opening and closing the motion store.
#include "storage/CMotionMgr.h"

#include "db/CDBRecord.h"
#include "db/DBDefs.h"
#include "storage/StorageErrors.h"

#include <unistd.h>

namespace
{
// Opens a SQLite motion store, runs the schema statements when it is writable, and loads three
// bookkeeping values into m_lastStored. The statements run in array order, so each table must
// stand before the indexes built on it. Open can succeed without a connected link, so callers that
// need the store must test IsOpen. Close stops the worker and then the link, and the destructor
// goes through it too.
const char* const kMotionSchema[] = {
    ("CREATE TABLE T_MOTION_DATA(EVENT_TYPE\tINTEGER, MOTION_TIME\tINTEGER, SECTOR_NO\tINTEGER, "
     "MOTION_STATUS\tINTEGER, MOTION_AMOUNT\tINTEGER, MINUTE_SCOPE\tINTEGER, HOUR_SCOPE\tINTEGER);"),
    "CREATE TABLE T_MOTION_INFO(ITEM_NAME\tINTEGER, VALUE\tINTEGER);",
    "CREATE INDEX minute_scope_index ON T_MOTION_DATA(MINUTE_SCOPE);",
    "CREATE INDEX hour_scope_index ON T_MOTION_DATA(HOUR_SCOPE);",
    "CREATE INDEX motion_time_index ON T_MOTION_DATA(MOTION_TIME);",
    "CREATE INDEX sector_no_index ON T_MOTION_DATA(SECTOR_NO);",
};
} // namespace

CMotionMgr::CMotionMgr() = default;

CMotionMgr::~CMotionMgr()
{
    Close();
}

int CMotionMgr::Open(const std::string& path, int stationId, bool writable)
{
    // Ids of 0 or below are kept as 0 and leave the logger name unset here.
    m_stationId = stationId > 0 ? stationId : 0;
    if (m_stationId > 0)
        SetName("[St::%d]", m_stationId);
    if (path.empty())
        return kStorageFail;
    SetDBSlowStatementThreshold(300);
    DBLog(1, "%s Timing level for MD database operation is set to 300 ms.", GetName().c_str());
    if (!writable && access(path.c_str(), F_OK) != 0)
    {
        // The store is not critical: a read-only loop without it opens
        // without motion data.
        Log(LogLevel::Warning, "Motion detection database %s is missing; the loop opens without it.",
            path.c_str());
        return 0;
    }
    if (writable && RefuseSqlite2ForWriting(path, "Motion detection database"))
        return kStorageReadOnly;
    if (!m_link.Open(path, !writable, 3000, kDBEngineV2, kDBJournalPersist))
    {
        Log(LogLevel::Critical, "Failed to connect to local motion detection database!");
        return kStorageFail;
    }
    m_writable = writable;
    {
        CDBRecord pragma(&m_link);
        pragma.Query("PRAGMA temp_store = MEMORY;");
    }
    if (m_writable)
    {
        // Several statements may change the store in one open, but the warning is logged once.
        bool reported = false;
        for (const char* statement : kMotionSchema)
        {
            bool changed = false;
            if (!m_link.EnsureObject(statement, true, &changed))
            {
                Log(LogLevel::Critical, "Failed to update local motion detection database!");
                // Closing the link here makes IsOpen false after a schema failure.
                m_link.Close();
                return kStorageFail;
            }
            if (changed && !reported)
            {
                Log(LogLevel::Warning, "Local motion detection database updated.");
                reported = true;
            }
        }
    }
    // The order fixes the index that GetLastStoreTime takes: 0 sample, 1 minute, 2 hour.
    const char* const names[3] = {kLastStore, kLastStoreMinute, kLastStoreHour};
    for (int i = 0; i < 3; ++i)
    {
        m_lastStored[i] = 0;
        CDBRecord record(&m_link);
        // ITEM_NAME is declared INTEGER but holds text. SQLite keeps non-numeric text as text in
        // such a column, so the comparison works.
        if (record.Query("SELECT VALUE FROM T_MOTION_INFO WHERE ITEM_NAME=%Q;", names[i]) == kDBOk &&
            !record.IsEmpty())
        {
            const int64_t value = record.GetField("VALUE").AsInt64();
            // A negative stored value, say -5, is read as 0 because the field is unsigned.
            m_lastStored[i] = value < 0 ? 0 : static_cast<uint32_t>(value);
        }
        else if (m_writable)
        {
            CDBRecord insert(&m_link);
            insert.Query("INSERT INTO T_MOTION_INFO (ITEM_NAME,VALUE) VALUES(%Q,0);", names[i]);
        }
    }
    return 0;
}

int CMotionMgr::Close()
{
    // The worker stops first, so that the link is not closed while it may still be in use.
    m_worker.Stop("CMotionMgr::m_processing_thread", 5000);
    if (m_link.IsConnected())
    {
        m_link.Close();
        Log(LogLevel::Info, "Motion Manager - Database is closed.");
    }
    return 0;
}

void CMotionMgr::RemoveSector(uint32_t sector)
{
    std::scoped_lock lock(m_removalLock);
    // The flag is tested under the lock that guards the push. While it is false the sector is
    // dropped, not kept for later.
    if (m_acceptingRemovals)
        m_removalQueue.push_back(sector);
}
