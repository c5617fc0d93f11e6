// The read-ahead reader reading a file front to back in 64 KiB pieces,
// beside plain pread of the same 64 KiB blocks.
#include "media/CFileAsyncReader.h"
#include "bench/PairRatioReporter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
constexpr size_t kFileBytes = 256u << 20;
constexpr size_t kPiece = 64 << 10;

const std::string& FilePath()
{
    static std::string path = []
    {
        std::string p = "/var/tmp/qb_bench_reader_" + std::to_string(getpid()) + ".bin";
        FILE* f = std::fopen(p.c_str(), "wb");
        std::vector<char> block(1 << 20, 'q');
        for (size_t i = 0; f && i < kFileBytes / block.size(); ++i)
            std::fwrite(block.data(), 1, block.size(), f);
        if (f)
            std::fclose(f);
        // The handler must not reach for `path`, which is destroyed first.
        static char removeAtExit[128];
        std::snprintf(removeAtExit, sizeof removeAtExit, "%s", p.c_str());
        std::atexit([] { std::remove(removeAtExit); });
        return p;
    }();
    return path;
}

void BM_ReadAhead(benchmark::State& state)
{
    std::vector<uint8_t> buf(kPiece);
    for (auto _ : state)
    {
        auto file = std::make_unique<CSimpleFile>();
        file->Open(FilePath(), CSimpleFile::modeRead);
        CFileAsyncReader reader(std::move(file), true, 0);
        while (reader.Read(buf.data(), kPiece) > 0)
        {
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}

void BM_Pread(benchmark::State& state)
{
    std::vector<uint8_t> buf(kPiece);
    for (auto _ : state)
    {
        int fd = ::open(FilePath().c_str(), O_RDONLY);
        off_t off = 0;
        ssize_t n;
        while ((n = ::pread(fd, buf.data(), kPiece, off)) > 0)
            off += n;
        ::close(fd);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}
} // namespace

BENCHMARK(BM_ReadAhead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pread)->Unit(benchmark::kMillisecond);
int main(int argc, char** argv)
{
    return RunBenchmarksWithRatios(
        argc, argv,
        {{"read-ahead vs pread", "BM_ReadAhead", "BM_Pread", SBenchRatio::kThroughputRatio, "", ""}});
}
