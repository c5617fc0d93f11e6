// Run-time binding of FFmpeg: the real libraries decode a picture cut by
// frame assembly; missing libraries and entry points leave it unloaded.
#include "media/CFfmpegLoader.h"

#include "media/CMpgCircularBuffer.h"
#include "tests/media/MediaTestUtil.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestLogger.h"

#include <gtest/gtest.h>

namespace
{
TEST(CFfmpegLoader, DecodesAKeyFrameThroughTheTable)
{
    CFfmpegLoader loader;
    ASSERT_TRUE(loader.IsLoaded()) << loader.Missing();
    if (!HaveTool("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed";
    TempDir dir;
    std::string path = dir.File("clip.m4v");
    ASSERT_TRUE(
        RunFfmpeg("-f lavfi -i testsrc=size=320x240:rate=25 -frames:v 3 -c:v mpeg4 -f m4v '" + path + "'"));
    auto stream = ReadFileBytes(path);
    CMpgCircularBuffer ring(1 << 20, 0, 1 << 20);
    ring.Write(stream.data(), static_cast<int>(stream.size()));
    StreamFrame frame;
    ASSERT_EQ(S_OK, frame.Alloc(1 << 20));
    ASSERT_EQ(S_OK, ring.GetFrame(frame, false, CodecMpeg4, false));

    const FfmpegApi& api = loader.Api();
    const AVCodec* codec = api.avcodec_find_decoder(AV_CODEC_ID_MPEG4);
    ASSERT_NE(nullptr, codec);
    AVCodecContext* ctx = api.avcodec_alloc_context3(codec);
    ASSERT_EQ(0, loader.OpenCodec(ctx, codec));
    AVPacket* pkt = api.av_packet_alloc();
    AVFrame* picture = api.av_frame_alloc();
    pkt->data = frame.m_data;
    pkt->size = static_cast<int>(frame.m_length);
    ASSERT_EQ(0, api.avcodec_send_packet(ctx, pkt));
    ASSERT_EQ(0, api.avcodec_send_packet(ctx, nullptr)); // drain
    ASSERT_EQ(0, api.avcodec_receive_frame(ctx, picture));
    EXPECT_EQ(320, picture->width);
    EXPECT_EQ(240, picture->height);
    EXPECT_EQ(0, api.av_image_get_buffer_size(AV_PIX_FMT_YUV420P, 320, 240, 1) - 320 * 240 * 3 / 2);
    api.av_frame_free(&picture);
    api.av_packet_free(&pkt);
    api.avcodec_free_context(&ctx);
    frame.Free();
}

TEST(CFfmpegLoader, MissingPiecesLeaveItUnloaded)
{
    struct Case
    {
        const char* m_name;
        std::string m_codec;
        std::string m_util;
        std::string m_scale;
        bool m_loaded;
        std::string m_missing;
    };
    const Case cases[] = {
        {"all present", CFfmpegLoader::DefaultCodecLibrary(), CFfmpegLoader::DefaultUtilLibrary(),
         CFfmpegLoader::DefaultScaleLibrary(), true, ""},
        {"no codec library", "libavcodec-absent.so", CFfmpegLoader::DefaultUtilLibrary(),
         CFfmpegLoader::DefaultScaleLibrary(), false, "libavcodec-absent.so"},
        {"no utility library", CFfmpegLoader::DefaultCodecLibrary(), "libavutil-absent.so",
         CFfmpegLoader::DefaultScaleLibrary(), false, "libavutil-absent.so"},
        // The codec library does not carry the scaling functions.
        {"no scaling library", CFfmpegLoader::DefaultCodecLibrary(), CFfmpegLoader::DefaultUtilLibrary(),
         "libswscale-absent.so", false, "sws_scale"},
        {"codec library without codec entry points", CFfmpegLoader::DefaultUtilLibrary(),
         CFfmpegLoader::DefaultUtilLibrary(), CFfmpegLoader::DefaultScaleLibrary(), false,
         "avcodec_find_decoder"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_name);
        TestLog().Clear();
        CFfmpegLoader loader(c.m_codec, c.m_util, c.m_scale);
        EXPECT_EQ(c.m_loaded, loader.IsLoaded());
        EXPECT_EQ(c.m_missing, loader.Missing());
        std::string line = "Failed to load AVCodec libraries (" + c.m_missing + " missing)!";
        EXPECT_EQ(!c.m_loaded, TestLog().Contains(line));
        if (!c.m_loaded)
        {
            EXPECT_EQ(nullptr, loader.Api().avcodec_open2);
            EXPECT_EQ(AVERROR(ENOSYS), loader.OpenCodec(nullptr, nullptr));
            // Reported once, at first use.
            TestLog().Clear();
            loader.IsLoaded();
            EXPECT_FALSE(TestLog().Contains(line));
        }
    }
}

TEST(CFfmpegLoader, LibraryMessagesStayOutOfTheLog)
{
    CFfmpegLoader loader;
    ASSERT_TRUE(loader.IsLoaded());
    TestLog().Clear();
    const FfmpegApi& api = loader.Api();
    // Opening a decoder with a nonsense option makes FFmpeg complain.
    const AVCodec* codec = api.avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* ctx = api.avcodec_alloc_context3(codec);
    ctx->width = -5;
    loader.OpenCodec(ctx, codec);
    api.avcodec_free_context(&ctx);
    EXPECT_TRUE(TestLog().Lines().empty());
}
} // namespace
