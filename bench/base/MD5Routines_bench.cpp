// MD5 of the program's routines beside raw OpenSSL EVP on the same buffers,
// in the block sizes of `openssl speed`. The two sides run in alternating
// rounds; prints the median ratio of times, ours / OpenSSL (near 1
// expected).
#include "base/MD5Routines.h"
#include "bench/PairedRounds.h"

#include <openssl/evp.h>

#include <memory>
#include <vector>

namespace
{
constexpr size_t kBytesPerRound = 8u << 20; // per side, in blocks of the size measured

SPairedBench Md5AgainstEvp(size_t blockSize)
{
    auto buffer = std::make_shared<std::vector<uint8_t>>(blockSize);
    for (size_t i = 0; i < blockSize; ++i)
        (*buffer)[i] = static_cast<uint8_t>(i * 131 + 7);
    const size_t blocks = kBytesPerRound / blockSize;

    SPairedBench bench;
    bench.ours = [buffer, blocks] {
        MD5Context ctx;
        uint8_t digest[kMD5DigestSize];
        for (size_t b = 0; b < blocks; ++b)
        {
            MD5Init(ctx);
            MD5Update(ctx, buffer->data(), buffer->size());
            MD5Final(digest, ctx);
            benchmark::DoNotOptimize(digest);
        }
    };
    bench.baseline = [buffer, blocks] {
        std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        for (size_t b = 0; b < blocks; ++b)
        {
            EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr);
            EVP_DigestUpdate(ctx.get(), buffer->data(), buffer->size());
            EVP_DigestFinal_ex(ctx.get(), digest, &length);
            benchmark::DoNotOptimize(digest);
        }
    };
    bench.options.kind = SPairedOptions::kTime;
    return bench;
}
} // namespace

QB_PAIRED_BENCHMARK(Md5Block16, "md5 16-byte blocks", "", [] { return Md5AgainstEvp(16); });
QB_PAIRED_BENCHMARK(Md5Block64, "md5 64-byte blocks", "", [] { return Md5AgainstEvp(64); });
QB_PAIRED_BENCHMARK(Md5Block256, "md5 256-byte blocks", "", [] { return Md5AgainstEvp(256); });
QB_PAIRED_BENCHMARK(Md5Block1024, "md5 1024-byte blocks", "", [] { return Md5AgainstEvp(1024); });
QB_PAIRED_BENCHMARK(Md5Block8192, "md5 8192-byte blocks", "", [] { return Md5AgainstEvp(8192); });
QB_PAIRED_BENCHMARK(Md5Block16384, "md5 16384-byte blocks", "", [] { return Md5AgainstEvp(16384); });

BENCHMARK_MAIN();
