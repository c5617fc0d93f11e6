// Manual-reset event on an eventfd: it stays set until reset, any number of
// threads may wait on it, and several events can be waited on together
// because each one is a pollable descriptor.
#pragma once

#include <atomic>
#include <cstddef>

class CEvent
{
public:
    explicit CEvent(bool initiallySet = false);
    ~CEvent();
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;

    void Set();
    void Reset();
    bool IsSet() const { return m_set.load(std::memory_order_acquire); }

    // Waits up to `ms` milliseconds (negative: without limit). True when set.
    bool Wait(int ms) const;

    // Waits for any of `count` events; returns the index of the first set
    // one, -1 on time-out.
    static int WaitAny(const CEvent* const* events, size_t count, int ms);

    int Fd() const { return m_fd; }

private:
    int m_fd;
    std::atomic<bool> m_set; // mirrors the eventfd counter being non-zero
};
