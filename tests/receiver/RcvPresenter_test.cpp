// What a sink gets: the picture fitted, letterboxed, zoomed and panned into
// RGB32 at its size, composed again when the view changes while paused; and
// snapshots of the picture shown.
#include "media/CFfmpegLoader.h"
#include "receiver/RcvConvert.h"
#include "receiver/RcvPicture.h"
#include "receiver/RcvSinkFrame.h"
#include "receiver/RcvResult.h"
#include "tests/receiver/support/CoreHarness.h"
#include "tests/support/Oracle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <thread>

#include <cstring>
#include <mutex>
#include <set>

namespace
{
constexpr int64_t kBegin = 132223104000000000LL;
constexpr int32_t kId = 1000;

CoreFakeDecoderSpec Spec()
{
    CoreFakeDecoderSpec spec;
    spec.m_begin = kBegin;
    return spec;
}

uint32_t Pixel(const CorePresented& p, int32_t x, int32_t y)
{
    uint32_t v;
    std::memcpy(&v, p.m_rgb.data() + (static_cast<size_t>(y) * p.m_width + x) * 4, 4);
    return v;
}

struct AudioLog
{
    std::mutex mutex;
    int64_t samples = 0;
    int32_t calls = 0;
    std::set<int32_t> lengths;
    std::set<int32_t> types;
    std::set<int32_t> displays;
    int breaks = 0;                // empty blocks
    int64_t samplesAtBreak = -1;   // samples before the last one
    // A test may hold the next block's call inside the sink (as a sink
    // waiting for the sound's locks would) until it lets it go.
    std::condition_variable changed;
    bool holdNextBlock = false;
    bool holding = false;
};
AudioLog g_audio;

uint8_t AudioSink(int32_t displayId, int32_t type, const void*, int32_t length)
{
    std::unique_lock lock(g_audio.mutex);
    if (length > 0 && g_audio.holdNextBlock)
    {
        g_audio.holding = true;
        g_audio.changed.notify_all();
        g_audio.changed.wait(lock, [] { return !g_audio.holdNextBlock; });
        g_audio.holding = false;
    }
    g_audio.samples += length;
    g_audio.calls++;
    g_audio.lengths.insert(length);
    g_audio.types.insert(type);
    g_audio.displays.insert(displayId);
    if (length == 0)
    {
        g_audio.breaks++;
        g_audio.samplesAtBreak = g_audio.samples;
    }
    g_audio.changed.notify_all();
    return 1;
}

int64_t AudioSamples()
{
    std::scoped_lock lock(g_audio.mutex);
    return g_audio.samples;
}

const CFfmpegLoader& Loader()
{
    static CFfmpegLoader loader;
    return loader;
}
} // namespace

