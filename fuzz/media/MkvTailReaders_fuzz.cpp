// Feeds arbitrary file contents to the audit-trail tail reader.
#include "media/CMatroskaVerifier.h"

#include <cstdio>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = "/tmp/qb_tail_fuzz_" + std::to_string(getpid()) + ".mkv";
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    std::string trail, last, final;
    ReadMkvAuditTrail(path, trail, &last, &final);
    return 0;
}
