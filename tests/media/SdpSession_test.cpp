// Session descriptions: a table of texts, well-formed and hostile, with
// what each must give.
#include "media/SdpSession.h"

#include <gtest/gtest.h>

#include <string>

using namespace std::string_literals;

namespace
{
// One text and what it must give. Parsing and finding a stream are separate answers: NoVersion is
// refused and still yields its video stream. The defaults let a row without a stream stop after
// `video`.
struct SdpCase
{
    // Becomes part of the gtest name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    // A std::string and not a char pointer, so that a row can carry a zero byte inside its text.
    std::string text;
    bool parses;
    bool video;
    const char* address = "";
    int port = 0;
    bool rtp = false;
    int payloadType = 0;
    // Compared in every row, unlike the four fields above, which count only when `video` is true.
    const char* sessionName = "";
};

// The session-level address most rows fall back on. Its "/16" must not show up in the address a
// stream reports.
const std::string kHead = "v=0\no=- 1 1 IN IP4 10.0.0.1\ns=Gate\nc=IN IP4 239.1.1.1/16\n";

// Numbers too big for an int are held at 2147483647 where the row still gives a stream, as in
// PayloadOverflowHeld, while a port above 65535 or below zero costs the stream but not the parse.
// In the rows where a bad line ends the parse, the m= line stands after it, so `parses` is true
// and `video` false. NamesAppend keeps the blank after '=': "North" and " Gate" join to "North
// Gate".
const SdpCase kCases[] = {
    {"PlainRtpVideo", kHead + "m=video 5004 RTP/AVP 96\n", true, true, "239.1.1.1", 5004, true, 96, "Gate"},
    {"UnnamedTakesOrigin", "v=0\no=- 1 1 IN IP4 10.0.0.1\nc=IN IP4 239.1.1.1\nm=video 5004 RTP/AVP 96\n",
     true, true, "239.1.1.1", 5004, true, 96, "Unnamed (- 1 1 IN IP4 10.0.0.1)"},
    {"MediaConnectionWins", kHead + "m=video 6000 RTP/AVP 26\nc=IN IP4 239.2.2.2/8/3\n", true, true,
     "239.2.2.2", 6000, true, 26, "Gate"},
    {"FirstVideoOnly", kHead + "m=audio 7000 RTP/AVP 0\nm=video 7002 RTP/AVP 97\nm=video 7004 RTP/AVP 98\n",
     true, true, "239.1.1.1", 7002, true, 97, "Gate"},
    {"CrLfAndTabs", "v=0\r\ns=Yard\r\nc=IN\tIP4\t239.3.3.3\r\nm=video\t5006\tRTP/AVP\t33\r\n", true, true,
     "239.3.3.3", 5006, true, 33, "Yard"},
    {"NoFormatGivesPayload0", kHead + "m=video 5004 RTP/AVP\n", true, true, "239.1.1.1", 5004, true, 0,
     "Gate"},
    {"PlainUdpTransport", kHead + "m=video 5004 udp 33\n", true, true, "239.1.1.1", 5004, false, 33, "Gate"},
    {"PortWithCount", kHead + "m=video 5004/2 RTP/AVP 96\n", true, true, "239.1.1.1", 5004, true, 96, "Gate"},
    {"NamesAppend", "v=0\ns=North\ns= Gate\nc=IN IP4 239.1.1.1\nm=video 1 RTP/AVP 1\n", true, true,
     "239.1.1.1", 1, true, 1, "North Gate"},
    {"HugeVersionHeld", "v=99999999999999999999\nc=IN IP4 1.2.3.4\n", true, false},
    // Refused descriptions.
    {"NoVersion", "s=x\nc=IN IP4 239.1.1.1\nm=video 5004 RTP/AVP 96\n", false, true, "239.1.1.1", 5004, true,
     96, "x"},
    {"NegativeVersion", "v=-1\nc=IN IP4 239.1.1.1\n", false, false},
    {"ConnectionWithoutAddress", "v=0\nc=IN IP4\nm=video 5004 RTP/AVP 96\n", false, false},
    {"Empty", "", false, false},
    {"OnlyBlanks", " \r\n\t\n", false, false},
    // Hostile lines: the parse ends at the first line that is no letter and
    // '=', at a zero byte, and numbers never overflow.
    {"GarbageLineEndsParse", "v=0\nc=IN IP4 239.1.1.1\n<script>\nm=video 5004 RTP/AVP 96\n", true, false},
    {"ZeroByteEndsText", "v=0\nc=IN IP4 239.1.1.1\n\0m=video 5004 RTP/AVP 96\n"s, true, false},
    {"NonAsciiLetterEndsParse", "v=0\nc=IN IP4 239.1.1.1\n\xc3\xa9=x\nm=video 5004 RTP/AVP 96\n", true,
     false},
    {"DigitLetterEndsParse", "v=0\nc=IN IP4 239.1.1.1\n9=x\nm=video 5004 RTP/AVP 96\n", true, false},
    {"PortPast16Bits", kHead + "m=video 70000 RTP/AVP 96\n", true, false, "", 0, false, 0, "Gate"},
    {"PortOverflowing", kHead + "m=video 99999999999999999999 RTP/AVP 96\n", true, false, "", 0, false, 0,
     "Gate"},
    {"NegativePort", kHead + "m=video -5 RTP/AVP 96\n", true, false, "", 0, false, 0, "Gate"},
    {"PayloadOverflowHeld", kHead + "m=video 5004 RTP/AVP 99999999999999999999\n", true, true, "239.1.1.1",
     5004, true, 2147483647, "Gate"},
    {"Ipv6Refused", "v=0\nc=IN IP6 ff15::1\nm=video 5004 RTP/AVP 96\n", true, false},
    {"MediaMissingTransport", kHead + "m=video 5004\n", true, false, "", 0, false, 0, "Gate"},
    {"LetterAtEndOfText", "v=0\nc=IN IP4 239.1.1.1\nm", true, false},
    {"EqualsAtEndOfText", "v=0\nc=IN IP4 239.1.1.1\nm=", true, false},
    {"LongLine", "v=0\nc=IN IP4 239.1.1.1\na=" + std::string(200000, 'x') + "\nm=video 5004 RTP/AVP 96\n",
     true, true, "239.1.1.1", 5004, true, 96},
};

class SdpParse : public ::testing::TestWithParam<SdpCase>
{
};
} // namespace

