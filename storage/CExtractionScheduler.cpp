// The extraction scheduler of a loop: T_SCHEDULE in memory, and the runs
// of its commands through the file system's cut and tag operations.
#include "storage/CExtractionScheduler.h"

#include "base/CLCLogger.h"
#include "base/LCTime.h"
#include "base/StringUtils.h"
#include "db/CDBRecord.h"
#include "db/CDBTransaction.h"
#include "storage/CMetaFileSystem2.h"
#include "storage/StorageErrors.h"

#include <limits>
#include <random>

namespace
{
constexpr int kStopWaitMs = 5000;
constexpr int kPollMs = 5000;

// The recorders drew cookies from a 15-bit generator; so do we, so that
// cookies stay in the range their tools expect.
int32_t RandomCookieBase()
{
    // One generator serves every scheduler in the process, and std::mt19937 must not be used by
    // several threads at once, hence the lock. The result runs from 0 to 32767.
    static std::mutex lock;
    static std::mt19937 engine{std::random_device{}()};
    std::scoped_lock guard(lock);
    return static_cast<int32_t>(engine() % 32768u);
}

std::string DecimalText(int64_t value)
{
    return StringFormat("%lld", static_cast<long long>(value));
}

SPtr<CLoopExtractionCmd> CommandFromRow(CDBRecord& row, int64_t now)
{
    // The filter, the end delay, the expiration period and the last error are not read from the
    // row, so a reloaded command has their initial values.
    SPtr<CLoopExtractionCmd> c(new CLoopExtractionCmd());
    c->m_cookie = static_cast<int32_t>(row.GetField("SCHED_COOKIE").AsLong());
    c->m_start = static_cast<uint64_t>(row.GetField("SCHED_START").AsInt64());
    c->m_end = static_cast<uint64_t>(row.GetField("SCHED_END").AsInt64());
    // A stored command still without an end gets the time of the load as its end, so that a
    // restart closes its range and RunExpired() can take it.
    if (c->m_end == CLoopExtractionCmd::kOpenEnd)
        c->m_end = static_cast<uint64_t>(now);
    c->m_interactive = row.GetField("SCHED_INTERACTIVE").AsInt();
    c->m_name = row.GetField("SCHED_NAME").AsString();
    c->m_description = row.GetField("SCHED_DESC").AsString();
    c->m_indexType = row.GetField("SCHED_INDEX_TYPE").AsString();
    c->m_type = row.GetField("SCHED_TYPE").AsInt();
    c->m_hasAlarm = row.GetField("SCHED_HAS_ALARM").AsBool() ? 1 : 0;
    c->m_alarmEventTime = row.GetField("SCHED_ALARM_EVENT_TIME").AsInt64();
    c->m_alarmEventOn = row.GetField("SCHED_ALARM_EVENT_ON").AsBool() ? 1 : 0;
    c->m_alarmCode = row.GetField("SCHED_ALARM_CODE").AsInt();
    c->m_alarmId = row.GetField("SCHED_ALARM_ID").AsInt64();
    c->m_hasSensor = row.GetField("SCHED_ALARM_HAS_SENSOR").AsBool() ? 1 : 0;
    c->m_sensorId = row.GetField("SCHED_ALARM_SENSOR_ID").AsInt();
    c->m_commandTime = row.GetField("SCHED_COMMAND_TIME").AsInt64();
    c->m_locked = row.GetField("SCHED_LOCKED").AsBool() ? 1 : 0;
    c->m_ignoreReservation = row.GetField("SCHED_IGNORE_RESERVATION").AsBool() ? 1 : 0;
    c->m_oldestFreeTime = row.GetField("SCHED_MAX_LOOP_AGE").AsInt64();
    c->m_splitAtGaps = row.GetField("SCHED_DETECT_GAPS").AsBool() ? 1 : 0;
    return c;
}
} // namespace

// Cookie 42 and name "Gate" give "PEND_42_Gate". RunNowByName() compares the whole text, so a
// change here changes the names callers must pass.
std::string CLoopExtractionCmd::GetPendingName() const
{
    return StringFormat("PEND_%d_%s", m_cookie, m_name.c_str());
}

CExtractionScheduler::CExtractionScheduler(CMetaFileSystem2* fileSystem) : m_fileSystem(fileSystem) {}

CExtractionScheduler::~CExtractionScheduler()
{
    // The worker goes first, because it waits on the timer's event until it ends.
    m_worker.Stop(nullptr, kStopWaitMs);
    m_dueTimer.Disarm();
}

