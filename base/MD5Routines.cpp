// The MD5 routines over CLCMD5.
#include "base/MD5Routines.h"

#include <cstring>

// Wrappers that forward to the caller's CLCMD5 context, plus a hex formatter. A digest takes Init,
// any number of Updates, then Final, and MD5DigestToHex turns the result into text.
void MD5Init(MD5Context& context)
{
    context.Init();
}

void MD5Update(MD5Context& context, const void* bytes, size_t count)
{
    context.Update(bytes, count);
}

void MD5Final(uint8_t digest[kMD5DigestSize], MD5Context& context)
{
    context.Final(digest);
}

void MD5DigestToHex(const uint8_t digest[kMD5DigestSize], char out[kMD5HexSize])
{
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < kMD5DigestSize; ++i)
    {
        out[2 * i] = digits[digest[i] >> 4];
        out[2 * i + 1] = digits[digest[i] & 15];
    }
    out[2 * kMD5DigestSize] = '\0';
}

int MD5HexOfString(const char* text, char out[kMD5HexSize])
{
    uint8_t digest[kMD5DigestSize];
    // Null text is digested as zero bytes, because strlen must not see null.
    CLCMD5::Digest(text, text ? std::strlen(text) : 0, digest);
    MD5DigestToHex(digest, out);
    return 1;
}
