// RTP header writing, parsing and the timestamp mapping.
#include "base/net/RtpFraming.h"

#include <gtest/gtest.h>

#include <vector>

// Pins down the RTP framing functions by expected results: BuildRtpHeader byte by byte,
// ParseRtpHeader over whole and damaged datagrams, and the two conversions between time and
// timestamp. Times are counts of 100 ns, so 10000000 is one second, and a timestamp is the low 32
// bits of the count of clock units. The parse tests lay out their datagrams by hand and so do not
// depend on the header writer. The last test chains both conversions, as sender and receiver
// would, and compares steps in time instead of absolute times.
TEST(RtpFraming, HeaderBytes)
{
    struct Row
    {
        const char* name;
        uint8_t payloadType;
        uint8_t marker;
        uint16_t sequence;
        // Bit 0 of the marker argument lands in bit 7, above the payload type: 96 is even and
        // gives 0x00, 97 is odd and gives 0x80.
        uint8_t byte1;
    };
    const Row rows[] = {
        {"marker 1, type 0", 0, 1, 0x1234, 0x80},
        {"marker byte 96 sends bit 0", 0, 96, 1, 0x00},
        {"marker byte 97 sends bit 1", 0, 97, 1, 0x80},
        {"type 7", 7, 0, 0xFFFF, 0x07},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        uint8_t h[12];
        BuildRtpHeader(h, r.payloadType, r.marker, r.sequence, 0x01020304, 0xA1B2C3D4);
        EXPECT_EQ(h[0], 0x80);
        EXPECT_EQ(h[1], r.byte1);
        EXPECT_EQ(h[2], r.sequence >> 8);
        EXPECT_EQ(h[3], r.sequence & 0xFF);
        // Timestamp and SSRC are both expected most significant byte first, whatever the byte
        // order of the host.
        EXPECT_EQ(std::vector<uint8_t>(h + 4, h + 12), (std::vector<uint8_t>{1, 2, 3, 4, 0xA1, 0xB2, 0xC3, 0xD4}));
    }
}

TEST(RtpFraming, TimestampOfOneSecondAt90kHz)
{
    EXPECT_EQ(RtpTimestampFromTime(10000000, 90000), 90000u);
    EXPECT_EQ(RtpTimestampFromTime(10000000, 8000), 8000u);
    // Low 32 bits of the count of clock units: 2^32 + 5 units.
    EXPECT_EQ(RtpTimestampFromTime(((int64_t{1} << 32) + 5) * 10000000 / 8000, 8000), 5u);
}

TEST(RtpFraming, ParseChecks)
{
    struct Row
    {
        const char* name;
        std::vector<uint8_t> datagram;
        int result;
        uint32_t payloadOffset;
        uint32_t payloadLength;
        // Counts the 4-byte extension header too: L=2 gives 4 + 2 * 4 = 12, which moves the
        // payload from 12 to 24.
        uint32_t extensionLength;
    };
    auto base = [](size_t n, uint8_t first) {
        std::vector<uint8_t> d(n, 0xEE);
        d[0] = first;
        d[1] = 0x00;
        return d;
    };
    // Below 16 bytes there is no room for an extension header, so only the X bit in the first byte
    // is set and the parser has to refuse the datagram.
    auto withExt = [&](size_t n, uint8_t words, uint8_t first = 0x90) {
        auto d = base(n, first);
        if (n >= 16)
        {
            d[12] = 0xBE;
            d[13] = 0xDE;
            d[14] = 0;
            d[15] = words;
        }
        return d;
    };
    auto csrc = [&](size_t n, uint8_t count) { return base(n, static_cast<uint8_t>(0x80 | count)); };
    auto padded = [&](size_t n, uint8_t pad) {
        // 0xA0 is version 2 with the padding bit; the last byte holds the padding count. Of 20
        // bytes 8 follow the header, so a count of 3 leaves 5 and a count of 9 is too large.
        auto d = base(n, 0xA0);
        d[n - 1] = pad;
        return d;
    };
    const Row rows[] = {
        {"11 bytes", base(11, 0x80), RtpParseTooShort, 0, 0, 0},
        {"12 bytes, empty payload", base(12, 0x80), RtpParseOk, 12, 0, 0},
        {"version 1", base(20, 0x40), RtpParseBadVersion, 0, 0, 0},
        {"12 bytes with X", withExt(12, 0), RtpParseBadExtension, 0, 0, 0},
        {"X, L=2, 30 bytes", withExt(30, 2), RtpParseOk, 24, 6, 12},
        {"X, L=2, 24 bytes", withExt(24, 2), RtpParseOk, 24, 0, 12},
        {"X, L=2, 23 bytes", withExt(23, 2), RtpParseBadExtension, 0, 0, 0},
        {"two CSRC", csrc(28, 2), RtpParseOk, 20, 8, 0},
        {"CSRC list past the end", csrc(20, 3), RtpParseBadCsrc, 0, 0, 0},
        {"CSRC then extension", [&] {
             // 0x91 sets X and one CSRC, so the extension header starts at 16 instead of 12. Its
             // length of one word makes 8 bytes in all, and the payload starts at 24.
             auto d = base(40, 0x91);
             d[16] = 0; d[17] = 0; d[18] = 0; d[19] = 1;
             return d;
         }(), RtpParseOk, 24, 16, 8},
        {"padding 3", padded(20, 3), RtpParseOk, 12, 5, 0},
        {"padding 0", padded(20, 0), RtpParseBadPadding, 0, 0, 0},
        {"padding past payload", padded(20, 9), RtpParseBadPadding, 0, 0, 0},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        RtpHeaderInfo info;
        ASSERT_EQ(ParseRtpHeader(r.datagram.data(), r.datagram.size(), &info), r.result);
        if (r.result != RtpParseOk)
            continue;
        EXPECT_EQ(info.payloadOffset, r.payloadOffset);
        EXPECT_EQ(info.payloadLength, r.payloadLength);
        EXPECT_EQ(info.extensionLength, r.extensionLength);
    }
}

