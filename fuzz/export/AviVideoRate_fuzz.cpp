// The AVI stream-header scan of the DVD export over arbitrary bytes: it
// reads only inside the input and finds the header where one starts.
#include "export/DVDExport.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    uint32_t rate = 0, scale = 0;
    const bool found = ReadAviVideoRate(data, size, rate, scale);
    if (found)
    {
        const void* at = memmem(data, size, "strh", 4);
        if (!at)
            abort();
    }
    return 0;
}
