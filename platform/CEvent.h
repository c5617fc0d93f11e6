// Manual-reset event on an eventfd: it stays set until reset, any number of
// threads may wait on it, and several events can be waited on together
// because each one is a pollable descriptor.
#pragma once

#include <cstddef>
#include <mutex>

class CEvent
{
public:
    explicit CEvent(bool initiallySet = false);
    ~CEvent();
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;

    void Set();
    void Reset();
    // Takes the event's lock, so a waiter that saw the event set may
    // destroy it at once: the setter has left it by then.
    bool IsSet() const;

    // Waits up to `ms` milliseconds (negative: without limit). True when set.
    bool Wait(int ms) const;

    // Waits for any of `count` events; returns the index of the first set
    // one, -1 on time-out.
    static int WaitAny(const CEvent* const* events, size_t count, int ms);

    int Fd() const { return m_fd; }

private:
    int m_fd;
    mutable std::mutex m_lock; // guards m_set and the eventfd counter together
    bool m_set;                // guarded by m_lock: the counter is non-zero
};
