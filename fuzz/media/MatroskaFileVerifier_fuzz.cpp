// The signature verifier over a whole file of arbitrary contents, as the
// integrity check opens it: the walk, the certificate and signature checks
// and the final state. Nothing may crash or read out of bounds.
#include "media/CMatroskaVerifier.h"

#include <cstdio>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path = "/tmp/qb_verifier_fuzz_" + std::to_string(getpid()) + ".mkv";
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    CMKVFileVerifier verifier;
    if (!verifier.OpenFile(path))
        return 0;
    const int state = verifier.Verify();
    if (state == VerifyFileVerified && verifier.GetVerifiedSignatureCount() < 1)
        __builtin_trap();
    return 0;
}
