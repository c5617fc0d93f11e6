// The joysticks' arithmetic: knob offsets to speeds, limits, jog labels.
#include "controls/JoyMath.h"

#include "controls/CJogCtrl.h"

#include <gtest/gtest.h>

namespace
{
// The offset is signed, but the expected speed is a magnitude: -37 gives 493, not -493. Direction
// is kept apart, as in JoyState.
struct SpeedCase
{
    const char* name;
    int offset;
    int expected;
};

class PadSpeedTest : public ::testing::TestWithParam<SpeedCase>
{
};

// A 200-pixel pad with a 49-pixel knob has the radius 75.
TEST_P(PadSpeedTest, Radius75)
{
    // The speed is proportional and truncated: 1 * 1000 / 75 = 13.3 gives 13, and 37 * 1000 / 75 =
    // 493.3 gives 493. Beyond the radius it stays at 1000.
    EXPECT_EQ(JoyMath::PadOffsetToSpeed(GetParam().offset, 75, 1000), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Offsets, PadSpeedTest,
                         ::testing::Values(SpeedCase{"Centre", 0, 0}, SpeedCase{"OnePixel", 1, 13},
                                           SpeedCase{"HalfLeft", -37, 493}, SpeedCase{"Edge", 75, 1000},
                                           SpeedCase{"BeyondEdge", -90, 1000}),
                         [](const auto& info) { return std::string(info.param.name); });

// A pad no larger than its knob leaves no radius; the answer must then be 0 instead of a division
// by zero or a speed with the wrong sign.
TEST(JoyMath, PadWithoutRadiusStandsStill)
{
    EXPECT_EQ(JoyMath::PadOffsetToSpeed(10, 0, 1000), 0);
    EXPECT_EQ(JoyMath::PadOffsetToSpeed(10, -3, 1000), 0);
}

class SlotSpeedTest : public ::testing::TestWithParam<SpeedCase>
{
};

// A 200-pixel slot with the 43-pixel zoom knob: half travel 79; steps of
// 100, at least one step for any deflection.
TEST_P(SlotSpeedTest, ZoomKnob)
{
    // Speeds round up to the next step of 100: offset 7 gives 1000 * 7 / 79 = 88 and so 100, while
    // 15 gives 189 and so 200. Rounding up also lets 77 or 78 pixels reach full speed.
    EXPECT_EQ(JoyMath::SlotOffsetToSpeed(GetParam().offset, 200, 43, 1000, 10), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Offsets, SlotSpeedTest,
                         ::testing::Values(SpeedCase{"Centre", 0, 0}, SpeedCase{"OnePixelUp", 1, 100},
                                           SpeedCase{"OnePixelDown", -1, 100},
                                           SpeedCase{"LastPixelOfOneStep", 7, 100},
                                           SpeedCase{"FirstPixelOfTwoSteps", 8, 200}, // 1000 * 8 / 79 = 101
                                           SpeedCase{"JustBelowTwoSteps", 15, 200},
                                           SpeedCase{"FullUp", 78, 1000}, SpeedCase{"FullDown", -77, 1000}),
                         [](const auto& info) { return std::string(info.param.name); });

class JogSpeedTest : public ::testing::TestWithParam<SpeedCase>
{
};

// A 300-pixel jog with the 32-pixel knob: half travel 134, eight steps of
// 16.75 pixels, the end zone from 132 pixels on.
TEST_P(JogSpeedTest, Jog300)
{
    // Speeds round to the nearest step, so the first one begins past 8.375 pixels: 8 still gives 0
    // and 9 gives 1. The last argument turns on the end zone, which yields 9, one more than the
    // top regular speed of 8.
    EXPECT_EQ(JoyMath::HorzOffsetToSpeed(GetParam().offset, 300, 32, 8, 8, true), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Offsets, JogSpeedTest,
                         ::testing::Values(SpeedCase{"Centre", 0, 0}, SpeedCase{"BelowHalfStep", 8, 0},
                                           SpeedCase{"PastHalfStep", 9, 1}, SpeedCase{"WholeStepFour", 67, 4},
                                           SpeedCase{"WholeStepFourLeft", -67, 4},
                                           SpeedCase{"LastWholeStep", 131, 8},
                                           SpeedCase{"TwoPixelsFromTheEnd", 132, 9},
                                           SpeedCase{"EndLeft", -133, 9}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(JoyMath, HorizontalWithoutEndZoneRoundsToSteps)
{
    // 1000 in ten steps of 100 over a half travel of 100 pixels.
    EXPECT_EQ(JoyMath::HorzOffsetToSpeed(99, 232, 32, 1000, 10, false), 1000);
    // 10 pixels make one step: 44 is 4.4 steps and rounds to 400, while 45 is exactly half way and
    // rounds up to 500.
    EXPECT_EQ(JoyMath::HorzOffsetToSpeed(44, 232, 32, 1000, 10, false), 400);
    EXPECT_EQ(JoyMath::HorzOffsetToSpeed(45, 232, 32, 1000, 10, false), 500);
    // The slot is just as wide as the knob, so half the travel is 0 and the function must not
    // divide by it.
    EXPECT_EQ(JoyMath::HorzOffsetToSpeed(45, 32, 32, 1000, 10, false), 0); // no travel
}

TEST(JoyMath, SnapsToTheStepGrid)
{
    // 20 cells of 15 pixels across 300.
    EXPECT_EQ(JoyMath::SnapToStepGrid(157, 300, 10), 150);
    EXPECT_EQ(JoyMath::SnapToStepGrid(158, 300, 10), 165);
    EXPECT_EQ(JoyMath::SnapToStepGrid(7, 300, 10), 0);
}

struct CircleCase
{
    const char* name;
    QPoint point;
    QPoint expected;
};

class CircleTest : public ::testing::TestWithParam<CircleCase>
{
};

TEST_P(CircleTest, Radius76AroundCentre100)
{
    // Points inside or on the circle come back unchanged; others are pulled towards the centre
    // along their own direction. The offset from the centre is truncated, not the final
    // coordinate: 53.7 becomes 53 on both sides, giving 153 and 47, so rounding never pushes a
    // point outside the circle.
    EXPECT_EQ(JoyMath::ConstrainToCircle(GetParam().point, QPoint(100, 100), 76), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Points, CircleTest,
    ::testing::Values(CircleCase{"Inside", QPoint(150, 120), QPoint(150, 120)},
                      CircleCase{"RightOutside", QPoint(250, 100), QPoint(176, 100)},
                      CircleCase{"LeftOnTheEdge", QPoint(24, 100), QPoint(24, 100)},
                      CircleCase{"StraightUp", QPoint(100, -50), QPoint(100, 25)}, // truncated 75.998
                      CircleCase{"Diagonal", QPoint(200, 200), QPoint(153, 153)},  // 76 / sqrt 2 = 53.7
                      CircleCase{"DiagonalUpLeft", QPoint(0, 0), QPoint(47, 47)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JoyMath, BigChangeLooksAtSpeedsOnly)
{
    JoyState last;
    JoyState now;
    now.panDirection = 1;
    now.panSpeed = 50;
    // A speed difference of 50 is still small and 51 is big, so the limit lies between them.
    EXPECT_FALSE(JoyMath::IsBigChange(now, last));
    now.focusSpeed = 51;
    EXPECT_TRUE(JoyMath::IsBigChange(now, last));
    // Clears the speeds set above, so that only the two directions differ in the last check.
    now = last;
    now.tiltDirection = -1;
    now.zoomDirection = 1;
    EXPECT_FALSE(JoyMath::IsBigChange(now, last));
}

// An entry's place stands for its jog step: on the right, index 0 is the centre, 1 to 8 the
// regular steps and 9 the end zone, matching the speed 9 in the jog cases. The left list has no
// centre entry, so each of its labels sits one index lower. Odd steps stay blank.
TEST(JoyMath, JogLabelsFromTheSpeedTable)
{
    QStringList left;
    QStringList right;
    JoyMath::JogLabels(kJogSpeedSteps, left, right);
    EXPECT_EQ(right, (QStringList{"0", "", "0.2x", "", "1x", "", "5x", "", "20x", ">>"}));
    EXPECT_EQ(left, (QStringList{"", "0.2x", "", "1x", "", "5x", "", "20x", "<<"}));
}
} // namespace
