// Fuzzes the receive path of network audio after the socket: the RTP
// header, the sender slots and their sequence rule, decoding (PCMU, G.722
// or raw), resampling, mixing, ring growth and reading the mix; the same
// bytes also go through the RTCP sender-report parser.
//
// Input: one options byte (bits 0-1 codec: raw, PCMU, G.722, the
// receiver's default; bit 2 a stream at 8 kHz instead of 32 kHz; bit 3 a
// buffer of 4000 ms for new senders), then records of one control byte
// (bits 0-1 sender, bit 2 fetch the mix afterwards, bit 3 the sender
// carries a synchronised SSRC, bits 4-7 clock step in 7 ms), a two-byte
// little-endian length and that many datagram bytes.
#include "audio/AudioMixingReceiver.h"
#include "audio/RtcpReports.h"
#include "base/CLCLogger.h"
#include "base/net/RtpFraming.h"

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

namespace
{
class CSilentLogger : public CLCLogger
{
public:
    void Write(int, const std::string&) override {}

protected:
    void Output(int, const std::string&) override {}
};

class CFuzzReceiver : public AudioMixingReceiver
{
public:
    CFuzzReceiver() : AudioMixingReceiver(32000)
    {
        SetTickSource([this] { return now; });
    }
    uint64_t now = 100000;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool installed = []
    {
        SetAppLog(SPtr<CLCLogger>(new CSilentLogger()));
        SyncRegistry::Instance().Register(1, 9, false, 1500000);
        SyncRegistry::Instance().OnSenderReport(9, 0x0BADCAFE, 1000, 1000);
        return true;
    }();
    (void)installed;
    if (size < 1)
        return 0;
    std::vector<RtcpSenderReport> reports;
    ParseRtcpSenderReports(data, size, &reports);

    const uint8_t options = data[0];
    const int codecs[4] = {AudioWorker::CodecRaw, AudioWorker::CodecPcmu, AudioWorker::CodecG722, 0};
    const int codec = codecs[options & 3];
    const int rate = (options & 4) ? 8000 : 32000;
    const int target = (options & 8) ? 128000 : 64000;
    CFuzzReceiver r;
    if (!r.Init())
        return 0;
    std::vector<int16_t> out;
    size_t at = 1;
    while (at + 3 <= size)
    {
        const uint8_t control = data[at];
        const size_t length = data[at + 1] | (static_cast<size_t>(data[at + 2]) << 8);
        at += 3;
        if (length > size - at)
            break;
        RtpHeaderInfo h;
        if (ParseRtpHeader(data + at, length, &h) == RtpParseOk && h.payloadLength <= 2048)
        {
            std::vector<uint8_t> payload(data + at + h.payloadOffset,
                                         data + at + h.payloadOffset + h.payloadLength);
            McastPacket p;
            p.buffer = payload.data();
            p.capacity = static_cast<uint32_t>(payload.size());
            p.length = h.payloadLength;
            p.sourceAddress = 0x0100000A + (control & 3);
            p.sourcePort = static_cast<uint16_t>(5000 + (control & 3));
            p.sequence = h.sequence;
            p.ssrc = (control & 8) ? 0x0BADCAFE : h.ssrc;
            if (p.length > 0)
                r.ReceivePacket(p, codec, rate, target, 0);
        }
        at += length;
        r.now += static_cast<uint64_t>((control >> 4) * 7);
        if (control & 4)
            r.FetchMixed(&out, true);
    }
    r.Deinit();
    return 0;
}
