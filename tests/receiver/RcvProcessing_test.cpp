// Video processing before presentation: the filter chain against ffmpeg
// running the same chain on the same pictures, the fish-eye remap against
// known points and a floating-point reference, and the presenter applying,
// resetting and re-applying it.
#include "receiver/RcvProcessing.h"

#include "media/CFfmpegLoader.h"
#include "tests/media/MediaTestUtil.h"
#include "tests/receiver/support/CoreHarness.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

namespace
{
// One loader serves the tests below and is built at the first call. Processors and receivers are
// handed its address, so it has to outlive them, which a static does and a local in a test would
// not.
const CFfmpegLoader& Loader()
{
    static CFfmpegLoader loader;
    return loader;
}

// Planar 4:2:0 pictures read from a raw file, as plain AVFrame records over
// the test's buffers (as a decoder's frames look to the presenter).
struct RawPictures
{
    int32_t width = 0, height = 0;
    std::vector<std::vector<uint8_t>> pixels;
    // The frames hold bare pointers into `pixels` and own nothing. A copy of this struct would
    // have frames that still point at the original's buffers, so pass it by reference and keep it
    // alive as long as a frame is in use.
    std::vector<AVFrame> frames;

    RawPictures(const std::vector<uint8_t>& bytes, int32_t w, int32_t h) : width(w), height(h)
    {
        // A full luma plane and two chroma planes of a quarter each: 176x144 gives 25344 + 2 *
        // 6336 = 38016 bytes. This holds for even widths and heights.
        const size_t size = static_cast<size_t>(w) * h * 3 / 2;
        // A tail shorter than a picture is dropped and an empty file gives no pictures, with no
        // error here. The tests therefore check Count() before they index.
        for (size_t at = 0; at + size <= bytes.size(); at += size)
            pixels.emplace_back(bytes.begin() + static_cast<ptrdiff_t>(at),
                                bytes.begin() + static_cast<ptrdiff_t>(at + size));
        frames.resize(pixels.size());
        for (size_t i = 0; i < pixels.size(); ++i)
        {
            AVFrame& f = frames[i];
            // Zeroing leaves the frame without reference-counted buffers. These records live in a
            // vector and do not come from av_frame_alloc, so they must not be handed to
            // av_frame_free.
            std::memset(&f, 0, sizeof f);
            f.width = w;
            f.height = h;
            f.format = AV_PIX_FMT_YUV420P;
            f.data[0] = pixels[i].data();
            f.data[1] = pixels[i].data() + static_cast<size_t>(w) * h;
            // V follows Y and U, that is after w * h + w * h / 4 bytes: for 176x144 U starts at
            // 25344 and V at 31680.
            f.data[2] = pixels[i].data() + static_cast<size_t>(w) * h * 5 / 4;
            f.linesize[0] = w;
            f.linesize[1] = w / 2;
            f.linesize[2] = w / 2;
            f.sample_aspect_ratio = {1, 1};
        }
    }
    size_t Count() const { return frames.size(); }
};

// A picture over a frame the test owns: the picture must not release it.
struct BorrowedPicture
{
    RcvPicturePtr ptr;
    BorrowedPicture(AVFrame* frame, uint64_t sequence)
    {
        auto* p = new RcvPicture;
        p->m_frame = frame;
        p->m_sequence = sequence;
        // The time is tied to the sequence number, so picture 3 gets 1200000. The filter test
        // checks that both come out of the processor unchanged.
        p->m_time = static_cast<int64_t>(sequence) * 400000;
        ptr = RcvPicturePtr(p,
                            [](const RcvPicture* q)
                            {
                                // The frame is detached first so that deleting the picture finds
                                // nothing to release. The cast is legal because the object was
                                // created non-const. The frame itself must stay alive as long as a
                                // copy of `ptr` does.
                                const_cast<RcvPicture*>(q)->m_frame = nullptr;
                                delete q;
                            });
    }
};

// The picture's planes packed, as a raw file holds them.
std::vector<uint8_t> Packed(const AVFrame& f)
{
    // Copying row by row drops the padding that linesize may add behind the visible samples.
    // Without this the bytes could not be compared with a raw file, which has no padding. The copy
    // also outlives the frame.
    std::vector<uint8_t> out;
    for (int p = 0; p < 3; ++p)
    {
        int w = p == 0 ? f.width : f.width / 2, h = p == 0 ? f.height : f.height / 2;
        for (int y = 0; y < h; ++y)
            out.insert(out.end(), f.data[p] + static_cast<ptrdiff_t>(y) * f.linesize[p],
                       f.data[p] + static_cast<ptrdiff_t>(y) * f.linesize[p] + w);
    }
    return out;
}

// Peak signal-to-noise ratio in dB over the first n bytes; `a` must hold at least n. A mean
// squared error of 1 gives about 48.1, and the limit of 40 used below stands for a mean squared
// error of about 6.5.
double Psnr(const std::vector<uint8_t>& a, const uint8_t* b, size_t n)
{
    double sum = 0;
    for (size_t i = 0; i < n; ++i)
    {
        double d = static_cast<double>(a[i]) - b[i];
        sum += d * d;
    }
    // Equal data would divide by zero below, so it gets a fixed value well above the limits
    // tested.
    if (sum == 0)
        return 99;
    return 10 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(n)));
}

