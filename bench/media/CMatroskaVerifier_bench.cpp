// Throughput of the signature verifier on a 1 GiB signed recording against
// reading the same file in 1 MiB pieces and digesting it with OpenSSL's
// MD5, and again with its SHA-1, in this process, each in alternating
// rounds with the file warm in the page cache for both sides; the target
// is a ratio of at least 0.8 of the slower of the two (MD5). The recording
// and its key are made once in $TMPDIR (default /tmp).
#include "bench/PairedRounds.h"
#include "media/CMatroskaVerifier.h"
#include "media/CMkvRecordingWriter.h"
#include "media/MkvTrackNumbers.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <fcntl.h>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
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
    static const std::string path = []
    {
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

// The file's digest as a plain reader computes it.
void Digest(const std::string& file, const EVP_MD* md)
{
    static std::vector<uint8_t> buffer(1 << 20);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (!ctx || fd < 0 || EVP_DigestInit_ex(ctx, md, nullptr) != 1)
        std::abort();
    ssize_t got;
    while ((got = ::read(fd, buffer.data(), buffer.size())) > 0)
        EVP_DigestUpdate(ctx, buffer.data(), static_cast<size_t>(got));
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx, digest, &n);
    benchmark::DoNotOptimize(digest);
    ::close(fd);
    EVP_MD_CTX_free(ctx);
}

// `target` is printed with the ratio; the faster digest gets none.
void Pair(benchmark::State& state, const char* name, const EVP_MD* md, const char* target)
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
    for (auto _ : state)
    {
        const SPairedResult r = RunPairedRounds(
            [&]
            {
                CMKVFileVerifier verifier;
                verifier.OpenFile(file);
                verified = verified && verifier.Verify() == VerifyFileVerified;
            },
            [&] { Digest(file, md); }, options);
        if (!verified)
            state.SkipWithError("the recording does not verify");
        state.counters["ratio_median"] = r.median;
        state.counters["ratio_low"] = r.low;
        state.counters["ratio_high"] = r.high;
        const std::string label = std::string("verifier vs reading and ") + name + " in this process";
        PrintPairedRatio(label.c_str(), r, target);
    }
}

void BM_VerifierVsMd5(benchmark::State& state)
{
    Pair(state, "MD5", EVP_md5(), ">= 0.8");
}
void BM_VerifierVsSha1(benchmark::State& state)
{
    Pair(state, "SHA-1", EVP_sha1(), "");
}
BENCHMARK(BM_VerifierVsMd5)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VerifierVsSha1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

BENCHMARK_MAIN();
