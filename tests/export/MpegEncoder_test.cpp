// The transcoding pipeline: decoded pictures resized, rate-converted and
// encoded to DVD MPEG-2, read back by ffprobe and compared with the source
// by ffmpeg's PSNR; the picture stages on their own.
#include "export/DvdTransformFilters.h"
#include "export/MpegEncoder.h"
#include "media/CFfmpegLoader.h"
#include "tests/media/MediaTestUtil.h"
#include "tests/media/RecTestUtil.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

namespace
{
// Stands in for the receiver of the encoded stream. Bytes are appended in the order they arrive,
// so m_bytes can be written to a file and probed as it is. OnData stores the bytes before it
// answers, so refused data is kept as well.
class VectorSink : public EncodedDataSink
{
public:
    bool OnStart() override
    {
        ++m_starts;
        return true;
    }
    bool OnData(const uint8_t* bytes, size_t length, int64_t) override
    {
        m_bytes.insert(m_bytes.end(), bytes, bytes + length);
        return m_accept;
    }
    std::vector<uint8_t> m_bytes;
    int m_starts = 0;
    // Set to false to make each OnData call report a refusal.
    bool m_accept = true;
};

// Average PSNR of `encoded` against `source` scaled to w x h; -1 on failure.
double Psnr(const std::string& encoded, const std::string& source, int w, int h)
{
    // ffmpeg prints the PSNR summary to stderr at its normal log level, hence 2>&1 and no "-v
    // error" here. Input 1 is scaled to the DVD size first, because the psnr filter needs both
    // pictures to be equally large.
    const std::string out = RunCommand("ffmpeg -nostdin -hide_banner -i '" + encoded + "' -i '" + source +
                                       "' -lavfi \"[1:v]scale=" + std::to_string(w) + ":" +
                                       std::to_string(h) + ":flags=bicubic[r];[0:v][r]psnr\" -f null - 2>&1");
    std::smatch m;
    if (!std::regex_search(out, m, std::regex("average:([0-9.]+|inf)")))
        return -1;
    // Identical pictures give "inf"; 99.0 stands for that and still passes a lower limit such as
    // 30 dB.
    return m[1] == "inf" ? 99.0 : std::stod(m[1]);
}

struct TranscodeCase
{
    const char* name;
    const char* encoder; // ffmpeg encoder of the source
    const char* format;  // its raw format
    int kind;            // MpegInputKind
    int width, height;   // DVD target
    // In units of 100 ns: 400000 is 40 ms, or 25 pictures a second, and 333333 is about 30 a
    // second.
    int64_t duration;    // frame duration of the target
    int frames;          // source pictures
    // When this equals the source count, the test also compares the pictures by PSNR.
    int expectedFrames;  // pictures of the DVD stream
    const char* rate;    // ffprobe's r_frame_rate
};

class TranscodeTest : public ::testing::TestWithParam<TranscodeCase>
{
};

// Takes one source format through the whole encoder: encode a short source with ffmpeg, push its
// pictures with their times, stop, then let ffprobe judge the collected bytes. The parameters have
// to be set before Start, since a running encoder refuses both SetParams and a second Start.
TEST_P(TranscodeTest, GivesDvdStreamCloseToTheSource)
{
    QB_REQUIRE_TOOLS("ffmpeg", "ffprobe");
    const TranscodeCase& c = GetParam();
    TempDir dir;
    EncodedStream stream;
    ASSERT_TRUE(EncodeStream(dir.Path(), c.encoder, c.format, c.frames, 12, stream, "-q:v 2"));
    VectorSink sink;
    MpegEncoder encoder;
    ASSERT_TRUE(encoder.SetSink(&sink));
    ASSERT_TRUE(encoder.SetParams(2, c.width, c.height, 10, c.duration, 0, 4194304));
    ASSERT_TRUE(encoder.Start(c.kind, 176, 144, 1, static_cast<uint32_t>(c.duration), 0, 0));
    EXPECT_FALSE(encoder.SetParams(2, 720, 576, 10, 400000, 0, 4194304)) << "refused while running";
    EXPECT_FALSE(encoder.Start(c.kind, 176, 144, 1, 0, 0, 0)) << "refused while running";
    for (const ExpectedPicture& p : stream.m_pictures)
        ASSERT_TRUE(encoder.PushFrame(p.m_bytes.data(), p.m_bytes.size(), p.m_time));
    ASSERT_TRUE(encoder.Stop());
    // The first Stop has ended the run, so a second one has nothing to stop and returns false.
    EXPECT_FALSE(encoder.Stop());
    // Guards the next line, where end() - 4 would be invalid on a shorter stream.
    ASSERT_GE(sink.m_bytes.size(), 4u);
    const std::vector<uint8_t> tail(sink.m_bytes.end() - 4, sink.m_bytes.end());
    EXPECT_EQ(tail, (std::vector<uint8_t>{0, 0, 1, 0xB7})) << "the stream ends with a sequence end code";

    const std::string out = dir.File("out.m2v");
    WriteFileBytes(out, sink.m_bytes);
    const auto streams = Probe(out, "stream");
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].at("codec_name"), "mpeg2video");
    EXPECT_EQ(streams[0].at("width"), std::to_string(c.width));
    EXPECT_EQ(streams[0].at("height"), std::to_string(c.height));
    EXPECT_EQ(streams[0].at("r_frame_rate"), c.rate);
    EXPECT_EQ(streams[0].at("display_aspect_ratio"), "4:3");
    const auto frames = Probe(out, "frame");
    EXPECT_EQ(static_cast<int>(frames.size()), c.expectedFrames);
    int sinceKey = 0, maxGap = 0;
    for (size_t i = 0; i < frames.size(); ++i)
    {
        const std::string type = frames[i].at("pict_type");
        EXPECT_NE(type, "B") << "picture " << i;
        sinceKey = type == "I" ? 0 : sinceKey + 1;
        maxGap = std::max(maxGap, sinceKey);
    }
    // An empty list compares "" with "I" and fails the check, without reading frames[0].
    EXPECT_EQ(frames.empty() ? "" : frames[0].at("pict_type"), "I");
    EXPECT_LT(maxGap, 10) << "a key picture at least every 10th picture";
    // Rate conversion repeats pictures, so picture n of the output is no longer picture n of the
    // source and PSNR would compare different moments.
    if (c.expectedFrames == c.frames)
    {
        const std::string source = dir.File(std::string("stream.") + c.format);
        EXPECT_GE(Psnr(out, source, c.width, c.height), 30.0);
    }
}

