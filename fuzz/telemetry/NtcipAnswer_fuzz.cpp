// Fuzzes what an NTCIP camera answers: the first byte picks the operation
// (position query, output query, absolute move) and whether answers are
// PMPP-framed or bare SNMP messages; the rest is what the line delivers.
// A failed operation leaves code 3 or 4; an output query that succeeds
// caches exactly the bits it reports.
#include "fuzz/telemetry/FuzzLink.h"
#include "telemetry/CNTCIPTelemetry.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int pick = data[0] % 6;
    CNTCIPTelemetry t(true, std::nullopt, (pick & 1) == 0);
    AttachFuzzLink(t, data + 1, size - 1);
    bool ok = false;
    switch (pick / 2)
    {
    case 0:
    {
        S_CAMERA_POSITION r;
        r.deviceAddress = 1;
        ok = t.GetCameraPos(r);
        break;
    }
    case 1:
    {
        S_AUX_STATE aux;
        aux.deviceAddress = 1;
        ok = t.GetAuxState(aux);
        uint16_t cached = 0;
        t.GetAuxOutputsCache(1, cached);
        if (ok && (aux.mask != cached || aux.switchOn != 0))
            std::abort();
        break;
    }
    default:
    {
        S_CAMERA_POSITION r;
        r.deviceAddress = 1;
        r.mode = 7;
        r.pan = 100;
        ok = t.SetCameraPos(r);
        break;
    }
    }
    const int error = t.GetLastError();
    if (ok ? error != 0 : (error != 3 && error != 4))
        std::abort();
    return 0;
}
