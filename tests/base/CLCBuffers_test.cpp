// Byte stack and byte rings, including wrap-around and growth.
#include "base/CLCBuffers.h"

#include <gtest/gtest.h>

#include <numeric>
#include <thread>

namespace
{
// Gives n consecutive byte values from `start`, so a lost or misplaced byte shows as a wrong
// value. The counter is a byte and wraps from 255 to 0.
std::vector<uint8_t> Seq(int n, int start = 0)
{
    std::vector<uint8_t> v(static_cast<size_t>(n));
    std::iota(v.begin(), v.end(), static_cast<uint8_t>(start));
    return v;
}
} // namespace

TEST(CLCMemBlock, GrowsInStepsAndPopsFromTheEnd)
{
    SPtr<CLCMemBlock> b(new CLCMemBlock(100));
    auto data = Seq(250);
    std::vector<uint8_t> big(15000, 7);
    EXPECT_EQ(b->Append(big.data(), 15000), 1);
    // Growth goes beyond the 15000 bytes asked for, so the next 250 fit as well: 15250 is still
    // below 20480.
    EXPECT_EQ(b->GetCapacity(), 20480);
    EXPECT_EQ(b->Append(data.data(), 250), 1);
    uint8_t out[4];
    EXPECT_EQ(b->Pop(out, 4), 1);
    // Pop takes the last bytes but keeps their order, so the final byte appended ends up last in
    // `out`. That leaves 15250 - 4 = 15246.
    EXPECT_EQ(out[3], data[249]);
    EXPECT_EQ(b->GetSize(), 15246);
    std::vector<uint8_t> tooMany(20000);
    // Asking for more than is stored takes nothing, and the size stays the same.
    EXPECT_EQ(b->Pop(tooMany.data(), 20000), 0);
    EXPECT_EQ(b->GetSize(), 15246);
    // A source that returns false adds nothing, although room for its 10 bytes was requested.
    EXPECT_EQ(b->AppendFrom([](uint8_t*, int) { return false; }, 10), 0);
    EXPECT_EQ(b->GetSize(), 15246);
    // The earlier Pop removed the values 246 to 249, so the two bytes now at the end are 244 and
    // 245.
    EXPECT_EQ(b->PopTo([](const uint8_t* p, int n) { return n == 2 && p[1] == 245; }, 2), 1);
}

TEST(CLCCircularBuffer, ReadsAcrossTheWrapAndWritesAllOrNothing)
{
    CLCCircularBuffer ring(8);
    auto filler = Seq(5, 100);
    ASSERT_EQ(ring.Write(filler.data(), 5), 5);
    uint8_t sink[8];
    ASSERT_EQ(ring.Read(sink, 5), 5); // positions now at 5
    auto data = Seq(6, 1);
    // From position 5 in a ring of 8, three bytes fit before the end and three go to the start.
    ASSERT_EQ(ring.Write(data.data(), 6), 6);
    EXPECT_EQ(ring.GetFree(), 2);
    uint8_t three[3] = {};
    EXPECT_EQ(ring.Write(three, 3), 0);
    uint8_t out[10] = {};
    // Unlike a write, a read may be partial: ten are asked for and the six present are returned.
    EXPECT_EQ(ring.Read(out, 10), 6);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 6), data);
    uint8_t b;
    EXPECT_EQ(ring.GetByte(&b), 0);
}

