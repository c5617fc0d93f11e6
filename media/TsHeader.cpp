// Transport-stream packet and PES headers.
#include "media/TsHeader.h"

// Finds where the payload begins in a 188-byte packet by stepping over two headers in turn.
// ParseTsHeader passes the packet header and the adaptation field, ParsePesStart the PES header
// behind them, and TsVideoPayloadOffset chains both. The caller keeps the video PID between
// packets.
HRESULT ParseTsHeader(const uint8_t* packet, size_t length, TsPacketHeader* header, bool* pcrPresent)
{
    if (!packet || length < kTsPacketSize || packet[0] != kTsSyncByte)
        return E_FAIL;
    TsPacketHeader h;
    h.m_pid = ((packet[1] & 0x1F) << 8) | packet[2];
    h.m_payloadStart = (packet[1] & 0x40) != 0;
    h.m_hasAdaptation = (packet[3] & 0x20) != 0;
    bool pcr = false;
    if (h.m_hasAdaptation)
    {
        int adaptationLength = packet[4];
        // The length byte is at index 4, so 183 bytes behind it fill the packet; the payload
        // offset is then 188, which means no payload.
        if (adaptationLength > 183)
            return E_FAIL;
        h.m_payloadOffset = 5 + adaptationLength;
        // The flags byte and the six PCR bytes need a length of at least 7.
        if (adaptationLength >= 7 && (packet[5] & 0x10))
        {
            h.m_pcrBase = (int64_t(packet[6]) << 25) | (int64_t(packet[7]) << 17) |
                          (int64_t(packet[8]) << 9) | (int64_t(packet[9]) << 1) | (packet[10] >> 7);
            pcr = true;
        }
    }
    else
        h.m_payloadOffset = 4;
    *header = h;
    if (pcrPresent)
        *pcrPresent = pcr;
    return S_OK;
}

HRESULT ParsePesStart(const uint8_t* packet, size_t length, int* payloadOffset, int* streamType)
{
    int off = *payloadOffset;
    if (!packet || off < 0 || off >= static_cast<int>(kTsPacketSize) || static_cast<size_t>(off) + 4 > length)
        return E_FAIL;
    const uint8_t* p = packet + off;
    if (p[0] != 0 || p[1] != 0 || p[2] != 1)
        return E_FAIL;
    uint8_t id = p[3];
    if ((id >= 0xE0 && id <= 0xEF) || (id >= 0xC0 && id <= 0xDF))
    {
        if (static_cast<size_t>(off) + 9 > length)
            return E_FAIL;
        // p[8] counts the header bytes behind the fixed nine: offset 4 with p[8] = 5 gives 18.
        int next = off + 9 + p[8];
        if (static_cast<size_t>(next) > length)
            return E_FAIL;
        *streamType = id >= 0xE0 ? PesVideo : PesAudio;
        *payloadOffset = next;
        return S_OK;
    }
    if (id == 0xBD)
        *streamType = PesPrivate1;
    else if (id == 0xBE)
        *streamType = PesPadding;
    else if (id == 0xBF)
        *streamType = PesPrivate2;
    return E_FAIL;
}

int TsVideoPayloadOffset(const uint8_t* packet, int* videoPid)
{
    TsPacketHeader header;
    bool pcr = false;
    if (ParseTsHeader(packet, kTsPacketSize, &header, &pcr) != S_OK || header.m_pid == 0)
        return -1;
    int offset = header.m_payloadOffset;
    if (offset < 0 || offset > static_cast<int>(kTsPacketSize))
        return -1;
    if (header.m_payloadStart)
    {
        int behind = offset, type = 0;
        if (ParsePesStart(packet, kTsPacketSize, &behind, &type) == S_OK)
        {
            // The PID is stored before the comparison below, so the packet that fixes it already
            // has its PES header skipped.
            if (type == PesVideo && *videoPid == 0)
                *videoPid = header.m_pid;
            if (header.m_pid == *videoPid)
                offset = behind;
        }
    }
    if (*videoPid == 0 || header.m_pid != *videoPid || offset >= static_cast<int>(kTsPacketSize))
        return -1;
    return offset;
}
