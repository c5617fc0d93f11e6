// The signer's settings and the reading of its material.
#include "audit/CSigningSettings.h"

#include "base/CLCLogger.h"
#include "base/StringUtils.h"

#include <fstream>
#include <iterator>
#include <openssl/crypto.h>

namespace
{
constexpr char kDefaultCertificateFile[] = "snapshot_signer.crt";
constexpr char kDefaultPrivateKeyFile[] = "snapshot_signer.key";
constexpr char kDefaultPassPhraseFile[] = "snapshot_signer.pass";

bool ReadAll(const std::string& path, std::string& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

void Wipe(std::string& secret)
{
    if (!secret.empty())
        OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}
} // namespace

const char* AuditErrorText(int code)
{
    switch (code)
    {
    case AuditOk:
        return "OK";
    case AuditErrorNoCertificate:
        return "Cannot read the signing certificate";
    case AuditErrorNoKey:
        return "Cannot read the signing key";
    case AuditErrorNoPassPhrase:
        return "Cannot read the pass phrase of the signing key";
    case AuditErrorWrongHashType:
        return "wrong hash type";
    default:
        return "Unknown audit error";
    }
}

CSigningSettings CSigningSettings::Defaults()
{
    CSigningSettings s;
    std::string folder = GetModuleFolder();
    s.certificateFile = folder + kDefaultCertificateFile;
    s.privateKeyFile = folder + kDefaultPrivateKeyFile;
    s.passPhraseFile = folder + kDefaultPassPhraseFile;
    return s;
}

std::string CSigningSettings::TrustedLocation() const
{
    return trustedCertificates.empty() ? certificateFile : trustedCertificates;
}

SSigningMaterial::~SSigningMaterial()
{
    Wipe(privateKeyPem);
    Wipe(passPhrase);
}

int LoadSigningMaterial(const CSigningSettings& settings, SSigningMaterial& material)
{
    Wipe(material.privateKeyPem);
    Wipe(material.passPhrase);
    material.certificatePem.clear();
    if (!ReadAll(settings.certificateFile, material.certificatePem))
    {
        AppLog().Log(LogLevel::Error, "Cannot read signing certificate %s", settings.certificateFile.c_str());
        return AuditErrorNoCertificate;
    }
    if (!ReadAll(settings.privateKeyFile, material.privateKeyPem))
    {
        AppLog().Log(LogLevel::Error, "Cannot read signing key %s", settings.privateKeyFile.c_str());
        return AuditErrorNoKey;
    }
    if (!settings.passPhraseFile.empty())
    {
        std::string text;
        if (!ReadAll(settings.passPhraseFile, text))
        {
            Wipe(text);
            AppLog().Log(LogLevel::Error, "Cannot read pass phrase file %s", settings.passPhraseFile.c_str());
            return AuditErrorNoPassPhrase;
        }
        size_t end = text.find_first_of("\r\n");
        material.passPhrase.assign(text, 0, end);
        Wipe(text);
    }
    return AuditOk;
}
