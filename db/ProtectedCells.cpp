/*
 * Turns cell texts into two stored forms, one that can be read back and one that can only be
 * compared. The reversible pair derives its pass phrase from the shared key constant on each call,
 * so replacing the constant affects the very next call. The password pair packs prefix, iteration
 * count, salt and digest into one string, and the comparison takes its parameters back out of it
 * to repeat the derivation. Both pairs use the hex helpers to decode what was stored.
 */
#include "db/ProtectedCells.h"

#include "base/CLCStringCipher.h"
#include "base/MD5Routines.h"
#include "base/CSecret.h"

#include <cryptopp/hmac.h>
#include <cryptopp/osrng.h>
#include <cryptopp/pwdbased.h>
#include <cryptopp/sha.h>

#include <charconv>
#include <mutex>
#include <vector>

namespace
{
// The built-in key constant of variant 1; stored values depend on it.
constexpr char kDefaultConstant[] = "Qb7k";
constexpr size_t kConstantLength = 4;
static_assert(sizeof kDefaultConstant == kConstantLength + 1, "four characters");

constexpr std::string_view kHashPrefix = "pbkdf2-sha256$";
constexpr size_t kSaltBytes = 16;
constexpr size_t kDigestBytes = 32;

struct Constant
{
    std::mutex lock;
    // Kept at four non-zero characters, because SetCellCipherConstant refuses anything else.
    std::string value = kDefaultConstant; // guarded by lock
};

Constant& TheConstant()
{
    // Built on the first call, with initialisation that C++ makes thread-safe, so callers need no
    // set-up order.
    static Constant constant;
    return constant;
}

std::string PassPhrase()
{
    // Works on a copy, so the lock is free again before the hashing. The mutex is not recursive:
    // calling this while holding it would deadlock.
    const std::string constant = CellCipherConstant();
    char hex[kMD5HexSize];
    MD5HexOfString(constant.c_str(), hex);
    return hex;
}

std::string ToHex(const uint8_t* bytes, size_t count)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(count * 2);
    for (size_t i = 0; i < count; ++i)
    {
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 15]);
    }
    return out;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Accepts either letter case; "4f" gives 4 << 4 | 15 = 79. On a bad digit `out` keeps the bytes
// decoded so far, so use it only after true.
bool FromHex(std::string_view hex, std::vector<uint8_t>* out)
{
    if (hex.size() % 2 != 0)
        return false;
    out->clear();
    out->reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2)
    {
        const int high = HexDigit(hex[i]);
        const int low = HexDigit(hex[i + 1]);
        if (high < 0 || low < 0)
            return false;
        out->push_back(static_cast<uint8_t>(high << 4 | low));
    }
    return true;
}

// Equal lengths and bytes, in a time that does not depend on where they
// differ.
bool SameBytes(const uint8_t* a, const uint8_t* b, size_t count)
{
    // A bit once set stays set, so zero at the end means every pair matched. A count of 0 also
    // yields true, hence callers check the sizes first.
    uint8_t difference = 0;
    for (size_t i = 0; i < count; ++i)
        difference |= static_cast<uint8_t>(a[i] ^ b[i]);
    return difference == 0;
}

void Pbkdf2(std::string_view password, const uint8_t* salt, size_t saltSize, unsigned iterations,
            uint8_t digest[kDigestBytes])
{
    CryptoPP::PKCS5_PBKDF2_HMAC<CryptoPP::SHA256> kdf;
    kdf.DeriveKey(digest, kDigestBytes, 0, reinterpret_cast<const CryptoPP::byte*>(password.data()),
                  password.size(), salt, saltSize, iterations);
}
} // namespace

std::string ProtectCellText(std::string_view text)
{
    const std::string phrase = PassPhrase();
    CSecret copy(text); // the cipher takes a terminated text
    std::string out;
    EncryptStringToHex(copy.CStr(), &out, phrase.c_str());
    return out;
}

