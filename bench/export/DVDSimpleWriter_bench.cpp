// Multiplexing one hour of 4 Mbit/s MPEG-2 video (90000 pictures, about
// 1.8 GB) into a VIDEO_TS folder with DVDSimpleWriter, beside a dd-like copy
// of the same input in the same process into files of the same sizes as the
// writer's (read and write in 1 MiB blocks), in alternating rounds (ratio =
// copy time / our time; target at least 0.7: the step is bound by the disk).
// Both sides end by making each of their files durable with fdatasync, in
// name order, on the clock. Each round starts alike, off the clock: the
// outputs removed, the input read into the page cache, and the file system
// written back. The input is synthesized once into a temporary folder in the
// working directory and removed at the end. QB_BENCH_ROUNDS sets the
// measured rounds (5).
#include "export/DVDSimpleWriter.h"

#include "bench/PairedRounds.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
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
constexpr int kPictures = 90000;        // one hour at 25 per second
constexpr size_t kPictureBytes = 20971; // 4 Mbit/s (4194304 / 8 / 25)
constexpr size_t kBlock = 1 << 20;

// I and P pictures in GOPs of 12 with sequence and GOP headers, their data
// pseudo-random bytes without zeros (so no start codes).
void WriteInput(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    if (fd < 0)
        std::abort();
    std::vector<uint8_t> out;
    out.reserve(kBlock + kPictureBytes);
    uint32_t seed = 12345;
    for (int i = 0; i < kPictures; ++i)
    {
        const size_t start = out.size();
        if (i % 12 == 0)
        {
            const uint8_t seq[] = {0,    0,    1, 0xB3, 0x2D, 0x02, 0x40, 0x33, 0xFF, 0xFF,
                                   0xE0, 0x18, 0, 0,    1,    0xB8, 0x00, 0x08, 0x00, 0x40};
            out.insert(out.end(), seq, seq + sizeof seq);
        }
        const uint8_t pic[] = {0,    0,   1, 0x00, 0x00, static_cast<uint8_t>((i % 12 == 0 ? 1 : 2) << 3),
                               0xFF, 0xF8};
        out.insert(out.end(), pic, pic + sizeof pic);
        while (out.size() - start < kPictureBytes)
        {
            seed = seed * 1103515245 + 12345;
            out.push_back(static_cast<uint8_t>(1 + (seed >> 16) % 255));
        }
        if (out.size() >= kBlock)
        {
            if (::write(fd, out.data(), out.size()) != static_cast<ssize_t>(out.size()))
                std::abort();
            out.clear();
        }
    }
    const uint8_t end[] = {0, 0, 1, 0xB7};
    out.insert(out.end(), end, end + 4);
    if (::write(fd, out.data(), out.size()) != static_cast<ssize_t>(out.size()))
        std::abort();
    ::close(fd);
}

// fdatasync of every file of a folder, in name order.
void SyncFolder(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().string());
    std::sort(names.begin(), names.end());
    for (const auto& name : names)
    {
        const int fd = ::open(name.c_str(), O_RDONLY);
        if (fd < 0)
            std::abort();
        ::fdatasync(fd);
        ::close(fd);
    }
}

struct CBenchFolder
{
    CBenchFolder()
    {
        char pattern[] = "qb_bench_dvd_XXXXXX";
        dir = std::filesystem::absolute(::mkdtemp(pattern)).string();
        input = dir + "/input.m2v";
        WriteInput(input);
    }
    ~CBenchFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string dir, input;
};

void Multiplex(const std::string& input, const std::string& folder)
{
    DVDSimpleWriter writer;
    if (writer.Create(folder, 720, 576) != 0 || writer.BeginChapter() <= 0)
        std::abort();
    const int fd = ::open(input.c_str(), O_RDONLY);
    std::vector<uint8_t> block(kBlock);
    ssize_t n;
    while ((n = ::read(fd, block.data(), block.size())) > 0)
        if (writer.WriteVideo(block.data(), static_cast<size_t>(n)) != 0)
            std::abort();
    ::close(fd);
    if (writer.Finish() != 0)
        std::abort();
    SyncFolder(folder + "/VIDEO_TS");
}