TEST_P(SdpParse, GivesTheVideoStream)
{
    const SdpCase& c = GetParam();
    SdpSession s;
    // EXPECT and not ASSERT, so that the stream is still checked after a refused parse.
    EXPECT_EQ(s.Parse(c.text), c.parses);
    SdpVideoStream v;
    // ASSERT, because the fields compared below mean nothing when the stream's presence is already
    // wrong.
    ASSERT_EQ(s.GetVideoStream(&v), c.video);
    // Stands outside the `if`: the session name must be filled in even when GetVideoStream returns
    // false, as PortPast16Bits expects "Gate".
    EXPECT_EQ(v.sessionName, c.sessionName);
    if (c.video)
    {
        EXPECT_EQ(v.address, c.address);
        EXPECT_EQ(v.port, c.port);
        EXPECT_EQ(v.rtp, c.rtp);
        EXPECT_EQ(v.payloadType, c.payloadType);
    }
}

// The lambda names each test after its row, so a failure reads
// Table/SdpParse.GivesTheVideoStream/PortWithCount and not a bare index.
INSTANTIATE_TEST_SUITE_P(Table, SdpParse, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SdpCase>& i)
                         { return std::string(i.param.name); });

TEST(SdpSession, KeepsTheTextUpToItsZeroByte)
{
    SdpSession s;
    // The `s` suffix matters: a plain literal would be cut at the zero byte on conversion, and the
    // test would no longer cover it.
    const std::string text = "v=0\nc=IN IP4 1.2.3.4\n\0tail"s;
    EXPECT_TRUE(s.Parse(text));
    EXPECT_EQ(s.Text(), "v=0\nc=IN IP4 1.2.3.4\n");
}

TEST(SdpSession, ReadsAttributes)
{
    SdpSession s;
    // Six a= lines go in and four attributes come out: "a=" and "a= x" have neither name nor value
    // before the first blank and leave no entry.
    ASSERT_TRUE(s.Parse("v=0\nc=IN IP4 1.2.3.4\na=rtpmap:96 MP4V-ES/90000\na=recvonly\na=:only\na=\na= x\n"
                        "a=fmtp:96 profile-level-id=1\n"));
    const auto& a = s.Attributes();
    ASSERT_EQ(a.size(), 4u);
    EXPECT_EQ(a[0].name, "rtpmap");
    // The value stops at the first blank, so "96 MP4V-ES/90000" gives only "96".
    EXPECT_EQ(a[0].value, "96");
    EXPECT_EQ(a[1].name, "recvonly");
    EXPECT_EQ(a[1].value, "");
    EXPECT_EQ(a[2].name, "");
    EXPECT_EQ(a[2].value, "only");
    EXPECT_EQ(a[3].name, "fmtp");
}

// The version is the third field of the o= line. Texts a and b differ only there (1 and 7) and
// must share an identity; c differs in the session number before it and must not.
TEST(SdpSession, OriginIdentityLeavesOutTheVersion)
{
    SdpSession a, b, c;
    a.Parse("v=0\no=cam 2890844526 1 IN IP4 10.0.0.1\nc=IN IP4 1.2.3.4\n");
    b.Parse("v=0\no=cam 2890844526 7 IN IP4 10.0.0.1\nc=IN IP4 1.2.3.4\n");
    c.Parse("v=0\no=cam 2890844527 1 IN IP4 10.0.0.1\nc=IN IP4 1.2.3.4\n");
    EXPECT_EQ(a.OriginIdentity(), "cam 2890844526 IN IP4 10.0.0.1");
    EXPECT_EQ(a.OriginIdentity(), b.OriginIdentity());
    EXPECT_NE(a.OriginIdentity(), c.OriginIdentity());
}
