// Throughput of the signature verifier on a 1 GiB signed recording against
// `openssl dgst -md5` and `openssl dgst -sha1` over the same file, each in
// alternating rounds with the file warm in the page cache for both sides;
// the target is a ratio of at least 0.8 of the slower of the two. The
// recording and its key are made once in $TMPDIR (default /tmp).
#include "bench/PairedRounds.h"
#include "media/CMatroskaVerifier.h"
#include "media/CMkvRecordingWriter.h"
#include "media/MkvTrackNumbers.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
constexpr uint32_t kFrameBytes = 256 * 1024;
constexpr int kFrames = 4096; // 1 GiB of blocks

std::string Folder()
{
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/qb_verifier_bench";
}

std::string Slurp(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The signed recording, made on first use.
const std::string& Recording()
{
    static const std::string path = [] {
        const std::string dir = Folder();
        const std::string file = dir + "/signed.mkv";
        std::system(("mkdir -p " + dir + " && openssl req -x509 -newkey rsa:2048 -nodes -keyout " + dir +
                     "/key.pem -out " + dir + "/cert.pem -subj /CN=bench -days 30 2>/dev/null")
                        .c_str());
        SSigningMaterial signer;
        signer.certificatePem = Slurp(dir + "/cert.pem");
        signer.privateKeyPem = Slurp(dir + "/key.pem");
        CMkvRecordingWriter writer;
        SMkvRecordingHeader header;
        header.m_startTime = 133000000000000000LL;
        SMkvTrack track;
        track.m_trackNumber = MakeMkvTrackNumber(CodecMjpeg, 0);
        track.m_width = 1920;
        track.m_height = 1080;
        if (writer.Open(file, header, {track}, &signer, "<audit_trail/>") != 0)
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
            data[0] = static_cast<uint8_t>(i);
            frame.m_time = header.m_startTime + static_cast<int64_t>(i) * 400000;
            writer.WriteFrame(frame);
        }
        return writer.Close() == 0 ? file : std::string();
    }();
    return path;
}

void Run(const std::string& command)
{
    const int status = std::system(command.c_str());
    (void)status;
}

void Pair(benchmark::State& state, const char* digest)
{
    const std::string& file = Recording();
    if (file.empty())
    {
        state.SkipWithError("cannot make the recording");
        return;
    }
    bool verified = true;
    SPairedOptions options;
    options.prepare = [&file] { WarmFile(file); };
    const std::string command = std::string("openssl dgst -") + digest + " " + file + " >/dev/null";
    for (auto _ : state)
    {
        const SPairedResult r = RunPairedRounds(
            [&] {
                CMKVFileVerifier verifier;
                verifier.OpenFile(file);
                verified = verified && verifier.Verify() == VerifyFileVerified;
            },
            [&] { Run(command); }, options);
        if (!verified)
            state.SkipWithError("the recording does not verify");
        state.counters["ratio_median"] = r.median;
        state.counters["ratio_low"] = r.low;
        state.counters["ratio_high"] = r.high;
        const std::string label = std::string("verifier vs openssl dgst -") + digest;
        PrintPairedRatio(label.c_str(), r, ">= 0.8 for the slower digest");
    }
}

void BM_VerifierVsOpensslMd5(benchmark::State& state)
{
    Pair(state, "md5");
}
void BM_VerifierVsOpensslSha1(benchmark::State& state)
{
    Pair(state, "sha1");
}
BENCHMARK(BM_VerifierVsOpensslMd5)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VerifierVsOpensslSha1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

BENCHMARK_MAIN();
