// The multicast receiver: sequence rules, placeholders, overload, sender
// check, play-out timing, reads; over loop-back multicast with our own
// sender and with ffmpeg as an outside sender.
#include "base/net/CLCDevMcastRx.h"
#include "base/net/CLCDevMcastTx.h"
#include "base/LCTime.h"
#include "base/net/RtpFraming.h"

#include "RtpTestNet.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestLogger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// Drives the multicast receiver in two ways. Most tests hand datagrams straight to it through the
// Receiver helper, with a clock that stands still until the test moves it, and then examine the
// queue, the times and the log. The loop-back tests open real sockets and receive from the
// project's own transmitter or from ffmpeg. Log checks rely on the shared test log being cleared
// before the action under test.
const int64_t kStart = 133000000000000000;

struct Receiver
{
    // In units of 100 ns. Declared before rx, so it is destroyed after the receiver whose clock
    // function reads it.
    std::atomic<int64_t> now{kStart};
    SPtr<CLCDevMcastRx> rx;
    explicit Receiver(double delay = 0, bool trustAll = false) : rx(new CLCDevMcastRx(delay, false, false, true))
    {
        rx->SetClock([this] { return now.load(); });
        rx->SetTrustAll(trustAll);
        rx->SetLevel(0);
    }
    // Hands over a copy in a buffer from PacketBufferAlloc and does not free it here. The result
    // is that of OnDatagram, which is false when the queue is overloaded.
    bool Feed(const std::vector<uint8_t>& d, const char* from = "10.0.0.1")
    {
        uint8_t* b = PacketBufferAlloc(static_cast<uint32_t>(d.size()));
        std::memcpy(b, d.data(), d.size());
        return rx->OnDatagram(b, static_cast<uint32_t>(d.size()), Ipv4(from, 5000));
    }
    // Sequence numbers and payload lengths of the queue, emptied.
    std::vector<std::pair<int, int>> Drain()
    {
        std::vector<std::pair<int, int>> r;
        std::vector<uint8_t> buf(2000);
        RtpPacketInfo info;
        info.buffer = buf.data();
        info.bufferSize = 2000;
        // The loop goes by the queue count, not by the length read, because a placeholder reads as
        // length 0 and would end it too early.
        while (rx->GetQueueCount() > 0)
        {
            int n = rx->ReadInfo(&info, 0);
            r.emplace_back(info.sequence, n);
        }
        return r;
    }
};
} // namespace

TEST(CLCDevMcastRx, SequenceRules)
{
    struct Row
    {
        const char* name;
        std::vector<uint16_t> sent;
        std::vector<std::pair<int, int>> queued; // sequence, length (0: placeholder)
        const char* logged;
    };
    // Numbers are compared modulo 65536. 97 after 100 is 3 behind and is dropped; 100 after 40000
    // is 39900 behind and counts as a restart; 0 after 3000 is accepted although it is only 3000
    // behind. From 10 to 14 three numbers are missing and get placeholders, but the 501 missing
    // between 10 and 512 get none.
    const Row rows[] = {
        {"first packet 0 is in order", {0, 1}, {{0, 4}, {1, 4}}, nullptr},
        {"wrap 65535 to 0", {65535, 0}, {{65535, 4}, {0, 4}}, "Sequence counter rewound (65535 packets)"},
        {"old number dropped", {100, 97}, {{100, 4}}, "Incorrect packet sequence - skipping packet (current:100 skipped:97)"},
        {"jump back of 32768 or more restarts", {40000, 100}, {{40000, 4}, {100, 4}}, nullptr},
        {"restarted sender from 0", {3000, 0, 1}, {{3000, 4}, {0, 4}, {1, 4}}, nullptr},
        {"loss gives placeholders", {10, 14}, {{10, 4}, {11, 0}, {12, 0}, {13, 0}, {14, 4}},
         "Packet sequence mismatch (source:10.0.0.1 received:14 expected:11)"},
        {"gap of 501 gives none", {10, 512}, {{10, 4}, {512, 4}}, "Ignoring 501 skipped mcast packets"},
        {"empty payload is queued", {5, 6}, {{5, 4}, {6, 4}}, nullptr},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        TestLog().Clear();
        // A new receiver for each row, so that no sequence number carries over from the row
        // before.
        Receiver rcv;
        for (uint16_t s : r.sent)
            rcv.Feed(MakeRtp(s, s * 90u, 4));
        EXPECT_EQ(rcv.Drain(), r.queued);
        if (r.logged)
        {
            EXPECT_TRUE(TestLog().Contains(r.logged));
        }
    }
}

