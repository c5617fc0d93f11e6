// The big-endian bit reader, also past the end of its buffer.
#include "media/CBitReader.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// One four-byte buffer is read bit by bit, by bytes and in wide words, then started over with
// Reset; reads at the end give 0 and oversized skips stop there.
TEST(CBitReader, ReadsAndSkips)
{
    const std::vector<uint8_t> d = {0xA5, 0x3C, 0xFF, 0x01};
    CBitReader r(d.data(), d.size());
    EXPECT_EQ(1u, r.ReadBit());
    // 0xA5 is 1010 0101: after the leading 1 the other seven bits are 010 0101, 0x25.
    EXPECT_EQ(0x25u, r.ReadBits(7));
    EXPECT_EQ(0x3CFFu, r.ReadUInt16());
    EXPECT_EQ(8u, r.BitsLeft());
    EXPECT_EQ(0x01u, r.ReadUInt8());
    EXPECT_EQ(0u, r.ReadUInt8()); // at the end
    EXPECT_EQ(0u, r.ReadBits(64));
    EXPECT_EQ(0u, r.BytesLeft());

    r.Reset(d.data(), d.size());
    r.SkipBits(4);
    EXPECT_EQ(0x53CFF01u, r.ReadBits(28));
    r.Reset(d.data(), d.size());
    r.ReadBit();
    // One bit is used, so this moves on to byte 1, 0x3C.
    EXPECT_TRUE(r.NextByte());
    EXPECT_EQ(0x3Cu, r.ReadUInt8());
    EXPECT_TRUE(r.SeekByte(4));
    EXPECT_FALSE(r.SeekByte(5));
    EXPECT_TRUE(r.SeekByte(1));
    uint8_t two[2];
    EXPECT_TRUE(r.ReadBytes(two, 2));
    EXPECT_EQ(0xFF, two[1]);
    EXPECT_FALSE(r.ReadBytes(two, 2));
    r.SkipBits(~uint64_t(0)); // huge skips stay inside
    EXPECT_EQ(0u, r.BitsLeft());
    r.SkipBytes(~size_t(0));
    EXPECT_EQ(0u, r.ReadUInt32());
}
} // namespace
