// Transcoding of D1 MPEG-4 (704 x 576, 25 per second; 20 s, or
// QB_BENCH_DVD_SECONDS) to DVD MPEG-2 by MpegEncoder, in alternating
// rounds against `ffmpeg -target pal-dvd` on the same elementary stream
// (ratio = ffmpeg time / our time; target at least 0.8). Ours writes the
// stream to a file as ffmpeg does; both find the input in the page cache.
#include "export/MpegEncoder.h"

#include "bench/Mpeg4Pictures.h"
#include "bench/PairedRounds.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
constexpr int64_t kStart = 130000000000000000; // 100 ns since 1601
constexpr int64_t kPeriod = 400000;            // 40 ms

// One encoded stream in two forms: ffmpeg reads it from the file, while our side is fed the same
// pictures from memory, already cut apart. Both are made once and only read afterwards, so each
// round gets equal input.
struct Fixture
{
    std::string dir;
    std::string stream;
    std::vector<std::vector<uint8_t>> pictures;
};

using qb::bench::CutPictures;
using qb::bench::ReadAll;

Fixture Make()
{
    Fixture f;
    char pattern[] = "./dvd-transcode-bench-XXXXXX";
    // mkdtemp writes the final name over the X's, so the pattern has to be a writable array and
    // not a string literal.
    if (!::mkdtemp(pattern))
        std::abort();
    f.dir = std::filesystem::absolute(pattern).string();
    f.stream = f.dir + "/d1.m4v";
    const char* seconds = std::getenv("QB_BENCH_DVD_SECONDS");
    // The length is given in seconds: the default of 20 makes 500 pictures, and a value of 4 makes
    // 100.
    const int frames = (seconds ? std::atoi(seconds) : 20) * 25;
    const std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc2=size=704x576:rate=25 -frames:v " +
                            std::to_string(frames) + " -c:v mpeg4 -b:v 2M -g 25 -bf 0 -f m4v '" + f.stream +
                            "'";
    if (std::system(cmd.c_str()) != 0)
        std::abort();
    f.pictures = CutPictures(ReadAll(f.stream));
    std::printf("input: %zu pictures of 704x576 MPEG-4\n", f.pictures.size());
    return f;
}

class FileSink : public EncodedDataSink
{
public:
    // A failed open leaves m_file null; OnStart then answers false, and the destructor skips the
    // close.
    explicit FileSink(const std::string& path) : m_file(std::fopen(path.c_str(), "wb")) {}
    ~FileSink() override
    {
        if (m_file)
            std::fclose(m_file);
    }
    bool OnStart() override { return m_file != nullptr; }
    bool OnData(const uint8_t* bytes, size_t length, int64_t) override
    {
        return std::fwrite(bytes, 1, length, m_file) == length;
    }

private:
    std::FILE* m_file;
};

void Ours(const Fixture& f)
{
    // Declared before the encoder, which is given its address, so that the encoder is destroyed
    // first and never outlives its sink.
    FileSink sink(f.dir + "/ours.m2v");
    MpegEncoder encoder;
    encoder.SetSink(&sink);
    if (!encoder.SetParams(2, 704, 576, 10, 400000, 0, 4194304) ||
        !encoder.Start(MpegInputMpeg4, 704, 576, 1, 400000, 0, 0))
        std::abort();
    for (size_t i = 0; i < f.pictures.size(); ++i)
        if (!encoder.PushFrame(f.pictures[i].data(), f.pictures[i].size(),
                               kStart + static_cast<int64_t>(i) * kPeriod))
            std::abort();
    if (!encoder.Stop())
        std::abort();
}

bool g_made = false;

// The flag is set in the initialiser itself, so it tells main whether a folder exists without
// creating one.
Fixture& Shared()
{
    static Fixture f = (g_made = true, Make());
    return f;
}

SPairedBench Pair()
{
    Fixture& f = Shared();
    SPairedBench b;
    b.ours = [&f] { Ours(f); };
    b.baseline = [&f]
    {
        const std::string cmd =
            "ffmpeg -v error -y -i '" + f.stream + "' -target pal-dvd -an '" + f.dir + "/ffmpeg.mpg'";
        if (std::system(cmd.c_str()) != 0)
            std::abort();
    };
    b.options.rounds = 5;
    b.options.prepare = [&f] { WarmFile(f.stream); };
    return b;
}
} // namespace

QB_PAIRED_BENCHMARK(BM_DvdTranscodeVsFfmpeg, "DVD transcode vs ffmpeg -target pal-dvd", "at least 0.8", Pair);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Calling Shared() without this test would encode a whole stream just to delete it when no
    // benchmark had asked for it.
    if (g_made)
        std::filesystem::remove_all(Shared().dir);
    return 0;
}
