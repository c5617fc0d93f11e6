// Stream announcement listener: datagrams built here against RFC 2974's
// header, and announcements ffmpeg's SAP muxer sends inside a private
// network namespace.
#include "media/CSAPReader.h"

#include "tests/support/NetNamespace.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestLogger.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace
{
struct SapHeader
{
    uint8_t flags = 0x20; // version 1, IPv4 announcement
    // Counted in 32-bit words: 3 stands for 12 bytes of authentication data.
    uint8_t authWords = 0;
    uint16_t hash = 0x1234;
    std::vector<uint8_t> source = {10, 0, 0, 1};
    // The explicit length of 16 keeps the closing zero, where a plain conversion from the literal
    // would stop in front of it.
    std::string payloadType = std::string("application/sdp\0", 16);
};

// Lays the parts out in wire order: flags, authentication length, hash, source, authentication
// data, payload type, text. The flags are not checked against the length of the source, so a
// caller that sets the IPv6 bit also supplies 16 bytes.
std::vector<uint8_t> Sap(const SapHeader& h, const std::string& sdp)
{
    std::vector<uint8_t> d = {h.flags, h.authWords, static_cast<uint8_t>(h.hash >> 8),
                              static_cast<uint8_t>(h.hash)};
    d.insert(d.end(), h.source.begin(), h.source.end());
    d.insert(d.end(), static_cast<size_t>(h.authWords) * 4, 0xAA);
    d.insert(d.end(), h.payloadType.begin(), h.payloadType.end());
    d.insert(d.end(), sdp.begin(), sdp.end());
    return d;
}

// The origin sets the session's identity and version and the name its title; the remaining lines
// are fixed, so two texts differ only where a test wants them to.
std::string Sdp(const char* origin = "cam 77 1 IN IP4 10.0.0.1", const char* name = "Gate")
{
    return std::string("v=0\no=") + origin + "\ns=" + name +
           "\nc=IN IP4 239.1.1.1/16\nm=video 5004 RTP/AVP 96\n";
}

void Feed(CSAPReader& r, const std::vector<uint8_t>& d)
{
    // The whole length must come back even for a datagram that is refused. No socket or sender is
    // needed, as the source is taken from the header.
    EXPECT_EQ(r.OnData(nullptr, sockaddr_in{}, d.data(), static_cast<int>(d.size())),
              static_cast<int>(d.size()));
}

size_t Count(const CSAPReader& r)
{
    std::vector<SdpSession> s;
    r.GetSessions(&s);
    return s.size();
}

struct DatagramCase
{
    const char* name;
    std::vector<uint8_t> datagram;
    size_t stored;
    const char* logged; // "" when nothing must be logged
};

// Pads the last attribute line with y, so the text stays a readable description at any size. The
// size has to exceed header and text, or resize would cut them off. This isolates the limit: 5119
// bytes are stored and 5120 refused.
std::vector<uint8_t> Sized(size_t size)
{
    std::string sdp = Sdp() + "a=x:";
    std::vector<uint8_t> d = Sap(SapHeader{}, sdp);
    d.resize(size, 'y');
    return d;
}

std::vector<DatagramCase> Cases()
{
    SapHeader v2, reserved, compressed, encrypted, ipv6, noType, vndType, zeros;
    // The top three bits are the version, so 0x40 is version 2. Below them 0x10 marks an IPv6
    // source, 0x08 is reserved, 0x04 a deletion, 0x02 encryption and 0x01 compression.
    v2.flags = 0x40;
    reserved.flags = 0x28;
    compressed.flags = 0x21;
    encrypted.flags = 0x22;
    ipv6.flags = 0x30;
    ipv6.source.assign(16, 0xFE);
    noType.payloadType.clear();
    vndType.payloadType = std::string("application/vnd\0", 16);
    zeros.payloadType = std::string("application/sdp\0\0\0\0", 19);
    // A wrong version or reserved bit is logged but the announcement still stored, while
    // compressed and encrypted ones are dropped. In AuthenticationPastTheEnd the header claims 255
    // words, 1020 bytes, in a datagram of 12. Ipv6SourcePastTheEnd needs 20 bytes for header and
    // source and has 8.
    return {
        {"SixBytesTooShort", {0x20, 0, 0, 0, 10, 0}, 0, "SAP packet too short (6bytes)"},
        {"NothingTooShort", {}, 0, "SAP packet too short (0bytes)"},
        {"Size5120TooBig", Sized(5120), 0, "SAP packet too big (5120bytes)"},
        {"Size5119Handled", Sized(5119), 1, ""},
        {"Announcement", Sap(SapHeader{}, Sdp()), 1, ""},
        {"NoPayloadType", Sap(noType, Sdp()), 1, ""},
        {"ZerosAfterPayloadType", Sap(zeros, Sdp()), 1, ""},
        // A 'v' inside the payload type starts the text there: not a
        // description, so nothing is stored.
        {"VInPayloadType", Sap(vndType, Sdp()), 0, ""},
        {"Ipv6Source", Sap(ipv6, Sdp()), 1, ""},
        {"AuthenticationDataSkipped",
         Sap(
             []
             {
                 SapHeader h;
                 h.authWords = 3;
                 return h;
             }(),
             Sdp()),
         1, ""},
        {"Version2ReportedAndRead", Sap(v2, Sdp()), 1, "Incorrect SAP version 2"},
        {"ReservedBitReportedAndRead", Sap(reserved, Sdp()), 1, "Incorrect value of reserved bit"},
        {"CompressedIgnored", Sap(compressed, Sdp()), 0, "Ignoring compressed sap packet"},
        {"EncryptedIgnored", Sap(encrypted, Sdp()), 0, "Ignoring encrypted sap packet"},
        // Lengths from the header that run past the datagram.
        {"AuthenticationPastTheEnd",
         {0x20, 255, 0x12, 0x34, 10, 0, 0, 1, 'v', '=', '0', '\n'},
         0,
         "empty sap packet"},
        {"Ipv6SourcePastTheEnd", {0x30, 0, 0, 0, 1, 2, 3, 4}, 0, "empty sap packet"},
        {"HeaderOnly", Sap(noType, "v"), 0, "empty sap packet"},
        {"OnlyZerosAfterHeader", Sap(zeros, ""), 0, "empty sap packet"},
        {"BrokenDescription", Sap(SapHeader{}, "v=0\ns=no connection\n"), 0, ""},
    };
}

class SapDatagram : public ::testing::TestWithParam<DatagramCase>
{
};
} // namespace

