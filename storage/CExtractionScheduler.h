// Commands a recorder leaves in its loop's catalogue (T_SCHEDULE): cut a
// time range of the loop into a recording, or tag it. The scheduler keeps
// them in memory, writes them back, and carries them out on its worker
// "CExtractionScheduler::m_Thread" once their end has passed, at once when
// they are interactive, on request, and before the loop overwrites data
// that one of them still needs.
//
// Threads: the worker, the write path (CheckPending) and the callers of
// the file system's deletion and listing. The list lock guards the list,
// the due time and the interactive count; it is never held while a
// command runs, because running one takes the file-system lock.
#pragma once

#include "base/CLCReferenceCounter.h"
#include "base/CLCThread.h"
#include "base/CLCWaitableTimer.h"
#include "base/SPtr.h"
#include "storage/LoopCutRequest.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <vector>

class CMetaFileSystem2;

class CLoopExtractionCmd : public CLCReferenceCounter
{
public:
    enum Type : int32_t
    {
        kCut = 0,
        kTag = 1,
    };
    // SCHED_END of a command whose end is open: 1000 years of 365 days.
    static constexpr uint64_t kOpenEnd = 315360000000000000ull;

    uint64_t m_start = 0; // SCHED_START, 100 ns since 1601
    uint64_t m_end = 0;   // SCHED_END
    int64_t m_endDelay = 0;
    uint32_t m_expirationPeriod = 0;
    SectorFilterFn m_filter = nullptr;
    void* m_filterContext = nullptr;
    std::string m_description; // SCHED_DESC, UTF-8
    std::string m_name;        // SCHED_NAME
    std::string m_indexType;   // SCHED_INDEX_TYPE
    int32_t m_cookie = -1;     // SCHED_COOKIE
    int32_t m_interactive = 0;
    uint8_t m_locked = 0;
    uint8_t m_ignoreReservation = 0;
    int64_t m_oldestFreeTime = 0; // SCHED_MAX_LOOP_AGE
    int32_t m_type = kCut;
    uint8_t m_hasAlarm = 0;
    uint8_t m_alarmEventOn = 0;
    int64_t m_alarmEventTime = 0;
    int32_t m_alarmCode = 0;
    int64_t m_alarmId = 0;
    uint8_t m_hasSensor = 0;
    int32_t m_sensorId = 0;
    int64_t m_commandTime = 0;
    uint8_t m_splitAtGaps = 0;
    // The result of the last attempt that failed; 0 while none has. A
    // failed command stays listed and is run again only on request.
    int m_lastError = 0;

    // "PEND_%d_%s" of the cookie and the name: how listings show it.
    std::string GetPendingName() const;
};

class CExtractionScheduler : public CLCThreadUser
{
public:
    using Clock = std::function<int64_t()>;

    explicit CExtractionScheduler(CMetaFileSystem2* fileSystem);
    ~CExtractionScheduler() override;
    CExtractionScheduler(const CExtractionScheduler&) = delete;
    CExtractionScheduler& operator=(const CExtractionScheduler&) = delete;

    // Loads T_SCHEDULE, starts the worker and runs what is already due.
    // 0, or E_FAIL when the worker cannot start.
    int Start();
    void Stop();
    // Replaces the list by the rows of T_SCHEDULE; every row keeps its
    // cookie. 0 or E_FAIL when the table cannot be read.
    int LoadSchedule();
    // Replaces the rows of T_SCHEDULE by the list in one transaction. 0 or
    // E_FAIL (the table then keeps its previous rows).
    int SaveSchedule();
    // Lists a command. kStorageSchedulerNotRunning (-5); 0 merged into a
    // listed command or dropped as a duplicate; else SaveSchedule's result
    // with `save`, or kStorageListed (1).
    int Schedule(const SPtr<CLoopExtractionCmd>& command, int32_t* cookie, bool save,
                 const std::string* attribute);
    int RunDue(uint64_t timeLimit, int* count);
    int RunExpired(int* count);
    int RunInteractive();
    // -9 when no listed command has the cookie; else the command's result.
    int RunNow(int32_t cookie, SPtr<CLoopExtractionCmd>* command);
    int RunNowByName(const std::string& pendingName, SPtr<CLoopExtractionCmd>* command);
    // Runs the commands that need data of time `t` or earlier before it
    // leaves the loop. 0 or RunDue's negative result.
    int CheckPending(uint64_t t, int* count);
    // 0, or E_FAIL when no listed command has the cookie or the row cannot
    // be written.
    int AddAttribute(int32_t cookie, const std::string& text);

    // The listed commands from the head (copies of the pointers).
    std::vector<SPtr<CLoopExtractionCmd>> GetCommands();
    int64_t GetDueTime();
    int32_t GetInteractiveCount();
    bool IsRunning() const { return m_running.load() != 0; }
    // The time source of due and expiry decisions (null: the system time).
    void SetClock(Clock clock) { m_clock = std::move(clock); }

    int ProcessingLoop() override;

private:
    int64_t Now() const;
    // Lists a command under the list lock; `keepCookie` keeps a stored
    // cookie that no listed command holds. See Schedule.
    int ScheduleLocked(const SPtr<CLoopExtractionCmd>& command, int32_t* cookie, bool save,
                       const std::string* attribute, bool keepCookie);
    // Carries one command out; `start` and `end` receive a cut's range.
    int Execute(CLoopExtractionCmd& command, uint64_t& start, uint64_t& end);
    // Runs commands taken out of the list (the last taken first), puts the
    // failed ones back and saves. `taken` is in the order of running.
    int RunTaken(std::list<SPtr<CLoopExtractionCmd>>& taken);
    void UpdateDueTimeLocked();
    bool IsCookieListedLocked(int32_t cookie) const;

    CMetaFileSystem2* m_fileSystem; // not owned; the owner of this object
    std::atomic<int32_t> m_running{1};
    CLCWaitableTimer m_dueTimer{false};
    CLCThread m_worker;
    Clock m_clock;
    std::mutex m_listLock;
    int32_t m_interactiveCount = 0;             // guarded by m_listLock
    int64_t m_dueTime = 0;                      // guarded by m_listLock
    std::list<SPtr<CLoopExtractionCmd>> m_list; // guarded by m_listLock; new commands at the head
};
