// Fuzzes the answer readers that take their frame byte by byte from the
// link: the JVC CCV position report (with its one-byte form), the Multisec
// position report with escapes, the acknowledging drain, the MIC300
// hex-digit position report with its retries, the Sensormatic position
// read and the Vicon report packed in seven-bit bytes. The first
// byte picks the reader, the rest is what the line delivers.
#include "fuzz/telemetry/FuzzLink.h"
#include "telemetry/CArgovisionSiemens.h"
#include "telemetry/CJvcCcvTelemetry.h"
#include "telemetry/CMic300Telemetry.h"
#include "telemetry/CSensormaticTelemetry.h"
#include "telemetry/CViconTelemetry.h"

#include <cstdlib>

namespace
{
void CheckAxes(const S_CAMERA_POSITION& r)
{
    // Decoded axes come from at most two bytes each.
    for (int32_t v : {r.pan, r.tilt, r.zoom, r.focus})
        if (v < 0 || v > 0xFFFF)
            std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    int pick = data[0] % 7;
    S_CAMERA_POSITION r;
    r.deviceAddress = 3;
    if (pick < 2)
    {
        CJvcCcvTelemetry t(true, pick == 1);
        AttachFuzzLink(t, data + 1, size - 1);
        for (int axis = 0; axis < 4; ++axis)
            if (t.GetCameraPos(r))
                CheckAxes(r);
        if (t.GetContext(3)->protocolFlags != 0)
            std::abort();
        return 0;
    }
    if (pick == 5)
    {
        CSensormaticTelemetry t(true, false);
        AttachFuzzLink(t, data + 1, size - 1);
        if (t.GetCameraPos(r) && (r.pan > 0xFFFF || r.tilt > 0xFFFF || r.zoom > 0xFFFF || r.iris > 0xFF))
            std::abort();
        return 0;
    }
    if (pick == 6)
    {
        CViconTelemetry t(true, true);
        AttachFuzzLink(t, data + 1, size - 1);
        if (t.GetCameraPos(r) && (r.pan > 4095 || r.tilt > 1023 || r.zoom > 2047 || r.focus > 0xFFFF))
            std::abort();
        return 0;
    }
    if (pick == 4)
    {
        CMic300Telemetry t(true);
        AttachFuzzLink(t, data + 1, size - 1);
        if (t.GetCameraPos(r))
            CheckAxes(r);
        return 0;
    }
    CArgovisionSiemens t(true);
    AttachFuzzLink(t, data + 1, size - 1);
    if (pick == 2)
    {
        if (t.GetCameraPos(r))
            CheckAxes(r);
    }
    else
        t.RunTestCommand(r, 0);
    if (t.GetContext(r.deviceAddress)->protocolFlags != 0)
        std::abort();
    return 0;
}
