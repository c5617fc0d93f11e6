// The signer's settings and the reading of its material.
#include "audit/CSigningSettings.h"

#include "base/CLCLogger.h"
#include "base/CProtectedStore.h"
#include "base/StringUtils.h"

#include <cstring>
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
    case AuditErrorPassPhraseStore:
        return "The protected store of the signing key's pass phrase refused it";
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
    s.passPhraseStore = CProtectedStore::DefaultFolder();
    return s;
}

std::string CSigningSettings::TrustedLocation() const
{
    return trustedCertificates.empty() ? certificateFile : trustedCertificates;
}

SSigningMaterial::~SSigningMaterial()
{
    Wipe(privateKeyPem);
}

namespace
{
// The first line of the earlier installation's pass-phrase file.
int ReadPassPhraseFile(const std::string& path, CSecret& phrase)
{
    std::string text;
    if (!ReadAll(path, text))
    {
        Wipe(text);
        AppLog().Log(LogLevel::Error, "Cannot read pass phrase file %s", path.c_str());
        return AuditErrorNoPassPhrase;
    }
    phrase.Assign(std::string_view(text).substr(0, text.find_first_of("\r\n")));
    Wipe(text);
    return AuditOk;
}

int LoadPassPhrase(const CSigningSettings& settings, CSecret& phrase)
{
    if (settings.passPhraseStore.empty())
        return settings.passPhraseFile.empty() ? AuditOk : ReadPassPhraseFile(settings.passPhraseFile, phrase);
    const CProtectedStore store(settings.passPhraseStore);
    std::string problem;
    const int read = store.Read(settings.passPhraseEntry, phrase, &problem);
    if (read == ProtectedStoreOk)
        return AuditOk;
    if (read != ProtectedStoreNotFound)
    {
        AppLog().Log(LogLevel::Error, "The pass phrase of the signing key is not used: %s %s",
                     ProtectedStoreResultText(read), problem.c_str());
        return AuditErrorPassPhraseStore;
    }
    if (settings.passPhraseFile.empty())
        return AuditOk;
    if (const int r = ReadPassPhraseFile(settings.passPhraseFile, phrase); r != AuditOk)
        return r;
    const int written = store.Write(settings.passPhraseEntry, phrase.View(), &problem);
    if (written == ProtectedStoreOk)
        AppLog().Log(LogLevel::Warning,
                     "The pass phrase of the signing key was moved into the protected store %s; the file %s "
                     "is no longer needed and should be deleted",
                     store.EntryPath(settings.passPhraseEntry).c_str(), settings.passPhraseFile.c_str());
    else
        AppLog().Log(LogLevel::Warning, "The pass phrase of the signing key stays in %s: %s %s",
                     settings.passPhraseFile.c_str(), ProtectedStoreResultText(written), problem.c_str());
    return AuditOk;
}
} // namespace

int CopyPassPhrase(const CSecret& phrase, char* buffer, int capacity)
{
    if (capacity < 0 || phrase.Size() > static_cast<size_t>(capacity))
        return 0;
    std::memcpy(buffer, phrase.View().data(), phrase.Size());
    return static_cast<int>(phrase.Size());
}

int LoadSigningMaterial(const CSigningSettings& settings, SSigningMaterial& material)
{
    Wipe(material.privateKeyPem);
    material.passPhrase.Clear();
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
    return LoadPassPhrase(settings, material.passPhrase);
}
