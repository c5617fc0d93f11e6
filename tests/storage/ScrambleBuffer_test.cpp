// The payload scrambler: round trips, the key and table arithmetic, and the
// fixed table itself.
#include "storage/ScrambleBuffer.h"


#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
// Checks an in-place scrambler that XORs data with a repeating table and a key, so that the same
// call scrambles and restores. Four-byte words take the key as a word, and the one to three bytes
// left over take its low byte. Pattern supplies repeatable input, while zeros scrambled with key 0
// become the table bytes themselves.
std::vector<uint8_t> Pattern(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(i * 31 + 7);
    return v;
}
} // namespace

TEST(ScrambleBuffer, TwiceWithTheSameKeyRestores)
{
    const struct
    {
        const char* name;
        uint32_t key;
        // 1003 is 250 words and three bytes; 2049 is four passes over the 512-byte table and one
        // byte.
        size_t length;
    } rows[] = {{"empty", 9, 0},           {"three bytes", 0xABCDEF12, 3}, {"one word", 1, 4},
                {"sector", 7, 4096},       {"odd tail", 0xFFFFFFFF, 1003}, {"past the table", 123456, 2049}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        const auto original = Pattern(row.length);
        auto data = original;
        ScrambleBuffer(row.key, data.data(), data.size());
        // An empty buffer has nothing to change, so a difference is asked for only from one word
        // up.
        if (row.length >= 4)
            EXPECT_NE(data, original);
        ScrambleBuffer(row.key, data.data(), data.size());
        EXPECT_EQ(data, original);
    }
}

TEST(ScrambleBuffer, ShortBufferUsesTableBytesAndLowKeyByte)
{
    std::vector<uint8_t> data = {0x10, 0x20, 0x30, 0x99};
    EXPECT_EQ(ScrambleBuffer(0x1234567A, data.data(), 3), 3);
    // The first byte becomes 0x10 ^ table byte 0 ^ 0x7A, the low byte of the key.
    for (size_t j = 0; j < 3; ++j)
        EXPECT_EQ(data[j], static_cast<uint8_t>((0x10 * (j + 1)) ^ ScrambleTableByte(j) ^ 0x7A)) << j;
    EXPECT_EQ(data[3], 0x99) << "bytes past the length stay";
}

TEST(ScrambleBuffer, KeysDifferByTheirXorInEveryWordAndTailByte)
{
    const auto original = Pattern(1003);
    auto a = original, b = original;
    ScrambleBuffer(7, a.data(), a.size());
    ScrambleBuffer(8, b.data(), b.size());
    for (size_t w = 0; w < 1000; w += 4)
    {
        uint32_t x, y;
        std::memcpy(&x, &a[w], 4);
        std::memcpy(&y, &b[w], 4);
        // Data and table are the same in both buffers and cancel out, which leaves 7 ^ 8 = 15.
        ASSERT_EQ(x ^ y, 15u) << w;
    }
    for (size_t t = 1000; t < 1003; ++t)
        EXPECT_EQ(a[t] ^ b[t], 15) << t;
}

TEST(ScrambleBuffer, TableRestartsEvery512Bytes)
{
    std::vector<uint8_t> zeros(1000, 0);
    ScrambleBuffer(0, zeros.data(), zeros.size());
    for (size_t i = 512; i < 1000; ++i)
        ASSERT_EQ(zeros[i], zeros[i - 512]) << i;
}

// Scrambled sectors on disk depend on the table: its digest must never
// change.
TEST(ScrambleBuffer, TableIsFixed)
{
    std::vector<uint8_t> zeros(kScrambleTableBytes, 0);
    ScrambleBuffer(0, zeros.data(), zeros.size());
    for (size_t k = 0; k < kScrambleTableBytes; ++k)
        ASSERT_EQ(zeros[k], ScrambleTableByte(k));
    // Puts the word together with zeros[0] lowest. The cast keeps a top byte of 0x80 or more from
    // being shifted into the sign bit of an int.
    EXPECT_EQ(zeros[0] | (zeros[1] << 8) | (zeros[2] << 16) | (static_cast<uint32_t>(zeros[3]) << 24), 0xE124B63Au)
        << "first word: the first xorshift32 output from 0x2545F491";
}
