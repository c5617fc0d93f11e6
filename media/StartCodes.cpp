// Start-code search.
#include "media/StartCodes.h"

#include "media/StreamFrame.h"

#include <cstring>

namespace
{
inline bool HasZeroByte(uint64_t v)
{
    return ((v - 0x0101010101010101ull) & ~v & 0x8080808080808080ull) != 0;
}

// First 00 00 01 at or after `from` with at least `tail` bytes behind the
// 01 inside the data.
size_t FindPrefix(const uint8_t* d, size_t n, size_t from, size_t tail)
{
    if (!d || n < 3 + tail || from > n - 3 - tail)
        return kNoStartCode;
    size_t last = n - 3 - tail; // last possible prefix position
    size_t i = from;
    while (i <= last)
    {
        // A prefix starting in [i, i+7] needs a zero in those eight bytes.
        if (i + 8 <= n)
        {
            uint64_t v;
            std::memcpy(&v, d + i, 8);
            if (!HasZeroByte(v))
            {
                i += 8;
                continue;
            }
        }
        if (i + 2 >= n)
            break;
        uint8_t c = d[i + 2];
        if (c > 1)
            i += 3;
        else if (c == 1)
        {
            if (d[i] == 0 && d[i + 1] == 0)
                return i;
            i += 3;
        }
        else
            i += 1;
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
