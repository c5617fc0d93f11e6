// The read-ahead reader reading a file front to back in 64 KiB pieces,
// beside plain pread of the same 64 KiB blocks, in alternating rounds
// (bench/PairedRounds.h): both sides with the file in the page cache, and
// both with it dropped from the cache before each side. Both sides copy
// the same bytes once; the target is at least 0.9 of pread's throughput.
#include "media/CFileAsyncReader.h"
#include "bench/PairedRounds.h"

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

void ReadAhead()
{
    std::vector<uint8_t> buf(kPiece);
    auto file = std::make_unique<CSimpleFile>();
    file->Open(FilePath(), CSimpleFile::modeRead);
    CFileAsyncReader reader(std::move(file), true, 0);
    size_t total = 0;
    uint32_t n;
    while ((n = reader.Read(buf.data(), kPiece)) > 0)
        total += n;
    if (total != kFileBytes)
        std::fprintf(stderr, "read-ahead read %zu of %zu bytes\n", total, kFileBytes);
}

void Pread()
{
    std::vector<uint8_t> buf(kPiece);
    int fd = ::open(FilePath().c_str(), O_RDONLY);
    off_t off = 0;
    ssize_t n;
    while ((n = ::pread(fd, buf.data(), kPiece, off)) > 0)
        off += n;
    ::close(fd);
}

SPairedBench Pair(bool warm)
{
    SPairedBench b;
    b.ours = ReadAhead;
    b.baseline = Pread;
    const std::string& path = FilePath();
    b.options.prepare = warm ? std::function<void()>([&path] { WarmFile(path); })
                             : std::function<void()>([&path] { DropFileCache(path); });
    return b;
}
} // namespace

QB_PAIRED_BENCHMARK(BM_ReadAheadVsPreadWarm, "read-ahead vs pread, file in the page cache", ">= 0.9", [] { return Pair(true); });
QB_PAIRED_BENCHMARK(BM_ReadAheadVsPreadCold, "read-ahead vs pread, file dropped from the page cache",
                    ">= 0.9",
                    [] { return Pair(false); });
BENCHMARK_MAIN();
