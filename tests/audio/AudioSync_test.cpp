// Drift measurement and correction, NTP times (also after 2036), and the
// synchronisation registry's offsets.
#include "audio/AudioSync.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

TEST(AudioSync, NtpTimesAsFileTimes)
{
    struct Row
    {
        const char* name;
        uint32_t seconds;
        uint32_t fraction;
        int64_t expected; // 100 ns since 1601
    };
    const int64_t unixEpoch = 116444736000000000LL;
    const Row rows[] = {
        {"Unix epoch", 2208988800u, 0, unixEpoch},
        {"half a second", 2208988800u, 0x80000000u, unixEpoch + 5000000},
        {"2000-01-01", 3155673600u, 0, unixEpoch + 946684800LL * 10000000},
        {"past 2038 (signed Unix seconds would wrap)", 4294967295u, 0, unixEpoch + 2085978495LL * 10000000},
        {"NTP era 1 begins 2036-02-07 06:28:16", 0u, 0, unixEpoch + 2085978496LL * 10000000},
        {"era 1, 2040-01-01", 123010304u, 0, unixEpoch + 2208988800LL * 10000000},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(NtpTo100ns(r.seconds, r.fraction), r.expected);
    }
}

TEST(AudioSync, DriftDirectionAndPeriod)
{
    struct Row
    {
        const char* name;
        double cardRate; // samples the card consumes per second
        int direction;
        int period;
    };
    const Row rows[] = {
        {"card slower than nominal: repeat", 31968, 1, 4000},
        {"card faster than nominal: drop", 32032, -1, 4004},
        {"equal rates: nothing", 32000, 0, 0},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        int64_t counter = 0;
        DriftCorrector d(
            32000, [&] { return counter; }, 1000000);
        d.Observe(0); // starts the measurement
        EXPECT_EQ(d.GetState(), DriftCorrector::MeasureRunning);
        // Three seconds of playback, one second per report.
        for (int s = 0; s < 3; ++s)
        {
            counter += 1000000;
            d.Observe(static_cast<uint32_t>(r.cardRate * 2));
        }
        EXPECT_EQ(d.GetDirection(), r.direction);
        EXPECT_EQ(d.GetPeriod(), r.period);
        EXPECT_FALSE(d.IsActive());
        // Thirty seconds end the measurement; the last estimate stays.
        for (int s = 3; s < 31; ++s)
        {
            counter += 1000000;
            d.Observe(static_cast<uint32_t>(r.cardRate * 2));
        }
        EXPECT_EQ(d.GetState(), DriftCorrector::MeasureDone);
        EXPECT_EQ(d.GetDirection(), r.direction);
    }
}

TEST(AudioSync, DriftPeriodBeyondAnIntIsTheLongest)
{
    // A card within a nanosecond a second of the nominal rate, measured on
    // a nanosecond counter: the period is beyond an int, and copying with
    // the correction on neither drops nor repeats a sample.
    struct Row
    {
        const char* name;
        int64_t tick; // counter ticks per second of playback
        int direction;
    };
    const Row rows[] = {
        {"a hair slower: repeat", 1000000001, 1},
        {"a hair faster: drop", 999999999, -1},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        int64_t counter = 0;
        DriftCorrector d(
            32000, [&] { return counter; }, 1000000000);
        d.Observe(0);
        for (int s = 0; s < 3; ++s)
        {
            counter += r.tick;
            d.Observe(64000);
        }
        EXPECT_EQ(d.GetDirection(), r.direction);
        EXPECT_EQ(d.GetPeriod(), std::numeric_limits<int>::max());
        d.SetActive(true);
        std::vector<int16_t> samples(32000);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<int16_t>(i);
        std::vector<int16_t> out(samples.size());
        EXPECT_EQ(d.Copy(reinterpret_cast<uint8_t*>(out.data()), static_cast<uint32_t>(out.size() * 2), nullptr, 0,
                         samples.data(), static_cast<uint32_t>(samples.size())),
                  samples.size() * 2);
        EXPECT_EQ(out, samples);
    }
}

