// Fuzzes the answers that come back whole through the protocols' receive
// loops: COHU's position reads and acknowledgements (the common receive
// loop, with its skip over another head's answer), RoboScan's position
// report and its acknowledgement, Videmech's hexadecimal position report
// and preset answer, and Pelco-D's frame receive (its start-byte repair)
// for the general, query and auxiliary answers. The first byte picks the
// protocol, the second the operations, the rest is what the line delivers.
#include "fuzz/telemetry/FuzzLink.h"
#include "telemetry/CCohuTelemetry.h"
#include "telemetry/CDProtTelemetry.h"
#include "telemetry/CRoboscanTelemetry.h"
#include "telemetry/CVidemech.h"

#include <cstdlib>

namespace
{
S_CAMERA_POSITION Head(uint32_t address, uint8_t shape)
{
    S_CAMERA_POSITION r;
    r.deviceAddress = address;
    r.pan = (shape & 1) ? -1 : 1;
    r.tilt = (shape & 2) ? 1 : 0;
    r.zoom = (shape & 4) ? -1 : 0;
    r.panSpeed = r.tiltSpeed = 1 + (shape >> 3);
    return r;
}

// Reads and a movement or a preset, each over the same input.
template <class Protocol> void Exchange(Protocol& t, uint8_t shape)
{
    S_CAMERA_POSITION r = Head(1, shape);
    if (shape & 0x10)
        t.SetCameraPos(r);
    else if (shape & 0x20)
        t.SetPreset(r);
    S_CAMERA_POSITION read;
    read.deviceAddress = 1;
    t.GetCameraPos(read);
    if (t.GetLastError() < 0)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const uint8_t pick = data[0] % 5;
    const uint8_t shape = data[1];
    switch (pick)
    {
    case 0:
    {
        CCohuTelemetry t;
        AttachFuzzLink(t, data + 2, size - 2);
        Exchange(t, shape);
        break;
    }
    case 1:
    {
        CRoboscanTelemetry t(shape & 0x40, false);
        AttachFuzzLink(t, data + 2, size - 2);
        Exchange(t, shape);
        break;
    }
    case 2:
    {
        CVidemech t(shape & 0x40);
        AttachFuzzLink(t, data + 2, size - 2);
        Exchange(t, shape);
        break;
    }
    default:
    {
        CDProtTelemetry t(pick == 4, false, false, 0);
        AttachFuzzLink(t, data + 2, size - 2);
        if (shape & 0x40)
            t.SetAuxOutputs(static_cast<uint8_t>(shape), 1);
        else
            Exchange(t, shape);
        break;
    }
    }
    return 0;
}
