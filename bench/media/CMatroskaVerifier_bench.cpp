// Throughput of the signature verifier on a 1 GB signed recording against
// `openssl dgst -md5` and `openssl dgst -sha1` over the same file; the
// target is a ratio of at least 0.8 of the slower of the two. The
// recording and its key are made once in $TMPDIR (default /tmp).
#include "media/CMatroskaVerifier.h"
#include "media/CMkvRecordingWriter.h"
#include "media/MkvTrackNumbers.h"

#include <benchmark/benchmark.h>

#include <chrono>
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

double SecondsOf(const std::string& command)
{
    auto start = std::chrono::steady_clock::now();
    int status = std::system(command.c_str());
    (void)status;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_VerifySignedRecording(benchmark::State& state)
{
    const std::string& file = Recording();
    if (file.empty())
    {
        state.SkipWithError("cannot make the recording");
        return;
    }
    double ours = 0;
    uint64_t bytes = 0;
    for (auto _ : state)
    {
        auto start = std::chrono::steady_clock::now();
        CMKVFileVerifier verifier;
        verifier.OpenFile(file);
        if (verifier.Verify() != VerifyFileVerified)
            state.SkipWithError("the recording does not verify");
        ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        bytes += verifier.GetFileSize();
    }
    const double md5 = SecondsOf("openssl dgst -md5 " + file + " >/dev/null");
    const double sha1 = SecondsOf("openssl dgst -sha1 " + file + " >/dev/null");
    const double slower = md5 > sha1 ? md5 : sha1;
    const double oursPerRun = ours / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    // Throughput ratio against the slower openssl digest (target >= 0.8).
    state.counters["ratio_vs_slower_openssl"] = slower / oursPerRun;
    state.counters["openssl_md5_s"] = md5;
    state.counters["openssl_sha1_s"] = sha1;
}
BENCHMARK(BM_VerifySignedRecording)->Unit(benchmark::kMillisecond)->Iterations(2);
} // namespace

BENCHMARK_MAIN();
