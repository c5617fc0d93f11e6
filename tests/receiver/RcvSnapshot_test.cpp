// Snapshot bitmaps: the header fields and sizes, and the pixels against
// ffmpeg's own conversion of the same picture to bgr24.
#include "receiver/RcvSnapshot.h"

#include "tests/media/MediaTestUtil.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include "media/CFfmpegLoader.h"

#include <gtest/gtest.h>

#include <map>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// Puts four little-endian bytes together: 28 00 00 00 in hex is 40. The top byte is widened to
// unsigned before the shift, because a value of 0x80 or more would otherwise reach the sign bit of
// an int.
uint32_t U32(const uint8_t* at)
{
    return at[0] | (at[1] << 8) | (at[2] << 16) | (static_cast<uint32_t>(at[3]) << 24);
}

uint16_t U16(const uint8_t* at)
{
    return static_cast<uint16_t>(at[0] | (at[1] << 8));
}

// A frame over raw planes the test owns (no buffer references).
struct RawFrame
{
    explicit RawFrame(const CFfmpegLoader& loader) : m_loader(loader), m_frame(loader.Api().av_frame_alloc())
    {
    }
    // Frees only the AVFrame record. The planes belong to m_bytes, and as the frame has no buffer
    // references FFmpeg does not try to free them. The loader must outlive the frame.
    ~RawFrame() { m_loader.Api().av_frame_free(&m_frame); }
    const CFfmpegLoader& m_loader;
    AVFrame* m_frame;
    // The frame's data pointers lead into this vector once MakeFrame has run, so it must not be
    // resized after that.
    std::vector<uint8_t> m_bytes;
};

// Peak signal-to-noise ratio in dB over 8-bit values; b must be at least as long as a. Equal
// inputs would divide by zero, so they get a fixed 99. If every byte is off by one, the mean
// square is 1 and the result is about 48.1.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
    {
        const double d = static_cast<double>(a[i]) - b[i];
        sum += d * d;
    }
    if (sum == 0)
        return 99;
    return 10 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(a.size())));
}
} // namespace

class RcvSnapshotTest : public ::testing::Test
{
protected:
    void SetUp() override { QB_REQUIRE(m_loader.IsLoaded(), "the FFmpeg libraries"); }
    // Picture k of testsrc2 in the pixel format, as raw planes.
    bool MakeFrame(RawFrame& frame, const char* pixelFormat, int width, int height, int k)
    {
        const std::string raw = m_dir.File(std::string("in-") + pixelFormat + ".yuv");
        // Pictures count from 0, so reaching picture k takes k + 1 of them: for k = 3 ffmpeg
        // writes four.
        if (!RunFfmpeg("-f lavfi -i testsrc2=size=" + std::to_string(width) + "x" + std::to_string(height) +
                       ":rate=25 -frames:v " + std::to_string(k + 1) + " -pix_fmt " + pixelFormat +
                       " -f rawvideo '" + raw + "'"))
            return false;
        const std::vector<uint8_t> all = ReadFileBytes(raw);
        const AVPixelFormat format = m_formats.at(pixelFormat);
        // Alignment 1 means no padding between rows, which is how rawvideo is laid out. For
        // yuv420p at 176x144 that is 25344 * 3 / 2 = 38016 bytes, so picture 3 starts at byte
        // 114048.
        const int pictureBytes = m_loader.Api().av_image_get_buffer_size(format, width, height, 1);
        if (pictureBytes <= 0 || all.size() < static_cast<size_t>(pictureBytes) * (k + 1))
            return false;
        frame.m_bytes.assign(all.begin() + pictureBytes * k, all.begin() + pictureBytes * (k + 1));
        frame.m_frame->width = width;
        frame.m_frame->height = height;
        frame.m_frame->format = format;
        // Only sets pointers and line sizes into m_bytes and copies nothing, so the bytes had to
        // be in place first.
        return m_loader.Api().av_image_fill_arrays(frame.m_frame->data, frame.m_frame->linesize,
                                                   frame.m_bytes.data(), format, width, height, 1) >= 0;
    }
    // ffmpeg's bgr24 rows of picture k, top-down.
    std::vector<uint8_t> Reference(const char* pixelFormat, int width, int height, int k)
    {
        // This is the file MakeFrame wrote, so MakeFrame has to run first with the same format and
        // size and at least k + 1 pictures. Both sides then convert the very same input.
        const std::string raw = m_dir.File(std::string("in-") + pixelFormat + ".yuv");
        const std::string out = m_dir.File("ref.bgr");
        // The comma in eq(n,k) is escaped because a bare comma separates filters in ffmpeg's graph
        // syntax.
        if (!RunFfmpeg("-f rawvideo -pix_fmt " + std::string(pixelFormat) + " -s " + std::to_string(width) +
                       "x" + std::to_string(height) + " -i '" + raw + "' -vf 'select=eq(n\\," +
                       std::to_string(k) + ")' -frames:v 1 -pix_fmt bgr24 -f rawvideo '" + out + "'"))
            return {};
        return ReadFileBytes(out);
    }

    CFfmpegLoader m_loader;
    TempDir m_dir;
    std::map<std::string, AVPixelFormat> m_formats = {
        {"yuv420p", AV_PIX_FMT_YUV420P}, {"yuvj422p", AV_PIX_FMT_YUVJ422P}, {"nv12", AV_PIX_FMT_NV12}};
};

