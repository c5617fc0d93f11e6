// The position picker: its geometry arithmetic, and dragging offscreen.
#include "controls/CPosCtrl.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace
{
using Box = CPosArea::Box;

struct AreaCase
{
    const char* name;
    // Position and size are in logical units; kind selects the whole area (0), its upper half (1)
    // or its lower half (2).
    int logicalWidth, logicalHeight, x, y, w, h, kind;
    // Left, top, right and bottom in control pixels; right and bottom lie just past the last
    // pixel.
    Box rect;
    Box area;
    QPoint position;
};

class SetAreaTest : public ::testing::TestWithParam<AreaCase>
{
};

// A 360 x 288 control.
TEST_P(SetAreaTest, Places)
{
    const AreaCase& c = GetParam();
    CPosArea g;
    g.SetArea(360, 288, c.logicalWidth, c.logicalHeight, c.x, c.y, c.w, c.h, c.kind);
    EXPECT_EQ(g.Rect(), c.rect);
    EXPECT_EQ(g.Area(), c.area);
    EXPECT_EQ(g.GetPosition(), c.position);
}

// At half scale 41 / 2 = 20.5 becomes pixel 21 and 61 / 2 = 30.5 becomes 31; turned back, they
// read 42 and 62. A rectangle past an edge is moved in and keeps its size: x = 500 with width 40
// lands at 360 - 40 = 320. For the lower half, y still counts from the top of the whole control.
INSTANTIATE_TEST_SUITE_P(
    Areas, SetAreaTest,
    ::testing::Values(
        AreaCase{"SameScale", 360, 288, 20, 30, 40, 10, 0, {20, 30, 60, 40}, {0, 0, 360, 288}, {20, 30}},
        AreaCase{"HalfScale", 720, 576, 41, 61, 80, 20, 0, {21, 31, 61, 41}, {0, 0, 360, 288}, {42, 62}},
        AreaCase{"BeyondTheRightEdge",
                 360,
                 288,
                 500,
                 10,
                 40,
                 10,
                 0,
                 {320, 10, 360, 20},
                 {0, 0, 360, 288},
                 {320, 10}},
        AreaCase{
            "BeyondTheBottom", 360, 288, 10, 400, 40, 10, 0, {10, 278, 50, 288}, {0, 0, 360, 288}, {10, 278}},
        AreaCase{"UpperHalf", 360, 288, 0, 0, 40, 10, 1, {0, 0, 40, 10}, {0, 0, 360, 144}, {0, 0}},
        AreaCase{"LowerHalf", 360, 288, 0, 200, 40, 10, 2, {0, 200, 40, 210}, {0, 144, 360, 288}, {0, 200}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PosArea, UpperHalfOfAnOddHeightKeepsTheMiddleLine)
{
    CPosArea g;
    g.SetArea(100, 101, 100, 101, 0, 0, 10, 10, CPosArea::kUpperHalf);
    // 101 / 2 is 50.5 and the edge is rounded up, so rows 0 to 50 belong to the upper half.
    EXPECT_EQ(g.Area().bottom, 51);
}

TEST(PosArea, NoLogicalSizeChangesNothing)
{
    CPosArea g;
    // A logical width of 0 cannot be a divisor, so the call leaves the box at its initial corners
    // (10, 10) and (20, 20).
    g.SetArea(360, 288, 0, 288, 20, 30, 40, 10, 0);
    EXPECT_EQ(g.Rect(), (Box{10, 10, 20, 20}));
    EXPECT_EQ(g.GetPosition(), QPoint(10, 10));
}

struct GridCase
{
    const char* name;
    int width, columns;
    int cell;
};

class GridTest : public ::testing::TestWithParam<GridCase>
{
};

TEST_P(GridTest, CellWidth)
{
    CPosArea g;
    g.SetGrid(GetParam().width, 100, GetParam().columns, 10);
    EXPECT_EQ(g.CellWidth(), GetParam().cell);
}

// The width is rounded up once the remainder reaches the quotient, not at half the divisor: 360 /
// 44 is 8 remainder 8, so 9; 367 / 40 is 9 remainder 7, so 9; 369 / 40 is 9 remainder 9, so 10.
// With no columns the width is 0.
INSTANTIATE_TEST_SUITE_P(Grids, GridTest,
                         ::testing::Values(GridCase{"RemainderAtLeastQuotient", 360, 44, 9},
                                           GridCase{"SmallRemainder", 360, 40, 9},
                                           GridCase{"RemainderBelowQuotient", 365, 40, 9},
                                           GridCase{"RemainderJustBelow", 367, 40, 9},
                                           GridCase{"RemainderEqualsQuotient", 369, 40, 10},
                                           GridCase{"NoColumns", 360, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

struct SnapCase
{
    const char* name;
    QPoint to;
    Box rect;
};

class SnapTest : public ::testing::TestWithParam<SnapCase>
{
};

// A 210 x 70 control with a 30 x 10 grid of 7-pixel cells and a 20 x 10
// rectangle grabbed 5 pixels into it.
TEST_P(SnapTest, DragSnapsAndStaysInside)
{
    CPosArea g;
    g.SetArea(210, 70, 210, 70, 0, 0, 20, 10, CPosArea::kWhole);
    g.SetGrid(210, 70, 30, 10);
    ASSERT_EQ(g.CellWidth(), 7);
    ASSERT_TRUE(g.Grab(QPoint(5, 5)));
    g.DragTo(GetParam().to);
    EXPECT_EQ(g.Rect(), GetParam().rect);
}

// With the grab offset of 5, a pointer at 15 asks for edge 10, which is 7 + 3 and snaps down to 7;
// 16 asks for 11, or 7 + 4, and snaps up to 14. The limit wins over the grid: on the right the
// edge stops at 210 - 20 = 190, which is no multiple of 7.
INSTANTIATE_TEST_SUITE_P(Drags, SnapTest,
                         ::testing::Values(SnapCase{"RemainderThreeDown", QPoint(15, 15), {7, 7, 27, 17}},
                                           SnapCase{"RemainderFourUp", QPoint(16, 16), {14, 14, 34, 24}},
                                           SnapCase{"PastTheRight", QPoint(400, 5), {190, 0, 210, 10}},
                                           SnapCase{"PastTheTopLeft", QPoint(-40, -40), {0, 0, 20, 10}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PosArea, PressOutsideTheRectangleGrabsNothing)
{
    CPosArea g;
    EXPECT_FALSE(g.Grab(QPoint(25, 25)));
    EXPECT_TRUE(g.Grab(QPoint(19, 19)));
}

TEST(PosArea, HomeOfTheLowerHalfSitsAboveTheBottom)
{
    CPosArea g;
    g.SetArea(200, 100, 200, 100, 50, 70, 20, 10, CPosArea::kLowerHalf);
    g.Home();
    // Without a grid, home is 10 pixels from the left and 5 above the bottom; with 10-pixel cells
    // it is one cell from both edges.
    EXPECT_EQ(g.Rect(), (Box{10, 85, 30, 95}));
    g.SetGrid(200, 100, 20, 10);
    g.Home();
    EXPECT_EQ(g.Rect(), (Box{10, 80, 30, 90}));
}

TEST(PosCtrl, DragNotifiesTheOwnerAndDoubleClickGoesHome)
{
    CPosCtrl control;
    control.resize(210, 70);
    control.SetControlId(77);
    control.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&control));
    control.SetArea(210, 70, 100, 30, 20, 10, CPosArea::kWhole);
    control.SetGrid(30, 10);
    QSignalSpy notify(&control, &CPosCtrl::Notify);

    QTest::mousePress(&control, Qt::LeftButton, {}, QPoint(105, 35));
    EXPECT_TRUE(control.IsDragging());
    QTest::mouseMove(&control, QPoint(115, 45));
    // The left edge asked for is 126 - 5 = 121, or 17 * 7 + 2, and snaps to 119; the top asked for
    // is 40, or 5 * 7 + 5, and snaps to 42. Each of the two moves reaches a new cell and notifies
    // once; press and release send nothing.
    QTest::mouseMove(&control, QPoint(126, 45));
    QTest::mouseRelease(&control, Qt::LeftButton, {}, QPoint(126, 45));
    EXPECT_FALSE(control.IsDragging());
    ASSERT_EQ(notify.count(), 2);
    EXPECT_EQ(notify[0][0].toInt(), 77);
    EXPECT_EQ(notify[0][1].toInt(), CPosCtrl::kMoved);
    EXPECT_EQ(control.GetPosition(), QPoint(119, 42));

    // Home is one 7-pixel cell from the top left; the double click works although it lies outside
    // the rectangle.
    QTest::mouseDClick(&control, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(control.GetPosition(), QPoint(7, 7));
    EXPECT_EQ(notify.count(), 2) << "going home is not a drag";
}
} // namespace
