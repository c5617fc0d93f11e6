// Loop-back network of the packet-device tests: at start-up the test
// program moves into a network namespace of its own whose loop-back
// interface carries the multicast range, so no datagram can leave the
// machine. Tests that need it skip when the namespace could not be made.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstring>
#include <vector>

// True when the program runs in its own namespace with multicast on lo.
bool HaveLoopbackMulticast();

// An RTP datagram as a sender on the wire would make it.
inline std::vector<uint8_t> MakeRtp(uint16_t sequence, uint32_t timestamp, uint32_t payloadBytes,
                                    uint8_t payloadType = 0, bool marker = false, uint32_t ssrc = 0x11223344)
{
    std::vector<uint8_t> d(12 + payloadBytes);
    d[0] = 0x80;
    d[1] = static_cast<uint8_t>(payloadType | (marker ? 0x80 : 0));
    d[2] = static_cast<uint8_t>(sequence >> 8);
    d[3] = static_cast<uint8_t>(sequence);
    uint32_t ts = htonl(timestamp);
    std::memcpy(&d[4], &ts, 4);
    uint32_t s = htonl(ssrc);
    std::memcpy(&d[8], &s, 4);
    for (uint32_t i = 0; i < payloadBytes; ++i)
        d[12 + i] = static_cast<uint8_t>(sequence + i);
    return d;
}

inline sockaddr_in Ipv4(const char* text, int port = 0)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, text, &a.sin_addr);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
}
