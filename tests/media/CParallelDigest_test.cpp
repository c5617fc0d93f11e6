// The side-by-side MD5 and SHA-1 digest against OpenSSL's one-shot digests,
// over lengths around its batch size and with digests taken midway.
#include "media/CParallelDigest.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstring>
#include <vector>

namespace
{
// The MD5 takes the first 16 bytes and the SHA-1 the 20 after them, the layout Peek must produce.
std::vector<uint8_t> Expected(const std::vector<uint8_t>& bytes, size_t length)
{
    std::vector<uint8_t> out(CParallelDigest::kDigestBytes);
    unsigned int n = 0;
    EVP_Digest(bytes.data(), length, out.data(), &n, EVP_md5(), nullptr);
    EVP_Digest(bytes.data(), length, out.data() + 16, &n, EVP_sha1(), nullptr);
    return out;
}
} // namespace

TEST(CParallelDigestTest, MatchesOneShotDigestsAtEveryCut)
{
    constexpr size_t kBatch = 256 * 1024;
    struct Row
    {
        const char* m_name;
        size_t m_length;
        size_t m_piece; // bytes per Update
    } rows[] = {
        {"nothing", 0, 1},
        {"one byte", 1, 1},
        {"a batch less one", kBatch - 1, 4096},
        {"one batch", kBatch, kBatch},
        {"a batch and one", kBatch + 1, 8192},
        {"several batches in odd pieces", 3 * kBatch + 17, 1000},
        {"one large piece", 5 * kBatch + 3, 5 * kBatch + 3},
    };
    std::vector<uint8_t> bytes(5 * kBatch + 17);
    // The product is formed before the shift, so a byte is bits 24 to 31 of it. Unlike a plain
    // counter, this does not repeat every 256 bytes, so swapped or repeated pieces change the
    // digest.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
    // One object serves all rows, so Restart must drop the state of the row before.
    CParallelDigest digest;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.m_name);
        ASSERT_TRUE(digest.Restart());
        uint8_t got[CParallelDigest::kDigestBytes];
        // With length 0 the loop never runs, and the Peek after it must give the digests of no
        // data.
        for (size_t at = 0; at < row.m_length; at += row.m_piece)
        {
            digest.Update(bytes.data() + at, std::min(row.m_piece, row.m_length - at));
            // A digest taken midway leaves the running one unchanged.
            if (at == row.m_length / 2 / row.m_piece * row.m_piece)
            {
                const size_t done = std::min(at + row.m_piece, row.m_length);
                ASSERT_TRUE(digest.Peek(got));
                EXPECT_EQ(std::vector<uint8_t>(got, got + sizeof got), Expected(bytes, done));
            }
        }
        ASSERT_TRUE(digest.Peek(got));
        EXPECT_EQ(std::vector<uint8_t>(got, got + sizeof got), Expected(bytes, row.m_length));
    }
}