// m_clock, when set, replaces the system time in the choice of due and expired commands, so it
// must count in the same unit as their starts and ends.
int64_t CExtractionScheduler::Now() const
{
    return m_clock ? m_clock() : GetSystemFileTime();
}

int CExtractionScheduler::Start()
{
    {
        std::scoped_lock lock(m_listLock);
        m_interactiveCount = 0;
    }
    // Running before the load: a command is listed only while running, and
    // a restart must bring every stored command back.
    m_running.store(1);
    if (LoadSchedule() != 0)
        AppLog().Log(LogLevel::Error, "FS> The extraction schedule of %s cannot be read",
                     m_fileSystem->GetLoopDirectory().c_str());
    if (m_worker.Start(this, &CExtractionScheduler::ProcessingLoop, "CExtractionScheduler::m_Thread") != 0)
    {
        AppLog().Log(LogLevel::Error, "FS> Cannot start the extraction scheduler thread");
        m_running.store(0);
        return kStorageFail;
    }
    // Takes the commands whose end passed while no scheduler ran, then the interactive ones that
    // are left. The worker runs already, but a command is taken off the list under the lock, so it
    // is executed by one thread only.
    RunExpired(nullptr);
    RunInteractive();
    return 0;
}

void CExtractionScheduler::Stop()
{
    // m_listLock is not held here, because the worker may need it to finish its round.
    m_worker.Stop(nullptr, kStopWaitMs);
    m_running.store(0);
    m_dueTimer.Disarm();
    std::scoped_lock lock(m_listLock);
    m_interactiveCount = 0;
    // Only the memory is cleared; the rows of T_SCHEDULE stay for the next Start().
    m_list.clear();
    m_dueTime = 0;
}

int CExtractionScheduler::LoadSchedule()
{
    {
        std::scoped_lock lock(m_listLock);
        m_list.clear();
        m_interactiveCount = 0;
        m_dueTime = 0;
    }
    CDBRecord row(&m_fileSystem->GetCatalogueLink());
    if (row.Query("SELECT * FROM T_SCHEDULE;") != kDBOk)
        return kStorageFail;
    // Read once, so all open ends close at the same time. The rows become commands before the lock
    // is taken for listing them.
    const int64_t now = Now();
    std::vector<SPtr<CLoopExtractionCmd>> loaded;
    for (; !row.IsEmpty(); row.Next())
        loaded.push_back(CommandFromRow(row, now));
    std::scoped_lock lock(m_listLock);
    // With keepCookie the stored cookies survive, which matters because attributes in
    // T_FILE_ATTRIBS and pending names refer to them.
    for (const auto& c : loaded)
        ScheduleLocked(c, nullptr, false, nullptr, true);
    return 0;
}

// Replaces the whole table by the list, in one transaction and under the lock, so the rows show
// one state of the list. Callers release m_listLock before they call.
int CExtractionScheduler::SaveSchedule()
{
    std::scoped_lock lock(m_listLock);
    CDBLocalLink& link = m_fileSystem->GetCatalogueLink();
    CDBTransaction transaction(&link, true, "SaveSchedule");
    auto fail = [&](const char* what)
    {
        AppLog().Log(LogLevel::Error, "FS> Saving the extraction schedule failed (%s)", what);
        transaction.SetFailed();
        return kStorageFail;
    };
    if (!transaction.IsBegun())
        return fail("transaction");
    {
        CDBRecord remove(&link);
        if (remove.Query("DELETE FROM T_SCHEDULE;") != kDBOk)
            return fail("delete");
    }
    for (const auto& c : m_list)
    {
        CDBRecord insert(&link);
        // The 20 values must keep the order of the columns. 64-bit values go out as decimal text
        // for %Q; an end with every bit set is written as -1, and the cast in CommandFromRow()
        // restores it.
        if (insert.Query("INSERT INTO T_SCHEDULE (SCHED_COOKIE, SCHED_START, SCHED_END, SCHED_INTERACTIVE, "
                         "SCHED_NAME, "
                         "SCHED_DESC, SCHED_INDEX_TYPE, SCHED_TYPE, SCHED_HAS_ALARM, SCHED_ALARM_EVENT_TIME, "
                         "SCHED_ALARM_EVENT_ON, SCHED_ALARM_CODE, SCHED_ALARM_ID, SCHED_ALARM_HAS_SENSOR, "
                         "SCHED_ALARM_SENSOR_ID, SCHED_COMMAND_TIME, SCHED_LOCKED, SCHED_IGNORE_RESERVATION, "
                         "SCHED_MAX_LOOP_AGE, SCHED_DETECT_GAPS) VALUES "
                         "(%d,%Q,%Q,%d,%Q,%Q,%Q,%d,%d,%Q,%d,%d,%Q,%d,%d,%Q,%d,%d,%Q,%d);",
                         c->m_cookie, DecimalText(static_cast<int64_t>(c->m_start)).c_str(),
                         DecimalText(static_cast<int64_t>(c->m_end)).c_str(), c->m_interactive,
                         c->m_name.c_str(), c->m_description.c_str(), c->m_indexType.c_str(), c->m_type,
                         c->m_hasAlarm, DecimalText(c->m_alarmEventTime).c_str(), c->m_alarmEventOn,
                         c->m_alarmCode, DecimalText(c->m_alarmId).c_str(), c->m_hasSensor, c->m_sensorId,
                         DecimalText(c->m_commandTime).c_str(), c->m_locked, c->m_ignoreReservation,
                         DecimalText(c->m_oldestFreeTime).c_str(), c->m_splitAtGaps) != kDBOk)
            return fail("insert");
    }
    return 0;
}

