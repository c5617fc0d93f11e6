// The presenter's per-picture work beside libswscale doing comparable work
// on the same pictures, in alternating rounds (bench/PairedRounds.h):
// - composing a zoomed and panned picture into RGB32 at the widget's size
//   (704x576 and 1920x1080), against scaling the whole picture to that size;
// - unrolling a fish-eye 1920x1080 picture through the remap table, against
//   a bilinear same-size rescale that also reads and writes every sample.
// Run on one quiet core: taskset -c 6 build-bench/bin/bench_Processing_bench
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
    auto sws = std::make_shared<SwsContext*>(nullptr);
    auto out = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(tw) * th * 4 + 64);
    SPairedBench b;
    b.ours = [=]
    {
        const PemoTarget target{tw, th, 1.0};
        for (const RcvPicturePtr& p : *pictures)
        {
            RcvSinkFrame frame;
            converter->Fill(&frame, p, details, PEMO_PIX_RGB32, &target, *settings);
            benchmark::DoNotOptimize(frame.m_frame.planes[0]);
        }
    };
    b.baseline = [=]
    {
        const FfmpegApi& api = Loader().Api();
        for (const RcvPicturePtr& p : *pictures)
        {
            const AVFrame& f = *p->m_frame;
            *sws = api.sws_getCachedContext(*sws, w, h, AV_PIX_FMT_YUV420P, tw, th, AV_PIX_FMT_BGRA, SWS_BILINEAR,
                                            nullptr, nullptr, nullptr);
            uint8_t* dst[4] = {out->data(), nullptr, nullptr, nullptr};
            int strides[4] = {tw * 4, 0, 0, 0};
            api.sws_scale(*sws, f.data, f.linesize, 0, h, dst, strides);
            benchmark::DoNotOptimize(out->data());
        }
    };
    b.options.kind = SPairedOptions::kTime;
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
    b.options.rounds = 9;
    b.teardown = [=] { Loader().Api().sws_freeContext(*sws); };
    return b;
}

void PerPicture(const char* what, benchmark::State& state, const std::function<SPairedBench()>& setup)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        SPairedBench bench = setup();
        const SPairedResult r = RunPairedRounds(bench.ours, bench.baseline, bench.options);
        PrintPairedRatio(what, r, "", SPairedOptions::kTime);
        std::printf("  per picture: ours %.2f ms, baseline %.2f ms\n", r.oursSeconds * 1000 / kPictures,
                    r.baselineSeconds * 1000 / kPictures);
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
    PerPicture("compose 704x576 zoom 2 panned into 640x540 RGB32 vs scaling it whole", state,
               [] { return Compose(704, 576, 640, 540); });
}
BENCHMARK(BM_ComposeZoomD1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_ComposeZoom1080p(benchmark::State& state)
{
    if (!Loader().IsLoaded())
        return state.SkipWithError("FFmpeg libraries missing");
    PerPicture("compose 1920x1080 zoom 2 panned into 1280x720 RGB32 vs scaling it whole", state,
               [] { return Compose(1920, 1080, 1280, 720); });
}
BENCHMARK(BM_ComposeZoom1080p)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_Dewarp1080p(benchmark::State& state)
{
    if (!Loader().IsLoaded())
        return state.SkipWithError("FFmpeg libraries missing");
    PerPicture("dewarp 1920x1080 (target <= 4 ms per picture on one core) vs a bilinear rescale", state,
               [] { return Dewarp(1920, 1080); });
}
BENCHMARK(BM_Dewarp1080p)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