TEST_P(SapDatagram, IsStoredOrDropped)
{
    const DatagramCase& c = GetParam();
    CSAPReader r;
    // The log outlives a single case, so a message left by an earlier one could otherwise satisfy
    // the check below.
    TestLog().Clear();
    Feed(r, c.datagram);
    EXPECT_EQ(Count(r), c.stored);
    if (*c.logged)
    {
        EXPECT_TRUE(TestLog().Contains(std::string("SAP> ") + c.logged));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SapDatagram, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<DatagramCase>& i)
                         { return std::string(i.param.name); });

TEST(CSAPReader, StoresAnAnnouncementOnceAndAChangedOneBeside)
{
    CSAPReader r;
    Feed(r, Sap(SapHeader{}, Sdp()));
    Feed(r, Sap(SapHeader{}, Sdp()));
    EXPECT_EQ(Count(r), 1u);
    // Only the version in the origin differs, 2 instead of 1. The new text is kept beside the old
    // one instead of replacing it.
    Feed(r, Sap(SapHeader{}, Sdp("cam 77 2 IN IP4 10.0.0.1")));
    EXPECT_EQ(Count(r), 2u);
    std::vector<SdpSession> s;
    r.GetSessions(&s);
    // Sessions come in the order they arrived, with their text unchanged.
    EXPECT_EQ(s[0].Text(), Sdp());
    r.ClearSessions();
    EXPECT_EQ(Count(r), 0u);
}

