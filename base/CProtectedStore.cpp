// The user's protected store of secrets.
#include "base/CProtectedStore.h"

#include "base/CSecret.h"
#include "base/StringUtils.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// A sealed file is these 5 magic bytes, a 12-byte nonce, the sealed text and a 16-byte tag, so the
// text starts at offset 17. Seal and Unseal both build on these sizes; changing one makes files
// already stored unreadable.
constexpr char kMagic[5] = {'Q', 'B', 'P', 'S', 1};
constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;
constexpr size_t kKeyBytes = 32;
// Checked before a file is loaded, so it bounds the allocation and keeps the lengths that Unseal
// casts to int in range.
constexpr size_t kMaxFileBytes = 65536;
constexpr char kKeyFile[] = "store.key";
constexpr char kSuffix[] = ".secret";

// Replaces any earlier text; a caller that passes null gets the result code alone.
void Say(std::string* problem, const std::string& text)
{
    if (problem)
        *problem = text;
}

// The name becomes part of a path, so '/' is refused and no name can lead out of the folder. A
// leading '.' is refused because WriteTemporary starts its own file names with one.
bool ValidName(std::string_view name)
{
    if (name.empty() || name.size() > 100 || name.front() == '.')
        return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
              c == '.'))
            return false;
    return true;
}

// Closes the descriptor on every way out of a function; -1 stands for none. Two copies would close
// the same number twice, so it stays a local object.
struct Fd
{
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            close(fd);
    }
};

// Reads a file of the store after checking that it is the user's alone.
int ReadPrivateFile(const std::string& path, std::string& bytes, std::string* problem)
{
    Fd f;
    // O_NOFOLLOW makes open fail with ELOOP when the last part of the path is a link. The checks
    // below use fstat on the open descriptor, not the path, so they describe the very file that is
    // read even if the name is replaced meanwhile.
    f.fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (f.fd < 0)
    {
        if (errno == ENOENT)
            return ProtectedStoreNotFound;
        if (errno == ELOOP)
        {
            Say(problem, path + " is a symbolic link; the protected store does not follow links.");
            return ProtectedStoreUnsafe;
        }
        Say(problem, "Cannot open " + path + ": " + std::strerror(errno));
        return ProtectedStoreIoError;
    }
    struct stat st{};
    if (fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode))
    {
        Say(problem, path + " is not a plain file.");
        return ProtectedStoreUnsafe;
    }
    if (st.st_uid != geteuid())
    {
        Say(problem, path + " belongs to another user; the protected store uses only the user's own files.");
        return ProtectedStoreUnsafe;
    }
    // One permission bit for the group or others is enough to refuse: 0600 & 077 is 0, while 0640
    // & 077 is 040.
    if ((st.st_mode & 077) != 0)
    {
        Say(problem, path + " may be read or changed by other users; restrict it with \"chmod 600 " + path + "\".");
        return ProtectedStoreUnsafe;
    }
    if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > kMaxFileBytes)
    {
        Say(problem, path + " is too large to be a stored secret.");
        return ProtectedStoreDamaged;
    }
    // Sized in full before reading, so the string does not grow on the way and leave an unwiped
    // copy of key bytes behind. An empty file gives an empty string and Ok; Key and Unseal then
    // refuse it by its length.
    bytes.assign(static_cast<size_t>(st.st_size), '\0');
    size_t done = 0;
    while (done < bytes.size())
    {
        const ssize_t n = read(f.fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the file ended before the size fstat gave. That counts as an error, and the
        // part already read is wiped.
        if (n <= 0)
        {
            WipeString(bytes);
            Say(problem, "Cannot read " + path);
            return ProtectedStoreIoError;
        }
        done += static_cast<size_t>(n);
    }
    return ProtectedStoreOk;
}

