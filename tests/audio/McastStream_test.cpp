// The stream connections: descriptions, a receive connect without a QoS
// phase, a repeated identical send connect, the packet size cap, and a
// packet too large for the reader's buffer that is lost, not stuck.
#include "audio/McastStream.h"

#include "base/net/CLCDevUniTx.h"
#include "tests/base/net/DeviceTestUtil.h"
#include "tests/support/TestLogger.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace
{
// The address is stored in network byte order but the port as a plain number; SendRtp converts the
// same port value itself with htons.
McastStreamParams LoopbackStream(int port)
{
    McastStreamParams p;
    p.address = htonl(INADDR_LOOPBACK);
    p.port = port;
    p.rxOption = 1;
    return p;
}

// Sends one datagram over loopback: a 12-byte RTP header, then `payload` filler bytes. Only the
// first four header bytes are set, so the timestamp and the SSRC both read as 0x55555555.
void SendRtp(int port, uint16_t sequence, size_t payload)
{
    std::vector<uint8_t> d(12 + payload, 0x55);
    // Version 2 with no padding, extension or contributing sources, which keeps the header at
    // exactly 12 bytes.
    d[0] = 0x80;
    d[1] = 0;
    // RTP carries the sequence number high byte first: 0x0102 goes out as 01 02.
    d[2] = static_cast<uint8_t>(sequence >> 8);
    d[3] = static_cast<uint8_t>(sequence);
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    sendto(s, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    close(s);
}
} // namespace

TEST(McastStream, FreshDescriptions)
{
    SPtr<CMcastRx> rx(new CMcastRx);
    EXPECT_STREQ(rx->Describe(), "[IDLE 0.0.0.0:0:q0:w0:c0]");
    SPtr<CMcastTx> tx(new CMcastTx(true));
    EXPECT_STREQ(tx->Describe(), "[IDLE 0.0.0.0:0:q0:w0:c0]");
    struct Row
    {
        int state;
        const char* letter;
    };
    // 9 lies outside the four states with a letter and must still yield a text.
    for (Row r : {Row{0, "E"}, Row{1, "C"}, Row{2, "IDLE"}, Row{3, "P"}, Row{9, "UNKNOWN"}})
        EXPECT_STREQ(CMcastBase::StateLetter(r.state), r.letter);
}

TEST(McastStream, ReceiveConnectWithoutQosPhaseAndOversizedPacket)
{
    TestLog().Clear();
    const int port = FreePort(SOCK_DGRAM);
    SPtr<CMcastRx> rx(new CMcastRx);
    McastStreamParams p = LoopbackStream(port);
    p.qosType = 2; // a class, but no wait: no QoS phase
    ASSERT_EQ(rx->Connect(p, 0), McastOpened);
    EXPECT_TRUE(rx->IsConnected());
    EXPECT_FALSE(TestLog().Contains("QoS"));
    // The line is written with the new state already in place: C is the letter of state 1, and q2
    // repeats the qosType set above.
    EXPECT_TRUE(TestLog().Contains("MCast> Stream connection to [C 127.0.0.1:" + std::to_string(port) +
                                   ":q2:w0:c0] opened (res:6)"));
    // With its header the datagram has 3012 bytes, against a capacity of 2048.
    SendRtp(port, 1, 3000); // larger than the reader's buffer
    SendRtp(port, 2, 100);
    std::vector<uint8_t> buffer(2048);
    McastPacket packet;
    packet.buffer = buffer.data();
    packet.capacity = 2048;
    int exceptions = 0;
    int got = 0;
    const CEvent* ready = rx->GetDataEvent();
    ASSERT_NE(ready, nullptr);
    // A read that throws leaves got at 0, so the loop waits again for the second packet. It ends
    // on the first good read or when a wait runs out.
    while (got == 0 && ready->Wait(20000))
    {
        try
        {
            got = rx->ReadPacket(&packet);
        }
        catch (SPtr<CLCException>&)
        {
            ++exceptions;
        }
        // An oversized packet left at the head of the queue would throw on each pass and keep the
        // loop running; the second exception ends the test instead.
        ASSERT_LE(exceptions, 1) << "the oversized packet stayed in the queue";
    }
    EXPECT_EQ(exceptions, 1);
    // The second datagram has 112 bytes, of which the 12 header bytes are not counted. The byte
    // count below follows the same rule and leaves out the lost packet.
    EXPECT_EQ(got, 100);
    EXPECT_EQ(packet.sequence, 2);
    EXPECT_EQ(rx->GetByteCount(), 100u);
    rx->Disconnect();
    EXPECT_EQ(rx->GetState(), CMcastBase::StateIdle);
    EXPECT_STREQ(rx->Describe(), "[IDLE 0.0.0.0:0:q0:w0:c0]");
}

TEST(McastStream, SendConnectRepeatedAndPacketSizeCap)
{
    TestLog().Clear();
    SPtr<CMcastTx> tx(new CMcastTx(true));
    McastStreamParams p = LoopbackStream(FreePort(SOCK_DGRAM));
    p.bitRate = 256000;
    p.packetSize = 60000;
    ASSERT_EQ(tx->Connect(p, 0), McastOpened);
    EXPECT_EQ(tx->GetPacketSize(), CMcastTx::kMaxTxPacketSize);
    // Pacing runs 5 percent above the bit rate: 268800 for 256000.
    EXPECT_DOUBLE_EQ(tx->GetPacing(), 256000 * 1.05);
    // Checked before the second connect, so that the line found afterwards can come only from the
    // repeated call.
    EXPECT_FALSE(TestLog().Contains("MCast> Stream already opened"));
    EXPECT_EQ(tx->Connect(p, 0), McastOpened);
    EXPECT_TRUE(TestLog().Contains("MCast> Stream already opened"));
    tx->Disconnect();
    EXPECT_FALSE(tx->IsConnected());
}

TEST(McastStream, FailedConnectWritesTheNetworkDiagnosis)
{
    TestLog().Clear();
    SPtr<CMcastRx> rx(new CMcastRx);
    EXPECT_EQ(rx->Connect(LoopbackStream(0), 0), McastConnectFailed); // port 0 is refused
    EXPECT_EQ(rx->GetState(), CMcastBase::StateError);
    // The description still carries P, the letter of state 3, with the address that was tried.
    EXPECT_TRUE(TestLog().Contains("MCast> Stream connection to [P 127.0.0.1:0:q0:w0:c0] failed with code"));
    EXPECT_TRUE(TestLog().Contains("---------------- Available Network Adapters --------------"));
    EXPECT_TRUE(TestLog().Contains("     IP Address:       127.0.0.1"));
    EXPECT_TRUE(TestLog().Contains("System-wide IP connections information"));
    EXPECT_TRUE(TestLog().Contains("UDP open ports ("));
    EXPECT_TRUE(TestLog().Contains("TCP connections ("));
    // A failed connect leaves the device for the next attempt, which works.
    const int port = FreePort(SOCK_DGRAM);
    EXPECT_EQ(rx->Connect(LoopbackStream(port), 0), McastOpened);
}
