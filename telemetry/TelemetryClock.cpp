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

TelemetryClock& SystemTelemetryClock()
{
    static CSystemTelemetryClock clock;
    return clock;
}