TEST(CLCDevMcastRx, PlaceholderTimesAndLossLine)
{
    Receiver rcv;
    rcv.Feed(MakeRtp(10, 0, 4));
    rcv.Feed(MakeRtp(14, 9000, 4)); // 100 ms later at 90 kHz
    std::vector<int64_t> times;
    std::vector<uint8_t> buf(64);
    RtpPacketInfo info;
    info.buffer = buf.data();
    info.bufferSize = 64;
    while (rcv.rx->GetQueueCount() > 0)
    {
        rcv.rx->ReadInfo(&info, 0);
        times.push_back(info.time);
    }
    ASSERT_EQ(times.size(), 5u);
    // The three placeholders divide the interval evenly: with packets 100 ms apart, or 1000000
    // units, they lie about 250000, 500000 and 750000 after the first.
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(times[i] - times[0], i * (times[4] - times[0]) / 4);
    // With the queue already empty the placeholders take the new time, and a
    // reader waiting for a packet skips them and names the loss.
    TestLog().Clear();
    rcv.Feed(MakeRtp(20, 18000, 4));
    // Numbers 15 to 19 give five placeholders, and packet 20 makes six entries.
    EXPECT_EQ(rcv.rx->GetQueueCount(), 6u);
    // WaitPacket returns the length of the waiting packet, here 4, but leaves it in the queue;
    // only the placeholders before it are removed.
    EXPECT_EQ(rcv.rx->WaitPacket(0), 4);
    EXPECT_EQ(rcv.rx->GetQueueCount(), 1u);
    EXPECT_TRUE(TestLog().Contains("Lost packets (not received) from 15 to 19 (5)"));
}

TEST(CLCDevMcastRx, OverloadDropsHalfTheLimit)
{
    Receiver rcv;
    // Nobody reads, so numbers 0 to 448 leave 449 entries. The next datagram is refused and the
    // queue shrinks by 224, half of 448, to 225.
    for (uint16_t s = 0; s < 449; ++s)
        ASSERT_TRUE(rcv.Feed(MakeRtp(s, s, 4)));
    EXPECT_FALSE(rcv.Feed(MakeRtp(449, 449, 4)));
    EXPECT_EQ(rcv.rx->GetQueueCount(), 225u);
    EXPECT_TRUE(TestLog().Contains("Input queue overload (448), skipping 224 packets from no. 449"));
    EXPECT_EQ(rcv.rx->GetStatistic(0, 3), 0); // socket closed
}

// A sender that skips 500 numbers with every datagram while nobody reads:
// the placeholders of its gaps must not pile up past the overload limit.
TEST(CLCDevMcastRx, PlaceholdersNeverGrowTheQueuePastTheLimit)
{
    // Each step of 501 leaves 500 numbers missing, few enough to be filled with placeholders. If
    // all were kept, 40 datagrams would make 40 + 39 * 500 = 19540 entries. The result of Feed is
    // not checked, since a datagram may be refused on the way.
    Receiver rcv;
    uint16_t s = 0;
    for (int i = 0; i < 40; ++i, s = static_cast<uint16_t>(s + 501))
    {
        SCOPED_TRACE(i);
        rcv.Feed(MakeRtp(s, s, 4));
        ASSERT_LE(rcv.rx->GetQueueCount(), CLCDevIPMcastBase::kReceiveQueueLimit + 1);
    }
}