TEST_F(RcvSnapshotTest, PixelsMatchFfmpegsConversionRowsFlipped)
{
    struct Row
    {
        const char* m_name;
        const char* m_format;
        int m_width;
        int m_height;
        int m_k;
    } rows[] = {
        {"4:2:0 without row padding", "yuv420p", 176, 144, 3},
        {"4:2:0 rows padded to four bytes", "yuv420p", 170, 98, 1},
        {"full-range 4:2:2", "yuvj422p", 160, 120, 2},
        {"semi-planar", "nv12", 174, 96, 0},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.m_name);
        RawFrame frame(m_loader);
        ASSERT_TRUE(MakeFrame(frame, row.m_format, row.m_width, row.m_height, row.m_k));
        const std::vector<uint8_t> reference = Reference(row.m_format, row.m_width, row.m_height, row.m_k);
        ASSERT_EQ(reference.size(), static_cast<size_t>(row.m_width) * row.m_height * 3);

        const int32_t needed = RcvPictureToDib(m_loader, frame.m_frame, nullptr, 0);
        // Bitmap rows are rounded up to a multiple of four bytes: width 170 needs 510 bytes and
        // gets 512, width 174 needs 522 and gets 524, while 176 gives 528 with no padding.
        const int64_t stride = (3 * row.m_width + 3) & ~3;
        ASSERT_EQ(needed, 40 + stride * row.m_height);
        // Old bytes in the buffer must not survive in the row padding.
        std::vector<uint8_t> dib(static_cast<size_t>(needed), 0xCD);
        ASSERT_EQ(RcvPictureToDib(m_loader, frame.m_frame, dib.data(), needed), needed);

        const uint8_t* h = dib.data();
        EXPECT_EQ(U32(h + 0), 40u);
        EXPECT_EQ(static_cast<int32_t>(U32(h + 4)), row.m_width);
        EXPECT_EQ(static_cast<int32_t>(U32(h + 8)), row.m_height); // positive: bottom-up
        EXPECT_EQ(U16(h + 12), 1);
        EXPECT_EQ(U16(h + 14), 24);
        EXPECT_EQ(U32(h + 16), 0u); // BI_RGB
        EXPECT_EQ(U32(h + 20), static_cast<uint32_t>(stride * row.m_height));
        // The last four header fields, the two resolutions and the two colour counts, are expected
        // to be zero.
        for (int at = 24; at < 40; at += 4)
            EXPECT_EQ(U32(h + at), 0u) << at;

        std::vector<uint8_t> pixels;
        for (int r = 0; r < row.m_height; ++r)
        {
            // The bitmap is stored bottom-up, so picture row r is found at height - 1 - r: with
            // 144 rows, the top one is the last in memory. Copying only 3 * width bytes leaves the
            // padding out, as in the reference.
            const uint8_t* line = dib.data() + 40 + static_cast<size_t>(row.m_height - 1 - r) * stride;
            pixels.insert(pixels.end(), line, line + 3 * row.m_width);
            for (int64_t pad = 3 * row.m_width; pad < stride; ++pad)
                EXPECT_EQ(line[pad], 0) << "row " << r;
        }
        // 45 dB allows a mean square error of about 2.06: rounding that is off by one everywhere
        // still passes at 48.1 dB, while off by two everywhere fails at 42.1.
        EXPECT_GE(Psnr(pixels, reference), 45.0);
    }
}

TEST_F(RcvSnapshotTest, AnswersWithoutAPictureOrRoom)
{
    RawFrame frame(m_loader);
    ASSERT_TRUE(MakeFrame(frame, "yuv420p", 176, 144, 0));
    // 528 is 3 * 176, already a multiple of four, so the total is 76072 bytes.
    const int32_t needed = 40 + 528 * 144;
    std::vector<uint8_t> buffer(needed);
    // The table also settles which answer wins. A null buffer asks for the size whatever size is
    // passed, a missing picture is reported even when only the size is asked, and a negative size
    // is an error rather than a size query.
    struct Row
    {
        const char* m_name;
        const AVFrame* m_frame;
        uint8_t* m_buffer;
        int32_t m_size;
        int32_t m_result;
    } rows[] = {
        {"size needed, null buffer", frame.m_frame, nullptr, 12345, needed},
        {"size needed, size 0", frame.m_frame, buffer.data(), 0, needed},
        {"one byte short", frame.m_frame, buffer.data(), needed - 1, RcvSnapshotTooSmall},
        {"exact", frame.m_frame, buffer.data(), needed, needed},
        {"no picture", nullptr, buffer.data(), needed, RcvSnapshotNoPicture},
        {"no picture, size asked", nullptr, nullptr, 0, RcvSnapshotNoPicture},
        {"negative size", frame.m_frame, buffer.data(), -5, RcvSnapshotBadArgument},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.m_name);
        EXPECT_EQ(RcvPictureToDib(m_loader, row.m_frame, row.m_buffer, row.m_size), row.m_result);
    }
    // 1080p fits the program's 12 MiB buffer.
    EXPECT_LE(RcvDibBytes(1920, 1080), 12 * 1024 * 1024);
}
