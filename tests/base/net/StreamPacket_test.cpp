// Packets, the packet pool, the locked queue and the transmit queue.
#include "base/net/AssemblingQueue.h"
#include "base/net/StreamPacket.h"
#include "base/ThreadSafeQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

// Follows stream packets through the pool that recycles them, the locked queue that hands them on
// and the transmit queue that cuts written bytes into packets. Packets are held by counted
// pointers, so the reference count shows who still keeps one. The transmit queue tests drive time
// through a fake clock instead of sleeping, and read results by popping without waiting. Times are
// in 100 ns ticks.
TEST(CObjAllocator, GetAndPut)
{
    CObjAllocator<NedStreamPacket> pool(20);
    // An empty pool still hands out a packet, one without a buffer.
    SPtr<NedStreamPacket> first = pool.Get();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->data, nullptr);
    // Last in, first out.
    SPtr<NedStreamPacket> a(new NedStreamPacket), b(new NedStreamPacket);
    pool.Put(a);
    pool.Put(b);
    EXPECT_EQ(pool.Get().Get(), b.Get());
    EXPECT_EQ(pool.Get().Get(), a.Get());
    // A full pool lets a packet go.
    for (int i = 0; i < 20; ++i)
        pool.Put(SPtr<NedStreamPacket>(new NedStreamPacket));
    // The two Get calls above emptied the pool, so the loop fills it exactly and this is the 21st
    // packet. Its count of 1 afterwards shows that the pool kept no reference.
    SPtr<NedStreamPacket> extra(new NedStreamPacket);
    pool.Put(extra);
    EXPECT_EQ(extra->GetRefCount(), 1);
    EXPECT_EQ(pool.Count(), 20u);
}

TEST(StreamPacket, SetData)
{
    const uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
    // With the copy flag true the bytes go into a buffer of the packet's own, and the 10 is its
    // capacity.
    SPtr<StreamPacket> p(new StreamPacket(bytes, 6, 7, 100, true, 10, 96, 1, nullptr, 0, 0, 0));
    EXPECT_EQ(p->length, 6u);
    EXPECT_EQ(p->capacity, 10u);
    EXPECT_EQ(p->offset, 0u);
    EXPECT_NE(p->data, bytes);
    EXPECT_EQ(p->Payload()[5], 6);
    uint8_t* owned = PacketBufferAlloc(8);
    SPtr<NedStreamPacket> n(new NedStreamPacket);
    // With the copy flag false the packet uses the given buffer itself, and the 3 is the offset of
    // the payload: 8 - 3 leaves a length of 5.
    n->Set(owned, 8, 1, 0, false, 3, 0, 0, nullptr, 0, 0, 0);
    EXPECT_EQ(n->data, owned);
    EXPECT_EQ(n->length, 5u);
    EXPECT_EQ(n->offset, 3u);
    n->ReleaseBuffer();
    EXPECT_EQ(n->data, nullptr);
    EXPECT_EQ(n->capacity, 0u);
}

TEST(ThreadSafeQueue, EventsFollowTheCount)
{
    ThreadSafeQueue<SPtr<StreamPacket>> q;
    EXPECT_TRUE(q.EmptyEvent().IsSet());
    EXPECT_FALSE(q.DataEvent().IsSet());
    // A Pop that finds nothing must leave both events as they were.
    EXPECT_FALSE(q.Pop(false));
    EXPECT_TRUE(q.EmptyEvent().IsSet());
    EXPECT_FALSE(q.DataEvent().IsSet());
    const uint8_t b[3] = {};
    q.Push(SPtr<StreamPacket>(new StreamPacket(b, 3, 1, 0, true, 0, 0, 0, nullptr, 0, 0, 0)));
    // A packet without data adds nothing to TotalBytes but is counted by CountEmpty.
    q.Push(SPtr<StreamPacket>(new StreamPacket));
    EXPECT_FALSE(q.EmptyEvent().IsSet());
    EXPECT_TRUE(q.DataEvent().IsSet());
    EXPECT_EQ(q.TotalBytes(), 3u);
    EXPECT_EQ(q.CountEmpty(), 1u);
    EXPECT_EQ(q.Peek(false)->sequence, 1);
    EXPECT_EQ(q.Count(), 2u);
    q.Clear();
    EXPECT_EQ(q.Count(), 0u);
    EXPECT_TRUE(q.EmptyEvent().IsSet());
}