bool CExtractionScheduler::IsCookieListedLocked(int32_t cookie) const
{
    for (const auto& c : m_list)
        if (c->m_cookie == cookie)
            return true;
    return false;
}

int CExtractionScheduler::Schedule(const SPtr<CLoopExtractionCmd>& command, int32_t* cookie, bool save,
                                   const std::string* attribute)
{
    int result;
    {
        std::scoped_lock lock(m_listLock);
        result = ScheduleLocked(command, cookie, false, attribute, false);
    }
    // A new entry is saved after the lock is released, because SaveSchedule() takes it itself. The
    // caller then gets the result of the save, 0 on success, in place of kStorageListed.
    if (result == kStorageListed && save)
        return SaveSchedule();
    return result;
}

// A result of 0 means that a listed command covers the request, kStorageListed that a new entry
// was made. The caller holds m_listLock throughout, so search, cookie choice and insertion are one
// step for other threads.
int CExtractionScheduler::ScheduleLocked(const SPtr<CLoopExtractionCmd>& c, int32_t* cookie, bool /*save*/,
                                         const std::string* attribute, bool keepCookie)
{
    if (!m_running.load())
        return kStorageSchedulerNotRunning;
    if (c->m_type == CLoopExtractionCmd::kCut)
    {
        const int32_t given = cookie ? *cookie : 0;
        for (auto& listed : m_list)
        {
            if (given != 0 && listed->m_cookie == given)
            {
                // A cut with the cookie of a listed one widens it instead of adding another:
                // listed 100 to 200 and new 150 to 260 give 100 to 260. A listed open end takes
                // the new end, whatever that is.
                listed->m_start = std::min(listed->m_start, c->m_start);
                if (listed->m_end == CLoopExtractionCmd::kOpenEnd || c->m_end > listed->m_end)
                    listed->m_end = c->m_end;
                return 0;
            }
            if (listed->m_start == c->m_start && listed->m_end == c->m_end)
                return 0;
        }
    }
    if (m_dueTime == 0 || static_cast<int64_t>(c->m_start) < m_dueTime)
    {
        m_dueTime = static_cast<int64_t>(c->m_start);
        m_dueTimer.SetAt(m_dueTime);
    }
    if (!(keepCookie && c->m_cookie > 0 && !IsCookieListedLocked(c->m_cookie)))
    {
        // Adding 1 keeps 0 free, which means "no cookie given" above. If 41 is drawn and 42 and 43
        // are listed, the command gets 44.
        int32_t next = RandomCookieBase() + 1;
        while (IsCookieListedLocked(next))
            ++next;
        c->m_cookie = next;
    }
    if (cookie)
        *cookie = c->m_cookie;
    m_list.push_front(c);
    if (attribute && !attribute->empty())
    {
        const std::string now = DecimalText(Now());
        CDBRecord insert(&m_fileSystem->GetCatalogueLink());
        insert.Query(
            "INSERT INTO T_FILE_ATTRIBS (ATTR_FILE_ID,ATTR_FILE_SCH,ATTR_CREATION_TIME,ATTR_VAL) VALUES "
            "(%u,1,%Q,%Q)",
            static_cast<uint32_t>(c->m_cookie), now.c_str(), attribute->c_str());
    }
    if (c->m_interactive)
        ++m_interactiveCount;
    return kStorageListed;
}

