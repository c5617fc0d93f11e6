// MPEG transport-stream packet and PES headers (ISO/IEC 13818-1).
#pragma once

#include "media/MediaResult.h"

#include <cstddef>
#include <cstdint>

constexpr size_t kTsPacketSize = 188;
constexpr uint8_t kTsSyncByte = 0x47;

struct TsPacketHeader
{
    int m_pid = 0;
    bool m_payloadStart = false; // payload_unit_start_indicator
    bool m_hasAdaptation = false;
    int m_payloadOffset = 0;
    int64_t m_pcrBase = 0; // 33-bit PCR base when present
};

// PES stream types reported by ParsePesStart.
enum PesStreamType
{
    PesVideo = 1,
    PesAudio = 2,
    PesPadding = 3,
    PesPrivate1 = 4,
    PesPrivate2 = 5,
};

// S_OK for a packet beginning with 0x47; E_FAIL else.
HRESULT ParseTsHeader(const uint8_t* packet, size_t length, TsPacketHeader* header, bool* pcrPresent);
// At *payloadOffset a PES start (00 00 01): video and audio streams move
// the offset past the PES header and give S_OK; other streams give E_FAIL
// with their type and the offset unchanged.
HRESULT ParsePesStart(const uint8_t* packet, size_t length, int* payloadOffset, int* streamType);
// Where the video elementary stream's bytes begin in one whole packet, or -1
// when it carries none. The first video PES start fixes *videoPid (0 until
// then); other programs' packets and the PAT are passed over.
int TsVideoPayloadOffset(const uint8_t* packet, int* videoPid);
