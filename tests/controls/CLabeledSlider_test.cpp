// The labelled and time sliders offscreen: dragging, the queued scroll
// notifications and the thumb's label.
#include "controls/CTimeSlider.h"

#include "tests/controls/ScopedTimeZone.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace
{
void ShowAndPaint(QWidget& widget, QSize size)
{
    // repaint draws before it returns, where update would only queue a paint event, so the thumb
    // can be measured right after this call.
    widget.resize(size);
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    widget.repaint(); // the thumb's size is measured while painting
}

TEST(LabeledSlider, ClickOnTheChannelCentresTheThumbAndDrags)
{
    // Labels of three digits at every position keep the thumb's width.
    CLabeledSlider slider;
    slider.setRange(100, 999);
    ShowAndPaint(slider, QSize(400, 24));
    const QRect before = slider.GetThumbRect();
    ASSERT_GT(before.width(), 10);
    QSignalSpy scroll(&slider, &CLabeledSlider::Scroll);

    QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(300, 12));
    EXPECT_TRUE(slider.IsTracking());
    EXPECT_NEAR(slider.GetThumbRect().center().x(), 300, 2) << "the thumb's centre comes under the mouse";
    EXPECT_EQ(scroll.count(), 0) << "notifications are posted, not sent";
    const int grabbed = slider.value();
    QTest::mouseMove(&slider, QPoint(320, 12));
    const int dragged = slider.value();
    // The thumb follows the mouse; its width may change by a digit's
    // difference in the label.
    EXPECT_GT(dragged, grabbed);
    EXPECT_NEAR(slider.GetThumbRect().center().x(), 320, 4);
    QTest::mouseRelease(&slider, Qt::LeftButton, {}, QPoint(320, 12));
    EXPECT_FALSE(slider.IsTracking());

    // Press, move and release posted one notification each: two kThumbTrack and a closing
    // kThumbPosition. The last two carry the same value because the mouse did not move between
    // them.
    QCoreApplication::processEvents();
    ASSERT_EQ(scroll.count(), 3);
    EXPECT_EQ(scroll[0][0].toInt(), CLabeledSlider::kThumbTrack);
    EXPECT_EQ(scroll[1][0].toInt(), CLabeledSlider::kThumbTrack);
    EXPECT_EQ(scroll[1][1].toInt(), dragged);
    EXPECT_EQ(scroll[2][0].toInt(), CLabeledSlider::kThumbPosition);
    EXPECT_EQ(scroll[2][1].toInt(), dragged);
    EXPECT_EQ(slider.value(), dragged);
}

TEST(LabeledSlider, DragOnTheThumbKeepsTheGrabPointAndClampsToTheRange)
{
    CLabeledSlider slider;
    slider.setRange(0, 1000);
    slider.setValue(500);
    ShowAndPaint(slider, QSize(400, 24));
    const QRect thumb = slider.GetThumbRect();
    // Grabbing 3 pixels from the left edge instead of at the centre shows that the grab offset is
    // kept: had the press centred the thumb, the value would leave 500.
    const QPoint grab(thumb.left() + 3, 12);
    QTest::mousePress(&slider, Qt::LeftButton, {}, grab);
    EXPECT_EQ(slider.value(), 500) << "a press on the thumb does not jump";
    // Both moves go past the ends of the travel, -50 even outside the widget; the value stops at
    // 1000 and at 0.
    QTest::mouseMove(&slider, QPoint(399, 12));
    EXPECT_EQ(slider.value(), 1000);
    QTest::mouseMove(&slider, QPoint(-50, 12));
    EXPECT_EQ(slider.value(), 0);
    QTest::mouseRelease(&slider, Qt::LeftButton, {}, QPoint(-50, 12));
}

