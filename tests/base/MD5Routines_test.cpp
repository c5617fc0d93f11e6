// The MD5 routines against md5sum, for inputs around the block and padding
// boundaries and a large buffer.
#include "base/MD5Routines.h"

#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace
{
// Checks the MD5 code by comparing its hex digests with those printed by the md5sum command. Each
// size case fills a buffer with repeatable bytes, writes it to a temporary file for md5sum, then
// hashes the same bytes in one update and again in many. Short texts go through the one-call
// string routine in a separate test. Both tests require md5sum.
struct Md5Case
{
    const char* name;
    size_t size;
};

std::vector<uint8_t> MakeBytes(size_t size)
{
    std::vector<uint8_t> bytes(size);
    // The xor-shift steps map zero to zero, so the start value must not be zero; a fixed one gives
    // the same bytes on every run.
    uint32_t x = 2463534242u;
    for (auto& b : bytes)
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    return bytes;
}

std::string Md5sumOf(const TempDir& dir, const std::vector<uint8_t>& bytes)
{
    const std::string path = dir.File("input.bin");
    FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (!f)
        return {};
    if (!bytes.empty())
        std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    int status = -1;
    std::string out = RunCommand("md5sum '" + path + "'", &status);
    EXPECT_EQ(status, 0);
    return out.substr(0, 32);
}

class MD5RoutinesTest : public ::testing::TestWithParam<Md5Case>
{
};

TEST_P(MD5RoutinesTest, MatchesMd5sumWholeAndInPieces)
{
    QB_REQUIRE_TOOLS("md5sum");
    TempDir dir;
    const std::vector<uint8_t> bytes = MakeBytes(GetParam().size);
    const std::string expected = Md5sumOf(dir, bytes);
    ASSERT_EQ(expected.size(), 32u);

    MD5Context ctx;
    MD5Init(ctx);
    MD5Update(ctx, bytes.data(), bytes.size());
    uint8_t digest[kMD5DigestSize];
    MD5Final(digest, ctx);
    char hex[kMD5HexSize];
    MD5DigestToHex(digest, hex);
    EXPECT_EQ(std::string(hex), expected);

    // Fed in uneven pieces that straddle the 64-byte blocks; the context
    // starts over after a final, so it is reused here.
    MD5Init(ctx);
    // The steps run 1, 3, 7, 15, 31 and so on; 65 bytes are fed as 1, 3, 7, 15, 31 and 8, the last
    // piece crossing offset 64.
    for (size_t at = 0, step = 1; at < bytes.size(); at += step, step = step * 2 + 1)
        MD5Update(ctx, bytes.data() + at, std::min(step, bytes.size() - at));
    MD5Final(digest, ctx);
    MD5DigestToHex(digest, hex);
    EXPECT_EQ(std::string(hex), expected);
}

// Padding needs one marker byte and eight length bytes: 55 + 9 fills one block exactly, while 56
// bytes force a second.
INSTANTIATE_TEST_SUITE_P(Sizes, MD5RoutinesTest,
                         ::testing::Values(Md5Case{"empty", 0}, Md5Case{"one_byte", 1},
                                           Md5Case{"bytes_55", 55}, Md5Case{"bytes_56", 56},
                                           Md5Case{"bytes_64", 64}, Md5Case{"bytes_65", 65},
                                           Md5Case{"ten_megabytes", 10u * 1024 * 1024}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MD5HexOfStringTest, MatchesMd5sumOfTheTextWithoutTerminator)
{
    QB_REQUIRE_TOOLS("md5sum");
    const char* texts[] = {
        "",
        "a",
        "abc",
        "message digest",
        "pässwörd with UTF-8",
        "12345678901234567890123456789012345678901234567890123456789012345678901234567890"};
    for (const char* text : texts)
    {
        SCOPED_TRACE(text);
        char hex[kMD5HexSize];
        EXPECT_EQ(MD5HexOfString(text, hex), 1);
        int status = -1;
        // printf '%s' adds no newline, which would change the digest. The text stands in single
        // quotes, so it must not contain one.
        std::string expected = RunCommand("printf '%s' '" + std::string(text) + "' | md5sum", &status);
        ASSERT_EQ(status, 0);
        EXPECT_EQ(std::string(hex), expected.substr(0, 32));
        EXPECT_EQ(hex[32], '\0');
    }
}
} // namespace
