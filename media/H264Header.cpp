// H.264 NAL units and sequence parameter sets.
#include "media/H264Header.h"

#include "media/StartCodes.h"

namespace
{
constexpr int kNalSei = 6;
constexpr int kNalSps = 7;
constexpr int kNalIdr = 5;
constexpr int kNalFuA = 28;
// The SPS fields read here lie within its first bytes; larger scaling
// matrices are cut off, and bits past the copy read as zeros.
constexpr size_t kSpsCopyMax = 1024;

uint32_t Be32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Whether 4-byte big-endian unit lengths lead exactly to the end.
bool LengthsFit(const uint8_t* d, size_t n)
{
    uint64_t at = 0;
    while (at + 4 <= n)
        at += 4 + uint64_t{Be32(d + at)};
    return at == n;
}

// Visits NAL units (pointer to the header byte and size) in stream order
// until the visitor returns false.
template <typename Visit> void WalkNals(const uint8_t* d, size_t n, Visit visit)
{
    const H264Framing framing = H264FramingOf(d, n);
    if (framing == H264Framing::Neither)
        return;
    if (framing == H264Framing::StartCodes)
    {
        size_t p = FindStartCode(d, n);
        while (p != kNoStartCode)
        {
            size_t begin = p + 3;
            size_t next = FindStartCode(d, n, begin);
            size_t end = next == kNoStartCode ? n : next;
            // A 4-byte start code leaves its leading zero behind the NAL.
            if (next != kNoStartCode && end > begin && d[end - 1] == 0)
                --end;
            if (end > begin && !visit(d + begin, end - begin))
                return;
            p = next;
        }
        return;
    }
    // The lengths lead exactly to the end.
    for (size_t pos = 0; pos < n;)
    {
        const size_t size = Be32(d + pos);
        pos += 4;
        if (size && !visit(d + pos, size))
            return;
        pos += size;
    }
}

// Skips one scaling list (ITU-T H.264 7.3.2.1.1.1). A hostile delta may
// lie far outside -128..127: the scale is taken modulo 256 in 64 bits.
void SkipScalingList(CBitReader& r, int size)
{
    int lastScale = 8, nextScale = 8;
    for (int j = 0; j < size && nextScale != 0; ++j)
    {
        const int64_t delta = ExpGolombSigned(r);
        nextScale = static_cast<int>(((lastScale + delta) % 256 + 256) % 256);
        if (nextScale != 0)
            lastScale = nextScale;
    }
}

HRESULT ParseSps(const uint8_t* rbspIn, size_t size, int* width, int* height, bool* interlaced,
                 int64_t* framePeriod = nullptr)
{
    // Drop the emulation-prevention bytes (00 00 03) into a local copy.
    uint8_t rbsp[kSpsCopyMax] = {};
    size_t used = 0;
    int zeros = 0;
    for (size_t i = 0; i < size && used < sizeof rbsp; ++i)
    {
        if (zeros >= 2 && rbspIn[i] == 3)
        {
            zeros = 0;
            continue;
        }
        zeros = rbspIn[i] == 0 ? zeros + 1 : 0;
        rbsp[used++] = rbspIn[i];
    }
    CBitReader r(rbsp, used);
    if (used < 4)
        return E_FAIL;
    uint32_t profile = r.ReadUInt8();
    r.SkipBits(8); // constraint flags
    r.SkipBits(8); // level
    uint32_t spsId = ExpGolombUnsigned(r);
    if (spsId >= 32)
        return E_FAIL;
    if (profile >= 100)
    {
        uint32_t chroma = ExpGolombUnsigned(r);
        if (chroma > 3)
            return E_FAIL;
        if (chroma == 3)
            r.SkipBits(1);    // separate colour planes
        ExpGolombUnsigned(r); // luma bit depth
        ExpGolombUnsigned(r); // chroma bit depth
        r.SkipBits(1);        // transform bypass
        if (r.ReadBit())
        {
            int lists = chroma != 3 ? 8 : 12;
            for (int i = 0; i < lists; ++i)
                if (r.ReadBit())
                    SkipScalingList(r, i < 6 ? 16 : 64);
        }
    }
    ExpGolombUnsigned(r); // log2 of the frame number range
    uint32_t pocType = ExpGolombUnsigned(r);
    if (pocType == 0)
        ExpGolombUnsigned(r);
    else if (pocType == 1)
    {
        r.SkipBits(1);
        ExpGolombSigned(r);
        ExpGolombSigned(r);
        uint32_t cycle = ExpGolombUnsigned(r);
        if (cycle > 256)
            return E_FAIL;
        for (uint32_t i = 0; i < cycle; ++i)
            ExpGolombSigned(r);
    }
    else if (pocType != 2)
        return E_FAIL;
    ExpGolombUnsigned(r); // reference frames
    r.SkipBits(1);        // gaps allowed
    uint64_t widthMbs = uint64_t(ExpGolombUnsigned(r)) + 1;
    uint64_t heightUnits = uint64_t(ExpGolombUnsigned(r)) + 1;
    uint32_t frameMbsOnly = r.ReadBit();
    uint64_t w = widthMbs * 16;
    uint64_t h = heightUnits * 16 * (2 - frameMbsOnly);
    if (w > 0x7FFFFFFF || h > 0x7FFFFFFF)
        return E_FAIL;
    *width = static_cast<int>(w);
    *height = static_cast<int>(h);
    *interlaced = frameMbsOnly == 0;
    if (framePeriod == nullptr)
        return S_OK;
    // On to the timing of the VUI (ITU-T H.264 E.1.1).
    *framePeriod = 0;
    if (!frameMbsOnly)
        r.SkipBits(1); // adaptive frame/field
    r.SkipBits(1);     // direct 8x8 inference
    if (r.ReadBit())   // cropping
        for (int i = 0; i < 4; ++i)
            ExpGolombUnsigned(r);
    if (!r.ReadBit()) // no VUI
        return S_OK;
    if (r.ReadBit() && r.ReadBits(8) == 255) // aspect ratio, extended
        r.SkipBits(32);
    if (r.ReadBit()) // overscan
        r.SkipBits(1);
    if (r.ReadBit()) // video signal type
    {
        r.SkipBits(4);
        if (r.ReadBit())
            r.SkipBits(24);
    }
    if (r.ReadBit()) // chroma sample location
    {
        ExpGolombUnsigned(r);
        ExpGolombUnsigned(r);
    }
    if (!r.ReadBit()) // no timing
        return S_OK;
    const uint64_t unitsInTick = r.ReadBits(32);
    const uint64_t timeScale = r.ReadBits(32);
    // A frame lasts two ticks (field-based clock).
    if (unitsInTick == 0 || timeScale == 0)
        return S_OK;
    const uint64_t period = 2 * unitsInTick * 10000000 / timeScale;
    if (period > 0 && period <= 10000000)
        *framePeriod = static_cast<int64_t>(period);
    return S_OK;
}
} // namespace

