// The rate meter's averages and rates over its ring, timed by a fake tick.
#include "base/CLCRateMeter.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// A meter is built on a clock function that reads a local tick variable, so the tests set the time
// by assigning to it. Each table row moves the tick, adds its values, then sets a final "now"
// before all results are compared. The ring holds the last few samples, and older ones count
// towards nothing.
struct Step
{
    uint64_t tick;
    double value;
};

struct RateCase
{
    const char* name;
    uint32_t samples;
    std::vector<Step> steps;
    uint64_t now;
    double average;
    // Seconds from the oldest to the newest held sample, with one tick added: 1000 to 2000 gives
    // 1001 / 1000 = 1.001. Time passing after the last sample does not change it.
    double span;
    // The sum of the held values over the time from the oldest one to now, again plus one tick.
    // With now at 3000, the samples from 1000 on give 600 / 2.001.
    double valueRate;
    double sampleRate;
};

class CLCRateMeterTest : public ::testing::TestWithParam<RateCase>
{
};

TEST_P(CLCRateMeterTest, AveragesAndRatesOverTheHeldSamples)
{
    const RateCase& c = GetParam();
    uint64_t tick = 0;
    SPtr<CLCRateMeter> meter(new CLCRateMeter(c.samples, [&tick] { return tick; }));
    double lastAverage = 0;
    for (const Step& s : c.steps)
    {
        tick = s.tick;
        lastAverage = meter->Add(s.value);
    }
    tick = c.now;
    EXPECT_DOUBLE_EQ(lastAverage, c.average);
    EXPECT_DOUBLE_EQ(meter->GetAverage(), c.average);
    EXPECT_DOUBLE_EQ(meter->GetSpan(), c.span);
    EXPECT_DOUBLE_EQ(meter->GetRate(), c.valueRate);
    // Starting at -1 shows that GetRates writes both results even for an empty ring, where they
    // are 0.
    double valueRate = -1, sampleRate = -1;
    meter->GetRates(&valueRate, &sampleRate);
    EXPECT_DOUBLE_EQ(valueRate, c.valueRate);
    EXPECT_DOUBLE_EQ(sampleRate, c.sampleRate);
}

INSTANTIATE_TEST_SUITE_P(
    Rings, CLCRateMeterTest,
    ::testing::Values(RateCase{"empty", 10, {}, 5000, 0, 0, 0, 0},
                      // Three of ten held: the rate runs from the first sample to now.
                      RateCase{"three_of_ten",
                               10,
                               {{1000, 100}, {1500, 200}, {2000, 300}},
                               3000,
                               200,
                               1.001,
                               600 / 2.001,
                               3 / 2.001},
                      // A full ring of three after five values keeps the last three.
                      RateCase{"wrapped_ring",
                               3,
                               {{0, 1000}, {100, 1000}, {200, 10}, {300, 20}, {400, 30}},
                               400,
                               20,
                               0.201,
                               60 / 0.201,
                               3 / 0.201},
                      RateCase{"one_sample_now", 4, {{7000, 50}}, 7000, 50, 0.001, 50 / 0.001, 1 / 0.001}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CLCRateMeterResetTest, ResetEmptiesTheRing)
{
    uint64_t tick = 100;
    SPtr<CLCRateMeter> meter(new CLCRateMeter(5, [&tick] { return tick; }));
    meter->Add(10);
    meter->Add(20);
    meter->Reset();
    tick = 900;
    EXPECT_EQ(meter->GetAverage(), 0);
    EXPECT_EQ(meter->GetSpan(), 0);
    EXPECT_EQ(meter->GetRate(), 0);
    EXPECT_DOUBLE_EQ(meter->Add(4), 4);
    // Had the samples from tick 100 survived the reset, the span would be 801 / 1000 = 0.801. One
    // new sample alone gives a single tick.
    EXPECT_DOUBLE_EQ(meter->GetSpan(), 0.001);
}
} // namespace