bool RevealCellText(std::string_view stored, std::string* text)
{
    std::vector<uint8_t> bytes;
    // The block check must precede the cipher, which works on whole blocks. True vouches for the
    // form only: text stored under another constant is not detected here.
    if (!FromHex(stored, &bytes) || bytes.size() % kD3desBlockSize != 0)
        return false;
    const std::string phrase = PassPhrase();
    std::vector<uint8_t> plain;
    D3desProcess(bytes.data(), bytes.size(), &plain, phrase.c_str(), false);
    size_t length = plain.size();
    while (length > 0 && plain[length - 1] == 0)
        --length; // the zero padding of the last block
    text->assign(reinterpret_cast<const char*>(plain.data()), length);
    // Clears the working copy of the plain text; the caller's `text` still holds it.
    WipeBytes(plain.data(), plain.size());
    return true;
}

bool SetCellCipherConstant(std::string_view constant4)
{
    // A zero byte would end the constant early where PassPhrase hands it on as a terminated
    // string.
    if (constant4.size() != kConstantLength || constant4.find('\0') != std::string_view::npos)
        return false;
    Constant& constant = TheConstant();
    std::scoped_lock lock(constant.lock);
    constant.value.assign(constant4);
    return true;
}

std::string CellCipherConstant()
{
    Constant& constant = TheConstant();
    std::scoped_lock lock(constant.lock);
    return constant.value;
}

std::string DefaultCellCipherConstant()
{
    return kDefaultConstant;
}

// The salt is fresh each time, so hashing one password twice gives different strings; compare
// through CellPasswordMatches, not by equality.
std::string HashCellPassword(std::string_view password)
{
    uint8_t salt[kSaltBytes];
    try
    {
        CryptoPP::AutoSeededRandomPool random;
        random.GenerateBlock(salt, sizeof salt);
    }
    catch (const CryptoPP::Exception&)
    {
        // CellPasswordMatches rejects an empty stored value, so this result matches no password.
        return {};
    }
    uint8_t digest[kDigestBytes];
    Pbkdf2(password, salt, sizeof salt, kCellHashIterations, digest);
    // With 310000 iterations the length is 14 + 6 + 1 + 32 + 1 + 64 = 118 characters.
    return std::string(kHashPrefix) + std::to_string(kCellHashIterations) + "$" + ToHex(salt, sizeof salt) +
           "$" + ToHex(digest, sizeof digest);
}

bool CellPasswordMatches(std::string_view stored, std::string_view password)
{
    // 32 characters mean bare MD5 hex unless the prefix shows otherwise.
    if (stored.size() == 2 * kMD5DigestSize && stored.substr(0, kHashPrefix.size()) != kHashPrefix)
    {
        // The unsalted MD5 form of earlier values.
        std::vector<uint8_t> expected;
        if (!FromHex(stored, &expected))
            return false;
        MD5Context context;
        MD5Init(context);
        MD5Update(context, password.data(), password.size());
        uint8_t digest[kMD5DigestSize];
        MD5Final(digest, context);
        return SameBytes(digest, expected.data(), kMD5DigestSize);
    }
    if (stored.substr(0, kHashPrefix.size()) != kHashPrefix)
        return false;
    // For a new hash `rest` has its separators at 6 and 39, leaving 32 salt digits between them.
    std::string_view rest = stored.substr(kHashPrefix.size());
    const size_t first = rest.find('$');
    if (first == std::string_view::npos)
        return false;
    const size_t second = rest.find('$', first + 1);
    if (second == std::string_view::npos)
        return false;
    unsigned iterations = 0;
    const std::string_view count = rest.substr(0, first);
    auto [end, error] = std::from_chars(count.data(), count.data() + count.size(), iterations);
    // The whole field must be digits, so "12x" fails, as do an empty or overflowing count. The
    // upper limit bounds the time one stored value can cost.
    if (error != std::errc() || end != count.data() + count.size() || iterations == 0 ||
        iterations > kCellHashMaxIterations)
        return false;
    std::vector<uint8_t> salt, expected;
    // The digest size must be exact, since SameBytes reads kDigestBytes from it.
    if (!FromHex(rest.substr(first + 1, second - first - 1), &salt) || salt.empty() ||
        !FromHex(rest.substr(second + 1), &expected) || expected.size() != kDigestBytes)
        return false;
    uint8_t digest[kDigestBytes];
    Pbkdf2(password, salt.data(), salt.size(), iterations, digest);
    return SameBytes(digest, expected.data(), kDigestBytes);
}
