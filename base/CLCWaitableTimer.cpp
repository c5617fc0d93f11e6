// Waitable timers and the service thread that drives those on the system
// clock.
#include "base/CLCWaitableTimer.h"

#include "base/LCTime.h"

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace
{
constexpr int64_t kFarAhead = int64_t{365} * 24 * 3600 * kFileTimePerSecond;
} // namespace

class CTimerService
{
public:
    static CTimerService& Instance()
    {
        static CTimerService service;
        return service;
    }

    std::mutex m_lock; // guards the armed state of every timer and m_timers

    // Caller holds m_lock.
    void Add(CLCWaitableTimer* t)
    {
        m_timers.insert(t);
        StartLocked();
        m_wake.notify_all();
    }
    void Remove(CLCWaitableTimer* t) { m_timers.erase(t); }

private:
    CTimerService() = default;
    ~CTimerService()
    {
        {
            std::scoped_lock lock(m_lock);
            m_quit = true;
            m_wake.notify_all();
        }
        if (m_thread.joinable())
            m_thread.join();
    }

    void StartLocked()
    {
        if (!m_thread.joinable())
            m_thread = std::thread([this] { Loop(); });
    }

    void Loop()
    {
        std::unique_lock lock(m_lock);
        while (!m_quit)
        {
            auto now = std::chrono::steady_clock::now();
            auto next = std::chrono::steady_clock::time_point::max();
            for (auto it = m_timers.begin(); it != m_timers.end();)
            {
                CLCWaitableTimer* t = *it;
                if (t->m_deadline <= now)
                {
                    t->FireLocked();
                    if (!t->m_armed)
                    {
                        it = m_timers.erase(it);
                        continue;
                    }
                }
                if (t->m_deadline < next)
                    next = t->m_deadline;
                ++it;
            }
            if (next == std::chrono::steady_clock::time_point::max())
                m_wake.wait(lock);
            else
                m_wake.wait_until(lock, next);
        }
    }

    std::set<CLCWaitableTimer*> m_timers; // guarded by m_lock; armed system-clock timers
    std::condition_variable m_wake;
    bool m_quit = false; // guarded by m_lock
    std::thread m_thread;
};

CLCWaitableTimer::CLCWaitableTimer(bool manualReset, Clock clock)
    : m_manualReset(manualReset), m_clock(std::move(clock))
{
}

CLCWaitableTimer::~CLCWaitableTimer()
{
    Disarm();
}

int64_t CLCWaitableTimer::SystemNow()
{
    return GetPreciseSystemTime();
}

void CLCWaitableTimer::SetAfter(int64_t units100ns, uint32_t periodMs)
{
    SetAt(Now() + units100ns, periodMs);
}

void CLCWaitableTimer::SetAt(int64_t due, uint32_t periodMs)
{
    CTimerService& service = CTimerService::Instance();
    std::scoped_lock lock(service.m_lock);
    int64_t now = Now();
    // A signal that would be cleared only to be given again at once stays
    // as it is: nobody can tell the two apart, and it spares two system
    // calls on the receivers' hot path, which re-arm for every packet.
    if (due > now || periodMs != 0)
        m_event.Reset();
    m_due = due;
    m_periodMs = periodMs;
    m_armed = true;
    // Far due times are capped at about a year; the service re-arms nothing
    // that far ahead anyway.
    int64_t ahead = due > now ? due - now : 0;
    if (ahead > kFarAhead)
        ahead = kFarAhead;
    m_deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(ahead / 10);
    if (due <= now)
    {
        FireLocked();
        if (!m_armed)
            return;
    }
    if (!m_clock)
        service.Add(this);
}

void CLCWaitableTimer::Disarm()
{
    CTimerService& service = CTimerService::Instance();
    std::scoped_lock lock(service.m_lock);
    m_armed = false;
    m_due = 0;
    service.Remove(this);
    m_event.Reset();
}

void CLCWaitableTimer::FireLocked()
{
    m_event.Set();
    if (m_periodMs)
    {
        m_due += static_cast<int64_t>(m_periodMs) * 10000;
        m_deadline += std::chrono::milliseconds(m_periodMs);
    }
    else
    {
        m_armed = false;
    }
}

bool CLCWaitableTimer::Wait(int ms)
{
    if (!m_event.Wait(ms))
        return false;
    if (!m_manualReset)
    {
        std::scoped_lock lock(CTimerService::Instance().m_lock);
        m_event.Reset();
    }
    return true;
}

void CLCWaitableTimer::Poll()
{
    std::scoped_lock lock(CTimerService::Instance().m_lock);
    while (m_armed && m_due <= Now())
    {
        FireLocked();
        if (!m_periodMs)
            break;
    }
}

int64_t CLCWaitableTimer::DueTime() const
{
    std::scoped_lock lock(CTimerService::Instance().m_lock);
    return m_armed ? m_due : 0;
}
