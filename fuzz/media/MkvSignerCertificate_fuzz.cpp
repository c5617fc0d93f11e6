// The signer-certificate reader over a file of arbitrary contents: it
// walks until the first signature verifies under the file's certificate.
// Nothing may crash or read out of bounds.
#include "media/CMatroskaVerifier.h"

#include <cstdio>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = "/tmp/qb_signer_fuzz_" + std::to_string(getpid()) + ".mkv";
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    std::string text;
    if (ReadMkvSignerCertificate(path, text) && text.empty())
        __builtin_trap();
    return 0;
}
