// Fuzzes the PMPP frame decoder: a payload it hands out is never empty and
// never longer than the input, and framed again for a station it comes back
// unchanged with that station's address.
#include "telemetry/PmppCodec.h"

#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PmppCodec codec;
    uint16_t address = 0;
    std::vector<uint8_t> payload;
    std::string error;
    if (!codec.DecodePmppFrame(data, size, &address, &payload, &error))
        return 0;
    if (payload.empty() || payload.size() >= size)
        std::abort();
    std::vector<uint8_t> frame;
    if (!codec.EncodePmppFrame(payload.data(), payload.size(), 100, 0, &frame))
        std::abort();
    std::vector<uint8_t> again;
    address = 0;
    error.clear();
    if (!codec.DecodePmppFrame(frame.data(), frame.size(), &address, &again, &error) || again != payload ||
        address != codec.EncodeHdlcAddress(100, 0) || !error.empty())
        std::abort();
    return 0;
}
