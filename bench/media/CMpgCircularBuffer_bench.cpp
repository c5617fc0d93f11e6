// GetFrame and start-code scanning over a 200 MB MPEG-4 elementary stream,
// beside memchr-paced scanning of the same bytes as the practical limit, in
// alternating rounds (bench/PairedRounds.h). The stream is ffmpeg's test
// pattern, repeated.
#include "media/CMpgCircularBuffer.h"
#include "media/StartCodes.h"
#include "bench/PairedRounds.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
constexpr size_t kStreamBytes = 200u << 20;

const std::vector<uint8_t>& Stream()
{
    static std::vector<uint8_t> stream = []
    {
        std::string path = "/tmp/qb_bench_mpeg4_" + std::to_string(getpid()) + ".m4v";
        std::string cmd =
            "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=704x576:rate=25 -t 20 -c:v mpeg4 "
            "-b:v 4M -g 25 -f m4v '" +
            path + "'";
        std::vector<uint8_t> clip;
        if (std::system(cmd.c_str()) == 0)
        {
            std::ifstream in(path, std::ios::binary);
            clip.assign(std::istreambuf_iterator<char>(in), {});
        }
        std::remove(path.c_str());
        if (clip.empty())
        {
            // Without ffmpeg: planes of random bytes behind plane start codes.
            clip.resize(1 << 20);
            for (size_t i = 0; i < clip.size(); ++i)
                clip[i] = static_cast<uint8_t>(rand() | 1);
            for (size_t i = 0; i + 4 < clip.size(); i += 20000)
                std::memcpy(clip.data() + i, "\0\0\1\xB6", 4);
        }
        std::vector<uint8_t> s;
        s.reserve(kStreamBytes);
        while (s.size() + clip.size() <= kStreamBytes)
            s.insert(s.end(), clip.begin(), clip.end());
        return s;
    }();
    return stream;
}

// Feeds the whole stream through a reader's ring in 64 KiB appends and
// cuts every picture out of it.
size_t CutPictures(const std::vector<uint8_t>& s)
{
    CMpgCircularBuffer ring(1000000, 0, 1000000);
    StreamFrame frame;
    frame.Alloc(200000);
    size_t pos = 0;
    size_t pictures = 0;
    while (pos < s.size())
    {
        int n = static_cast<int>(std::min<size_t>(65536, s.size() - pos));
        if (ring.Write(s.data() + pos, n) == n)
            pos += static_cast<size_t>(n);
        HRESULT r;
        while ((r = ring.GetFrame(frame, false, CodecMpeg4, false)) != E_FAIL)
        {
            if (r == E_OUTOFMEMORY && frame.GrowForPicture() != S_OK)
                break;
            pictures += r == S_OK;
        }
    }
    frame.Free();
    return pictures;
}

size_t ScanStartCodes(const std::vector<uint8_t>& s)
{
    size_t count = 0;
    for (size_t p = FindStartCode(s.data(), s.size()); p != kNoStartCode; p = FindStartCode(s.data(), s.size(), p + 3))
        ++count;
    return count;
}

// The practical limit: memchr from one zero byte to the next.
size_t MemchrPacedScan(const std::vector<uint8_t>& s)
{
    size_t count = 0;
    const uint8_t* p = s.data();
    const uint8_t* end = p + s.size();
    while ((p = static_cast<const uint8_t*>(std::memchr(p, 0, static_cast<size_t>(end - p)))) != nullptr)
    {
        if (end - p > 3 && p[1] == 0 && p[2] == 1)
            ++count;
        ++p;
    }
    return count;
}

// The stream stays in memory: both sides read it warm, on one thread, so
// their CPU times are compared (a busy machine would swing wall times).
SPairedBench Pair(size_t (*ours)(const std::vector<uint8_t>&))
{
    const auto& s = Stream();
    SPairedBench b;
    b.options.rounds = 15;
    b.options.clock = SPairedOptions::kProcessCpu;
    b.ours = [&s, ours] { benchmark::DoNotOptimize(ours(s)); };
    b.baseline = [&s] { benchmark::DoNotOptimize(MemchrPacedScan(s)); };
    return b;
}
} // namespace

QB_PAIRED_BENCHMARK(BM_GetFrameVsMemchr, "GetFrame vs memchr-paced scan", ">= 0.5", [] { return Pair(CutPictures); });
QB_PAIRED_BENCHMARK(BM_StartCodeScanVsMemchr, "start-code scan vs memchr-paced scan", ">= 0.5",
                    [] { return Pair(ScanStartCodes); });
BENCHMARK_MAIN();
