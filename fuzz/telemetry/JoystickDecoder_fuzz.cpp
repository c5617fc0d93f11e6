// Fuzzes the joystick record decoder: the first byte chooses how the rest
// is cut into reads; whatever the cut, the steering stays in range, no more
// than part of a record waits, and the same bytes fed whole give the same
// steering.
#include "telemetry/CJoystickDecoder.h"

#include <cstdlib>

namespace
{
bool InRange(const JoystickSteering& s)
{
    auto axis = [](int32_t direction, int32_t speed) {
        return direction >= -1 && direction <= 1 && speed >= 0 && speed <= 1000 && (direction != 0 || speed == 0);
    };
    return axis(s.panDirection, s.panSpeed) && axis(s.tiltDirection, s.tiltSpeed) &&
           axis(s.zoomDirection, s.zoomSpeed);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t cut = data[0] % 13 + 1;
    ++data;
    --size;
    CJoystickDecoder pieces;
    for (size_t at = 0; at < size; at += cut)
    {
        pieces.Feed(data + at, at + cut <= size ? cut : size - at);
        if (!InRange(pieces.Steering()) || pieces.Pending() >= CJoystickDecoder::kRecordSize)
            std::abort();
    }
    CJoystickDecoder whole;
    whole.Feed(data, size);
    if (!(whole.Steering() == pieces.Steering()) || whole.Pending() != size % CJoystickDecoder::kRecordSize)
        std::abort();
    whole.Release();
    if (!(whole.Steering() == JoystickSteering()))
        std::abort();
    return 0;
}
