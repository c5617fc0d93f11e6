// RTCP sender reports (RFC 3550, section 6.4.1).
#include "audio/RtcpReports.h"

namespace
{
constexpr uint8_t kRtcpSenderReport = 200;
// Header, SSRC and sender info: 28 bytes.
constexpr size_t kSenderReportSize = 28;

// Assembles the value byte by byte from network order, so the result doesn't depend on the host's
// byte order or on the alignment of p.
uint32_t Be32(const uint8_t* p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
} // namespace

int ParseRtcpSenderReports(const uint8_t* data, size_t size, std::vector<RtcpSenderReport>* out)
{
    size_t at = 0;
    if (size < 4)
        return RtcpParseTooShort;
    while (at + 4 <= size)
    {
        const uint8_t* p = data + at;
        if ((p[0] >> 6) != 2)
            return RtcpParseBadVersion;
        // The length field counts 32-bit words minus one: 6 gives (6 + 1) * 4 = 28 bytes. The
        // result is at least 4, so the loop always advances.
        const size_t length = (static_cast<size_t>((p[2] << 8) | p[3]) + 1) * 4;
        if (at + length > size)
            return RtcpParseTooShort;
        // Other packet types, and sender reports under 28 bytes, are skipped without an error.
        if (p[1] == kRtcpSenderReport && length >= kSenderReportSize)
        {
            RtcpSenderReport r;
            r.ssrc = Be32(p + 4);
            r.ntpSeconds = Be32(p + 8);
            r.ntpFraction = Be32(p + 12);
            r.rtpTimestamp = Be32(p + 16);
            out->push_back(r);
        }
        at += length;
    }
    // One to three bytes left after the last packet end the loop and give RtcpParseTooShort.
    return at == size ? RtcpParseOk : RtcpParseTooShort;
}
