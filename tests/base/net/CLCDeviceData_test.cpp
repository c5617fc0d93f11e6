// Parameter records and the shared source filter.
#include "base/net/CLCDeviceData.h"

#include <gtest/gtest.h>

// Checks that a parameter record derives its socket kind from the device type, that a copied
// record carries the expected fields, and that copied source filters share one block. SetMode sets
// type, port and address together; a record on which it was never called has type 6, a null
// address and peer port -1. Connection info cuts a name longer than 52 characters.
TEST(CLCSockData, SetModeDerivesTheSocketKind)
{
    struct Case
    {
        int32_t type;
        int32_t kind;
    } cases[] = {{7, 1}, {12, 1}, {8, 2}, {13, 2}, {6, 0}, {9, 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.type);
        CLCSockData d;
        d.SetMode(c.type, 1234, "10.0.0.1");
        EXPECT_EQ(d.m_socketKind, c.kind);
        EXPECT_EQ(d.m_port, 1234);
        EXPECT_STREQ(d.GetAddress(), "10.0.0.1");
    }
    CLCSockData d;
    EXPECT_EQ(d.m_type, 6);
    EXPECT_EQ(d.GetAddress(), nullptr);
    EXPECT_EQ(d.m_peerPort, -1);
}

TEST(CLCSockData, CopyKeepsPeerAndFilterButNotTheInterface)
{
    CLCSockData a;
    a.SetMode(7, 99, "host");
    a.SetInterface("10.1.1.1");
    std::snprintf(a.m_peerAddress, sizeof a.m_peerAddress, "%s", "127.0.0.1");
    a.m_peerPort = 4000;
    a.m_filter = CLCSourceFilter(2);
    CLCSockData b(a);
    EXPECT_EQ(b.m_type, 7);
    EXPECT_EQ(b.m_socketKind, 1);
    EXPECT_STREQ(b.GetAddress(), "host");
    // Of the values set above, the interface is the one expected to be null in the copy.
    EXPECT_EQ(b.GetInterface(), nullptr);
    EXPECT_STREQ(b.m_peerAddress, "127.0.0.1");
    EXPECT_EQ(b.m_peerPort, 4000);
    EXPECT_EQ(b.m_filter.Get(), a.m_filter.Get());
}

TEST(CLCSourceFilter, SharedBlockLivesUntilTheLastHandle)
{
    CLCSourceFilter empty(0);
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_EQ(empty.Size(), 0);
    EXPECT_EQ(empty.Get(), nullptr);

    SPtr<CLCSockData> first(new CLCSockData);
    SPtr<CLCSockData> second(new CLCSockData);
    {
        CLCSourceFilter f(3);
        // The block is a 16-byte header plus 4 bytes per source address, so 3 sources give 16 + 12
        // = 28.
        EXPECT_EQ(f.Size(), 28);
        EXPECT_EQ(f.Get()->imsf_numsrc, 3u);
        first->m_filter = f;
    }
    second->m_filter = first->m_filter;
    in_addr group{};
    group.s_addr = htonl(0xE1020304);
    second->m_filter.SetGroup(group);
    // The local handle ended with its scope, so from here only the second record holds the block.
    first = nullptr;
    // ASan reports a use after free if the block went with the first record.
    EXPECT_EQ(second->m_filter.Get()->imsf_multiaddr.s_addr, group.s_addr);
    EXPECT_DEATH(CLCSourceFilter().SetGroup(group), "empty filter");
}

TEST(CLCConnectionInfo, AddressOfAllFiftyTwoCharacters)
{
    std::string longName(60, 'a');
    CLCConnectionInfo info(longName.c_str(), 5);
    EXPECT_EQ(info.GetAddress(), std::string(52, 'a'));
    EXPECT_EQ(info.port, 5);
    CLCConnectionInfo zero;
    EXPECT_EQ(zero.GetAddress(), "");
    EXPECT_EQ(zero.port, 0);
}
