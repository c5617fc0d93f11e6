// TCP byte device against plain POSIX peers on the loop-back address.
#include "base/net/CLCDevTCP.h"

#include "DeviceTestUtil.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>
#include <vector>

namespace
{
// Both ends of one connection. Members are destroyed in reverse order, so the peer goes before the
// device.
struct Connected
{
    SPtr<CLCDevTCP> device{new CLCDevTCP};
    CFd peer;
};

// A device connected as a client to a peer accepted by the test.
void ConnectClient(Connected& c)
{
    int port = FreePort();
    CFd listener(ListenOn(port));
    // A fatal assertion needs a function returning void and leaves only this one, so the result
    // travels through c and a caller carries on even after a failure here.
    ASSERT_GE(listener.Get(), 0);
    c.device->Open(SockParams(DevTypeTcp, port));
    // The system completes the handshake in the listener's backlog, so Connect can succeed before
    // accept is called and one thread can play both sides.
    ASSERT_EQ(c.device->Connect(new CLCConnectionInfo("127.0.0.1"), 1000), 1);
    c.peer.Reset(accept(listener.Get(), nullptr, nullptr));
    ASSERT_GE(c.peer.Get(), 0);
}
} // namespace

TEST(CLCDevTCP, ClientExchangesBytesBothWays)
{
    Connected c;
    ConnectClient(c);
    EXPECT_EQ(c.device->Write("hello", 5), 5);
    EXPECT_EQ(ReadSome(c.peer.Get(), 5), "hello");
    ASSERT_TRUE(SendAll(c.peer.Get(), "world!"));
    char buf[6] = {};
    ASSERT_TRUE(c.device->ReadExact(buf, 6, 10000));
    EXPECT_EQ(std::string(buf, 6), "world!");
    EXPECT_EQ(c.device->GetRxCount(), 0);
}

TEST(CLCDevTCP, PeerClosingSignalsTheLinkAndKeepsTheBytes)
{
    Connected c;
    ConnectClient(c);
    ASSERT_TRUE(SendAll(c.peer.Get(), "last words"));
    c.peer.Reset();
    ASSERT_TRUE(c.device->GetLinkEvent().Wait(10000));
    // An orderly close signals the link event but is not an error, so the next Read does not
    // throw.
    EXPECT_FALSE(c.device->HasPendingError());
    char buf[32] = {};
    // Bytes received before the close stay readable: the request is for 32 and the answer is the
    // 10 that were sent.
    EXPECT_EQ(c.device->Read(buf, sizeof buf, 1), 10);
    EXPECT_EQ(std::string(buf, 10), "last words");
}

