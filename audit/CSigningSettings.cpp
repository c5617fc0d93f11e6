// The signer's settings and the reading of its material.
#include "audit/CSigningSettings.h"

#include "audit/CSigningHelper.h"
#include "base/CLCLogger.h"
#include "base/CProtectedStore.h"
#include "base/StringUtils.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <openssl/crypto.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr char kDefaultCertificateFile[] = "snapshot_signer.crt";
constexpr char kDefaultPrivateKeyFile[] = "snapshot_signer.key";
constexpr char kDefaultPassPhraseFile[] = "snapshot_signer.pass";

// Takes the bytes as they stand, with no line-end conversion. An empty file counts as read, so
// callers get true and an empty string; CheckSigningSetup catches that case later.
bool ReadAll(const std::string& path, std::string& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Overwrites the characters before dropping them, because clear() alone just resets the length and
// leaves the secret in the buffer. OPENSSL_cleanse is used since a compiler may drop a plain
// memset on memory that is not read again.
void Wipe(std::string& secret)
{
    if (!secret.empty())
        OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

// Reads the private key through one descriptor, so that the mode checked is
// that of the file read; a key that others may read is not used, as the
// protected store refuses a store open to others.
int ReadKeyFile(const std::string& path, std::string& out)
{
    // O_CLOEXEC keeps the key's descriptor from being inherited by a program started through exec
    // while the file is open.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        AppLog().Log(LogLevel::Error, "Cannot read signing key %s", path.c_str());
        return AuditErrorNoKey;
    }
    struct stat st = {};
    int result = AuditOk;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    {
        AppLog().Log(LogLevel::Error, "Cannot read signing key %s", path.c_str());
        result = AuditErrorNoKey;
    }
    else if ((st.st_mode & 077) != 0)
    {
        // Reached when a group or other permission bit is set: mode 0640 & 077 gives 040 and is
        // refused, while 0600 gives 0 and goes on to the read loop.
        AppLog().Log(LogLevel::Error,
                     "The signing key %s may be read by other users and is not used; restrict it with "
                     "\"chmod 600 %s\"",
                     path.c_str(), path.c_str());
        result = AuditErrorKeyExposed;
    }
    else
    {
        char block[4096];
        for (;;)
        {
            const ssize_t n = read(fd, block, sizeof block);
            // Zero is the end of the file. A key file without content therefore ends in AuditOk
            // with an empty text.
            if (n == 0)
                break;
            if (n < 0)
            {
                AppLog().Log(LogLevel::Error, "Cannot read signing key %s", path.c_str());
                result = AuditErrorNoKey;
                break;
            }
            out.append(block, static_cast<size_t>(n));
        }
        // The stack block still holds the last piece of the key, so it is cleansed on the error
        // path as well as after a full read.
        OPENSSL_cleanse(block, sizeof block);
    }
    close(fd);
    // A read that broke off may have left the beginning of the key in `out`; the caller gets
    // either the whole text or an empty string.
    if (result != AuditOk)
        Wipe(out);
    return result;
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
    case AuditErrorBadCertificate:
        return "The signing certificate is not a readable RSA certificate";
    case AuditErrorBadKey:
        return "The signing key cannot be opened: wrong pass phrase, or not an RSA key";
    case AuditErrorKeyMismatch:
        return "The signing key does not belong to the signing certificate";
    case AuditErrorKeyExposed:
        return "The signing key file may be read by other users";
    default:
        return "Unknown audit error";
    }
}

// File names are appended without a separator, so the result lies inside the program's folder only
// if GetModuleFolder ends its path with one. passPhraseEntry keeps the initial value from the
// struct.
CSigningSettings CSigningSettings::Defaults()
{
    CSigningSettings s;
    std::string folder = GetModuleFolder();
    s.certificateFile = folder + kDefaultCertificateFile;
    s.privateKeyFile = folder + kDefaultPrivateKeyFile;
    s.passPhraseFile = folder + kDefaultPassPhraseFile;
    s.passPhraseStore = CProtectedStore::DefaultFolder();
    s.trustedCertificates = folder + kTrustedSignersFolder;
    return s;
}

// Joins with a line feed only when both parts are set, so that no empty entry enters the list:
// "a.crt" and "/certs" give two lines, either one alone gives one, and two empty settings give an
// empty string.
std::string CSigningSettings::TrustedLocation() const
{
    if (trustedCertificates.empty())
        return certificateFile;
    return certificateFile.empty() ? trustedCertificates : certificateFile + "\n" + trustedCertificates;
}

