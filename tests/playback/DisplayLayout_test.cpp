// Cell rectangles and cell lists of the display frame's layouts, against
// rectangles worked out by hand from the layout rules.
#include "playback/DisplayLayout.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

// Lets a failed check print the rectangle's edges. It stands outside the unnamed namespace, beside
// SCellRect, because argument-dependent lookup from inside the test library would not find it
// otherwise.
static std::ostream& operator<<(std::ostream& os, const SCellRect& r)
{
    return os << "(" << r.left << "," << r.top << "," << r.right << "," << r.bottom << ")";
}

namespace
{
// `cells` is the number of cells asked for. Right and bottom edges are exclusive, so neighbouring
// cells share an edge value without sharing a pixel.
struct SGeometryRow
{
    const char* name;
    int layout;
    SCellRect client;
    int cells;
    std::vector<SCellRect> expected;
};

// Sizes divide as whole numbers and the last column or row takes the remainder: 800 / 3 is 266, so
// the third column runs from 532 to 800. In the left view a side cell is a third of the height and
// the column is 5/4 of that (600 gives 200 and 250). In the top view the band is 4/5 of a third of
// the width (266 gives 212). Both are cut to the client area when it is smaller, which leaves the
// main cell empty: at 90x300 the column would be 125 wide and gets 90.
const SGeometryRow kGeometry[] = {
    {"single 800x600", LayoutSingle, {0, 0, 800, 600}, 1, {{0, 0, 800, 600}}},
    {"quad 800x600",
     LayoutQuad,
     {0, 0, 800, 600},
     4,
     {{0, 0, 400, 300}, {400, 0, 800, 300}, {0, 300, 400, 600}, {400, 300, 800, 600}}},
    {"quad odd 801x601 ends at the edges",
     LayoutQuad,
     {0, 0, 801, 601},
     4,
     {{0, 0, 400, 300}, {400, 0, 801, 300}, {0, 300, 400, 601}, {400, 300, 801, 601}}},
    {"left view 800x600: s = 250, cells 200 high",
     LayoutLeftView,
     {0, 0, 800, 600},
     4,
     {{0, 0, 550, 600}, {550, 0, 800, 200}, {550, 200, 800, 400}, {550, 400, 800, 600}}},
    {"left view 640x481: e = 160, s = 200, last cell to the bottom",
     LayoutLeftView,
     {0, 0, 640, 481},
     4,
     {{0, 0, 440, 481}, {440, 0, 640, 160}, {440, 160, 640, 320}, {440, 320, 640, 481}}},
    {"top view 800x600: o = 266, v = 212",
     LayoutTopView,
     {0, 0, 800, 600},
     4,
     {{0, 0, 800, 388}, {0, 388, 266, 600}, {266, 388, 532, 600}, {532, 388, 800, 600}}},
    {"4x4 with six players: a row and two cells",
     Layout4x4,
     {0, 0, 800, 600},
     6,
     {{0, 0, 200, 150},
      {200, 0, 400, 150},
      {400, 0, 600, 150},
      {600, 0, 800, 150},
      {0, 150, 200, 300},
      {200, 150, 400, 300}}},
    {"3x2 800x600",
     Layout3x2,
     {0, 0, 800, 600},
     6,
     {{0, 0, 266, 300},
      {266, 0, 532, 300},
      {532, 0, 800, 300},
      {0, 300, 266, 600},
      {266, 300, 532, 600},
      {532, 300, 800, 600}}},
    {"3x2 with an origin away from 0,0",
     Layout3x2,
     {10, 20, 310, 221},
     6,
     {{10, 20, 110, 120},
      {110, 20, 210, 120},
      {210, 20, 310, 120},
      {10, 120, 110, 221},
      {110, 120, 210, 221},
      {210, 120, 310, 221}}},
    {"left view narrower than its column: the column takes the width",
     LayoutLeftView,
     {0, 0, 90, 300},
     4,
     {{0, 0, 0, 300}, {0, 0, 90, 100}, {0, 100, 90, 200}, {0, 200, 90, 300}}},
    {"top view lower than its band: the band takes the height",
     LayoutTopView,
     {0, 0, 600, 100},
     4,
     {{0, 0, 600, 0}, {0, 0, 200, 100}, {200, 0, 400, 100}, {400, 0, 600, 100}}},
    {"unknown layout has no cells", 7, {0, 0, 800, 600}, 6, {}},
};

TEST(DisplayLayoutTest, CellRectanglesOfEveryLayout)
{
    for (const auto& row : kGeometry)
    {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(LayoutCells(row.layout, row.client, row.cells), row.expected);
    }
}

// The sizes include ones that do not divide evenly and ones too small for the side column or the
// band: the left view at 97x240 would want a column 100 wide, and the top view at 320x61 a band 84
// high.
TEST(DisplayLayoutTest, CellsTileTheClientAreaWithoutOverlap)
{
    // Every pixel of the client area lies in exactly one cell, for the
    // layouts that fill it, over a spread of sizes.
    for (int layout : {LayoutSingle, LayoutQuad, LayoutLeftView, LayoutTopView, Layout3x2})
        for (int w : {97, 320, 641})
            for (int h : {61, 240, 479})
            {
                SCOPED_TRACE(std::to_string(layout) + " " + std::to_string(w) + "x" + std::to_string(h));
                auto cells = LayoutCells(layout, {0, 0, w, h}, LayoutDisplayCount(layout));
                // One counter per pixel, row after row, so pixel (x, y) is at y * w + x.
                std::vector<int> cover(static_cast<size_t>(w * h), 0);
                for (const auto& c : cells)
                {
                    // Checked before the counting, since a cell reaching outside the area would
                    // index past the vector.
                    ASSERT_TRUE(c.left >= 0 && c.top >= 0 && c.right <= w && c.bottom <= h) << c;
                    for (int y = c.top; y < c.bottom; ++y)
                        for (int x = c.left; x < c.right; ++x)
                            ++cover[static_cast<size_t>(y * w + x)];
                }
                // Gaps count 0 and overlaps 2 or more, so both are wrong. They are summed up first
                // to report one failure per size instead of one per pixel.
                int wrong = 0;
                for (int v : cover)
                    wrong += v != 1;
                EXPECT_EQ(wrong, 0);
            }
}

struct SCellListRow
{
    const char* name;
    int layout;
    int active;
    std::vector<int> expected;
};

// Only the single layout looks at the active display. The quad row makes 1004 active, the fifth
// display, and it still does not get a cell. A layout with more places than displays, such as 4x4,
// lists just those that exist.
TEST(DisplayLayoutTest, CellListsTakeDisplaysInIdOrder)
{
    const std::vector<int> ids{1000, 1001, 1002, 1003, 1004, 1005};
    const SCellListRow rows[] = {
        {"single shows only the active display", LayoutSingle, 1004, {1004}},
        {"quad shows the first four", LayoutQuad, 1004, {1000, 1001, 1002, 1003}},
        {"left view shows the first four", LayoutLeftView, 1001, {1000, 1001, 1002, 1003}},
        {"top view shows the first four", LayoutTopView, 1000, {1000, 1001, 1002, 1003}},
        {"3x2 shows all six", Layout3x2, 1005, {1000, 1001, 1002, 1003, 1004, 1005}},
        {"4x4 shows all six", Layout4x4, 1002, {1000, 1001, 1002, 1003, 1004, 1005}},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(BuildCellList(row.layout, ids, row.active), row.expected);
    }
}

// The known layouts are 1 to 6; the values just outside, 0 and 7, and a negative one all give a
// count of 0.
TEST(DisplayLayoutTest, DisplayCountsRejectUnknownLayouts)
{
    const std::pair<int, int> rows[] = {{0, 0}, {1, 1}, {2, 4}, {3, 4}, {4, 4}, {5, 16}, {6, 6}, {7, 0}, {-1, 0}};
    for (auto [layout, count] : rows)
    {
        SCOPED_TRACE(layout);
        EXPECT_EQ(LayoutDisplayCount(layout), count);
    }
}
} // namespace
