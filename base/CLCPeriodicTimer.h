// A periodic timer on a thread of its own: calls its callback once per
// period on a fixed grid of the steady clock. A tick that comes late does
// not shift the ticks after it, and ticks missed meanwhile are dropped
// rather than delivered in a burst, so the drift stays within one period.
#pragma once

#include "base/CLCThread.h"

#include <chrono>
#include <cstdint>
#include <functional>

class CLCPeriodicTimer : public CLCThreadUser
{
public:
    enum Result
    {
        ResultOk = 0,
        ResultAlreadyRunning = -1,
        ResultNoThread = -2,
        ResultBadPeriod = -3,
    };
    // Runs on the timer thread; returning false ends the timer.
    using Callback = std::function<bool()>;

    CLCPeriodicTimer() = default;
    ~CLCPeriodicTimer() override;

    // Starts ticking every `periodUs` microseconds; the first tick comes one
    // period from now.
    int Start(int64_t periodUs, Callback callback, const char* threadName);
    // Ends the timer thread, waiting up to `ms` for a tick in progress;
    // a tick that overruns is recorded and then waited for, since the
    // thread uses this object. CLCThread::Stop results.
    int Stop(int ms);
    bool IsRunning() const { return m_thread.IsRunning(0); }

    // The due time of the tick after one that was due at `due` and ended at
    // `now`: the first point of the grid `due` + k * `period` later than
    // `now`.
    static int64_t NextDeadline(int64_t due, int64_t now, int64_t period);

    int ThreadLoop() override;

private:
    CLCThread m_thread;
    Callback m_callback;    // set before the thread starts, read only by it
    int64_t m_periodNs = 0; // set before the thread starts
};

// Text of a CLCPeriodicTimer result.
const char* PeriodicTimerResultText(int result);
