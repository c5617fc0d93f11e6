// A running loop: a sequential read of 1 GB through queued sector reads
// beside a pread loop over the same bytes of "loop.dat" in 4 MiB pieces in
// this process, in alternating rounds with the file warm in the page cache
// for both (ratio = pread time / our time; target at least 0.7), and the
// build of the
// video fragment list and the rebuild of the break index on a loop of
// 1,000,000 sectors.
#include "base/CLCLogger.h"
#include "db/CDBLocalLink.h"
#include "storage/CMetaFileSystem2.h"

#include "bench/PairedRounds.h"

#include <benchmark/benchmark.h>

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
// Each benchmark takes a loop built on disk by MakeLoop, opens it with StartOrDie and then drives
// CMetaFileSystem2, with building and opening done before the measured loops and lambdas. The
// folder paths live in function statics, so the two million-sector benchmarks share one folder,
// and g_madeLoops deletes the folders at program end. In the paired benchmark, both sides and the
// teardown share one State. A setup step that reports failure aborts the program, so no figure
// comes from a half-built loop.
constexpr uint64_t kFirstTime = 132592347670000000ull;

class CQuietLogger : public CLCLogger
{
public:
    void Write(int, const std::string&) override {}

protected:
    void Output(int, const std::string&) override {}
};

// Removes the loops made by this run when the program ends.
struct CMadeLoops
{
    ~CMadeLoops()
    {
        // The error_code overload reports a failed removal instead of throwing; an exception
        // leaving a destructor would terminate the program.
        std::error_code ec;
        for (const auto& dir : m_dirs)
            std::filesystem::remove_all(dir, ec);
    }
    std::vector<std::string> m_dirs;
};
CMadeLoops g_madeLoops;

void WriteFile(const std::string& path, const void* bytes, size_t size)
{
    const int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    if (fd < 0 || write(fd, bytes, size) != static_cast<ssize_t>(size))
        std::abort();
    close(fd);
}

// A loop whose every sector is in use, one stream, 2 s per sector, with an
// empty catalogue. With `data` the store holds bytes; otherwise it is
// sparse.
std::string MakeLoop(uint32_t sectors, uint32_t sectorSize, bool data)
{
    SetAppLog(SPtr<CLCLogger>(new CQuietLogger()));
    char pattern[] = "/tmp/qb_bench_runtime_XXXXXX";
    const std::string dir = mkdtemp(pattern);
    g_madeLoops.m_dirs.push_back(dir);
    const uint32_t fsPar[4] = {3, sectorSize, sectors, 0};
    WriteFile(dir + "/fs.par", fsPar, sizeof fsPar);
    std::vector<uint8_t> cursor(512, 0);
    const uint32_t newest = sectors - 1;
    // The cursor holds the index of the last sector at bytes 4 to 7, so 16383 for 16384 sectors;
    // the rest stays zero.
    std::memcpy(cursor.data() + 4, &newest, 4);
    WriteFile(dir + "/loopcursor.par", cursor.data(), cursor.size());
    std::vector<uint8_t> secdat(CObjCache<CSectorData>::FileLengthFor(sectors), 0);
    std::vector<uint8_t> secref(CObjCache<CSectorRef>::FileLengthFor(sectors), 0);
    for (uint32_t i = 0; i < sectors; ++i)
    {
        CSectorData d;
        d.m_written = 1;
        d.m_streamId[0] = 1;
        // The ull suffix keeps the product in 64 bits; in 32 bits it would wrap from i = 215 on.
        d.m_time = kFirstTime + i * 20000000ull;
        // Entry i starts after a 4-byte head, so sector 2 lies at byte 4 + 2 * 25 = 54.
        std::memcpy(&secdat[4 + static_cast<size_t>(i) * 25], &d, 25);
        const uint8_t r[4] = {1, 0, 0, 1};
        std::memcpy(&secref[4 + static_cast<size_t>(i) * 4], r, 4);
    }
    WriteFile(dir + "/secdat.bin", secdat.data(), secdat.size());
    WriteFile(dir + "/secref.bin", secref.data(), secref.size());
    const int fd = open((dir + "/loop.dat").c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    // Setting the length writes no blocks, which is what leaves the store sparse when `data` is
    // false.
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(sectors) * sectorSize) != 0)
        std::abort();
    if (data)
    {
        std::vector<uint8_t> chunk(4u << 20);
        for (size_t k = 0; k < chunk.size(); ++k)
            chunk[k] = static_cast<uint8_t>(k * 131 + 7);
        const uint64_t total = static_cast<uint64_t>(sectors) * sectorSize;
        // Whole chunks are written, so the total must be a multiple of 4 MiB; 1 GiB takes exactly
        // 256 of them.
        for (uint64_t done = 0; done < total; done += chunk.size())
            if (write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size()))
                std::abort();
    }
    close(fd);
    {
        // The inner scope ends the link's life before the folder is handed to a file system.
        CDBLocalLink link;
        if (!link.Open(dir + "/fsdata.sdb", false, 3000, kDBEngineV2))
            std::abort();
    }
    return dir;
}