// The NTSC row expects 59 pictures, not 60: the last of the 50 source pictures starts at 49 *
// 400000 = 19600000, which is 58.8 target periods. That fills the slots 0 to 58, and no later
// picture arrives to fill slot 59.
const TranscodeCase kTranscodeCases[] = {
    {"Mpeg4ToPal", "mpeg4", "m4v", MpegInputMpeg4, 720, 576, 400000, 30, 30, "25/1"},
    {"Mpeg1ToPal", "mpeg1video", "mpeg1video", MpegInputMpeg1, 720, 576, 400000, 30, 30, "25/1"},
    {"Mpeg2ToPal704", "mpeg2video", "mpeg2video", MpegInputMpeg2, 704, 576, 400000, 30, 30, "25/1"},
    {"H264ToPal", "libx264", "h264", MpegInputH264, 720, 576, 400000, 30, 30, "25/1"},
    {"MjpegToPal", "mjpeg", "mjpeg", MpegInputMjpeg, 720, 576, 400000, 30, 30, "25/1"},
    // 25 pictures a second into 30: one repeated picture in five.
    {"Mpeg4ToNtsc", "mpeg4", "m4v", MpegInputMpeg4, 720, 480, 333333, 50, 59, "30000/1001"},
};
// The row name becomes part of the test name, so it must be unique and hold just letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Inputs, TranscodeTest, ::testing::ValuesIn(kTranscodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Pushes two still pages of five RGB pictures, closing each with EndSegment. The second EndSegment
// call after a page finds no new pictures and must succeed without adding a segment.
TEST(MpegEncoderTest, MenuPicturesMakeOneSegmentEach)
{
    QB_REQUIRE_TOOLS("ffprobe");
    TempDir dir;
    VectorSink sink;
    MpegEncoder encoder;
    encoder.SetSink(&sink);
    ASSERT_TRUE(encoder.SetParams(2, 720, 576, 0, 400000, 0, 4194304));
    ASSERT_TRUE(encoder.Start(MpegInputRgb24, 720, 576, 1, 400000, 0, 0));
    std::vector<uint8_t> picture(720 * 576 * 3, 0x40);
    for (int page = 0; page < 2; ++page)
    {
        for (int i = 0; i < 5; ++i)
            ASSERT_TRUE(encoder.PushFrame(picture.data(), picture.size(), 0));
        ASSERT_TRUE(encoder.EndSegment());
        EXPECT_TRUE(encoder.EndSegment()) << "an empty segment is left alone";
    }
    ASSERT_TRUE(encoder.Stop());
    // One start comes from Start and one after each of the two pages. The empty segments add none.
    EXPECT_EQ(sink.m_starts, 3) << "a new encoder after every segment";
    size_t ends = 0, sequences = 0;
    // Looks for the start code prefix 00 00 01 and counts the byte after it: B7 ends a sequence,
    // B3 opens a sequence header. Writing the bound as i + 3 < size also keeps a stream shorter
    // than four bytes from wrapping around.
    for (size_t i = 0; i + 3 < sink.m_bytes.size(); ++i)
    {
        if (sink.m_bytes[i] == 0 && sink.m_bytes[i + 1] == 0 && sink.m_bytes[i + 2] == 1)
        {
            ends += sink.m_bytes[i + 3] == 0xB7;
            sequences += sink.m_bytes[i + 3] == 0xB3;
        }
    }
    // One end code per page. The third encoder received no picture, so Stop adds no further end
    // code.
    EXPECT_EQ(ends, 2u);
    const std::string out = dir.File("menu.m2v");
    WriteFileBytes(out, sink.m_bytes);
    EXPECT_EQ(Probe(out, "frame").size(), 10u);
    // A lower limit, because an encoder may repeat the sequence header within a segment.
    EXPECT_GE(sequences, 2u);
}

