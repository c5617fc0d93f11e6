// The periodic timer thread.
#include "base/CLCPeriodicTimer.h"

#include <cerrno>
#include <poll.h>
#include <time.h>

namespace
{
// Runs a callback on a thread of its own at fixed points of the steady clock. Start stores the
// callback and period and then launches ThreadLoop, which sleeps on the stop event until the tick
// is due, runs the callback and asks NextDeadline for the next point. Stop sets that event, which
// also cuts a sleep short.
int64_t SteadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

CLCPeriodicTimer::~CLCPeriodicTimer()
{
    // The thread must end here, because m_callback is destroyed before m_thread and the loop still
    // uses it.
    Stop(3000);
}

int CLCPeriodicTimer::Start(int64_t periodUs, Callback callback, const char* threadName)
{
    if (periodUs <= 0 || !callback)
        return ResultBadPeriod;
    // Checked before the members are written, since a running loop reads both.
    if (m_thread.IsRunning(0))
        return ResultAlreadyRunning;
    m_callback = std::move(callback);
    m_periodNs = periodUs * 1000;
    int rc = m_thread.StartHeld(nullptr, this, &CLCPeriodicTimer::ThreadLoop, threadName);
    if (rc == -3)
        return ResultAlreadyRunning;
    return rc == 0 ? ResultOk : ResultNoThread;
}

int CLCPeriodicTimer::Stop(int ms)
{
    return m_thread.Stop("CLCPeriodicTimer::Stop", ms);
}

int64_t CLCPeriodicTimer::NextDeadline(int64_t due, int64_t now, int64_t period)
{
    int64_t next = due + period;
    // With due 100, period 10 and now 137, next is 110 and moves on by (27 / 10 + 1) * 10 to 140.
    // A point equal to now counts as missed.
    if (next <= now)
        next += ((now - next) / period + 1) * period;
    return next;
}

int CLCPeriodicTimer::ThreadLoop()
{
    const CEvent& stopEvent = m_thread.StopEvent();
    pollfd stop{stopEvent.Fd(), POLLIN, 0};
    int64_t due = SteadyNs() + m_periodNs;
    for (;;)
    {
        // The wait is worked out again on each pass, so a signal or early wake-up does not bring
        // the tick forward.
        for (int64_t wait = due - SteadyNs(); wait > 0; wait = due - SteadyNs())
        {
            timespec ts{static_cast<time_t>(wait / 1000000000), static_cast<long>(wait % 1000000000)};
            if (ppoll(&stop, 1, &ts, nullptr) < 0 && errno != EINTR)
                return -1;
            if (stopEvent.IsSet())
                return 0;
        }
        // A tick that is already due skips the wait loop, so the stop request is tested here too.
        if (stopEvent.IsSet() || !m_callback())
            return 0;
        due = NextDeadline(due, SteadyNs(), m_periodNs);
    }
}

const char* PeriodicTimerResultText(int result)
{
    switch (result)
    {
    case CLCPeriodicTimer::ResultOk:
        return "OK";
    case CLCPeriodicTimer::ResultAlreadyRunning:
        return "timer already running";
    case CLCPeriodicTimer::ResultNoThread:
        return "timer thread could not be created";
    case CLCPeriodicTimer::ResultBadPeriod:
        return "bad timer period or callback";
    default:
        return "unknown timer error";
    }
}
