// The time source of telemetry: the millisecond tick that response
// deadlines are measured on and the pause of waits between frames. The
// system clock serves every real link; a scripted test link supplies a
// virtual one so that timing is exact and no test sleeps.
#pragma once

#include <cstdint>

class TelemetryClock
{
public:
    virtual ~TelemetryClock() = default;
    // Milliseconds of a steady clock; any thread.
    virtual uint64_t NowMs() = 0;
    // Blocks the calling thread `ms` milliseconds (nothing for 0 or less).
    virtual void SleepMs(int ms) = 0;
};

// The process-wide steady clock (the base library's tick counter).
TelemetryClock& SystemTelemetryClock();
