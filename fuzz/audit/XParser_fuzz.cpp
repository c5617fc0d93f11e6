// Fuzzes the XML reader with an audit-trail tree: input split in two
// pieces at a point the input chooses, then written back out.
#include "audit/XAuditTrail.h"
#include "audit/XParser.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    size_t split = data[0] % size;
    XAuditTrail doc;
    XParser parser;
    parser.Attach(&doc);
    if (parser.Feed(data + 1, split) && split + 1 < size)
        parser.Feed(data + 1 + split, size - 1 - split);
    if (!parser.HasError())
        doc.FindMissing(false);
    parser.GetErrorText();
    parser.GetErrorLine();
    doc.ToUtf8Document();
    doc.ComputeChecksum();
    return 0;
}
