// UDP and UDP echo devices on the loop-back address.
#include "base/net/CLCDevUDP.h"

#include "base/net/CLCUDPEcho.h"

#include "DeviceTestUtil.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{
// Binding to port 0 lets the system choose a free port; getsockname finds out which, and the
// caller gets it through port.
CFd BoundUdp(int* port)
{
    CFd fd(socket(AF_INET, SOCK_DGRAM, 0));
    sockaddr_in a = Loopback(0);
    bind(fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    // The duplicate refers to the same socket, so the binding lives on in the returned descriptor
    // independently of the local one.
    return CFd(dup(fd.Get()));
}

bool SendTo(int fd, int port, const std::string& text)
{
    sockaddr_in to = Loopback(port);
    // An empty text sends a real datagram of length zero, and 0 == 0 counts as success; the empty
    // datagram test relies on this.
    return sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(text.size());
}

// A timeout or an error comes back as a marker text, so a comparison fails with a readable message
// instead of hanging. The buffer is large enough for a UDP datagram of the greatest length.
std::string ReceiveText(int fd)
{
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0)
        return "<nothing>";
    char buf[65536];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    return n < 0 ? "<error>" : std::string(buf, static_cast<size_t>(n));
}

class CUpperResponder : public CLCEchoResponderIfc
{
public:
    bool Respond(std::string& text) override
    {
        // The text is changed in place. The cast to unsigned char is needed because toupper is
        // undefined for negative values other than EOF.
        for (auto& c : text)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return true;
    }
};
} // namespace

TEST(CLCDevUDP, ClientSendsAndReceivesDatagrams)
{
    int peerPort = 0;
    CFd peer = BoundUdp(&peerPort);
    SPtr<CLCDevUDP> d(new CLCDevUDP);
    d->Open(SockParams(DevTypeUdp, peerPort));
    ASSERT_EQ(d->Connect(new CLCConnectionInfo("127.0.0.1"), 0), 1);
    EXPECT_EQ(d->Write("abc", 3), 3);
    sockaddr_in from{};
    socklen_t len = sizeof from;
    char buf[16];
    // The peer learns the device's address from this datagram and has no other way to know where
    // to send the answer.
    ASSERT_EQ(recvfrom(peer.Get(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len), 3);
    ASSERT_EQ(sendto(peer.Get(), "xyz", 3, 0, reinterpret_cast<sockaddr*>(&from), len), 3);
    ASSERT_TRUE(d->GetRxEvent()->Wait(10000));
    EXPECT_EQ(d->Read(buf, sizeof buf, 1), 3);
    EXPECT_EQ(std::string(buf, 3), "xyz");
}

TEST(CLCDevUDP, OversizedDatagramBecomesThePendingOverflow)
{
    int port = FreePort(SOCK_DGRAM);
    SPtr<CLCDevUDP> d(new CLCDevUDP);
    d->Open(SockParams(DevTypeUdp, port));
    ASSERT_EQ(d->Wait(0), 1);
    CFd sender(socket(AF_INET, SOCK_DGRAM, 0));
    ASSERT_TRUE(SendTo(sender.Get(), port, std::string(100, 'a')));
    ASSERT_TRUE(d->GetRxEvent()->Wait(10000));
    // The 100 bytes received first are still unread, so a datagram as large as the whole ring
    // cannot fit beside them.
    ASSERT_TRUE(SendTo(sender.Get(), port, std::string(CLCDevUDP::kRingSize, 'b')));
    // The receive thread ends on the overflow; its stop is then only asked
    // by Close, so wait for the error itself.
    for (int i = 0; i < 10000 && !d->HasPendingError(); ++i)
        d->GetLinkEvent().Wait(1);
    char buf[200];
    EXPECT_EQ(ThrownCode([&] { d->Read(buf, sizeof buf, 1); }), 11);
    // The overflow is thrown first and once; the 100 earlier bytes are still there afterwards. The
    // buffer has room for 200, so a result of 100 shows that no part of the large datagram was
    // stored.
    EXPECT_EQ(d->Read(buf, sizeof buf, 1), 100);
}

TEST(CLCUDPEcho, AnswersEveryDatagram)
{
    struct Case
    {
        const char* name;
        bool responder;
        // A std::string can carry a zero byte. The last row gives the length 5 explicitly, sends
        // all five bytes and gets back only the two before the zero, in upper case.
        std::string sent;
        std::string expected;
    } cases[] = {
        {"unchanged without responder", false, "where are you?", "where are you?"},
        {"rewritten by the responder", true, "where are you?", "WHERE ARE YOU?"},
        {"responder sees text to the first zero", true, std::string("ab\0cd", 5), "AB"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        int port = FreePort(SOCK_DGRAM);
        // The echo is given a plain pointer to this object, so it is declared first and thereby
        // destroyed after the echo.
        CUpperResponder upper;
        SPtr<CLCUDPEcho> echo(new CLCUDPEcho);
        if (c.responder)
            echo->SetResponder(&upper);
        echo->Open(SockParams(DevTypeUdp, port));
        ASSERT_EQ(echo->Wait(0), 1);
        CFd client(socket(AF_INET, SOCK_DGRAM, 0));
        ASSERT_TRUE(SendTo(client.Get(), port, c.sent));
        // The client was never bound by hand: its first send gave it a port, and the echo answers
        // to that port.
        EXPECT_EQ(ReceiveText(client.Get()), c.expected);
        echo->Close();
    }
}

TEST(CLCUDPEcho, EmptyDatagramEndsTheEchoWithAPendingError)
{
    int port = FreePort(SOCK_DGRAM);
    SPtr<CLCUDPEcho> echo(new CLCUDPEcho);
    echo->Open(SockParams(DevTypeUdp, port));
    ASSERT_EQ(echo->Wait(0), 1);
    CFd client(socket(AF_INET, SOCK_DGRAM, 0));
    ASSERT_TRUE(SendTo(client.Get(), port, ""));
    // The error is raised while the echo handles the datagram, some time after SendTo returns, so
    // the test polls for it.
    for (int i = 0; i < 10000 && !echo->HasPendingError(); ++i)
        echo->GetLinkEvent().Wait(1);
    EXPECT_TRUE(echo->HasPendingError());
    char b[4];
    EXPECT_EQ(ThrownCode([&] { echo->Read(b, 4, 1); }), 9);
}

TEST(CLCUDPEcho, WritingOperationsAreUnsupported)
{
    SPtr<CLCUDPEcho> echo(new CLCUDPEcho);
    uint8_t b = 0;
    EXPECT_EQ(ThrownCode([&] { echo->Write("x", 1); }), 38);
    EXPECT_EQ(ThrownCode([&] { echo->WriteByte(1); }), 38);
    // Reading single bytes and asking for the count are refused like the writes. The device is not
    // even open here, so the refusal does not depend on its state.
    EXPECT_EQ(ThrownCode([&] { echo->ReadByte(&b); }), 38);
    EXPECT_EQ(ThrownCode([&] { echo->GetRxCount(); }), 38);
    EXPECT_EQ(echo->Reset(), 0);
}
