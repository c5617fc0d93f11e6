// The time source of telemetry: the millisecond tick that response
// deadlines are measured on and the pause of waits between frames. The
// system clock serves every real link; a scripted test link supplies a
// virtual one so that timing is exact and no test sleeps.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>

class TelemetryClock
{
public:
    virtual ~TelemetryClock() = default;
    // Milliseconds of a steady clock; any thread.
    virtual uint64_t NowMs() = 0;
    // Blocks the calling thread `ms` milliseconds (nothing for 0 or less).
    virtual void SleepMs(int ms) = 0;

    static constexpr uint64_t kForever = std::numeric_limits<uint64_t>::max();
    // Waits on `cv` (`lock` held, released while waiting) until `ready`
    // holds or the clock reaches `untilMs` (kForever: no limit). True when
    // `ready` holds.
    virtual bool WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, uint64_t untilMs,
                           const std::function<bool()>& ready);
};

// The process-wide steady clock (the base library's tick counter).
TelemetryClock& SystemTelemetryClock();
