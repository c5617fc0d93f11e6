// The scramble table, the payload cipher and the password key.
#include "media/RecPayloadCipher.h"

#include "base/CLCMD5.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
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

constexpr size_t kAesBlockBytes = 16;

// One cipher context per thread and direction, keyed once and reused:
// records are transformed one after another under the same key, each from
// the all-zero vector, so a record costs its blocks and no key schedule.
class CCachedCipher
{
public:
    explicit CCachedCipher(bool encrypt) : m_encrypt(encrypt) {}
    ~CCachedCipher()
    {
        EVP_CIPHER_CTX_free(m_context); // cleanses the key schedule
        OPENSSL_cleanse(m_key, sizeof m_key);
    }
    CCachedCipher(const CCachedCipher&) = delete;
    CCachedCipher& operator=(const CCachedCipher&) = delete;

    bool Transform(const uint8_t key[kRecKeyBytes], uint8_t* data, size_t length)
    {
        const size_t whole = length - length % kAesBlockBytes;
        if (whole == 0)
            return true;
        static const uint8_t kZeroVector[kAesBlockBytes] = {};
        if (!m_context)
        {
            m_context = EVP_CIPHER_CTX_new();
            if (!m_context)
                return false;
            m_keyed = false;
        }
        const bool sameKey = m_keyed && std::memcmp(m_key, key, kRecKeyBytes) == 0;
        // A new key sets the whole context; the same key only restarts the
        // chain from the zero vector.
        const int ready = EVP_CipherInit_ex(m_context, sameKey ? nullptr : EVP_aes_128_cbc(), nullptr,
                                            sameKey ? nullptr : key, kZeroVector, m_encrypt ? 1 : 0);
        if (ready != 1)
        {
            m_keyed = false;
            return false;
        }
        if (!sameKey)
        {
            EVP_CIPHER_CTX_set_padding(m_context, 0);
            std::memcpy(m_key, key, kRecKeyBytes);
            m_keyed = true;
        }
        for (size_t done = 0; done < whole;)
        {
            const int piece = static_cast<int>(std::min<size_t>(whole - done, INT_MAX / 32 * 16));
            int out = 0;
            if (EVP_CipherUpdate(m_context, data + done, &out, data + done, piece) != 1 || out != piece)
            {
                m_keyed = false;
                return false;
            }
            done += static_cast<size_t>(piece);
        }
        return true;
    }

private:
    bool m_encrypt;
    EVP_CIPHER_CTX* m_context = nullptr;
    bool m_keyed = false;
    uint8_t m_key[kRecKeyBytes] = {};
};

bool Transform(bool encrypt, const uint8_t key[kRecKeyBytes], uint8_t* data, size_t length)
{
    thread_local CCachedCipher encryption(true);
    thread_local CCachedCipher decryption(false);
    return (encrypt ? encryption : decryption).Transform(key, data, length);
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
    return Transform(true, key, data, length);
}

bool RecDecrypt(const uint8_t key[kRecKeyBytes], uint8_t* data, size_t length)
{
    return Transform(false, key, data, length);
}
