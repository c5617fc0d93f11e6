// RTCP from the network: the input holds the receive statistics (eleven
// big-endian 32-bit words: sender SSRC, base sequence, cycles, bad
// sequence, highest sequence, received, expected prior, received prior,
// transit, jitter, spare), one byte choosing the report buffer's size, and
// then the datagram. The datagram is read, a receiver report and a BYE are
// written, and neither may pass its buffer or the 1500 bytes of a report.
#include "media/CRtcpParser.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace
{
uint32_t Take(const uint8_t*& data, size_t& size)
{
    uint32_t v = 0;
    for (int i = 0; i < 4 && size > 0; ++i, ++data, --size)
        v = (v << 8) | *data;
    return v;
}

class CIgnore : public CRtcpParser::ListenerIfc
{
public:
    void OnSenderReport(const RtcpSenderReport&) override {}
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    RtcpReportState stats;
    RtcpReportState::Source& s = stats.m_source;
    for (uint32_t* word : {&s.ssrc, &s.baseSeq, &s.cycles, &s.badSeq, &s.maxSeq, &s.received,
                           &s.expectedPrior, &s.receivedPrior, &s.transit, &s.jitter, &s.spare})
        *word = Take(data, size);
    int room = CRtcpParser::kBufferSize;
    if (size > 0)
    {
        room = *data * 12;
        ++data;
        --size;
    }
    CRtcpParser parser(&stats);
    parser.Init();
    CIgnore listener;
    parser.SetListener(&listener, nullptr);
    // The datagram in a buffer of its own size, so that a read past it is seen.
    std::vector<uint8_t> datagram(data, data + size);
    parser.HandleIncoming(datagram.data(), static_cast<int>(datagram.size()));

    std::vector<uint8_t> out(static_cast<size_t>(room));
    const int length = parser.BuildReport(out.data(), room);
    if (length < 0 || length > room || length > CRtcpParser::kMaxReportSize || length % 4 != 0)
        std::abort();
    uint8_t bye[8];
    const int byeLength = parser.BuildBye(bye, sizeof bye);
    if (byeLength != (length > 0 ? 8 : 0))
        std::abort();
    return 0;
}
