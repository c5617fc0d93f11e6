// The mixing receiver on a clock of its own: ring size, summing, the
// limiter and 16-bit saturation, sequence acceptance, slot expiry, senders
// that fall behind the reader, the minimum target latency, resampling of
// senders below the station rate, ring growth, silence, the diagnostic
// keys, local blocks that keep the time they came, and concurrent pushes (run under ThreadSanitizer in build-tsan).
#include "audio/AudioMixingReceiver.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace
{
// A receiver without a worker thread: the tests call Init, FetchMixed and Wait themselves and move
// the clock by hand, so how many samples are due depends on the test alone and not on the
// machine's load.
class CTestReceiver : public AudioMixingReceiver
{
public:
    CTestReceiver() : AudioMixingReceiver(32000)
    {
        // The tick source keeps a pointer to this object, so the receiver must stay where it was
        // made. The clock already has its value when the constructor's body runs.
        SetTickSource([this] { return now.load(); });
    }
    // Milliseconds. The start is well above 0, so that a test can give a block a time before the
    // present one.
    std::atomic<uint64_t> now{100000};
};

// No address is set, which makes it a local stream told apart by its port. A buffer length of 0
// means the default of two seconds.
AudioStreamParams Local(int port, int bufferMs = 0)
{
    AudioStreamParams p;
    p.port = port;
    p.codec = AudioWorker::CodecRaw;
    p.bufferMs = bufferMs;
    return p;
}

// The length passed on counts samples, not bytes, although the data goes as a byte pointer.
// Without create the stream must have been added before.
bool Push(CTestReceiver& r, int port, const std::vector<int16_t>& samples, bool create = false)
{
    return r.PushLocal(port, reinterpret_cast<const uint8_t*>(samples.data()),
                       static_cast<uint32_t>(samples.size()), AudioWorker::CodecRaw, create);
}

// `samples` samples of the mix (the clock moves on by their duration).
std::vector<int16_t> Fetch(CTestReceiver& r, int samples)
{
    // The reader stays kFetchLagMs behind the clock, so the first fetch after Init needs that lag
    // on top of the duration. At 32 samples per ms, 320 samples add 10 ms. A second call would add
    // the lag again and fetch more than asked, so later fetches in a test move the clock
    // themselves.
    r.now += static_cast<uint64_t>(AudioMixingReceiver::kFetchLagMs + samples / 32);
    std::vector<int16_t> out;
    r.FetchMixed(&out, false);
    return out;
}

// The packet only points into the payload, which must outlive it. Packets made with the same
// address, port and ssrc belong to one sender.
McastPacket Packet(uint32_t address, uint16_t port, uint16_t sequence, std::vector<uint8_t>& payload,
                   uint32_t ssrc = 0x01020304)
{
    McastPacket p;
    p.buffer = payload.data();
    p.capacity = static_cast<uint32_t>(payload.size());
    p.length = static_cast<uint32_t>(payload.size());
    p.sourceAddress = address;
    p.sourcePort = port;
    p.sequence = sequence;
    p.ssrc = ssrc;
    return p;
}
} // namespace

TEST(AudioMixingReceiver, RingOfTwoSecondsAt32kHz)
{
    CTestReceiver r;
    EXPECT_EQ(r.RingSize(), 0);
    ASSERT_TRUE(r.Init());
    // Two seconds at 32000 Hz are 64000 samples, and the ring has 100 more. It exists only between
    // Init and Deinit.
    EXPECT_EQ(r.RingSize(), 64100);
    r.Deinit();
    EXPECT_EQ(r.RingSize(), 0);
}

