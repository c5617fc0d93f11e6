// Self-reconnecting TCP device against a server the test stops and
// restarts, and in server mode against plain clients.
#include "base/net/CLCDevTCP_Ex.h"

#include "tests/support/TestLogger.h"

#include "DeviceTestUtil.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
// Counts log lines, not occurrences: a line that holds the text twice adds one.
size_t CountLines(const std::string& text)
{
    size_t n = 0;
    for (const auto& l : TestLog().Lines())
        if (l.find(text) != std::string::npos)
            ++n;
    return n;
}

// Waits for the device's connected flag to become `on`, for at most 10 s.
bool WaitConnected(CLCDevTCP_Ex& d, bool on)
{
    // Nobody signals this event, so each Wait(10) is a plain pause of 10 ms; 1000 of them make the
    // 10 s limit.
    CEvent never;
    for (int i = 0; i < 1000 && d.IsConnected() != on; ++i)
        never.Wait(10);
    return d.IsConnected() == on;
}
} // namespace

TEST(CLCDevTCP_Ex, ClientReconnectsAfterTheServerComesBack)
{
    // The log is shared between tests, and lines left by an earlier one would spoil the exact
    // count below.
    TestLog().Clear();
    int port = FreePort();
    SPtr<CLCDevTCP_Ex> d(new CLCDevTCP_Ex(false));
    // The 300 ms wait below leaves room for about six retries at this interval, enough to show
    // that repeated failures add no further log line.
    d->m_reconnectIntervalMs = 50;
    d->StartConnect("127.0.0.1", port);

    // Peer down: nothing goes through and the failure is logged once.
    char b[8];
    EXPECT_EQ(d->Write("x", 1), 0);
    EXPECT_EQ(d->Read(b, sizeof b, 1), 0);
    for (int i = 0; i < 1000 && CountLines("Cannot open connection") == 0; ++i)
        std::this_thread::yield();
    {
        CEvent never;
        never.Wait(300); // several more attempts fail meanwhile
    }
    EXPECT_EQ(CountLines("CLCDevTCP_Ex: Cannot open connection to address: 127.0.0.1:" + std::to_string(port)), 1u);

    CFd listener(ListenOn(port));
    ASSERT_GE(listener.Get(), 0);
    // Blocks until the device's next retry reaches the new listener. The device may set its flag a
    // little after that, hence the wait that follows.
    CFd peer(accept(listener.Get(), nullptr, nullptr));
    ASSERT_TRUE(WaitConnected(*d, true));
    EXPECT_TRUE(TestLog().Contains("CLCDevTCP_Ex: connection to 127.0.0.1:" + std::to_string(port) + " OK"));
    EXPECT_EQ(d->Write("hello", 5), 5);
    EXPECT_EQ(ReadSome(peer.Get(), 5), "hello");

    // The server drops the connection with a reset and comes back.
    linger hard{1, 0};
    // Linger switched on with a time of zero makes the close send a reset instead of an orderly
    // end of stream.
    setsockopt(peer.Get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    peer.Reset();
    // The listener stayed open, so the device's own reconnect lands here. It must have noticed the
    // reset before that, which is why the log can be checked without waiting.
    peer.Reset(accept(listener.Get(), nullptr, nullptr));
    ASSERT_GE(peer.Get(), 0);
    EXPECT_TRUE(TestLog().Contains("CLCDevTCP_Ex: Reconnection request: 127.0.0.1:" + std::to_string(port) +
                                   ", error: Socket error : An existing connection was forcibly closed"));
    ASSERT_TRUE(WaitConnected(*d, true));
    ASSERT_TRUE(SendAll(peer.Get(), "again"));
    ASSERT_TRUE(d->GetRxEvent()->Wait(10000));
    char got[5];
    ASSERT_TRUE(d->ReadExact(got, 5, 10000));
    EXPECT_EQ(std::string(got, 5), "again");
    d->StopConnect(3000);
    EXPECT_FALSE(d->IsConnected());
}

TEST(CLCDevTCP_Ex, ServerServesOneClientAfterAnother)
{
    int port = FreePort();
    SPtr<CLCDevTCP_Ex> d(new CLCDevTCP_Ex(true));
    d->StartConnect("127.0.0.1", port);
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        CFd client;
        // StartConnect returns before the port is sure to be listening, so refused attempts are
        // repeated, up to a fixed number.
        for (int i = 0; i < 100000 && client.Get() < 0; ++i)
        {
            client.Reset(ConnectTo(port));
            if (client.Get() < 0)
                std::this_thread::yield();
        }
        ASSERT_GE(client.Get(), 0);
        ASSERT_TRUE(WaitConnected(*d, true));
        ASSERT_TRUE(SendAll(client.Get(), "req"));
        ASSERT_TRUE(d->GetRxEvent()->Wait(10000));
        char b[3];
        int got = 0;
        // TCP may deliver the three bytes in pieces. After a first read of one byte, the next goes
        // to b + 1 with room for two.
        while (got < 3 && d->GetRxEvent()->Wait(10000))
            got += d->Read(b + got, 3 - got, 1);
        EXPECT_EQ(std::string(b, 3), "req");
        EXPECT_EQ(d->Write("ans", 3), 3);
        EXPECT_EQ(ReadSome(client.Get(), 3), "ans");
        client.Reset();
        // The flag must drop before the next round, or that round's wait for a connection could be
        // met by the client that has just left.
        ASSERT_TRUE(WaitConnected(*d, false));
    }
    d->StopConnect(3000);
}

TEST(CLCDevTCP_Ex, ServerOnAPortInUseStopsServing)
{
    TestLog().Clear();
    int port = FreePort();
    // Holding the port with a listener makes the device's own attempt to listen fail.
    CFd holder(ListenOn(port));
    ASSERT_GE(holder.Get(), 0);
    SPtr<CLCDevTCP_Ex> d(new CLCDevTCP_Ex(true));
    d->StartConnect("127.0.0.1", port);
    for (int i = 0; i < 100000 && !TestLog().Contains("CLCDevTCP_Ex: Connect server exception: "); ++i)
        std::this_thread::yield();
    EXPECT_TRUE(TestLog().Contains(
        "CLCDevTCP_Ex: Connect server exception: Socket error : Only one usage of each socket address"));
    char b;
    // The failure is logged by the serving side and not passed on to the caller: Read simply finds
    // nothing.
    EXPECT_EQ(d->Read(&b, 1, 1), 0);
    d->StopConnect(3000);
}
