// The unicast transmitter and the unicast watch, with a watch whose
// reachability the test decides.
#include "base/net/CLCDevUniTx.h"
#include "base/net/CLCUnicastWatch.h"

#include "DeviceTestUtil.h"
#include "RtpTestNet.h"
#include "tests/support/Oracle.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace
{
// Replaces the network probes with two sets the test fills: attached decides whether a machine
// gets checked, answering whether it is reachable.
class CFakeWatch : public CLCUnicastWatch
{
public:
    // Checks only when a test asks for them.
    CFakeWatch() : CLCUnicastWatch(100000000, 100000000) {}
    // The watching thread calls the overrides here and reads the two sets, so it must have stopped
    // before this part of the object is gone.
    ~CFakeWatch() override { StopWatching(); }
    bool IsOnAttachedNetwork(uint32_t a) override { return attached.count(ntohl(a)) != 0; }
    bool PingOnce(uint32_t a) override { return answering.count(ntohl(a)) != 0; }
    // Addresses come in host order here, unlike in the two functions above, so they are compared
    // with the set without conversion.
    std::set<uint32_t> FindUnreachable(const std::set<uint32_t>& machines) override
    {
        std::set<uint32_t> r;
        for (uint32_t m : machines)
            if (!answering.count(m))
                r.insert(m);
        return r;
    }
    std::set<uint32_t> attached, answering; // host order
};

// Records the watch's reports as text in the order they come, so that a test can compare the whole
// sequence.
class CClient : public CLCUnicastWatch::WatchIfc
{
public:
    void MachineUp(const sockaddr_in& a) override { events.push_back("up " + Text(a)); }
    void MachineDown(const sockaddr_in& a) override { events.push_back("down " + Text(a)); }
    static std::string Text(const sockaddr_in& a)
    {
        char t[16];
        inet_ntop(AF_INET, &a.sin_addr, t, sizeof t);
        return t;
    }
    std::vector<std::string> events;
};

// Gives the address in host order, as the sets of the fake watch and CheckMachines expect it.
uint32_t Host(const char* text)
{
    return ntohl(Ipv4(text).sin_addr.s_addr);
}

// Returns a bare descriptor, which the caller has to put into a CFd.
int BoundUdp(int port)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = Loopback(port);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return fd;
}

// Datagrams waiting on `fd`, read without blocking.
std::vector<std::vector<uint8_t>> Received(int fd, size_t expected)
{
    std::vector<std::vector<uint8_t>> r;
    // Waits up to ten seconds for each datagram. On a timeout the result is shorter than expected,
    // and reading stops at the expected number, so a further datagram would stay in the socket.
    while (r.size() < expected)
    {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0)
            break;
        std::vector<uint8_t> b(2000);
        ssize_t n = recv(fd, b.data(), b.size(), 0);
        // Cut to the received length, so that size() is the length of the packet.
        b.resize(static_cast<size_t>(n));
        r.push_back(b);
    }
    return r;
}
} // namespace

TEST(CLCUnicastWatch, RegistrationsAndChecks)
{
    SPtr<CFakeWatch> w(new CFakeWatch);
    CClient client;
    w->AddClient(&client);
    w->attached = {Host("10.1.0.5"), Host("10.1.0.6")};
    w->answering = {Host("10.1.0.5")};
    struct Row
    {
        const char* name;
        const char* address;
        bool reachable;
    };
    const Row rows[] = {
        {"routed network: not checked", "192.0.2.1", true},
        {"attached, answers", "10.1.0.5", true},
        {"attached, silent", "10.1.0.6", false},
        {"multicast group", "239.1.1.1", true},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        // Only an attached machine that stays silent is reported as unreachable; one behind a
        // router, or a multicast group, counts as up without being asked.
        EXPECT_EQ(w->AddMachine(Ipv4(r.address)), r.reachable);
        EXPECT_EQ(w->IsDown(Ipv4(r.address).sin_addr.s_addr), !r.reachable);
    }
    EXPECT_TRUE(w->IsWatching());
    // Two users of one host: one machine, used twice.
    EXPECT_TRUE(w->AddMachine(Ipv4("10.1.0.5", 7000)));
    // The count is kept per address in network order and ignores the port, so port 7000 adds a
    // second use and not a second machine.
    EXPECT_EQ(w->GetMachines()[Ipv4("10.1.0.5").sin_addr.s_addr], 2u);
    // The silent one starts answering, the other stops: one event each,
    // and none again on the next check.
    w->answering = {Host("10.1.0.6")};
    const std::set<uint32_t> checked = {Host("10.1.0.5"), Host("10.1.0.6")};
    w->CheckMachines(checked);
    w->CheckMachines(checked);
    // The machine that came up is reported before the one that went down, although its address is
    // the higher one.
    EXPECT_EQ(client.events, (std::vector<std::string>{"up 10.1.0.6", "down 10.1.0.5"}));
    // Removing every registration stops the thread; a new one restarts it.
    for (const char* a : {"192.0.2.1", "10.1.0.5", "10.1.0.5", "10.1.0.6"})
        w->RemoveMachine(Ipv4(a));
    // The multicast group is still registered, and even a machine that is never checked keeps the
    // thread going.
    EXPECT_TRUE(w->IsWatching());
    w->RemoveMachine(Ipv4("239.1.1.1"));
    EXPECT_FALSE(w->IsWatching());
    w->AddMachine(Ipv4("192.0.2.1"));
    EXPECT_TRUE(w->IsWatching());
    w->RemoveMachine(Ipv4("192.0.2.1"));
    // client is destroyed before w, which holds its address, so it has to be unregistered first.
    w->RemoveClient(&client);
}