int CExtractionScheduler::AddAttribute(int32_t cookie, const std::string& text)
{
    {
        std::scoped_lock lock(m_listLock);
        if (!IsCookieListedLocked(cookie))
            return kStorageFail;
    }
    const std::string now = DecimalText(Now());
    CDBRecord insert(&m_fileSystem->GetCatalogueLink());
    if (insert.Query(
            "INSERT INTO T_FILE_ATTRIBS (ATTR_FILE_ID,ATTR_FILE_SCH,ATTR_CREATION_TIME,ATTR_VAL) VALUES "
            "(%u,1,%Q,%Q)",
            static_cast<uint32_t>(cookie), now.c_str(), text.c_str()) != kDBOk)
        return kStorageFail;
    return 0;
}

// Turns a command into a file system request, without m_listLock, as callers have taken the
// command off the list. start and end change only after a cut that succeeds; a tag or a failure
// leaves the caller's values.
int CExtractionScheduler::Execute(CLoopExtractionCmd& c, uint64_t& start, uint64_t& end)
{
    if (c.m_type == CLoopExtractionCmd::kCut)
    {
        LoopCutRequest request;
        request.startTime = c.m_start;
        request.endTime = c.m_end;
        request.oldestFreeTime = static_cast<uint64_t>(c.m_oldestFreeTime);
        request.creationTime = static_cast<uint64_t>(c.m_commandTime);
        request.locked = c.m_locked;
        request.force = c.m_ignoreReservation;
        request.filter = c.m_filter;
        request.filterContext = c.m_filterContext;
        request.name = c.m_name;
        request.description = c.m_description;
        request.indexType = c.m_indexType;
        request.expirationPeriod = c.m_expirationPeriod;
        // A pointer into the command, so the command must outlive the call; callers hold a
        // reference to it meanwhile.
        request.scheduleId = &c.m_cookie;
        request.splitAtGaps = c.m_splitAtGaps;
        const int result = m_fileSystem->CutLoop(request);
        if (result >= 0)
        {
            start = request.resultStart;
            end = request.resultEnd;
        }
        return result;
    }
    if (c.m_type == CLoopExtractionCmd::kTag)
    {
        TagRequest request;
        request.startTime = c.m_start;
        request.endTime = c.m_end;
        request.description = c.m_description;
        request.indexType = c.m_indexType;
        request.expirationPeriod = c.m_expirationPeriod;
        request.hasAlarm = c.m_hasAlarm;
        request.alarmEventOn = c.m_alarmEventOn;
        request.alarmEventTime = static_cast<uint64_t>(c.m_alarmEventTime);
        request.alarmCode = c.m_alarmCode;
        request.alarmId = static_cast<uint64_t>(c.m_alarmId);
        request.hasSensor = c.m_hasSensor;
        request.sensorId = c.m_sensorId;
        request.creationTime = static_cast<uint64_t>(c.m_commandTime);
        return m_fileSystem->AddTag(request);
    }
    return kStorageFail;
}

// Works out the earliest start anew, because after a removal the old value may belong to a command
// that is gone. Starts 300, 100 and 200 give 100.
void CExtractionScheduler::UpdateDueTimeLocked()
{
    int64_t due = 0;
    for (const auto& c : m_list)
        if (due == 0 || static_cast<int64_t>(c->m_start) < due)
            due = static_cast<int64_t>(c->m_start);
    m_dueTime = due;
    if (due == 0)
        m_dueTimer.Disarm();
    else
        m_dueTimer.SetAt(due);
}

