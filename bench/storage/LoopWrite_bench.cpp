// Sustained sector writing through the write-behind writer of a loop: 256
// MiB written with WriteSector and made durable (stop, then fsync of
// "loop.dat"), beside a loop of 64 KiB pwrite calls and an fsync in this
// process writing the same bytes to a file beside it on the same disk, in
// alternating rounds (ratio = plain time / our time; target at least 0.7).
// Both files have every block allocated before the first round, so both
// sides rewrite blocks the disk already holds. Opening the loop is left
// off the clock.
#include "base/CLCLogger.h"
#include "db/CDBLocalLink.h"
#include "storage/CMetaFileSystem2.h"

#include "bench/PairedRounds.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
constexpr uint32_t kSectorSize = 65536;
constexpr uint32_t kWrittenSectors = 4096; // 256 MiB
constexpr uint32_t kLoopSectors = kWrittenSectors + 2;
constexpr uint64_t kFirstTime = 132592347670000000ull;

class CQuietLogger : public CLCLogger
{
public:
    void Write(int, const std::string&) override {}

protected:
    void Output(int, const std::string&) override {}
};

// A file of `bytes` bytes with every block written, so that later rounds
// rewrite allocated blocks.
void AllocateFileOrDie(const std::string& path, uint64_t bytes)
{
    const int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0)
        std::abort();
    const std::vector<uint8_t> block(1u << 20, 0x5A);
    for (uint64_t done = 0; done < bytes; done += block.size())
    {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), bytes - done));
        if (write(fd, block.data(), n) != static_cast<ssize_t>(n))
            std::abort();
    }
    if (fsync(fd) != 0)
        std::abort();
    close(fd);
}

void WriteFileOrDie(const std::string& path, const std::vector<uint8_t>& bytes)
{
    const int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        std::abort();
    close(fd);
}

// An empty, formatted loop in the working directory's file system (the
// disk the plain writes go to as well).
struct CEmptyLoop
{
    CEmptyLoop()
    {
        SetAppLog(SPtr<CLCLogger>(new CQuietLogger()));
        char pattern[] = "qb_bench_write_XXXXXX";
        dir = std::filesystem::absolute(mkdtemp(pattern)).string();
        std::vector<uint8_t> fsPar(16, 0);
        const uint32_t words[4] = {3, kSectorSize, kLoopSectors, 0};
        std::memcpy(fsPar.data(), words, sizeof words);
        WriteFileOrDie(dir + "/fs.par", fsPar);
        WriteFileOrDie(dir + "/loopcursor.par", std::vector<uint8_t>(512, 0));
        WriteFileOrDie(dir + "/secdat.bin",
                       std::vector<uint8_t>(CObjCache<CSectorData>::FileLengthFor(kLoopSectors)));
        WriteFileOrDie(dir + "/secref.bin",
                       std::vector<uint8_t>(CObjCache<CSectorRef>::FileLengthFor(kLoopSectors)));
        AllocateFileOrDie(dir + "/loop.dat", static_cast<uint64_t>(kLoopSectors) * kSectorSize);
        AllocateFileOrDie(dir + "/plain.bin", static_cast<uint64_t>(kWrittenSectors) * kSectorSize);
        CDBLocalLink link;
        if (!link.Open(dir + "/fsdata.sdb", false, 3000, kDBEngineV2))
            std::abort();
    }
    ~CEmptyLoop()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string dir;
};

SPtr<CMetaFileSystem2> OpenLoop(const std::string& dir)
{
    SPtr<CMetaFileSystem2> fs(new CMetaFileSystem2());
    fs->SetLoopDirectory(dir, std::nullopt, true);
    if (fs->SetLoopFile("loop.dat", false, 0, true, nullptr) != 0 || fs->CheckFileIntegrity(0) != 0 ||
        fs->Start(false, 0, false, true) != 0)
        std::abort();
    return fs;
}

SPairedBench WriteBench()
{
    static CEmptyLoop loop;
    struct State
    {
        std::vector<uint8_t> sector = std::vector<uint8_t>(kSectorSize);
        SPtr<CMetaFileSystem2> fs; // opened by the preparation, off the clock
        uint64_t time = kFirstTime;
    };
    auto state = std::make_shared<State>();
    for (size_t k = 0; k < state->sector.size(); ++k)
        state->sector[k] = static_cast<uint8_t>(k * 131 + 7);
    const std::string dir = loop.dir;
    const std::string plain = dir + "/plain.bin";
    SPairedBench bench;
    bench.options.kind = SPairedOptions::kThroughput;
    bench.options.prepare = [state, dir]
    {
        if (!state->fs)
            state->fs = OpenLoop(dir);
    };
    bench.ours = [state, dir]
    {
        for (uint32_t k = 0; k < kWrittenSectors; ++k, state->time += 400000)
            if (state->fs->WriteSector(state->sector.data(), state->time) != 0)
                std::abort();
        state->fs->Stop();
        const int fd = open((dir + "/loop.dat").c_str(), O_WRONLY);
        if (fd < 0 || fsync(fd) != 0)
            std::abort();
        close(fd);
        state->fs = nullptr;
    };
    bench.baseline = [state, plain]
    {
        const int fd = open(plain.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            std::abort();
        for (uint32_t k = 0; k < kWrittenSectors; ++k)
            if (pwrite(fd, state->sector.data(), kSectorSize, static_cast<off_t>(k) * kSectorSize) !=
                static_cast<ssize_t>(kSectorSize))
                std::abort();
        if (fsync(fd) != 0)
            std::abort();
        close(fd);
    };
    bench.teardown = [state] { state->fs = nullptr; };
    return bench;
}
} // namespace

QB_PAIRED_BENCHMARK(BM_WriteBehindSectors, "write-behind sectors vs a pwrite loop and fsync", ">= 0.7",
                    WriteBench);

BENCHMARK_MAIN();
