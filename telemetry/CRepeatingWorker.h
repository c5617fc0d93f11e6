// The worker of protocols whose heads keep moving only while a frame keeps
// coming: idle until woken, then every period it runs the owner's cycle,
// which answers false once nothing is left to repeat (the worker then goes
// idle until woken again). Stopping wakes it at once.
#pragma once

#include "base/CLCThread.h"

#include <condition_variable>
#include <functional>
#include <mutex>

class CRepeatingWorker : public CLCThreadUser
{
public:
    // `cycle` runs on the worker thread, without the worker's lock held.
    CRepeatingWorker(std::function<bool()> cycle, int periodMs, const char* name);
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

private:
    std::function<bool()> m_cycle;
    const int m_periodMs;
    const char* m_name;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_wakePending = false; // guarded by m_lock
    bool m_stopping = false;    // guarded by m_lock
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
