// The signer-certificate reader over a file of arbitrary contents: it
// walks until the first signature verifies under the file's certificate.
// Nothing may crash or read out of bounds.
#include "media/CMatroskaVerifier.h"

#include "fuzz/FuzzSupport.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = WriteInput("input.mkv", data, size);
    if (path.empty())
        return 0;
    std::string text;
    if (ReadMkvSignerCertificate(path, text) && text.empty())
        __builtin_trap();
    return 0;
}