namespace
{
// The function from Get holds a pointer to this object, so the clock has to outlive the queue. The
// tests declare it before the queue, which makes it the last to be destroyed.
struct FakeClock
{
    std::atomic<int64_t> now{133000000000000000};
    CLCWaitableTimer::Clock Get()
    {
        return [this] { return now.load(); };
    }
};

std::vector<uint32_t> Lengths(AssemblingQueue& q)
{
    std::vector<uint32_t> r;
    while (SPtr<StreamPacket> p = q.Pop(false))
        r.push_back(p->length);
    return r;
}
} // namespace

TEST(AssemblingQueue, PacksFixedSizePacketsAndFlushesByTime)
{
    FakeClock clock;
    // Packets of 1000 bytes and a flush time of half a second, which is 5000000 ticks.
    AssemblingQueue q(1000, 0.5, clock.Get());
    std::vector<uint8_t> bytes(2500);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i);
    q.Write(bytes.data(), 2500, 1, 0, 0);
    ASSERT_EQ(q.Count(), 2u);
    SPtr<StreamPacket> first = q.Pop(false);
    EXPECT_EQ(first->length, 1000u);
    EXPECT_EQ(first->sequence, 1);
    EXPECT_EQ(first->payloadType, 96);
    EXPECT_EQ(first->Payload()[999], static_cast<uint8_t>(999));
    EXPECT_EQ(q.Pop(false)->length, 1000u);
    // 500 bytes wait; before the flush time nothing moves.
    clock.now += 4999999;
    q.PollFlushTimer();
    EXPECT_EQ(q.Count(), 0u);
    // 500 more complete the packet, which goes at once.
    q.Write(bytes.data(), 500, 1, 0, 0);
    ASSERT_EQ(q.Count(), 1u);
    SPtr<StreamPacket> third = q.Pop(false);
    EXPECT_EQ(third->length, 1000u);
    EXPECT_EQ(third->sequence, 3);
    // The third packet starts with the bytes left over from the first write: byte 2000 holds 2000
    // mod 256 = 208.
    EXPECT_EQ(third->Payload()[0], static_cast<uint8_t>(2000));
    // A partial packet leaves once its flush time has passed.
    q.Write(bytes.data(), 10, 1, 0, 0);
    clock.now += 5000000;
    q.PollFlushTimer();
    ASSERT_TRUE(q.DataEvent().Wait(10000));
    EXPECT_EQ(Lengths(q), std::vector<uint32_t>{10});
}

TEST(AssemblingQueue, PassThroughTimeStamps)
{
    FakeClock clock;
    // With a packet size of 0 each Write leaves as a packet of its own.
    AssemblingQueue q(0, 0, clock.Get());
    const uint8_t b[4] = {1, 2, 3, 4};
    const int64_t t1 = clock.now;
    q.Write(b, 4, 1, 0, 0);
    clock.now += 1000;
    q.Write(b, 2, 1, 0, 0);
    clock.now += 1000;
    q.Write(b, 3, 1, 0, 0);
    std::vector<int64_t> times;
    while (SPtr<StreamPacket> p = q.Pop(false))
        times.push_back(p->time);
    // The stamps lag one write behind: a flagged write sends the current stamp and then moves it
    // to the clock. The write at t1 + 2000 therefore still carries t1 + 1000.
    EXPECT_EQ(times, (std::vector<int64_t>{t1, t1, t1 + 1000}));
    // Flag 0 keeps the time stamp; a duration moves it on by itself.
    q.Write(b, 1, 0, 0, 0);
    q.Write(b, 1, 1, 0, 777);
    q.Write(b, 1, 1, 0, 0);
    std::vector<int64_t> later;
    while (SPtr<StreamPacket> p = q.Pop(false))
        later.push_back(p->time);
    // The unflagged write sends t1 + 2000 and leaves it. The next sends the same value and then
    // adds its duration of 777, which shows up in the last packet.
    EXPECT_EQ(later, (std::vector<int64_t>{t1 + 2000, t1 + 2000, t1 + 2777}));
}

TEST(AssemblingQueue, SequenceWraps)
{
    AssemblingQueue q(0, 0);
    const uint8_t b[1] = {0};
    std::vector<uint16_t> seen;
    // Numbering starts at 1, so write 65535 carries 65535, the next 0 and the last 1. Zero is not
    // skipped at the wrap.
    for (int i = 0; i < 65537; ++i)
    {
        q.Write(b, 1, 0, 0, 0);
        SPtr<StreamPacket> p = q.Pop(false);
        if (i < 1 || i >= 65534)
            seen.push_back(p->sequence);
    }
    EXPECT_EQ(seen, (std::vector<uint16_t>{1, 65535, 0, 1}));
}
