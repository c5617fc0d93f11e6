// The presenter's per-picture work beside libswscale doing comparable work
// on the same pictures, in alternating rounds (bench/PairedRounds.h):
// - composing a zoomed and panned picture into RGB32 at the widget's size
//   (704x576 and 1920x1080), against libswscale converting and scaling the
//   same crop (a quarter of the picture at zoom 2) to the same output size;
// - unrolling a fish-eye 1920x1080 picture through the remap table, against
//   a bilinear same-size rescale that also reads and writes every sample.
// Run by tools/run-bench.sh Processing (Release build, CPU time per side).
#include "bench/PairedRounds.h"
#include "media/CFfmpegLoader.h"
#include "receiver/RcvConvert.h"
#include "receiver/RcvProcessing.h"
#include "receiver/RcvSinkFrame.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
constexpr int kPictures = 25;

const CFfmpegLoader& Loader()
{
    static CFfmpegLoader loader;
    return loader;
}

// Pictures of 4:2:0 with detail in every sample (a pattern and noise), as
// the decoder's frames come.
std::vector<RcvPicturePtr> MakePictures(int32_t w, int32_t h)
{
    const FfmpegApi& api = Loader().Api();
    std::vector<RcvPicturePtr> pictures;
    uint32_t seed = 12345;
    for (int i = 0; i < kPictures; ++i)
    {
        AVFrame* f = api.av_frame_alloc();
        f->width = w;
        f->height = h;
        f->format = AV_PIX_FMT_YUV420P;
        api.av_frame_get_buffer(f, 0);
        for (int p = 0; p < 3; ++p)
        {
            const int pw = p == 0 ? w : w / 2, ph = p == 0 ? h : h / 2;
            for (int y = 0; y < ph; ++y)
                for (int x = 0; x < pw; ++x)
                {
                    seed = seed * 1103515245u + 12345u;
                    f->data[p][y * f->linesize[p] + x] =
                        static_cast<uint8_t>(((x ^ y) + i * 3 + ((seed >> 16) & 15)) & 0xff);
                }
        }
        auto picture = std::make_shared<RcvPicture>();
        picture->m_frame = f;
        picture->m_sequence = static_cast<uint64_t>(i);
        pictures.push_back(picture);
    }
    return pictures;
}

SPairedBench Compose(int32_t w, int32_t h, int32_t tw, int32_t th)
{
    auto pictures = std::make_shared<std::vector<RcvPicturePtr>>(MakePictures(w, h));
    auto converter = std::make_shared<CRcvConverter>(&Loader());
    auto settings = std::make_shared<RcvDisplaySettings>();
    settings->m_zoom = 2.0;
    settings->m_offX = -tw / 3;
    settings->m_offY = -th / 4;
    RcvDecoderIfc::StreamDetails details;
    details.m_width = w;
    details.m_height = h;
    // The presenter's frames come from its display's ledger, which hands
    // back the pixel buffers of released frames.
    auto ledger = std::make_shared<RcvSinkLedger>();
    // The crop the composition shows, on chroma sample boundaries, and
    // where it lands: the baseline scales exactly that.
    const CRcvConverter::Placement place = CRcvConverter::Place(w, h, 0, 0, tw, th, *settings);
    const int32_t cropX = place.m_srcX & ~1, cropY = place.m_srcY & ~1;
    const int32_t cropW = place.m_srcX + place.m_srcW - cropX, cropH = place.m_srcY + place.m_srcH - cropY;
    const int32_t outW = place.m_dstW, outH = place.m_dstH;
    std::printf("  crop %dx%d at (%d, %d) into %dx%d\n", cropW, cropH, cropX, cropY, outW, outH);
    auto sws = std::make_shared<SwsContext*>(nullptr);
    auto out = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(outW) * outH * 4 + 64);
    SPairedBench b;
    b.ours = [=]
    {
        const PemoTarget target{tw, th, 1.0};
        for (const RcvPicturePtr& p : *pictures)
        {
            RcvSinkFrame* frame = RcvNewSinkFrame(1, ledger);
            converter->Fill(frame, p, details, PEMO_PIX_RGB32, &target, *settings);
            benchmark::DoNotOptimize(frame->m_frame.planes[0]);
            frame->m_frame.release(&frame->m_frame);
        }
    };
    b.baseline = [=]
    {
        const FfmpegApi& api = Loader().Api();
        for (const RcvPicturePtr& p : *pictures)
        {
            const AVFrame& f = *p->m_frame;
            *sws = api.sws_getCachedContext(*sws, cropW, cropH, AV_PIX_FMT_YUV420P, outW, outH, AV_PIX_FMT_BGRA,
                                            SWS_BILINEAR, nullptr, nullptr, nullptr);
            const uint8_t* src[4] = {f.data[0] + static_cast<ptrdiff_t>(cropY) * f.linesize[0] + cropX,
                                     f.data[1] + static_cast<ptrdiff_t>(cropY / 2) * f.linesize[1] + cropX / 2,
                                     f.data[2] + static_cast<ptrdiff_t>(cropY / 2) * f.linesize[2] + cropX / 2,
                                     nullptr};
            uint8_t* dst[4] = {out->data(), nullptr, nullptr, nullptr};
            int strides[4] = {outW * 4, 0, 0, 0};
            api.sws_scale(*sws, src, f.linesize, 0, cropH, dst, strides);
            benchmark::DoNotOptimize(out->data());
        }
    };
    b.options.kind = SPairedOptions::kTime;
    // CPU time: one thread's work, on a machine others may share.
    b.options.clock = SPairedOptions::kProcessCpu;
    b.options.rounds = 9;
    b.teardown = [=] { Loader().Api().sws_freeContext(*sws); };
    return b;
}

