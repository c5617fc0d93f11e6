// The frame record and its MPEG helpers.
#include "media/StreamFrame.h"

#include "media/Mpeg12Header.h"
#include "media/Mpeg4Header.h"
#include "media/StartCodes.h"

#include <cstdlib>

// Manages the byte block of a compressed picture and passes its parts to the MPEG header parsers.
// Reset only drops the pointer and Alloc begins with Reset, so a frame that still owns a block
// must go through Free first; Regrow and GrowForPicture release the old block themselves. The
// parsing methods start at the layer and picture offsets kept in the record.
void StreamFrame::Reset()
{
    *this = StreamFrame();
}

HRESULT StreamFrame::Alloc(uint32_t capacity)
{
    Reset();
    if (capacity == 0)
        return S_OK;
    m_data = static_cast<uint8_t*>(std::malloc(capacity));
    if (!m_data)
        return E_OUTOFMEMORY;
    m_capacity = capacity;
    return S_OK;
}

void StreamFrame::Free()
{
    std::free(m_data);
    m_data = nullptr;
    m_length = 0;
    m_capacity = 0;
}

HRESULT StreamFrame::Regrow(uint32_t capacity)
{
    // malloc(0) may return null, which would look like a lack of memory, so one byte is requested
    // while the capacity stays 0.
    uint8_t* data = static_cast<uint8_t*>(std::malloc(capacity ? capacity : 1));
    if (!data)
        return E_OUTOFMEMORY;
    std::free(m_data);
    m_data = data;
    m_capacity = capacity;
    m_length = 0;
    return S_OK;
}

HRESULT StreamFrame::GrowForPicture()
{
    // Computed in 64 bits so that doubling cannot wrap: 600000 becomes 1200000, while 1000000 is
    // refused because 2000000 is not below the limit.
    uint64_t doubled = m_capacity ? uint64_t(m_capacity) * 2 : 1;
    if (doubled >= kFrameGrowthLimit)
        return E_OUTOFMEMORY;
    return Regrow(static_cast<uint32_t>(doubled));
}

HRESULT StreamFrame::ParseVol(Mpeg4VolInfo& info) const
{
    if (m_codecKind == CodecMpeg2 || !m_data || m_layerOffset >= m_length)
        return E_FAIL;
    return ParseMpeg4Vol(m_data + m_layerOffset, m_length - m_layerOffset, &info);
}

HRESULT StreamFrame::GetVopTimeIncrement(int bitCount, Mpeg4VopInfo& info) const
{
    if (m_codecKind == CodecMpeg2 || !m_data || m_pictureOffset >= m_length)
        return E_FAIL;
    return ParseMpeg4VopHeader(m_data + m_pictureOffset, m_length - m_pictureOffset, bitCount, &info);
}

HRESULT StreamFrame::FindVopStart()
{
    if (m_codecKind != CodecMpeg4 || !m_data)
        return E_FAIL;
    size_t p = FindStartCodeOf(m_data, m_length, 0xB6);
    if (p == kNoStartCode)
        return E_FAIL;
    m_pictureOffset = static_cast<uint32_t>(p);
    return S_OK;
}

HRESULT ParseMpegSequenceHeader(const StreamFrame& frame, int* width, int* height, int* framePeriodMs)
{
    if (frame.m_codecKind != CodecMpeg2 || !frame.m_data)
        return E_FAIL;
    return ParseMpeg12SequenceHeader(frame.m_data, frame.m_length, width, height, framePeriodMs);
}
