// MD5 throughput of the program's routines beside raw OpenSSL EVP, on the
// same buffers (ratio near 1 expected).
#include "base/MD5Routines.h"
#include "bench/base/RatioReporter.h"

#include <openssl/evp.h>

#include <vector>

namespace
{
std::vector<uint8_t> Buffer(size_t size)
{
    std::vector<uint8_t> b(size);
    for (size_t i = 0; i < size; ++i)
        b[i] = static_cast<uint8_t>(i * 131 + 7);
    return b;
}

void Ours(benchmark::State& state)
{
    const auto buffer = Buffer(static_cast<size_t>(state.range(0)));
    MD5Context ctx;
    uint8_t digest[kMD5DigestSize];
    for (auto _ : state)
    {
        MD5Init(ctx);
        MD5Update(ctx, buffer.data(), buffer.size());
        MD5Final(digest, ctx);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void Baseline(benchmark::State& state)
{
    const auto buffer = Buffer(static_cast<size_t>(state.range(0)));
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    for (auto _ : state)
    {
        EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
        EVP_DigestUpdate(ctx, buffer.data(), buffer.size());
        EVP_DigestFinal_ex(ctx, digest, &length);
        benchmark::DoNotOptimize(digest);
    }
    EVP_MD_CTX_free(ctx);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
} // namespace

// The block sizes of `openssl speed`.
BENCHMARK(Ours)->Name("md5/ours")->Arg(16)->Arg(64)->Arg(256)->Arg(1024)->Arg(8192)->Arg(16384);
BENCHMARK(Baseline)->Name("md5/baseline")->Arg(16)->Arg(64)->Arg(256)->Arg(1024)->Arg(8192)->Arg(16384);

QB_BENCHMARK_MAIN_WITH_RATIO()