TEST(CLCDevMcastRx, SecondSenderIsDroppedUnlessTrusted)
{
    for (bool trust : {false, true})
    {
        SCOPED_TRACE(trust ? "trust all" : "first sender");
        TestLog().Clear();
        Receiver rcv(0, trust);
        rcv.rx->OnFirstDatagram(Ipv4("10.0.0.1"));
        rcv.Feed(MakeRtp(1, 0, 4));
        // Numbers 2 to 103 are 102 datagrams; together with the first one, 103 are queued when all
        // are trusted.
        for (uint16_t s = 2; s < 104; ++s)
            rcv.Feed(MakeRtp(s, 0, 4), "10.0.0.2");
        EXPECT_EQ(rcv.rx->GetQueueCount(), trust ? 103u : 1u);
        EXPECT_EQ(rcv.rx->GetWrongSourceCount(), trust ? 0u : 102u);
        if (!trust)
        {
            // The warning comes with the 1st and the 101st foreign packet but not with the 2nd, so
            // a steady foreign sender does not flood the log.
            EXPECT_TRUE(TestLog().Contains("Incorrect source of packets detected: 10.0.0.2 (1 packets)"));
            EXPECT_TRUE(TestLog().Contains("Incorrect source of packets detected: 10.0.0.2 (101 packets)"));
            EXPECT_FALSE(TestLog().Contains("(2 packets)"));
        }
    }
}

TEST(CLCDevMcastRx, PlayOutTiming)
{
    struct Row
    {
        const char* name;
        double delay;
        int64_t advance;  // 100 ns after the first packet's arrival
        bool released;
    };
    // Half a second is 5000000 units of 100 ns. The two delayed rows stand one unit before and
    // exactly on the release time, which shows that the limit itself counts as due.
    const Row rows[] = {
        {"no delay: at once", 0, 0, true},
        {"half a second: not before", 0.5, 4999999, false},
        {"half a second: then", 0.5, 5000000, true},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        Receiver rcv(r.delay);
        rcv.Feed(MakeRtp(1, 123456, 4));
        rcv.now += r.advance;
        // Moving the test clock wakes nobody, so the release timer is polled by hand before the
        // event is examined.
        rcv.rx->PollReleaseTimer();
        EXPECT_EQ(rcv.rx->GetRxEvent()->IsSet(), r.released);
        EXPECT_EQ(rcv.rx->WaitForData(0), r.released ? 1 : 0);
    }
}

TEST(CLCDevMcastRx, TooSmallBufferKeepsThePacket)
{
    Receiver rcv;
    rcv.Feed(MakeRtp(1, 0, 100));
    uint8_t small[50];
    try
    {
        rcv.rx->ReadPacket(small, sizeof small, nullptr, nullptr, false);
        FAIL() << "no exception";
    }
    catch (SPtr<CLCException>& e)
    {
        EXPECT_EQ(e->GetCode(), 26);
        // The extra value of the exception carries the size the caller needs, here the 100 bytes
        // of the waiting packet.
        EXPECT_EQ(static_cast<CLCDeviceException*>(e.Get())->GetExtra(), 100u);
    }
    std::vector<uint8_t> buf(100);
    RtpPacketInfo info;
    info.buffer = buf.data();
    info.bufferSize = 99;
    // ReadInfo also throws when one byte is lacking, but it fills in info.length first. The caller
    // can enlarge the buffer to that size and read the same packet again, as the next lines do.
    EXPECT_THROW(rcv.rx->ReadInfo(&info, 0), SPtr<CLCException>);
    EXPECT_EQ(info.length, 100u);
    info.bufferSize = 100;
    EXPECT_EQ(rcv.rx->ReadInfo(&info, 0), 100);
    EXPECT_EQ(buf[99], static_cast<uint8_t>(1 + 99));
}

TEST(CLCDevMcastRx, ConnectChecksParameters)
{
    struct Row
    {
        const char* name;
        int32_t type;
        int port;
        int code;
    };
    const Row rows[] = {{"UDP type", DevTypeUdp, 5000, 37}, {"port 0", DevTypeUdpMulticast, 0, 50}};
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        SPtr<CLCDevMcastRx> rx(new CLCDevMcastRx(0, false, false, true));
        SPtr<CLCSockData> p(new CLCSockData);
        p->SetMode(r.type, r.port, "239.1.1.1");
        // Open stands outside the try block: it has to accept these settings, and the error must
        // come from Connect.
        rx->Open(p);
        try
        {
            rx->Connect(SPtr<CLCConnectionInfo>(new CLCConnectionInfo("239.1.1.1")), 0);
            FAIL() << "connected";
        }
        catch (SPtr<CLCException>& e)
        {
            EXPECT_EQ(e->GetCode(), r.code);
        }
    }
}