// Options for the filter chain (mode 0; the fish-eye test sets mode 1). The numbers are passed on
// as given: the limits the first test expects, such as 250 samples counting as 100, are not
// applied here.
RcvProcessingOptions Filtering(bool noise, uint32_t samples, uint32_t gain)
{
    VideoProcessingOptions o{};
    o.enabled = 1;
    o.mode = 0;
    o.noise_reduction = noise ? 1 : 0;
    o.image_samples = samples;
    o.brightness_gain = gain;
    return RcvProcessingOptions::From(o, "");
}
} // namespace

// Pins the chain as text, because the next test hands the same text to the ffmpeg tool. For gain
// 25 the factor is 1 + 25/50 = 1.5: luma 100 becomes 16 + 84 * 1.5 = 142, while 16 stays 16. The
// commas inside clip() are escaped since a bare comma would end the filter.
TEST(RcvProcessingChain, OptionsGiveTheChain)
{
    struct Row
    {
        const char* name;
        uint32_t noise, samples, gain;
        const char* chain;
    };
    const Row rows[] = {
        {"nothing to do", 0, 1, 0, ""},
        {"samples 0 count as 1", 0, 0, 0, ""},
        {"noise reduction", 1, 1, 0, "hqdn3d"},
        {"mean of 4", 0, 4, 0, "tmix=frames=4"},
        {"samples above 100 count as 100", 0, 250, 0, "tmix=frames=100"},
        {"gain 25", 0, 1, 25, "lutyuv=y=clip(16+(val-16)*(1+25/50)\\,0\\,255)"},
        {"gain above 100 counts as 100", 0, 1, 300, "lutyuv=y=clip(16+(val-16)*(1+100/50)\\,0\\,255)"},
        {"all three in order", 1, 3, 10,
         "hqdn3d,tmix=frames=3,lutyuv=y=clip(16+(val-16)*(1+10/50)\\,0\\,255)"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(RcvFilterChain(Filtering(row.noise != 0, row.samples, row.gain)), row.chain);
    }
}

TEST(RcvProcessingFilter, MatchesFfmpegRunningTheSameChain)
{
    QB_REQUIRE_TOOLS("ffmpeg");
    QB_REQUIRE(Loader().IsFilterLoaded(), "libavfilter: " + Loader().FilterMissing());
    TempDir dir;
    const int32_t w = 176, h = 144;
    const std::string input = dir.File("in.yuv");
    // Moving pictures with noise that changes every picture, so each filter
    // has something to do.
    ASSERT_TRUE(RunFfmpeg("-f lavfi -i testsrc2=s=176x144:r=25:d=0.64 -vf noise=alls=24:allf=t "
                          "-pix_fmt yuv420p -f rawvideo " +
                          input));
    RawPictures pictures(ReadFileBytes(input), w, h);
    // 0.64 s at 25 pictures a second. The seek row relies on this count: it needs six pictures
    // before the jump and picture 10 after it.
    ASSERT_EQ(pictures.Count(), 16u);
    struct Row
    {
        const char* name;
        bool noise;
        uint32_t samples, gain;
        size_t jumpTo; // 0: play through; else a seek to that picture after the sixth
    };
    const Row rows[] = {
        {"noise reduction", true, 1, 0, 0},
        {"mean of 5", false, 5, 0, 0},
        {"gain 40", false, 1, 40, 0},
        {"all three", true, 4, 20, 0},
        {"all three, reset by a seek", true, 4, 20, 10},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        const RcvProcessingOptions options = Filtering(row.noise, row.samples, row.gain);
        const std::string chain = RcvFilterChain(options);
        // A new processor for each row: noise reduction and averaging carry state from picture to
        // picture, which must not leak into the next row.
        CRcvProcessor processor(&Loader());
        // The pictures the engine shows: 0.. straight on, or 0..5 then a
        // seek to jumpTo and on from there.
        std::vector<size_t> order;
        // With jumpTo 10 the order is 0..5, 10..15, twelve pictures. A jumpTo below 6 would come
        // back to 6 again and again and never end, and one past the last picture would index
        // outside the frames.
        for (size_t i = 0; i < pictures.Count(); ++i)
        {
            if (row.jumpTo != 0 && i == 6)
                i = row.jumpTo;
            order.push_back(i);
        }
        std::vector<std::vector<uint8_t>> ours;
        for (size_t k = 0; k < order.size(); ++k)
        {
            const size_t i = order[k];
            BorrowedPicture raw(&pictures.frames[i], i);
            // True just where the order has a gap: after 5 comes 10, not 6. The first picture has
            // none before it and is not reported as a jump.
            const bool jumped = k > 0 && order[k - 1] + 1 != i;
            RcvPicturePtr out = processor.Process(raw.ptr, options, jumped);
            // Every input must give its own new picture at once, with its sequence and time, so
            // that ours[k] belongs to order[k]. Getting the input pointer back would mean that the
            // chain was passed over.
            ASSERT_NE(out, nullptr);
            ASSERT_NE(out.get(), raw.ptr.get()) << "picture " << i << " was not processed";
            ASSERT_EQ(out->m_sequence, i);
            ASSERT_EQ(out->m_time, raw.ptr->m_time);
            ours.push_back(Packed(*out->m_frame));
        }
        // ffmpeg over the same runs of pictures: from 0, and from the seek on.
        std::vector<std::vector<uint8_t>> theirs;
        // Runs the chain over pictures from..to-1 and appends the results to `theirs`. Each call
        // is a new ffmpeg process whose filters start empty, which is the state a reset has to
        // reproduce. Raw video has no header, so size, format and rate are given; passthrough
        // keeps one picture out for each one in.
        auto runFfmpeg = [&](size_t from, size_t to)
        {
            const std::string part = dir.File("part.yuv"), out = dir.File("out.yuv");
            std::vector<uint8_t> bytes;
            for (size_t i = from; i < to; ++i)
                bytes.insert(bytes.end(), pictures.pixels[i].begin(), pictures.pixels[i].end());
            WriteFileBytes(part, bytes);
            ASSERT_TRUE(RunFfmpeg("-f rawvideo -pix_fmt yuv420p -s 176x144 -r 25 -i " + part + " -vf \"" +
                                  chain + "\" -fps_mode passthrough -f rawvideo " + out));
            RawPictures result(ReadFileBytes(out), w, h);
            ASSERT_EQ(result.Count(), to - from);
            for (auto& p : result.pixels)
                theirs.push_back(p);
        };
        if (row.jumpTo == 0)
        {
            runFfmpeg(0, pictures.Count());
        }
        else
        {
            // Two runs, split at the jump: a single run over all twelve pictures would average and
            // denoise across the gap.
            runFfmpeg(0, 6);
            runFfmpeg(row.jumpTo, pictures.Count());
        }
        // A failed ASSERT inside the lambda leaves just the lambda. The results would then be too
        // few, and this check stops the test before the loop reads past them.
        ASSERT_EQ(ours.size(), theirs.size());
        for (size_t k = 0; k < ours.size(); ++k)
        {
            SCOPED_TRACE("picture " + std::to_string(order[k]));
            // If the exact check below fails alone, the difference is small; if this one fails
            // too, it is a large one.
            EXPECT_GE(Psnr(theirs[k], ours[k].data(), ours[k].size()), 40.0);
            // The same graph on the same pictures: the same bytes.
            EXPECT_EQ(theirs[k], ours[k]);
        }
    }
}

// Each value falls back by itself: "Radius=5;" keeps the proposed centre, 360, 288, half of
// 720x576. A negative radius counts as not given and takes the proposal, whereas a given one that
// is too small is raised to 16.
TEST(RcvProcessingDewarp, CircleFromTheParameterText)
{
    struct Row
    {
        const char* name;
        const char* text;
        int32_t w, h;
        double cx, cy, r;
    };
    const Row rows[] = {
        {"nothing given: the dialog's proposal", "", 720, 576, 360, 288, 230},
        {"all given", "CenterX=10;CenterY=20;Radius=30;", 720, 576, 10, 20, 30},
        {"names in any case, commas", "centerx=100,CENTERY=90,radius=50", 720, 576, 100, 90, 50},
        {"negative values: the proposal", "CenterX=-1;CenterY=-1;Radius=-1;", 1920, 1080, 960, 540, 550},
        {"radius at least 16", "Radius=5;", 720, 576, 360, 288, 16},
        {"unknown names skipped", "Zoom=3;Radius=100;", 720, 576, 360, 288, 100},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        RcvDewarpCircle c = RcvResolveDewarpCircle(row.text, row.w, row.h);
        EXPECT_EQ(c.m_centerX, row.cx);
        EXPECT_EQ(c.m_centerY, row.cy);
        EXPECT_EQ(c.m_radius, row.r);
    }
}

// The upper band unrolls 0 to 180 degrees from left to right, the lower one 180 to 360. In both
// the top row lies on the rim and the bottom at the centre. Picture rows grow downwards, so 90
// degrees lies below the centre: 80 + 60 = 140.
TEST(RcvProcessingDewarp, KnownPointsOfThePanorama)
{
    const RcvDewarpCircle circle{100, 80, 60};
    const int32_t w = 200, h = 160;                // bands of 80 rows
    // About 21.2: half the radius is 30, and at 45 degrees both its x and y parts are 30 /
    // sqrt(2).
    const double s = 60 / std::numbers::sqrt2 / 2; // r/2 at 45 degrees
    struct Row
    {
        const char* name;
        double x, y;
        bool inside;
        double sx, sy;
    };
    const Row rows[] = {
        {"upper band, left edge, top: 0 degrees on the rim", 0, 0, true, 160, 80},
        {"upper band, middle, top: 90 degrees, below the centre", 100, 0, true, 100, 140},
        {"upper band, quarter, half way: 45 degrees at half the radius", 50, 40, true, 100 + s, 80 + s},
        {"upper band bottom: the centre", 0, 80 - 1e-9, true, 100, 80},
        {"lower band, left edge, top: 180 degrees on the rim", 0, 80, true, 40, 80},
        {"lower band, middle, top: 270 degrees, above the centre", 100, 80, true, 100, 20},
        {"lower band, right edge: back to 360 degrees", 200, 80, true, 160, 80},
        {"below the bands", 0, 160, false, 0, 0},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // Values that none of the expected points has, so a result that was not written shows up
        // as a mismatch.
        double sx = -1, sy = -1;
        ASSERT_EQ(RcvDewarpSource(circle, w, h, row.x, row.y, &sx, &sy), row.inside);
        if (!row.inside)
            continue;
        EXPECT_NEAR(sx, row.sx, 1e-6);
        EXPECT_NEAR(sy, row.sy, 1e-6);
    }
    // An odd height leaves its last row outside both bands.
    double sx, sy;
    // 161 rows still give bands of 80, which end at 160; 160.5 is the middle of the row left over.
    EXPECT_FALSE(RcvDewarpSource(circle, 200, 161, 10, 160.5, &sx, &sy));
}

// The reference takes its source points from RcvDewarpSource too, so a wrong mapping would not
// show here; the known points above guard that. What this test checks is the sampling:
// interpolation, the picture's edges, the chroma planes and the row ends.
TEST(RcvProcessingDewarp, PictureMatchesAFloatingPointReference)
{
    QB_REQUIRE_TOOLS("ffmpeg");
    QB_REQUIRE(Loader().IsLoaded(), "the FFmpeg libraries: " + Loader().Missing());
    TempDir dir;
    struct Row
    {
        const char* name;
        int32_t w, h;
        const char* text;
    };
    // 174 and its chroma 87 are no multiples of eight: the last samples of a
    // row take the one-at-a-time path.
    const Row rows[] = {
        {"the proposal for the picture", 320, 240, ""},
        {"a small circle off centre", 320, 240, "CenterX=100;CenterY=150;Radius=60;"},
        {"a circle reaching past the picture", 320, 240, "CenterX=40;CenterY=40;Radius=200;"},
        {"rows of no multiple of eight", 174, 130, "CenterX=90;CenterY=60;Radius=58;"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        const int32_t w = row.w, h = row.h;
        const std::string input = dir.File("in.yuv");
        ASSERT_TRUE(RunFfmpeg("-f lavfi -i testsrc2=s=" + std::to_string(w) + "x" + std::to_string(h) +
                              ":r=25:d=0.04 -pix_fmt yuv420p -f rawvideo " + input));
        RawPictures pictures(ReadFileBytes(input), w, h);
        ASSERT_EQ(pictures.Count(), 1u);
        VideoProcessingOptions o{};
        o.enabled = 1;
        o.mode = 1;
        const RcvProcessingOptions options = RcvProcessingOptions::From(o, row.text);
        CRcvProcessor processor(&Loader());
        BorrowedPicture raw(&pictures.frames[0], 0);
        // A lone picture has no predecessor, so it is passed as a jump.
        RcvPicturePtr out = processor.Process(raw.ptr, options, true);
        ASSERT_NE(out.get(), raw.ptr.get());
        const AVFrame& f = *out->m_frame;
        ASSERT_EQ(f.width, w);
        ASSERT_EQ(f.height, h);
        const RcvDewarpCircle circle = RcvResolveDewarpCircle(row.text, w, h);
        // The reference: each sample's source in floating point, bilinear
        // between the four neighbours, black outside the picture; luma and
        // both chroma planes (sited at the centres of their 2x2 blocks).
        const AVFrame& in = pictures.frames[0];
        for (int p = 0; p < 3; ++p)
        {
            SCOPED_TRACE("plane " + std::to_string(p));
            const int scale = p == 0 ? 1 : 2;
            const int pw = w / scale, ph = h / scale;
            std::vector<uint8_t> reference, ours;
            int outside = 0;
            for (int y = 0; y < ph; ++y)
            {
                for (int x = 0; x < pw; ++x)
                {
                    double sx, sy;
                    // Samples are mapped by their centres in luma units: chroma sample 3 stands at
                    // (3 + 0.5) * 2 = 7, and the way back below gives 7 / 2 - 0.5 = 3. The call
                    // must succeed for every sample because the heights in the table are even, so
                    // the two bands cover all rows.
                    ASSERT_TRUE(
                        RcvDewarpSource(circle, w, h, (x + 0.5) * scale, (y + 0.5) * scale, &sx, &sy));
                    // Black in limited range: luma 16 and neutral chroma 128.
                    double value = p == 0 ? 16 : 128;
                    const bool inside = sx >= 0 && sy >= 0 && sx <= w && sy <= h;
                    if (inside)
                    {
                        // Source points within half a sample of the border are still inside the
                        // picture but have no neighbour beyond it; clamping repeats the edge
                        // sample for them.
                        double u = std::clamp(sx / scale - 0.5, 0.0, pw - 1.0);
                        double v = std::clamp(sy / scale - 0.5, 0.0, ph - 1.0);
                        // The left and upper neighbour stops one short of the end so that x0 + 1
                        // stays in the row. At u = 319 of 320 samples x0 is 318 and fx is 1, which
                        // gives exactly sample 319.
                        int x0 = std::min(static_cast<int>(u), pw - 2),
                            y0 = std::min(static_cast<int>(v), ph - 2);
                        double fx = u - x0, fy = v - y0;
                        auto at = [&](int xx, int yy)
                        { return static_cast<double>(in.data[p][yy * in.linesize[p] + xx]); };
                        value = (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) +
                                (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
                    }
                    else
                    {
                        ++outside;
                    }
                    const uint8_t mine = f.data[p][y * f.linesize[p] + x];
                    // Black must match exactly, as nothing is interpolated there. Inside, the
                    // processor may round differently, so those samples are judged by the mean
                    // error of the plane.
                    if (!inside)
                    {
                        ASSERT_EQ(mine, p == 0 ? 16 : 128) << "outside the picture at " << x << ", " << y;
                    }
                    reference.push_back(static_cast<uint8_t>(std::lround(value)));
                    ours.push_back(mine);
                }
            }
            EXPECT_GE(Psnr(reference, ours.data(), ours.size()), 40.0);
        }
    }
}

// Matches() compares with what the last Build() was given. A radius off by one, two more rows, or
// the same picture with longer rows must each be told apart, since a table kept by mistake would
// sample the wrong places.
TEST(RcvProcessingDewarp, TableBuiltOnlyForAChange)
{
    // The map answers whether it fits; a different circle, size or stride
    // needs a new one.
    CRcvDewarpMap map;
    const int32_t strides[4] = {64, 32, 32, 0};
    const RcvDewarpCircle circle{32, 24, 20};
    ASSERT_TRUE(map.Build(circle, 64, 48, AV_PIX_FMT_YUV420P, strides));
    EXPECT_TRUE(map.Matches(circle, 64, 48, AV_PIX_FMT_YUV420P, strides));
    EXPECT_FALSE(map.Matches(RcvDewarpCircle{32, 24, 21}, 64, 48, AV_PIX_FMT_YUV420P, strides));
    EXPECT_FALSE(map.Matches(circle, 64, 50, AV_PIX_FMT_YUV420P, strides));
    const int32_t wider[4] = {96, 48, 48, 0};
    EXPECT_FALSE(map.Matches(circle, 64, 48, AV_PIX_FMT_YUV420P, wider));
    EXPECT_FALSE(map.Build(circle, 64, 48, AV_PIX_FMT_RGB24, strides)) << "packed formats pass untouched";
}

// ---- in the presenter ----

namespace
{
// The tests ask for fake picture i at kBegin + i * m_period.
constexpr int64_t kBegin = 132223104000000000LL;
constexpr int32_t kId = 1000;
} // namespace

// As the fake pictures are uniform, the probe's m_index follows the luma presented and serves as
// the measure here: it changes with the processing, while m_time still tells which picture it was.
TEST(RcvProcessingPresenter, AppliedAtOnceAndResetWhereThePicturesBreak)
{
    QB_REQUIRE(Loader().IsFilterLoaded(), "libavfilter: " + Loader().FilterMissing());
    CCoreHarness h;
    h.Receiver().SetLoader(&Loader());
    CCoreDisplayProbe& probe = h.AddDisplay(kId);
    CoreFakeDecoderSpec spec;
    spec.m_begin = kBegin;
    // Fake picture i is uniformly of luma i.
    ASSERT_EQ(h.Load(kId, spec), 0);
    ASSERT_EQ(h.Receiver().JogMotion(kId, 0, kBegin + 20 * spec.m_period), 0);
    ASSERT_TRUE(h.Settle(kId));
    // Loading may already have presented an earlier picture, so wait until the last one is picture
    // 20.
    ASSERT_TRUE(
        probe.WaitFor([&] { return !probe.Presented().empty() && probe.Presented().back().m_index == 20; }));

    // A change while paused presents the picture again, processed:
    // gain 50 doubles the distance from 16.
    auto setOptions = [&](uint32_t samples, uint32_t gain)
    {
        VideoProcessingOptions o{};
        o.enabled = 1;
        o.image_samples = samples;
        o.brightness_gain = gain;
        // Counted before the command is given: the presenter may show the new picture before the
        // call returns, and a count taken afterwards would wait for one that does not come.
        const size_t before = probe.PresentCount();
        ASSERT_EQ(h.Receiver().SetVideoProcessingOptions(kId, &o), 0);
        ASSERT_TRUE(probe.WaitFor([&] { return probe.PresentCount() > before; }));
    };
    // A snapshot takes the picture as presented: its grey brightens too.
    auto snapshotBlue = [&]
    {
        // The bitmap is a header of 40 bytes followed by the pixels, blue first. The picture is
        // uniform, so its first pixel stands for all of them; a result above 40 means that pixels
        // were written.
        std::vector<uint8_t> bitmap(4096, 0);
        EXPECT_GT(h.Receiver().GetSnapshot(kId, static_cast<int32_t>(bitmap.size()), bitmap.data(), 1), 40);
        return static_cast<int>(bitmap[40]);
    };
    const int darker = snapshotBlue();
    setOptions(1, 50);
    // Luma 20 lies 4 above black and the factor is 1 + 50/50 = 2, so 24 is expected.
    EXPECT_EQ(probe.Presented().back().m_index, 16 + (20 - 16) * 2);
    EXPECT_EQ(probe.Presented().back().m_time, kBegin + 20 * spec.m_period);
    EXPECT_GT(snapshotBlue(), darker);

    // The mean of 3: stepping on averages, a seek and a step back start
    // afresh.
    setOptions(3, 0);
    EXPECT_EQ(probe.Presented().back().m_index, 20) << "nothing averaged before a change";
    struct Step
    {
        const char* name;
        int kind; // 0 next picture, 1 previous picture, 2 seek to `to`
        int to;
        int luma;
    };
    // The steps build on each other and must keep their order: 20, 21, 22, 23, then 40, 41, 42,
    // 41, 40. -1 leaves the luma unchecked where fewer than three pictures have come since the
    // reset. The last step tells a reset from a running mean: (42 + 41 + 40) / 3 would be 41, not
    // 40.
    const Step steps[] = {
        {"next: mean of 20, 21", 0, 0, -1},
        {"next: mean of 20, 21, 22", 0, 0, 21},
        {"next: mean of 21, 22, 23", 0, 0, 22},
        {"seek: afresh", 2, 40, 40},
        {"next after the seek", 0, 0, -1},
        {"next: mean of 40, 41, 42", 0, 0, 41},
        {"step back: afresh", 1, 0, 41},
        {"step back again: afresh, not the mean of 42, 41, 40", 1, 0, 40},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.name);
        const size_t before = probe.PresentCount();
        // ImageFrame takes 1 for the next picture and 0 for the previous one, the reverse of
        // `kind`.
        if (step.kind == 2)
            ASSERT_EQ(h.Receiver().ImageAbsolute(kId, kBegin + step.to * spec.m_period), 0);
        else
            ASSERT_EQ(h.Receiver().ImageFrame(kId, step.kind == 0 ? 1 : 0), 0);
        ASSERT_TRUE(h.Settle(kId));
        ASSERT_TRUE(probe.WaitFor([&] { return probe.PresentCount() > before; }));
        const int luma = probe.Presented().back().m_index;
        if (step.luma >= 0)
        {
            EXPECT_EQ(luma, step.luma);
        }
    }

    // Off: the decoder's pictures as they are.
    VideoProcessingOptions off{};
    const size_t before = probe.PresentCount();
    ASSERT_EQ(h.Receiver().SetVideoProcessingOptions(kId, &off), 0);
    ASSERT_TRUE(probe.WaitFor([&] { return probe.PresentCount() > before; }));
    // The steps ended on picture 40, whose own luma is 40.
    EXPECT_EQ(probe.Presented().back().m_index, 40);
}
