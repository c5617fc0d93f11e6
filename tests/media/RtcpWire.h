// A small RTCP decoder of the tests' own, written from RFC 3550's packet
// layouts (sections 6.4.1, 6.4.2, 6.5 and 6.6) and not from the code under
// test: it reads every field of a compound packet and says what is wrong
// with it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct RtcpWireBlock
{
    uint32_t ssrc = 0;
    uint32_t fractionLost = 0;
    int32_t cumulativeLost = 0; // 24-bit signed
    uint32_t extendedHighestSeq = 0;
    uint32_t jitter = 0;
    uint32_t lastSr = 0;
    uint32_t delaySinceLastSr = 0;
};

struct RtcpWirePacket
{
    int version = 0;
    bool padding = false;
    int count = 0; // RC or SC
    int type = 0;
    int lengthWords = 0; // the length field
    uint32_t ssrc = 0;   // sender / first SSRC
    // SR sender info
    uint32_t ntpSeconds = 0, ntpFraction = 0, rtpTimestamp = 0, packets = 0, octets = 0;
    std::vector<RtcpWireBlock> blocks;
    // SDES: the first chunk's items, type and text; `sdesPadding` counts the
    // zero bytes after its last item.
    std::vector<std::pair<int, std::string>> items;
    int sdesPadding = 0;
};

// The packets of one datagram; "" in *error when every length and count
// adds up exactly, else what did not.
std::vector<RtcpWirePacket> DecodeRtcpWire(const uint8_t* data, size_t size, std::string* error);