TEST(RcvPresenterPlacement, FitLetterboxZoomAndPan)
{
    struct Row
    {
        const char* name;
        int32_t w, h, sarNum, sarDen, tw, th;
        uint32_t flags;
        double zoom;
        int32_t ox, oy;
        CRcvConverter::Placement expected;
    };
    const Row rows[] = {
        {"same size", 8, 8, 0, 0, 8, 8, 4, 1.0, 0, 0, {0, 0, 8, 8, 0, 0, 8, 8}},
        {"pillarbox", 8, 8, 0, 0, 32, 16, 4, 1.0, 0, 0, {8, 0, 16, 16, 0, 0, 8, 8}},
        {"letterbox", 16, 8, 0, 0, 16, 16, 4, 1.0, 0, 0, {0, 4, 16, 8, 0, 0, 16, 8}},
        {"fill without the aspect flag", 8, 8, 0, 0, 32, 16, 0, 1.0, 0, 0, {0, 0, 32, 16, 0, 0, 8, 8}},
        {"sample aspect 2:1 widens", 8, 8, 2, 1, 32, 16, 4, 1.0, 0, 0, {0, 0, 32, 16, 0, 0, 8, 8}},
        {"zoom 2 shows the top left quarter", 8, 8, 0, 0, 16, 16, 4, 2.0, 0, 0, {0, 0, 16, 16, 0, 0, 4, 4}},
        {"zoom 2 panned to the bottom right",
         8,
         8,
         0,
         0,
         16,
         16,
         4,
         2.0,
         -16,
         -16,
         {0, 0, 16, 16, 4, 4, 4, 4}},
        {"positive offsets count as 0", 8, 8, 0, 0, 16, 16, 4, 2.0, 5, 7, {0, 0, 16, 16, 0, 0, 4, 4}},
        {"panned past the picture", 8, 8, 0, 0, 16, 16, 4, 2.0, -40, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"no target", 8, 8, 0, 0, 0, 0, 4, 1.0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"zoom 16 shows one sample", 8, 8, 0, 0, 16, 16, 4, 16.0, 0, 0, {0, 0, 16, 16, 0, 0, 1, 1}},
        {"zoom above 16 counts as 16", 8, 8, 0, 0, 16, 16, 4, 40.0, 0, 0, {0, 0, 16, 16, 0, 0, 1, 1}},
        {"zoom 16 panned to the last sample", 8, 8, 0, 0, 16, 16, 4, 16.0, -240, -240, {0, 0, 16, 16, 7, 7, 1, 1}},
        {"zoom 1.5 panned part way", 8, 8, 0, 0, 16, 16, 4, 1.5, -4, -8, {0, 0, 16, 16, 1, 2, 6, 6}},
        {"zoomed letterbox stays inside the fitted rows", 16, 8, 0, 0, 16, 16, 4, 2.0, 0, 0, {0, 4, 16, 8, 0, 0, 8, 4}},
        {"zoomed pillarbox stays inside the fitted columns", 8, 8, 0, 0, 32, 16, 4, 2.0, 0, 0, {8, 0, 16, 16, 0, 0, 4, 4}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        RcvDisplaySettings s;
        s.m_optFlags = row.flags;
        s.m_zoom = row.zoom;
        s.m_offX = row.ox;
        s.m_offY = row.oy;
        auto p = CRcvConverter::Place(row.w, row.h, row.sarNum, row.sarDen, row.tw, row.th, s);
        EXPECT_EQ(p.m_dstX, row.expected.m_dstX);
        EXPECT_EQ(p.m_dstY, row.expected.m_dstY);
        EXPECT_EQ(p.m_dstW, row.expected.m_dstW);
        EXPECT_EQ(p.m_dstH, row.expected.m_dstH);
        EXPECT_EQ(p.m_srcX, row.expected.m_srcX);
        EXPECT_EQ(p.m_srcY, row.expected.m_srcY);
        EXPECT_EQ(p.m_srcW, row.expected.m_srcW);
        EXPECT_EQ(p.m_srcH, row.expected.m_srcH);
    }
}

TEST(RcvPresenterPlacement, OffsetsInWindowPixelsOnADenseScreen)
{
    // The window gives its offsets in its own pixels and its size in device
    // pixels: at two device pixels per window pixel the same part of the
    // picture shows as on a plain screen.
    struct Row
    {
        const char* name;
        int32_t tw, th;
        double ratio;
        CRcvConverter::Placement expected;
    };
    const Row rows[] = {
        {"plain screen", 16, 16, 1.0, {0, 0, 16, 16, 2, 2, 4, 4}},
        {"two device pixels per window pixel", 32, 32, 2.0, {0, 0, 32, 32, 2, 2, 4, 4}},
        {"no ratio counts as 1", 16, 16, 0.0, {0, 0, 16, 16, 2, 2, 4, 4}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        RcvDisplaySettings s;
        s.m_zoom = 2.0;
        s.m_offX = -8;
        s.m_offY = -8;
        auto p = CRcvConverter::Place(8, 8, 0, 0, row.tw, row.th, s, row.ratio);
        EXPECT_EQ(p.m_dstX, row.expected.m_dstX);
        EXPECT_EQ(p.m_dstY, row.expected.m_dstY);
        EXPECT_EQ(p.m_dstW, row.expected.m_dstW);
        EXPECT_EQ(p.m_dstH, row.expected.m_dstH);
        EXPECT_EQ(p.m_srcX, row.expected.m_srcX);
        EXPECT_EQ(p.m_srcY, row.expected.m_srcY);
        EXPECT_EQ(p.m_srcW, row.expected.m_srcW);
        EXPECT_EQ(p.m_srcH, row.expected.m_srcH);
    }
}

TEST(RcvPresenterSink, Rgb32ComposedAtTheTargetAndAgainOnAViewChange)
{
    QB_REQUIRE(Loader().IsLoaded(), "the FFmpeg libraries: " + Loader().Missing());
    CCoreHarness h;
    h.Receiver().SetLoader(&Loader());
    CCoreDisplayProbe& probe = h.AddDisplay(kId,
                                            [](CCoreDisplayProbe& p)
                                            {
                                                p.m_formats = PEMO_PIX_RGB32 | PEMO_PIX_I420;
                                                p.m_target = {32, 16, 1.0};
                                            });
    CoreFakeDecoderSpec spec = Spec();
    ASSERT_EQ(h.Load(kId, spec), 0);
    ASSERT_EQ(h.Receiver().JogMotion(kId, 0, kBegin + 20 * spec.m_period), 0);
    ASSERT_TRUE(h.Settle(kId));
    ASSERT_TRUE(probe.WaitFor([&] { return probe.PresentCount() >= 2; }));
    CorePresented p = probe.Presented().back();
    ASSERT_EQ(p.m_pixelFormat, static_cast<uint32_t>(PEMO_PIX_RGB32));
    ASSERT_EQ(p.m_width, 32);
    ASSERT_EQ(p.m_height, 16);
    // An 8x8 square in 32x16: black bars of 8 columns either side.
    for (int32_t y : {0, 7, 15})
    {
        EXPECT_EQ(Pixel(p, 0, y), 0xff000000u);
        EXPECT_EQ(Pixel(p, 7, y), 0xff000000u);
        EXPECT_EQ(Pixel(p, 24, y), 0xff000000u);
        EXPECT_EQ(Pixel(p, 31, y), 0xff000000u);
        uint32_t inside = Pixel(p, 16, y);
        EXPECT_EQ(inside >> 24, 0xffu);
        // Luma 20 of limited range, no chroma: a near-black grey.
        uint32_t r = (inside >> 16) & 0xff, g = (inside >> 8) & 0xff, b = inside & 0xff;
        EXPECT_NEAR(static_cast<int>(r), 5, 3);
        EXPECT_NEAR(static_cast<int>(g), static_cast<int>(r), 2);
        EXPECT_NEAR(static_cast<int>(b), static_cast<int>(r), 2);
    }
    // Zoom while paused: the same picture comes again, filling the target.
    size_t before = probe.PresentCount();
    ASSERT_EQ(h.Receiver().SetOptFlags(kId, 0), 0);
    ASSERT_TRUE(probe.WaitFor([&] { return probe.PresentCount() > before; }));
    CorePresented again = probe.Presented().back();
    EXPECT_EQ(again.m_time, p.m_time);
    EXPECT_NE(Pixel(again, 0, 0), 0xff000000u);
}

TEST(RcvPresenterSink, PausedPictureComposedAgainWhenTheTargetResizes)
{
    QB_REQUIRE(Loader().IsLoaded(), "the FFmpeg libraries: " + Loader().Missing());
    struct Row
    {
        const char* name;
        bool paused;
    };
    const Row rows[] = {{"paused", true}, {"stopped", false}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        CCoreHarness h;
        h.Receiver().SetLoader(&Loader());
        CCoreDisplayProbe& probe = h.AddDisplay(kId,
                                                [](CCoreDisplayProbe& p)
                                                {
                                                    p.m_formats = PEMO_PIX_RGB32;
                                                    p.m_target = {32, 16, 1.0};
                                                });
        CoreFakeDecoderSpec spec = Spec();
        ASSERT_EQ(h.Load(kId, spec), 0);
        const int64_t at = kBegin + 20 * spec.m_period;
        ASSERT_EQ(row.paused ? h.Receiver().JogMotion(kId, 0, at)
                             : h.Receiver().ImageMotion(kId, PEMO_MOTION_STOP, at),
                  0);
        ASSERT_TRUE(h.Settle(kId));
        ASSERT_TRUE(probe.WaitFor(
            [&] { return !probe.Presented().empty() && probe.Presented().back().m_time == at; }));
        const size_t before = probe.PresentCount();
        probe.SetTarget({64, 48, 1.0});
        ASSERT_TRUE(probe.WaitFor([&] { return probe.PresentCount() > before; }));
        CorePresented again = probe.Presented().back();
        EXPECT_EQ(again.m_time, at);
        EXPECT_EQ(again.m_width, 64);
        EXPECT_EQ(again.m_height, 48);
    }
}

// Composition into RGB32, frame after frame through one converter as the
// presenter does, against libswscale scaling the same picture into a buffer
// of its own: the picture's pixels exactly in place (also where a picture
// as wide as the target is scaled straight into the frame), black around
// them, whatever a reused buffer held before.
TEST(RcvPresenterSink, Rgb32PixelsAreLibswscalesInPlaceAndBlackAround)
{
    QB_REQUIRE(Loader().IsLoaded(), "the FFmpeg libraries: " + Loader().Missing());
    const FfmpegApi& api = Loader().Api();
    struct Row
    {
        const char* name;
        int32_t width, height;   // the picture
        int32_t targetW, targetH;
    };
    const Row rows[] = {
        {"LetterboxedFullWidth", 704, 576, 640, 540},
        {"ExactSize", 176, 144, 176, 144},
        {"PillarboxedOddWidth", 176, 144, 333, 150},
        {"FullWidthOddHeight", 176, 144, 352, 301},
        {"Downscaled1080p", 1920, 1080, 640, 360},
    };
    auto sinkLedger = std::make_shared<RcvSinkLedger>();
    CRcvConverter converter(&Loader());
    RcvDisplaySettings settings;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        AVFrame* frame = api.av_frame_alloc();
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = row.width;
        frame->height = row.height;
        ASSERT_EQ(api.av_frame_get_buffer(frame, 0), 0);
        for (int plane = 0; plane < 3; ++plane)
        {
            const int w = plane == 0 ? row.width : row.width / 2, h = plane == 0 ? row.height : row.height / 2;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    frame->data[plane][y * frame->linesize[plane] + x] =
                        static_cast<uint8_t>(plane == 0 ? 16 + (x * 7 + y * 3) % 220 : 64 + (x * 5 + y * 11) % 128);
        }
        auto picture = std::make_shared<RcvPicture>();
        picture->m_frame = frame;
        RcvDecoderIfc::StreamDetails details;
        details.m_width = row.width;
        details.m_height = row.height;
        const PemoTarget target{row.targetW, row.targetH, 1.0};
        const CRcvConverter::Placement at =
            CRcvConverter::Place(row.width, row.height, 0, 0, row.targetW, row.targetH, settings);
        ASSERT_GT(at.m_dstW, 0);
        // The oracle: the whole picture scaled by libswscale with the same
        // filter into rows of generous length.
        SwsContext* sws = api.sws_getContext(row.width, row.height, AV_PIX_FMT_YUV420P, at.m_dstW, at.m_dstH,
                                             AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
        ASSERT_NE(sws, nullptr);
        const int oracleStride = (at.m_dstW * 4 + 63) & ~63;
        std::vector<uint8_t> oracle(static_cast<size_t>(oracleStride) * (at.m_dstH + 1) + 64);
        uint8_t* dst[4] = {oracle.data(), nullptr, nullptr, nullptr};
        int dstStrides[4] = {oracleStride, 0, 0, 0};
        api.sws_scale(sws, frame->data, frame->linesize, 0, row.height, dst, dstStrides);
        api.sws_freeContext(sws);
        // Twice: the second frame gets the first one's buffer back.
        for (int round = 0; round < 2; ++round)
        {
            RcvSinkFrame* holder = RcvNewSinkFrame(kId, sinkLedger);
            converter.Fill(holder, picture, details, PEMO_PIX_RGB32, &target, settings);
            const PemoFrame& f = holder->m_frame;
            ASSERT_EQ(f.pixel_format, static_cast<uint32_t>(PEMO_PIX_RGB32));
            ASSERT_EQ(f.width, row.targetW);
            ASSERT_EQ(f.height, row.targetH);
            int wrong = 0;
            for (int32_t y = 0; y < row.targetH; ++y)
                for (int32_t x = 0; x < row.targetW; ++x)
                {
                    uint32_t got;
                    std::memcpy(&got, f.planes[0] + static_cast<size_t>(y) * f.strides[0] + x * 4, 4);
                    uint32_t want = 0xff000000u;
                    if (x >= at.m_dstX && x < at.m_dstX + at.m_dstW && y >= at.m_dstY && y < at.m_dstY + at.m_dstH)
                        std::memcpy(&want,
                                    oracle.data() + static_cast<size_t>(y - at.m_dstY) * oracleStride +
                                        (x - at.m_dstX) * 4,
                                    4);
                    if (got != want && wrong++ < 3)
                        ADD_FAILURE() << "round " << round << " pixel " << x << "," << y << ": " << std::hex << got
                                      << " instead of " << want;
                }
            EXPECT_EQ(wrong, 0);
            // Scribbled over before it goes back, as a sink may leave it.
            std::memset(holder->m_pixels.data(), 0x5a, holder->m_pixels.size());
            f.release(&holder->m_frame);
        }
    }
}

TEST(RcvPresenterSink, I420ForSinksThatTakeNoRgb)
{
    CCoreHarness h;
    h.Receiver().SetLoader(&Loader());
    CCoreDisplayProbe& probe = h.AddDisplay(kId, [](CCoreDisplayProbe& p) { p.m_formats = PEMO_PIX_I420; });
    ASSERT_EQ(h.Load(kId, Spec()), 0);
    ASSERT_TRUE(probe.WaitFor([&] { return probe.PresentCount() >= 1; }));
    CorePresented p = probe.Presented().front();
    EXPECT_EQ(p.m_pixelFormat, static_cast<uint32_t>(PEMO_PIX_I420));
    EXPECT_EQ(p.m_width, 8);
    EXPECT_EQ(p.m_index, 0);
}

TEST(RcvPresenterSnapshot, PictureShownAsAPackedBitmap)
{
    QB_REQUIRE(Loader().IsLoaded(), "the FFmpeg libraries: " + Loader().Missing());
    CCoreHarness h;
    h.Receiver().SetLoader(&Loader());
    h.AddDisplay(kId);
    CRcvReceiver& r = h.Receiver();
    EXPECT_EQ(r.GetSnapshot(kId, 0, nullptr, 1), -1); // nothing loaded
    ASSERT_EQ(h.Load(kId, Spec()), 0);
    const int32_t bytes = 40 + 24 * 8; // rows of (3 * 8 + 3) & ~3
    struct Row
    {
        const char* name;
        int32_t id, size, format;
        int32_t expected;
    };
    std::vector<uint8_t> buffer(4096, 0xee);
    const Row rows[] = {
        {"size needed", kId, 0, 1, bytes},          {"too small", kId, bytes - 1, 1, -2},
        {"other format", kId, 4096, 2, -11},        {"negative size", kId, -1, 1, -11},
        {"unknown display", kId + 1, 4096, 1, -11}, {"copied", kId, 4096, 1, bytes},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        void* target = row.size == 0 ? nullptr : buffer.data();
        EXPECT_EQ(r.GetSnapshot(row.id, row.size, target, row.format), row.expected);
    }
    int32_t header[3];
    std::memcpy(header, buffer.data(), sizeof header);
    EXPECT_EQ(header[0], 40);
    EXPECT_EQ(header[1], 8);
    EXPECT_EQ(header[2], 8);
}

// The sound of a start goes out a lead ahead of the clock: before a test
// moves its clock, the decoder fills its queue (more than the lead), as it
// does at any real start, so what the start hands out does not depend on
// which thread runs first.
static bool DecoderFilledItsQueue(CCoreHarness& h)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(CCoreHarness::kWaitMs);
    while (h.DecoderLog()->m_nexts.load() < 8)
    {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Waits until at least `least` samples went out. A start leaves out what
// is already late when its sound goes out, so a test keeps the clock where
// the start's sound became due until it came: moved on before the presenter
// got to it, the clock would decide how much is left out.
static bool AudioReaches(int64_t least)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(CCoreHarness::kWaitMs);
    while (AudioSamples() < least)
    {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(RcvPresenterAudio, LowestLatencyFlagSendsNothingAhead)
{
    // One media second at 100 %: the tone up to 220 ms ahead of the clock,
    // or with option flag 2 none ahead (whole 20 ms blocks either way).
    // A start leaves out the sound due before the lead (it could not be
    // heard in step); the fake decoder reads no further ahead than the
    // pictures it presents, so with the lead 220 ms of the second go.
    struct Row
    {
        const char* name;
        uint32_t flags;
        size_t startDue;     // the steps of the clock before the start's sound is due
        int64_t least, most; // samples at 32000 Hz
    };
    const Row rows[] = {
        {"default", 0, 0, 32000 * 78 / 100 - 640, 32000 * 126 / 100 + 640},
        {"lowest latency", PEMO_OPT_LOWEST_LATENCY | PEMO_OPT_KEEP_ASPECT, 1, 32000 - 640, 32000 * 104 / 100}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        {
            std::scoped_lock lock(g_audio.mutex);
            g_audio.samples = 0;
        }
        ASSERT_TRUE(RcvAudioSinkGate().Set(AudioSink, nullptr));
        CCoreHarness h;
        CCoreDisplayProbe& probe = h.AddDisplay(kId);
        ASSERT_EQ(h.Receiver().SetOptFlags(kId, row.flags), 0);
        CoreFakeDecoderSpec spec = Spec();
        spec.m_count = 100;
        spec.m_audioRate = 16000;
        ASSERT_EQ(h.Load(kId, spec), 0);
        if ((row.flags & PEMO_OPT_LOWEST_LATENCY) == 0)
        {
            ASSERT_TRUE(DecoderFilledItsQueue(h));
        }
        if (row.startDue == 0)
        {
            ASSERT_TRUE(AudioReaches(1));
        }
        for (size_t i = 1; i <= 25; ++i)
        {
            h.Time().Advance(spec.m_period / 10);
            ASSERT_TRUE(probe.WaitFor([&] { return probe.PresentCount() >= i + 1; }));
            if (i == row.startDue)
            {
                ASSERT_TRUE(AudioReaches(1));
            }
        }
        // The presenter may hand out the last block just after the picture
        // it goes with: wait for it rather than read the count too soon.
        AudioReaches(row.least);
        const int64_t samples = AudioSamples();
        EXPECT_GE(samples, row.least);
        EXPECT_LE(samples, row.most);
        ASSERT_TRUE(RcvAudioSinkGate().Set(nullptr, nullptr));
    }
}

TEST(RcvPresenterAudio, BlocksAtTheOutputRateOnlyForwardAt100)
{
    for (int32_t rate : {32000, 16000})
    {
        SCOPED_TRACE(rate);
        {
            std::scoped_lock lock(g_audio.mutex);
            g_audio.samples = 0;
            g_audio.calls = 0;
            g_audio.lengths.clear();
            g_audio.types.clear();
            g_audio.displays.clear();
            g_audio.breaks = 0;
            g_audio.samplesAtBreak = -1;
        }
        ASSERT_TRUE(RcvAudioSinkGate().Set(AudioSink, nullptr));
        CCoreHarness h;
        ASSERT_EQ(h.Receiver().SetAudioRate(rate), 0);
        CCoreDisplayProbe& probe = h.AddDisplay(kId);
        CoreFakeDecoderSpec spec = Spec();
        spec.m_count = 100;
        spec.m_audioRate = 16000;
        ASSERT_EQ(h.Load(kId, spec), 0);
        ASSERT_TRUE(DecoderFilledItsQueue(h));
        ASSERT_TRUE(AudioReaches(1));
        // One media second at 100 %.
        for (size_t i = 1; i <= 25; ++i)
        {
            h.Time().Advance(spec.m_period / 10);
            ASSERT_TRUE(probe.WaitFor([&] { return probe.PresentCount() >= i + 1; }));
        }
        // The tone of one second, read up to 220 ms ahead, in whole 20 ms
        // blocks, less the start's first 220 ms: the sound due at this clock
        // goes out while it stands here.
        const int64_t least = rate * 78 / 100 - rate / 50, most = rate + rate * 22 / 100 + rate / 50;
        AudioReaches(least);
        // Twice as fast: nothing more once the first picture at 200 % came
        // (what was due before it went out before it).
        ASSERT_EQ(h.Receiver().JogMotion(kId, 200, 0), 0);
        ASSERT_TRUE(h.Settle(kId));
        size_t shown = probe.PresentCount();
        h.Time().Advance(spec.m_period / 10 / 2);
        ASSERT_TRUE(probe.WaitFor([&] { return probe.PresentCount() >= shown + 1; }));
        int64_t second = AudioSamples();
        EXPECT_GE(second, least);
        EXPECT_LE(second, most);
        for (size_t i = 2; i <= 10; ++i)
        {
            h.Time().Advance(spec.m_period / 10 / 2);
            ASSERT_TRUE(probe.WaitFor([&] { return probe.PresentCount() >= shown + i; }));
        }
        EXPECT_EQ(AudioSamples(), second);
        // Without a sink nothing is called after the change returns.
        ASSERT_TRUE(RcvAudioSinkGate().Set(nullptr, nullptr));
        int64_t atChange = AudioSamples();
        ASSERT_EQ(h.Receiver().JogMotion(kId, 100, 0), 0);
        ASSERT_TRUE(h.Settle(kId));
        shown = probe.PresentCount();
        for (size_t i = 1; i <= 10; ++i)
        {
            h.Time().Advance(spec.m_period / 10);
            ASSERT_TRUE(probe.WaitFor([&] { return probe.PresentCount() >= shown + i; }));
        }
        EXPECT_EQ(AudioSamples(), atChange);
        std::scoped_lock lock(g_audio.mutex);
        // Whole 20 ms blocks, and the one empty block that marked the break
        // at the change to 200 %.
        EXPECT_EQ(g_audio.lengths, (std::set<int32_t>{0, rate / 50}));
        EXPECT_EQ(g_audio.breaks, 1);
        EXPECT_EQ(g_audio.samplesAtBreak, second) << "nothing followed the break";
        EXPECT_EQ(g_audio.types, std::set<int32_t>{1});
        EXPECT_EQ(g_audio.displays, std::set<int32_t>{kId});
    }
}

// A command that makes the sound stale (here a change of speed) is given
// while the presenter is inside the sink with a block (the audio manager
// registering the display, say): the command does not wait for it, and
// the sink hears of the break once that call returned, after the block and
// before anything else.
TEST(RcvPresenterAudio, ACommandNeverWaitsForTheSinkAndTheBreakFollowsTheBlock)
{
    {
        std::scoped_lock lock(g_audio.mutex);
        g_audio.samples = 0;
        g_audio.calls = 0;
        g_audio.breaks = 0;
        g_audio.samplesAtBreak = -1;
        g_audio.holdNextBlock = true;
    }
    ASSERT_TRUE(RcvAudioSinkGate().Set(AudioSink, nullptr));
    CCoreHarness h;
    CCoreDisplayProbe& probe = h.AddDisplay(kId);
    CoreFakeDecoderSpec spec = Spec();
    spec.m_count = 100;
    spec.m_audioRate = 16000;
    ASSERT_EQ(h.Load(kId, spec), 0);
    {
        std::unique_lock lock(g_audio.mutex);
        ASSERT_TRUE(g_audio.changed.wait_for(lock, std::chrono::milliseconds(CCoreHarness::kWaitMs),
                                             [] { return g_audio.holding; }));
    }
    auto jog = std::async(std::launch::async, [&] { return h.Receiver().JogMotion(kId, 200, 0); });
    const bool returned =
        jog.wait_for(std::chrono::milliseconds(CCoreHarness::kWaitMs)) == std::future_status::ready;
    {
        std::scoped_lock lock(g_audio.mutex);
        EXPECT_TRUE(g_audio.holding) << "the sink still has its block";
        EXPECT_EQ(g_audio.breaks, 0);
        g_audio.holdNextBlock = false;
    }
    g_audio.changed.notify_all();
    EXPECT_TRUE(returned) << "the command waited for the sink's call";
    EXPECT_EQ(jog.get(), 0);
    ASSERT_TRUE(h.Settle(kId));
    {
        std::unique_lock lock(g_audio.mutex);
        ASSERT_TRUE(g_audio.changed.wait_for(lock, std::chrono::milliseconds(CCoreHarness::kWaitMs),
                                             [] { return g_audio.breaks > 0; }));
    }
    // At 200 % no sound goes out: nothing may follow the break.
    const size_t shown = probe.PresentCount();
    for (size_t i = 1; i <= 5; ++i)
    {
        h.Time().Advance(spec.m_period / 10 / 2);
        ASSERT_TRUE(probe.WaitFor([&] { return probe.PresentCount() >= shown + i; }));
    }
    ASSERT_TRUE(RcvAudioSinkGate().Set(nullptr, nullptr));
    std::scoped_lock lock(g_audio.mutex);
    EXPECT_EQ(g_audio.breaks, 1);
    EXPECT_GT(g_audio.samplesAtBreak, 0) << "the held block came before the break";
    EXPECT_EQ(g_audio.samplesAtBreak, g_audio.samples) << "nothing followed the break";
}
