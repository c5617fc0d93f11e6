// Multicast UDP device. The cases run in a network namespace that the test
// makes (a veth pair, no outside network): the test program runs itself
// again inside it with a filter for the namespace cases. Where namespaces
// cannot be made, the cases are skipped.
#include "base/net/CLCMcastSockDev.h"

#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include "DeviceTestUtil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace
{
const char kGroup[] = "239.77.1.2";
const char kVethAddress[] = "10.77.0.1";

bool InNamespace()
{
    return std::getenv("QB_IN_NETNS") != nullptr;
}

// Runs the namespace cases matching `filter` after `setup` (shell commands
// run inside the new namespace). Skips when the namespace cannot be made.
void RunInNamespace(const std::string& setup, const std::string& filter)
{
    QB_REQUIRE_TOOLS("unshare", "ip");
    std::string self = ReadFileText("/proc/self/cmdline").c_str();
    char exe[4096] = {};
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0)
        self = std::string(exe, static_cast<size_t>(n));
    std::string command = "QB_IN_NETNS=1 unshare -rn sh -c '" + setup + " || exit 77; exec \"" + self +
                          "\" --gtest_filter=" + filter + "' 2>&1";
    int status = 0;
    std::string output = RunCommand(command, &status);
    // RunCommand gives the exit status itself, not the wait status.
    QB_REQUIRE(status != 77, "a network namespace: " + output);
    EXPECT_EQ(status, 0) << output;
}

} // namespace

TEST(CLCMcastSockDev, GroupDatagramsInANamespace)
{
    RunInNamespace("ip link set lo up && ip link add v0 type veth peer name v1 && "
                   "ip addr add 10.77.0.1/24 dev v0 && ip addr add 10.77.0.2/24 dev v1 && "
                   "ip link set v0 up && ip link set v1 up && ip route add 224.0.0.0/4 dev v0",
                   "CLCMcastSockDevNs.Receives*");
}

TEST(CLCMcastSockDev, LoopbackOnlyMachineCannotJoin)
{
    RunInNamespace("ip link set lo up", "CLCMcastSockDevNs.LoopbackOnly*");
}

TEST(CLCMcastSockDevNs, ReceivesGroupDatagramsAndClosesCleanly)
{
    if (!InNamespace())
        GTEST_SKIP() << "runs inside the namespace made by CLCMcastSockDev";
    int port = FreePort(SOCK_DGRAM);
    SPtr<CLCMcastSockDev> d(new CLCMcastSockDev);
    d->Open(SockParams(DevTypeUdpMulticast, port));
    ASSERT_EQ(d->Connect(new CLCConnectionInfo(kGroup), 60000), 1);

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
    EXPECT_EQ(d->Write("out", 3), 3);
    EXPECT_EQ(d->Close(), 1);
    EXPECT_FALSE(d->HasPendingError());
}

TEST(CLCMcastSockDevNs, LoopbackOnlyMachineThrowsCode9)
{
    if (!InNamespace())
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