TEST(CSAPReader, DeletionRemovesItsSessionOnly)
{
    CSAPReader r;
    Feed(r, Sap(SapHeader{}, Sdp("cam 77 1 IN IP4 10.0.0.1", "Gate")));
    Feed(r, Sap(SapHeader{}, Sdp("cam 77 2 IN IP4 10.0.0.1", "Gate")));
    Feed(r, Sap(SapHeader{}, Sdp("cam 78 1 IN IP4 10.0.0.1", "Yard")));
    ASSERT_EQ(Count(r), 3u);

    SapHeader deletion;
    // 0x20 for version 1 with the deletion bit 0x04 added.
    deletion.flags = 0x24;
    // A deletion is never stored, and names its session by origin whatever
    // the version and the rest of the text.
    Feed(r, Sap(deletion, "v=0\no=cam 77 9 IN IP4 10.0.0.1\n"));
    std::vector<SdpSession> s;
    r.GetSessions(&s);
    // Version 9 was never announced, yet versions 1 and 2 of session 77 are both gone. Session 78
    // stays although it shares user and address.
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].Name(), "Yard");
    // The sessions deleted are handed out once, for what was made of them.
    std::vector<SdpSession> gone;
    r.TakeDeletedSessions(&gone);
    // Both removed sessions are handed out, in the order they were stored, and the second call
    // finds the list empty.
    ASSERT_EQ(gone.size(), 2u);
    EXPECT_EQ(gone[0].Text(), Sdp("cam 77 1 IN IP4 10.0.0.1", "Gate"));
    EXPECT_EQ(gone[1].Text(), Sdp("cam 77 2 IN IP4 10.0.0.1", "Gate"));
    gone.clear();
    r.TakeDeletedSessions(&gone);
    EXPECT_TRUE(gone.empty());
    // One for a session nobody announced changes nothing.
    Feed(r, Sap(deletion, Sdp("cam 99 1 IN IP4 10.0.0.9")));
    EXPECT_EQ(Count(r), 1u);
    r.TakeDeletedSessions(&gone);
    EXPECT_TRUE(gone.empty());
}

TEST(CSAPReader, DeletionWithoutOriginNamesByHashAndSource)
{
    CSAPReader r;
    SapHeader a, b;
    a.hash = 0x0101;
    b.hash = 0x0202;
    Feed(r, Sap(a, Sdp("cam 1 1 IN IP4 10.0.0.1", "A")));
    Feed(r, Sap(b, Sdp("cam 2 1 IN IP4 10.0.0.1", "B")));
    // Copies the hash 0x0202 along with the source. Both announcements carry the same source, so
    // only the hash tells them apart once the text has no origin line.
    SapHeader deletion = b;
    deletion.flags = 0x24;
    Feed(r, Sap(deletion, "v=0\ns=gone\n"));
    std::vector<SdpSession> s;
    r.GetSessions(&s);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].Name(), "A");
    // A zero hash names nothing.
    deletion = a;
    deletion.flags = 0x24;
    // The source still matches session A, so a reader that went by the source alone would remove
    // it.
    deletion.hash = 0;
    Feed(r, Sap(deletion, "v=0\n"));
    EXPECT_EQ(Count(r), 1u);
}

TEST(CSAPReader, OpenRefusesMissingAddressAndPort)
{
    CSAPReader r;
    // A missing address gives -1, whether null or empty, and a missing port -2, so a caller can
    // tell which one to report.
    EXPECT_EQ(r.Open(nullptr, 9875), -1);
    EXPECT_EQ(r.Open("", 9875), -1);
    EXPECT_EQ(r.Open(CSAPReader::kDefaultGroup, 0), -2);
}

