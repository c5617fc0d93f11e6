// A recursive lock that can be waited for with a time limit. Built on a
// plain mutex and a condition variable, so every checker that understands
// those sees who holds it (the standard timed mutexes take their time-outs
// through calls that thread checkers do not follow).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

class CLCTimedLock
{
public:
    // True when the calling thread holds the lock, at once when it holds it
    // already (the depth then grows); false after `ms` milliseconds.
    bool TryLockFor(int ms)
    {
        const auto me = std::this_thread::get_id();
        std::unique_lock lock(m_mutex);
        if (m_depth > 0 && m_owner == me)
        {
            ++m_depth;
            return true;
        }
        if (!m_released.wait_for(lock, std::chrono::milliseconds(ms < 0 ? 0 : ms), [this] { return m_depth == 0; }))
            return false;
        m_owner = me;
        m_depth = 1;
        return true;
    }

    // Called by the holder, once for every successful TryLockFor.
    void Unlock()
    {
        std::unique_lock lock(m_mutex);
        if (m_depth > 0 && --m_depth == 0)
        {
            m_owner = std::thread::id();
            lock.unlock();
            m_released.notify_one();
        }
    }

    bool IsHeldByCaller() const
    {
        std::scoped_lock lock(m_mutex);
        return m_depth > 0 && m_owner == std::this_thread::get_id();
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    std::thread::id m_owner; // guarded by m_mutex
    int m_depth = 0;         // guarded by m_mutex
};
