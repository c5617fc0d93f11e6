// Fuzzes the reading of a BBV preset table file: whatever the text, what
// is read writes back as text that reads back to the same table.
#include "telemetry/CBBVTelemetry.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CBBVTelemetry::PresetTable table;
    CBBVTelemetry::ParsePresetTable(std::string(reinterpret_cast<const char*>(data), size), table);
    std::string text = CBBVTelemetry::FormatPresetTable(table);
    CBBVTelemetry::PresetTable again;
    CBBVTelemetry::ParsePresetTable(text, again);
    if (CBBVTelemetry::FormatPresetTable(again) != text)
        std::abort();
    return 0;
}
