// Address helpers, the interface list and ping of the loop-back address.
#include "base/net/IfaceInfo.h"

#include "base/net/CLCPing.h"
#include "tests/support/Oracle.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>

// Exercises the address conversions, the interface and routing queries, and ping against the
// loop-back network. Addresses travel as 32-bit values in network byte order, so the tests convert
// with htonl or ntohl before comparing them with constants. Failure shows in the return value:
// false, null or 0.
TEST(IfaceInfo, AddressConversions)
{
    for (int octet = 0; octet < 256; ++octet)
        EXPECT_EQ(IsMulticastAddressByte(static_cast<uint8_t>(octet)), octet >= 224) << octet;

    struct Case
    {
        const char* text;
        bool ok;
        uint32_t hostOrder;
    } cases[] = {
        {"127.0.0.1", true, 0x7F000001},
        {"255.255.255.255", true, 0xFFFFFFFF},
        {"224.2.127.254", true, 0xE0027FFE},
        {"1host", false, 0},
        {"256.1.1.1", false, 0},
        {"", false, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        uint32_t a = 0;
        EXPECT_EQ(StringToIp(c.text, &a), c.ok);
        if (c.ok)
        {
            EXPECT_EQ(ntohl(a), c.hostOrder);
            char text[16];
            ASSERT_TRUE(IpToString(a, text, sizeof text));
            EXPECT_STREQ(text, c.text);
        }
    }
    char small[15];
    std::memset(small, 'z', sizeof small);
    EXPECT_FALSE(IpToString(htonl(0x7F000001), small, sizeof small));
    EXPECT_EQ(small[0], 'z');
}

TEST(IfaceInfo, WideToNarrowInUtf8AndCodePages)
{
    char buf[16];
    EXPECT_STREQ(WideToNarrow(buf, L"caf\u00e9", sizeof buf, 65001), "caf\xc3\xa9");
    EXPECT_STREQ(WideToNarrow(buf, L"caf\u00e9", sizeof buf, 1252), "caf\xe9");
    EXPECT_EQ(WideToNarrow(buf, nullptr, sizeof buf, 0), nullptr);
    // Text that does not fit gives null, not a shortened string.
    EXPECT_EQ(WideToNarrow(buf, L"far too long for it", 4, 0), nullptr);
}

TEST(IfaceInfo, LoopbackIsListedAndRoutesToItself)
{
    InterfaceInfo list[64];
    // The count goes in as the capacity of the array and comes back as the number of entries
    // filled, so it must be set before each call.
    int count = 64;
    GetInterfaceList(&count, list);
    bool loopback = false;
    for (int i = 0; i < count; ++i)
        if (list[i].address.s_addr == htonl(INADDR_LOOPBACK))
            loopback = (list[i].flags & IfFlagLoopback) != 0;
    EXPECT_TRUE(loopback);
    EXPECT_EQ(GetRoutingInterface(htonl(0x7F000001)), htonl(0x7F000001));
    uint32_t local = GetLocalIpAddress();
    EXPECT_NE(ntohl(local) >> 24, 127u);
    int none = 0;
    GetInterfaceList(&none, list);
    EXPECT_EQ(none, 0);
}

TEST(CLCPing, LoopbackAnswers)
{
    CLCPing ping;
    QB_REQUIRE(ping.Ping("127.0.0.1", 3, 2000) != 0, "an ICMP socket");
    EXPECT_EQ(ping.Ping("1host", 1, 100), 0);

    CLCMPing multi;
    // PingHosts edits this list in place: hosts that answer stay, the others move to the second
    // list, and the result counts those that answered, here 2.
    std::list<std::string> hosts{"127.0.0.1", "127.0.0.2", "no-such-host.invalid"};
    std::list<std::string> unreachable;
    EXPECT_EQ(multi.PingHosts(hosts, 2, 1000, &unreachable), 2);
    EXPECT_EQ(hosts, (std::list<std::string>{"127.0.0.1", "127.0.0.2"}));
    EXPECT_EQ(unreachable, (std::list<std::string>{"no-such-host.invalid"}));
    std::list<std::string> untouched{"127.0.0.1"};
    // With 0 as the second argument nothing is counted and the host list keeps its entry.
    EXPECT_EQ(multi.PingHosts(untouched, 0, 1000, nullptr), 0);
    EXPECT_EQ(untouched.size(), 1u);
}
