// One RTCP sender report (RFC 3550 section 6.4.1): the sender's wall clock
// (NTP) against its RTP timestamps, as the RTCP connection and the audio
// synchronisation hand it on.
#pragma once

#include <cstdint>

struct RtcpSenderReport
{
    uint32_t ssrc = 0; // host order
    // The 32-bit NTP seconds field, held in 64 bits so that arithmetic on it
    // (eras, differences, conversions to other epochs) cannot wrap.
    uint64_t ntpSeconds = 0;
    uint32_t ntpFraction = 0;
    uint32_t rtpTimestamp = 0;
    uint32_t packetCount = 0;
    uint32_t octetCount = 0;
    void* userValue = nullptr; // the listener's own value
};
