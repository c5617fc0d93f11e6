// The system telemetry clock.
#include "telemetry/TelemetryClock.h"

#include "base/LCTime.h"

#include <chrono>
#include <thread>

namespace
{
class CSystemTelemetryClock final : public TelemetryClock
{
public:
    uint64_t NowMs() override { return CTickCounter::Instance().Get(); }
    void SleepMs(int ms) override
    {
        if (ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
};
} // namespace

// Tests `ready` before the clock, so a condition that already holds wins even past the deadline,
// and a spurious wakeup merely loops.
bool TelemetryClock::WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                               uint64_t untilMs, const std::function<bool()>& ready)
{
    while (!ready())
    {
        if (untilMs == kForever)
        {
            cv.wait(lock);
            continue;
        }
        uint64_t now = NowMs();
        if (now >= untilMs)
            return false;
        // The remainder is recomputed each round: at 1200 with a deadline of 1500 it is 300 ms.
        // The test above keeps it from wrapping.
        cv.wait_for(lock, std::chrono::milliseconds(untilMs - now));
    }
    return true;
}

TelemetryClock& SystemTelemetryClock()
{
    static CSystemTelemetryClock clock;
    return clock;
}
