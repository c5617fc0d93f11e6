// Sender reports picked out of compound RTCP packets. (Reports received on
// a stream's RTCP port: AudioNetworkMix_test.cpp.)
#include "audio/AudioSync.h"
#include "audio/RtcpReports.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// Appends the value high byte first, as RTCP wants it. The shift count has to be signed: it
// reaches -8 to end the loop.
void Put32(std::vector<uint8_t>* d, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        d->push_back(static_cast<uint8_t>(v >> s));
}

// A sender report with `blocks` report blocks.
std::vector<uint8_t> SenderReport(uint32_t ssrc, uint32_t ntpSeconds, uint32_t ntpFraction, int blocks = 0)
{
    // The first byte holds version 2 and the block count, 200 marks a sender report, and the
    // length is in 32-bit words less one. Two blocks give 6 + 12 = 18, so 19 words or 76 bytes.
    std::vector<uint8_t> d = {static_cast<uint8_t>(0x80 | blocks), 200, 0,
                              static_cast<uint8_t>(6 + 6 * blocks)};
    Put32(&d, ssrc);
    Put32(&d, ntpSeconds);
    Put32(&d, ntpFraction);
    // After the NTP time come the RTP timestamp, the packet count and the byte count.
    Put32(&d, 12345);
    Put32(&d, 10);
    Put32(&d, 1600);
    for (int i = 0; i < blocks * 6; ++i)
        Put32(&d, 0);
    return d;
}

std::vector<uint8_t> SourceDescription()
{
    // One chunk, and a length of 2 means three words, 12 bytes in total. The last word is an empty
    // CNAME item followed by the zero that ends the item list.
    std::vector<uint8_t> d = {0x81, 202, 0, 2};
    Put32(&d, 0x11);
    Put32(&d, 0x01000000);
    return d;
}

std::vector<uint8_t> Join(std::vector<uint8_t> a, const std::vector<uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
} // namespace

TEST(RtcpReports, SenderReportsOfCompoundPackets)
{
    struct Row
    {
        const char* name;
        std::vector<uint8_t> data;
        int result;
        std::vector<uint32_t> ssrcs;
    };
    std::vector<uint8_t> truncated = SenderReport(5, 1, 2);
    // The header still announces 28 bytes, so the length check has to catch the cut.
    truncated.resize(20);
    std::vector<uint8_t> badVersion = SenderReport(5, 1, 2);
    // The top two bits now say version 1.
    badVersion[0] = 0x40;
    // A report read before the bad part stays in the output even though the result is an error:
    // source 4 is still delivered.
    const Row rows[] = {
        {"one report", SenderReport(0xCAFE, 3900000000u, 0x40000000u), RtcpParseOk, {0xCAFE}},
        {"report with blocks, then SDES",
         Join(SenderReport(1, 2, 3, 2), SourceDescription()),
         RtcpParseOk,
         {1}},
        {"SDES, then report", Join(SourceDescription(), SenderReport(9, 2, 3)), RtcpParseOk, {9}},
        {"truncated report", truncated, RtcpParseTooShort, {}},
        {"report, then garbage version", Join(SenderReport(4, 2, 3), badVersion), RtcpParseBadVersion, {4}},
        {"too short", {0x80, 200}, RtcpParseTooShort, {}},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        std::vector<RtcpSenderReport> out;
        EXPECT_EQ(ParseRtcpSenderReports(r.data.data(), r.data.size(), &out), r.result);
        std::vector<uint32_t> ssrcs;
        for (const auto& s : out)
            ssrcs.push_back(s.ssrc);
        EXPECT_EQ(ssrcs, r.ssrcs);
    }
    std::vector<RtcpSenderReport> out;
    const auto d = SenderReport(0xCAFE, 3900000000u, 0x40000000u);
    ParseRtcpSenderReports(d.data(), d.size(), &out);
    ASSERT_EQ(out.size(), 1u);
    // The value is above the signed 32-bit range, so a parser going through int would show up
    // here.
    EXPECT_EQ(out[0].ntpSeconds, 3900000000u);
    EXPECT_EQ(out[0].ntpFraction, 0x40000000u);
    EXPECT_EQ(out[0].rtpTimestamp, 12345u);
}