TEST(AudioMixingReceiver, SummingLimiterAndSaturation)
{
    struct Row
    {
        const char* name;
        int16_t a, b;                              // every sample of the two senders
        std::vector<std::pair<int, int>> expected; // (index, output)
    };
    // The limiter goes by the magnitudes of the last 100 mixed samples. In the loud row 62 samples
    // of 16000 make 992,000, still under the limit, and the 63rd makes 1,008,000, so sample 62
    // becomes 16000 / 1.008 = 15873. With 100 samples the sum is 1,600,000 and the output settles
    // at 10000. The first row reaches only 300,000.
    const Row rows[] = {
        {"two senders are summed", 1000, 2000, {{0, 3000}, {319, 3000}}},
        // The 100-sample magnitude sum passes 1,000,000 at the 63rd sample.
        {"loud mix is scaled by 1,000,000 / sum",
         8000,
         8000,
         {{0, 16000}, {61, 16000}, {62, 15873}, {200, 10000}}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        CTestReceiver r;
        ASSERT_TRUE(r.Init());
        r.AddStream(Local(1000), false);
        r.AddStream(Local(1001), false);
        ASSERT_TRUE(Push(r, 1000, std::vector<int16_t>(320, row.a)));
        ASSERT_TRUE(Push(r, 1001, std::vector<int16_t>(320, row.b)));
        const std::vector<int16_t> out = Fetch(r, 320);
        ASSERT_EQ(out.size(), 320u);
        for (auto [i, v] : row.expected)
            EXPECT_EQ(out[static_cast<size_t>(i)], v) << "sample " << i;
    }
}

TEST(AudioMixingReceiver, QuietMixSaturatesInsteadOfWrapping)
{
    struct Row
    {
        const char* name;
        int16_t each;
        int16_t expected;
    };
    const Row rows[] = {
        {"positive peak", 20000, 32767},
        {"negative peak", -20000, -32768},
        {"in range", 16000, 32000},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        CTestReceiver r;
        ASSERT_TRUE(r.Init());
        r.AddStream(Local(1000), false);
        r.AddStream(Local(1001), false);
        std::vector<int16_t> click(320, 0);
        // A single loud sample keeps the 100-sample sum at 40,000 at most, so the limiter stays
        // out of it and only the 16-bit clamp acts. Without the clamp, 20000 + 20000 would wrap to
        // -25536.
        click[10] = row.each;
        Push(r, 1000, click);
        Push(r, 1001, click);
        const std::vector<int16_t> out = Fetch(r, 320);
        ASSERT_EQ(out.size(), 320u);
        EXPECT_EQ(out[10], row.expected);
        EXPECT_EQ(out[11], 0);
    }
}

TEST(AudioMixingReceiver, SequenceAcceptance)
{
    struct Row
    {
        const char* name;
        uint16_t first;
        uint16_t second;
        bool mixed;
    };
    // What counts is the second number minus the first, modulo 65536: 0 to 32000 is accepted and
    // anything above is taken for an old packet. One earlier gives 65535 and is dropped, while
    // 65535 followed by 0 gives 1. In the last row 72000 wraps to 6464, which is still 32000
    // ahead.
    const Row rows[] = {
        {"next", 100, 101, true},
        {"32000 ahead", 100, 32100, true},
        {"32001 ahead", 100, 32101, false},
        {"one earlier", 100, 99, false},
        {"same again", 100, 100, true},
        {"across the wrap", 65535, 0, true},
        {"32000 ahead across the wrap", 40000, static_cast<uint16_t>(40000 + 32000), true},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        CTestReceiver r;
        ASSERT_TRUE(r.Init());
        std::vector<uint8_t> payload(8, 1); // four raw samples
        r.ReceivePacket(Packet(0x0200000A, 5004, row.first, payload), AudioWorker::CodecRaw, 32000, 64000, 0);
        // A sender's first packet is accepted whatever its number, as there is nothing to compare
        // it with.
        ASSERT_EQ(r.MixedBlocks(), 1u);
        r.ReceivePacket(Packet(0x0200000A, 5004, row.second, payload), AudioWorker::CodecRaw, 32000, 64000,
                        0);
        EXPECT_EQ(r.MixedBlocks(), row.mixed ? 2u : 1u);
    }
}

TEST(AudioMixingReceiver, IdleSlotsExpire)
{
    struct Row
    {
        const char* name;
        int kind; // 0 network packet, 1 local by AddStream, 2 local created by a push
        uint64_t silentMs;
        bool kept;
    };
    // The limit is strict: 1000 ms of silence keeps a slot and 1001 ms does not. It holds for
    // senders that appeared by themselves, by packet or by push, while a stream added with
    // AddStream stays until it is dropped.
    const Row rows[] = {
        {"network sender silent 1001 ms", 0, 1001, false},
        {"network sender silent 1000 ms", 0, 1000, true},
        {"local stream never expires", 1, 5000, true},
        {"local slot made by a push", 2, 1001, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        CTestReceiver r;
        ASSERT_TRUE(r.Init());
        std::vector<uint8_t> payload(8, 1);
        if (row.kind == 0)
            r.ReceivePacket(Packet(0x0200000A, 5004, 1, payload), AudioWorker::CodecRaw, 32000, 64000, 0);
        else if (row.kind == 1)
            r.AddStream(Local(1003), false);
        else
            EXPECT_TRUE(Push(r, 1003, std::vector<int16_t>(4, 1), true));
        // The slot must be there first, or a row that expects none at the end would pass for the
        // wrong reason.
        ASSERT_EQ(r.Slots().size(), 1u);
        r.now += row.silentMs;
        // The clock alone removes nothing: the idle slots are gone once the receiver has gone
        // through its Wait.
        r.Wait();
        EXPECT_EQ(r.Slots().size(), row.kept ? 1u : 0u);
    }
}

TEST(AudioMixingReceiver, SenderBehindTheReaderRestartsAtTheFetchedEnd)
{
    CTestReceiver r;
    ASSERT_TRUE(r.Init());
    r.AddStream(Local(1000), false);
    r.AddStream(Local(1001), false);
    Push(r, 1000, std::vector<int16_t>(960, 5));
    Fetch(r, 320);
    // Stream 1000 wrote 960 samples and is still ahead of the reader, so it keeps its position.
    // Stream 1001 wrote nothing and is moved from 0 up to 320, since anything it wrote further
    // back would never be fetched.
    for (const auto& s : r.Slots())
        EXPECT_EQ(s.writePosition, s.port == 1000 ? 960 : 320) << s.port;
    EXPECT_EQ(r.ReadPosition(), 320);
}

// A local block is due when it came, however long it waited before it
// was mixed: its samples due before the reader's position are left out,
// and what follows keeps its time.
TEST(AudioMixingReceiver, LocalBlocksKeepTheTimeTheyCame)
{
    struct Row
    {
        const char* name;
        int64_t cameMs;     // when the first block came, against the reader's tick
        bool beforeTheMix;  // it came while the mix did not exist yet
        int expectedSilence; // samples of the mix before the block's first kept sample
        int expectedFirst;  // the block's first sample heard
    };
    // One ms is 32 samples, so a block 5 ms late loses its first 160. In the last two rows the
    // first 320 samples, 10 ms, are lost to the missing mix but still take up their time. Coming 5
    // ms before the mix, they end 5 ms after its start, so sample 320 follows 160 samples of
    // silence. Coming 20 ms before, they end 10 ms too early, and another 320 are left out.
    const Row rows[] = {
        {"came 20 ms after the reader's tick", 20, false, 640, 0},
        {"came at the reader's tick", 0, false, 0, 0},
        {"waited 5 ms past the reader's tick", -5, false, 0, 160},
        {"waited 30 ms past the reader's tick", -30, false, 0, 960},
        {"came while the mix was starting, 5 ms before it", -5, true, 160, 320},
        {"came while the mix was starting, 20 ms before it", -20, true, 0, 640},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        CTestReceiver r;
        r.AddStream(Local(1000), false);
        std::vector<int16_t> ramp(1600);
        // The values start at 1, so a sample of the ramp is never mistaken for silence, and each
        // value tells its own index.
        for (size_t i = 0; i < ramp.size(); ++i)
            ramp[i] = static_cast<int16_t>(i + 1);
        const auto push = [&](const std::vector<int16_t>& s, uint64_t came)
        {
            return r.PushLocal(1000, reinterpret_cast<const uint8_t*>(s.data()), static_cast<uint32_t>(s.size()),
                               AudioWorker::CodecRaw, false, came);
        };
        if (row.beforeTheMix)
        {
            // The first 320 samples came before the mix; the rest when it has begun.
            const uint64_t came = r.now + static_cast<uint64_t>(row.cameMs);
            // The push fails because there is no ring yet, but the stream still notes when the
            // block came and how long it was. The rows' expected positions depend on that.
            EXPECT_FALSE(push({ramp.begin(), ramp.begin() + 320}, came));
            ASSERT_TRUE(r.Init()); // the reader's tick is now
            ASSERT_TRUE(push({ramp.begin() + 320, ramp.end()}, r.now));
        }
        else
        {
            ASSERT_TRUE(r.Init());
            // The sum is made in signed numbers because the offset may be negative.
            ASSERT_TRUE(push(ramp, static_cast<uint64_t>(static_cast<int64_t>(r.now.load()) + row.cameMs)));
        }
        const std::vector<int16_t> out = Fetch(r, 1600);
        ASSERT_EQ(out.size(), 1600u);
        const int first = row.expectedFirst;
        for (int i = 0; i < row.expectedSilence; ++i)
            ASSERT_EQ(out[static_cast<size_t>(i)], 0) << i;
        EXPECT_EQ(out[static_cast<size_t>(row.expectedSilence)], ramp[static_cast<size_t>(first)]);
        // A second sample 100 further on shows that the block goes on without a gap or a jump
        // after its first kept sample.
        EXPECT_EQ(out[static_cast<size_t>(row.expectedSilence) + 100], ramp[static_cast<size_t>(first) + 100]);
    }
}

// A local stream's next block that comes after the reader has emptied the
// mix: the fetches in between give silence, the reader keeps pace with the
// clock, and the block's samples due in that time are left out, so that
// what follows is heard when it is due and not that much later.
TEST(AudioMixingReceiver, LocalRunKeepsItsTimeAcrossFetchesOfAnEmptyMix)
{
    // Whether the caller wants silence or nothing for an empty mix must make no difference to the
    // reader's position.
    for (const bool fillSilence : {true, false})
    {
        SCOPED_TRACE(fillSilence ? "silence filled" : "nothing given");
        CTestReceiver r;
        ASSERT_TRUE(r.Init());
        r.AddStream(Local(1000), false);
        // 150 ms in three parts of 1600 samples: the first is heard, the second comes too late and
        // the third must be on time.
        std::vector<int16_t> ramp(4800);
        for (size_t i = 0; i < ramp.size(); ++i)
            ramp[i] = static_cast<int16_t>(i + 1);
        const auto push = [&](size_t from, size_t to, uint64_t came)
        {
            return r.PushLocal(1000, reinterpret_cast<const uint8_t*>(ramp.data() + from),
                               static_cast<uint32_t>(to - from), AudioWorker::CodecRaw, false, came);
        };
        // 50 ms of the run, due from the reader's tick, all fetched.
        ASSERT_TRUE(push(0, 1600, r.now));
        const std::vector<int16_t> first = Fetch(r, 1600);
        ASSERT_EQ(first.size(), 1600u);
        EXPECT_EQ(first.back(), ramp[1599]);
        // The next 50 ms are late: the mix is empty when they are due.
        r.now += 50;
        std::vector<int16_t> gap;
        // Both ways the reader moves on by 50 ms, or 1600 samples. If it stood still when nothing
        // is given, the rest of the run would be heard 50 ms late.
        EXPECT_EQ(r.FetchMixed(&gap, fillSilence), fillSilence);
        EXPECT_EQ(gap, fillSilence ? std::vector<int16_t>(1600, 0) : std::vector<int16_t>());
        // They come with the rest of the run; what is due now is heard now.
        ASSERT_TRUE(push(1600, 4800, r.now));
        r.now += 50;
        std::vector<int16_t> next;
        ASSERT_TRUE(r.FetchMixed(&next, fillSilence));
        ASSERT_EQ(next.size(), 1600u);
        // The block pushed above starts at sample 1600, but samples 1600 to 3199 were due during
        // the empty fetch and are left out. Had they been kept, the front would be ramp[1600] and
        // the message would report 1600 / 32 = 50 ms.
        EXPECT_EQ(next.front(), ramp[3200]) << "the run's sound is " << (ramp[3200] - next.front()) / 32
                                            << " ms late";
        EXPECT_EQ(next.back(), ramp[4799]);
    }
}

TEST(AudioMixingReceiver, TargetLatencyIsNeverBelow80ms)
{
    SyncRegistry& registry = SyncRegistry::Instance();
    registry.Register(5, 77, false, 0);
    // The two equal times make the measured offset 0, and the configured one is 0 as well, so only
    // the lower limit can give the 80 ms below.
    registry.OnSenderReport(77, 0x5151, 1000, 1000);
    CTestReceiver r;
    ASSERT_TRUE(r.Init());
    std::vector<uint8_t> payload(8, 1);
    // The packet carries the ssrc of the sender report above, which is how the receiver finds the
    // registered device for this sender.
    r.ReceivePacket(Packet(0x0200000A, 5004, 1, payload, 0x5151), AudioWorker::CodecRaw, 32000, 64000, 0);
    const auto slots = r.Slots();
    ASSERT_EQ(slots.size(), 1u);
    // 80 ms at 32 samples per ms.
    EXPECT_EQ(slots[0].requestedOffset, 2560);
    EXPECT_EQ(slots[0].resyncDirection, 1);
    InfoNode& receivers = *r.DiagnosticNode().Child("audio_receivers");
    receivers.Refresh();
    EXPECT_EQ(receivers.AttributeText("rcv_1_av_requested_offset_ms"), "80");
    InfoNode& sync = *r.DiagnosticNode().Child("audio_sync_attrs");
    sync.Refresh();
    EXPECT_EQ(sync.AttributeText("dev_5_audio_ssrc"), "0x00005151");
    EXPECT_EQ(sync.AttributeText("dev_5_audio_sync_cnt"), "1");
    EXPECT_EQ(sync.AttributeText("dev_5_video_ssrc"), "0x00000000");
    EXPECT_EQ(sync.AttributeText("dev_5_video_sync_cnt"), "0");
    EXPECT_EQ(sync.AttributeText("dev_5_rtcp_offset_ms"), "0");
    EXPECT_EQ(sync.AttributeText("dev_5_config_offset_ms"), "0");
    // The registry is one for the whole process, so the entry is removed to keep it from the other
    // tests.
    registry.Unregister(5, SyncRegistry::SideAudio);
}

TEST(AudioMixingReceiver, OffsetOutliersAreReplacedByTheAverage)
{
    SyncRegistry& registry = SyncRegistry::Instance();
    CTestReceiver r;
    // The configured offset counts units of 100 ns, so 10,000 of them make 1 ms.
    registry.Register(6, 88, false, 2000000); // 200 ms configured
    registry.OnSenderReport(88, 0x6161, 1000, 1000);
    // Starts at a value the call never gives here, so that the 0 below is known to have been
    // written.
    int ms = -1;
    // The result is the average of the offsets taken in by earlier calls, so each new offset shows
    // one call later: 0 first, then 200.
    ASSERT_TRUE(r.GetSyncOffset(0x6161, &ms));
    EXPECT_EQ(ms, 0); // the meter was empty
    ASSERT_TRUE(r.GetSyncOffset(0x6161, &ms));
    EXPECT_EQ(ms, 200);
    // 2000 ms is 1800 away from the average of 200 and so over the limit. The average is entered
    // in its place, which is why both calls below still give 200.
    registry.Register(6, 88, false, 20000000); // 2000 ms: more than 1000 ms off
    ASSERT_TRUE(r.GetSyncOffset(0x6161, &ms));
    EXPECT_EQ(ms, 200);
    ASSERT_TRUE(r.GetSyncOffset(0x6161, &ms));
    EXPECT_EQ(ms, 200) << "the outlier entered as the average";
    // An unknown ssrc fails and also sets the result to 0, so the 200 of the last call does not
    // linger.
    EXPECT_FALSE(r.GetSyncOffset(0x7777, &ms));
    EXPECT_EQ(ms, 0);
    registry.Unregister(6, SyncRegistry::SideAudio);
}

TEST(AudioMixingReceiver, SendersBelowTheStationRateAreResampled)
{
    struct Row
    {
        const char* name;
        int codec;
        int streamRate;
        uint32_t bytes;
    };
    // 20 ms blocks: 160 bytes of PCMU at 8 kHz or of G.722 (16 kHz).
    const Row rows[] = {
        {"PCMU at 8 kHz", AudioWorker::CodecPcmu, 8000, 160},
        {"G.722", AudioWorker::CodecG722, 8000, 160},
        {"PCMU at the station rate", AudioWorker::CodecPcmu, 32000, 640},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        CTestReceiver r;
        ASSERT_TRUE(r.Init());
        std::vector<uint8_t> payload(row.bytes);
        for (uint32_t i = 0; i < row.bytes; ++i)
            payload[i] = static_cast<uint8_t>(i * 37);
        // Consecutive numbers, so that every block is accepted and the ten make 6400 samples.
        for (uint16_t s = 1; s <= 10; ++s)
            r.ReceivePacket(Packet(0x0200000A, 5004, s, payload), row.codec, row.streamRate, 64000, 0);
        EXPECT_EQ(r.MixedBlocks(), 10u);
        // 200 ms at 32 kHz, less what the resampler's filter still holds.
        EXPECT_LE(r.HighWater(), 6400);
        // The filter may hold back up to 160 samples, or 5 ms. A wrong ratio would miss by half or
        // more.
        EXPECT_GE(r.HighWater(), 6400 - 160);
    }
}

TEST(AudioMixingReceiver, RingGrowsForALongerBufferAndKeepsItsSamples)
{
    CTestReceiver r;
    ASSERT_TRUE(r.Init());
    r.AddStream(Local(1000, 4000), false);
    // 70400 samples are 2200 ms, more than the two seconds the ring holds at first, and nothing is
    // fetched until all are in. The stream's buffer of 4000 ms permits that much.
    std::vector<int16_t> ramp(70400);
    // Values below 1000 keep the sum of 100 samples under 100,000, so the limiter leaves them
    // alone and the fetched ramp can be compared exactly.
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<int16_t>(i % 1000);
    for (size_t at = 0; at < ramp.size(); at += 6400)
        ASSERT_TRUE(Push(r, 1000, std::vector<int16_t>(ramp.begin() + at, ramp.begin() + at + 6400)));
    EXPECT_GT(r.RingSize(), 64100);
    // The ring grows to what the samples need and not at once to the 4000 ms the stream allows.
    EXPECT_EQ(r.BufferMs(), 2500);
    EXPECT_EQ(Fetch(r, 70400), ramp);
}

TEST(AudioMixingReceiver, BufferLengthIsCutToAMinute)
{
    struct Row
    {
        const char* name;
        int bufferMs;
        int target;
    };
    // The target is the length in ms times 32. The last row would give 32,000,000,000, which does
    // not fit in 32 bits, so the length has to be cut to 60000 before it is multiplied.
    const Row rows[] = {
        {"default", 0, 64000},
        {"negative means default", -5, 64000},
        {"three seconds", 3000, 96000},
        {"a minute", 60000, 1920000},
        {"more than a minute", 1000000000, 1920000},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        CTestReceiver r;
        // The target is worked out when the stream is added, so no ring is needed here.
        r.AddStream(Local(1000, row.bufferMs), false);
        ASSERT_EQ(r.Slots().size(), 1u);
        EXPECT_EQ(r.Slots()[0].target, row.target);
    }
}

TEST(AudioMixingReceiver, SilenceWhenNothingIsBuffered)
{
    CTestReceiver r;
    ASSERT_TRUE(r.Init());
    std::vector<int16_t> out;
    r.now += 40;
    EXPECT_FALSE(r.FetchMixed(&out, true)) << "within the fetch lag";
    // 60 ms have passed since Init, 10 more than the reader's lag, so 320 samples are due.
    r.now += 20;
    EXPECT_TRUE(r.FetchMixed(&out, true));
    EXPECT_EQ(out, std::vector<int16_t>(320, 0));
    r.now += 60;
    // Time is due here too, but without the wish for silence an empty mix gives no samples and the
    // call returns false.
    EXPECT_FALSE(r.FetchMixed(&out, false));
}

TEST(AudioMixingReceiver, ReceiverKeys)
{
    CTestReceiver r;
    ASSERT_TRUE(r.Init());
    r.AddStream(Local(1000), false);
    Push(r, 1000, std::vector<int16_t>(640, 1));
    std::vector<uint8_t> payload(8, 1);
    // The packet's address is in network byte order, as inet_addr returns it.
    r.ReceivePacket(Packet(inet_addr("10.1.2.3"), 5004, 1, payload), AudioWorker::CodecRaw, 32000, 64000, 0);
    InfoNode& node = *r.DiagnosticNode().Child("audio_receivers");
    node.Refresh();
    // Four keys for each of the two senders, numbered from 1 in the order they appeared. The local
    // one shows the address 0.0.0.0.
    EXPECT_EQ(node.GetAttributes().size(), 8u);
    EXPECT_EQ(node.AttributeText("rcv_1_sender_ip"), "0.0.0.0");
    EXPECT_EQ(node.AttributeText("rcv_1_sender_port"), "1000");
    EXPECT_EQ(node.AttributeText("rcv_1_buffered_audio_samp"), "640");
    EXPECT_EQ(node.AttributeText("rcv_1_buffered_audio_ms"), "20");
    EXPECT_EQ(node.AttributeText("rcv_2_sender_ip"), "10.1.2.3");
    EXPECT_EQ(node.AttributeText("rcv_2_sender_port"), "5004");
    EXPECT_EQ(node.AttributeText("rcv_2_buffered_audio_samp"), "4");
    // Four samples are an eighth of a millisecond, which is cut to 0.
    EXPECT_EQ(node.AttributeText("rcv_2_buffered_audio_ms"), "0");
    EXPECT_EQ(r.DiagnosticNode().Name(), "audio_receiver");
}

TEST(AudioMixingReceiver, ConcurrentPushesFetchesAndStreamChanges)
{
    // The plain receiver with the real clock and its own worker thread, since this test is about
    // threads and not about exact samples.
    AudioMixingReceiver r(32000);
    // Set before the streams are added, as adding one is what starts the worker.
    r.SetIdleTimeout(60000);
    for (int port = 1000; port < 1006; ++port)
        r.AddStream(Local(port), false);
    ASSERT_TRUE(r.IsWorkerRunning());
    // The worker makes its ring on its own thread; on a loaded machine the
    // pushers below could all finish before it exists.
    {
        const std::vector<int16_t> probe(640, 0);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // A push returns false as long as there is no ring, so the first success means that the
        // pushers can start.
        while (!r.PushLocal(1000, reinterpret_cast<const uint8_t*>(probe.data()), 640, AudioWorker::CodecRaw, false))
        {
            ASSERT_LT(std::chrono::steady_clock::now(), until) << "the worker never made its ring";
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    std::atomic<int> pushed{0};
    std::vector<std::thread> pushers;
    // Each thread has a port of its own, so the threads share the mix but no stream. The number t
    // is captured by value because the loop changes it while the threads run.
    for (int t = 0; t < 6; ++t)
        pushers.emplace_back(
            [&, t]
            {
                std::vector<int16_t> block(640, static_cast<int16_t>(100 * t));
                for (int i = 0; i < 300; ++i)
                    if (r.PushLocal(1000 + t, reinterpret_cast<const uint8_t*>(block.data()), 640,
                                    AudioWorker::CodecRaw, false))
                        ++pushed;
            });
    std::vector<int16_t> out;
    for (int i = 0; i < 300; ++i)
    {
        r.FetchMixed(&out, true);
        r.DiagnosticNode().Child("audio_receivers")->Refresh();
        // Ports 2000 to 2002 come and go while ports 1000 to 1005 are in use, so slots are added
        // and removed in the middle of the other threads' pushes.
        AudioStreamParams extra = Local(2000 + i % 3);
        r.AddStream(extra, false);
        // Pushes back what was just fetched, which may be an empty block when nothing was due.
        r.PushLocal(2000 + i % 3, reinterpret_cast<const uint8_t*>(out.data()),
                    static_cast<uint32_t>(out.size()), AudioWorker::CodecRaw, true);
        r.DropStream(extra);
    }
    // The threads use the receiver and the counter by reference, so they must end before the count
    // is read and before either is destroyed.
    for (auto& p : pushers)
        p.join();
    // How many pushes succeed depends on timing, so only a lower bound is checked. The main point
    // is that the threads finish without a crash, a deadlock or a data race.
    EXPECT_GT(pushed.load(), 0);
    r.Stop();
}
