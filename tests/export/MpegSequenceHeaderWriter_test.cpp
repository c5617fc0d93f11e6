// MPEG-1/2 sequence headers: fields as the standard lays them out, and a
// header of ours in front of an encoded stream read by ffprobe.
#include "export/MpegSequenceHeaderWriter.h"

#include "tests/media/MediaTestUtil.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <vector>

// Fills a MpegSequenceHeaderWriter with Preset, changes single fields and calls Write, whose
// result is the number of bytes written. One test compares the bytes with fixed ones; the other
// puts the header before real pictures and asks ffprobe for the stream's properties.
TEST(MpegSequenceHeaderWriter, FieldsAndPresets)
{
    struct Case
    {
        const char* name;
        bool mpeg2;
        bool pal;
        double bitRate;
        std::vector<uint8_t> expectedStart; // the first bytes written
        // An MPEG-1 header has 12 bytes. MPEG-2 adds a sequence extension of 10 and a display
        // extension of 12.
        size_t bytes;
    };
    // 352 = 0x160, 288 = 0x120; aspect 8, rate code 3; 1152000 * 0.0025 = 2880.
    // 1000001 bit/s rounds up to 2501 units of 400 bit/s.
    const Case cases[] = {
        {"MPEG-1 PAL", false, true, 1152000, {0, 0, 1, 0xB3, 0x16, 0x01, 0x20, 0x83, 0x02, 0xD0, 0x20, 0xA0},
         12},
        {"MPEG-2 NTSC at 1000001 bit/s", true, false, 1000001, {0, 0, 1, 0xB3, 0x2C, 0x01, 0xE0, 0x24, 0x02, 0x71, 0x63, 0x80},
         12 + 10 + 12},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        MpegSequenceHeaderWriter w;
        w.Preset(c.mpeg2, c.pal);
        // Set after Preset, so that the row's rate is the one written.
        w.m_bitRate = c.bitRate;
        uint8_t out[64] = {};
        ASSERT_EQ(w.Write(out, sizeof(out)), c.bytes);
        EXPECT_EQ(std::vector<uint8_t>(out, out + c.expectedStart.size()), c.expectedStart);
        EXPECT_EQ(w.m_frameRate, c.pal ? 25.0 : 30000.0 / 1001);
        // Less than the 12 bytes of the shortest header: Write must report 0.
        uint8_t small[8];
        EXPECT_EQ(w.Write(small, sizeof(small)), 0u);
    }
}

TEST(MpegSequenceHeaderWriter, FfprobeReadsOurHeader)
{
    QB_REQUIRE_TOOLS("ffmpeg", "ffprobe");
    TempDir dir;
    const std::string in = dir.File("in.m2v"), out = dir.File("out.m2v");
    ASSERT_TRUE(RunFfmpeg("-f lavfi -i testsrc=size=704x576:rate=25 -frames:v 3 -c:v mpeg2video -b:v 5M -f mpeg2video '" +
                          in + "'"));
    auto bytes = ReadFileBytes(in);
    // Replace everything before the first group of pictures with our header.
    size_t gop = 0;
    // B8 is the group start code. If none is found, gop stops too close to the end and the
    // assertion below fails.
    while (gop + 4 <= bytes.size() && !(bytes[gop] == 0 && bytes[gop + 1] == 0 && bytes[gop + 2] == 1 && bytes[gop + 3] == 0xB8))
        ++gop;
    ASSERT_LT(gop + 4, bytes.size());
    MpegSequenceHeaderWriter w;
    // The preset's 704x576 has to match the encoded pictures, whose slices follow unchanged.
    w.Preset(true, true);
    w.m_progressive = true;
    uint8_t header[64];
    size_t n = w.Write(header, sizeof(header));
    std::vector<uint8_t> spliced(header, header + n);
    spliced.insert(spliced.end(), bytes.begin() + static_cast<std::ptrdiff_t>(gop), bytes.end());
    WriteFileBytes(out, spliced);
    auto streams = Probe(out, "stream");
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0]["codec_name"], "mpeg2video");
    EXPECT_EQ(streams[0]["width"], "704");
    EXPECT_EQ(streams[0]["height"], "576");
    EXPECT_EQ(streams[0]["r_frame_rate"], "25/1");
    EXPECT_EQ(streams[0]["display_aspect_ratio"], "4:3");
    EXPECT_EQ(streams[0]["color_primaries"], "bt470bg");
}
