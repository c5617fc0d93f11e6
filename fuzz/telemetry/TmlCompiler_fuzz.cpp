// Fuzzes the TML compiler and the request builder: any text compiles or is
// refused without harm, compiling the stripped text again gives the same
// statements, and running them against a context filled from the input
// never writes past the stream's limit or waits.
//
// Input: the template text up to the first zero byte, then bytes that fill
// the context's numbers.
#include "telemetry/CBinaryCommand.h"
#include "telemetry/TelemetryClock.h"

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
    size_t textSize = zero ? static_cast<size_t>(zero - data) : size;
    std::string text(reinterpret_cast<const char*>(data), textSize);

    NoWaitClock clock;
    CBinaryCommand command(text.c_str(), text.c_str());
    command.SetClock(&clock);
    bool ok = command.CompileCommand();
    bool responseOk = command.CompileResponse();
    if (ok != responseOk || command.CommandText() != command.ResponseText())
        std::abort();
    if (command.CommandText().find_first_of("; \t") != std::string::npos)
        std::abort();

    CBinaryCommand again(command.CommandText().c_str(), nullptr);
    if (again.CompileCommand() != ok || again.CommandOps().size() != command.CommandOps().size())
        std::abort();
    command.GetResponseBits();

    TelemetryContext context;
    size_t rest = zero ? size - textSize - 1 : 0;
    const uint8_t* fill = zero ? zero + 1 : data;
    uint32_t words[16] = {};
    std::memcpy(words, fill, std::min(rest, sizeof words));
    context.position.pan = static_cast<int32_t>(words[0]);
    context.position.tilt = static_cast<int32_t>(words[1]);
    context.position.zoom = static_cast<int32_t>(words[2]);
    context.position.panSpeed = static_cast<int32_t>(words[3]);
    context.position.deviceAddress = words[4];
    context.panStatus = static_cast<int32_t>(words[5] % 11);
    context.irisStatus = static_cast<int32_t>(words[6] % 11);
    context.data[0] = static_cast<int32_t>(words[7]);
    context.txAddress = words[8];
    context.aux.mask = static_cast<uint8_t>(words[9]);
    if (words[10] & 1)
        context.overlayText = "OVERLAY";
    if (command.BuildCommand(&context) && command.RequestStream().Size() > CBitStream::kMaxBytes)
        std::abort();
    if (command.RequestStream().Size() > CBitStream::kMaxBytes)
        std::abort();
    return 0;
}
