// The per-head context store and the camera-position cache.
#include "telemetry/CCmdDataServer.h"

#include <gtest/gtest.h>

#include <set>

namespace
{
// Handed to the store so the test can count creations and see which contexts came back. The
// addresses in `deleted` are already freed and serve only as set keys, so they must not be
// dereferenced.
class CountingFactory : public CTelemetryContextFactory
{
public:
    TelemetryContext* CreateContext() override
    {
        ++created;
        return new TelemetryContext();
    }
    void DeleteContext(TelemetryContext* c) override
    {
        deleted.insert(c);
        delete c;
    }
    int created = 0;
    std::set<TelemetryContext*> deleted;
};

TEST(CCmdDataServer, CreatesOneContextPerHeadWithItsStartingValues)
{
    CountingFactory factory;
    TelemetryContext* first = nullptr;
    {
        // The inner scope destroys the store before the deletion checks, while the factory,
        // declared outside, is still alive to take the contexts back.
        CCmdDataServer store(&factory);
        first = store.GetData(7);
        EXPECT_EQ(store.GetData(7), first);
        EXPECT_NE(store.GetData(8), first);
        // Three calls for two heads: the second request for 7 reuses its context, so only 7 and 8
        // cost a creation.
        EXPECT_EQ(factory.created, 2);
        EXPECT_EQ(first->protocolFlags, 0u);
        EXPECT_EQ(first->protocolWord, 1);
        EXPECT_EQ(first->protocolBytes3[0], 255);
        EXPECT_EQ(first->protocolBytes3[1], 255);
        EXPECT_EQ(first->protocolBytes4[0], 0);
        EXPECT_EQ(first->responseLength, 0);
        EXPECT_EQ(first->auxOutputs, 0);
    }
    EXPECT_EQ(factory.deleted.size(), 2u);
    EXPECT_EQ(factory.deleted.count(first), 1u);
}

int64_t g_now = 1000;
int64_t FakeNow()
{
    return g_now;
}

TEST(CCamPosCache, ValidOnlyWithinItsValidity)
{
    CCamPosCache cache(true);
    cache.SetTimeSource(&FakeNow);
    g_now = 1000;
    S_CAMERA_POSITION stored;
    stored.deviceAddress = 3;
    stored.pan = 1234;
    cache.Store(stored);
    S_CAMERA_POSITION asked;
    asked.deviceAddress = 3;
    EXPECT_FALSE(cache.Lookup(asked)); // validity 0 for a new entry
    EXPECT_EQ(asked.pan, 0);
    ASSERT_NE(cache.SetValidity(3, 5), nullptr);
    EXPECT_EQ(cache.SetValidity(4, 5), nullptr);
    // Stored at 1000 with validity 5: the entry still answers at 1005, because the limit is
    // inclusive, and no longer at 1006.
    g_now = 1005;
    EXPECT_TRUE(cache.Lookup(asked));
    EXPECT_EQ(asked.pan, 1234);
    g_now = 1006;
    S_CAMERA_POSITION late;
    late.deviceAddress = 3;
    EXPECT_FALSE(cache.Lookup(late));
    stored.pan = 99;
    cache.Store(stored); // keeps the validity, renews the time
    EXPECT_TRUE(cache.Lookup(late));
    EXPECT_EQ(late.pan, 99);
}

TEST(CCamPosCache, DisabledNeverAnswers)
{
    CCamPosCache cache(false);
    S_CAMERA_POSITION p;
    p.deviceAddress = 1;
    // Storing into a disabled cache must leave no entry behind, so both SetValidity and Lookup
    // fail for address 1 afterwards.
    cache.Store(p);
    EXPECT_FALSE(cache.IsEnabled());
    EXPECT_EQ(cache.SetValidity(1, 5), nullptr);
    EXPECT_FALSE(cache.Lookup(p));
}

} // namespace
