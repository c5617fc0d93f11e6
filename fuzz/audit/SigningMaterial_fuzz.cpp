// The snapshot signer's material as the settings name it: certificate,
// private key and pass-phrase files any user may replace. The input holds
// the three files' contents separated by the line "----8<----"; they are
// written, read back by LoadSigningMaterial, loaded as the signer (the key
// through its pass phrase), described as the certificate viewer describes
// it, checked for trust against itself and, when the key can sign, used to
// sign a digest that must then verify. Nothing may crash, leak or read out
// of bounds.
#include "audit/CSigningHelper.h"
#include "audit/CSigningSettings.h"
#include "fuzz/FuzzSupport.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include <sys/stat.h>

namespace
{
void Write(const std::string& name, const std::string& text)
{
    WriteInput(name, text.data(), text.size());
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string kCut = "----8<----\n";
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::string parts[3];
    size_t start = 0;
    for (int i = 0; i < 3; ++i)
    {
        const size_t end = i < 2 ? input.find(kCut, start) : std::string::npos;
        parts[i] = input.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (end == std::string::npos)
            break;
        start = end + kCut.size();
    }
    CSigningSettings settings;
    settings.certificateFile = ScratchPath("signer.crt");
    settings.privateKeyFile = ScratchPath("signer.key");
    settings.passPhraseFile = ScratchPath("signer.pass");
    settings.trustedCertificates = settings.certificateFile;
    Write("signer.crt", parts[0]);
    Write("signer.key", parts[1]);
    // A key that others may read is refused before it is parsed.
    chmod(settings.privateKeyFile.c_str(), 0600);
    Write("signer.pass", parts[2]);

    SSigningMaterial material;
    if (LoadSigningMaterial(settings, material) != AuditOk)
        return 0;
    CertificateInfo info;
    CSigningHelper::GetCertificateInfo(material.certificatePem, info);

    const CSecret& phrase = material.passPhrase;
    auto callback = [&phrase](char* buffer, int capacity, int32_t) { return CopyPassPhrase(phrase, buffer, capacity); };
    std::unique_ptr<CSigningHelper> helper;
    if (CSigningHelper::Create(material.certificatePem, material.privateKeyPem, callback, 0,
                               CSigningHelper::kDigestMd5Sha1, helper) != AuditOk)
        return 0;
    helper->GetCertificateText();
    std::string why;
    helper->IsCertificateTrusted(settings.TrustedLocation(), &why);
    helper->Update(data, size);
    helper->Finish();
    if (!helper->CanSign())
        return 0;
    uint8_t signature[CSigningHelper::kSignatureCapacity];
    size_t length = sizeof signature;
    if (!helper->Sign(signature, length))
        return 0;
    if (length > sizeof signature)
        __builtin_trap();
    // A signature made with a key that belongs to the certificate verifies;
    // with a key of another certificate it must not crash either way.
    helper->Verify(signature, length);
    return 0;
}
