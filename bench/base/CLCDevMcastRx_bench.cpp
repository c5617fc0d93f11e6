// Receive rate of the packet receiver with loss accounting: 1316-byte RTP
// payloads over loop-back UDP, against a plain recvfrom loop on the same
// traffic. CPU time per packet gives the CPU per 10k packets/s.
#include "base/CLCDevMcastRx.h"
#include "base/RtpFraming.h"

#include "RatioReporter.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace
{
// Compares two receivers on the same loop-back traffic: each iteration sends a batch of RTP
// datagrams and then takes them back on the same thread, once through the device and once through
// plain recv. The cost of sending is therefore inside both timings. Each side counts the reads
// that returned data and reports them as items processed. The shared name prefix lets the reporter
// in main pair the two results.
constexpr int kPayload = 1316;
constexpr int kBatch = 64;

sockaddr_in Loopback(uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

// Binding to port 0 makes the kernel pick an unused port, which getsockname reads back. The socket
// is closed so that the caller can bind the number, returned in host order as Loopback expects.
uint16_t FreePort()
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = Loopback(0);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

// Sends a batch of RTP datagrams with consecutive sequence numbers.
void SendBatch(int fd, const sockaddr_in& to, uint16_t& sequence)
{
    std::vector<uint8_t> d(12 + kPayload);
    for (int i = 0; i < kBatch; ++i)
    {
        // The counter belongs to the caller, so numbering runs on from batch to batch and wraps
        // from 65535 to 0.
        const uint16_t s = sequence++;
        BuildRtpHeader(d.data(), 33, 0, s, s * 1000u, 0x1234);
        sendto(fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
}

void BM_Receive_ours(benchmark::State& state)
{
    const uint16_t port = FreePort();
    SPtr<CLCDevMcastRx> rx(new CLCDevMcastRx(0, false, true, true));
    SPtr<CLCSockData> p(new CLCSockData);
    p->SetMode(DevTypeUdpMulticast, port, "127.0.0.1");
    rx->Open(p);
    rx->Connect(SPtr<CLCConnectionInfo>(new CLCConnectionInfo("127.0.0.1")), 0);
    int out = socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in to = Loopback(port);
    uint16_t sequence = 0;
    std::vector<uint8_t> buf(2000);
    int64_t packets = 0;
    for (auto _ : state)
    {
        SendBatch(out, to, sequence);
        for (int i = 0; i < kBatch; ++i)
        {
            // A wait that yields nothing ends the batch, so lost datagrams cost one wait rather
            // than one each.
            if (rx->WaitPacket(1000) == 0)
                break;
            packets += rx->ReadPacket(buf.data(), 2000, nullptr, nullptr, false) > 0;
        }
    }
    state.SetItemsProcessed(packets);
    close(out);
    rx->Close();
}

void BM_Receive_baseline(benchmark::State& state)
{
    const uint16_t port = FreePort();
    int in = socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in to = Loopback(port);
    bind(in, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    // A whole batch, 64 x 1328 = 84992 bytes, is queued here before the first recv.
    int size = 393216;
    setsockopt(in, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    int out = socket(AF_INET, SOCK_DGRAM, 0);
    uint16_t sequence = 0;
    std::vector<uint8_t> buf(65536);
    int64_t packets = 0;
    for (auto _ : state)
    {
        SendBatch(out, to, sequence);
        for (int i = 0; i < kBatch; ++i)
            packets += recv(in, buf.data(), buf.size(), 0) > 0;
    }
    state.SetItemsProcessed(packets);
    close(out);
    close(in);
}
} // namespace

BENCHMARK(BM_Receive_ours)->Name("Receive1316/ours")->UseRealTime();
BENCHMARK(BM_Receive_baseline)->Name("Receive1316/baseline")->UseRealTime();

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    return 0;
}