TEST(CLCDevTCP, ReceiveErrorIsThrownAtTheNextCallOnce)
{
    Connected c;
    ConnectClient(c);
    // With linger on and a time of zero, closing the socket aborts the connection.
    linger hard{1, 0};
    setsockopt(c.peer.Get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    c.peer.Reset(); // a reset, not an orderly close
    ASSERT_TRUE(c.device->GetLinkEvent().Wait(10000));
    uint32_t extra = 0;
    char b;
    // The receive error is kept until a caller comes along; Read throws it as code 9, with the
    // cause, 10054, in the extra value.
    EXPECT_EQ(ThrownCode([&] { c.device->Read(&b, 1, 1); }, &extra), 9);
    EXPECT_EQ(extra, 10054u);
    // Throwing the error used it up. ThrownCode gives -1 when nothing is thrown.
    EXPECT_EQ(ThrownCode([&] { c.device->Read(&b, 1, 1); }), -1);
}

TEST(CLCDevTCP, ReadExactBeyondTheRingArrivesInOrder)
{
    Connected c;
    ConnectClient(c);
    // With 100000 bytes more than the ring can hold, ReadExact has to empty the ring while the
    // receiving side goes on filling it.
    const int total = CLCDevTCP::kRingSize + 100000;
    std::vector<uint8_t> data(static_cast<size_t>(total));
    // i * 7 alone repeats every 256 bytes; the i / 251 term shifts the pattern so that a lost or
    // moved block shows. Byte 0 is 0, while byte 256 is 1792 + 1, which is 1 after the cast.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7 + i / 251);
    // send can block once the socket buffers and the ring are full, so it needs a thread of its
    // own while this one reads.
    std::thread sender([&] {
        size_t at = 0;
        while (at < data.size())
        {
            // send may take only part of the data, hence the running offset. MSG_NOSIGNAL turns a
            // closed connection into an error return instead of a signal that would end the
            // process.
            ssize_t n = send(c.peer.Get(), data.data() + at, data.size() - at, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            at += static_cast<size_t>(n);
        }
    });
    std::vector<uint8_t> got(data.size());
    bool ok = false;
    // Catching the exception here makes sure join is reached; destroying a thread that is still
    // joinable would terminate the program.
    int code = ThrownCode([&] { ok = c.device->ReadExact(got.data(), total, 30000); });
    sender.join();
    EXPECT_EQ(code, -1);
    ASSERT_TRUE(ok);
    EXPECT_EQ(got, data);
}

// Connects to a server whose listening socket appears some time after
// `waiting` starts, however busy the machine. A wait that ends first has
// failed to listen (-1 then); giving up earlier would leave the wait
// blocked on a client forever.
template <typename T>
int ConnectWhileWaiting(int port, std::future<T>& waiting)
{
    for (;;)
    {
        int fd = ConnectTo(port);
        // The zero wait only asks for the state and does not block. The future must come from
        // std::launch::async: a deferred one would never report ready here, nor start to listen.
        if (fd >= 0 || waiting.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
            return fd;
        std::this_thread::yield();
    }
}

TEST(CLCDevTCP, ServerWaitServesOneClientAndRecordsThePeer)
{
    int port = FreePort();
    SPtr<CLCDevTCP> server(new CLCDevTCP);
    SPtr<CLCSockData> params = SockParams(DevTypeTcp, port);
    server->Open(params);
    // Wait(-1) has no time limit and blocks until a client comes, so it runs on another thread
    // while this one connects.
    auto waiting = std::async(std::launch::async, [&] { return server->Wait(-1); });
    CFd client(ConnectWhileWaiting(port, waiting));
    ASSERT_GE(client.Get(), 0);
    ASSERT_EQ(waiting.get(), 1);
    // Wait writes the peer's address into the very settings object given to Open. Reading it is in
    // order only after waiting.get(), when the other thread has finished.
    EXPECT_STREQ(params->m_peerAddress, "127.0.0.1");
    EXPECT_GT(params->m_peerPort, 0);
    ASSERT_TRUE(SendAll(client.Get(), "ping"));
    char buf[4];
    ASSERT_TRUE(server->ReadExact(buf, 4, 10000));
    EXPECT_EQ(std::string(buf, 4), "ping");
    // The listening socket is gone after Wait: a second client is refused.
    EXPECT_LT(ConnectTo(port), 0);
}

TEST(CLCDevTCP, WaitTimesOutWithoutAClient)
{
    SPtr<CLCDevTCP> server(new CLCDevTCP);
    int port = FreePort();
    server->Open(SockParams(DevTypeTcp, port));
    EXPECT_EQ(server->Wait(1500), -1);
    // The listening socket is closed after a timeout as well, not just after a client was served.
    EXPECT_LT(ConnectTo(port), 0);
}

TEST(CLCDevTCP, AcceptYieldsOneDevicePerClient)
{
    int port = FreePort();
    SPtr<CLCDevTCP> listener(new CLCDevTCP);
    listener->Open(SockParams(DevTypeTcp, port));
    // With no client the call gives up and returns an empty pointer; the listener stays usable for
    // the rounds below.
    EXPECT_FALSE(listener->Accept(5000));
    std::vector<CFd> clients;
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        // Each accepted client gets a device of its own. The second round shows that closing the
        // first device leaves the listener able to accept again.
        auto accepted = std::async(std::launch::async, [&] { return listener->Accept(-1); });
        CFd client(ConnectWhileWaiting(port, accepted));
        SPtr<CLCDevTCP> device = accepted.get();
        ASSERT_TRUE(device);
        std::string text = "client " + std::to_string(round);
        ASSERT_TRUE(SendAll(client.Get(), text));
        std::string got(text.size(), 0);
        ASSERT_TRUE(device->ReadExact(got.data(), static_cast<int>(got.size()), 10000));
        EXPECT_EQ(got, text);
        device->Close();
    }
}

TEST(CLCDevTCP, OpenAndConnectRefuseBadParameters)
{
    struct Case
    {
        const char* name;
        int32_t type;
        int port;
        const char* address;
        int code;
    } cases[] = {
        {"refused socket type", 9, 1, "127.0.0.1", 38},
        {"type 10", 10, 1, "127.0.0.1", 37},
        {"serial type", 2, 1, "127.0.0.1", 37},
        {"udp type on tcp", 8, 1, "127.0.0.1", 37},
        {"port 0", 7, 0, "127.0.0.1", 50},
        {"name starting with a digit", 7, 1, "1host", 49},
        {"empty name", 7, 1, "", 49},
        {"refused connection", 7, FreePort(), "127.0.0.1", 9},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        SPtr<CLCDevTCP> d(new CLCDevTCP);
        // One lambda covers both calls, so a row does not tell which of them threw. The last row
        // gets past the parameter checks and fails only because nothing listens on its port.
        EXPECT_EQ(ThrownCode([&] {
                      d->Open(SockParams(c.type, c.port));
                      d->Connect(new CLCConnectionInfo(c.address), 1000);
                  }),
                  c.code);
    }
}

TEST(CLCDevTCP, AllOnesAddressIsParsedNotRefusedAsUnresolved)
{
    SPtr<CLCDevTCP> d(new CLCDevTCP);
    d->Open(SockParams(DevTypeTcp, 9));
    uint32_t extra = 0;
    // This address has all bits set, the same value inet_addr returns for text it cannot parse.
    // Code 49 would mean that the two had been confused.
    int code = ThrownCode([&] { d->Connect(new CLCConnectionInfo("255.255.255.255"), 1000); }, &extra);
    // The system refuses a stream connection to the broadcast address; the
    // text itself was accepted.
    EXPECT_EQ(code, 9);
}

TEST(CLCDevTCP, ReadExactBeforeAnyConnectionIsFalseWithoutThrowing)
{
    SPtr<CLCDevTCP> d(new CLCDevTCP);
    d->SetPendingError(new CLCDeviceException(11, 1, "x.cpp"));
    char b;
    // Without a connection ReadExact reports false and leaves the pending error in place, unlike
    // Read on a connected device, which throws the error and clears it.
    EXPECT_FALSE(d->ReadExact(&b, 1, 0));
    EXPECT_TRUE(d->HasPendingError());
}