// ffmpeg's SAP muxer announces its RTP stream when it starts and sends a
// deletion when it ends.
TEST(CSAPReader, FfmpegAnnouncementsInANamespace)
{
    QB_REQUIRE_TOOLS("ffmpeg");
    // Starts the test at the end inside a private network, so that real announcements on the host
    // can't reach it and its own don't get out.
    RunInNetNamespace(kVethSetup, "CSAPReaderNs.*");
}

namespace
{
// Tells the test about every datagram handled.
class CWatchedReader : public CSAPReader
{
public:
    // Close has to run here and not only in the base class: an OnData still at work could
    // otherwise touch m_lock and m_seen after they are destroyed.
    ~CWatchedReader() override { Close(); }
    int OnData(CMcastSock* socket, const sockaddr_in& sender, const uint8_t* data, int length) override
    {
        // The base class handles the datagram first, so the sessions fetched next already reflect
        // it. m_lock is taken only afterwards and isn't held during calls into the reader.
        int r = CSAPReader::OnData(socket, sender, data, length);
        std::vector<SdpSession> now;
        GetSessions(&now);
        std::scoped_lock lock(m_lock);
        ++m_datagrams;
        // Keeps the first sessions found, because the deletion at the end of the stream empties
        // the reader before the test looks.
        if (!now.empty() && m_seen.empty())
            m_seen = now;
        m_current = now.size();
        m_changed.notify_all();
        return r;
    }
    // Waits until `done` holds; false after a generous bound.
    template <class F> bool WaitFor(F done)
    {
        std::unique_lock lock(m_lock);
        // The condition runs with m_lock held, so it may read the members directly but must not
        // lock again.
        return m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return done(*this); });
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_datagrams = 0;            // guarded by m_lock
    std::vector<SdpSession> m_seen; // guarded by m_lock: the first sessions stored
    size_t m_current = 0;           // guarded by m_lock
};
} // namespace

TEST(CSAPReaderNs, AnnouncedThenDeletedByFfmpeg)
{
    if (!InNetNamespace())
        GTEST_SKIP() << "runs inside the namespace made by CSAPReader.FfmpegAnnouncementsInANamespace";
    CWatchedReader r;
    // Listening starts before ffmpeg does, so the first announcement can't be missed.
    ASSERT_EQ(r.Open(CSAPReader::kDefaultGroup, CSAPReader::kDefaultPort), 0);
    int status = -1;
    // Returns only when ffmpeg has ended, by which time the announcement and the deletion have
    // been sent. The address is quoted because the shell would take its & as the end of the
    // command, and the announce group and port must be the ones opened above.
    std::string output =
        RunCommand("ffmpeg -hide_banner -loglevel error -re -f lavfi -i "
                   "testsrc=size=64x48:rate=10 -t 1 -c:v mpeg4 -metadata title=Gate -f sap "
                   "'sap://239.77.5.6:5004?announce_addr=224.2.127.254&announce_port=9875' 2>&1",
                   &status);
    ASSERT_EQ(status, 0) << output;
    // m_current is also 0 before anything arrives, so m_seen has to be filled too before an empty
    // reader means a deletion. The wait is needed because datagrams may still be in handling when
    // ffmpeg exits.
    ASSERT_TRUE(r.WaitFor([](CWatchedReader& w) { return !w.m_seen.empty() && w.m_current == 0; }))
        << "announcement and deletion not both handled";
    // Closed first, because m_seen is read without the lock from here on.
    r.Close();
    ASSERT_EQ(r.m_seen.size(), 1u);
    SdpVideoStream v;
    ASSERT_TRUE(r.m_seen[0].GetVideoStream(&v)) << r.m_seen[0].Text();
    // The title given to ffmpeg arrives as the session name; address and port are those of the RTP
    // stream, not of the announcement.
    EXPECT_EQ(v.sessionName, "Gate");
    EXPECT_EQ(v.address, "239.77.5.6");
    EXPECT_EQ(v.port, 5004);
    EXPECT_TRUE(v.rtp);
    EXPECT_EQ(v.payloadType, 96);
}