// Runs commands that are off the list already. Failed ones go back with m_lastError set, which
// keeps RunDue(), RunExpired() and RunInteractive() from taking them again; RunNow() can still
// repeat them. The result is the last failure met, 0 without one, and a failed save overrides it.
int CExtractionScheduler::RunTaken(std::list<SPtr<CLoopExtractionCmd>>& taken)
{
    int overall = 0;
    int last = 0;
    std::list<SPtr<CLoopExtractionCmd>> failed;
    for (const auto& c : taken)
    {
        uint64_t start = 0, end = 0;
        last = Execute(*c, start, end);
        if (last < 0)
        {
            overall = last;
            // A range that holds no data will never hold any: nothing is
            // left to do. Every other failure keeps the command.
            if (last != kStorageNothingToDo)
            {
                c->m_lastError = last;
                failed.push_back(c);
                AppLog().Log(LogLevel::Error, "FS> Extraction command %s failed (%d)",
                             c->GetPendingName().c_str(), last);
            }
        }
    }
    // Idle rounds skip this and write nothing to the catalogue. Until the save, the table may
    // still hold the taken commands, so a process that ends before it can load and run them again.
    if (!taken.empty())
    {
        {
            std::scoped_lock lock(m_listLock);
            for (const auto& c : failed)
            {
                m_list.push_front(c);
                if (c->m_interactive)
                    ++m_interactiveCount;
            }
            UpdateDueTimeLocked();
        }
        if (int saved = SaveSchedule(); saved < 0)
            overall = saved;
    }
    // Only the last command's result counts here. The largest limit lets RunDue() take every
    // listed command without an error, whatever its start. The recursion ends when none is left:
    // done commands are gone, failed ones are passed over.
    if (last == 2)
        return RunDue(std::numeric_limits<uint64_t>::max(), nullptr);
    return overall;
}

int CExtractionScheduler::RunDue(uint64_t timeLimit, int* count)
{
    std::list<SPtr<CLoopExtractionCmd>> taken;
    const uint64_t now = static_cast<uint64_t>(Now());
    {
        std::scoped_lock lock(m_listLock);
        for (auto it = m_list.begin(); it != m_list.end();)
        {
            CLoopExtractionCmd& c = **it;
            if (c.m_lastError != 0 || c.m_start > timeLimit)
            {
                ++it;
                continue;
            }
            // The range is limited to the time of the run: start 100, end 500 and now 300 run as
            // 100 to 300.
            if (c.m_end > now)
                c.m_end = now;
            if (c.m_interactive)
                --m_interactiveCount;
            // New commands are put at the front of m_list, so building this list from the front as
            // well makes those listed earlier run first.
            taken.push_front(*it);
            it = m_list.erase(it);
            if (count)
                ++*count;
        }
    }
    return RunTaken(taken);
}

namespace
{
// Ends are unsigned times: an end with every bit set lies beyond any
// current time and never expires (a signed comparison took it for -1).
bool EndHasPassed(uint64_t end, int64_t delay, int64_t now)
{
    if (now < 0)
        return false;
    // Both directions stop at the limits instead of wrapping. End 1000 with delay 50 has passed
    // from 1050 on, with delay -50 from 950 on; end 30 with delay -50 gives 0.
    const uint64_t due = delay >= 0 ? (end > UINT64_MAX - static_cast<uint64_t>(delay) ? UINT64_MAX
                                                                                       : end + static_cast<uint64_t>(delay))
                                    : (end < static_cast<uint64_t>(-delay) ? 0 : end - static_cast<uint64_t>(-delay));
    return due <= static_cast<uint64_t>(now);
}
} // namespace

int CExtractionScheduler::RunExpired(int* count)
{
    std::list<SPtr<CLoopExtractionCmd>> taken;
    const int64_t now = Now();
    {
        std::scoped_lock lock(m_listLock);
        for (auto it = m_list.begin(); it != m_list.end();)
        {
            CLoopExtractionCmd& c = **it;
            if (c.m_lastError != 0 || !EndHasPassed(c.m_end, c.m_endDelay, now))
            {
                ++it;
                continue;
            }
            if (c.m_interactive)
                --m_interactiveCount;
            taken.push_front(*it);
            it = m_list.erase(it);
            if (count)
                ++*count;
        }
    }
    return RunTaken(taken);
}

// Ignores start and end: each interactive command without an error is taken, with its end as it
// stands.
int CExtractionScheduler::RunInteractive()
{
    std::list<SPtr<CLoopExtractionCmd>> taken;
    {
        std::scoped_lock lock(m_listLock);
        for (auto it = m_list.begin(); it != m_list.end();)
        {
            if ((*it)->m_lastError != 0 || !(*it)->m_interactive)
            {
                ++it;
                continue;
            }
            --m_interactiveCount;
            taken.push_front(*it);
            it = m_list.erase(it);
        }
    }
    return RunTaken(taken);
}

