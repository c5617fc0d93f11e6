// Sustained sector writing through the write-behind writer of a loop: 256
// MiB written with WriteSector and made durable (stop, then fsync of
// "loop.dat"), beside dd with conv=fsync of the same size to the same
// disk (counter "ratio" = dd time / our time; target at least 0.7).
#include "base/CLCLogger.h"
#include "db/CDBLocalLink.h"
#include "storage/CMetaFileSystem2.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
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

void WriteFileOrDie(const std::string& path, const std::vector<uint8_t>& bytes)
{
    const int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        std::abort();
    close(fd);
}

// An empty, formatted loop in the working directory's file system (the
// disk dd writes to as well).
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
        const int fd = open((dir + "/loop.dat").c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        if (fd < 0 || ftruncate(fd, static_cast<off_t>(kLoopSectors) * kSectorSize) != 0)
            std::abort();
        close(fd);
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

void BM_WriteBehindSectors(benchmark::State& state)
{
    static CEmptyLoop loop;
    std::vector<uint8_t> sector(kSectorSize);
    for (size_t k = 0; k < sector.size(); ++k)
        sector[k] = static_cast<uint8_t>(k * 131 + 7);
    const std::string ddTarget = loop.dir + "/dd.bin";
    const std::string dd = "dd if=/dev/zero of='" + ddTarget + "' bs=" + std::to_string(kSectorSize) +
                           " count=" + std::to_string(kWrittenSectors) + " conv=fsync status=none";
    double ddSeconds = 0;
    double ourSeconds = 0;
    uint64_t time = kFirstTime;
    for (auto _ : state)
    {
        SPtr<CMetaFileSystem2> fs(new CMetaFileSystem2());
        fs->SetLoopDirectory(loop.dir, std::nullopt, true);
        if (fs->SetLoopFile("loop.dat", false, 0, true, nullptr) != 0 || fs->CheckFileIntegrity(0) != 0 ||
            fs->Start(false, 0, false, true) != 0)
            std::abort();
        const auto started = std::chrono::steady_clock::now();
        for (uint32_t k = 0; k < kWrittenSectors; ++k, time += 400000)
            if (fs->WriteSector(sector.data(), time) != 0)
                std::abort();
        fs->Stop();
        const int fd = open((loop.dir + "/loop.dat").c_str(), O_WRONLY);
        if (fd < 0 || fsync(fd) != 0)
            std::abort();
        close(fd);
        ourSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

        const auto ddStarted = std::chrono::steady_clock::now();
        if (std::system(dd.c_str()) != 0)
            std::abort();
        ddSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - ddStarted).count();
        std::remove(ddTarget.c_str());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWrittenSectors * kSectorSize);
    state.counters["ratio"] = ourSeconds > 0 ? ddSeconds / ourSeconds : 0;
}
BENCHMARK(BM_WriteBehindSectors)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
} // namespace

BENCHMARK_MAIN();
