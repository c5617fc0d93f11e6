// RTCP: the parser against hostile packets, the receiver reports and BYE
// read back field by field by the tests' own decoder (RtcpWire.h), and a
// connection that reads ffmpeg's sender reports and answers on the wire
// inside a private network namespace.
#include "media/CRtcpConnection.h"

#include "media/RtcpReportState.h"

#include "tests/support/NetNamespace.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestLogger.h"

#include "RtcpWire.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;

void Add32(Bytes* d, uint32_t v)
{
    // Most significant byte first, as RTCP sends it: 0x01020304 becomes 1, 2, 3, 4. The shift is
    // signed so that it can drop below zero and end the loop.
    for (int s = 24; s >= 0; s -= 8)
        d->push_back(static_cast<uint8_t>(v >> s));
}

// An RTCP packet header with a length field of its own choosing.
Bytes Header(uint8_t first, uint8_t type, uint16_t lengthWords)
{
    return {first, type, static_cast<uint8_t>(lengthWords >> 8), static_cast<uint8_t>(lengthWords)};
}

Bytes SenderReport(uint32_t ssrc, uint32_t ntpSeconds, uint32_t ntpFraction, int blocks = 0)
{
    // The length field counts 32-bit words less one. A bare report is 28 bytes, 7 words, hence 6;
    // two blocks of 24 bytes make it 18. The first byte holds version 2 in its top two bits and
    // the block count in its low five.
    Bytes d = Header(static_cast<uint8_t>(0x80 | blocks), 200, static_cast<uint16_t>(6 + 6 * blocks));
    // The last three values are the RTP timestamp, packet count and octet count, which
    // KeepsEverySenderReportField expects unchanged.
    for (uint32_t v : {ssrc, ntpSeconds, ntpFraction, 90000u, 12u, 3456u})
        Add32(&d, v);
    for (int i = 0; i < blocks * 6; ++i)
        Add32(&d, 0);
    return d;
}

Bytes ReceiverReport(uint32_t ssrc)
{
    // No blocks: header and SSRC are two words, so the length field is 1.
    Bytes d = Header(0x80, 201, 1);
    Add32(&d, ssrc);
    return d;
}

Bytes Sdes(uint32_t ssrc)
{
    Bytes d = Header(0x81, 202, 2);
    Add32(&d, ssrc);
    // One CNAME item (type 1, length 1, text x) and the zero that ends the list. These four bytes
    // fill the third word, which the length field of 2 stands for.
    d.insert(d.end(), {1, 1, 'x', 0});
    return d;
}

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes d;
    for (const Bytes& p : parts)
        d.insert(d.end(), p.begin(), p.end());
    return d;
}

struct IncomingCase
{
    const char* name;
    Bytes datagram;
    bool senderReport;
    // Compared only when senderReport is true, so the refused cases leave it at 0.
    uint32_t ssrc = 0;
};

std::vector<IncomingCase> IncomingCases()
{
    Bytes badVersion = SenderReport(1, 2, 3);
    // The top two bits now read 01, version 1, while the rest stays a valid report.
    badVersion[0] = 0x40;
    Bytes countPastPacket = SenderReport(7, 2, 3);
    countPastPacket[0] = 0x83; // three blocks claimed, none there
    Bytes lengthPastEnd = SenderReport(7, 2, 3);
    // Claims 201 words, 804 bytes, in a datagram of 28.
    lengthPastEnd[3] = 200;
    // Consistent with its own length field, but its 8 bytes end before the sender information a
    // type 200 packet must carry.
    Bytes shortSr = Header(0x80, 200, 1);
    Add32(&shortSr, 7);
    // A broken packet doesn't take back what came before it: in GoodThenBroken the first report
    // counts although the header after it claims 65536 words. In DatagramsBackToBack the sender
    // report comes last and must still be found.
    return {
        {"SenderReportAlone", SenderReport(0xCAFE, 10, 20), true, 0xCAFE},
        {"SenderReportWithBlocks", SenderReport(0xBEEF, 10, 20, 2), true, 0xBEEF},
        {"CompoundWithSdes", Cat({SenderReport(0xD00D, 1, 2), Sdes(0xD00D)}), true, 0xD00D},
        {"DatagramsBackToBack", Cat({ReceiverReport(5), Sdes(5), SenderReport(0xF00D, 1, 2)}), true, 0xF00D},
        {"ReceiverReportOnly", Cat({ReceiverReport(5), Sdes(5)}), false},
        {"ThreeBytes", {0x80, 200, 0}, false},
        {"Version1", badVersion, false},
        {"LengthPastTheDatagram", lengthPastEnd, false},
        {"ReportCountPastThePacket", countPastPacket, false},
        {"SenderReportTooShort", shortSr, false},
        {"GoodThenBroken", Cat({SenderReport(0xAAAA, 1, 2), Header(0x80, 200, 0xFFFF)}), true, 0xAAAA},
    };
}

