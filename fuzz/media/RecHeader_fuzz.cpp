// ".rec" header and record header decoding, and the overlay text parser,
// over arbitrary bytes.
#include "media/CUserDataParser.h"
#include "media/RecImageFormat.h"

#include <string_view>

// Runs the same bytes from their start through each decoder in turn, so an input too short for the
// headers still reaches the overlay parser.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Parse is given no length, so the size must be checked before the call.
    if (size >= kRecHeaderSize)
    {
        RecImageHeader header;
        if (header.Parse(data))
        {
            uint8_t again[kRecHeaderSize];
            header.Serialize(again);
            (void)header.RecordSize();
        }
    }
    if (size >= kRecRecordHeaderRfl2)
    {
        RecRecordHeader record;
        record.Parse(data, RecGenerationRfl2);
        record.Parse(data, RecGenerationRfle);
    }
    CUserDataParser parser;
    // An odd size passes 1300000000, an even one 0.
    parser.Parse(std::string_view(reinterpret_cast<const char*>(data), size), size & 1 ? 1300000000 : 0);
    return 0;
}
