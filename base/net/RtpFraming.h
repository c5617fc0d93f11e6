// RTP framing (RFC 3550) of the multicast and unicast packet devices: the
// 12-byte header the senders write, the parse and checks of a received
// datagram, and the mapping between a packet's 64-bit time (100 ns units
// since 1601) and the 32-bit RTP timestamp. Both sides count timestamps in
// the device's clock rate (90 kHz unless the owner names the payload's
// RFC 3551 clock), so a stream sent by one of these devices is read back
// with the times it was sent with.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t kRtpHeaderSize = 12;
// RTP timestamp clock of the devices unless their owner sets another.
constexpr uint32_t kRtpDefaultClockRate = 90000;
// Byte 0 of every header the devices write: version 2, no padding, no
// extension, no CSRC.
constexpr uint8_t kRtpFirstByte = 0x80;

// Results of ParseRtpHeader.
enum ERtpParseResult : int
{
    RtpParseOk = 0,
    RtpParseTooShort = -1,   // under 12 bytes
    RtpParseBadVersion = -2, // V is not 2
    RtpParseBadCsrc = -3,    // the CSRC list runs past the datagram
    RtpParseBadExtension = -4, // the header extension runs past the datagram
    RtpParseBadPadding = -5,   // padding count 0 or larger than the payload
};

struct RtpHeaderInfo
{
    uint8_t marker = 0;      // 0 or 1
    uint8_t payloadType = 0; // 0..127
    uint16_t sequence = 0;
    uint32_t timestamp = 0;
    uint32_t ssrc = 0;       // as the 4 bytes came (network order)
    uint8_t csrcCount = 0;
    uint32_t extensionOffset = 0; // start of the extension (12 + 4 x CSRC count)
    uint32_t extensionLength = 0; // with its 4-byte header; 0 without X
    uint32_t payloadOffset = 0;
    uint32_t payloadLength = 0;   // without padding
};

// Parses and checks the header of an n-byte datagram. `info` gets what
// could be read (the sequence number also on a version error).
int ParseRtpHeader(const uint8_t* datagram, size_t n, RtpHeaderInfo* info);

// Writes the 12-byte header: byte 0 0x80, marker bit from bit 0 of
// `marker`, the sequence, the timestamp and `ssrc` (host order) big-endian.
void BuildRtpHeader(uint8_t* out, uint8_t payloadType, uint8_t marker, uint16_t sequence, uint32_t timestamp,
                    uint32_t ssrc);

// time x clockRate / 10^7, truncated toward zero, low 32 bits.
uint32_t RtpTimestampFromTime(int64_t time, uint32_t clockRate);
// The first time at or after the current clock unit of `now` whose
// timestamp is `ts`: the low 32 bits of now's clock count are replaced by
// ts, one wrap period later when they are already past ts.
int64_t RtpTimeFromTimestamp(uint32_t ts, int64_t now, uint32_t clockRate);

// The same mapping in clock units since 1601, and back to a time (the
// first 100 ns instant inside the unit).
int64_t RtpTicksFromTimestamp(uint32_t ts, int64_t now, uint32_t clockRate);
int64_t RtpTicksToTime(int64_t ticks, uint32_t clockRate);
// The clock-unit count nearest to `previousTicks` whose low 32 bits are
// ts: how later packets of a stream follow its first one across wraps.
int64_t RtpUnwrapTicks(uint32_t ts, int64_t previousTicks);

// A fresh 32-bit synchronisation source identifier.
uint32_t DrawSsrc();