TEST(MpegEncoderTest, SinkRefusalStopsThePush)
{
    // Declared before the encoder, so it is destroyed after it. That matters here because the
    // encoder keeps working with this sink and the test ends without calling Stop.
    VectorSink sink;
    sink.m_accept = false;
    MpegEncoder encoder;
    encoder.SetSink(&sink);
    ASSERT_TRUE(encoder.Start(MpegInputYuy2, 720, 576, 0, 400000, 0, 0));
    std::vector<uint8_t> picture(720 * 576 * 2, 0x80);
    // The encoder may hold a few pictures before its first packet.
    bool refused = false;
    // The refusal comes back as a false PushFrame, but not until a packet has reached the sink.
    // Twenty pictures bound the wait, and the loop ends at the first refusal.
    for (int i = 0; i < 20 && !refused; ++i)
        refused = !encoder.PushFrame(picture.data(), picture.size(), 0);
    EXPECT_TRUE(refused);
}

TEST(MpegEncoderTest, UnknownKindFailsToStart)
{
    // A failed Start must leave the encoder not running, whichever unknown kind was given.
    MpegEncoder encoder;
    EXPECT_FALSE(encoder.Start(0, 720, 576, 0, 0, 0, 0));
    EXPECT_FALSE(encoder.Start(8, 720, 576, 0, 0, 0, 0));
    EXPECT_FALSE(encoder.IsRunning());
}

// KeepFramerateFilter: pictures delivered per input picture.
struct RateCase
{
    const char* name;
    int64_t duration, step;
    // One time per input picture, in 100 ns units; 0 marks a picture without a time. The list of
    // copies has one entry for each of them.
    std::vector<int64_t> times;
    std::vector<int> copies;
};

