// The loop's motion-detection store "mddata.sdb": its link, schema and
// bookkeeping values. A read-only loop opens the store read-only and
// writes nothing; a read-only loop without the file opens without a store.
//
// Threads: Open and Close on the loop's opening thread; RemoveSector from
// the write path (under the removal queue's lock). Nothing here starts the
// worker or stores samples: the store is opened, read for its bookkeeping
// values and closed, so a removal is queued only while a worker runs.
#pragma once

#include "base/CLCNamedLogger.h"
#include "base/CLCThread.h"
#include "db/CDBLocalLink.h"

#include <cstdint>
#include <list>
#include <mutex>
#include <string>

class CMotionMgr : public CLCThreadUser, public CLCNamedLogger
{
public:
    static constexpr const char* kLastStore = "LASTSTORE_TIMESTAMP";
    static constexpr const char* kLastStoreMinute = "LASTSTORE_TIMESTAMP_MINUTE";
    static constexpr const char* kLastStoreHour = "LASTSTORE_TIMESTAMP_HOUR";

    CMotionMgr();
    ~CMotionMgr() override;

    // 0 or E_FAIL.
    int Open(const std::string& path, int stationId, bool writable);
    // Stops the worker and closes the link. Returns 0.
    int Close();
    // Queues the sector's rows for removal while the worker runs.
    void RemoveSector(uint32_t sector);

    bool IsOpen() const { return m_link.IsConnected(); }
    // The three bookkeeping values: last sample, last minute mark, last hour mark.
    uint32_t GetLastStoreTime(int which) const { return m_lastStored[which]; }
    CDBLocalLink& GetLink() { return m_link; }

private:
    bool m_writable = false;
    CDBLocalLink m_link;
    std::mutex m_removalLock;
    std::list<uint32_t> m_removalQueue; // guarded by m_removalLock
    bool m_acceptingRemovals = false;   // guarded by m_removalLock
    CLCThread m_worker;
    int m_stationId = 0;
    uint32_t m_lastStored[3] = {0, 0, 0};
};
