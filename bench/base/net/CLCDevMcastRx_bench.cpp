// Receive rate of the packet receiver with loss accounting: 1316-byte RTP
// payloads over loop-back UDP, against a plain recvfrom loop on the same
// traffic. Each round sends and takes the same number of datagrams on both
// sides, in alternating rounds; the ratio is our rate over the baseline's.
#include "base/net/CLCDevMcastRx.h"
#include "base/net/RtpFraming.h"

#include "bench/PairedRounds.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace
{
constexpr int kPayload = 1316;
constexpr int kBatch = 64;
constexpr int kBatchesPerRound = 400;

sockaddr_in Loopback(uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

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

// The traffic of both sides and what each side received.
struct Rig
{
    Rig()
    {
        const uint16_t rxPort = FreePort();
        rx = new CLCDevMcastRx(0, false, true, true);
        SPtr<CLCSockData> p(new CLCSockData);
        p->SetMode(DevTypeUdpMulticast, rxPort, "127.0.0.1");
        rx->Open(p);
        rx->Connect(SPtr<CLCConnectionInfo>(new CLCConnectionInfo("127.0.0.1")), 0);
        toRx = Loopback(rxPort);

        toPlain = Loopback(FreePort());
        plain = socket(AF_INET, SOCK_DGRAM, 0);
        bind(plain, reinterpret_cast<const sockaddr*>(&toPlain), sizeof toPlain);
        int size = CLCDevIPMcastBase::kReceiveBufferBytes;
        setsockopt(plain, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);

        out = socket(AF_INET, SOCK_DGRAM, 0);
        datagram.resize(12 + kPayload);
        buffer.resize(65536);
    }
    ~Rig()
    {
        rx->Close();
        close(out);
        close(plain);
    }

    // Sends a batch of RTP datagrams with consecutive sequence numbers.
    void SendBatch(const sockaddr_in& to, uint16_t& sequence)
    {
        for (int i = 0; i < kBatch; ++i)
        {
            const uint16_t s = sequence++;
            BuildRtpHeader(datagram.data(), 33, 0, s, s * 1000u, 0x1234);
            sendto(out, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                   sizeof to);
        }
    }

    void Ours()
    {
        for (int b = 0; b < kBatchesPerRound; ++b)
        {
            SendBatch(toRx, rxSequence);
            for (int i = 0; i < kBatch; ++i)
            {
                if (rx->WaitPacket(1000) == 0)
                {
                    ++oursMissed;
                    break;
                }
                oursPackets += rx->ReadPacket(buffer.data(), 2000, nullptr, nullptr, false) > 0;
            }
        }
    }

    void Baseline()
    {
        for (int b = 0; b < kBatchesPerRound; ++b)
        {
            SendBatch(toPlain, plainSequence);
            for (int i = 0; i < kBatch; ++i)
                plainPackets += recv(plain, buffer.data(), buffer.size(), 0) > 0;
        }
    }

    SPtr<CLCDevMcastRx> rx;
    sockaddr_in toRx{};
    sockaddr_in toPlain{};
    int plain = -1;
    int out = -1;
    uint16_t rxSequence = 0;
    uint16_t plainSequence = 0;
    std::vector<uint8_t> datagram;
    std::vector<uint8_t> buffer;
    int64_t oursPackets = 0;
    int64_t oursMissed = 0;
    int64_t plainPackets = 0;
};

SPairedBench MakeBench(SPairedOptions::Clock clock)
{
    auto rig = std::make_shared<Rig>();
    SPairedBench bench;
    bench.ours = [rig] { rig->Ours(); };
    bench.baseline = [rig] { rig->Baseline(); };
    bench.options.rounds = 9;
    bench.options.clock = clock;
    bench.teardown = [rig]
    {
        std::printf("packets received: device %lld (%lld batches cut short by loss), recv %lld\n",
                    static_cast<long long>(rig->oursPackets), static_cast<long long>(rig->oursMissed),
                    static_cast<long long>(rig->plainPackets));
    };
    return bench;
}

// Elapsed time: the device's receive thread may overlap the sending.
void BM_Receive1316Wall(benchmark::State& state)
{
    RunPairedBenchmark(state, "receive 1316-byte RTP, device vs recv, elapsed", ">= 0.5",
                       [] { return MakeBench(SPairedOptions::kWall); });
}

// CPU time of every thread: what each packet costs the machine.
void BM_Receive1316Cpu(benchmark::State& state)
{
    RunPairedBenchmark(state, "receive 1316-byte RTP, device vs recv, CPU", ">= 0.5",
                       [] { return MakeBench(SPairedOptions::kProcessCpu); });
}
} // namespace

BENCHMARK(BM_Receive1316Wall)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Receive1316Cpu)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
