// Opening a loop of 1,000,000 sectors: validating and attaching both
// sector tables as the file system does it (the integrity check of each
// table, then the attach of the file system's own caches), beside reading
// the same two files in 64 KiB reads, the faster pattern when they come
// from the disk (target: at most 3 times the plain reads). The two sides
// run in alternating rounds, both with the tables warm in the page cache,
// and again both with the tables dropped from it.
#include "base/CLCLogger.h"
#include "storage/CMetaFileSystem2.h"
#include "bench/PairedRounds.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
constexpr uint32_t kSectors = 1000000;
constexpr uint32_t kSectorSize = 65536;

class CQuietLogger : public CLCLogger
{
public:
    void Write(int, const std::string&) override {}

protected:
    void Output(int, const std::string&) override {}
};

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    const int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        std::abort();
    close(fd);
}

// A loop whose every sector is written: "loop.dat" is sparse.
const std::string& LoopFolder()
{
    static const std::string folder = []
    {
        SetAppLog(SPtr<CLCLogger>(new CQuietLogger()));
        char pattern[] = "/tmp/qb_bench_loop_XXXXXX";
        const std::string dir = mkdtemp(pattern);
        static char removeAtExit[64];
        std::snprintf(removeAtExit, sizeof removeAtExit, "%s", dir.c_str());
        std::atexit([] { std::filesystem::remove_all(removeAtExit); });
        const uint32_t fsPar[4] = {3, kSectorSize, kSectors, 0};
        WriteFile(dir + "/fs.par", std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(fsPar),
                                                        reinterpret_cast<const uint8_t*>(fsPar) + 16));
        WriteFile(dir + "/loopcursor.par", std::vector<uint8_t>(512, 0));
        std::vector<uint8_t> secdat(CObjCache<CSectorData>::FileLengthFor(kSectors), 0);
        for (uint32_t i = 0; i < kSectors; ++i)
        {
            CSectorData d;
            d.m_written = 1;
            d.m_time = 132592347670000000ull + i * 20000000ull;
            std::memcpy(&secdat[4 + static_cast<size_t>(i) * 25], &d, 25);
        }
        WriteFile(dir + "/secdat.bin", secdat);
        std::vector<uint8_t> secref(CObjCache<CSectorRef>::FileLengthFor(kSectors), 0);
        for (uint32_t i = 0; i < kSectors; ++i)
        {
            const uint8_t r[4] = {1, 1, 0, 1};
            std::memcpy(&secref[4 + static_cast<size_t>(i) * 4], r, 4);
        }
        WriteFile(dir + "/secref.bin", secref);
        const int fd = open((dir + "/loop.dat").c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        if (fd < 0 || ftruncate(fd, static_cast<off_t>(kSectors) * kSectorSize) != 0)
            std::abort();
        close(fd);
        return dir;
    }();
    return folder;
}

void OpenSectorTables()
{
    const std::string dir = LoopFolder();
    CObjCacheBackupContainer<CSectorData> secdat;
    CObjCacheBackupContainer<CSectorRef> secref;
    secdat.SetExpectedRecordCount(kSectors);
    secref.SetExpectedRecordCount(kSectors);
    secdat.Init(dir + "/secdat.bin", std::nullopt, false);
    secref.Init(dir + "/secref.bin", std::nullopt, false);
    std::string dataPath, refsPath;
    if (secdat.Resolve(dataPath, false) != 0 || secref.Resolve(refsPath, false) != 0)
        std::abort();
    const auto& dataSeen = secdat.GetValidation();
    const auto& refsSeen = secref.GetValidation();
    CObjCache<CSectorData> data;
    CObjCache<CSectorRef> refs;
    if (data.Attach(dataPath, false, false, kSectors, dataSeen ? &*dataSeen : nullptr) != 0 ||
        refs.Attach(refsPath, false, false, kSectors, refsSeen ? &*refsSeen : nullptr) != 0)
        std::abort();
}

void PlainReadOfSectorTables()
{
    const std::string dir = LoopFolder();
    // Each file whole into memory, as the attach holds it.
    static std::vector<uint8_t> buffer(CObjCache<CSectorData>::FileLengthFor(kSectors));
    constexpr size_t kPiece = 64 * 1024;
    for (const char* name : {"/secdat.bin", "/secref.bin"})
    {
        const int fd = open((dir + name).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            std::abort();
        size_t at = 0;
        ssize_t got;
        while (at < buffer.size() &&
               (got = read(fd, buffer.data() + at, std::min(kPiece, buffer.size() - at))) > 0)
            at += static_cast<size_t>(got);
        benchmark::DoNotOptimize(buffer.data());
        close(fd);
    }
}

SPairedBench OpenBench(bool warm)
{
    const std::string dir = LoopFolder();
    SPairedBench bench;
    bench.ours = OpenSectorTables;
    bench.baseline = PlainReadOfSectorTables;
    bench.options.kind = SPairedOptions::kTime;
    bench.options.rounds = 9;
    bench.options.prepare = [dir, warm]
    {
        for (const char* name : {"/secdat.bin", "/secref.bin"})
        {
            if (warm)
                WarmFile(dir + name);
            else
                DropFileCache(dir + name);
        }
    };
    return bench;
}
} // namespace

QB_PAIRED_BENCHMARK(BM_OpenSectorTablesWarm, "open of 1,000,000 sectors, warm", "<= 3",
                    [] { return OpenBench(true); });
QB_PAIRED_BENCHMARK(BM_OpenSectorTablesCold, "open of 1,000,000 sectors, cold", "<= 3",
                    [] { return OpenBench(false); });

BENCHMARK_MAIN();
