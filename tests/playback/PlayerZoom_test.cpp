// Zoom and pan of a display's picture.
#include "playback/PlayerZoom.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
TEST(PlayerZoomTest, ZoomOutFromJustAboveOneReturnsToExactlyOne)
{
    CPlayerZoom zoom;
    // 1.1 is less than one notch of 1.25 above 1, so a full step out would end below 1. The step
    // has to stop there, with both offsets exactly 0.
    zoom.SetZoomFactor(1.1, 400, 300);
    ASSERT_GT(zoom.Zoom(), 1.0);
    ASSERT_LT(zoom.OffsetX(), 0.0);
    EXPECT_TRUE(zoom.ZoomOut(50, 60));
    EXPECT_EQ(zoom.Zoom(), 1.0);
    EXPECT_EQ(zoom.OffsetX(), 0.0);
    EXPECT_EQ(zoom.OffsetY(), 0.0);
    // The result tells whether the zoom changed; at the lower limit it is false.
    EXPECT_FALSE(zoom.ZoomOut(50, 60));
}

TEST(PlayerZoomTest, ZoomInStopsAtSix)
{
    CPlayerZoom zoom;
    zoom.SetZoomFactor(5.0, 400, 300);
    // A full notch would give 5.0 * 1.25 = 6.25, so this step is cut to 6 but still counts as a
    // change.
    EXPECT_TRUE(zoom.ZoomIn(10, 10));
    EXPECT_EQ(zoom.Zoom(), 6.0);
    EXPECT_FALSE(zoom.ZoomIn(10, 10));
    EXPECT_EQ(zoom.Zoom(), 6.0);
}

TEST(PlayerZoomTest, ZoomKeepsThePointUnderThePointer)
{
    // The picture point under (p, q) stays there: (p - ox) / z is constant.
    struct SRow
    {
        const char* name;
        double p, q;
        int notches;
    } rows[] = {{"centre", 200, 150, 3}, {"near the bottom right", 390, 290, 2}, {"one notch", 120, 40, 1}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        CPlayerZoom zoom;
        double before = zoom.Zoom();
        // For the row at (120, 40), u is 120 at zoom 1. After one notch the offset must be 120 -
        // 120 * 1.25 = -30, and (120 + 30) / 1.25 is 120 again.
        double u = (row.p - zoom.OffsetX()) / before;
        double v = (row.q - zoom.OffsetY()) / before;
        for (int i = 0; i < row.notches; ++i)
            zoom.ZoomIn(row.p, row.q);
        EXPECT_NEAR((row.p - zoom.OffsetX()) / zoom.Zoom(), u, 1e-9);
        EXPECT_NEAR((row.q - zoom.OffsetY()) / zoom.Zoom(), v, 1e-9);
        EXPECT_NEAR(zoom.Zoom(), 1.0 * std::pow(1.25, row.notches), 1e-12);
    }
}

TEST(PlayerZoomTest, PanningPastTheLeftEdgeStopsAtZero)
{
    CPlayerZoom zoom;
    zoom.ZoomIn(0, 0);
    // The first notch at the corner leaves the offset at 0; this one moves it to 200 - 160 *
    // 1.5625 = -50, which gives the pan something to undo.
    zoom.ZoomIn(200, 150);
    ASSERT_LT(zoom.OffsetX(), 0.0);
    zoom.Pan(10000, 10000);
    EXPECT_EQ(zoom.OffsetX(), 0.0);
    EXPECT_EQ(zoom.OffsetY(), 0.0);
}

TEST(PlayerZoomTest, ApplyZoomLeavesNoGapAtTheRightOrBottom)
{
    CPlayerZoom zoom;
    zoom.SetZoomFactor(2.0, 400, 300);
    zoom.Pan(-5000, -5000);
    // At zoom 2 the picture is 800 wide in a window of 400, so -400 is the furthest offset that
    // leaves no gap.
    zoom.ApplyZoom(400, 300);
    // The scaled picture's right edge sits exactly at the window's.
    EXPECT_DOUBLE_EQ(400 * zoom.Zoom() + zoom.OffsetX(), 400.0);
    EXPECT_DOUBLE_EQ(300 * zoom.Zoom() + zoom.OffsetY(), 300.0);
}

TEST(PlayerZoomTest, ResizeScalesTheOffsets)
{
    CPlayerZoom zoom;
    // The first size is the base the next Resize scales from: 400 to 800 doubles the x offset, 300
    // to 150 halves the y offset.
    zoom.Resize(400, 300);
    zoom.SetZoomFactor(2.0, 400, 300);
    double ox = zoom.OffsetX();
    double oy = zoom.OffsetY();
    zoom.Resize(800, 150);
    EXPECT_DOUBLE_EQ(zoom.OffsetX(), ox * 2);
    EXPECT_DOUBLE_EQ(zoom.OffsetY(), oy / 2);
    zoom.Resize(0, 0); // a hidden window keeps what it had
    EXPECT_EQ(zoom.LastWidth(), 800);
}
} // namespace
