// Time to the complete result of a search over a tree of signed 1 MiB
// recordings (QB_SEARCH_BENCH_FILES, default 10000, in folders of 100)
// against the same work done plainly on this thread: walking the tree with
// std::filesystem, opening each recording, reading its head and its last
// MiB, finding the audit trail behind the last signature and parsing it.
// The two sides alternate, every file warm in the page cache for both; the
// target is our time / baseline time <= 1.2. Peak memory is printed after
// the first and the last round: it should not grow. The tree and its key
// are made once in $TMPDIR (default /tmp).
#include "audit/XAuditTrail.h"
#include "base/LCTime.h"
#include "bench/PairedRounds.h"
#include "media/CMkvRecordingWriter.h"
#include "media/EbmlElements.h"
#include "media/EbmlWalk.h"
#include "media/MkvTrackNumbers.h"
#include "playback/CSearchMKV.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// Four frames of 262144 bytes make 1048576 bytes of payload, which is exactly the kTail that
// PlainTrail reads from the end of a file.
constexpr uint32_t kFrameBytes = 256 * 1024;
constexpr int kFrames = 4; // about 1 MiB per recording
// Recording i goes to folder i / 100, so 10000 files fill f0 to f99.
constexpr int kPerFolder = 100;

// An unset, non-numeric, zero or negative value gives 10000. The count names the tree, sizes it
// and is what both searches are checked against, so it has to stay the same for the whole run.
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

// A file that cannot be opened comes back as an empty string, with no separate error.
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
    // Comes after the fields are filled in and before the document becomes text, so a field added
    // to this function belongs above this line.
    doc.UpdateChecksum(false);
    return doc.ToUtf8Document();
}

// The tree, made on first use; its root, or empty on failure.
const std::string& Tree()
{
    // The static initialiser runs once per process, so a failure is remembered too: later calls
    // get the same empty string and don't try again.
    static const std::string root = []
    {
        const std::string dir = Folder();
        const std::string tree = dir + "/tree" + std::to_string(FileCount());
        // The marker is written after the last copy, so a tree left half made by an interrupted
        // run is not taken for a whole one. The file count is part of the tree's name, so another
        // count does not match this tree.
        if (std::filesystem::exists(tree + "/done"))
            return tree;
        // Clears the key, the first recording and trees of other counts as well. Leftovers of a
        // partial tree have to go because copy_file, called without an overwrite option, fails on
        // a file that exists.
        std::filesystem::remove_all(dir);
        std::system(("mkdir -p " + dir + " && openssl req -x509 -newkey rsa:2048 -nodes -keyout " + dir +
                     "/key.pem -out " + dir + "/cert.pem -subj /CN=bench -days 30 2>/dev/null")
                        .c_str());
        SSigningMaterial signer;
        signer.certificatePem = Slurp(dir + "/cert.pem");
        signer.privateKeyPem = Slurp(dir + "/key.pem");
        // One recording is signed and then copied, so the signing is paid for once. It lies beside
        // the tree and not in it; inside, both searches would find one file more than FileCount().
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
        // The product is taken first and its bits 24 to 31 are kept: i = 1 gives 0x9E3779B1 and so
        // 0x9E, i = 2 gives 0x13C6EF362 and so 0x3C. The bytes vary but are the same on each run.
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
            // The first file of each hundred makes the folder the rest go into: i = 200 creates
            // f2, and i = 250 becomes f2/r250.mkv. An error from a copy ends the loop through its
            // condition.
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

// Lets the benchmark thread sleep until a search is over. A progress post is just a hint to look
// again; the answer is the result's finished flag. The result is held by plain pointer, so it must
// outlive the wait.
class FinishedSink : public CSearchMKV::ProgressSinkIfc
{
public:
    explicit FinishedSink(CSearchMKV::ResultMKV* result) : m_result(result) {}
    void PostProgress(uint32_t) override
    {
        // Taking the lock keeps a post from falling between Wait's check of the flag and its going
        // to sleep, where the wake-up would be lost.
        std::scoped_lock lock(m_lock);
        m_wake.notify_all();
    }
    void Wait()
    {
        std::unique_lock lock(m_lock);
        m_wake.wait(lock,
                    [&]
                    {
                        // The flag is read under the executor's lock, taken while m_lock is held.
                        // PostProgress takes m_lock, so calling it with the executor's lock held
                        // would reverse the order and could deadlock.
                        std::scoped_lock poolLock(CTaskExecutor::GetLock());
                        return m_result->finished;
                    });
    }

private:
    CSearchMKV::ResultMKV* m_result;
    std::mutex m_lock;
    std::condition_variable m_wake;
};

// The audit trail of the recording at `path`, found as a reader who knows
// the layout would: the head must be EBML, and in the last MiB the trail
// follows the first last-signature element. Empty when there is none.
bool PlainTrail(const std::filesystem::path& path, std::vector<uint8_t>& buffer, std::string& trail)
{
    constexpr size_t kTail = 1048576;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st = {};
    bool ok = ::fstat(fd, &st) == 0 && st.st_size > 0;
    uint8_t head[4] = {};
    // The tests are chained through ok, so a failed step skips the later reads and the descriptor
    // is still closed once below.
    ok = ok && ::pread(fd, head, sizeof head, 0) == sizeof head && head[0] == 0x1A && head[1] == 0x45 &&
         head[2] == 0xDF && head[3] == 0xA3;
    // A file shorter than 1 MiB is read whole; one of 3 MiB is read from offset 2 MiB.
    const size_t length = ok ? std::min<size_t>(kTail, static_cast<size_t>(st.st_size)) : 0;
    // The caller passes the same buffer for each file, so the megabyte is allocated on the first
    // call and reused after that.
    buffer.resize(kTail);
    ok = ok && ::pread(fd, buffer.data(), length, st.st_size - static_cast<off_t>(length)) ==
                   static_cast<ssize_t>(length);
    ::close(fd);
    if (!ok)
        return false;
    const uint8_t* const data = buffer.data();
    for (const uint8_t* at = data; at + 1 < data + length; ++at)
    {
        // The search stops one byte short of the end, so at[1] below stays inside the buffer.
        at = static_cast<const uint8_t*>(std::memchr(at, 0x7E, static_cast<size_t>(data + length - at) - 1));
        if (!at)
            return false;
        if (at[1] != 0xB7)
            continue;
        CBitReader reader(at, static_cast<size_t>(data + length - at));
        if (ReadEbmlId(reader) != kIdLastSignature)
            continue;
        const uint64_t signature = ReadEbmlSize(reader);
        size_t pos = static_cast<size_t>(at - data) + reader.BytePosition();
        // The two ID bytes can also turn up by chance in picture data. A size of 4 or less, or one
        // running past the buffer, marks such a chance match, and the scan goes on.
        if (signature <= 4 || signature > length - pos)
            continue;
        pos += signature;
        CBitReader next(data + pos, length - pos);
        // Once a signature of plausible size is found the search is settled: anything but a trail
        // right behind it means failure, not another try further on.
        if (ReadEbmlId(next) != kIdAuditTrail)
            return false;
        const uint64_t size = ReadEbmlSize(next);
        pos += next.BytePosition();
        if (size == 0 || size > length - pos)
            return false;
        trail.assign(reinterpret_cast<const char*>(data + pos), static_cast<size_t>(size));
        return true;
    }
    return false;
}

// The baseline: the recordings under `tree` whose trails parse.
uint32_t PlainSearch(const std::string& tree)
{
    // The buffer, the string and the document are shared by all files, and the cheap tests of type
    // and extension come before a file is opened.
    uint32_t parsed = 0;
    std::vector<uint8_t> buffer;
    std::string trail;
    XAuditTrail document;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tree))
        if (entry.is_regular_file() && entry.path().extension() == ".mkv" &&
            PlainTrail(entry.path(), buffer, trail) && document.Parse(trail.c_str()))
            ++parsed;
    return parsed;
}

