// Run-time binding of FFmpeg: the real libraries decode a picture cut by
// frame assembly; missing libraries and entry points leave it unloaded.
#include "media/CFfmpegLoader.h"

#include "media/CMpgCircularBuffer.h"
#include "tests/media/MediaTestUtil.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestLogger.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// Binds FFmpeg's libraries at run time through a loader and calls them by its tables of function
// pointers, with separate tables for codecs, resampling, filters and formats. Some tests decode,
// resample and build a filter graph, freeing each object through the table it came from. Others
// construct loaders with absent or unsuitable libraries and compare the load flags, the name of
// the missing piece and the log. The log is shared, so the cases clear it before making their
// loader.
TEST(CFfmpegLoader, DecodesAKeyFrameThroughTheTable)
{
    CFfmpegLoader loader;
    ASSERT_TRUE(loader.IsLoaded()) << loader.Missing();
    QB_REQUIRE_TOOLS("ffmpeg");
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
    // The packet only borrows the frame's bytes: its buf stays null, so av_packet_free leaves them
    // alone and frame.Free releases them afterwards.
    pkt->data = frame.m_data;
    pkt->size = static_cast<int>(frame.m_length);
    ASSERT_EQ(0, api.avcodec_send_packet(ctx, pkt));
    // Ending the input makes the decoder hand out a picture it may still hold back; without this
    // the receive could answer AVERROR(EAGAIN).
    ASSERT_EQ(0, api.avcodec_send_packet(ctx, nullptr)); // drain
    ASSERT_EQ(0, api.avcodec_receive_frame(ctx, picture));
    EXPECT_EQ(320, picture->width);
    EXPECT_EQ(240, picture->height);
    // Planar 4:2:0 has one full plane and two quarter planes: 76800 + 2 * 19200 = 115200 bytes,
    // with alignment 1 adding no padding.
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
        // What Missing() must return: a library name or an entry point, and empty when everything
        // loaded. Without the scaling library it is sws_scale, not the library's name.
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
        // This query comes before the log is checked, because the failure is reported at first
        // use.
        EXPECT_EQ(c.m_loaded, loader.IsLoaded());
        EXPECT_EQ(c.m_missing, loader.Missing());
        std::string line = "Failed to load AVCodec libraries (" + c.m_missing + " missing)!";
        EXPECT_EQ(!c.m_loaded, TestLog().Contains(line));
        if (!c.m_loaded)
        {
            EXPECT_EQ(nullptr, loader.Api().avcodec_open2);
            // With the table's avcodec_open2 null, the wrapper must return an error instead of
            // calling through it, here even with null arguments.
            EXPECT_EQ(AVERROR(ENOSYS), loader.OpenCodec(nullptr, nullptr));
            // Reported once, at first use.
            TestLog().Clear();
            loader.IsLoaded();
            EXPECT_FALSE(TestLog().Contains(line));
        }
    }
}

TEST(CFfmpegLoader, OptionalGroupsTurnOffOnlyTheirOwnFeature)
{
    struct Case
    {
        const char* m_name;
        // Names a test leaves unset keep their defaults, so each case spoils a single library.
        CFfmpegLoader::Libraries m_libraries;
        bool m_format;
        bool m_resample;
        bool m_filter;
        std::string m_line; // logged once at first use
    };
    CFfmpegLoader::Libraries noResample;
    noResample.m_resample = "libswresample-absent.so";
    CFfmpegLoader::Libraries noFilter;
    noFilter.m_filter = "libavfilter-absent.so";
    // A library without the group's entry points names the first one.
    CFfmpegLoader::Libraries wrongFilter;
    // The scaling library itself opens, so the failure is found only when its first filter
    // function is looked up, and the log names avfilter_graph_alloc rather than a file.
    wrongFilter.m_filter = CFfmpegLoader::DefaultScaleLibrary();
    CFfmpegLoader::Libraries noFormat;
    noFormat.m_format = "libavformat-absent.so";
    const Case cases[] = {
        {"all present", {}, true, true, true, ""},
        {"no resampling library", noResample, true, false, true,
         "Failed to load SWResample library (libswresample-absent.so missing)!"},
        {"no filter library", noFilter, true, true, false,
         "Failed to load AVFilter library (libavfilter-absent.so missing)!"},
        {"filter library without its entry points", wrongFilter, true, true, false,
         "Failed to load AVFilter library (avfilter_graph_alloc missing)!"},
        {"no format library", noFormat, false, true, true,
         "Failed to load AVFormat library (libavformat-absent.so missing)!"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_name);
        TestLog().Clear();
        CFfmpegLoader loader(c.m_libraries);
        // A missing optional library must leave the codec part loaded.
        EXPECT_TRUE(loader.IsLoaded());
        EXPECT_EQ(c.m_format, loader.IsFormatLoaded());
        EXPECT_EQ(c.m_resample, loader.IsResampleLoaded());
        EXPECT_EQ(c.m_filter, loader.IsFilterLoaded());
        // One function stands for each group: its pointer must be set exactly when the group's
        // flag is true, since callers rely on the flag before they use the table.
        EXPECT_EQ(c.m_resample, loader.ResampleApi().swr_convert != nullptr);
        EXPECT_EQ(c.m_filter, loader.FilterApi().av_buffersink_get_frame != nullptr);
        EXPECT_EQ(c.m_format, loader.FormatApi().av_seek_frame != nullptr);
        if (!c.m_line.empty())
        {
            EXPECT_TRUE(TestLog().Contains(c.m_line));
            TestLog().Clear();
            // Asking all three groups again must not repeat the line, whichever group failed.
            loader.IsResampleLoaded();
            loader.IsFilterLoaded();
            loader.IsFormatLoaded();
            EXPECT_FALSE(TestLog().Contains(c.m_line));
        }
        else
            EXPECT_TRUE(TestLog().Lines().empty());
    }
    // Without the codec libraries no group is usable.
    CFfmpegLoader::Libraries noCodec;
    // Only the codec library is absent here; the resampling and filter libraries keep their
    // default names, yet their groups must be off too.
    noCodec.m_codec = "libavcodec-absent.so";
    CFfmpegLoader loader(noCodec);
    EXPECT_FALSE(loader.IsResampleLoaded());
    EXPECT_FALSE(loader.IsFilterLoaded());
}

