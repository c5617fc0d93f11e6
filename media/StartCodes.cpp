// Start-code search.
#include "media/StartCodes.h"

#include "media/StreamFrame.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{
// First 00 00 01 at or after `from` with at least `tail` bytes behind the
// 01 inside the data. A start code needs two zero bytes side by side,
// which compressed data rarely holds: sixteen positions at a time are
// tested for such a pair, and only a pair is looked at byte by byte.
size_t FindPrefix(const uint8_t* d, size_t n, size_t from, size_t tail)
{
    if (!d || n < 3 + tail || from > n - 3 - tail)
        return kNoStartCode;
    const size_t last = n - 3 - tail; // last possible prefix position
    size_t i = from;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    // Positions p .. p + 15 where a zero byte has a zero right neighbour.
    const auto zeroPairs = [&](size_t p)
    {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + p));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + p + 1));
        return _mm_and_si128(_mm_cmpeq_epi8(here, zero), _mm_cmpeq_epi8(next, zero));
    };
    // Sixty-four positions a step while none holds a pair, which is the
    // rule inside compressed pictures; where one does, sixteen positions
    // with their right neighbours i + 1 .. i + 16 are looked at.
    while (i <= last && i + 17 <= n)
    {
        if (i + 65 <= n)
        {
            const __m128i any = _mm_or_si128(_mm_or_si128(zeroPairs(i), zeroPairs(i + 16)),
                                             _mm_or_si128(zeroPairs(i + 32), zeroPairs(i + 48)));
            if (_mm_movemask_epi8(any) == 0)
            {
                i += 64;
                continue;
            }
        }
        unsigned pairs = static_cast<unsigned>(_mm_movemask_epi8(zeroPairs(i)));
        while (pairs)
        {
            const size_t p = i + static_cast<size_t>(__builtin_ctz(pairs));
            if (p > last)
                return kNoStartCode;
            if (d[p + 2] == 1)
                return p;
            pairs &= pairs - 1;
        }
        i += 16;
    }
#endif
    for (; i <= last; ++i)
    {
        if (d[i + 1] != 0)
            ++i; // neither i nor i + 1 can begin a prefix
        else if (d[i] == 0 && d[i + 2] == 1)
            return i;
    }
    return kNoStartCode;
}
} // namespace

int BitLength(uint32_t value)
{
    int n = 0;
    while (value)
    {
        ++n;
        value >>= 1;
    }
    return n;
}

size_t FindStartCode(const uint8_t* data, size_t length, size_t from)
{
    return FindPrefix(data, length, from, 1);
}

size_t FindStartCodeOf(const uint8_t* data, size_t length, uint8_t code, size_t from)
{
    for (size_t p = FindStartCode(data, length, from); p != kNoStartCode;
         p = FindStartCode(data, length, p + 3))
    {
        if (data[p + 3] == code)
            return p;
    }
    return kNoStartCode;
}

size_t NextStartCodeOffset(const uint8_t* data, size_t length)
{
    size_t p = FindPrefix(data, length, 0, 0);
    return p == kNoStartCode ? 0 : p + 3;
}

HRESULT FindMpeg4UserData(const uint8_t* data, size_t length, const uint8_t** userData, size_t* count)
{
    if (!data || length < 5)
        return E_FAIL;
    size_t p = FindStartCodeOf(data, length, 0xB2);
    if (p == kNoStartCode)
        return E_FAIL;
    size_t begin = p + 4;
    size_t next = FindPrefix(data, length, begin, 0);
    size_t end = next != kNoStartCode ? next : length - 4;
    *userData = data + begin;
    *count = end > begin ? end - begin : 0;
    return S_OK;
}

bool IsPlainPictureData(int codecKind, const uint8_t* data, size_t length)
{
    if (!data || length < 4)
        return false;
    if (codecKind == CodecMpeg2)
    {
        for (size_t p = FindStartCode(data, length); p != kNoStartCode;
             p = FindStartCode(data, length, p + 3))
        {
            if (data[p + 3] == 0x00)
                return true;
            if (data[p + 3] == 0xB3)
                return false;
        }
        return false;
    }
    if (codecKind == CodecMpeg4)
    {
        if (data[0] != 0 || data[1] != 0 || data[2] != 1)
            return false;
        if (data[3] == 0xB3 || data[3] == 0xB6)
            return true;
        if (data[3] == 0xB2)
            return FindStartCodeOf(data, length, 0xB6, 4) != kNoStartCode;
    }
    return false;
}
