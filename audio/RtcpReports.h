// A parser of compound RTCP packets that picks out the sender reports. (A
// stream's RTCP port itself is read by media's CRtcpConnection.)
#pragma once

#include "media/RtcpSenderReport.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Results of ParseRtcpSenderReports.
enum ERtcpParseResult : int
{
    RtcpParseOk = 0,
    RtcpParseTooShort = -1,   // under 4 bytes, or a packet runs past the datagram
    RtcpParseBadVersion = -2, // V is not 2
};

// Every sender report (packet type 200) of a compound RTCP datagram; the
// packets before a broken one are kept.
int ParseRtcpSenderReports(const uint8_t* data, size_t size, std::vector<RtcpSenderReport>* out);