namespace
{
SPtr<CLCSockData> GroupParams(int port, const char* group)
{
    SPtr<CLCSockData> p(new CLCSockData);
    p->SetMode(DevTypeUdpMulticast, port, group);
    return p;
}
} // namespace

TEST(CLCDevMcastRx, OwnSenderOverLoopbackMulticast)
{
    QB_REQUIRE(HaveLoopbackMulticast(), "loopback multicast in a network namespace");
    const char* group = "239.7.7.7";
    const int port = 41000;
    SPtr<CLCDevMcastRx> rx(new CLCDevMcastRx(0, false, false, true));
    rx->Open(GroupParams(port, group));
    // The receiver joins the group before the sender starts, because multicast sent earlier would
    // be lost and the first sequence number expected below is 1.
    rx->Connect(SPtr<CLCConnectionInfo>(new CLCConnectionInfo(group)), 0);
    // The option is static and so is not tied to one device. It is switched on only while the
    // transmitter connects, then off again so that devices connected later do not inherit it.
    CLCDevIPMcastBase::SetMulticastLoopbackOption(true);
    SPtr<CLCDevMcastTx> tx(new CLCDevMcastTx(false, false, true, 0));
    tx->Open(GroupParams(port, group));
    tx->Connect(SPtr<CLCConnectionInfo>(new CLCConnectionInfo(group)), 0);
    CLCDevIPMcastBase::SetMulticastLoopbackOption(false);
    std::vector<uint8_t> payload(1316);
    // Reading starts only after all packets are sent, so the count must stay below the 448 at
    // which the receiver reports overload.
    const int count = 300;
    for (int i = 0; i < count; ++i)
    {
        payload[0] = static_cast<uint8_t>(i);
        // Each packet lasts 200000 units of 100 ns, or 20 ms, so packet i is expected i * 200000
        // after the first. One tick of the 90 kHz clock is 111.1 units, and the tolerance of 112
        // below allows for one tick of rounding.
        ASSERT_EQ(tx->WriteTimed(payload.data(), 1316, 1, 200000), 1316);
        if (i % 100 == 99)
            tx->FlushTx();
    }
    tx->FlushTx();
    std::vector<uint8_t> buf(2000);
    RtpPacketInfo info;
    info.buffer = buf.data();
    info.bufferSize = 2000;
    int64_t firstTime = 0;
    for (int i = 0; i < count; ++i)
    {
        ASSERT_EQ(rx->WaitPacket(10000), 1316) << i;
        ASSERT_EQ(rx->ReadInfo(&info, 0), 1316);
        EXPECT_EQ(info.sequence, i + 1);
        // The first payload byte holds the index modulo 256, so packet 256 carries 0 again; the
        // sequence number tells the two apart.
        EXPECT_EQ(buf[0], static_cast<uint8_t>(i));
        EXPECT_EQ(info.payloadType, 0);
        EXPECT_EQ(info.marker, 1);
        // The SSRC is delivered in network byte order, unlike the value from GetSSRC.
        EXPECT_EQ(ntohl(info.ssrc), tx->GetSSRC());
        if (i == 0)
            firstTime = info.time;
        else
            EXPECT_NEAR(static_cast<double>(info.time - firstTime), i * 200000.0, 112.0);
    }
    EXPECT_EQ(rx->GetStatistic(0, 3), 0);
    tx->Close();
    rx->Close();
}

