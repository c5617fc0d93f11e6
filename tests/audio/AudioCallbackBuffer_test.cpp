// The playback buffer of the sound card's callback: the lock-free ring under
// it (empty, wrap-around, full, late and taken-back writes), the cursors and
// gaps the callback's passes give, and a callback that runs on while every
// lock of the owner's side is held elsewhere.
#include "audio/AudioCallbackBuffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
std::vector<uint8_t> Bytes(uint8_t first, uint32_t count)
{
    std::vector<uint8_t> v(count);
    for (uint32_t i = 0; i < count; ++i)
        v[i] = static_cast<uint8_t>(first + i);
    return v;
}

// The sample the concurrent test writes at a byte position's sample: never
// 0, and different for every sample within a buffer's length.
int16_t SampleAt(uint64_t position)
{
    return static_cast<int16_t>(position / 2 % 30000 + 1);
}
} // namespace

TEST(AudioByteRing, PutAndTake)
{
    struct Row
    {
        const char* name;
        uint64_t consumed; // positions taken before the put
        uint64_t at;
        uint32_t bytes;
        uint32_t placed;            // bytes of the data placed
        std::vector<uint8_t> taken; // what the next take of 8 gives
        uint32_t committed;         // of those 8
    };
    const std::vector<uint8_t> silence(8, 0);
    const Row rows[] = {
        {"empty: silence, nothing committed", 0, 0, 0, 0, silence, 0},
        {"in order", 0, 0, 6, 6, {1, 2, 3, 4, 5, 6, 0, 0}, 6},
        {"silence up to a later position", 0, 3, 2, 2, {0, 0, 0, 1, 2, 0, 0, 0}, 5},
        {"wrap-around at the end", 12, 12, 8, 8, {1, 2, 3, 4, 5, 6, 7, 8}, 8},
        {"full: not past the capacity ahead of the reader", 4, 4, 20, 16, {1, 2, 3, 4, 5, 6, 7, 8}, 8},
        {"late: what lies before the reader goes", 4, 0, 8, 4, {5, 6, 7, 8, 0, 0, 0, 0}, 4},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        AudioByteRing ring(16);
        std::vector<uint8_t> out(64, 0xAA);
        ASSERT_EQ(ring.Take(out.data(), static_cast<uint32_t>(row.consumed)), 0u);
        const std::vector<uint8_t> data = Bytes(1, row.bytes);
        EXPECT_EQ(ring.Put(row.at, data.data(), row.bytes), row.placed);
        std::vector<uint8_t> got(8, 0xAA);
        EXPECT_EQ(ring.Take(got.data(), 8), row.committed);
        EXPECT_EQ(got, row.taken);
        EXPECT_EQ(ring.ReadPosition(), row.consumed + 8) << "a pass always takes its positions";
    }
}

TEST(AudioByteRing, AWriteBelowTheEndReplacesWhatWasCommitted)
{
    AudioByteRing ring(16);
    const std::vector<uint8_t> first = Bytes(1, 12);
    ASSERT_EQ(ring.Put(0, first.data(), 12), 12u);
    std::vector<uint8_t> got(4);
    ASSERT_EQ(ring.Take(got.data(), 4), 4u);
    // A flush: silence from position 6 on, as far as before.
    const std::vector<uint8_t> zeros(6, 0);
    EXPECT_EQ(ring.Put(6, zeros.data(), 6), 6u);
    EXPECT_EQ(ring.WriteEnd(), 12u);
    // Taken back below the reader: only what lies from it on is replaced.
    const std::vector<uint8_t> again = Bytes(100, 4);
    EXPECT_EQ(ring.Put(2, again.data(), 4), 2u);
    EXPECT_EQ(ring.WriteEnd(), 6u);
    std::vector<uint8_t> rest(8);
    EXPECT_EQ(ring.Take(rest.data(), 8), 2u);
    EXPECT_EQ(rest, (std::vector<uint8_t>{102, 103, 0, 0, 0, 0, 0, 0}));
}

// The owner writes ahead of the callback, takes back and writes again, and
// leaves silence, while the callback takes its passes on another thread:
// every sample the callback gives is the one written for its position or
// silence, never another position's, half of one or a byte of an earlier
// round (run under ThreadSanitizer too).
TEST(AudioByteRing, ConcurrentPassesGiveOnlyTheirOwnPositionsSamples)
{
    constexpr uint32_t kCapacity = 4096;
    constexpr uint32_t kPass = 320;
    AudioByteRing ring(kCapacity);
    std::atomic<bool> done{false};
    std::thread producer(
        [&]
        {
            std::vector<uint8_t> block(1200);
            for (int round = 0; round < 20000; ++round)
            {
                const uint64_t read = ring.ReadPosition();
                // Mostly the next block at the end; every third a write
                // close behind the reader or inside what is committed.
                uint64_t at = ring.WriteEnd();
                if (round % 3 == 1)
                    at = read + static_cast<uint64_t>(round % 7) * 2;
                else if (round % 3 == 2 && at > read + 400)
                    at -= 400;
                at &= ~uint64_t{1};
                const bool silent = round % 11 == 0;
                for (uint32_t i = 0; i < block.size(); i += 2)
                {
                    const int16_t s = silent ? 0 : SampleAt(at + i);
                    std::memcpy(block.data() + i, &s, 2);
                }
                ring.Put(at, block.data(), static_cast<uint32_t>(block.size()));
            }
            done = true;
        });
    std::vector<uint8_t> out(kPass);
    uint64_t wrong = 0, committed = 0;
    while (!done.load())
    {
        const uint64_t start = ring.ReadPosition();
        committed += ring.Take(out.data(), kPass);
        for (uint32_t i = 0; i < kPass; i += 2)
        {
            int16_t s;
            std::memcpy(&s, out.data() + i, 2);
            if (s != 0 && s != SampleAt(start + i))
                ++wrong;
        }
    }
    producer.join();
    EXPECT_EQ(wrong, 0u);
    EXPECT_GT(committed, 0u);
}