TEST(RtpFraming, ParseFields)
{
    std::vector<uint8_t> d = {0x80, 0xE1, 0x12, 0x34, 0, 1, 0x5F, 0x90, 0xAA, 0xBB, 0xCC, 0xDD, 9};
    RtpHeaderInfo info;
    ASSERT_EQ(ParseRtpHeader(d.data(), d.size(), &info), RtpParseOk);
    EXPECT_EQ(info.marker, 1);
    EXPECT_EQ(info.payloadType, 0x61);
    EXPECT_EQ(info.sequence, 0x1234);
    EXPECT_EQ(info.timestamp, 90000u);
    // The SSRC is compared as bytes in memory because the parser keeps it in wire order and does
    // not convert it to a host number.
    const uint8_t* ssrc = reinterpret_cast<const uint8_t*>(&info.ssrc);
    EXPECT_EQ(std::vector<uint8_t>(ssrc, ssrc + 4), (std::vector<uint8_t>{0xAA, 0xBB, 0xCC, 0xDD}));
}

TEST(RtpFraming, TimeReconstruction)
{
    // A clock of 156250 Hz has units of 64 x 100 ns.
    const int64_t period = int64_t{1} << 38;
    struct Row
    {
        const char* name;
        uint32_t ts;
        int64_t now;
        int64_t expected;
    };
    // The timestamp wraps after 2^32 * 64 = 2^38 ticks. Now is at unit 100 of its period: 200
    // stays in this period, while 50 already lies behind and is placed in the next one. An equal
    // unit stays, although now is 5 ticks further on.
    const Row rows[] = {
        {"ahead of now", 200, period + 100 * 64, period + 200 * 64},
        {"behind now: next period", 50, period + 100 * 64, 2 * period + 50 * 64},
        {"equal", 100, period + 100 * 64 + 5, period + 100 * 64},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(RtpTimeFromTimestamp(r.ts, r.now, 156250), r.expected);
    }
}

TEST(RtpFraming, SenderAndReceiverAgreeOnTimeSteps)
{
    const uint32_t rates[] = {90000, 8000, 16000};
    // Multiplied by 90000 this time is about 1.2e22, beyond 64 bits, so a conversion that
    // multiplies first would overflow here.
    const int64_t now = 133500000000000000;
    for (uint32_t rate : rates)
    {
        SCOPED_TRACE(rate);
        int64_t t0 = RtpTimeFromTimestamp(RtpTimestampFromTime(now, rate), now, rate);
        int64_t t1 = RtpTimeFromTimestamp(RtpTimestampFromTime(now + 200000, rate), now + 200000, rate);
        // Rounding to whole clock units may shift the 20 ms step by up to one unit, which is 1250
        // ticks at 8000 Hz.
        EXPECT_NEAR(static_cast<double>(t1 - t0), 200000.0, 1e7 / rate + 1);
    }
}
