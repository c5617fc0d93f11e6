// The motion detector's Detect on 1080p pictures. Luma: beside libswscale
// point sampling the same number of lines (288, one every third row) across
// to the detector's 360 columns, in alternating rounds
// (bench/PairedRounds.h); the detector reads only the 288 rows its grid
// samples, where libswscale given the whole picture would convert all 1080,
// so the baseline is handed just 288 rows (a three-row stride). RGB24 has
// no like baseline: libswscale converts every pixel of a line to grey before
// it samples the line, where the detector converts only the 360 it samples,
// so only its time is measured. The detector also means 256 zones and the
// level. The program logs "Detect took %d ms" per picture and asks for at
// most 5 ms at 1080p: the per-picture time is printed with that target.
#include "bench/PairedRounds.h"
#include "playback/MotionDetectorEngine.h"

extern "C"
{
#include <libswscale/swscale.h>
}

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

namespace
{
constexpr int kW = 1920;
constexpr int kH = 1080;
constexpr int kPictures = 200; // per round and side
constexpr int kGridW = 360;
constexpr int kGridH = 288;
constexpr int kRowStep = kH / kGridH; // 3: the whole step below the detector's 3.75

struct SPictures
{
    std::vector<std::vector<uint8_t>> luma;
    std::vector<std::vector<uint8_t>> rgb;
    SPictures()
    {
        std::mt19937 random(7);
        for (int i = 0; i < 2; ++i)
        {
            luma.emplace_back(static_cast<size_t>(kW) * kH);
            rgb.emplace_back(static_cast<size_t>(kW) * kH * 3);
            for (auto& b : luma.back())
                b = static_cast<uint8_t>(random());
            for (auto& b : rgb.back())
                b = static_cast<uint8_t>(random());
        }
    }
};

const SPictures& Pictures()
{
    static SPictures p;
    return p;
}

void Run(const char* label, bool rgb)
{
    const SPictures& p = Pictures();
    MotionDetectorEngine engine(360, 288);
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c)
            engine.AddZone(c * 22, r * 18, c * 22 + 22, r * 18 + 18);
    engine.SetSuppression(0.1);
    engine.Enable(true);
    double sink = 0;
    const auto ours = [&]
    {
        for (int i = 0; i < kPictures; ++i)
        {
            MotionFrame f;
            f.m_data = rgb ? p.rgb[i % 2].data() : p.luma[i % 2].data();
            f.m_width = kW;
            f.m_height = kH;
            f.m_lineWidth = kW;
            f.m_format = rgb ? MotionRgb24BottomUp : MotionLuma8;
            double level = 0;
            engine.Detect(f, &level);
            sink += level;
        }
    };
    if (rgb)
    {
        // Our time alone, over the same number of rounds, the first dropped.
        std::vector<double> times;
        for (int round = 0; round < 10; ++round)
        {
            const double start = qb_bench::ProcessCpuSeconds();
            ours();
            if (round > 0)
                times.push_back(qb_bench::ProcessCpuSeconds() - start);
        }
        std::sort(times.begin(), times.end());
        benchmark::DoNotOptimize(sink);
        std::printf("%s: median %.3f ms per Detect, spread %.3f-%.3f (target <= 5 ms)\n", label,
                    qb_bench::Median(times) * 1000.0 / kPictures, times.front() * 1000.0 / kPictures,
                    times.back() * 1000.0 / kPictures);
        std::fflush(stdout);
        return;
    }
    SwsContext* sws = sws_getContext(kW, kGridH, AV_PIX_FMT_GRAY8, kGridW, kGridH, AV_PIX_FMT_GRAY8, SWS_POINT,
                                     nullptr, nullptr, nullptr);
    std::vector<uint8_t> grid(kGridW * kGridH);
    const auto baseline = [&]
    {
        for (int i = 0; i < kPictures; ++i)
        {
            const uint8_t* src[4] = {p.luma[i % 2].data(), nullptr, nullptr, nullptr};
            const int srcStride[4] = {kW * kRowStep, 0, 0, 0};
            uint8_t* dst[4] = {grid.data(), nullptr, nullptr, nullptr};
            const int dstStride[4] = {kGridW, 0, 0, 0};
            sws_scale(sws, src, srcStride, 0, kGridH, dst, dstStride);
            sink += grid[1234];
        }
    };
    SPairedOptions options;
    options.kind = SPairedOptions::kTime;
    // CPU time: one thread's work, on a machine others may share.
    options.clock = SPairedOptions::kProcessCpu;
    options.rounds = 9;
    const SPairedResult r = RunPairedRounds(ours, baseline, options);
    sws_freeContext(sws);
    PrintPairedRatio(label, r, "", options.kind);
    std::printf("%s: %.3f ms per Detect (target <= 5 ms); libswscale %.3f ms per picture (%g)\n", label,
                r.oursSeconds * 1000.0 / kPictures, r.baselineSeconds * 1000.0 / kPictures,
                sink > 0 ? 1.0 : 0.0);
    std::fflush(stdout);
}

void BM_DetectLuma1080p(benchmark::State& state)
{
    for (auto _ : state)
        Run("Detect 1080p luma, 256 zones / swscale point, 288 rows across to 360", false);
}
BENCHMARK(BM_DetectLuma1080p)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DetectRgb1080p(benchmark::State& state)
{
    for (auto _ : state)
        Run("Detect 1080p RGB24, 256 zones", true);
}
BENCHMARK(BM_DetectRgb1080p)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

BENCHMARK_MAIN();