TEST(KeepFramerateFilterTest, RepeatsAndDropsPictures)
{
    // Far above 2^53, so a double could not hold every such time exactly.
    const int64_t t0 = 130000000000000000;
    // In "25Into30" the output is filled up to the slot each picture falls in. The picture at
    // 1600000 is 4.8 periods in and completes five outputs; the one at 2000000 is just past 6.0
    // periods, completes seven and is therefore delivered twice. In "UntimedByStep" each picture
    // advances by 200000, half a target period, so every second one is dropped.
    const RateCase cases[] = {
        {"SameRate", 400000, 400000, {t0, t0 + 400000, t0 + 800000, t0 + 1200000}, {1, 1, 1, 1}},
        {"25Into30",
         333333,
         333333,
         {t0, t0 + 400000, t0 + 800000, t0 + 1200000, t0 + 1600000, t0 + 2000000},
         {1, 1, 1, 1, 1, 2}},
        {"FasterSourceDropped", 400000, 400000, {t0, t0 + 200000, t0 + 400000, t0 + 600000}, {1, 0, 1, 0}},
        {"UntimedByStep", 400000, 200000, {0, 0, 0, 0, 0}, {1, 0, 1, 0, 1}},
        {"UntimedAfterTimedDropped", 400000, 400000, {t0, 0, 0}, {1, 0, 0}},
    };
    for (const RateCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new filter for each row, because it carries the timing from one picture to the next.
        KeepFramerateFilter filter(c.duration);
        filter.SetInputStep(c.step);
        std::vector<int> copies;
        for (int64_t t : c.times)
            copies.push_back(filter.Receive(t));
        EXPECT_EQ(copies, c.copies);
    }
}

// Makes a flat grey picture. YUY2 alternates luma and chroma bytes, two bytes per pixel, and
// chroma 0x80 means no colour. Flat pictures let the tests tell picture from border by a single
// byte.
std::vector<uint8_t> Yuy2(int w, int h, uint8_t luma)
{
    std::vector<uint8_t> p(static_cast<size_t>(w) * h * 2);
    for (size_t i = 0; i < p.size(); i += 2)
    {
        p[i] = luma;
        p[i + 1] = 0x80;
    }
    return p;
}