// write may take only a part of the data, so the rest is offered again from where it stopped.
bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// A new file of mode 0600 beside `path` holding `bytes`, flushed to disk;
// its name, or empty on failure.
std::string WriteTemporary(const std::string& folder, const std::string& stem, std::string_view bytes)
{
    // mkostemp replaces the XXXXXX in place, so `name` holds the real file name afterwards. The
    // file lies in the target's folder because link and rename do not work across file systems.
    std::string name = folder + "." + stem + ".XXXXXX";
    Fd f;
    f.fd = mkostemp(name.data(), O_CLOEXEC); // mode 0600
    if (f.fd < 0)
        return {};
    // Flushed before the caller gives the file its final name, so that a crash does not leave that
    // name on bytes that never reached the disk. On success the caller has to rename or unlink the
    // file.
    if (fchmod(f.fd, 0600) != 0 || !WriteAll(f.fd, bytes.data(), bytes.size()) || fsync(f.fd) != 0)
    {
        unlink(name.c_str());
        return {};
    }
    return name;
}

// A name made by link or rename is an entry of the folder, which needs its own fsync to survive a
// crash. Failure is ignored, as the file is already in place by then.
void SyncFolder(const std::string& folder)
{
    Fd f;
    f.fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (f.fd >= 0)
        fsync(f.fd);
}

// The context is null when its allocation fails; Seal and Unseal test for that, and freeing null
// does nothing.
struct CipherCtx
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

std::string Aad(std::string_view name)
{
    return std::string(kMagic, sizeof kMagic) + std::string(name);
}

// magic, nonce, sealed bytes, tag.
bool Seal(const CSecret& key, std::string_view name, std::string_view secret, std::string& out)
{
    // GCM loses its protection when a nonce is used twice under one key, so each call draws a new
    // one, even for the same name and text.
    unsigned char nonce[kNonceBytes];
    if (RAND_bytes(nonce, sizeof nonce) != 1)
        return false;
    CipherCtx c;
    const auto* k = reinterpret_cast<const unsigned char*>(key.View().data());
    const std::string aad = Aad(name);
    int n = 0;
    out.assign(kMagic, sizeof kMagic);
    out.append(reinterpret_cast<const char*>(nonce), sizeof nonce);
    const size_t at = out.size();
    // GCM output is as long as its input: a 10-byte secret gives 17 + 10 + 16 = 43 bytes, with the
    // tag at offset 27.
    out.resize(at + secret.size() + kTagBytes);
    auto* o = reinterpret_cast<unsigned char*>(out.data() + at);
    int len = 0;
    // The order is fixed: the call with a null output passes the authenticated data, which must
    // come before the text, and the tag exists only after EncryptFinal. The cipher reads 32 key
    // bytes, a length that Key has checked.
    if (!c.ctx || EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, k, nonce) != 1 ||
        EVP_EncryptUpdate(c.ctx, nullptr, &n, reinterpret_cast<const unsigned char*>(aad.data()),
                          static_cast<int>(aad.size())) != 1 ||
        EVP_EncryptUpdate(c.ctx, o, &len, reinterpret_cast<const unsigned char*>(secret.data()),
                          static_cast<int>(secret.size())) != 1 ||
        EVP_EncryptFinal_ex(c.ctx, o + len, &n) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagBytes, o + secret.size()) != 1)
    {
        WipeString(out);
        return false;
    }
    return true;
}

bool Unseal(const CSecret& key, std::string_view name, const std::string& file, CSecret& secret)
{
    // The size is tested first because `length` below is unsigned: a file of 33 bytes leaves 0, an
    // empty secret, while 32 would wrap around to a huge number.
    if (file.size() < sizeof kMagic + kNonceBytes + kTagBytes || file.compare(0, sizeof kMagic, kMagic, sizeof kMagic) != 0)
        return false;
    const auto* nonce = reinterpret_cast<const unsigned char*>(file.data() + sizeof kMagic);
    const size_t at = sizeof kMagic + kNonceBytes;
    const size_t length = file.size() - at - kTagBytes;
    const auto* sealed = reinterpret_cast<const unsigned char*>(file.data() + at);
    std::string tag(file, at + length, kTagBytes);
    const std::string aad = Aad(name);
    std::string plain(length, '\0');
    CipherCtx c;
    int n = 0, len = 0;
    // DecryptUpdate puts out text before it is verified. Only DecryptFinal compares the tag, which
    // has to be set before that call.
    const bool ok =
        c.ctx && EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr,
                                    reinterpret_cast<const unsigned char*>(key.View().data()), nonce) == 1 &&
        EVP_DecryptUpdate(c.ctx, nullptr, &n, reinterpret_cast<const unsigned char*>(aad.data()),
                          static_cast<int>(aad.size())) == 1 &&
        EVP_DecryptUpdate(c.ctx, reinterpret_cast<unsigned char*>(plain.data()), &len, sealed,
                          static_cast<int>(length)) == 1 &&
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) == 1 &&
        EVP_DecryptFinal_ex(c.ctx, reinterpret_cast<unsigned char*>(plain.data()) + len, &n) == 1;
    // Only verified text reaches the caller; otherwise `secret` is not touched and the unverified
    // text is wiped.
    if (ok)
        secret.Assign(plain);
    WipeString(plain);
    return ok;
}
} // namespace

