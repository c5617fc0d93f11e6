// The value cipher: one AES-256-CBC encryptor restarted from the fixed
// initialisation vector for every value, so equal values give equal
// protected forms and stored forms can be compared.
#include "db/CValueCipher.h"

#include <cryptopp/aes.h>
#include <cryptopp/filters.h>
#include <cryptopp/modes.h>
#include <cryptopp/sha.h>

#include <cstring>
#include <mutex>

// Turns a value into its protected text: ValueEncoder finds the encoder by id and puts the
// format's prefix before the text, then EncryptAes256 encrypts, hex-encodes and labels the result.
// One process-wide Cipher holds the key and the encryptor, and its mutex covers encrypting as well
// as rekeying, since both change the encryptor's state. A new key constant affects only values
// encrypted after it is set.
const unsigned char kValueCipherInitVector[16] = {0x3A, 0x91, 0x5C, 0x07, 0xE2, 0x4B, 0x68, 0xD1,
                                                  0x2F, 0xB6, 0x83, 0x1E, 0x75, 0xC9, 0x40, 0x9D};

namespace
{
// The built-in key constant; stored protected values depend on it.
constexpr unsigned char kDefaultKeyConstant[32] = {
    0x51, 0x42, 0x2D, 0x76, 0x61, 0x6C, 0x75, 0x65, 0x2D, 0x63, 0x69, 0x70, 0x68, 0x65, 0x72, 0x2D,
    0x6B, 0x65, 0x79, 0x2D, 0x63, 0x6F, 0x6E, 0x73, 0x74, 0x61, 0x6E, 0x74, 0x2D, 0x76, 0x31, 0x2E};

const unsigned char* const kInitVector = kValueCipherInitVector;

struct Cipher
{
    std::mutex lock;
    unsigned char key[32]; // guarded by lock
    CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption encryption; // guarded by lock

    Cipher() { Rekey(std::string_view(reinterpret_cast<const char*>(kDefaultKeyConstant), 32)); }

    // The caller holds lock, except in the constructor, where no other thread can reach the object
    // yet.
    void Rekey(std::string_view constant)
    {
        std::string digest = Sha256(constant);
        std::memcpy(key, digest.data(), sizeof key);
        encryption.SetKeyWithIV(key, sizeof key, kInitVector);
    }
};

Cipher& TheCipher()
{
    // Built on first use; the language makes concurrent first callers wait until the constructor
    // has finished.
    static Cipher cipher;
    return cipher;
}

std::string Aes256Encoder(std::string_view text)
{
    return EncryptAes256(text);
}

struct EncoderEntry
{
    int id;
    std::string (*encode)(std::string_view);
};
// The null encode ends the table, and the search in ValueEncoder stops on it.
const EncoderEntry kEncoders[] = {{kValueEncoderAes256, Aes256Encoder}, {0, nullptr}};
} // namespace

std::string Sha256(std::string_view bytes)
{
    std::string digest(CryptoPP::SHA256::DIGESTSIZE, '\0');
    CryptoPP::SHA256().CalculateDigest(reinterpret_cast<CryptoPP::byte*>(digest.data()),
                                       reinterpret_cast<const CryptoPP::byte*>(bytes.data()), bytes.size());
    return digest;
}

std::string HexEncode(std::string_view bytes)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes)
    {
        // The high half comes first: 0x3A gives '3', then 'A'.
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

std::string AesEncrypt(std::string_view bytes)
{
    Cipher& cipher = TheCipher();
    std::scoped_lock lock(cipher.lock);
    // CBC chains each block to the one before, also across messages, so without this restart the
    // same value would encrypt differently each time.
    cipher.encryption.Resynchronize(kInitVector);
    std::string out;
    // The source pumps all its input during construction and owns the filter and sink, so out is
    // complete on the next line. Padding adds 1 to 16 bytes: empty input gives 16 bytes, 16 bytes
    // give 32.
    CryptoPP::StringSource source(reinterpret_cast<const CryptoPP::byte*>(bytes.data()), bytes.size(), true,
                                  new CryptoPP::StreamTransformationFilter(
                                      cipher.encryption, new CryptoPP::StringSink(out),
                                      CryptoPP::BlockPaddingSchemeDef::PKCS_PADDING));
    return out;
}

std::string EncryptAes256(std::string_view text)
{
    return "aes256:" + HexEncode(AesEncrypt(text));
}

char* ValueEncoder(const char* text, int format, int encoderId)
{
    if (!text)
        return nullptr;
    const EncoderEntry* entry = kEncoders;
    while (entry->encode && entry->id != encoderId)
        ++entry;
    if (!entry->encode)
        return nullptr;
    const char* prefix = format == kValueFormatPlain ? "plain:" : format == kValueFormatMd5 ? "md5:" : nullptr;
    if (!prefix)
        return nullptr;
    // The prefix is encrypted with the text. For format 1 and "abc", the 9 bytes of "plain:abc"
    // pad to 16, giving "aes256:" plus 32 hex digits.
    std::string encoded = entry->encode(std::string(prefix) + text);
    char* out = new char[encoded.size() + 1];
    std::memcpy(out, encoded.c_str(), encoded.size() + 1);
    return out;
}

bool SetValueCipherKeyConstant(std::string_view constant32)
{
    if (constant32.size() != 32)
        return false;
    Cipher& cipher = TheCipher();
    std::scoped_lock lock(cipher.lock);
    cipher.Rekey(constant32);
    return true;
}

std::string DefaultValueCipherKeyConstant()
{
    return std::string(reinterpret_cast<const char*>(kDefaultKeyConstant), 32);
}
