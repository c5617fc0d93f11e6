// Multicast UDP device. The cases run in a network namespace that the test
// makes (a veth pair, no outside network): the test program runs itself
// again inside it with a filter for the namespace cases. Where namespaces
// cannot be made, the cases are skipped.
#include "base/net/CLCMcastSockDev.h"

#include "tests/support/NetNamespace.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include "DeviceTestUtil.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <cstdlib>
#include <functional>

namespace
{
const char kGroup[] = "239.77.1.2";
} // namespace

TEST(CLCMcastSockDev, GroupDatagramsInANamespace)
{
    RunInNetNamespace(kVethSetup, "CLCMcastSockDevNs.Receives*");
}

TEST(CLCMcastSockDev, LoopbackOnlyMachineCannotJoin)
{
    RunInNetNamespace("ip link set lo up", "CLCMcastSockDevNs.LoopbackOnly*");
}

TEST(CLCMcastSockDevNs, ReceivesGroupDatagramsAndClosesCleanly)
{
    if (!InNetNamespace())
        GTEST_SKIP() << "runs inside the namespace made by CLCMcastSockDev";
    int port = FreePort(SOCK_DGRAM);
    SPtr<CLCMcastSockDev> d(new CLCMcastSockDev);
    d->Open(SockParams(DevTypeUdpMulticast, port));
    ASSERT_EQ(d->Connect(new CLCConnectionInfo(kGroup), 60000), 1);
    // Joined on the veth peer only, it sees what the device sends out of v0.
    CFd tap(socket(AF_INET, SOCK_DGRAM, 0));
    int one = 1;
    setsockopt(tap.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in tapLocal{};
    tapLocal.sin_family = AF_INET;
    tapLocal.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(bind(tap.Get(), reinterpret_cast<sockaddr*>(&tapLocal), sizeof tapLocal), 0);
    ip_mreq join{};
    inet_pton(AF_INET, kGroup, &join.imr_multiaddr);
    inet_pton(AF_INET, kVethPeerAddress, &join.imr_interface);
    ASSERT_EQ(setsockopt(tap.Get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join), 0);

    CFd sender(socket(AF_INET, SOCK_DGRAM, 0));
    in_addr iface{};
    inet_pton(AF_INET, kVethAddress, &iface);
    unsigned char loop = 1;
    setsockopt(sender.Get(), IPPROTO_IP, IP_MULTICAST_IF, &iface, sizeof iface);
    setsockopt(sender.Get(), IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, kGroup, &to.sin_addr);
    ASSERT_EQ(sendto(sender.Get(), "group", 5, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 5);

    ASSERT_TRUE(d->GetRxEvent()->Wait(10000));
    char buf[5];
    ASSERT_TRUE(d->GetRxCount() >= 5);
    EXPECT_EQ(d->Read(buf, 5, 1), 5);
    EXPECT_EQ(std::string(buf, 5), "group");
    // A received datagram leaves the device's destination alone: what it
    // writes still goes to the group, not back to the sender.
    EXPECT_EQ(d->Write("out", 3), 3);
    std::string seen;
    while (seen != "out")
    {
        pollfd p{tap.Get(), POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 10000), 1) << "nothing written to the group";
        char got[16];
        ssize_t n = recv(tap.Get(), got, sizeof got, 0);
        seen.assign(got, n > 0 ? static_cast<size_t>(n) : 0);
    }
    EXPECT_EQ(d->Close(), 1);
    EXPECT_FALSE(d->HasPendingError());
}

TEST(CLCMcastSockDevNs, LoopbackOnlyMachineThrowsCode9)
{
    if (!InNetNamespace())
        GTEST_SKIP() << "runs inside the namespace made by CLCMcastSockDev";
    SPtr<CLCMcastSockDev> d(new CLCMcastSockDev);
    d->Open(SockParams(DevTypeUdpMulticast, FreePort(SOCK_DGRAM)));
    EXPECT_EQ(ThrownCode([&] { d->Connect(new CLCConnectionInfo(kGroup), 0); }), 9);
    EXPECT_EQ(ThrownCode([&] {
                  SPtr<CLCMcastSockDev> wrong(new CLCMcastSockDev);
                  wrong->Open(SockParams(DevTypeUdp, 5000));
                  wrong->Connect(new CLCConnectionInfo(kGroup), 0);
              }),
              37);
}
