// QoS objects without a reservation provider.
#include "base/net/CLCQos.h"

#include "tests/support/TestLogger.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

// Runs the QoS objects with no reservation provider: the real object still reports success and
// marks traffic through the socket's IP_TOS option. CreateSocket has to come before the SetRate
// calls, because the marking is read back from the descriptor it returned. Built with true, the
// real object yields no socket, while the plain one does.
TEST(CLCQos, RealQosWithoutProviderBehavesAsNoQos)
{
    SPtr<CLCRealQos> qos(new CLCRealQos(false));
    EXPECT_TRUE(qos->Init());
    EXPECT_TRUE(TestLog().Contains("QOS not supported"));
    EXPECT_FALSE(qos->IsQosActive());
    int fd = qos->CreateSocket(false);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(qos->ApplyQos());
    EXPECT_EQ(qos->GetResult(), 0);
    EXPECT_FALSE(qos->IsConfirmed());
    EXPECT_TRUE(qos->StartRateChange(3, 500));

    struct Case
    {
        int32_t serviceType;
        int tos;
    } cases[] = {{1, 0x00}, {2, 0x28}, {3, 0x48}, {4, 0xB8}, {5, 0xC0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.serviceType);
        EXPECT_TRUE(qos->SetRate(8000, c.serviceType, nullptr));
        int tos = -1;
        socklen_t len = sizeof tos;
        // Asking the kernel catches a rate that was stored but never applied to the socket.
        // Service type 4 must read 0xB8, which is DSCP 46 shifted left by two.
        ASSERT_EQ(getsockopt(fd, IPPROTO_IP, IP_TOS, &tos, &len), 0);
        EXPECT_EQ(tos, c.tos);
        EXPECT_EQ(qos->GetRate(), 8000);
        EXPECT_EQ(qos->GetServiceType(), c.serviceType);
    }
    // An unknown code is stored as the no-provider object stores it.
    EXPECT_TRUE(qos->SetRate(9000, 6, nullptr));
    EXPECT_EQ(qos->GetServiceType(), 6);
    qos->Close();
    close(fd);
}

TEST(CLCQos, UnicastRealQosRefusesASocket)
{
    SPtr<CLCRealQos> qos(new CLCRealQos(true));
    qos->Init();
    EXPECT_EQ(qos->CreateSocket(false), -1);
    SPtr<CLCNoQos> plain(new CLCNoQos(true));
    int fd = plain->CreateSocket(true);
    ASSERT_GE(fd, 0);
    sockaddr_in group{};
    EXPECT_TRUE(plain->JoinLeaf(group, CLCNoQos::JoinBoth, false));
    close(fd);
}
