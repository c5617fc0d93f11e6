// The labelled slider's arithmetic: positions and pixels, the marks.
#include "controls/SliderMath.h"

#include <gtest/gtest.h>

namespace
{
using SliderMath::Travel;

// One row of both mapping tables. The braces fill Travel in the order minimum, maximum, control
// length, margin, thumb length, so {0, 100, 304, 2, 50} leaves 304 - 2 * 2 - 50 = 250 pixels of
// travel.
struct PixelCase
{
    const char* name;
    Travel travel;
    // PixelToValueTest reads this pair the other way round: pixel is its input and value the
    // expected result.
    int64_t value;
    int64_t pixel;
};

class ValueToPixelTest : public ::testing::TestWithParam<PixelCase>
{
};

// The minimum lies at the margin, not at pixel 0, and is subtracted before scaling: 1010 in
// 1000..1100 gives 2 + 10 * 250 / 100 = 27. A range of one value has no width to divide by and
// yields the margin, 2. The large times need 64 bits: 1800 of 3600 over 900 pixels gives 2 + 450 =
// 452.
TEST_P(ValueToPixelTest, Maps)
{
    EXPECT_EQ(SliderMath::ValueToPixel(GetParam().travel, GetParam().value), GetParam().pixel);
}

// 0..100 on 304 pixels with a 50-pixel thumb: 250 usable pixels.
INSTANTIATE_TEST_SUITE_P(
    Values, ValueToPixelTest,
    ::testing::Values(PixelCase{"Minimum", {0, 100, 304, 2, 50}, 0, 2},
                      PixelCase{"Middle", {0, 100, 304, 2, 50}, 50, 127},
                      PixelCase{"Maximum", {0, 100, 304, 2, 50}, 100, 252},
                      PixelCase{"OffsetRange", {1000, 1100, 304, 2, 50}, 1010, 27},
                      PixelCase{"OneValueRange", {7, 7, 304, 2, 50}, 7, 2},
                      // An hour window of times in 2100 on a wide slider.
                      PixelCase{"LargeTimes", {4118119200, 4118122800, 1004, 2, 100}, 4118121000, 452}),
    [](const auto& info) { return std::string(info.param.name); });

class PixelToValueTest : public ::testing::TestWithParam<PixelCase>
{
};

// The inverse, minimum + (pixel - margin) * range / usable length: pixel 127 gives 125 * 100 / 250
// = 50. The result is not held to the range: pixel -1 gives -3 * 100 / 250 = -1.2, which becomes
// -1, so a caller that needs a value inside the range has to clamp it.
TEST_P(PixelToValueTest, Maps)
{
    EXPECT_EQ(SliderMath::PixelToValue(GetParam().travel, GetParam().pixel), GetParam().value);
}

// The usable lengths of the degenerate rows are 60 - 4 - 56 = 0, 60 - 4 - 80 = -24 and 0 - 4 - 0 =
// -4. They give the minimum, 10, however far away the pixel is.
INSTANTIATE_TEST_SUITE_P(
    Pixels, PixelToValueTest,
    ::testing::Values(PixelCase{"Margin", {0, 100, 304, 2, 50}, 0, 2},
                      PixelCase{"Middle", {0, 100, 304, 2, 50}, 50, 127},
                      PixelCase{"End", {0, 100, 304, 2, 50}, 100, 252},
                      PixelCase{"BeforeTheMarginUnclamped", {0, 100, 304, 2, 50}, -1, -1},
                      // No usable length: the minimum, never a division by
                      // zero or by a negative length.
                      PixelCase{"ThumbAsWideAsTheControl", {10, 100, 60, 2, 56}, 10, 30},
                      PixelCase{"ThumbWiderThanTheControl", {10, 100, 60, 2, 80}, 10, 30},
                      PixelCase{"ZeroWidthSlider", {10, 100, 0, 2, 0}, 10, 0},
                      PixelCase{"ZeroWidthFarPixel", {10, 100, 0, 2, 0}, 10, 500},
                      PixelCase{"LargeTimes", {4118119200, 4118122800, 1004, 2, 100}, 4118121000, 452}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SliderMath, ClampKeepsToTheRange)
{
    const Travel t{10, 20, 100, 2, 10};
    EXPECT_EQ(SliderMath::Clamp(t, 5), 10);
    EXPECT_EQ(SliderMath::Clamp(t, 15), 15);
    EXPECT_EQ(SliderMath::Clamp(t, 25), 20);
}

struct MarkCase
{
    const char* name;
    // A 0 stands for a mark that is not set.
    int64_t start, end; // before
    bool setStart;      // else set the end
    int64_t value;
    int64_t expectedStart, expectedEnd;
};

class MarkTest : public ::testing::TestWithParam<MarkCase>
{
};

TEST_P(MarkTest, SetsOrSwaps)
{
    const MarkCase& c = GetParam();
    SliderMath::Selection s{c.start, c.end};
    if (c.setStart)
        s.SetStart(c.value);
    else
        s.SetEnd(c.value);
    EXPECT_EQ(s.start, c.expectedStart);
    EXPECT_EQ(s.end, c.expectedEnd);
}

// A very small other mark does not take part in the swap: an end of 3 changes places with a start
// of 70, but an end of 2 stays and leaves the pair 70, 2. Code that reads a Selection must
// therefore expect an end below its start.
INSTANTIATE_TEST_SUITE_P(Marks, MarkTest,
                         ::testing::Values(MarkCase{"StartBeforeEnd", 0, 50, true, 20, 20, 50},
                                           MarkCase{"StartAfterEndSwaps", 10, 50, true, 70, 50, 70},
                                           MarkCase{"StartWithoutEnd", 0, 0, true, 70, 70, 0},
                                           MarkCase{"StartAfterSmallEnd", 0, 2, true, 70, 70, 2},
                                           MarkCase{"StartAfterEnd3Swaps", 0, 3, true, 70, 3, 70},
                                           MarkCase{"EndAfterStart", 20, 0, false, 60, 20, 60},
                                           MarkCase{"EndBeforeStartSwaps", 40, 90, false, 10, 10, 40},
                                           MarkCase{"EndWithoutStart", 0, 0, false, 10, 0, 10},
                                           MarkCase{"EndBeforeSmallStart", 2, 0, false, 1, 2, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// The channel of a 304-pixel horizontal slider over 100..200 with a 50-pixel
// thumb: value v lies at 2 + (v - 100) * 2.5.
struct LayoutCase
{
    const char* name;
    int64_t start, end;
    bool band;
    // Compared only when band is true; the zeros in the other rows are fillers.
    int64_t bandFrom, bandTo;
    bool startBar, startLetter;
    SliderMath::BarColour startColour;
    int64_t startBarX;
    bool endBar;
};

class LayoutTest : public ::testing::TestWithParam<LayoutCase>
{
};

TEST_P(LayoutTest, Shows)
{
    const LayoutCase& c = GetParam();
    const Travel t{100, 200, 304, 2, 50};
    // The last two arguments are the ends of the channel. A band that leaves the range runs to
    // these ends and not to the margins: 50..250 over 100..200 fills 0..304.
    const SliderMath::ChannelMarks m = SliderMath::LayOutSelection(t, {c.start, c.end}, 0, 304);
    EXPECT_EQ(m.band, c.band);
    if (c.band)
    {
        EXPECT_EQ(m.bandFrom, c.bandFrom);
        EXPECT_EQ(m.bandTo, c.bandTo);
    }
    EXPECT_EQ(m.startBar, c.startBar);
    EXPECT_EQ(m.startLetter, c.startLetter);
    // Colour and position mean something only for a bar that is drawn, so rows without one are not
    // compared.
    if (c.startBar)
    {
        EXPECT_EQ(m.startColour, c.startColour);
        EXPECT_EQ(m.startBarX, c.startBarX);
    }
    EXPECT_EQ(m.endBar, c.endBar);
    // The end bar and its letter appear together, so one flag covers both. The start needs two
    // flags, because a start at the minimum has a bar without a letter.
    EXPECT_EQ(m.endLetter, c.endBar);
}

using SliderMath::BarColour;
// A start of 230 would map to 2 + 130 * 2.5 = 327, outside the channel, so its red bar is held at
// 300; a start below the range gets no bar. A band needs both marks: 150 without an end shows just
// a bar at 127.
INSTANTIATE_TEST_SUITE_P(
    Selections, LayoutTest,
    ::testing::Values(
        LayoutCase{"Inside", 120, 160, true, 52, 152, true, true, BarColour::DarkGrey, 52, true},
        LayoutCase{"AroundTheRange", 50, 250, true, 0, 304, false, false, BarColour::DarkGrey, 0, false},
        LayoutCase{"EndBeyondTheRange", 120, 250, true, 52, 304, true, true, BarColour::DarkGrey, 52, false},
        LayoutCase{"StartBeyondTheRange", 230, 250, false, 0, 0, true, true, BarColour::Red, 300, false},
        LayoutCase{"StartBeforeTheRange", 50, 160, true, 0, 152, false, false, BarColour::DarkGrey, 0, true},
        LayoutCase{"StartAtTheMinimumRed", 100, 160, true, 2, 152, true, false, BarColour::Red, 2, true},
        LayoutCase{"OnlyAStart", 150, 0, false, 0, 0, true, true, BarColour::DarkGrey, 127, false},
        LayoutCase{"OnlyAnEnd", 0, 200, false, 0, 0, false, false, BarColour::DarkGrey, 0, true},
        LayoutCase{"Nothing", 0, 0, false, 0, 0, false, false, BarColour::DarkGrey, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });
TEST(SliderMath, EndMarkNeedsRoomForItsLetter)
{
    // Without a thumb the maximum lies at the channel's far margin.
    const Travel t{100, 200, 304, 2, 0};
    // With 300 usable pixels the value 200 maps to 302, and a letter three pixels further on would
    // start at 305, past the channel's end at 304. The bar is then left out along with the letter.
    // The value 150 maps to 152 and its letter to 155, which fits.
    const SliderMath::ChannelMarks atEnd = SliderMath::LayOutSelection(t, {0, 200}, 0, 304);
    EXPECT_FALSE(atEnd.endBar);
    EXPECT_FALSE(atEnd.endLetter);
    const SliderMath::ChannelMarks inside = SliderMath::LayOutSelection(t, {0, 150}, 0, 304);
    EXPECT_TRUE(inside.endBar);
    EXPECT_EQ(inside.endBarX, 152);
    EXPECT_EQ(inside.endLetterX, 155);
}
} // namespace