TEST(AudioCallbackBuffer, CursorsFollowTheCallbacksPasses)
{
    constexpr int kRate = 8000; // 16 bytes a millisecond
    AudioCallbackBuffer buffer(1600, kRate);
    buffer.Restart(0.005);
    uint32_t play = 99, write = 99;
    buffer.GetCursors(10.0, &play, &write);
    EXPECT_EQ(play, 0u);
    EXPECT_EQ(write, 0u);
    EXPECT_FALSE(buffer.Called());
    std::vector<uint8_t> out(160);
    // A pass at 10 s whose first byte reaches the converter 20 ms later.
    buffer.Render(out.data(), 160, 10.0, 0.020);
    double sounds = 0;
    ASSERT_TRUE(buffer.Called(&sounds));
    EXPECT_DOUBLE_EQ(sounds, 10.020);
    buffer.GetCursors(10.0250625, &play, &write);
    EXPECT_EQ(play, 80u) << "5 ms heard";
    EXPECT_EQ(write, 320u) << "what was taken and the next pass";
    buffer.GetCursors(10.5, &play, &write);
    EXPECT_EQ(play, 160u) << "never past what the callback took";
    // A host interface that gives no times: the latency at opening.
    buffer.Render(out.data(), 160, 11.0, -1);
    buffer.GetCursors(11.0100625, &play, &write);
    EXPECT_EQ(play, 160u + 80u);
    buffer.GetCursors(10.0, &play, &write);
    EXPECT_EQ(play, 240u) << "the play cursor never goes back";
}

TEST(AudioCallbackBuffer, AGapIsAPassThatRanOutWhileSoundFlowed)
{
    AudioCallbackBuffer buffer(1600, 8000);
    buffer.Restart(0);
    std::vector<uint8_t> out(160);
    buffer.Render(out.data(), 160, 1.0, 0);
    EXPECT_EQ(buffer.Gaps(), 0u) << "silence before the first write is no gap";
    uint32_t play = 0, write = 0;
    buffer.GetCursors(1.0, &play, &write);
    const std::vector<uint8_t> sound(400, 7);
    ASSERT_TRUE(buffer.Write(write, sound.data(), 400));
    buffer.Render(out.data(), 160, 1.01, 0);
    EXPECT_EQ(out, std::vector<uint8_t>(160, 0)) << "the pass the write cursor left to the device";
    for (int i = 0; i < 2; ++i)
    {
        buffer.Render(out.data(), 160, 1.02 + i * 0.01, 0);
        EXPECT_EQ(out, std::vector<uint8_t>(160, 7));
    }
    EXPECT_EQ(buffer.Gaps(), 0u);
    buffer.Render(out.data(), 160, 1.04, 0);
    EXPECT_EQ(buffer.Gaps(), 1u) << "80 bytes of sound, then none";
    buffer.Render(out.data(), 160, 1.05, 0);
    EXPECT_EQ(buffer.Gaps(), 1u) << "one gap however long it lasts";
}

// The owner's lock held elsewhere (a writer stopped inside Write, say): the
// callback's passes go on and give what was written.
TEST(AudioCallbackBuffer, TheCallbackRunsWhileTheOwnersLockIsHeld)
{
    AudioCallbackBuffer buffer(3200, 8000);
    buffer.Restart(0);
    const std::vector<uint8_t> sound(3200, 5);
    ASSERT_TRUE(buffer.Write(0, sound.data(), 3200));
    std::mutex m;
    std::condition_variable cv;
    bool held = false, release = false;
    std::thread holder(
        [&]
        {
            std::scoped_lock owner(buffer.ProducerLock());
            std::unique_lock lock(m);
            held = true;
            cv.notify_all();
            cv.wait(lock, [&] { return release; });
        });
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return held; });
    }
    std::vector<uint8_t> out(160);
    for (int i = 0; i < 20; ++i)
    {
        buffer.Render(out.data(), 160, i * 0.01, 0);
        EXPECT_EQ(out, std::vector<uint8_t>(160, 5));
    }
    EXPECT_TRUE(buffer.Called());
    EXPECT_EQ(buffer.Gaps(), 0u);
    {
        std::scoped_lock lock(m);
        release = true;
    }
    cv.notify_all();
    holder.join();
}
