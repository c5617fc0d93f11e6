// Placement and sizes of on-screen text, shared by the player window and the
// exporters: box corners, clipping at the picture's edge, line heights and
// margins at the reference height and elsewhere.
#include "media/OsdLayout.h"

#include <gtest/gtest.h>

// Checks the layout functions against tables of worked values, so a change in rounding or clipping
// shows as a wrong pixel. Positions are thousandths of the picture size, cut to whole pixels: 600
// of 704 is 422.4 and gives 422. The box keeps its full size, while the visible part ends at the
// picture's edge: a box at 633 in a width of 704 shows 71 of its 100 pixels. The later tests cover
// text sizes by picture height and the fallbacks for unknown sizes and faces.
TEST(OsdLayout, BoxCornerAtThousandthsClippedAtTheEdge)
{
    struct Row
    {
        const char* name;
        int32_t pw, ph, x, y, bw, bh;
        OsdRect box, visible;
    };
    const Row rows[] = {
        {"top left", 704, 576, 0, 0, 100, 48, {0, 0, 100, 48}, {0, 0, 100, 48}},
        {"default place", 704, 576, 600, 700, 100, 48, {422, 403, 100, 48}, {422, 403, 100, 48}},
        {"integer arithmetic", 352, 288, 333, 333, 10, 10, {117, 95, 10, 10}, {117, 95, 10, 10}},
        {"clipped at the right", 704, 576, 900, 0, 100, 48, {633, 0, 100, 48}, {633, 0, 71, 48}},
        {"clipped at the bottom", 704, 576, 0, 950, 100, 48, {0, 547, 100, 48}, {0, 547, 100, 29}},
        {"bottom right corner shows nothing",
         704,
         576,
         1000,
         1000,
         100,
         48,
         {704, 576, 100, 48},
         {704, 576, 0, 0}},
        {"past the ends counts as the ends",
         1920,
         1080,
         -5,
         2000,
         100,
         48,
         {0, 1080, 100, 48},
         {0, 1080, 0, 0}},
        {"full hd", 1920, 1080, 500, 500, 300, 90, {960, 540, 300, 90}, {960, 540, 300, 90}},
        {"empty box", 704, 576, 100, 100, 0, 48, {70, 57, 0, 48}, {70, 57, 0, 0}},
        {"larger than the picture", 100, 50, 0, 0, 704, 288, {0, 0, 704, 288}, {0, 0, 100, 50}},
        {"no picture", 0, 0, 500, 500, 10, 10, {0, 0, 10, 10}, {0, 0, 0, 0}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        const OsdPlacement p = OsdPlaceBox(row.pw, row.ph, row.x, row.y, row.bw, row.bh);
        EXPECT_EQ(row.box, p.box);
        EXPECT_EQ(row.visible, p.visible);
    }
}

TEST(OsdLayout, LineHeightsAndMarginsFollowThePictureHeight)
{
    struct Row
    {
        int32_t height;
        int32_t lines[4];
        OsdMargins margins;
    };
    // The heights fit 2.5, 3.5, 5 and 7 percent of the picture height, rounded to the nearest:
    // 1080 gives 27, 37.8 as 38, 54 and 75.6 as 76. Scaling the rounded 40 of the first row would
    // give 75 instead. The margins fit a scaling from 576: 4 becomes 7.5 and rounds to 8. At
    // height 0 a line keeps one pixel, while the margins vanish.
    const Row rows[] = {
        {576, {14, 20, 29, 40}, {8, 4, 4, 4}},
        {288, {7, 10, 14, 20}, {4, 2, 2, 2}},
        {1080, {27, 38, 54, 76}, {15, 8, 8, 8}},
        {0, {1, 1, 1, 1}, {0, 0, 0, 0}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.height);
        for (int size = 1; size <= 4; ++size)
            EXPECT_EQ(row.lines[size - 1], OsdLineHeight(size, row.height)) << size;
        // Sizes 0 and 5 lie just outside the range 1 to 4 and must both act like size 2.
        EXPECT_EQ(OsdLineHeight(2, row.height), OsdLineHeight(0, row.height)) << "unknown size: Medium";
        EXPECT_EQ(OsdLineHeight(2, row.height), OsdLineHeight(5, row.height));
        const OsdMargins m = OsdBoxMargins(row.height);
        EXPECT_EQ(row.margins.left, m.left);
        EXPECT_EQ(row.margins.top, m.top);
        EXPECT_EQ(row.margins.right, m.right);
        EXPECT_EQ(row.margins.bottom, m.bottom);
    }
    // The DejaVu line is 2384/2048 em.
    EXPECT_EQ(17, OsdEmSize(20));
    // 40 x 2048 / 2384 is 34.4 and gives 34; the result does not fall below 1, even for a line of
    // height 0.
    EXPECT_EQ(34, OsdEmSize(40));
    EXPECT_EQ(1, OsdEmSize(0));
}

TEST(OsdLayout, FontsOfTheEightFaces)
{
    EXPECT_EQ("DejaVu Sans", OsdFontFamily(1));
    EXPECT_EQ("DejaVu Sans Mono", OsdFontFamily(2));
    EXPECT_EQ("DejaVu Sans", OsdFontFamily(3));
    EXPECT_EQ("DejaVu Serif", OsdFontFamily(4));
    // Face 0 is outside the eight faces and falls back to face 1.
    EXPECT_EQ(OsdFontFamily(1), OsdFontFamily(0));
    // Runs from one below the first face to one above the last, so unknown faces must also name a
    // font and a file.
    for (int face = 0; face <= 9; ++face)
    {
        SCOPED_TRACE(face);
        EXPECT_FALSE(OsdFontFile(face).empty());
        EXPECT_FALSE(OsdFontFamily(face).empty());
    }
}