class RtcpIncoming : public ::testing::TestWithParam<IncomingCase>
{
};

// Collects reports under a lock, because a live connection may deliver them while the test thread
// is waiting.
class CCollect : public CRtcpParser::ListenerIfc
{
public:
    void OnSenderReport(const RtcpSenderReport& r) override
    {
        std::scoped_lock l(lock);
        reports.push_back(r);
        arrived.notify_all();
    }
    bool WaitForOne()
    {
        std::unique_lock l(lock);
        // The condition is tested before sleeping, so a report that came before the call is not
        // missed. Gives false after 60 seconds without one.
        return arrived.wait_for(l, std::chrono::seconds(60), [&] { return !reports.empty(); });
    }
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<RtcpSenderReport> reports; // guarded by lock
};
} // namespace

TEST_P(RtcpIncoming, ReadsOnlyWhatThePacketHolds)
{
    const IncomingCase& c = GetParam();
    RtcpReportState stats;
    CRtcpParser parser(&stats);
    ASSERT_TRUE(parser.Init());
    CCollect listener;
    int value = 0;
    // Only the address of value matters: it has to come back as userValue in the report.
    parser.SetListener(&listener, &value);
    EXPECT_EQ(parser.HandleIncoming(c.datagram.data(), static_cast<int>(c.datagram.size())), c.senderReport);
    // Read straight after HandleIncoming and without the lock, so the listener must have been
    // called before it returned.
    ASSERT_EQ(listener.reports.size(), c.senderReport ? 1u : 0u);
    if (c.senderReport)
    {
        EXPECT_EQ(listener.reports[0].ssrc, c.ssrc);
        EXPECT_EQ(listener.reports[0].userValue, &value);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, RtcpIncoming, ::testing::ValuesIn(IncomingCases()),
                         [](const ::testing::TestParamInfo<IncomingCase>& i)
                         { return std::string(i.param.name); });

TEST(CRtcpParser, KeepsEverySenderReportField)
{
    RtcpReportState stats;
    CRtcpParser parser(&stats);
    ASSERT_TRUE(parser.Init());
    // NTP seconds past 2036's wrap of a signed 32-bit count.
    const Bytes d = SenderReport(0x01020304, 0xFFFFFFFFu, 0x80000000u);
    ASSERT_TRUE(parser.HandleIncoming(d.data(), static_cast<int>(d.size())));
    RtcpSenderReport r;
    ASSERT_TRUE(parser.LastSenderReport(&r));
    EXPECT_EQ(r.ssrc, 0x01020304u);
    // With a 64-bit literal, a count that was sign-extended on the way compares unequal instead of
    // passing.
    EXPECT_EQ(r.ntpSeconds, 0xFFFFFFFFull);
    EXPECT_EQ(r.ntpFraction, 0x80000000u);
    EXPECT_EQ(r.rtpTimestamp, 90000u);
    EXPECT_EQ(r.packetCount, 12u);
    EXPECT_EQ(r.octetCount, 3456u);
}

namespace
{
struct ReportCase
{
    const char* name;
    RtcpReportState::Source stats;
    bool senderReport; // one SR (SSRC 0x5E5E5E5E, NTP 0x12345678.0x9ABCDEF0) read first
    int bufferSize;
    // -1 means a report of a length not fixed here, since it depends on the CNAME. It must still
    // be above 0 and at most 1500.
    int length; // 0: no report
    RtcpWireBlock block;
    // False where the buffer has no room for a source description behind the receiver report.
    bool sdes = true;
};

RtcpReportState::Source Stats(uint32_t ssrc, uint32_t base, uint32_t cycles, uint32_t max, uint32_t received,
                              uint32_t expectedPrior, uint32_t receivedPrior, uint32_t jitter16)
{
    RtcpReportState::Source s;
    s.ssrc = ssrc;
    s.baseSeq = base;
    s.cycles = cycles;
    s.maxSeq = max;
    s.received = received;
    s.expectedPrior = expectedPrior;
    s.receivedPrior = receivedPrior;
    // Held at 16 times the value reported: 160 comes out as 10, and 16 * 37 as 37.
    s.jitter = jitter16;
    return s;
}

// A statistics SSRC of 0 means no report, whether or not a sender report was read. Otherwise the
// sender report's SSRC replaces the one in the statistics, and lastSr is the middle of its NTP
// time: 0x12345678.0x9ABCDEF0 gives 0x56789ABC. In the wrap case 65536 + 50 - 100 + 1 = 65487 were
// expected, and the 37 lost of 87 give a fraction of 37 * 256 / 87 = 108. The duplicates case
// expects 19 - 10 + 1 = 10 and received 12, hence -2.
const ReportCase kReportCases[] = {
    {"UnknownSenderNoReport", Stats(0, 1, 0, 10, 10, 0, 0, 0), false, 2540, 0, {}},
    {"UnknownSenderEvenAfterSr", Stats(0, 1, 0, 10, 10, 0, 0, 0), true, 2540, 0, {}},
    {"NoLossBeforeAnySr",
     Stats(0x11111111, 1, 0, 10, 10, 0, 0, 160),
     false,
     2540,
     -1,
     {0x11111111, 0, 0, 10, 10, 0, 0}},
    {"SrSenderWinsAndGivesLastSr",
     Stats(0x11111111, 1, 0, 10, 10, 0, 0, 0),
     true,
     2540,
     -1,
     {0x5E5E5E5E, 0, 0, 10, 0, 0x56789ABC, 0}},
    // expected 65487, lost 487; in the interval 87 expected, 50 received.
    {"LossAcrossAWrap",
     Stats(0x22, 100, 65536, 50, 65000, 65400, 64950, 16 * 37),
     false,
     2540,
     -1,
     {0x22, 37 * 256 / 87, 487, 65586, 37, 0, 0}},
    // Duplicates: more received than expected gives a negative count.
    {"DuplicatesCountNegative",
     Stats(0x33, 10, 0, 19, 12, 0, 0, 0),
     false,
     2540,
     -1,
     {0x33, 0, -2, 19, 0, 0, 0}},
    {"NoRoomForABlock", Stats(0x44, 1, 0, 10, 10, 0, 0, 0), false, 31, 8, {}, false},
    {"NoRoomAtAll", Stats(0x44, 1, 0, 10, 10, 0, 0, 0), false, 7, 0, {}, false},
};

class RtcpReport : public ::testing::TestWithParam<ReportCase>
{
};
} // namespace

TEST_P(RtcpReport, IsWhatTheStatisticsSay)
{
    const ReportCase& c = GetParam();
    RtcpReportState stats;
    // The parser was given, and reads, this same object, so the numbers have to be in place before
    // BuildReport.
    stats.m_source = c.stats;
    CRtcpParser parser(&stats);
    ASSERT_TRUE(parser.Init());
    if (c.senderReport)
    {
        const Bytes sr = SenderReport(0x5E5E5E5E, 0x12345678, 0x9ABCDEF0);
        ASSERT_TRUE(parser.HandleIncoming(sr.data(), static_cast<int>(sr.size())));
    }
    // Always the full size; the short buffers of the table exist only in the bufferSize passed on.
    uint8_t buffer[2540];
    uint8_t bye[8];
    const int length = parser.BuildReport(buffer, c.bufferSize);
    if (c.length == 0)
    {
        EXPECT_EQ(length, 0);
        EXPECT_EQ(parser.BuildBye(bye, sizeof bye), 0) << "no BYE before a report";
        return;
    }
    if (c.length > 0)
    {
        EXPECT_EQ(length, c.length);
    }
    ASSERT_GT(length, 0);
    // The buffer offers 2540 bytes, but a report must stay within 1500.
    EXPECT_LE(length, 1500);
    std::string error;
    auto packets = DecodeRtcpWire(buffer, static_cast<size_t>(length), &error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(packets.size(), c.sdes ? 2u : 1u);
    const RtcpWirePacket& rr = packets[0];
    EXPECT_EQ(rr.version, 2);
    EXPECT_FALSE(rr.padding);
    EXPECT_EQ(rr.type, 201);
    EXPECT_EQ(rr.ssrc, parser.OwnSsrc());
    // Header and SSRC take 8 bytes and a block 24, so 32 is the least that holds one. With 31 the
    // report shrinks to the 8 bytes without a block.
    if (c.bufferSize >= 32)
    {
        ASSERT_EQ(rr.count, 1);
        EXPECT_EQ(rr.lengthWords, 7);
        const RtcpWireBlock& b = rr.blocks[0];
        EXPECT_EQ(b.ssrc, c.block.ssrc);
        EXPECT_EQ(b.fractionLost, c.block.fractionLost);
        EXPECT_EQ(b.cumulativeLost, c.block.cumulativeLost);
        EXPECT_EQ(b.extendedHighestSeq, c.block.extendedHighestSeq);
        EXPECT_EQ(b.jitter, c.block.jitter);
        EXPECT_EQ(b.lastSr, c.block.lastSr);
        // The delay is in units of 1/65536 second, so the bound is one minute. Without a sender
        // report there is nothing to measure from and the field must be 0.
        if (c.senderReport)
        {
            EXPECT_LT(b.delaySinceLastSr, 65536u * 60) << "the SR was read moments ago";
        }
        else
        {
            EXPECT_EQ(b.delaySinceLastSr, 0u);
        }
    }
    else
    {
        EXPECT_EQ(rr.count, 0);
        EXPECT_EQ(rr.lengthWords, 1);
    }
    if (c.sdes)
    {
        const RtcpWirePacket& sdes = packets[1];
        EXPECT_EQ(sdes.version, 2);
        EXPECT_EQ(sdes.type, 202);
        EXPECT_EQ(sdes.count, 1);
        EXPECT_EQ(sdes.ssrc, parser.OwnSsrc());
        ASSERT_EQ(sdes.items.size(), 1u);
        EXPECT_EQ(sdes.items[0].first, 1);
        EXPECT_EQ(sdes.items[0].second, parser.Cname());
        EXPECT_NE(parser.Cname().find('@'), std::string::npos);
        // The item list ends with at least one zero and is filled up to a whole word. A name of 6
        // characters makes an item of 8 bytes and needs 4 zeros; one of 5 needs a single zero.
        EXPECT_GE(sdes.sdesPadding, 1);
        EXPECT_LE(sdes.sdesPadding, 4);
    }
    // The same call gave 0 in the cases without a report; once a report was built it gives header
    // and SSRC, 8 bytes.
    ASSERT_EQ(parser.BuildBye(bye, sizeof bye), 8);
    packets = DecodeRtcpWire(bye, 8, &error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].version, 2);
    EXPECT_EQ(packets[0].count, 1);
    EXPECT_EQ(packets[0].type, 203);
    EXPECT_EQ(packets[0].lengthWords, 1);
    EXPECT_EQ(packets[0].ssrc, parser.OwnSsrc());
}

INSTANTIATE_TEST_SUITE_P(Table, RtcpReport, ::testing::ValuesIn(kReportCases),
                         [](const ::testing::TestParamInfo<ReportCase>& i)
                         { return std::string(i.param.name); });

TEST(CRtcpConnection, SeverityLevels)
{
    // Indexed by severity: 0 to 2 share level 5, and from 7 on the level is 0. The negative
    // severity can't index the table and is checked after the loop.
    const int expected[] = {5, 5, 5, 3, 2, 1, 1, 0, 0};
    for (int severity = 0; severity < 9; ++severity)
        EXPECT_EQ(RtcpSeverityLevel(severity), expected[severity]) << severity;
    EXPECT_EQ(RtcpSeverityLevel(-1), 0);
}

TEST(CRtcpConnection, RefusesPortZeroAndAnEmptyAddress)
{
    RtcpReportState stats;
    CRtcpConnection c(&stats);
    EXPECT_FALSE(c.Start("239.77.6.7", 0, true, true, true));
    EXPECT_FALSE(c.Start("", 5005, true, true, true));
    EXPECT_FALSE(c.Start(nullptr, 5005, true, true, true));
}

// ffmpeg's RTP muxer sends a sender report with its first packet; the
// connection hands it on and answers with a receiver report, and with a
// BYE when it closes.
TEST(CRtcpConnection, FfmpegSenderReportsInANamespace)
{
    QB_REQUIRE_TOOLS("ffmpeg");
    // Runs the tests matched by the filter inside the namespace, where InNetNamespace holds.
    // Started any other way they skip themselves, so the filter has to follow a renamed suite.
    RunInNetNamespace(kVethSetup, "CRtcpConnectionNs.*");
}

namespace
{
// The ffmpeg command below spells out this address and the RTP port again, so they have to change
// together.
const char kGroup[] = "239.77.6.7";

std::string LogText()
{
    std::string text;
    for (const std::string& line : TestLog().Lines())
        text += line + "\n";
    return text;
}
// RTCP uses the next port up, so the tap and the connection both open kRtpPort + 1.
constexpr int kRtpPort = 5004;

// A socket of the test's own, joined to the group on the veth peer only:
// it sees what leaves v0, whatever the sender's loop-back setting.
class CWireTap
{
public:
    explicit CWireTap(int port)
    {
        m_fd = socket(AF_INET, SOCK_DGRAM, 0);
        int one = 1;
        // Set before bind, because the connection under test binds the same port in this
        // namespace.
        setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(static_cast<uint16_t>(port));
        bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
        ip_mreq m{};
        inet_pton(AF_INET, kGroup, &m.imr_multiaddr);
        inet_pton(AF_INET, kVethPeerAddress, &m.imr_interface);
        // A constructor can't return a failure, so the result is kept for Joined(). A tap that
        // didn't join would only show up as a long wait for datagrams.
        m_joined = setsockopt(m_fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) == 0;
    }
    ~CWireTap() { close(m_fd); }
    bool Joined() const { return m_joined; }
    // The next datagram whose first packet has `type`; empty after a
    // generous bound.
    Bytes Next(int type)
    {
        for (;;)
        {
            pollfd p{m_fd, POLLIN, 0};
            // Covers a timeout and a failed poll alike. The 60 seconds count for each datagram, so
            // one of another type starts the wait anew.
            if (poll(&p, 1, 60000) != 1)
                return {};
            Bytes d(2048);
            ssize_t n = recv(m_fd, d.data(), d.size(), 0);
            // The packet type is the second byte, and 4 bytes are the least a header takes.
            // Datagrams of other types are dropped for good, so callers must ask for types in the
            // order they are sent.
            if (n >= 4 && d[1] == type)
            {
                d.resize(static_cast<size_t>(n));
                return d;
            }
        }
    }

private:
    int m_fd;
    bool m_joined = false;
};
} // namespace

TEST(CRtcpConnectionNs, ReadsFfmpegReportsAndAnswers)
{
    if (!InNetNamespace())
        GTEST_SKIP() << "runs inside the namespace made by CRtcpConnection.FfmpegSenderReportsInANamespace";
    // Opened before the connection and the sender, so that their first datagrams are already
    // caught.
    CWireTap tap(kRtpPort + 1);
    ASSERT_TRUE(tap.Joined());
    RtcpReportState stats;
    // The numbers of the wrap case in the table above, under an SSRC that must give way to
    // ffmpeg's own.
    stats.m_source = Stats(0x0BADF00D, 100, 65536, 50, 65000, 65400, 64950, 16 * 37);
    // Declared before the connection, as stats is, so that both outlive it: it holds pointers to
    // them.
    CCollect listener;
    CRtcpConnection c(&stats);
    c.SetListener(&listener, nullptr);
    ASSERT_TRUE(c.Start(kGroup, kRtpPort + 1, true, true, true));
    // Port 0 leaves the open connection as it is.
    EXPECT_FALSE(c.Start(kGroup, 0, true, true, true));
    ASSERT_NE(c.Parser(), nullptr);
    const uint32_t own = c.Parser()->OwnSsrc();

    // RunCommand returns when ffmpeg has ended, so it gets a thread of its own and the tap is read
    // while the stream runs.
    std::thread sender(
        []
        {
            RunCommand("ffmpeg -hide_banner -loglevel error -re -f lavfi -i testsrc=size=64x48:rate=10 -t 1 "
                       "-c:v mpeg4 -f rtp rtp://239.77.6.7:5004 >/dev/null 2>&1");
        });
    // The sender report is asked for first because the receiver report answers it; asked the other
    // way round, the tap would discard it.
    const Bytes sr = tap.Next(200);
    const Bytes rr = tap.Next(201);
    // Joined before the first assertion that can leave the test: destroying a thread that is still
    // joinable ends the whole process.
    sender.join();
    ASSERT_FALSE(sr.empty()) << "no sender report from ffmpeg";
    ASSERT_FALSE(rr.empty()) << "no receiver report; log:\n" << LogText();
    ASSERT_TRUE(listener.WaitForOne());

    std::string error;
    auto srPackets = DecodeRtcpWire(sr.data(), sr.size(), &error);
    ASSERT_EQ(error, "");
    const RtcpWirePacket& s = srPackets[0];
    {
        // The connection is still open and could add another report while the first one is read.
        std::scoped_lock l(listener.lock);
        const RtcpSenderReport& got = listener.reports[0];
        EXPECT_EQ(got.ssrc, s.ssrc);
        EXPECT_EQ(got.ntpSeconds, s.ntpSeconds);
        EXPECT_EQ(got.ntpFraction, s.ntpFraction);
        EXPECT_EQ(got.rtpTimestamp, s.rtpTimestamp);
        EXPECT_EQ(got.packetCount, s.packets);
        EXPECT_EQ(got.octetCount, s.octets);
    }

    auto rrPackets = DecodeRtcpWire(rr.data(), rr.size(), &error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(rrPackets.size(), 2u);
    EXPECT_EQ(rrPackets[0].ssrc, own);
    ASSERT_EQ(rrPackets[0].blocks.size(), 1u);
    const RtcpWireBlock& b = rrPackets[0].blocks[0];
    EXPECT_EQ(b.ssrc, s.ssrc) << "the block is about the sender of the report";
    EXPECT_EQ(b.fractionLost, 37u * 256 / 87);
    EXPECT_EQ(b.cumulativeLost, 487);
    EXPECT_EQ(b.extendedHighestSeq, 65586u);
    EXPECT_EQ(b.jitter, 37u);
    // The middle 32 bits of the NTP time of the report it answers (ffmpeg may
    // have sent more by then; the first is the one answered at once).
    EXPECT_EQ(b.lastSr, ((s.ntpSeconds & 0xFFFF) << 16) | (s.ntpFraction >> 16));
    EXPECT_EQ(rrPackets[1].type, 202);
    EXPECT_EQ(rrPackets[1].ssrc, own);

    // Detached before the connection is closed; only the goodbye on the wire matters from here on.
    c.SetListener(nullptr, nullptr);
    c.Start(kGroup, kRtpPort + 1, true, false, false); // closes, which says goodbye
    const Bytes bye = tap.Next(203);
    // Exactly 8 bytes: the BYE travels alone, with no report in front of it.
    ASSERT_EQ(bye.size(), 8u);
    auto byePackets = DecodeRtcpWire(bye.data(), bye.size(), &error);
    ASSERT_EQ(error, "");
    EXPECT_EQ(byePackets[0].ssrc, own);
    EXPECT_EQ(byePackets[0].count, 1);
}
