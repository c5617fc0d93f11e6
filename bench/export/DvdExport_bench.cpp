// The DVD export end to end: a ".rec" image of D1 MPEG-4 (720 x 576, 25
// per second; 60 s, or QB_BENCH_DVD_SECONDS) read by the recording reader,
// transcoded and written as a VIDEO_TS folder by DVDExport, in alternating
// rounds against `ffmpeg -target pal-dvd` on the same elementary stream
// (ratio = our time / ffmpeg's; target at most 1.0). Both sides are timed
// by the CPU time they spend (ffmpeg's as a child process), so that a busy
// machine and spare cores count alike.
#include "export/DVDExport.h"

#include "bench/Mpeg4Pictures.h"
#include "bench/PairedRounds.h"
#include "media/CRecImageWriter.h"
#include "media/RecImageFormat.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
constexpr int64_t kStart = 130000000000000000; // 100 ns since 1601
constexpr int64_t kPeriod = 400000;            // 40 ms

struct Fixture
{
    std::string dir;
    std::string stream;
    std::string rec;
};

// The stream in records of 64 KiB; a record's time is that of the picture
// holding its fourth byte before it, as the recorder stamps them.
void WriteRec(const std::string& path, const std::vector<uint8_t>& es)
{
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 < es.size(); ++i)
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] == 0xB6)
            starts.push_back(i);
    if (starts.empty())
        std::abort();
    starts[0] = 0;
    CRecImageWriter writer;
    CRecImageWriter::Options options;
    options.m_payloadKiB = 64;
    options.m_name = "bench";
    options.m_startTime = kStart;
    if (writer.Open(path, options) != S_OK)
        std::abort();
    const size_t payload = 64 * 1024;
    for (size_t offset = 0; offset < es.size(); offset += payload)
    {
        const size_t probe = offset >= 4 ? offset - 4 : 0;
        const size_t picture =
            static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), probe) - starts.begin()) - 1;
        RecRecordHeader h;
        h.m_compression = RecCompressionMpeg4;
        h.m_framesPerSecond = 25;
        h.m_time = kStart + static_cast<int64_t>(picture) * kPeriod;
        h.m_key = 0x9E3779B9u * static_cast<uint32_t>(offset / payload + 1);
        if (writer.WriteRecord(h, es.data() + offset, std::min(payload, es.size() - offset)) != S_OK)
            std::abort();
    }
    if (writer.Close() != S_OK)
        std::abort();
}

Fixture Make()
{
    Fixture f;
    char pattern[] = "./dvd-export-bench-XXXXXX";
    if (!::mkdtemp(pattern))
        std::abort();
    f.dir = std::filesystem::absolute(pattern).string();
    f.stream = f.dir + "/d1.m4v";
    f.rec = f.dir + "/d1.rec";
    const char* seconds = std::getenv("QB_BENCH_DVD_SECONDS");
    const int frames = (seconds ? std::atoi(seconds) : 60) * 25;
    const std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc2=size=720x576:rate=25 -frames:v " +
                            std::to_string(frames) + " -c:v mpeg4 -b:v 2M -g 25 -bf 0 -f m4v '" + f.stream +
                            "'";
    if (std::system(cmd.c_str()) != 0)
        std::abort();
    WriteRec(f.rec, qb::bench::ReadAll(f.stream));
    std::printf("input: %d pictures of 720x576 MPEG-4 in a .rec image\n", frames);
    return f;
}

class Finished : public DvdExportListener
{
public:
    void OnBurnStart() override {}
    void OnProgress(int phase, int, double, double) override
    {
        if (phase != 3)
            return;
        std::scoped_lock lock(m_lock);
        m_done = true;
        m_changed.notify_all();
    }
    void Wait()
    {
        std::unique_lock lock(m_lock);
        m_changed.wait(lock, [&] { return m_done; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_done = false;
};

void Ours(const Fixture& f)
{
    DvdExportSettings settings;
    settings.m_folder = f.dir + "/ours";
    settings.m_createFiles = 1;
    DvdExportFileEntry entry;
    entry.m_path = f.rec;
    settings.m_files.push_back(entry);
    DVDExport engine;
    Finished finished;
    if (!engine.Prepare(settings))
        std::abort();
    engine.SetListener(&finished);
    if (!engine.Start())
        std::abort();
    finished.Wait();
    engine.Stop(true);
    if (!engine.GetErrorText().empty())
    {
        std::fprintf(stderr, "%s\n", engine.GetErrorText().c_str());
        std::abort();
    }
}

bool g_made = false;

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
    b.options.kind = SPairedOptions::kTime;
    b.options.clock = SPairedOptions::kProcessAndChildrenCpu;
    b.options.prepare = [&f]
    {
        WarmFile(f.stream);
        WarmFile(f.rec);
    };
    return b;
}
} // namespace

QB_PAIRED_BENCHMARK(BM_DvdExportVsFfmpeg, "DVD export of a .rec to VIDEO_TS vs ffmpeg -target pal-dvd",
                    "at most 1.0", Pair);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_made)
        std::filesystem::remove_all(Shared().dir);
    return 0;
}