TEST(ResizeFilterTest, RectanglesAndBorders)
{
    struct Case
    {
        const char* name;
        int w, h, W, H, k, tolerance;
        ResizeRects expected;
    };
    // The expected rectangles are the part taken from the source, then its place in the target.
    // 1280x720 fitted to a width of 720 gives 720 * 720 / 1280 = 405 lines, and (576 - 405) / 2 =
    // 85 is the rounded-down top border. 352x288 scaled by two is 704 wide, leaving 8 columns on
    // each side; with tolerance 10 that small difference is stretched away. The source width 175
    // is cut to the even 174, as two YUY2 pixels share their chroma.
    const Case cases[] = {
        {"UnscaledNarrowIsPadded", 704, 576, 720, 576, 0, 10, {0, 0, 704, 576, 8, 0, 704, 576}},
        {"UnscaledWideIsCropped", 736, 576, 720, 576, 0, 10, {8, 0, 720, 576, 0, 0, 720, 576}},
        {"ScaledWithinToleranceFills", 352, 288, 720, 576, 1000, 10, {0, 0, 352, 288, 0, 0, 720, 576}},
        {"WidePillarOrLetterbox", 1280, 720, 720, 576, 1000, 10, {0, 0, 1280, 720, 0, 85, 720, 405}},
        {"ToleranceZeroPillarboxes", 352, 288, 720, 576, 1000, 0, {0, 0, 352, 288, 8, 0, 704, 576}},
        {"OddWidthsAligned", 175, 144, 720, 576, 1000, 0, {0, 0, 174, 144, 10, 0, 700, 576}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ResizeFilter filter(nullptr, c.W, c.H, c.k, c.tolerance, 4);
        const ResizeRects r = filter.Rects(c.w, c.h);
        // Compared as vectors, so that a failure prints all eight values together.
        EXPECT_EQ(std::vector<int>({r.sx, r.sy, r.sw, r.sh, r.dx, r.dy, r.dw, r.dh}),
                  std::vector<int>({c.expected.sx, c.expected.sy, c.expected.sw, c.expected.sh, c.expected.dx,
                                    c.expected.dy, c.expected.dw, c.expected.dh}));
    }
}

TEST(ResizeFilterTest, PaddingIsYuy2BlackAndPictureUnscaled)
{
    ResizeFilter filter(nullptr, 720, 576, 0, 10, 4);
    const std::vector<uint8_t> in = Yuy2(704, 576, 200);
    std::vector<uint8_t> out(filter.OutputBytes(DvdPictureYuy2));
    ASSERT_TRUE(filter.Transform(in.data(), in.size(), 704, 576, DvdPictureYuy2, out.data(), out.size()));
    // First, inner and last line. A line is 720 * 2 = 1440 bytes, and the luma of column x is at
    // byte 2 * x.
    for (int y : {0, 300, 575})
    {
        const uint8_t* line = out.data() + static_cast<size_t>(y) * 1440;
        // Video black is luma 0x10 with chroma 0x80; zero bytes would show as green.
        EXPECT_EQ(line[0], 0x10);
        EXPECT_EQ(line[1], 0x80);
        EXPECT_EQ(line[7 * 2], 0x10) << "8 black columns on the left";
        EXPECT_EQ(line[8 * 2], 200);
        // Column 711 is the last one of the picture: 8 columns of border plus 704 of picture.
        EXPECT_EQ(line[711 * 2], 200);
        EXPECT_EQ(line[712 * 2], 0x10) << "8 black columns on the right";
    }
}

TEST(ResizeFilterTest, Rgb24CopiedAtSameSizeAndRefusedOtherwise)
{
    ResizeFilter filter(nullptr, 720, 576, 1000, 10, 4);
    std::vector<uint8_t> in(720 * 576 * 3);
    // Neighbouring bytes differ, so a copy shifted by a few bytes would not compare equal.
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<uint8_t>(i * 7);
    std::vector<uint8_t> out(filter.OutputBytes(DvdPictureRgb24));
    ASSERT_TRUE(filter.Transform(in.data(), in.size(), 720, 576, DvdPictureRgb24, out.data(), out.size()));
    EXPECT_EQ(out, in);
    // The buffer holds more than 704 * 576 * 3 bytes, so it is the differing width that is
    // refused, not a short input.
    EXPECT_FALSE(filter.Transform(in.data(), in.size(), 704, 576, DvdPictureRgb24, out.data(), out.size()));
}

TEST(ResizeFilterTest, ScalerAndNearestAgreeOnFlatPictures)
{
    const CFfmpegLoader& loader = MpegEncoder::ProcessLoader();
    ASSERT_TRUE(loader.IsLoaded());
    // A null loader selects the built-in nearest-pixel path. The cast gives both list entries the
    // same type, which the braced list needs.
    for (const CFfmpegLoader* l : {&loader, static_cast<const CFfmpegLoader*>(nullptr)})
    {
        SCOPED_TRACE(l ? "scaler" : "nearest");
        ResizeFilter filter(l, 720, 576, 1000, 10, 4);
        const std::vector<uint8_t> in = Yuy2(352, 288, 120);
        std::vector<uint8_t> out(filter.OutputBytes(DvdPictureYuy2));
        ASSERT_TRUE(filter.Transform(in.data(), in.size(), 352, 288, DvdPictureYuy2, out.data(), out.size()));
        // All three offsets are even and so point at luma bytes. Tolerance 10 makes 352x288 fill
        // the whole target, so even the first and last pixels belong to the picture and not to a
        // border.
        for (size_t i : {size_t{0}, out.size() / 2, out.size() - 2})
        {
            // One step of rounding is allowed for the scaler's arithmetic.
            EXPECT_NEAR(out[i], 120, 1);
            EXPECT_NEAR(out[i + 1], 0x80, 1);
        }
    }
}

TEST(DvdExportOverlayTest, EmptyTextDrawsNothingAndTextDraws)
{
    // The overlay is built on this record once, and each later Set must show in the next Process
    // call. Process returns whether it drew anything.
    DvdOverlayRecord record;
    DvdExportOverlay overlay(record);
    std::vector<uint8_t> picture = Yuy2(720, 576, 16);
    const std::vector<uint8_t> before = picture;
    EXPECT_FALSE(overlay.Process(picture.data(), 720, 576, DvdPictureYuy2));
    EXPECT_EQ(picture, before);
    // Non-ASCII text is measured in bytes: the whole text reaches the
    // picture.
    record.Set(DvdOverlayBlock{100, 100, 0, 1, "Kamera \xc3\xa4\xc3\xb6\xc3\xbc 12:00"});
    EXPECT_TRUE(overlay.Process(picture.data(), 720, 576, DvdPictureYuy2));
    EXPECT_NE(picture, before);
    record.Set(DvdOverlayBlock{100, 100, 0, 1, ""});
    // Restores the undrawn picture; otherwise the earlier text would still be in it and the
    // comparison below would fail.
    picture = before;
    EXPECT_FALSE(overlay.Process(picture.data(), 720, 576, DvdPictureYuy2));
    EXPECT_EQ(picture, before);
}
} // namespace