SPairedBench Dewarp(int32_t w, int32_t h)
{
    auto pictures = std::make_shared<std::vector<RcvPicturePtr>>(MakePictures(w, h));
    auto processor = std::make_shared<CRcvProcessor>(&Loader());
    VideoProcessingOptions o{};
    o.enabled = 1;
    o.mode = 1;
    const RcvProcessingOptions options = RcvProcessingOptions::From(o, "");
    // The table is built once, before the rounds: it is rebuilt only when
    // the parameters change.
    processor->Process(pictures->front(), options, true);
    auto sws = std::make_shared<SwsContext*>(nullptr);
    auto target = std::shared_ptr<AVFrame>(Loader().Api().av_frame_alloc(),
                                           [](AVFrame* f) { Loader().Api().av_frame_free(&f); });
    target->width = w;
    target->height = h;
    target->format = AV_PIX_FMT_YUV420P;
    Loader().Api().av_frame_get_buffer(target.get(), 0);
    SPairedBench b;
    b.ours = [=]
    {
        for (const RcvPicturePtr& p : *pictures)
            benchmark::DoNotOptimize(processor->Process(p, options, false));
    };
    b.baseline = [=]
    {
        const FfmpegApi& api = Loader().Api();
        for (const RcvPicturePtr& p : *pictures)
        {
            const AVFrame& f = *p->m_frame;
            // A rescale to one pixel less, so libswscale cannot take a
            // plain copy.
            *sws = api.sws_getCachedContext(*sws, w, h, AV_PIX_FMT_YUV420P, w - 2, h - 2, AV_PIX_FMT_YUV420P,
                                            SWS_BILINEAR, nullptr, nullptr, nullptr);
            api.sws_scale(*sws, f.data, f.linesize, 0, h, target->data, target->linesize);
            benchmark::DoNotOptimize(target->data[0]);
        }
    };
    b.options.kind = SPairedOptions::kTime;
    // CPU time: one thread's work, on a machine others may share.
    b.options.clock = SPairedOptions::kProcessCpu;
    b.options.rounds = 9;
    b.teardown = [=] { Loader().Api().sws_freeContext(*sws); };
    return b;
}

// Prints the ratio and our time per picture; `msTarget` is a bound on our
// time per picture, or null.
void PerPicture(const char* what, const char* target, const char* msTarget, benchmark::State& state,
                const std::function<SPairedBench()>& setup)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        SPairedBench bench = setup();
        const SPairedResult r = RunPairedRounds(bench.ours, bench.baseline, bench.options);
        PrintPairedRatio(what, r, target, SPairedOptions::kTime);
        std::printf("  per picture: ours median %.2f ms, spread %.2f-%.2f%s%s%s; baseline %.2f ms\n",
                    r.oursSeconds * 1000 / kPictures, r.oursLowSeconds * 1000 / kPictures,
                    r.oursHighSeconds * 1000 / kPictures, msTarget ? " (target " : "", msTarget ? msTarget : "",
                    msTarget ? ")" : "", r.baselineSeconds * 1000 / kPictures);
        std::fflush(stdout);
        state.counters["ratio_median"] = r.median;
        state.counters["ours_ms_per_picture"] = r.oursSeconds * 1000 / kPictures;
        if (bench.teardown)
            bench.teardown();
        state.ResumeTiming();
    }
}
} // namespace

static void BM_ComposeZoomD1(benchmark::State& state)
{
    if (!Loader().IsLoaded())
        return state.SkipWithError("FFmpeg libraries missing");
    PerPicture("compose 704x576 zoom 2 panned into 640x540 RGB32 vs scaling the same crop", "<= 1.0", nullptr, state,
               [] { return Compose(704, 576, 640, 540); });
}
BENCHMARK(BM_ComposeZoomD1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_ComposeZoom1080p(benchmark::State& state)
{
    if (!Loader().IsLoaded())
        return state.SkipWithError("FFmpeg libraries missing");
    PerPicture("compose 1920x1080 zoom 2 panned into 1280x720 RGB32 vs scaling the same crop", "<= 1.0", nullptr, state,
               [] { return Compose(1920, 1080, 1280, 720); });
}
BENCHMARK(BM_ComposeZoom1080p)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_Dewarp1080p(benchmark::State& state)
{
    if (!Loader().IsLoaded())
        return state.SkipWithError("FFmpeg libraries missing");
    PerPicture("dewarp 1920x1080 vs a bilinear rescale", "", "<= 4 ms on one core", state,
               [] { return Dewarp(1920, 1080); });
}
BENCHMARK(BM_Dewarp1080p)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
