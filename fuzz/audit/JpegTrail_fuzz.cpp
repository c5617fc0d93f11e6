// Fuzzes the search for a snapshot's picture end and audit trail, and
// checks that what it reports lies inside the input.
#include "audit/JpegTrail.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SJpegTrailPlace place;
    if (!LocateJpegTrail(data, size, "audit_trail", place))
        return 0;
    if (place.endOfImage < 0 || static_cast<size_t>(place.endOfImage) + 2 > size ||
        data[place.endOfImage] != 0xFF || data[place.endOfImage + 1] != 0xD9)
        std::abort();
    if (place.segmentOffset >= 0)
    {
        if (place.segmentOffset + place.segmentSize > place.endOfImage)
            std::abort();
        if (!IsTrailSegment(data + place.segmentOffset, static_cast<size_t>(place.segmentSize), "audit_trail"))
            std::abort();
    }
    return 0;
}
