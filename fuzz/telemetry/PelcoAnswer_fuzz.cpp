// Fuzzes the answer check of the Pelco-D and BBV commands: the first byte
// picks the command, the rest is the answer. The result is one of the five
// codes and a differing byte lies inside the answer.
#include "telemetry/CBBVTelemetry.h"
#include "telemetry/TelemetryClock.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace
{
class NoWaitClock : public TelemetryClock
{
public:
    uint64_t NowMs() override { return 0; }
    void SleepMs(int) override {}
};

const char* const kAnswers[] = {
    "GB(FFh);GB(DEVICE_ADDRESS);GB(ANY_VALUE);CRC(02h)",
    "GB(FFh);GB(DEVICE_ADDRESS);GB(00h);GB(59h);GB(DEX_PAN_HI);GB(DEX_PAN_LO);CRC(00h)",
    "GB(FFh);GB(DEVICE_ADDRESS);GDW(ANY_VALUE);GDW(ANY_VALUE);GDW(ANY_VALUE);GB(ANY_VALUE);GB(ANY_VALUE);"
    "GB(ANY_VALUE);CRC(1)",
    "GB(B0h);GB(DEVICE_ADDRESS);GB(BBV_PAN_HI);GB(BBV_PAN_LO);GB(BBV_TILT_HI);GB(BBV_TILT_LO);GB(BBV_ZOOM_HI);"
    "GB(BBV_ZOOM_LO);GB(BBV_FOCUS_HI);GB(BBV_FOCUS_LO);PB(BFh);CRC(00h)",
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    size_t pick = data[0] % 4;
    std::unique_ptr<CBinaryCommand> command;
    if (pick == 3)
        command = std::make_unique<CBBVCommand>("PB(B0h);PB(DEVICE_ADDRESS);PB(BFh);CRC(0)", kAnswers[pick]);
    else
        command = std::make_unique<CDProtCommand>("PB(FFh);PB(DEVICE_ADDRESS);CRC(0)", kAnswers[pick]);
    NoWaitClock clock;
    command->SetClock(&clock);
    if (!command->CompileCommand() || !command->CompileResponse())
        std::abort();
    TelemetryContext context;
    context.position.deviceAddress = 1;
    if (!command->BuildCommand(&context))
        std::abort();
    int length = static_cast<int>(std::min<size_t>(size - 1, TelemetryContext::kMaxFrame));
    context.SetResponse(data + 1, length);
    uint32_t index = 0xFFFFFFFF;
    int code = command->InterpreteResponse(&context, &index);
    if (code < TmlResponseOk || code > TmlResponseByte)
        std::abort();
    if (code == TmlResponseByte && index >= static_cast<uint32_t>(length))
        std::abort();
    return 0;
}