TEST(CFfmpegLoader, ResamplesAndFiltersThroughTheTable)
{
    CFfmpegLoader loader;
    ASSERT_TRUE(loader.IsResampleLoaded()) << loader.ResampleMissing();
    ASSERT_TRUE(loader.IsFilterLoaded()) << loader.FilterMissing();
    const FfmpegResampleApi& r = loader.ResampleApi();
    AVChannelLayout mono;
    r.av_channel_layout_default(&mono, 1);
    // Must start as null, so that swr_alloc_set_opts2 allocates a context instead of reusing one.
    SwrContext* swr = nullptr;
    // The output layout, format and rate come before the input's: 16000 Hz in and 32000 Hz out, so
    // 1600 samples become about 3200.
    ASSERT_EQ(0, r.swr_alloc_set_opts2(&swr, &mono, AV_SAMPLE_FMT_S16, 32000, &mono, AV_SAMPLE_FMT_S16, 16000,
                                       0, nullptr));
    ASSERT_EQ(0, r.swr_init(swr));
    std::vector<int16_t> in(1600, 1000);
    std::vector<int16_t> out(4000);
    const uint8_t* inPlanes[1] = {reinterpret_cast<const uint8_t*>(in.data())};
    uint8_t* outPlanes[1] = {reinterpret_cast<uint8_t*>(out.data())};
    int total = r.swr_convert(swr, outPlanes, 4000, inPlanes, 1600);
    ASSERT_GE(total, 0);
    // Null input flushes the samples held in the resampler's delay. They overwrite the start of
    // the output buffer, which does no harm as only the counts are compared.
    int flushed = r.swr_convert(swr, outPlanes, 4000, nullptr, 0);
    ASSERT_GE(flushed, 0);
    // Twice the rate gives about twice the samples (the filter delay aside).
    EXPECT_NEAR(3200, total + flushed, 64);
    r.swr_free(&swr);
    r.av_channel_layout_uninit(&mono);

    const FfmpegFilterApi& f = loader.FilterApi();
    EXPECT_NE(nullptr, f.avfilter_get_by_name("hqdn3d"));
    EXPECT_NE(nullptr, f.avfilter_get_by_name("buffersink"));
    AVFilterGraph* graph = f.avfilter_graph_alloc();
    ASSERT_NE(nullptr, graph);
    f.avfilter_graph_free(&graph);
    // avfilter_graph_free takes the pointer's address and sets it to null.
    EXPECT_EQ(nullptr, graph);
}

TEST(CFfmpegLoader, LibraryMessagesStayOutOfTheLog)
{
    CFfmpegLoader loader;
    ASSERT_TRUE(loader.IsLoaded());
    // Drops whatever loading may have logged, so that the final check sees only what comes after.
    TestLog().Clear();
    const FfmpegApi& api = loader.Api();
    // Opening a decoder with a nonsense option makes FFmpeg complain.
    const AVCodec* codec = api.avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* ctx = api.avcodec_alloc_context3(codec);
    ctx->width = -5;
    // The result is ignored on purpose: the test asks only that nothing reaches the log, whether
    // or not the decoder opens.
    loader.OpenCodec(ctx, codec);
    api.avcodec_free_context(&ctx);
    EXPECT_TRUE(TestLog().Lines().empty());
}
} // namespace