// The sizes of a folder's files, in name order.
std::vector<int64_t> FileSizes(const std::string& folder)
{
    std::vector<std::pair<std::string, int64_t>> files;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        files.emplace_back(e.path().filename().string(), static_cast<int64_t>(e.file_size()));
    std::sort(files.begin(), files.end());
    std::vector<int64_t> sizes;
    for (const auto& f : files)
        sizes.push_back(f.second);
    return sizes;
}

// Reads the input on from where it is (again from its start at its end)
// into files of the given sizes, then syncs them as Multiplex does.
void Copy(const std::string& input, const std::string& folder, const std::vector<int64_t>& sizes)
{
    const int in = ::open(input.c_str(), O_RDONLY);
    if (in < 0)
        std::abort();
    std::vector<uint8_t> block(kBlock);
    for (size_t i = 0; i < sizes.size(); ++i)
    {
        const std::string name = folder + "/part" + std::to_string(10 + i);
        const int out = ::open(name.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        if (out < 0)
            std::abort();
        int64_t written = 0;
        while (written < sizes[i])
        {
            ssize_t n = ::read(in, block.data(), static_cast<size_t>(std::min<int64_t>(kBlock, sizes[i] - written)));
            if (n <= 0)
            {
                ::lseek(in, 0, SEEK_SET); // the output is larger than the input
                continue;
            }
            if (::write(out, block.data(), static_cast<size_t>(n)) != n)
                std::abort();
            written += n;
        }
        ::close(out);
    }
    ::close(in);
    SyncFolder(folder);
}

// Removes both outputs, reads the input into the page cache and writes back
// what the file system holds dirty, so that each side starts as the other.
void PrepareRound(const std::string& dir, const std::string& input, const std::string& ours,
                  const std::string& copy)
{
    std::error_code ec;
    std::filesystem::remove_all(ours, ec);
    std::filesystem::remove_all(copy, ec);
    std::filesystem::create_directory(ours);
    std::filesystem::create_directory(copy);
    WarmFile(input);
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
    {
        ::syncfs(fd);
        ::close(fd);
    }
}

SPairedBench MultiplexBench()
{
    static CBenchFolder folder;
    const std::string ours = folder.dir + "/ours", copy = folder.dir + "/copy";
    // One run first: the sizes the copy writes, and the split of the title
    // at the file size limit.
    std::filesystem::create_directory(ours);
    Multiplex(folder.input, ours);
    const std::vector<int64_t> sizes = FileSizes(ours + "/VIDEO_TS");
    int64_t bytes = 0;
    for (int64_t size : sizes)
        bytes += size;
    std::printf(
        "input %lld bytes, VIDEO_TS %lld bytes in %zu files; VTS_01_1.VOB %lld bytes (limit %lld), VTS_01_2.VOB %lld\n",
        static_cast<long long>(std::filesystem::file_size(folder.input)), static_cast<long long>(bytes),
        sizes.size(), static_cast<long long>(std::filesystem::file_size(ours + "/VIDEO_TS/VTS_01_1.VOB")),
        static_cast<long long>(DVDSimpleWriter::kDefaultVobFileLimit),
        static_cast<long long>(std::filesystem::file_size(ours + "/VIDEO_TS/VTS_01_2.VOB")));
    SPairedBench bench;
    bench.options.kind = SPairedOptions::kThroughput;
    const char* rounds = std::getenv("QB_BENCH_ROUNDS");
    bench.options.rounds = rounds ? std::atoi(rounds) : 5;
    const std::string dir = folder.dir, input = folder.input;
    bench.options.prepare = [dir, input, ours, copy] { PrepareRound(dir, input, ours, copy); };
    bench.ours = [input, ours] { Multiplex(input, ours); };
    bench.baseline = [input, copy, sizes] { Copy(input, copy, sizes); };
    bench.teardown = [ours, copy]
    {
        std::error_code ec;
        std::filesystem::remove_all(ours, ec);
        std::filesystem::remove_all(copy, ec);
    };
    return bench;
}
} // namespace

QB_PAIRED_BENCHMARK(BM_MultiplexOneHour, "DVD multiplexing of 1 h at 4 Mbit/s vs read+write copy", ">= 0.7",
                    MultiplexBench);

BENCHMARK_MAIN();
