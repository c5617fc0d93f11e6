// Time to the complete result of a search over a tree of signed 1 MiB
// recordings (QB_SEARCH_BENCH_FILES, default 10000, in folders of 100)
// against `find ... -exec tail -c 1048576` reading the same bytes, in
// alternating rounds with every file warm in the page cache for both
// sides; the target is our time / baseline time <= 1.2. Peak memory is
// printed after the first and the last round: it should not grow. The tree
// and its key are made once in $TMPDIR (default /tmp).
#include "audit/XAuditTrail.h"
#include "base/LCTime.h"
#include "bench/PairedRounds.h"
#include "media/CMkvRecordingWriter.h"
#include "media/MkvTrackNumbers.h"
#include "playback/CSearchMKV.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace
{
constexpr uint32_t kFrameBytes = 256 * 1024;
constexpr int kFrames = 4; // about 1 MiB per recording
constexpr int kPerFolder = 100;

int FileCount()
{
    const char* n = std::getenv("QB_SEARCH_BENCH_FILES");
    return n && std::atoi(n) > 0 ? std::atoi(n) : 10000;
}

std::string Folder()
{
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/qb_search_bench";
}

std::string Slurp(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Trail()
{
    XAuditTrail doc;
    XAuditFile& file = doc.m_data.m_file;
    file.m_fileGuid.SetValue(SGuid{});
    file.m_fileName.SetValue(L"bench.mkv");
    file.m_host.FillLocal();
    XAuditIdentity* camera = file.m_cameras.AddItem();
    camera->m_name.SetValue(L"Bench camera");
    camera->m_id.SetValue(1);
    const int64_t begin = MakeUnixTime(2024, 3, 1, 12, 0, 0);
    file.m_videoInfo.m_videoCreated.SetValue(begin);
    file.m_videoInfo.m_videoBegin.SetValue(begin);
    file.m_videoInfo.m_materialEnd.SetValue(begin + 60);
    file.m_videoInfo.m_user.m_name.SetValue(L"Bench");
    XAuditAction* action = doc.m_data.m_actions.AddItem();
    action->m_actionType.SetValue(XActionType::Download);
    action->m_actionTime.SetValue(begin);
    action->m_user.m_name.SetValue(L"Bench");
    action->m_host.FillLocal();
    doc.m_data.m_videoChecksum.SetValue(L"c2lnbmF0dXJl");
    doc.UpdateChecksum(false);
    return doc.ToUtf8Document();
}

// The tree, made on first use; its root, or empty on failure.
const std::string& Tree()
{
    static const std::string root = []
    {
        const std::string dir = Folder();
        const std::string tree = dir + "/tree" + std::to_string(FileCount());
        if (std::filesystem::exists(tree + "/done"))
            return tree;
        std::filesystem::remove_all(dir);
        std::system(("mkdir -p " + dir + " && openssl req -x509 -newkey rsa:2048 -nodes -keyout " + dir +
                     "/key.pem -out " + dir + "/cert.pem -subj /CN=bench -days 30 2>/dev/null")
                        .c_str());
        SSigningMaterial signer;
        signer.certificatePem = Slurp(dir + "/cert.pem");
        signer.privateKeyPem = Slurp(dir + "/key.pem");
        const std::string first = dir + "/one.mkv";
        CMkvRecordingWriter writer;
        SMkvRecordingHeader header;
        header.m_startTime = 133000000000000000LL;
        SMkvTrack track;
        track.m_trackNumber = MakeMkvTrackNumber(CodecMjpeg, 0);
        track.m_width = 1920;
        track.m_height = 1080;
        if (writer.Open(first, header, {track}, &signer, Trail()) != 0)
            return std::string();
        std::vector<uint8_t> data(kFrameBytes);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
        StreamFrame frame;
        frame.m_data = data.data();
        frame.m_length = kFrameBytes;
        frame.m_trackNumber = track.m_trackNumber;
        for (int i = 0; i < kFrames; ++i)
        {
            frame.m_time = header.m_startTime + static_cast<int64_t>(i) * 400000;
            writer.WriteFrame(frame);
        }
        if (writer.Close() != 0)
            return std::string();
        std::error_code error;
        for (int i = 0; i < FileCount() && !error; ++i)
        {
            const std::string folder = tree + "/f" + std::to_string(i / kPerFolder);
            if (i % kPerFolder == 0)
                std::filesystem::create_directories(folder, error);
            std::filesystem::copy_file(first, folder + "/r" + std::to_string(i) + ".mkv", error);
        }
        if (error)
            return std::string();
        std::ofstream(tree + "/done") << "1";
        return tree;
    }();
    return root;
}

class FinishedSink : public CSearchMKV::ProgressSinkIfc
{
public:
    explicit FinishedSink(CSearchMKV::ResultMKV* result) : m_result(result) {}
    void PostProgress(uint32_t) override
    {
        std::scoped_lock lock(m_lock);
        m_wake.notify_all();
    }
    void Wait()
    {
        std::unique_lock lock(m_lock);
        m_wake.wait(lock,
                    [&]
                    {
                        std::scoped_lock poolLock(CTaskExecutor::GetLock());
                        return m_result->finished;
                    });
    }

private:
    CSearchMKV::ResultMKV* m_result;
    std::mutex m_lock;
    std::condition_variable m_wake;
};

long PeakKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void BM_SearchVsFindTail(benchmark::State& state)
{
    const std::string& tree = Tree();
    if (tree.empty())
    {
        state.SkipWithError("cannot make the tree");
        return;
    }
    SPtr<CSearchMKV> pool = CSearchMKV::GetInstance();
    uint32_t found = 0;
    long firstPeak = 0;
    SPairedOptions options;
    options.kind = SPairedOptions::kTime;
    const std::string warm = "find " + tree + " -name '*.mkv' -exec cat {} + >/dev/null";
    options.prepare = [&]
    {
        const int status = std::system(warm.c_str());
        (void)status;
    };
    const std::string baseline = "find " + tree + " -name '*.mkv' -exec tail -c 1048576 {} + >/dev/null";
    for (auto _ : state)
    {
        const SPairedResult r = RunPairedRounds(
            [&]
            {
                CSearchMKV::TaskMKV task;
                task.folders = {tree};
                SPtr<CSearchMKV::ResultMKV> result(new CSearchMKV::ResultMKV);
                auto sink = std::make_shared<FinishedSink>(result.Get());
                result->sink = sink;
                const uint32_t id = pool->AddSearch(task, result);
                sink->Wait();
                pool->ReleaseSearch(id);
                std::scoped_lock lock(CTaskExecutor::GetLock());
                found = result->found;
                if (firstPeak == 0)
                    firstPeak = PeakKiB();
            },
            [&]
            {
                const int status = std::system(baseline.c_str());
                (void)status;
            },
            options);
        if (found != static_cast<uint32_t>(FileCount()))
            state.SkipWithError("the search did not find every recording");
        state.counters["ratio_median"] = r.median;
        state.counters["ratio_low"] = r.low;
        state.counters["ratio_high"] = r.high;
        const std::string label =
            "search of " + std::to_string(FileCount()) + " recordings vs find -exec tail";
        PrintPairedRatio(label.c_str(), r, "<= 1.2", SPairedOptions::kTime);
        std::printf("peak memory: %ld KiB after the first search, %ld KiB at the end\n", firstPeak,
                    PeakKiB());
    }
}
} // namespace

BENCHMARK(BM_SearchVsFindTail)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
