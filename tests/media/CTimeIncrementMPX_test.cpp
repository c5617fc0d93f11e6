// Frame-rate estimate from MPEG-4 time increments.
#include "media/CTimeIncrementMPX.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// Each row feeds a run of wrapping time increments to a fresh estimator and checks what it settles
// on. A step of 3 at resolution 25 gives 25 / 3 = 8.33 pictures a second, expected as 9, while the
// fixed increment stays 1.
TEST(CTimeIncrementMPX, RateFromIncrements)
{
    struct Case
    {
        const char* m_name;
        int m_resolution;
        std::vector<int> m_increments;
        bool m_done;
        int m_fps;
        int m_fixed;
        int m_resolutionToUse;
    };
    // The modulo restarts the count at each full second: by1001 reaches 29 * 1001 = 29029, then
    // wraps from 30030 to 30.
    std::vector<int> by1, by1001, by3, mixed;
    for (int i = 0; i < 60; ++i)
    {
        by1.push_back(i % 25);
        by1001.push_back((i * 1001) % 30000);
        by3.push_back((i * 3) % 25);
    }
    for (int i = 0; i < 200; ++i)
        mixed.push_back((i * i * 7) % 1000);
    const Case cases[] = {
        {"25 per second", 25, by1, true, 25, 1, 25},
        {"ntsc capped at 30", 30000, by1001, true, 30, 1000, 30000},
        {"every third of 25", 25, by3, true, 9, 1, 9},
        {"no resolution", -1, by1, false, 0, 0, 0},
        {"irregular averages after restarts", 1000, mixed, true, -1, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_name);
        CTimeIncrementMPX rate(c.m_resolution);
        for (int inc : c.m_increments)
            rate.AddTimeStamp(inc);
        EXPECT_EQ(c.m_done, rate.IsDone());
        // A negative m_fps marks a row whose rate is only required to be positive.
        if (c.m_fps >= 0)
            EXPECT_EQ(c.m_fps, rate.GetFramesPerSecond());
        else
            EXPECT_GT(rate.GetFramesPerSecond(), 0);
        EXPECT_EQ(c.m_fixed, rate.GetFixedIncrement());
        EXPECT_EQ(c.m_resolutionToUse, rate.GetResolution());
    }
}
} // namespace
