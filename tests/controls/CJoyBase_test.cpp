// The joystick controls driven by the mouse and the keyboard, offscreen:
// what the owner hears and when.
#include "controls/CJogCtrl.h"
#include "controls/CJoyEmu.h"
#include "controls/CJoyEmu2D.h"

#include <QCoreApplication>
#include <QCursor>
#include <QTest>
#include <QTimerEvent>

#include <gtest/gtest.h>

#include <vector>

namespace
{
// Keeps a copy of every report in order of arrival, so a test can tell at which step one came.
class Recorder : public CJoyBaseCallback
{
public:
    void OnJoyState(const JoyState& state) override { reports.push_back(state); }
    std::vector<JoyState> reports;
};

JoyState Pan(int direction, int speed)
{
    JoyState s;
    s.panDirection = direction;
    s.panSpeed = speed;
    return s;
}

// One tick of the control's report timer, delivered as the timer would.
void Tick(CJoyBase& control)
{
    // The assertion ends only this helper, not the calling test. The event must carry the
    // control's current timer id to be taken for its own tick; sendEvent delivers it before
    // returning, so no test waits for real time.
    ASSERT_NE(control.TimerId(), -1) << "no drag in progress";
    QTimerEvent tick(control.TimerId());
    QCoreApplication::sendEvent(&control, &tick);
}

template <class Control> void Show(Control& control, QSize size)
{
    control.resize(size);
    control.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&control));
}

// A 300 x 30 jog: centre 150, the knob's centre kept within [17, 282].
struct JogCase
{
    const char* name;
    int x;
    int direction;
    int level;
};

class JogDragTest : public ::testing::TestWithParam<JogCase>
{
};

TEST_P(JogDragTest, ReportsAtTheTickAndZeroAtTheRelease)
{
    const JogCase& c = GetParam();
    Recorder owner;
    CJogCtrl jog(&owner);
    Show(jog, QSize(300, 30));

    QTest::mousePress(&jog, Qt::LeftButton, {}, QPoint(150, 15));
    EXPECT_EQ(jog.DragMode(), CJoyBase::kDragLeft);
    EXPECT_TRUE(owner.reports.empty()) << "a press at the centre changes nothing";
    QTest::mouseMove(&jog, QPoint(c.x, 15));
    EXPECT_TRUE(owner.reports.empty()) << "moves wait for the tick";
    Tick(jog);
    QTest::mouseRelease(&jog, Qt::LeftButton, {}, QPoint(c.x, 15));

    EXPECT_EQ(jog.DragMode(), CJoyBase::kIdle);
    EXPECT_EQ(jog.TimerId(), -1);
    // At level 0 the state still equals the neutral one, so the tick finds no change and the
    // release has nothing to take back.
    if (c.level == 0)
    {
        EXPECT_TRUE(owner.reports.empty());
        return;
    }
    ASSERT_EQ(owner.reports.size(), 2u);
    EXPECT_EQ(owner.reports[0], Pan(c.direction, c.level));
    EXPECT_EQ(owner.reports[1], JoyState{}) << "the release springs back to the centre";
}

