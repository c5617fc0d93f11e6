// The scramble table, the payload cipher and the password key.
#include "media/RecPayloadCipher.h"

#include "base/CLCMD5.h"

#include <cryptopp/aes.h>
#include <cryptopp/modes.h>

#include <array>
#include <bit>
#include <cstring>

namespace
{
static_assert(std::endian::native == std::endian::little, "scrambled data is defined on little-endian words");

// Part of the stored format of scrambled sectors and ".rec" payloads: word
// k is the (k+1)-th output of Marsaglia's xorshift32 generator (shifts 13,
// 17, 5) from the seed 0x2545F491, the loop store's table word for word.
constexpr std::array<uint32_t, kRecScrambleTableBytes / 4> MakeTable()
{
    std::array<uint32_t, kRecScrambleTableBytes / 4> t{};
    uint32_t x = 0x2545F491u;
    for (auto& w : t)
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        w = x;
    }
    return t;
}

constexpr std::array<uint32_t, kRecScrambleTableBytes / 4> kTable = MakeTable();

template <class Mode>
bool Transform(const uint8_t key[kRecKeyBytes], uint8_t* data, size_t length)
{
    const size_t whole = length - length % CryptoPP::AES::BLOCKSIZE;
    if (whole == 0)
        return true;
    try
    {
        const uint8_t iv[CryptoPP::AES::BLOCKSIZE] = {};
        Mode mode(key, kRecKeyBytes, iv);
        mode.ProcessData(data, data, whole);
        return true;
    }
    catch (const CryptoPP::Exception&)
    {
        return false;
    }
}
} // namespace

uint8_t RecScrambleTableByte(size_t k)
{
    k %= kRecScrambleTableBytes;
    return static_cast<uint8_t>(kTable[k / 4] >> (8 * (k % 4)));
}

void RecScramble(uint32_t key, void* buffer, size_t length)
{
    auto* bytes = static_cast<uint8_t*>(buffer);
    const size_t words = length / 4;
    for (size_t i = 0; i < words; ++i)
    {
        uint32_t w;
        std::memcpy(&w, bytes + 4 * i, 4);
        w ^= key ^ kTable[i % kTable.size()];
        std::memcpy(bytes + 4 * i, &w, 4);
    }
    for (size_t p = 4 * words; p < length; ++p)
        bytes[p] ^= static_cast<uint8_t>(RecScrambleTableByte(p) ^ (key & 0xFFu));
}

void RecPasswordKey(std::string_view password, uint8_t key[kRecKeyBytes])
{
    CLCMD5::Digest(password.data(), password.size(), key);
}

bool RecEncrypt(const uint8_t key[kRecKeyBytes], uint8_t* data, size_t length)
{
    return Transform<CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption>(key, data, length);
}

bool RecDecrypt(const uint8_t key[kRecKeyBytes], uint8_t* data, size_t length)
{
    return Transform<CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption>(key, data, length);
}