TEST(CLCThreadSafeCircularBuffer, GrowsAndMovesTheWrappedTail)
{
    struct Case
    {
        const char* name;
        int step;
        int expectedSize;
    };
    // 10 + 20 = 30 bytes must fit. One step of 16 makes 32, which is enough; step 0 jumps straight
    // to the limit of 64.
    const Case cases[] = {{"step 16", 16, 32}, {"step 0 goes to the maximum", 0, 64}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CLCThreadSafeCircularBuffer ring(16, c.step, 64);
        auto lead = Seq(12);
        ASSERT_EQ(ring.Write(lead.data(), 12), 12);
        uint8_t sink[12];
        ASSERT_EQ(ring.Read(sink, 12), 12);
        auto ten = Seq(10, 50); // wraps: 4 bytes at the end, 6 at the start
        ASSERT_EQ(ring.Write(ten.data(), 10), 10);
        // Room counts the growth still allowed; free space only the ring.
        EXPECT_EQ(ring.GetFree(), 6);
        EXPECT_EQ(ring.GetRoom(), 54);
        auto twenty = Seq(20, 150);
        ASSERT_EQ(ring.Write(twenty.data(), 20), 20);
        EXPECT_EQ(ring.GetCapacity(), c.expectedSize);
        EXPECT_EQ(ring.GetRoom(), 34);
        std::vector<uint8_t> big(100);
        // One byte more than the room of 34 (64 - 30), so the write is refused whole.
        EXPECT_EQ(ring.Write(big.data(), 35), 0);
        EXPECT_EQ(ring.Write(big.data(), 100), 0);
        std::vector<uint8_t> out(30);
        ASSERT_EQ(ring.Read(out.data(), 30), 30);
        std::vector<uint8_t> expected = ten;
        expected.insert(expected.end(), twenty.begin(), twenty.end());
        EXPECT_EQ(out, expected);
    }
}

TEST(CLCThreadSafeCircularBuffer, EventsFollowTheRing)
{
    CLCThreadSafeCircularBuffer ring(200, 0, 200);
    EXPECT_TRUE(ring.SpaceEvent().IsSet());
    EXPECT_FALSE(ring.DataEvent().IsSet());
    ring.SetLevelThreshold(100, true);
    EXPECT_FALSE(ring.LevelEvent().IsSet());
    auto data = Seq(150);
    // The level event needs more than the threshold: 101 bytes set it, and dropping back to
    // exactly 100 clears it.
    ring.Write(data.data(), 101);
    EXPECT_TRUE(ring.LevelEvent().IsSet());
    EXPECT_FALSE(ring.DataEvent().IsSet()); // writers signal data themselves
    ring.SignalData();
    EXPECT_TRUE(ring.DataEvent().IsSet());
    // A null target discards the bytes, so the fill level falls without a copy.
    ring.Read(nullptr, 1);
    EXPECT_FALSE(ring.LevelEvent().IsSet());
    // 100 + 100 fills the ring of 200, so the space event goes off.
    ring.Write(data.data(), 100);
    EXPECT_FALSE(ring.SpaceEvent().IsSet());
    ring.Read(nullptr, 200);
    EXPECT_FALSE(ring.DataEvent().IsSet());
    EXPECT_TRUE(ring.SpaceEvent().IsSet());
}

TEST(CLCThreadSafeCircularBuffer, OneProducerOneConsumerKeepOrder)
{
    CLCThreadSafeCircularBuffer ring(64, 0, 64);
    constexpr int kTotal = 100000;
    std::thread producer([&] {
        int sent = 0;
        while (sent < kTotal)
        {
            // The value is the running count modulo 256, so the consumer can work out each
            // expected byte from its own count.
            uint8_t b = static_cast<uint8_t>(sent);
            if (ring.Write(&b, 1) == 1)
            {
                ring.SignalData();
                ++sent;
            }
            else
                ring.SpaceEvent().Wait(100);
        }
    });
    int received = 0;
    bool inOrder = true;
    while (received < kTotal)
    {
        uint8_t buf[32];
        // The result is ignored: after a time-out Read may return 0 and the loop simply tries
        // again.
        ring.DataEvent().Wait(100);
        int n = ring.Read(buf, 32);
        for (int i = 0; i < n; ++i, ++received)
            inOrder &= buf[i] == static_cast<uint8_t>(received);
    }
    producer.join();
    EXPECT_TRUE(inOrder);
}
