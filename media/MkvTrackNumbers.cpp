// The track table of the recorders' Matroska streams.
#include "media/MkvTrackNumbers.h"

#include "media/StreamFrame.h"

#include <iterator>

namespace
{
// Base 11 has no row, so a lookup by row misses it and MkvTrackCodecKind has to know it by itself.
constexpr MkvTrackKind kKinds[] = {
    {MkvTrackMpeg4, 1, "V_MPEG4", CodecMpeg4},       {MkvTrackMpeg2, 1, "V_MPEG2", CodecMpeg2},
    {MkvTrackMpeg1, 1, "V_MPEG1", CodecMpeg1},       {MkvTrackMjpeg, 1, "V_MJPEG", CodecMjpeg},
    {MkvTrackH264, 1, "V_H264", CodecH264},          {MkvTrackPcm, 2, "A_PCM/INT/LIT", CodecAudio1},
    {MkvTrackCustom, 32, "CUSTOM", CodecCustomData},
};
} // namespace

const MkvTrackKind* MkvTrackKinds(int* count)
{
    *count = static_cast<int>(std::size(kKinds));
    return kKinds;
}

const MkvTrackKind* FindMkvTrackKind(uint32_t trackNumber)
{
    // Only the low byte is compared, so the stream index plays no part: 0x005 and 0x305 both find
    // the H.264 row.
    for (const MkvTrackKind& kind : kKinds)
        if (kind.m_base == (trackNumber & 0xFF))
            return &kind;
    return nullptr;
}

uint32_t MakeMkvTrackNumber(int32_t codecKind, uint32_t index)
{
    uint32_t base = 0;
    switch (codecKind)
    {
    case CodecMpeg1:
        base = MkvTrackMpeg1;
        break;
    case CodecMpeg2:
        base = MkvTrackMpeg2;
        break;
    case CodecMpeg4:
        base = MkvTrackMpeg4;
        break;
    case CodecMjpeg:
        base = MkvTrackMjpeg;
        break;
    case CodecH264:
        base = MkvTrackH264;
        break;
    // Zero can stand for "no track" because no base number is 0, so a valid result is non-zero
    // even for index 0.
    default:
        return 0;
    }
    // Index 3 with H.264 gives 0x305, or 773. The index has 24 bits of room; higher bits are
    // shifted out.
    return (index << 8) | base;
}

int32_t MkvTrackCodecKind(uint32_t trackNumber)
{
    // Tested before the lookup, which would return nullptr for this base and so give CodecNone.
    if ((trackNumber & 0xFF) == MkvTrackAudio2)
        return CodecAudio2;
    const MkvTrackKind* kind = FindMkvTrackKind(trackNumber);
    return kind ? kind->m_codecKind : CodecNone;
}

bool IsMkvVideoTrackType(uint32_t trackNumber)
{
    return (trackNumber & 0xFF) < 10;
}