TEST(AudioSync, DriftCopyDropsOrRepeatsOnlyWhileActive)
{
    // Direction and period from a measurement: a card at 25600 gives
    // repeats with period 32000 / 6400 * 4 = 20, one at 38400 drops with
    // period 38400 / 6400 * 4 = 24.
    auto make = [](double card, int64_t* counter)
    {
        DriftCorrector d(
            32000, [counter] { return *counter; }, 1000000);
        d.Observe(0);
        for (int s = 0; s < 3; ++s)
        {
            *counter += 1000000;
            d.Observe(static_cast<uint32_t>(card * 2));
        }
        return d;
    };
    std::vector<int16_t> in(100);
    for (int i = 0; i < 100; ++i)
        in[static_cast<size_t>(i)] = static_cast<int16_t>(i);
    struct Row
    {
        const char* name;
        double card;
        bool active;
        uint32_t bytes;
    };
    const Row rows[] = {
        {"inactive (under 100 ms buffered): plain copy", 25600, false, 200},
        {"repeat every 21st", 25600, true, 208},
        {"drop every 25th", 38400, true, 192},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        int64_t counter = 0;
        DriftCorrector d = make(r.card, &counter);
        ASSERT_NE(d.GetDirection(), 0);
        d.SetActive(r.active);
        std::vector<int16_t> part1(61, -1), part2(60, -1);
        // Part 1 of an odd byte length is used to the even length.
        const uint32_t written = d.Copy(reinterpret_cast<uint8_t*>(part1.data()), 121,
                                        reinterpret_cast<uint8_t*>(part2.data()), 120, in.data(), 100);
        std::vector<int16_t> out(part1.begin(), part1.begin() + 60);
        out.insert(out.end(), part2.begin(), part2.end());
        if (!r.active)
        {
            EXPECT_EQ(written, r.bytes);
            for (int i = 0; i < 100; ++i)
                EXPECT_EQ(out[static_cast<size_t>(i)], i);
        }
        else if (d.GetDirection() == 1)
        {
            // 104 outputs of 100 sources: every 21st output repeats.
            EXPECT_EQ(written, r.bytes);
            EXPECT_EQ(out[20], 20);
            EXPECT_EQ(out[21], 20);
            EXPECT_EQ(out[22], 21);
        }
        else
        {
            // 96 outputs of 100 sources: every 25th is overwritten.
            EXPECT_EQ(written, r.bytes);
            EXPECT_EQ(out[23], 23);
            EXPECT_EQ(out[24], 25);
        }
    }
}

TEST(AudioSync, RegistryOffsets)
{
    SyncRegistry reg;
    reg.Register(7, 100, false, -20000000); // audio id 100, -2 s configured
    int64_t offset = 0;
    EXPECT_FALSE(reg.GetOffset(0xAAAA, &offset));
    reg.OnSenderReport(100, 0xAAAA, 5000000000, 9000000000);
    EXPECT_TRUE(reg.GetOffset(0xAAAA, &offset));
    EXPECT_EQ(offset, -20000000) << "no video report: the configured offset";
    reg.Register(7, 200, true, -20000000);
    // Video 0.3 s later in sender time, received 0.1 s later.
    reg.OnSenderReport(200, 0xBBBB, 5003000000, 9001000000);
    EXPECT_TRUE(reg.GetOffset(0xBBBB, &offset));
    EXPECT_EQ(offset, -20000000 + 3000000 - 1000000);
    SyncRegistry::Group g;
    ASSERT_TRUE(reg.GetGroup(7, &g));
    EXPECT_EQ(g.audioSsrc, 0xAAAAu);
    EXPECT_EQ(g.videoSsrc, 0xBBBBu);
    EXPECT_EQ(g.audioReports, 1u);
    EXPECT_EQ(g.videoReports, 1u);
    EXPECT_EQ(reg.Unregister(7, SyncRegistry::SideAudio), 100u);
    EXPECT_EQ(reg.Unregister(8, SyncRegistry::SideAudio), 0u);
}
