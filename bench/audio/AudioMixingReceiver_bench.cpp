// The mixing receiver with 16 PCMU streams at 32 kHz in 20 ms blocks.
//
// 1. CPU per audio second: ten seconds of audio (16 x 500 blocks pushed,
//    the mix fetched every 20 ms on a clock of the benchmark's own) beside
//    a baseline doing the least such a mixer must: decode each block with
//    libavcodec, add it into 32-bit accumulators and convert the sum to 16
//    bits. Printed: our time / baseline time in alternating rounds, and our
//    CPU share of one core per audio second (target under 2 %).
// 2. Lock hold: 16 pushing threads in real time (one block per 20 ms each)
//    while the worker runs and a playback thread fetches every 20 ms; the
//    longest hold of the data lock by anyone (what a pushing thread may
//    have to wait for; target under 1 ms), beside the longest hold when
//    the same blocks are pushed one after the other without contention.
//    The longest push as its thread saw it (waiting, decoding, mixing,
//    and any time the machine gave to others) is printed too.
#include "audio/AudioMixingReceiver.h"
#include "media/CFfmpegLoader.h"

#include "bench/PairedRounds.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace
{
constexpr int kStreams = 16;
constexpr int kRate = 32000;
constexpr int kBlockBytes = kRate / 50; // 20 ms of PCMU at 32 kHz
constexpr int kBlocksPerStream = 500;   // ten seconds
constexpr double kAudioSeconds = kBlocksPerStream / 50.0;

std::vector<std::vector<uint8_t>> MakeBlocks()
{
    std::vector<std::vector<uint8_t>> blocks(kStreams, std::vector<uint8_t>(kBlockBytes));
    for (int s = 0; s < kStreams; ++s)
        for (int i = 0; i < kBlockBytes; ++i)
            blocks[static_cast<size_t>(s)][static_cast<size_t>(i)] =
                static_cast<uint8_t>((i * (s + 3)) ^ 0x55);
    return blocks;
}

class CBenchReceiver : public AudioMixingReceiver
{
public:
    CBenchReceiver() : AudioMixingReceiver(kRate)
    {
        SetTickSource([this] { return now; });
    }
    uint64_t now = 100000;
};

void OurMix(const std::vector<std::vector<uint8_t>>& blocks)
{
    CBenchReceiver r;
    r.Init();
    for (int s = 0; s < kStreams; ++s)
    {
        AudioStreamParams p;
        p.port = 1000 + s;
        p.rate = kRate;
        r.AddStream(p, false);
    }
    std::vector<int16_t> out;
    for (int b = 0; b < kBlocksPerStream; ++b)
    {
        for (int s = 0; s < kStreams; ++s)
            r.PushLocal(1000 + s, blocks[static_cast<size_t>(s)].data(), kBlockBytes, AudioWorker::CodecPcmu,
                        false);
        r.now += 20;
        r.FetchMixed(&out, true);
    }
    benchmark::DoNotOptimize(out.data());
    r.Deinit();
}

void BaselineMix(const std::vector<std::vector<uint8_t>>& blocks)
{
    const CFfmpegLoader& loader = AudioFfmpegLoader();
    const FfmpegApi& api = loader.Api();
    std::vector<AVCodecContext*> contexts;
    const AVCodec* codec = api.avcodec_find_decoder(AV_CODEC_ID_PCM_MULAW);
    for (int s = 0; s < kStreams; ++s)
    {
        AVCodecContext* c = api.avcodec_alloc_context3(codec);
        c->sample_rate = kRate;
        loader.ResampleApi().av_channel_layout_default(&c->ch_layout, 1);
        loader.OpenCodec(c, codec);
        contexts.push_back(c);
    }
    AVPacket* packet = api.av_packet_alloc();
    AVFrame* frame = api.av_frame_alloc();
    std::vector<int32_t> sum(kBlockBytes);
    std::vector<int16_t> out(kBlockBytes);
    for (int b = 0; b < kBlocksPerStream; ++b)
    {
        std::fill(sum.begin(), sum.end(), 0);
        for (int s = 0; s < kStreams; ++s)
        {
            api.av_new_packet(packet, kBlockBytes);
            std::memcpy(packet->data, blocks[static_cast<size_t>(s)].data(), kBlockBytes);
            api.avcodec_send_packet(contexts[static_cast<size_t>(s)], packet);
            api.av_packet_unref(packet);
            while (api.avcodec_receive_frame(contexts[static_cast<size_t>(s)], frame) >= 0)
            {
                const int16_t* d = reinterpret_cast<const int16_t*>(frame->data[0]);
                for (int i = 0; i < frame->nb_samples && i < kBlockBytes; ++i)
                    sum[static_cast<size_t>(i)] += d[i];
                api.av_frame_unref(frame);
            }
        }
        for (int i = 0; i < kBlockBytes; ++i)
            out[static_cast<size_t>(i)] =
                static_cast<int16_t>(std::clamp(sum[static_cast<size_t>(i)], -32768, 32767));
        benchmark::DoNotOptimize(out.data());
    }
    api.av_frame_free(&frame);
    api.av_packet_free(&packet);
    for (AVCodecContext* c : contexts)
        api.avcodec_free_context(&c);
}

void BM_MixCpuPerAudioSecond(benchmark::State& state)
{
    const auto blocks = MakeBlocks();
    RunPairedBenchmark(state, "mix 16 PCMU streams / decode+sum", "",
                       [&]
                       {
                           SPairedBench b;
                           b.ours = [&] { OurMix(blocks); };
                           b.baseline = [&] { BaselineMix(blocks); };
                           b.options.kind = SPairedOptions::kTime;
                           b.options.clock = SPairedOptions::kProcessCpu;
                           return b;
                       });
    // Our CPU share of one core per audio second, measured once more.
    const double seconds = qb_bench::TimeOnce([&] { OurMix(blocks); }, SPairedOptions::kProcessCpu);
    const double share = seconds / kAudioSeconds * 100.0;
    state.counters["cpu_percent_of_core"] = share;
    std::printf("cpu per audio second: %.3f %% of one core (target < 2 %%)\n", share);
}

// The longest data-lock hold when the same blocks are pushed one after the
// other, with the mix fetched every 20 ms of a clock of the benchmark's
// own: the holds' own work, without any contention. Elapsed and CPU ms.
std::pair<double, double> LongestQuietHoldMs()
{
    const auto blocks = MakeBlocks();
    CBenchReceiver r;
    r.Init();
    for (int s = 0; s < kStreams; ++s)
    {
        AudioStreamParams p;
        p.port = 1000 + s;
        r.AddStream(p, false);
    }
    r.SetLockTiming(true);
    std::vector<int16_t> out;
    for (int b = 0; b < kBlocksPerStream; ++b)
    {
        for (int s = 0; s < kStreams; ++s)
            r.PushLocal(1000 + s, blocks[static_cast<size_t>(s)].data(), kBlockBytes, AudioWorker::CodecPcmu,
                        false);
        r.now += 20;
        r.FetchMixed(&out, true);
    }
    const double elapsed = static_cast<double>(r.TakeLongestLockHoldNs()) / 1e6;
    const double cpu = static_cast<double>(r.TakeLongestLockHoldCpuNs()) / 1e6;
    r.Deinit();
    return {elapsed, cpu};
}

// The longest PushLocal of 16 threads pushing in real time while the
// worker runs and a playback thread fetches every 20 ms.
struct SLoaded
{
    double longestHoldMs = 0;
    double longestHoldCpuMs = 0;
    double longestPushMs = 0;
};

SLoaded LongestLoaded(int seconds)
{
    const auto blocks = MakeBlocks();
    AudioMixingReceiver r(kRate);
    r.SetLockTiming(true);
    r.SetIdleTimeout(60000); // the worker runs
    for (int s = 0; s < kStreams; ++s)
    {
        AudioStreamParams p;
        p.port = 1000 + s;
        r.AddStream(p, false);
    }
    std::atomic<bool> stop{false};
    std::atomic<int64_t> longest{0};
    // Not the set-up's holds: the worker has initialised once it runs.
    while (r.RingSize() == 0)
        std::this_thread::yield();
    r.TakeLongestLockHoldNs();
    r.TakeLongestLockHoldCpuNs();
    const auto start = std::chrono::steady_clock::now();
    std::thread playback(
        [&]
        {
            std::vector<int16_t> out;
            auto next = start;
            while (!stop)
            {
                next += std::chrono::milliseconds(20);
                std::this_thread::sleep_until(next);
                r.FetchMixed(&out, true);
            }
        });
    std::vector<std::thread> pushers;
    for (int s = 0; s < kStreams; ++s)
        pushers.emplace_back(
            [&, s]
            {
                auto next = start;
                for (int b = 0; b < seconds * 50; ++b)
                {
                    next += std::chrono::milliseconds(20);
                    std::this_thread::sleep_until(next);
                    const auto t0 = std::chrono::steady_clock::now();
                    r.PushLocal(1000 + s, blocks[static_cast<size_t>(s)].data(), kBlockBytes,
                                AudioWorker::CodecPcmu, false);
                    const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                           std::chrono::steady_clock::now() - t0)
                                           .count();
                    int64_t seen = longest.load();
                    while (ns > seen && !longest.compare_exchange_weak(seen, ns))
                    {
                    }
                }
            });
    for (auto& t : pushers)
        t.join();
    stop = true;
    playback.join();
    SLoaded result;
    result.longestHoldMs = static_cast<double>(r.TakeLongestLockHoldNs()) / 1e6;
    result.longestHoldCpuMs = static_cast<double>(r.TakeLongestLockHoldCpuNs()) / 1e6;
    result.longestPushMs = static_cast<double>(longest.load()) / 1e6;
    r.Stop();
    return result;
}

void BM_LongestLockHoldUnderLoad(benchmark::State& state)
{
    for (auto _ : state)
    {
        const auto [quiet, quietCpu] = LongestQuietHoldMs();
        const SLoaded loaded = LongestLoaded(5);
        state.counters["longest_hold_ms"] = loaded.longestHoldMs;
        state.counters["longest_hold_cpu_ms"] = loaded.longestHoldCpuMs;
        state.counters["longest_uncontended_hold_ms"] = quiet;
        state.counters["longest_push_ms"] = loaded.longestPushMs;
        std::printf(
            "longest data-lock hold under load: %.3f ms elapsed, %.3f ms of the holder's CPU (target < 1 "
            "ms); "
            "without contention: %.3f ms elapsed, %.3f ms CPU; ratio under load / without (CPU) %.2f; "
            "longest push as its thread saw it: %.3f ms\n",
            loaded.longestHoldMs, loaded.longestHoldCpuMs, quiet, quietCpu,
            quietCpu > 0 ? loaded.longestHoldCpuMs / quietCpu : 0.0, loaded.longestPushMs);
    }
}
} // namespace

BENCHMARK(BM_MixCpuPerAudioSecond)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongestLockHoldUnderLoad)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