TEST(CLCDevMcastRx, FfmpegSenderOverLoopbackMulticast)
{
    QB_REQUIRE(HaveLoopbackMulticast(), "loopback multicast in a network namespace");
    QB_REQUIRE_TOOLS("ffmpeg");
    TempDir dir;
    const char* group = "239.7.7.8";
    const int port = 41010;
    SPtr<CLCDevMcastRx> rx(new CLCDevMcastRx(0, false, false, true));
    rx->SetClockRate(8000); // PCMU's RTP clock
    rx->Open(GroupParams(port, group));
    rx->Connect(SPtr<CLCConnectionInfo>(new CLCConnectionInfo(group)), 0);
    const std::string source = "-f lavfi -i sine=frequency=440:sample_rate=8000:duration=1 -c:a pcm_mulaw";
    int status = 0;
    // The reference is the same tone encoded to raw mu-law without RTP. The payloads joined
    // together must equal it byte for byte.
    RunCommand("ffmpeg -v error -nostdin " + source + " -f mulaw " + dir.File("ref.ul"), &status);
    ASSERT_EQ(status, 0);
    // The backslash keeps the shell from taking the ampersand as its background operator. A packet
    // size of 172 is the 12-byte RTP header plus 160 samples, 20 ms at 8 kHz.
    RunCommand("ffmpeg -v error -nostdin " + source + " -f rtp rtp://" + group + ":" + std::to_string(port) +
                   "?ttl=1\\&pkt_size=172",
               &status);
    ASSERT_EQ(status, 0);
    const std::string ref = ReadFileText(dir.File("ref.ul"));
    std::string got;
    std::vector<uint8_t> buf(2000);
    RtpPacketInfo info;
    info.buffer = buf.data();
    info.bufferSize = 2000;
    int64_t firstTime = 0;
    size_t firstBytes = 0;
    int expectedSeq = -1;
    // Ends when as many bytes as the reference holds have arrived, or when no packet comes within
    // the time limit; a shortfall then shows in the comparison after the loop.
    while (got.size() < ref.size() && rx->WaitPacket(5000) > 0)
    {
        int n = rx->ReadInfo(&info, 0);
        ASSERT_GT(n, 0);
        EXPECT_EQ(info.payloadType, 0);
        if (expectedSeq >= 0)
        {
            EXPECT_EQ(info.sequence, expectedSeq);
        }
        // The sender chooses its first number, so checking starts with the second packet; the mask
        // takes 65535 on to 0.
        expectedSeq = (info.sequence + 1) & 0xFFFF;
        // Mu-law has one byte per sample, and at 8 kHz a sample lasts 1250 units of 100 ns. After
        // 160 bytes the time must have advanced by 200000, give or take one sample.
        if (got.empty())
            firstTime = info.time;
        else
            EXPECT_NEAR(static_cast<double>(info.time - firstTime), (got.size() - firstBytes) * 1250.0, 1250.0);
        if (got.empty())
            firstBytes = 0;
        got.append(reinterpret_cast<char*>(buf.data()), static_cast<size_t>(n));
    }
    EXPECT_EQ(got, ref);
    rx->Close();
}

TEST(CLCDevMcastRx, TimesOfAStreamFollowItsTimestampsAcrossWraps)
{
    struct Row
    {
        const char* name;
        uint32_t first;
        uint32_t second;
        // Expected distance between the two packets. 0xFFFFFF9C lies 100 ticks before the wrap, so
        // going on to 50 makes 150 ticks, or 16666 units; 900000 ticks are 10 s, although the
        // receiver's clock has not moved.
        int64_t step; // 100 ns
    };
    // At 90 kHz one unit is 111.1 x 100 ns; rounding may add one.
    const Row rows[] = {
        {"32-bit wrap", 0xFFFFFF9Cu, 50u, 150 * 10000000LL / 90000},
        {"ahead of the receiver clock", 0u, 900000u, 100000000},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        Receiver rcv;
        rcv.Feed(MakeRtp(1, r.first, 4));
        rcv.Feed(MakeRtp(2, r.second, 4));
        std::vector<uint8_t> buf(8);
        RtpPacketInfo a, b;
        // Both reads may share one buffer because only the times are compared.
        a.buffer = b.buffer = buf.data();
        a.bufferSize = b.bufferSize = 8;
        rcv.rx->ReadInfo(&a, 0);
        rcv.rx->ReadInfo(&b, 0);
        EXPECT_NEAR(static_cast<double>(b.time - a.time), static_cast<double>(r.step), 1.0);
    }
}
