// Feeds arbitrary file contents to the audit-trail tail reader.
#include "media/CMatroskaVerifier.h"

#include "fuzz/FuzzSupport.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = WriteInput("input.mkv", data, size);
    if (path.empty())
        return 0;
    std::string trail, last, final;
    ReadMkvAuditTrail(path, trail, &last, &final);
    return 0;
}
