// JPEG marker scan, checked against ffprobe on pictures ffmpeg encodes.
#include "media/JpegHeader.h"

#include "tests/media/MediaTestUtil.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace
{
using Bytes = std::vector<uint8_t>;

TEST(JpegHeader, FfmpegPictures)
{
    QB_REQUIRE_TOOLS("ffmpeg", "ffprobe");
    struct Case
    {
        const char* m_name;
        const char* m_args;
        bool m_is420;
    };
    const Case cases[] = {
        {"420", "-pix_fmt yuvj420p", true},
        {"444", "-pix_fmt yuvj444p", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_name);
        TempDir dir;
        std::string path = dir.File("frame.mjpeg");
        ASSERT_TRUE(
            RunFfmpeg(std::string("-f lavfi -i testsrc=size=352x288:rate=25 -frames:v 1 -c:v mjpeg ") +
                      c.m_args + " -f mjpeg '" + path + "'"));
        Bytes jpeg = ReadFileBytes(path);
        auto streams = Probe(path, "stream");
        ASSERT_FALSE(streams.empty());
        JpegHeaderInfo info;
        ASSERT_TRUE(ParseJpegHeader(jpeg.data(), jpeg.size(), &info));
        // Sizes are counted in blocks of 8 pixels: 352 x 288 becomes 44 x 36.
        EXPECT_EQ(std::stoi(streams[0].at("width")) / 8, info.m_widthBlocks);
        EXPECT_EQ(std::stoi(streams[0].at("height")) / 8, info.m_heightBlocks);
        EXPECT_EQ(c.m_is420, info.m_is420);
        EXPECT_EQ(0, info.m_restartInterval); // ffmpeg writes no restart marker
        // Stops the test before the offset is used as an index below.
        ASSERT_LT(info.m_scanOffset, jpeg.size());
        // The scan header ends right before the scan data.
        EXPECT_EQ(0x00, jpeg[info.m_scanOffset - 1]);
    }
}

TEST(JpegHeader, MarkersFoundAndMissing)
{
    const Bytes soi = {0xFF, 0xD8};
    // After the length 17 and the precision 8 come the height 64 and then the width 80, which
    // gives 10 x 8 blocks. The first component samples 2 x 2 (0x22) against 1 x 1 (0x11) for the
    // others, which makes it 4:2:0.
    const Bytes sof = {0xFF, 0xC0, 0, 17, 8, 0, 64, 0, 80, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1};
    // Length 4, then the interval 10 as a big-endian 16-bit number.
    const Bytes dri = {0xFF, 0xDD, 0, 4, 0, 10};
    const Bytes sos = {0xFF, 0xDA, 0, 12, 3, 1, 0, 2, 0x11, 3, 0x11, 0, 63, 0};
    // Holds no FF byte, so nothing in the scan data can pass for a marker.
    const Bytes data(32, 0x55);
    auto join = [](std::initializer_list<Bytes> parts)
    {
        Bytes out;
        for (const Bytes& p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    struct Case
    {
        const char* m_name;
        Bytes m_data;
        bool m_ok;
        int m_restart;
    };
    // The cut-off row keeps only the marker and the length of the scan header, so the 12 bytes it
    // announces run past the end.
    const Case cases[] = {
        {"with restart interval", join({soi, sof, dri, sos, data}), true, 10},
        {"without restart interval", join({soi, sof, sos, data}), true, 0},
        {"without start of image", join({sof, sos, data}), false, 0},
        {"without frame", join({soi, sos, data}), false, 0},
        {"scan header cut off", join({soi, sof, Bytes(sos.begin(), sos.begin() + 4)}), false, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_name);
        JpegHeaderInfo info;
        ASSERT_EQ(c.m_ok, ParseJpegHeader(c.m_data.data(), c.m_data.size(), &info));
        // After a failed parse the contents of info are not looked at.
        if (!c.m_ok)
            continue;
        EXPECT_EQ(10, info.m_widthBlocks);
        EXPECT_EQ(8, info.m_heightBlocks);
        EXPECT_TRUE(info.m_is420);
        EXPECT_EQ(c.m_restart, info.m_restartInterval);
        // The scan data is the last 32 bytes, so its offset is whatever precedes it: 2 + 19 + 6 +
        // 14 = 41 with the restart segment, 35 without.
        EXPECT_EQ(c.m_data.size() - data.size(), info.m_scanOffset);
    }
}
} // namespace