// Eight pixels off the centre still give 0 and nine give 1, while 67 pixels to either side give 4.
// At 281 the level is 8; one pixel further the knob meets its limit and the level is 9, also for
// pointers beyond it. On the left, 18 lies 132 pixels from the centre just as 282 does. The names
// become part of the test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Positions, JogDragTest,
                         ::testing::Values(JogCase{"BelowHalfAStep", 158, 0, 0},
                                           JogCase{"OneStep", 159, 1, 1}, JogCase{"WholeStepFour", 217, 1, 4},
                                           JogCase{"WholeStepFourBack", 83, -1, 4},
                                           JogCase{"LastWholeStep", 281, 1, 8}, JogCase{"EndZone", 282, 1, 9},
                                           JogCase{"PastTheEnd", 299, 1, 9},
                                           JogCase{"EndZoneBack", 18, -1, 9}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(JogCtrl, UnchangedStateIsNotReportedAgain)
{
    Recorder owner;
    CJogCtrl jog(&owner);
    Show(jog, QSize(300, 30));
    QTest::mousePress(&jog, Qt::LeftButton, {}, QPoint(150, 15));
    QTest::mouseMove(&jog, QPoint(217, 15));
    Tick(jog);
    Tick(jog);
    QTest::mouseMove(&jog, QPoint(218, 15)); // still step 4
    Tick(jog);
    EXPECT_EQ(owner.reports.size(), 1u);
    QTest::mouseRelease(&jog, Qt::LeftButton, {}, QPoint(218, 15));
    EXPECT_EQ(owner.reports.size(), 2u);
}

TEST(JogCtrl, LatchedRightDragEndsAtALeftClick)
{
    Recorder owner;
    CJogCtrl jog(&owner);
    Show(jog, QSize(300, 30));
    QTest::mousePress(&jog, Qt::RightButton, {}, QPoint(150, 15));
    // Releasing the right button latches the drag: the timer keeps running and the mouse steers
    // with no button held.
    QTest::mouseRelease(&jog, Qt::RightButton, {}, QPoint(150, 15));
    EXPECT_EQ(jog.DragMode(), CJoyBase::kLatchedRight) << "a right-button drag outlives the release";
    QTest::mouseMove(&jog, QPoint(83, 15));
    Tick(jog);
    ASSERT_EQ(owner.reports.size(), 1u);
    EXPECT_EQ(owner.reports[0], Pan(-1, 4));

    // The left press only ends the drag. It sends the neutral state itself, without a tick, and
    // starts no drag of its own.
    QTest::mousePress(&jog, Qt::LeftButton, {}, QPoint(83, 15));
    EXPECT_EQ(jog.DragMode(), CJoyBase::kIdle);
    ASSERT_EQ(owner.reports.size(), 2u);
    EXPECT_EQ(owner.reports[1], JoyState{});
}

TEST(JogCtrl, NoOwnerHearsNothingAndNothingBreaks)
{
    CJogCtrl jog(nullptr);
    Show(jog, QSize(300, 30));
    QTest::mousePress(&jog, Qt::LeftButton, {}, QPoint(150, 15));
    QTest::mouseMove(&jog, QPoint(282, 15));
    Tick(jog);
    EXPECT_EQ(jog.CurrentState(), Pan(1, 9));
    QTest::mouseRelease(&jog, Qt::LeftButton, {}, QPoint(282, 15));
    EXPECT_EQ(jog.CurrentState(), JoyState{});
}

TEST(JogCtrl, LabelsItsTicksFromTheSpeedTable)
{
    CJogCtrl jog(nullptr);
    // The right labels start at level 0 and the left ones at level 1, so "1x" has index 4 on the
    // right and index 3 on the left, level 4 on both sides.
    EXPECT_EQ(jog.RightLabels(), (QStringList{"0", "", "0.2x", "", "1x", "", "5x", "", "20x", ">>"}));
    EXPECT_EQ(jog.LeftLabels(), (QStringList{"", "0.2x", "", "1x", "", "5x", "", "20x", "<<"}));
}

// A 200 x 200 pad with the 49-pixel knob: centre 100, radius 75, the knob's
// centre kept within 76 pixels of the centre.
TEST(JoyEmu, KnobDraggedOffThePadStaysOnItsEdge)
{
    Recorder owner;
    CJoyEmu pad(&owner);
    Show(pad, QSize(200, 200));
    EXPECT_EQ(pad.TravelRadius(), 75);
    QTest::mousePress(&pad, Qt::LeftButton, {}, QPoint(100, 100));
    // The pointer goes 150 pixels to the right of the centre, but the knob's centre stops at 76,
    // which is x = 176. KnobPosition gives the top left corner, 24 pixels (half of 49) less on
    // each axis.
    QTest::mouseMove(&pad, QPoint(250, 100));
    EXPECT_EQ(pad.KnobPosition(), QPoint(176 - 24, 100 - 24));
    EXPECT_EQ(QCursor::pos(), pad.mapToGlobal(QPoint(176, 100))) << "the cursor is put back on the edge";
    Tick(pad);
    ASSERT_EQ(owner.reports.size(), 1u);
    // 76 pixels exceed the radius of 75, yet the speed stays at 1000.
    EXPECT_EQ(owner.reports[0], Pan(1, 1000));

    // Widget y grows downwards, so a pointer above the pad means a positive tilt.
    QTest::mouseMove(&pad, QPoint(100, -50));
    Tick(pad);
    ASSERT_EQ(owner.reports.size(), 2u);
    JoyState up;
    up.tiltDirection = 1;
    up.tiltSpeed = 1000;
    EXPECT_EQ(owner.reports[1], up);
}

TEST(JoyEmu, PressOutsideThePadIsIgnored)
{
    Recorder owner;
    CJoyEmu pad(&owner);
    Show(pad, QSize(200, 200));
    // The point is inside the widget but about 139 pixels from the centre (98 on both axes), so it
    // misses the round pad.
    QTest::mousePress(&pad, Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(pad.DragMode(), CJoyBase::kIdle);
    EXPECT_EQ(pad.TimerId(), -1);
}

TEST(JoyEmu, KeysReportAtOnce)
{
    Recorder owner;
    CJoyEmu pad(&owner);
    Show(pad, QSize(200, 200));
    // No tick is sent in this test: keys report within the call. The speed is 37 * 1000 / 75 =
    // 493, cut to a whole number.
    pad.SimulateKey(1, 0, true);
    ASSERT_EQ(owner.reports.size(), 1u);
    EXPECT_EQ(owner.reports[0], Pan(1, 493)); // half the radius out: 37 of 75
    // The second key replaces the first, although that was not released. Letting it go leads to
    // the neutral state, not back to the pan.
    pad.SimulateKey(0, -1, true);
    ASSERT_EQ(owner.reports.size(), 2u);
    EXPECT_EQ(owner.reports[1].tiltDirection, -1);
    EXPECT_EQ(owner.reports[1].panSpeed, 0);
    pad.SimulateKey(0, -1, false);
    ASSERT_EQ(owner.reports.size(), 3u);
    EXPECT_EQ(owner.reports[2], JoyState{});

    pad.setEnabled(false);
    pad.SimulateKey(-1, 0, true);
    EXPECT_EQ(owner.reports.size(), 3u) << "a disabled pad ignores keys";
}

// A 60 x 200 zoom slot with the 19 x 43 knob: half travel 79.
TEST(ZoomJoy, FullDeflectionGivesTheMaximum)
{
    Recorder owner;
    CZoomJoy zoom(&owner);
    Show(zoom, QSize(60, 200));
    EXPECT_EQ(zoom.GetTravelWidth(), 21);
    QTest::mousePress(&zoom, Qt::LeftButton, {}, QPoint(10, 100));
    // Y 0 is 100 pixels above the press and 199 is 99 below it, both past the half travel of 79,
    // so the speed is 1000 each way. Crossing from one end to the other gives one report with the
    // direction turned.
    QTest::mouseMove(&zoom, QPoint(10, 0));
    Tick(zoom);
    QTest::mouseMove(&zoom, QPoint(10, 199));
    Tick(zoom);
    QTest::mouseRelease(&zoom, Qt::LeftButton, {}, QPoint(10, 199));
    ASSERT_EQ(owner.reports.size(), 3u);
    EXPECT_EQ(owner.reports[0].zoomDirection, 1);
    EXPECT_EQ(owner.reports[0].zoomSpeed, 1000);
    EXPECT_EQ(owner.reports[1].zoomDirection, -1);
    EXPECT_EQ(owner.reports[1].zoomSpeed, 1000);
    EXPECT_EQ(owner.reports[2], JoyState{});
}

TEST(FocusJoy, ReportsInTheFocusPairAndKeysAtOnce)
{
    Recorder owner;
    CFocusJoy focus(&owner);
    Show(focus, QSize(60, 200));
    focus.SimulateKey(1, true); // a quarter of the travel up: 50 of 79 pixels
    ASSERT_EQ(owner.reports.size(), 1u);
    // Only the focus pair is set, so a deflection put into the zoom pair would fail the
    // comparison.
    JoyState expected;
    expected.focusDirection = 1;
    expected.focusSpeed = 700;
    EXPECT_EQ(owner.reports[0], expected);
}
} // namespace