// Takes an int, so a code outside the enum gets a text as well. The results are literals that the
// caller must not free.
const char* ProtectedStoreResultText(int code)
{
    switch (code)
    {
    case ProtectedStoreOk:
        return "OK";
    case ProtectedStoreNotFound:
        return "The secret is not in the protected store";
    case ProtectedStoreUnsafe:
        return "The protected store is open to other users";
    case ProtectedStoreDamaged:
        return "The protected store's secret cannot be unsealed";
    case ProtectedStoreIoError:
        return "The protected store cannot be read or written";
    case ProtectedStoreBadName:
        return "Not a name of the protected store";
    default:
        return "Unknown protected store result";
    }
}

CProtectedStore::CProtectedStore(std::string folder) : m_folder(folder.empty() ? DefaultFolder() : std::move(folder))
{
    // back() needs a non-empty string, which holds because an empty argument was replaced by
    // DefaultFolder(). The other methods append file names directly and rely on this slash.
    if (m_folder.back() != '/')
        m_folder += '/';
}

std::string CProtectedStore::DefaultFolder()
{
    std::string base;
    // Only an absolute XDG_CONFIG_HOME counts; a relative or empty one is passed over for HOME.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/')
        base = xdg;
    else if (const char* home = std::getenv("HOME"); home && home[0])
        base = std::string(home) + "/.config";
    else
        base = "/tmp";
    return JoinPath(base, "SelvoQuillbeam") + "/";
}

std::string CProtectedStore::EntryPath(std::string_view name) const
{
    // The suffix keeps entries apart from the key file: even the name "store.key" gives
    // store.key.secret.
    return m_folder + std::string(name) + kSuffix;
}

int CProtectedStore::CheckFolder(bool create, std::string* problem) const
{
    // With a trailing slash lstat would follow a link to its target; without it the link itself is
    // seen and refused below.
    const std::string folder = m_folder.substr(0, m_folder.size() - 1);
    struct stat st{};
    if (lstat(folder.c_str(), &st) != 0)
    {
        if (errno != ENOENT)
        {
            Say(problem, "Cannot reach " + folder + ": " + std::strerror(errno));
            return ProtectedStoreIoError;
        }
        if (!create)
            return ProtectedStoreNotFound;
        const size_t slash = folder.find_last_of('/');
        if (slash != std::string::npos && slash > 0)
            CreateDirectoryPath(folder.substr(0, slash));
        // EEXIST means that another process made the folder meanwhile. The second lstat reads what
        // is really there, so that folder passes the same checks as an old one.
        if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        {
            Say(problem, "Cannot create " + folder + ": " + std::strerror(errno));
            return ProtectedStoreIoError;
        }
        if (lstat(folder.c_str(), &st) != 0)
        {
            Say(problem, "Cannot reach " + folder + ": " + std::strerror(errno));
            return ProtectedStoreIoError;
        }
    }
    if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode))
    {
        Say(problem, folder + " is not a folder of its own (a link or a file); the protected store needs one.");
        return ProtectedStoreUnsafe;
    }
    if (st.st_uid != geteuid())
    {
        Say(problem, folder + " belongs to another user; the protected store uses only the user's own folder.");
        return ProtectedStoreUnsafe;
    }
    if ((st.st_mode & 077) != 0)
    {
        Say(problem, folder + " may be entered by other users; restrict it with \"chmod 700 " + folder + "\".");
        return ProtectedStoreUnsafe;
    }
    return ProtectedStoreOk;
}

