// Fuzzes the multicast receiver's handling of datagrams after the RTP
// header: the sender check, the sequence rules, gap filling and the
// overload rule, with reads interleaved.
//
// Input: one options byte (bit 0 trust all senders, bit 1 reordering,
// bit 2 a play-out delay, bit 3 raw datagrams instead of RTP), then records
// of one control byte (bits 0-1 sender, bit 2 read one packet afterwards,
// bit 3 skip due placeholders afterwards, bits 4-7 clock step in 7 ms), a
// two-byte little-endian length and that many datagram bytes.
#include "base/net/CLCDevMcastRx.h"
#include "base/CLCLogger.h"
#include "base/net/StreamPacket.h"

#include <arpa/inet.h>

#include <atomic>
#include <cstdlib>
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

// Packets the queue may hold at most: the overload limit and one more.
constexpr uint32_t kQueueBound = CLCDevIPMcastBase::kReceiveQueueLimit + 1;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool installed = []
    {
        SetAppLog(SPtr<CLCLogger>(new CSilentLogger()));
        return true;
    }();
    (void)installed;
    if (size < 1)
        return 0;
    const uint8_t options = data[0];
    std::atomic<int64_t> now{133000000000000000};
    CLCDevIPMcastBase::SetReordering((options & 2) != 0);
    SPtr<CLCDevMcastRx> rx(new CLCDevMcastRx((options & 4) ? 0.5 : 0, false, false, (options & 8) == 0));
    rx->SetClock([&now] { return now.load(); });
    rx->SetTrustAll((options & 1) != 0);

    std::vector<uint8_t> readBuffer(CLCDevMcastRx::kMaxReadLength);
    uint8_t extension[64];
    bool first = true;
    size_t at = 1;
    while (at + 3 <= size)
    {
        const uint8_t control = data[at];
        size_t length = data[at + 1] | (static_cast<size_t>(data[at + 2]) << 8);
        at += 3;
        if (length > size - at)
            length = size - at;
        sockaddr_in sender{};
        sender.sin_family = AF_INET;
        sender.sin_port = htons(5000);
        sender.sin_addr.s_addr = htonl(0x0A000001u + (control & 3));
        if (first)
        {
            rx->OnFirstDatagram(sender);
            first = false;
        }
        uint8_t* buffer = PacketBufferAlloc(static_cast<uint32_t>(length));
        if (length)
            std::memcpy(buffer, data + at, length);
        rx->OnDatagram(buffer, static_cast<uint32_t>(length), sender);
        at += length;
        now += static_cast<int64_t>(control >> 4) * 70000;
        rx->PollReleaseTimer();
        if (rx->GetQueueCount() > kQueueBound)
            std::abort();
        if (control & 4)
        {
            RtpPacketInfo info;
            info.buffer = readBuffer.data();
            info.bufferSize = static_cast<uint32_t>(readBuffer.size());
            info.extensionBuffer = extension;
            info.extensionSize = sizeof extension;
            try
            {
                const int n = rx->ReadInfo(&info, 0);
                if (n < 0 || static_cast<uint32_t>(n) > CLCDevMcastRx::kMaxReadLength ||
                    info.extensionSize > sizeof extension)
                    std::abort();
            }
            catch (SPtr<CLCException>&)
            {
                // A packet larger than any read: refused, and it stays queued.
            }
        }
        if (control & 8)
            rx->WaitPacket(0);
    }
    rx->Close();
    CLCDevIPMcastBase::SetReordering(false);
    return 0;
}