long PeakKiB()
{
    // On Linux ru_maxrss is in KiB and is a high-water mark that never falls, so two equal
    // readings mean the peak did not rise between them.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void BM_SearchVsPlainWalk(benchmark::State& state)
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
    uint32_t plainFound = 0;
    for (auto _ : state)
    {
        const SPairedResult r = RunPairedRounds(
            [&]
            {
                CSearchMKV::TaskMKV task;
                task.folders = {tree};
                SPtr<CSearchMKV::ResultMKV> result(new CSearchMKV::ResultMKV);
                auto sink = std::make_shared<FinishedSink>(result.Get());
                // Set before the search is added, so that no progress can be posted without a sink
                // to wake the waiting thread.
                result->sink = sink;
                const uint32_t id = pool->AddSearch(task, result);
                sink->Wait();
                pool->ReleaseSearch(id);
                // The count is read under the same lock that Wait uses for the finished flag.
                std::scoped_lock lock(CTaskExecutor::GetLock());
                found = result->found;
                // Zero means not yet taken, so the reading is kept from the first search and later
                // rounds leave it alone.
                if (firstPeak == 0)
                    firstPeak = PeakKiB();
            },
            [&] { plainFound = PlainSearch(tree); }, options);
        // A ratio means little unless both sides did the whole job. The counts are overwritten in
        // each round, so this checks the last one.
        if (found != static_cast<uint32_t>(FileCount()) || plainFound != found)
            state.SkipWithError("a side did not find every recording");
        state.counters["ratio_median"] = r.median;
        state.counters["ratio_low"] = r.low;
        state.counters["ratio_high"] = r.high;
        const std::string label =
            "search of " + std::to_string(FileCount()) +
            " recordings / walking, reading the tails and parsing the trails on one thread";
        PrintPairedRatio(label.c_str(), r, "<= 1.2", SPairedOptions::kTime);
        std::printf("peak memory: %ld KiB after the first search, %ld KiB at the end\n", firstPeak,
                    PeakKiB());
    }
}
} // namespace

// One iteration is enough, because RunPairedRounds repeats and alternates the two sides itself.
BENCHMARK(BM_SearchVsPlainWalk)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
