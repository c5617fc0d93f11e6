// A timer whose expiry sets an event that can be waited on together with
// other events: due at an absolute UTC file time or after a relative time,
// once or periodically, manual reset (stays signalled until re-armed or
// disarmed) or auto reset (a successful Wait consumes the signal). Timers
// on the system clock are driven by one process-wide service thread;
// timers given an owner's clock are checked by the owner's Poll calls, so
// tests can drive them with a fake clock.
#pragma once

#include "platform/CEvent.h"

#include <chrono>
#include <cstdint>
#include <functional>

class CLCWaitableTimer
{
public:
    // UTC file time (100 ns units since 1601).
    using Clock = std::function<int64_t()>;

    explicit CLCWaitableTimer(bool manualReset, Clock clock = nullptr);
    ~CLCWaitableTimer();
    CLCWaitableTimer(const CLCWaitableTimer&) = delete;
    CLCWaitableTimer& operator=(const CLCWaitableTimer&) = delete;

    // Clears a pending signal and arms the timer for `due`; a due time in
    // the past signals at once. A period (ms) re-arms it after each expiry.
    void SetAt(int64_t due, uint32_t periodMs = 0);
    void SetAfter(int64_t units100ns, uint32_t periodMs = 0);
    // Never due; a pending signal is cleared.
    void Disarm();

    const CEvent& Event() const { return m_event; }
    // Up to `ms` (negative: without limit); an auto-reset timer's signal is
    // consumed. True when the timer was signalled.
    bool Wait(int ms);
    // Signals when the clock has reached the due time (owner's clocks).
    void Poll();
    // The armed due time, 0 when disarmed.
    int64_t DueTime() const;

    int64_t Now() const { return m_clock ? m_clock() : SystemNow(); }
    // Replaces the clock (null: the system clock); call while disarmed.
    void SetClock(Clock clock) { m_clock = std::move(clock); }

private:
    friend class CTimerService;
    static int64_t SystemNow();
    // Called with the service lock held (or the timer's own for owner
    // clocks) when the due time is reached.
    void FireLocked();

    const bool m_manualReset;
    Clock m_clock;
    CEvent m_event{false};
    // Guarded by the service lock: the armed state.
    int64_t m_due = 0;
    uint32_t m_periodMs = 0;
    bool m_armed = false;
    std::chrono::steady_clock::time_point m_deadline{};
};
