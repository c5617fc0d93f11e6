// The D3DES string cipher over Crypto++'s DES block function.
#include "base/CLCStringCipher.h"

#include <cryptopp/des.h>

#include <algorithm>
#include <cstring>

// Turns text into hex cipher text under a pass phrase. EncryptStringToHex hands the bytes to
// D3desProcess, which derives a key with D3desMakeKey, builds a CLCStringCipher from it and
// transforms the padded data block by block in place. The key derivation uses the same block
// transform, keyed with the default key below.
const uint8_t kD3desDefaultKey[kD3desKeySize] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                                 0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10,
                                                 0x89, 0xab, 0xcd, 0xef, 0x01, 0x23, 0x45, 0x67};

namespace
{
constexpr size_t kDesKey = CryptoPP::DES::DEFAULT_KEYLENGTH;
constexpr size_t kDesBlock = CryptoPP::DES::BLOCKSIZE;
// The key offsets 8 and 16 and the split of a 24-byte block into three parts rely on these sizes.
static_assert(kDesKey == 8 && kDesBlock == 8, "DES works on 8-byte keys and blocks");

std::unique_ptr<CryptoPP::BlockTransformation> MakeDes(const uint8_t* key, bool encrypt)
{
    if (encrypt)
        return std::make_unique<CryptoPP::DES::Encryption>(key, kDesKey);
    return std::make_unique<CryptoPP::DES::Decryption>(key, kDesKey);
}

// Between the DES passes the block's six 32-bit words are interleaved: the
// right word of each 8-byte part trades places with the left word of the
// next one.
void SwapWords(uint8_t block[kD3desBlockSize])
{
    // Words 0 1 2 3 4 5 become 0 2 1 4 3 5. The exchange is its own inverse, so decryption uses it
    // unchanged.
    std::swap_ranges(block + 4, block + 8, block + 8);
    std::swap_ranges(block + 12, block + 16, block + 16);
}

void ApplyToParts(const CryptoPP::BlockTransformation& des, uint8_t block[kD3desBlockSize])
{
    for (size_t part = 0; part < kD3desBlockSize; part += kDesBlock)
        des.ProcessBlock(block + part);
}
} // namespace

CLCStringCipher::CLCStringCipher(const uint8_t key[kD3desKeySize], bool encrypt)
{
    // Encryption runs E(k1), D(k2), E(k3); decryption undoes it with
    // D(k3), E(k2), D(k1).
    m_middle = MakeDes(key + 8, !encrypt);
    m_last = MakeDes(encrypt ? key + 16 : key, encrypt);
    m_first = MakeDes(encrypt ? key : key + 16, encrypt);
}

CLCStringCipher::~CLCStringCipher() = default;

void CLCStringCipher::TransformBlock(const uint8_t in[kD3desBlockSize], uint8_t out[kD3desBlockSize]) const
{
    // Working on a copy lets in and out be the same block, as both callers here pass them.
    uint8_t block[kD3desBlockSize];
    std::memcpy(block, in, kD3desBlockSize);
    ApplyToParts(*m_first, block);
    SwapWords(block);
    ApplyToParts(*m_middle, block);
    SwapWords(block);
    ApplyToParts(*m_last, block);
    std::memcpy(out, block, kD3desBlockSize);
}

void D3desMakeKey(const char* passPhrase, uint8_t key[kD3desKeySize])
{
    const CLCStringCipher folding(kD3desDefaultKey, true);
    std::memcpy(key, kD3desDefaultKey, kD3desKeySize);
    const char* p = passPhrase ? passPhrase : "";
    // Forces one round for an empty phrase, which would otherwise leave the default key
    // untransformed.
    bool first = true;
    while (*p != '\0' || first)
    {
        // A phrase of 30 characters takes two rounds: 24 characters, then 6 folded into the first
        // 6 bytes of the transformed key. The mask drops the top bit, so characters that differ
        // only there give the same key.
        for (size_t i = 0; i < kD3desKeySize && *p != '\0'; ++i, ++p)
            key[i] ^= static_cast<uint8_t>(*p & 0x7f);
        folding.TransformBlock(key, key);
        first = false;
    }
}

void D3desProcess(const uint8_t* bytes, size_t count, std::vector<uint8_t>* out, const char* passPhrase,
                  bool encrypt)
{
    // 30 bytes give 53 / 24 * 24 = 48, and the zeros filled in here serve as the padding. The
    // input must not lie inside *out, which is overwritten before the input is copied.
    out->assign((count + kD3desBlockSize - 1) / kD3desBlockSize * kD3desBlockSize, 0);
    // Leaves before the input pointer is used, so it may be null when the count is 0, as it is for
    // a null text.
    if (count == 0)
        return;
    uint8_t key[kD3desKeySize];
    D3desMakeKey(passPhrase, key);
    const CLCStringCipher cipher(key, encrypt);
    std::memcpy(out->data(), bytes, count);
    for (size_t at = 0; at < out->size(); at += kD3desBlockSize)
        cipher.TransformBlock(out->data() + at, out->data() + at);
}

bool EncryptStringToHex(const char* text, std::string* out, const char* passPhrase)
{
    static const char digits[] = "0123456789abcdef";
    std::vector<uint8_t> cipherText;
    const size_t length = text ? std::strlen(text) : 0;
    D3desProcess(reinterpret_cast<const uint8_t*>(text), length, &cipherText, passPhrase, true);
    // Cleared only after the text and pass phrase have been read, so either may point into *out.
    out->clear();
    out->reserve(cipherText.size() * 2);
    for (uint8_t b : cipherText)
    {
        // High digit first: 0xa7 is written as "a7".
        out->push_back(digits[b >> 4]);
        out->push_back(digits[b & 15]);
    }
    return true;
}
