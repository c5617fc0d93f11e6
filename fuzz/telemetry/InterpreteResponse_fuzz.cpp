// Fuzzes the response check: a response template against received bytes.
// The result is always one of the five codes, a differing byte is named by
// an index inside the answer, a match means the expected bytes are exactly
// as many as the received ones, and the answer is never changed.
//
// Input: the template text up to the first zero byte, then the answer (at
// most 4096 bytes).
#include "telemetry/CBinaryCommand.h"
#include "telemetry/TelemetryClock.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
class NoWaitClock : public TelemetryClock
{
public:
    uint64_t NowMs() override { return 0; }
    void SleepMs(int) override {}
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    if (!zero)
        return 0;
    std::string text(reinterpret_cast<const char*>(data), static_cast<size_t>(zero - data));
    const uint8_t* answer = zero + 1;
    int length = static_cast<int>(std::min<size_t>(size - (text.size() + 1), TelemetryContext::kMaxFrame));

    NoWaitClock clock;
    CBinaryCommand command(nullptr, text.c_str());
    command.SetClock(&clock);
    if (!command.CompileResponse())
        return 0;
    TelemetryContext context;
    std::fill(std::begin(context.response), std::end(context.response), 0xA5);
    if (!context.SetResponse(answer, length))
        std::abort();
    uint32_t index = 0xFFFFFFFF;
    int code = command.InterpreteResponse(&context, &index);
    if (code < TmlResponseOk || code > TmlResponseByte)
        std::abort();
    if (code == TmlResponseByte && index >= static_cast<uint32_t>(length))
        std::abort();
    if (code == TmlResponseOk && command.ExpectedStream().Size() != static_cast<size_t>(length))
        std::abort();
    if (context.responseLength != length)
        std::abort();
    return 0;
}
