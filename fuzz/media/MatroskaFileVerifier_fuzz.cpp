// The signature verifier over a whole file of arbitrary contents, as the
// integrity check opens it: the walk, the certificate and signature checks
// and the final state. Nothing may crash or read out of bounds.
#include "media/CMatroskaVerifier.h"

#include "fuzz/FuzzSupport.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = WriteInput("input.mkv", data, size);
    if (path.empty())
        return 0;
    CMKVFileVerifier verifier;
    if (!verifier.OpenFile(path))
        return 0;
    const int state = verifier.Verify();
    if (state == VerifyFileVerified && verifier.GetVerifiedSignatureCount() < 1)
        __builtin_trap();
    return 0;
}
