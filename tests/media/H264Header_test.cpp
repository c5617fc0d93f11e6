// H.264 sequence parameter sets and NAL walking, checked against ffprobe on
// streams libx264 encodes at test time.
#include "media/H264Header.h"

#include "tests/media/MediaTestUtil.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace
{
using Bytes = std::vector<uint8_t>;

struct SpsCase
{
    const char* m_name;
    const char* m_args;
    const char* m_size;
    bool m_interlaced;
};

class H264SpsVsFfprobe : public ::testing::TestWithParam<SpsCase>
{
};

TEST_P(H264SpsVsFfprobe, PictureSizeMatchesCodedSize)
{
    QB_REQUIRE_TOOLS("ffmpeg", "ffprobe");
    const SpsCase& c = GetParam();
    TempDir dir;
    std::string path = dir.File("clip.h264");
    ASSERT_TRUE(RunFfmpeg(std::string("-f lavfi -i testsrc=size=") + c.m_size +
                          ":rate=25 -t 0.2 -c:v libx264 " + c.m_args + " -f h264 '" + path + "'"));
    Bytes stream = ReadFileBytes(path);
    auto streams = Probe(path, "stream");
    ASSERT_FALSE(streams.empty());
    int w = 0, h = 0;
    bool interlaced = false;
    ASSERT_EQ(S_OK, ParseH264PictureSize(stream.data(), stream.size(), &w, &h, &interlaced));
    // No cropping: the size in whole macroblocks (pairs of them in height
    // for field coding) of what ffprobe reports.
    auto roundUp = [](const std::string& v, int to) { return (std::stoi(v) + to - 1) / to * to; };
    EXPECT_EQ(roundUp(streams[0].at("width"), 16), w);
    EXPECT_EQ(roundUp(streams[0].at("height"), interlaced ? 32 : 16), h);
    EXPECT_EQ(c.m_interlaced, interlaced);
    EXPECT_EQ(c.m_interlaced, streams[0].at("field_order") != "progressive");
    EXPECT_TRUE(IsH264KeyFrame(stream.data(), stream.size()));

    // The same stream with 4-byte length prefixes parses alike, and turns
    // back into start codes.
    Bytes prefixed = WithUnitLengths(stream);
    int w2 = 0, h2 = 0;
    bool i2 = false;
    ASSERT_EQ(S_OK, ParseH264PictureSize(prefixed.data(), prefixed.size(), &w2, &h2, &i2));
    EXPECT_EQ(w, w2);
    EXPECT_EQ(h, h2);
    EXPECT_TRUE(IsH264KeyFrame(prefixed.data(), prefixed.size()));
    LengthPrefixesToStartCodes(prefixed.data(), prefixed.size());
    ASSERT_EQ(S_OK, ParseH264PictureSize(prefixed.data(), prefixed.size(), &w2, &h2, &i2));
    EXPECT_EQ(h, h2);
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, H264SpsVsFfprobe,
    ::testing::Values(
        SpsCase{"baseline", "-profile:v baseline -pix_fmt yuv420p", "320x240", false},
        SpsCase{"main_1080", "-profile:v main -pix_fmt yuv420p", "1920x1080", false},
        SpsCase{"high_interlaced", "-profile:v high -pix_fmt yuv420p -flags +ildct+ilme -x264opts tff=1",
                "720x576", true},
        SpsCase{"high444_cqm", "-profile:v high444 -pix_fmt yuv444p -x264opts cqm=jvt", "352x288", false}),
    [](const auto& info) { return std::string(info.param.m_name); });

TEST(H264Header, SpsEdgeCases)
{
    struct Case
    {
        const char* m_name;
        Bytes m_data;
        HRESULT m_result;
    };
    // Baseline SPS: profile 66, level 30, id 0, frame number 4 bits, POC
    // type 2, one reference frame, 20x15 macroblocks, frame MBs only.
    const Bytes good = {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1E, 0xF4, 0x0A, 0x0F, 0xC8, 0x80};
    const Case cases[] = {
        {"baseline 320x240", good, S_OK},
        // sps id 32: ue(v) 000001 00001 -> 32+1-1
        {"sps id 32", {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1E, 0x04, 0x20, 0x00}, E_FAIL},
        {"no sps", {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x10}, E_FAIL},
        {"fragment not at start", {0, 0, 0, 1, 0x7C, 0x07, 0x42, 0x00, 0x1E}, E_FAIL},
        {"too short", {0, 0, 1, 0x67, 0x42}, E_FAIL},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_name);
        int w = -1, h = -1;
        bool interlaced = true;
        EXPECT_EQ(c.m_result, ParseH264PictureSize(c.m_data.data(), c.m_data.size(), &w, &h, &interlaced));
        if (c.m_result == S_OK)
        {
            EXPECT_EQ(320, w);
            EXPECT_EQ(240, h);
            EXPECT_FALSE(interlaced);
        }
    }
    // A High-profile SPS whose first scaling list starts with the delta
    // 2^31 - 1 (the next scale is 7 modulo 256), then -7, which ends the
    // list; 20x15 macroblocks follow.
    const Bytes hostileDelta = {0x00, 0x00, 0x00, 0x01, 0x67, 0x64, 0x00, 0x1E, 0xAD, 0x80, 0x00,
                                0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFE, 0x1E, 0x02, 0xD0, 0x28, 0x3F};
    {
        SCOPED_TRACE("scaling list delta 2^31 - 1");
        int w = -1, h = -1;
        bool interlaced = true;
        EXPECT_EQ(S_OK, ParseH264PictureSize(hostileDelta.data(), hostileDelta.size(), &w, &h, &interlaced));
        EXPECT_EQ(320, w);
        EXPECT_EQ(240, h);
        EXPECT_FALSE(interlaced);
    }
    // An SPS carried as the start of a fragmentation unit.
    Bytes fu = {0, 0, 0, 1, 0x7C, 0x87};
    fu.insert(fu.end(), good.begin() + 5, good.end());
    int w = 0, h = 0;
    bool interlaced = true;
    EXPECT_EQ(S_OK, ParseH264PictureSize(fu.data(), fu.size(), &w, &h, &interlaced));
    EXPECT_EQ(320, w);
}

