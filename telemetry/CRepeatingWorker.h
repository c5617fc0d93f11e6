// The worker of protocols whose heads keep moving only while a frame keeps
// coming: idle until woken, then it runs the owner's cycle one period after
// the wake and one period after the end of every pass, until the cycle
// answers false once nothing is left to repeat (the worker then goes idle
// until woken again). Stopping wakes it at once.
//
// The period is counted from the end of a pass, not kept as a fixed
// schedule: a pass that takes longer than the period (a camera selection
// with its own pause) must not make the next one due at once, or the
// worker would repeat back to back and keep every caller off the link.
#pragma once

#include "base/CLCThread.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

class TelemetryClock;

class CRepeatingWorker : public CLCThreadUser
{
public:
    // `cycle` runs on the worker thread, without the worker's lock held.
    // `clock` answers the clock the periods are counted on (the owner's, so
    // that a test link's virtual clock also paces the worker); none is the
    // system clock.
    CRepeatingWorker(std::function<bool()> cycle, int periodMs, const char* name,
                     std::function<TelemetryClock&()> clock = {});
    ~CRepeatingWorker() override;
    CRepeatingWorker(const CRepeatingWorker&) = delete;
    CRepeatingWorker& operator=(const CRepeatingWorker&) = delete;

    bool Start();
    // Starts the periods (from now).
    void Wake();
    // Ends the worker; `reason` names the caller. Waits up to 3000 ms.
    void Stop(const char* reason);
    // Whether the worker was asked to stop; a cycle checks it between frames.
    bool Stopping();
    int PeriodMs() const { return m_periodMs; }

    int ProcessingLoop() override;
    // The worker's loop on the calling thread (tests of a worker that was
    // not started), until its clock reaches `untilMs`: a pass that is due
    // runs whole, so the clock may end past `untilMs`. A later call goes on
    // with the same periods.
    void RunUntil(uint64_t untilMs);

private:
    TelemetryClock& Clock();

    std::function<bool()> m_cycle;
    const int m_periodMs;
    const char* m_name;
    std::function<TelemetryClock&()> m_clock;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_wakePending = false; // guarded by m_lock
    bool m_stopping = false;    // guarded by m_lock
    // The running loop's own: whether periods run, and when the next is due.
    bool m_timed = false;
    uint64_t m_nextMs = 0;
    CLCThread m_thread;
    bool m_started = false;
};

// One period of a protocol that repeats the entries of a list: takes a
// copy of `list` under `lock` and hands each entry to `send` until the
// worker is asked to stop. False when the list was empty.
template <class List, class Send>
bool RepeatEach(CRepeatingWorker& worker, std::mutex& lock, const List& list, Send send)
{
    List copy;
    {
        std::scoped_lock guard(lock);
        copy = list;
    }
    if (copy.empty())
        return false;
    for (auto& entry : copy)
    {
        if (worker.Stopping())
            break;
        send(entry);
    }
    return true;
}