// Does not look at m_lastError, so this is the way to repeat a command that failed before. An
// unknown cookie changes nothing.
int CExtractionScheduler::RunNow(int32_t cookie, SPtr<CLoopExtractionCmd>* out)
{
    SPtr<CLoopExtractionCmd> c;
    {
        std::scoped_lock lock(m_listLock);
        for (auto it = m_list.begin(); it != m_list.end(); ++it)
            if ((*it)->m_cookie == cookie)
            {
                c = *it;
                m_list.erase(it);
                if (c->m_interactive)
                    --m_interactiveCount;
                break;
            }
    }
    if (!c)
        return kStorageUnknownName;
    const uint64_t now = static_cast<uint64_t>(Now());
    if (c->m_end > now)
        c->m_end = now;
    uint64_t start = 0, end = 0;
    const int result = Execute(*c, start, end);
    bool keep = false;
    // kStorageNothingToDo is negative but final, as in RunTaken(), so such a command is not kept.
    if (result < 0 && result != kStorageNothingToDo)
    {
        c->m_lastError = result;
        keep = true;
    }
    else
    {
        c->m_lastError = 0;
    }
    if (out)
    {
        // After a successful cut the caller sees the range that was really cut. On a failure it
        // still receives the command, with the command's own range.
        if (result >= 0 && c->m_type == CLoopExtractionCmd::kCut)
        {
            c->m_start = start;
            c->m_end = end;
        }
        *out = c;
    }
    {
        std::scoped_lock lock(m_listLock);
        if (keep)
        {
            m_list.push_front(c);
            if (c->m_interactive)
                ++m_interactiveCount;
        }
        UpdateDueTimeLocked();
    }
    int overall = result;
    if (int saved = SaveSchedule(); saved < 0)
        overall = saved;
    if (result == kStorageSomeRefused)
        return RunDue(std::numeric_limits<uint64_t>::max(), nullptr);
    return overall;
}

int CExtractionScheduler::RunNowByName(const std::string& pendingName, SPtr<CLoopExtractionCmd>* command)
{
    int32_t cookie = 0;
    bool found = false;
    {
        std::scoped_lock lock(m_listLock);
        for (const auto& c : m_list)
            if (c->GetPendingName() == pendingName)
            {
                cookie = c->m_cookie;
                found = true;
                break;
            }
    }
    if (!found)
        return kStorageUnknownName;
    // The lock is free between lookup and run. If another thread takes the command meanwhile,
    // RunNow() answers kStorageUnknownName, the same as for a name not found.
    return RunNow(cookie, command);
}

int CExtractionScheduler::CheckPending(uint64_t t, int* count)
{
    if (!m_running.load())
        return 0;
    int64_t due;
    {
        std::scoped_lock lock(m_listLock);
        due = m_dueTime;
    }
    // An earliest start equal to t waits for a later call. An empty list has due time 0, so the
    // call goes on to RunDue(), which finds nothing.
    if (static_cast<int64_t>(t) > due)
        if (int result = RunDue(t, count); result < 0)
            return result;
    return 0;
}

std::vector<SPtr<CLoopExtractionCmd>> CExtractionScheduler::GetCommands()
{
    std::scoped_lock lock(m_listLock);
    // The vector is a copy but the commands are shared, so a change made through it reaches the
    // list.
    return std::vector<SPtr<CLoopExtractionCmd>>(m_list.begin(), m_list.end());
}

int64_t CExtractionScheduler::GetDueTime()
{
    std::scoped_lock lock(m_listLock);
    return m_dueTime;
}

int32_t CExtractionScheduler::GetInteractiveCount()
{
    std::scoped_lock lock(m_listLock);
    return m_interactiveCount;
}

int CExtractionScheduler::ProcessingLoop()
{
    for (;;)
    {
        const CEvent* events[] = {&m_worker.StopEvent(), &m_dueTimer.Event()};
        // The timer follows the earliest start while RunExpired() goes by ends, so it is the
        // timeout that brings a passed end to notice, about 5 seconds late at most while the
        // worker is idle.
        const int which = CEvent::WaitAny(events, 2, kPollMs);
        if (which == 0)
            return 1;
        if (which == 1)
            m_dueTimer.Wait(0); // consume the auto-reset signal
        RunExpired(nullptr);
    }
}

// The file system's side of the scheduler's life.
int CMetaFileSystem2::StartExtractionScheduler()
{
    return m_scheduler.Start();
}

void CMetaFileSystem2::StopExtractionScheduler()
{
    // From here on Schedule() answers kStorageSchedulerNotRunning until the next start.
    m_scheduler.Stop();
}
