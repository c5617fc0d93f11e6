// MPEG-4 Part 2 layer and plane headers.
#include "media/Mpeg4Header.h"

#include "media/CBitReader.h"
#include "media/StartCodes.h"

namespace
{
constexpr uint32_t kVisualObjectSequence = 0x1B0;
constexpr uint32_t kUserData = 0x1B2;
constexpr uint32_t kVisualObject = 0x1B5;

// Moves the reader to the next start code behind its byte position and
// reads it; 0 when there is none.
uint32_t SkipToNextStartCode(CBitReader& r)
{
    size_t p = FindStartCode(r.Data(), r.Size(), r.BytePosition());
    if (p == kNoStartCode)
        return 0;
    r.SeekByte(p);
    return r.ReadUInt32();
}

bool Marker(CBitReader& r)
{
    return r.ReadBit() == 1;
}
} // namespace

HRESULT ParseMpeg4Vol(const uint8_t* data, size_t length, Mpeg4VolInfo* info)
{
    if (!data || length <= 41)
        return E_FAIL;
    CBitReader r(data, length);
    uint32_t code = r.ReadUInt32();
    if (code < 0x100 || code >= 0x200)
        return E_FAIL;
    if (code == kVisualObjectSequence)
    {
        r.SkipBits(8); // profile and level
        code = r.ReadUInt32();
        if (code == kUserData)
            code = SkipToNextStartCode(r);
    }
    if (code == kVisualObject)
    {
        if (r.ReadBit())
            r.SkipBits(7); // verid, priority
        if (r.ReadBits(4) != 1)
            return E_FAIL; // not a video object
        if (r.ReadBit())
        {
            r.SkipBits(4); // video format, range
            if (r.ReadBit())
                r.SkipBits(24); // colour description
        }
        r.NextByte();
        code = r.ReadUInt32();
        if (code == kUserData)
            code = SkipToNextStartCode(r);
    }
    if (code <= 0x11F && code >= 0x100)
        code = r.ReadUInt32();
    if (code < 0x120 || code > 0x12F)
        return E_FAIL;

    Mpeg4VolInfo vol;
    r.SkipBits(1); // random accessible
    r.SkipBits(8); // type indication
    int verid = 1;
    if (r.ReadBit())
    {
        verid = static_cast<int>(r.ReadBits(4));
        r.SkipBits(3);
    }
    if (r.ReadBits(4) == 15)
        r.SkipBits(16); // extended pixel aspect ratio
    if (r.ReadBit())
    {
        r.SkipBits(3); // chroma format, low delay
        if (r.ReadBit())
        {
            int64_t first = static_cast<int64_t>(r.ReadBits(15));
            if (!Marker(r))
                return E_FAIL;
            int64_t second = static_cast<int64_t>(r.ReadBits(15));
            vol.m_bitRate = (first * 32768 + second) * 400;
            r.SkipBits(48);
        }
    }
    if (r.ReadBits(2) != 0)
        return E_FAIL; // only rectangular shape
    if (!Marker(r))
        return E_FAIL;
    vol.m_timeIncrementResolution = static_cast<int32_t>(r.ReadBits(16));
    if (!Marker(r))
        return E_FAIL;
    if (r.ReadBit())
        r.SkipBits(static_cast<uint64_t>(BitLength(static_cast<uint32_t>(vol.m_timeIncrementResolution))));
    if (!Marker(r))
        return E_FAIL;
    vol.m_width = static_cast<int32_t>(r.ReadBits(13));
    if (!Marker(r))
        return E_FAIL;
    vol.m_height = static_cast<int32_t>(r.ReadBits(13));
    if (!Marker(r))
        return E_FAIL;
    vol.m_interlaced = r.ReadBit() != 0;
    r.SkipBits(1); // overlapped block motion compensation disable
    uint64_t sprite = r.ReadBits(verid == 1 ? 1 : 2);
    if (sprite == 1 || sprite == 2)
    {
        if (sprite == 1)
            r.SkipBits(4 * 14); // sprite width, height, left, top with markers
        r.SkipBits(9);          // warping points, accuracy, brightness change
        if (sprite == 1)
            r.SkipBits(1); // low latency sprite
    }
    if (r.ReadBit())
        r.SkipBits(8); // quant precision, bits per pixel
    vol.m_quantType = r.ReadBit() != 0;
    *info = vol;
    return S_OK;
}

namespace
{
// Reader positioned behind the plane start code the data begins with (or
// the first one behind leading user data or a group header).
bool SeekPlane(const uint8_t* data, size_t length, CBitReader& r)
{
    if (!data || length < 5 || data[0] != 0 || data[1] != 0 || data[2] != 1)
        return false;
    size_t p = 0;
    if (data[3] == 0xB2 || data[3] == 0xB3)
        p = FindStartCodeOf(data, length, 0xB6, 4);
    else if (data[3] != 0xB6)
        return false;
    if (p == kNoStartCode || length - p < 5)
        return false;
    r.Init(data, length);
    r.SeekByte(p + 4);
    return true;
}

bool CodingType(CBitReader& r, int* type)
{
    uint64_t t = r.ReadBits(2);
    if (t == 3)
        return false; // sprite plane
    *type = static_cast<int>(t) + 1;
    return true;
}
} // namespace

HRESULT ParseMpeg4VopType(const uint8_t* data, size_t length, int* pictureType)
{
    CBitReader r;
    if (!SeekPlane(data, length, r) || !CodingType(r, pictureType))
        return E_FAIL;
    return S_OK;
}

HRESULT ParseMpeg4VopHeader(const uint8_t* data, size_t length, int bitCount, Mpeg4VopInfo* info)
{
    CBitReader r;
    int type = 0;
    if (bitCount < 0 || bitCount > 32 || !SeekPlane(data, length, r) || !CodingType(r, &type))
        return E_FAIL;
    while (r.BitsLeft() && r.ReadBit())
    {
    }              // modulo time base
    r.SkipBits(1); // marker
    info->m_pictureType = type;
    info->m_timeIncrement = static_cast<int32_t>(r.ReadBits(bitCount));
    return S_OK;
}