TEST(H264Header, KeyFrameByNalOrder)
{
    struct Case
    {
        const char* m_name;
        Bytes m_data;
        bool m_key;
    };
    const Case cases[] = {
        {"sei then idr", {0, 0, 0, 1, 0x06, 1, 2, 0, 0, 0, 1, 0x65, 9}, true},
        {"sps first", {0, 0, 0, 1, 0x67, 1, 2}, true},
        {"non-idr slice first", {0, 0, 0, 1, 0x41, 1, 0, 0, 0, 1, 0x65, 9}, false},
        {"length prefixed idr", {0, 0, 0, 2, 0x09, 0x10, 0, 0, 0, 2, 0x65, 9}, true},
        {"nothing decisive", {0, 0, 0, 1, 0x09, 0x10}, false},
        {"reserved type", {0, 0, 0, 1, 0x1E, 0x10, 0, 0, 0, 1, 0x65, 9}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_name);
        EXPECT_EQ(c.m_key, IsH264KeyFrame(c.m_data.data(), c.m_data.size()));
    }
}

// Units joined with 4-byte lengths, or with start codes of `prefix` bytes.
Bytes Joined(const std::vector<Bytes>& units, int prefix)
{
    Bytes out;
    for (const Bytes& unit : units)
    {
        const auto n = static_cast<uint32_t>(unit.size());
        if (prefix == 0)
            out.insert(out.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
        else
            out.insert(out.end(), {0, 0, 0, 1});
        if (prefix == 3)
            out.erase(out.end() - 4);
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

// A unit of `size` bytes: its header byte, then bytes that hold no start
// code.
Bytes Unit(uint8_t header, size_t size)
{
    Bytes unit(size, 0xFF);
    unit[0] = header;
    return unit;
}

// How a picture's units are delimited, and what the walks over them find:
// the units, the key picture, the picture size, the start codes the
// lengths become.
// A picture in lengths whose first unit is 256 to 511 bytes long begins
// 00 00 01, as a start code does; its lengths decide.
TEST(H264Header, FramingDecidesEveryWalk)
{
    using F = H264Framing;
    const Bytes sps = {0x67, 0x42, 0x00, 0x1E, 0xF4, 0x0A, 0x0F, 0xC8, 0x80}; // 320 x 240
    const Bytes idr = {0x65, 0x88, 0x84};
    const Bytes aud = {0x09, 0x10};
    const Bytes sei256 = Unit(0x06, 256), sei257 = Unit(0x06, 257), sei511 = Unit(0x06, 511);
    const Bytes sei300 = Unit(0x06, 300), sei262 = Unit(0x06, 262);
    // Other slices: read as start codes, the length's last byte would make
    // the first a key slice and the second an SPS.
    const Bytes slice261 = Unit(0x41, 261), slice263 = Unit(0x41, 263), slice400 = Unit(0x41, 400);
    struct Case
    {
        const char* m_name;
        std::vector<Bytes> m_units;
        int m_prefix; // 0: 4-byte lengths; 3 or 4: start codes of that many bytes
        F m_framing;
        bool m_key;
        bool m_sps; // the 320 x 240 SPS is found
    };
    const Case cases[] = {
        {"lengths, a 256-byte SEI first, then a key slice", {sei256, idr}, 0, F::Lengths, true, false},
        {"lengths, a 257-byte SEI first, then a key slice", {sei257, idr}, 0, F::Lengths, true, false},
        {"lengths, a 511-byte SEI first, an SPS, a key slice", {sei511, sps, idr}, 0, F::Lengths, true, true},
        {"lengths, a 300-byte SEI first, then an SPS", {sei300, sps}, 0, F::Lengths, true, true},
        {"lengths, a 261-byte other slice alone", {slice261}, 0, F::Lengths, false, false},
        {"lengths, a 263-byte other slice, then an SPS", {slice263, sps}, 0, F::Lengths, false, true},
        {"lengths, small units", {aud, sps, idr}, 0, F::Lengths, true, true},
        {"lengths, an empty unit first", {{}, idr}, 0, F::Lengths, true, false},
        {"3-byte start codes, a 262-byte SEI first", {sei262, sps, idr}, 3, F::StartCodes, true, true},
        {"3-byte start codes, an other slice", {slice400}, 3, F::StartCodes, false, false},
        {"4-byte start codes", {aud, sps, idr}, 4, F::StartCodes, true, true},
        // Also lengths of one byte that fit: the 4-byte start code wins.
        {"4-byte start codes, one-byte units", {{0x09}, {0x65}}, 4, F::StartCodes, true, false},
    };
    // Pictures that are not plain runs of units.
    Bytes pastTheEnd = Joined({aud, idr}, 0);
    pastTheEnd[9] = 4; // the slice's length, one byte more than there is
    Bytes leftOver = Joined({aud, idr}, 0);
    leftOver.insert(leftOver.end(), {0, 0});
    Bytes mixed = Joined({sps}, 4);
    const Bytes mixedTail = Joined({Unit(0x06, 280), idr}, 3);
    mixed.insert(mixed.end(), mixedTail.begin(), mixedTail.end());
    struct RawCase
    {
        const char* m_name;
        Bytes m_data;
        F m_framing;
        std::vector<Bytes> m_units;
        bool m_key;
        bool m_sps;
    };
    const RawCase raws[] = {
        {"lengths, the slice's running past the end", pastTheEnd, F::Neither, {}, false, false},
        {"lengths, a length of 2^32 - 1", {0xFF, 0xFF, 0xFF, 0xFF, 0x65, 0x88}, F::Neither, {}, false, false},
        {"lengths, bytes left after the last unit", leftOver, F::Neither, {}, false, false},
        {"lengths, cut inside the first length", {0, 0, 2}, F::Neither, {}, false, false},
        {"start codes of 4 and 3 bytes", mixed, F::StartCodes, {sps, Unit(0x06, 280), idr}, true, true},
        {"a start code after leading zeros", {0, 0, 0, 0, 0, 1, 0x65, 0x88}, F::StartCodes, {{0x65, 0x88}}, true,
         false},
        {"a start code alone", {0, 0, 1}, F::StartCodes, {}, false, false},
        {"empty", {}, F::Neither, {}, false, false},
        {"zeros", {0, 0, 0, 0, 0, 0}, F::Neither, {}, false, false},
        {"neither", {0x65, 0x88, 0x84, 0x00, 0x10}, F::Neither, {}, false, false},
    };
    auto check = [](const Bytes& data, F framing, const std::vector<Bytes>& units, bool key, bool withSps,
                    const Bytes& asStartCodes)
    {
        EXPECT_EQ(framing, H264FramingOf(data.data(), data.size()));
        std::vector<Bytes> walked;
        ForEachH264Unit(data.data(), data.size(),
                        [&](const uint8_t* unit, size_t size)
                        {
                            walked.emplace_back(unit, unit + size);
                            return true;
                        });
        std::vector<Bytes> nonEmpty = units;
        std::erase_if(nonEmpty, [](const Bytes& unit) { return unit.empty(); });
        EXPECT_EQ(nonEmpty, walked);
        EXPECT_EQ(key, IsH264KeyFrame(data.data(), data.size()));
        int w = 0, h = 0;
        bool interlaced = true;
        EXPECT_EQ(withSps ? S_OK : E_FAIL,
                  ParseH264PictureSize(data.data(), data.size(), &w, &h, &interlaced));
        if (withSps)
        {
            EXPECT_EQ(320, w);
            EXPECT_EQ(240, h);
        }
        // Only lengths become start codes; the walk then finds the same.
        Bytes rewritten = data;
        LengthPrefixesToStartCodes(rewritten.data(), rewritten.size());
        EXPECT_EQ(asStartCodes, rewritten);
        EXPECT_EQ(key, IsH264KeyFrame(rewritten.data(), rewritten.size()));
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_name);
        const Bytes data = Joined(c.m_units, c.m_prefix);
        check(data, c.m_framing, c.m_units, c.m_key, c.m_sps, c.m_prefix == 0 ? Joined(c.m_units, 4) : data);
    }
    for (const RawCase& c : raws)
    {
        SCOPED_TRACE(c.m_name);
        check(c.m_data, c.m_framing, c.m_units, c.m_key, c.m_sps, c.m_data);
    }
}

// Pictures libx264 encodes into Matroska, as ffmpeg stores them (unit
// lengths, the parameter sets kept apart): small key pictures whose one
// slice is 256 to 511 bytes long are key pictures, as ffprobe says.
TEST(H264Header, MatroskaPicturesFromFfmpegAreTheirKind)
{
    QB_REQUIRE_TOOLS("ffmpeg", "ffprobe");
    TempDir dir;
    const std::string mkv = dir.File("clip.mkv");
    const std::string raw = dir.File("clip.bin");
    ASSERT_TRUE(
        RunFfmpeg("-f lavfi -i testsrc=size=64x48:rate=25 -frames:v 30 -threads 1 -c:v libx264 -g 3 -bf 0 "
                  "-qp 38 '" +
                  mkv + "'"));
    // The packets' bytes one after another, cut where ffprobe's sizes say.
    ASSERT_TRUE(RunFfmpeg("-i '" + mkv + "' -map 0:v -c copy -f data '" + raw + "'"));
    const Bytes bytes = ReadFileBytes(raw);
    const auto packets = Probe(mkv, "packet");
    ASSERT_EQ(30u, packets.size());
    size_t at = 0;
    int keys = 0, keysBeginningAsStartCodes = 0;
    for (size_t i = 0; i < packets.size(); ++i)
    {
        SCOPED_TRACE(i);
        const size_t size = std::stoul(packets[i].at("size"));
        ASSERT_LE(at + size, bytes.size());
        const uint8_t* picture = bytes.data() + at;
        at += size;
        const bool key = packets[i].at("flags").find('K') != std::string::npos;
        EXPECT_EQ(H264Framing::Lengths, H264FramingOf(picture, size));
        EXPECT_EQ(key, IsH264KeyFrame(picture, size));
        keys += key;
        keysBeginningAsStartCodes += key && picture[0] == 0 && picture[1] == 0 && picture[2] == 1;
    }
    EXPECT_EQ(bytes.size(), at);
    // What the case is about: most key pictures begin 00 00 01.
    EXPECT_GE(keysBeginningAsStartCodes, keys / 2);
    EXPECT_GE(keys, 8);
}

TEST(H264Header, ExpGolomb)
{
    // 1 | 010 | 011 | 00100 | 00101 -> 0, 1, 2, 3, 4
    const Bytes bits = {0b10100110, 0b01000010, 0b10000000};
    CBitReader r(bits.data(), bits.size());
    EXPECT_EQ(0u, ExpGolombUnsigned(r));
    EXPECT_EQ(1u, ExpGolombUnsigned(r));
    EXPECT_EQ(2u, ExpGolombUnsigned(r));
    EXPECT_EQ(3u, ExpGolombUnsigned(r));
    EXPECT_EQ(4u, ExpGolombUnsigned(r));
    const Bytes signedBits = {0b01001100, 0b10000000}; // 1 -> +1, 2 -> -1, 3 -> +2
    CBitReader s(signedBits.data(), signedBits.size());
    EXPECT_EQ(1, ExpGolombSigned(s));
    EXPECT_EQ(-1, ExpGolombSigned(s));
    EXPECT_EQ(2, ExpGolombSigned(s));
    const Bytes zeros(8, 0);
    CBitReader z(zeros.data(), zeros.size());
    EXPECT_EQ(0xFFFFFFFFu, ExpGolombUnsigned(z)); // runs off the end: saturates
}
} // namespace