H264Framing H264FramingOf(const uint8_t* data, size_t length)
{
    const uint8_t* d = data;
    if (d == nullptr || length == 0)
        return H264Framing::Neither;
    if (length >= 4 && d[0] == 0 && d[1] == 0 && d[2] == 0 && d[3] == 1)
        return H264Framing::StartCodes;
    if (LengthsFit(d, length))
        return H264Framing::Lengths;
    // 00 00 01, after any further zero bytes (a byte stream's leading zeros).
    size_t zeros = 0;
    while (zeros < length && d[zeros] == 0)
        ++zeros;
    if (zeros >= 2 && zeros < length && d[zeros] == 1)
        return H264Framing::StartCodes;
    return H264Framing::Neither;
}

void ForEachH264Unit(const uint8_t* data, size_t length, const std::function<bool(const uint8_t*, size_t)>& visit)
{
    WalkNals(data, length, visit);
}

uint32_t ExpGolombUnsigned(CBitReader& reader)
{
    int zeros = 0;
    while (zeros < 32 && reader.BitsLeft() && reader.ReadBit() == 0)
        ++zeros;
    uint64_t value = (uint64_t(1) << zeros) - 1 + reader.ReadBits(zeros);
    return value > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(value);
}

int32_t ExpGolombSigned(CBitReader& reader)
{
    uint32_t k = ExpGolombUnsigned(reader);
    if (k & 1)
        return static_cast<int32_t>((uint64_t(k) + 1) / 2);
    return -static_cast<int32_t>(k / 2);
}

HRESULT ParseH264PictureSize(const uint8_t* data, size_t length, int* width, int* height, bool* interlaced)
{
    if (!data || length <= 5)
        return E_FAIL;
    const uint8_t* sps = nullptr;
    size_t spsSize = 0;
    bool failed = false;
    WalkNals(data, length,
             [&](const uint8_t* nal, size_t size)
             {
                 int type = nal[0] & 0x1F;
                 if (type == kNalSps)
                 {
                     sps = nal + 1;
                     spsSize = size - 1;
                     return false;
                 }
                 if (type == kNalFuA)
                 {
                     if (size < 2 || !(nal[1] & 0x80))
                         failed = true;
                     else if ((nal[1] & 0x1F) == kNalSps)
                     {
                         sps = nal + 2;
                         spsSize = size - 2;
                     }
                     return false;
                 }
                 return true;
             });
    if (failed || !sps)
        return E_FAIL;
    return ParseSps(sps, spsSize, width, height, interlaced);
}

HRESULT ParseH264FramePeriod(const uint8_t* data, size_t length, int64_t* framePeriod)
{
    if (!data || !framePeriod || length <= 5)
        return E_FAIL;
    const uint8_t* sps = nullptr;
    size_t spsSize = 0;
    WalkNals(data, length,
             [&](const uint8_t* nal, size_t size)
             {
                 if ((nal[0] & 0x1F) != kNalSps)
                     return true;
                 sps = nal + 1;
                 spsSize = size - 1;
                 return false;
             });
    if (!sps)
        return E_FAIL;
    int width = 0, height = 0;
    bool interlaced = false;
    const HRESULT r = ParseSps(sps, spsSize, &width, &height, &interlaced, framePeriod);
    return r == S_OK && *framePeriod > 0 ? S_OK : E_FAIL;
}

bool IsH264KeyFrame(const uint8_t* data, size_t length)
{
    if (!data)
        return false;
    bool key = false;
    WalkNals(data, length,
             [&](const uint8_t* nal, size_t)
             {
                 int type = nal[0] & 0x1F;
                 if (type == 0 || type == 1 || type >= 25)
                     return false;
                 if (type == kNalIdr || type == kNalSps)
                 {
                     key = true;
                     return false;
                 }
                 return true;
             });
    return key;
}

void LengthPrefixesToStartCodes(uint8_t* data, size_t length)
{
    if (H264FramingOf(data, length) != H264Framing::Lengths)
        return;
    for (size_t pos = 0; pos < length;)
    {
        const size_t size = Be32(data + pos);
        data[pos] = 0;
        data[pos + 1] = 0;
        data[pos + 2] = 0;
        data[pos + 3] = 1;
        pos += 4 + size;
    }
}

// The SEI type keeps the walkers honest about what a marker NAL is.
static_assert(kNalSei == 6);