TEST(CLCDevUniTx, DestinationsAndWatch)
{
    SPtr<CFakeWatch> w(new CFakeWatch);
    w->attached = {Host("127.0.0.1")};
    w->answering = {Host("127.0.0.1")};
    const int portA = FreePort(SOCK_DGRAM), portB = FreePort(SOCK_DGRAM);
    CFd a(BoundUdp(portA)), b(BoundUdp(portB));
    SPtr<CLCDevUniTx> tx(new CLCDevUniTx(false, true, w));
    tx->Open(SockParams(DevTypeUdpMulticast, portA));
    // portB is connected twice. That makes two destinations, the second with two uses, which the
    // removals at the end rely on.
    for (int port : {portA, portB, portB})
        EXPECT_EQ(tx->Connect(SPtr<CLCConnectionInfo>(new CLCConnectionInfo("127.0.0.1", port)), 60000), 1);
    EXPECT_EQ(tx->GetDestinationCount(), 2u);
    const uint8_t payload[5] = {1, 2, 3, 4, 5};
    ASSERT_EQ(tx->Write(payload, 5), 5);
    auto ra = Received(a.Get(), 1), rb = Received(b.Get(), 1);
    ASSERT_EQ(ra.size(), 1u);
    ASSERT_EQ(rb.size(), 1u);
    EXPECT_EQ(ra[0], rb[0]);
    // A 12-byte RTP header and the 5 payload bytes.
    ASSERT_EQ(ra[0].size(), 17u);
    // RTP version 2 in the top two bits, with no padding, no extension and no contributing
    // sources.
    EXPECT_EQ(ra[0][0], 0x80);
    EXPECT_EQ(ra[0][1], 0x00); // payload type 0, marker bit of 96 is 0
    // The host stops answering: both destinations pause, packets drop.
    w->answering.clear();
    w->CheckMachines({Host("127.0.0.1")});
    // Write still reports all 5 bytes while the destinations are paused; the empty queue below
    // shows that the packet is not kept for later.
    ASSERT_EQ(tx->Write(payload, 5), 5);
    tx->FlushTx();
    EXPECT_EQ(tx->GetQueuedCount(), 0u);
    w->answering = {Host("127.0.0.1")};
    w->CheckMachines({Host("127.0.0.1")});
    ASSERT_EQ(tx->Write(payload, 3), 3);
    // 12 + 3 bytes. The shorter payload tells this packet from the dropped one, which would have
    // been 17 bytes long and first in the socket.
    EXPECT_EQ(Received(a.Get(), 1)[0].size(), 15u);
    EXPECT_EQ(Received(b.Get(), 1)[0].size(), 15u);
    // Connected twice, removed once: kept; removed again: gone.
    auto info = SPtr<CLCConnectionInfo>(new CLCConnectionInfo("127.0.0.1", portB));
    EXPECT_EQ(tx->RemoveConnection(info), 1);
    EXPECT_EQ(tx->GetDestinationCount(), 2u);
    EXPECT_EQ(tx->RemoveConnection(info), 1);
    EXPECT_EQ(tx->GetDestinationCount(), 1u);
    EXPECT_EQ(tx->RemoveConnection(info), 0);
    tx->Close();
    EXPECT_EQ(tx->Close(), 0);
    // Close also gave back the registration for portA, which was never removed by hand.
    EXPECT_TRUE(w->GetMachines().empty());
}

TEST(CLCDevUniTx, OneMulticastGroupAtATime)
{
    QB_REQUIRE(HaveLoopbackMulticast(), "loopback multicast in a network namespace");
    SPtr<CFakeWatch> w(new CFakeWatch);
    const int port = FreePort(SOCK_DGRAM);
    SPtr<CLCDevUniTx> tx(new CLCDevUniTx(false, true, w));
    tx->Open(SockParams(DevTypeUdpMulticast, port));
    auto g1 = SPtr<CLCConnectionInfo>(new CLCConnectionInfo("239.9.9.1", port));
    auto g2 = SPtr<CLCConnectionInfo>(new CLCConnectionInfo("239.9.9.2", port));
    tx->Connect(g1, 0);
    EXPECT_TRUE(tx->HasGroupSocket());
    // The group stream has a synchronization source of its own, separate from that of the unicast
    // stream.
    EXPECT_NE(tx->GetGroupSsrc(), tx->GetSSRC());
    tx->Connect(g2, 0);
    // The second group is not taken while the first is in use: the removal of g1 below still finds
    // it and frees the group socket.
    EXPECT_EQ(tx->GetDestinations().size(), 1u);
    EXPECT_EQ(tx->RemoveConnection(g1), 1);
    EXPECT_FALSE(tx->HasGroupSocket());
    // With no group left, the one passed over before is now accepted.
    tx->Connect(g2, 0);
    EXPECT_TRUE(tx->HasGroupSocket());
    EXPECT_EQ(tx->GetDestinations().size(), 1u);
    tx->Close();
}
