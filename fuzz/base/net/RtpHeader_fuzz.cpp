// Fuzzes the RTP header parse of received datagrams: every accepted
// header must describe a payload inside the datagram.
#include "base/net/RtpFraming.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    RtpHeaderInfo info;
    if (ParseRtpHeader(data, size, &info) == RtpParseOk)
    {
        if (info.payloadOffset > size || info.payloadLength > size - info.payloadOffset ||
            info.extensionOffset + info.extensionLength > info.payloadOffset)
            std::abort();
    }
    return 0;
}