int CProtectedStore::Key(bool create, CSecret& key, std::string* problem) const
{
    const std::string path = m_folder + kKeyFile;
    // The first pass may find no key and make one; the second reads it back from the file,
    // whichever process made it. The key handed out is thus the one on disk.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        std::string bytes;
        const int read = ReadPrivateFile(path, bytes, problem);
        if (read == ProtectedStoreOk)
        {
            const bool whole = bytes.size() == kKeyBytes;
            if (whole)
                key.Assign(bytes);
            WipeString(bytes);
            if (!whole)
            {
                Say(problem, path + " is not a key of the protected store.");
                return ProtectedStoreDamaged;
            }
            return ProtectedStoreOk;
        }
        // Only a missing key is made anew. An unsafe or unreadable one is left alone, since a new
        // key could not unseal the secrets already stored.
        if (read != ProtectedStoreNotFound || !create)
            return read;
        // Made once: the hard link fails when another process made the
        // key meanwhile, and that key is read instead.
        std::string fresh(kKeyBytes, '\0');
        if (RAND_bytes(reinterpret_cast<unsigned char*>(fresh.data()), static_cast<int>(fresh.size())) != 1)
        {
            Say(problem, "No random bytes for the protected store's key.");
            return ProtectedStoreIoError;
        }
        const std::string temp = WriteTemporary(m_folder, kKeyFile, fresh);
        WipeString(fresh);
        if (temp.empty())
        {
            Say(problem, "Cannot write in " + m_folder + ": " + std::strerror(errno));
            return ProtectedStoreIoError;
        }
        // A rename would replace a key that another process may already have sealed with; link
        // refuses instead. errno is saved before unlink can change it, and unlink removes just the
        // temporary name.
        const int linked = link(temp.c_str(), path.c_str());
        const int error = errno;
        unlink(temp.c_str());
        if (linked != 0 && error != EEXIST)
        {
            Say(problem, "Cannot write " + path + ": " + std::strerror(error));
            return ProtectedStoreIoError;
        }
        SyncFolder(m_folder);
    }
    Say(problem, "Cannot make the protected store's key " + path);
    return ProtectedStoreIoError;
}

int CProtectedStore::Read(std::string_view name, CSecret& secret, std::string* problem) const
{
    // Cleared before the first check, so a failed Read leaves no earlier secret with the caller.
    secret.Clear();
    if (!ValidName(name))
        return ProtectedStoreBadName;
    if (int r = CheckFolder(false, problem); r != ProtectedStoreOk)
        return r;
    std::string file;
    // Read before the key, so a secret that was never stored gives NotFound even when there is no
    // key yet.
    if (int r = ReadPrivateFile(EntryPath(name), file, problem); r != ProtectedStoreOk)
        return r;
    CSecret key;
    int r = Key(false, key, problem);
    // The entry exists but its key does not. NotFound would tell the caller that nothing is
    // stored, so the code is changed.
    if (r == ProtectedStoreNotFound)
    {
        Say(problem, "The key of the protected store " + m_folder + " is missing.");
        r = ProtectedStoreDamaged;
    }
    if (r == ProtectedStoreOk && !Unseal(key, name, file, secret))
    {
        Say(problem, EntryPath(name) + " cannot be unsealed with the store's key (edited or damaged).");
        r = ProtectedStoreDamaged;
    }
    WipeString(file);
    return r;
}

int CProtectedStore::Write(std::string_view name, std::string_view secret, std::string* problem) const
{
    if (!ValidName(name))
        return ProtectedStoreBadName;
    if (int r = CheckFolder(true, problem); r != ProtectedStoreOk)
        return r;
    CSecret key;
    if (int r = Key(true, key, problem); r != ProtectedStoreOk)
        return r;
    std::string sealed;
    if (!Seal(key, name, secret, sealed))
    {
        Say(problem, "Cannot seal the secret for the protected store.");
        return ProtectedStoreIoError;
    }
    const std::string temp = WriteTemporary(m_folder, std::string(name), sealed);
    WipeString(sealed);
    const std::string path = EntryPath(name);
    // rename replaces an older entry in one step; until then the former secret stays readable.
    if (temp.empty() || rename(temp.c_str(), path.c_str()) != 0)
    {
        const int error = errno;
        if (!temp.empty())
            unlink(temp.c_str());
        Say(problem, "Cannot write " + path + ": " + std::strerror(error));
        return ProtectedStoreIoError;
    }
    SyncFolder(m_folder);
    return ProtectedStoreOk;
}