TEST(LabeledSlider, ThumbCarriesThePaddedPosition)
{
    CLabeledSlider slider;
    slider.setRange(-5, 5);
    slider.setValue(-3);
    ShowAndPaint(slider, QSize(200, 24));
    EXPECT_EQ(slider.ThumbText(), QStringLiteral("   -3   "));
}

TEST(LabeledSlider, LabelWiderThanTheControlIsCutToItsWidth)
{
    CTimeSlider slider;
    slider.setRange(0, 100);
    ShowAndPaint(slider, QSize(20, 24));
    EXPECT_EQ(slider.GetThumbSize().width(), 20);
    // The thumb leaves no travel: a drag gives the minimum.
    slider.setValue(50);
    QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(1, 12));
    EXPECT_EQ(slider.value(), 50) << "the press lies on the thumb";
    // Thumb and control are both 20 pixels wide, so the travel is 0 and cannot serve as a divisor
    // when the mouse position is turned into a value. The drag gives the range minimum instead.
    QTest::mouseMove(&slider, QPoint(15, 12));
    EXPECT_EQ(slider.value(), 0);
    QTest::mouseRelease(&slider, Qt::LeftButton, {}, QPoint(15, 12));
}

TEST(LabeledSlider, SelectionMarksSwap)
{
    CLabeledSlider slider;
    slider.setRange(0, 100);
    EXPECT_TRUE(slider.SetSelEnd(30));
    // The start is set past the end that is already there, 60 after 30, so the two trade places
    // instead of the call being refused.
    EXPECT_TRUE(slider.SetSelStart(60));
    EXPECT_EQ(slider.GetSelStart(), 30);
    EXPECT_EQ(slider.GetSelEnd(), 60);
}

struct TimeLabelCase
{
    const char* name;
    // Seconds since 1970; the label stands for base plus position.
    int64_t base;
    int position;
    // True reads the sum as a length of time, which no time zone shifts.
    bool duration;
    const char* text;
};

class TimeLabelTest : public ::testing::TestWithParam<TimeLabelCase>
{
};

TEST_P(TimeLabelTest, UnderCentralEuropeanTime)
{
    // Declared first so that the zone is in force while the label is made; the expected clock
    // times hold only there.
    const ScopedTimeZone zone(kCentralEuropeTz);
    const TimeLabelCase& c = GetParam();
    CTimeSlider slider;
    slider.SetTimeBase(c.base);
    slider.SetDurationMode(c.duration);
    EXPECT_EQ(slider.GetLabel(c.position), QString::fromUtf8(c.text));
}

// Base 0 with position 0 is shown as 00:00:00 even as a time of day, while position 1 is already a
// real time, 01:00:01 in a zone one hour ahead of UTC. 1238288399 + 1 is the first second of
// summer time, so the label reads 03:00:00 and not 02:00:00. As durations, 3723 is 3600 + 2 * 60 +
// 3, or 01:02:03, and 3600 + 60 gives 01:01:00.
INSTANTIATE_TEST_SUITE_P(Times, TimeLabelTest,
                         ::testing::Values(TimeLabelCase{"ZeroIsMidnight", 0, 0, false, "00:00:00"},
                                           TimeLabelCase{"ZeroDuration", 0, 0, true, "00:00:00"},
                                           TimeLabelCase{"OneSecondAfter1970", 0, 1, false, "01:00:01"},
                                           TimeLabelCase{"Winter", 1237849190, 0, false, "23:59:50"},
                                           TimeLabelCase{"AcrossTheSpringChange", 1238288399, 1, false,
                                                         "03:00:00"},
                                           TimeLabelCase{"Before1970", -629902800, 30, false, "12:00:30"},
                                           TimeLabelCase{"After2038", 4118119200, 3599, false, "12:59:59"},
                                           TimeLabelCase{"Duration", 0, 3723, true, "01:02:03"},
                                           TimeLabelCase{"DurationFromABase", 3600, 60, true, "01:01:00"}),
                         [](const auto& info) { return std::string(info.param.name); });
} // namespace