void StartOrDie(CMetaFileSystem2& fs, const std::string& dir)
{
    fs.SetLoopDirectory(dir, std::nullopt, false);
    // The steps run in this order and the first non-zero result stops the chain, so Start is
    // reached after both earlier calls returned 0.
    if (fs.SetLoopFile("loop.dat", false, 0, true, nullptr) != 0 || fs.CheckFileIntegrity(0) != 0 ||
        fs.Start(false, 0, false, true) != 0)
        std::abort();
}

constexpr uint32_t kReadSectorSize = 65536;
constexpr uint32_t kReadSectors = 16384; // 1 GiB
// 64 sectors of 64 KiB make one 4 MiB batch. The value must divide kReadSectors, or the last batch
// would queue sectors past the end of the loop.
constexpr uint32_t kSectorsPerRequest = 64;

SPairedBench SequentialReadBench()
{
    static const std::string dir = MakeLoop(kReadSectors, kReadSectorSize, true);
    struct State
    {
        CMetaFileSystem2 fs;
        std::vector<uint8_t> buffer =
            std::vector<uint8_t>(static_cast<size_t>(kSectorsPerRequest) * kReadSectorSize);
    };
    auto state = std::make_shared<State>();
    StartOrDie(state->fs, dir);
    const std::string loopFile = dir + "/loop.dat";
    SPairedBench bench;
    bench.options.kind = SPairedOptions::kThroughput;
    bench.options.prepare = [loopFile] { WarmFile(loopFile); };
    bench.ours = [state]
    {
        for (uint32_t first = 0; first < kReadSectors; first += kSectorsPerRequest)
        {
            // Each sector of the batch gets its own slot of the buffer; k = 2 lands at byte
            // 131072.
            for (uint32_t k = 0; k < kSectorsPerRequest; ++k)
                state->fs.QueueRead(state->buffer.data() + static_cast<size_t>(k) * kReadSectorSize,
                                    first + k, -1, 0, 0);
            // The next batch reuses the same buffer, so this one has to be finished first. Any
            // other wait result ends the run.
            if (state->fs.WaitForQueuedReads(-1, 30000) != kWaitObject0)
                std::abort();
        }
        benchmark::DoNotOptimize(state->buffer.data());
    };
    // The same bytes in the pieces one request of ours covers.
    bench.baseline = [state, loopFile]
    {
        const int fd = open(loopFile.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            std::abort();
        // The piece is the size of the shared buffer, 4 MiB, so both sides fill the same memory,
        // and 256 pieces cover the file with no remainder.
        const size_t piece = state->buffer.size();
        const off_t total = static_cast<off_t>(kReadSectors) * kReadSectorSize;
        for (off_t at = 0; at < total; at += static_cast<off_t>(piece))
            if (pread(fd, state->buffer.data(), piece, at) != static_cast<ssize_t>(piece))
                std::abort();
        close(fd);
        benchmark::DoNotOptimize(state->buffer.data());
    };
    // The captured pointer keeps the file system alive until the last lambda holding it is gone.
    bench.teardown = [state] { state->fs.Stop(); };
    return bench;
}

const std::string& MillionSectorLoop()
{
    // Built on the first call and reused later. The store is 4,096,000,000 bytes long but sparse,
    // so the cost of building lies mostly in the tables.
    static const std::string dir = MakeLoop(1000000, 4096, false);
    return dir;
}

void BM_BuildVideoFragments(benchmark::State& state)
{
    CMetaFileSystem2 fs;
    StartOrDie(fs, MillionSectorLoop());
    for (auto _ : state)
        fs.BuildVideoFragments();
}
BENCHMARK(BM_BuildVideoFragments)->Unit(benchmark::kMillisecond);

void BM_RebuildBreaks(benchmark::State& state)
{
    CMetaFileSystem2 fs;
    StartOrDie(fs, MillionSectorLoop());
    for (auto _ : state)
    {
        {
            // Emptying the index makes each iteration rebuild from nothing. The inner scope
            // releases the lock before RebuildBreaks is called, and the clearing counts in the
            // measured time.
            std::scoped_lock lock(fs.BreakIndexLock());
            fs.GetBreakIndex().clear();
        }
        fs.RebuildBreaks();
    }
}
BENCHMARK(BM_RebuildBreaks)->Unit(benchmark::kMillisecond);
} // namespace

QB_PAIRED_BENCHMARK(BM_QueuedSequentialRead, "queued sequential read vs a pread loop", ">= 0.7",
                    SequentialReadBench);

BENCHMARK_MAIN();
