// MD5 over OpenSSL's EVP interface.
#include "base/CLCMD5.h"

#include <openssl/evp.h>

// Computes MD5 digests piece by piece or in one call, with an OpenSSL context that each object
// owns and frees; Final restarts it, so one object can hash several messages in turn.
struct CLCMD5::Ctx
{
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Ctx() { EVP_MD_CTX_free(ctx); }
};

CLCMD5::CLCMD5() : m_ctx(std::make_unique<Ctx>())
{
    Init();
}

CLCMD5::~CLCMD5() = default;

void CLCMD5::Init()
{
    EVP_DigestInit_ex(m_ctx->ctx, EVP_md5(), nullptr);
}

void CLCMD5::Update(const void* data, size_t size)
{
    // An empty piece is skipped, so its data pointer may be null.
    if (size)
        EVP_DigestUpdate(m_ctx->ctx, data, size);
}

void CLCMD5::Final(uint8_t digest[16])
{
    unsigned int len = 16;
    EVP_DigestFinal_ex(m_ctx->ctx, digest, &len);
    Init();
}

std::string CLCMD5::FinalHex()
{
    uint8_t d[16];
    Final(d);
    return ToHex(d, 16);
}

void CLCMD5::Digest(const void* data, size_t size, uint8_t digest[16])
{
    CLCMD5 md5;
    md5.Update(data, size);
    md5.Final(digest);
}

std::string CLCMD5::DigestHex(const void* data, size_t size)
{
    uint8_t d[16];
    Digest(data, size, d);
    return ToHex(d, 16);
}

std::string CLCMD5::ToHex(const uint8_t* bytes, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string out(size * 2, '0');
    for (size_t i = 0; i < size; ++i)
    {
        // High half first: 0xAF gives index 10, then 15, hence "af".
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 15];
    }
    return out;
}