// A std::string frees its buffer without clearing it, so the key needs this explicit wipe. The
// certificate is public and is left to its ordinary destructor.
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
    // Without a line break find_first_of answers npos and the whole text is taken; "abc\r\n" gives
    // "abc". The view points into `text`, so the wipe has to come after Assign.
    phrase.Assign(std::string_view(text).substr(0, text.find_first_of("\r\n")));
    Wipe(text);
    return AuditOk;
}

// Asks the store first and turns to the file only when the store reports that it has no such
// entry. `phrase` is expected to arrive empty, as LoadSigningMaterial leaves it.
int LoadPassPhrase(const CSigningSettings& settings, CSecret& phrase)
{
    if (settings.passPhraseStore.empty())
        return settings.passPhraseFile.empty() ? AuditOk
                                               : ReadPassPhraseFile(settings.passPhraseFile, phrase);
    const CProtectedStore store(settings.passPhraseStore);
    std::string problem;
    const int read = store.Read(settings.passPhraseEntry, phrase, &problem);
    if (read == ProtectedStoreOk)
        return AuditOk;
    // A store that refuses or is damaged ends the attempt here. Going on to the file would hide
    // the problem and then try to write into that same store.
    if (read != ProtectedStoreNotFound)
    {
        AppLog().Log(LogLevel::Error, "The pass phrase of the signing key is not used: %s %s",
                     ProtectedStoreResultText(read), problem.c_str());
        return AuditErrorPassPhraseStore;
    }
    // No phrase anywhere is not an error at this point, because the key may be unencrypted. If it
    // is encrypted, opening it fails later.
    if (settings.passPhraseFile.empty())
        return AuditOk;
    if (const int r = ReadPassPhraseFile(settings.passPhraseFile, phrase); r != AuditOk)
        return r;
    // A failed write costs only a warning: the phrase is already in memory and signing can go on.
    // The store still lacks the entry, so the next load tries the move again.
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

// A phrase exactly as long as the buffer fits, as no terminator is added; 12 bytes into a capacity
// of 8 give 0, which the key library's callback takes as no phrase. The negative test comes first
// because the cast would turn -1 into a huge size.
int CopyPassPhrase(const CSecret& phrase, char* buffer, int capacity)
{
    if (capacity < 0 || phrase.Size() > static_cast<size_t>(capacity))
        return 0;
    std::memcpy(buffer, phrase.View().data(), phrase.Size());
    return static_cast<int>(phrase.Size());
}

int LoadSigningMaterial(const CSigningSettings& settings, SSigningMaterial& material)
{
    // The record may be used a second time. ReadKeyFile appends to its output, so an old key left
    // here would end up in front of the new one.
    Wipe(material.privateKeyPem);
    material.passPhrase.Clear();
    material.certificatePem.clear();
    if (!ReadAll(settings.certificateFile, material.certificatePem))
    {
        AppLog().Log(LogLevel::Error, "Cannot read signing certificate %s", settings.certificateFile.c_str());
        return AuditErrorNoCertificate;
    }
    if (const int read = ReadKeyFile(settings.privateKeyFile, material.privateKeyPem); read != AuditOk)
        return read;
    // Comes last, so a phrase is moved into the store only after the certificate and the key file
    // have been read.
    return LoadPassPhrase(settings, material.passPhrase);
}

// Not a read-only check: through LoadPassPhrase it may write the earlier file's phrase into the
// store.
int CheckSigningSetup(const CSigningSettings& settings)
{
    SSigningMaterial material;
    if (const int loaded = LoadSigningMaterial(settings, material); loaded != AuditOk)
        return loaded;
    const CSecret& phrase = material.passPhrase;
    std::unique_ptr<CSigningHelper> helper;
    // The callback holds a reference to the phrase inside `material`. `helper` is declared after
    // `material` and so is destroyed first, which keeps the reference valid for the helper's whole
    // life.
    const int made = CSigningHelper::Create(
        material.certificatePem, material.privateKeyPem,
        [&phrase](char* buffer, int size, int32_t) { return CopyPassPhrase(phrase, buffer, size); }, 0,
        CSigningHelper::kDigestMd5Sha1, helper);
    // The order of the two tests matters: after an error there is no helper to ask. An empty text
    // counts as not given, so Create can answer AuditOk for a helper that cannot sign.
    if (made != AuditOk || helper->CanSign())
        return made;
    // Empty files: nothing failed to load, and still nothing can sign.
    AppLog().Log(LogLevel::Error, "The signing files %s and %s hold no certificate or no key",
                 settings.certificateFile.c_str(), settings.privateKeyFile.c_str());
    // The certificate is looked at first, so two empty files are reported as a bad certificate.
    return material.certificatePem.empty() ? AuditErrorBadCertificate : AuditErrorBadKey;
}
