// The periodic timer: its tick grid when ticks come late, and the thread
// that runs the callback until it asks to end.
#include "base/CLCPeriodicTimer.h"

#include "platform/CEvent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace
{
struct DeadlineCase
{
    const char* name;
    int64_t due;
    int64_t now;
    int64_t expected;
};

class NextDeadlineTest : public ::testing::TestWithParam<DeadlineCase>
{
};

TEST_P(NextDeadlineTest, StaysOnTheGridAndDropsMissedTicks)
{
    const DeadlineCase& c = GetParam();
    EXPECT_EQ(CLCPeriodicTimer::NextDeadline(c.due, c.now, 1000), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Ticks, NextDeadlineTest,
                         ::testing::Values(DeadlineCase{"on_time", 5000, 5000, 6000},
                                           // A late tick does not push the next one back.
                                           DeadlineCase{"late_within_period", 5000, 5700, 6000},
                                           DeadlineCase{"ended_on_next_point", 5000, 6000, 7000},
                                           // Ticks missed meanwhile are dropped, not made up in a burst.
                                           DeadlineCase{"late_by_three_periods", 5000, 8500, 9000},
                                           DeadlineCase{"late_by_exactly_two", 5000, 7000, 8000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CLCPeriodicTimerTest, RunsTheCallbackUntilItAsksToEnd)
{
    CLCPeriodicTimer timer;
    std::atomic<int> ticks{0};
    CEvent ended;
    ASSERT_EQ(timer.Start(
                  1000,
                  [&]
                  {
                      if (++ticks < 5)
                          return true;
                      ended.Set();
                      return false;
                  },
                  "TimerTest"),
              CLCPeriodicTimer::ResultOk);
    ended.Wait(-1);
    EXPECT_EQ(timer.Stop(60000), 0);
    EXPECT_EQ(ticks, 5);
    EXPECT_FALSE(timer.IsRunning());
}

TEST(CLCPeriodicTimerTest, RefusesBadArgumentsAndASecondStart)
{
    CLCPeriodicTimer timer;
    EXPECT_EQ(timer.Start(
                  0, [] { return true; }, "TimerTest"),
              CLCPeriodicTimer::ResultBadPeriod);
    EXPECT_EQ(timer.Start(1000, nullptr, "TimerTest"), CLCPeriodicTimer::ResultBadPeriod);
    ASSERT_EQ(timer.Start(
                  1000, [] { return true; }, "TimerTest"),
              CLCPeriodicTimer::ResultOk);
    EXPECT_EQ(timer.Start(
                  1000, [] { return true; }, "TimerTest"),
              CLCPeriodicTimer::ResultAlreadyRunning);
    // A ticking timer ends at once when stopped.
    EXPECT_EQ(timer.Stop(60000), 0);
}
} // namespace
