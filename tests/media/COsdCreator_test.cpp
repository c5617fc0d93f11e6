// Burnt-in on-screen text: glyphs of the font server against ImageMagick's
// rendering of the same font, the text box of COsdCreator as pixel tables
// in each picture format (place, colours, clipping), the device creator and
// the device's bitmap record byte by byte.
#include "media/COsdCreator.h"

#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <limits>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <numeric>

namespace
{
// Even, so the darkened box comes out at exactly 100, distinct from both the 255 of the ink and
// the untouched 200.
constexpr uint8_t kGrey = 200;

// An ink mask cut to its bounding box.
struct Ink
{
    int32_t x = 0, y = 0, w = 0, h = 0;
    // Row by row, w entries a row without padding: 1 for ink, 0 for none. Empty when the mask has
    // no ink.
    std::vector<uint8_t> bits;
};

// Finds the box in a first pass and copies the mask in a second. The stride is separate from the
// width so that a small text area can be cut from the much wider canvas. Any value but zero counts
// as ink.
Ink InkOf(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride)
{
    // An inverted box: the first inked pixel sets all four sides, and x1 still at -1 afterwards
    // means there was none.
    int32_t x0 = width, y0 = height, x1 = -1, y1 = -1;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            if (pixels[static_cast<size_t>(y) * stride + x] != 0)
            {
                x0 = std::min(x0, x), x1 = std::max(x1, x);
                y0 = std::min(y0, y), y1 = std::max(y1, y);
            }
    Ink ink;
    if (x1 < 0)
        return ink;
    // Both ends are inclusive, hence the + 1: ink in columns 3 to 7 is 5 wide.
    ink.x = x0, ink.y = y0, ink.w = x1 - x0 + 1, ink.h = y1 - y0 + 1;
    for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x <= x1; ++x)
            ink.bits.push_back(pixels[static_cast<size_t>(y) * stride + x] != 0 ? 1 : 0);
    return ink;
}

// ImageMagick's monochrome rendering of a line of text in the font.
std::vector<uint8_t> Magick(const std::string& font, int em, const std::string& text, int width, int height)
{
    TempDir dir;
    const std::string out = dir.File("text.gray");
    // The + form of antialias switches smoothing off. The baseline lies at two thirds of the
    // height: for a picture of three line heights that leaves two above it and one below.
    const std::string command = "convert -size " + std::to_string(width) + "x" + std::to_string(height) +
                                " xc:black +antialias -fill white -font " + font + " -pointsize " +
                                std::to_string(em) + " -annotate +4+" + std::to_string(height * 2 / 3) +
                                " '" + text + "' -depth 8 gray:" + out;
    if (std::system(command.c_str()) != 0)
        return {};
    // The gray format has no header, just one byte a pixel at depth 8, so the file must be exactly
    // width * height bytes.
    std::vector<uint8_t> bytes(static_cast<size_t>(width) * height);
    FILE* f = std::fopen(out.c_str(), "rb");
    if (f == nullptr)
        return {};
    const size_t n = std::fread(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return n == bytes.size() ? bytes : std::vector<uint8_t>();
}

// Rows follow each other without padding, so a pixel's offset is (y * w + x) * bytesPerPixel.
std::vector<uint8_t> Plane(int32_t w, int32_t h, int32_t bytesPerPixel, uint8_t value = kGrey)
{
    return std::vector<uint8_t>(static_cast<size_t>(w) * h * bytesPerPixel, value);
}
} // namespace

TEST(CXFontServer, GlyphsOfTheFontsAtTheirLineHeight)
{
    CXFontServer& server = OsdFontServer();
    ASSERT_TRUE(server.IsLoaded());
    for (int size = 1; size <= 4; ++size)
    {
        SCOPED_TRACE(size);
        EXPECT_EQ(OsdLineHeight(size, kOsdReferenceHeight), server.GetFontHeight(1, size));
        int w = 0, h = 0, flag = 0;
        const uint8_t* pixels = nullptr;
        ASSERT_TRUE(server.GetCharData(1, size, 'W', &w, &h, &pixels, &flag));
        EXPECT_EQ(1, flag);
        EXPECT_EQ(server.GetFontHeight(1, size), h);
        // A loose bound on the shape: W is a broad letter, so a width under a third of the line
        // height would mean a wrong glyph or swapped sizes.
        EXPECT_GT(w, h / 3);
        ASSERT_NE(nullptr, pixels);
        // The glyph is w * h bytes without row padding. More full-ink pixels than one row holds
        // rules out a lone stroke or an empty bitmap.
        EXPECT_GT(std::count(pixels, pixels + w * h, 255), w) << "a W has ink";
        ASSERT_TRUE(server.GetCharData(1, size, ' ', &w, &h, &pixels, &flag)) << "a blank advances";
        EXPECT_GT(w, 0);
        EXPECT_EQ(0, std::count(pixels, pixels + w * h, 255));
    }
    // Starts from non-zero values and a non-null pointer, so the checks below prove that a failing
    // call clears its outputs and does not merely leave them alone.
    int w = 7, h = 7, flag = 7;
    const uint8_t* pixels = reinterpret_cast<const uint8_t*>(&w);
    EXPECT_FALSE(server.GetCharData(1, 2, 0xE000, &w, &h, &pixels, &flag))
        << "no glyph in a private use area";
    EXPECT_EQ(0, w + h + flag);
    EXPECT_EQ(nullptr, pixels);
}

TEST(CXFontServer, GlyphsMatchImageMagicksRendering)
{
    QB_REQUIRE_TOOLS("convert");
    struct Row
    {
        int font, size;
        const char* text;
    };
    const Row rows[] = {
        {1, 2, "Gate 12:00"}, {1, 4, "2011.03.05 08:04:09"}, {2, 3, "Cam 1"}, {4, 1, "Preset"}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.text);
        COrvaneOsdCreator creator;
        creator.SetFont(row.font, row.size);
        ASSERT_TRUE(creator.SetText(row.text));
        OsdRect text;
        // The canvas rectangle is not wanted here; a null pointer for it is accepted.
        ASSERT_TRUE(creator.GetTextRect(nullptr, &text));
        // The scan covers the text rectangle alone, but steps from row to row by the full canvas
        // width.
        const Ink ours = InkOf(creator.Canvas().data(), text.w, text.h, kOsdCanvasWidth);
        const int line = OsdLineHeight(row.size, kOsdReferenceHeight);
        // The extra 40 columns and the three line heights leave room for the offset of the
        // annotation and for glyphs that come out a little wider than ours.
        const std::vector<uint8_t> magick =
            Magick(OsdFontFile(row.font), OsdEmSize(line), row.text, text.w + 40, line * 3);
        ASSERT_FALSE(magick.empty());
        // Both masks are cut to their ink, so the different origins of the two renderings drop out
        // and the comparison can start at the top left corner of each.
        const Ink theirs = InkOf(magick.data(), text.w + 40, line * 3, text.w + 40);
        // The same glyphs: boxes of the ink within a pixel, and the ink of
        // the overlapping box alike but for edge pixels.
        EXPECT_NEAR(ours.w, theirs.w, 2);
        EXPECT_NEAR(ours.h, theirs.h, 1);
        // The boxes may differ by a pixel or two, so the loop stays within the smaller of each
        // side; otherwise it would read past the end of a mask.
        const int32_t w = std::min(ours.w, theirs.w), h = std::min(ours.h, theirs.h);
        int differing = 0, inked = 0;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
            {
                // Each mask is indexed with its own width as the row length, since the two widths
                // need not agree.
                const uint8_t a = ours.bits[static_cast<size_t>(y) * ours.w + x];
                const uint8_t b = theirs.bits[static_cast<size_t>(y) * theirs.w + x];
                differing += a != b ? 1 : 0;
                inked += a;
            }
        EXPECT_GT(inked, 0);
        // Integer division: with 505 inked pixels the limit is 50, so at most 49 may differ.
        EXPECT_LT(differing, inked / 10) << "pixels differing of " << inked << " inked";
    }
}

TEST(COsdCreator, RenderModeFollowsThePictureSize)
{
    struct Row
    {
        int32_t w, h, mode;
    };
    // The rows sit on both sides of the limits: width 194 against 195, height 144 against 145,
    // width 384 against 385 and height 288 against 289. 385 x 100 still renders, so the least
    // height applies to the narrower pictures and not to the wide ones. Negative sides count by
    // their absolute value.
    const Row rows[] = {
        {176, 144, OsdNotRendered},      {194, 300, OsdNotRendered},      {300, 144, OsdNotRendered},
        {195, 145, OsdHalfSize},         {352, 288, OsdHalfSize},         {384, 1000, OsdHalfSize},
        {385, 100, OsdNaturalSizeShort}, {704, 288, OsdNaturalSizeShort}, {704, 289, OsdNaturalSize},
        {704, 576, OsdNaturalSize},      {1920, 1080, OsdNaturalSize},    {-704, -576, OsdNaturalSize}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(std::to_string(row.w) + "x" + std::to_string(row.h));
        EXPECT_EQ(row.mode, COsdCreator::RenderModeFor(row.w, row.h));
        COsdCreator creator;
        creator.SetText("Gate");
        // Sides can be negative in the table, and the buffer needs their absolute size.
        std::vector<uint8_t> luma = Plane(std::abs(row.w), std::abs(row.h), 1);
        // The result tells whether the picture's size allows text, so it must agree with the mode.
        EXPECT_EQ(row.mode != OsdNotRendered, creator.DrawOnFrame(luma.data(), {row.w, row.h}, OsdLuma));
    }
    // A side of the lowest int has no absolute value in 32 bits: no picture,
    // so no text (a 704 x 2^31 picture would otherwise take the short mode).
    const int32_t lowest = std::numeric_limits<int32_t>::min();
    for (const Row& row : {Row{lowest, 576, OsdNotRendered}, Row{704, lowest, OsdNotRendered}})
    {
        SCOPED_TRACE(std::to_string(row.w) + "x" + std::to_string(row.h));
        EXPECT_EQ(row.mode, COsdCreator::RenderModeFor(row.w, row.h));
        COsdCreator creator;
        creator.SetText("Gate");
        // The null picture is deliberate: the size has to be refused before a pixel is touched.
        EXPECT_FALSE(creator.DrawOnFrame(nullptr, {row.w, row.h}, OsdRgb24BottomUp));
    }
}

TEST(COsdCreator, BoxOfMarginsAroundTheLines)
{
    COsdCreator creator;
    creator.SetFont(1, 2);
    const int line = OsdFontServer().GetFontHeight(1, 2);
    struct Row
    {
        const char* text;
        int lines;
    };
    // A newline at the end opens no further line, while an empty line between two others takes its
    // full height: "A\n\nC" counts 3.
    const Row rows[] = {{"A", 1}, {"A\nBB", 2}, {"A\nBB\n", 2}, {"A\n\nC", 3}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.text);
        creator.SetText(row.text);
        // The text size and the canvas are results of Render, so it has to run after a change of
        // text or mode and before they are read.
        creator.Render(OsdNaturalSize);
        // A margin of 4 above and below: two lines give 2 * line + 8.
        EXPECT_EQ(4 + row.lines * line + 4, creator.TextHeight());
        const Ink ink = InkOf(creator.Canvas().data(), kOsdCanvasWidth, kOsdCanvasHeight, kOsdCanvasWidth);
        EXPECT_GE(ink.x, 8) << "left margin";
        EXPECT_GE(ink.y, 4) << "top margin";
        // ink.x + ink.w is the first column after the ink, so the sum with 4 may at most reach the
        // box's width.
        EXPECT_LE(ink.x + ink.w + 4, creator.TextWidth()) << "right margin";
        EXPECT_LE(ink.y + ink.h + 4, creator.TextHeight()) << "bottom margin";
    }
    creator.ClearText();
    EXPECT_FALSE(creator.HasText());
    creator.Render(OsdNaturalSize);
    // Without text a width of 4 remains, but the height of 0 leaves the box with no area.
    EXPECT_EQ(4, creator.TextWidth());
    EXPECT_EQ(0, creator.TextHeight());
    // Half size: the box and the ink halved.
    creator.SetText("Gate 1");
    creator.Render(OsdNaturalSize);
    // Keeps the natural size, because the next Render replaces both values.
    const int32_t w = creator.TextWidth(), h = creator.TextHeight();
    creator.Render(OsdHalfSize);
    // The halves round down: a box 101 wide becomes 50.
    EXPECT_EQ(w / 2, creator.TextWidth());
    EXPECT_EQ(h / 2, creator.TextHeight());
    const Ink half = InkOf(creator.Canvas().data(), kOsdCanvasWidth, kOsdCanvasHeight, kOsdCanvasWidth);
    // One column of slack allows for the rounding of an odd width.
    EXPECT_LE(half.x + half.w, w / 2 + 1);
    EXPECT_GT(half.w, 0);
}

TEST(COsdCreator, PixelsOfTheBoxInEachFormat)
{
    // A 704 x 576 picture, every byte 200, the box at (100, 200)
    // thousandths: its corner at (70, 115).
    constexpr int32_t kW = 704, kH = 576, kX = 70, kY = 115;
    COsdCreator creator;
    creator.SetFont(1, 3);
    creator.SetPosition(100, 200);
    creator.SetText("Gate 7\n12:00");
    // Rendered up front so that the box and the mask are known before drawing. The size matches
    // the natural mode that a 704 x 576 picture gets.
    creator.Render(OsdNaturalSize);
    const int32_t boxW = creator.TextWidth(), boxH = creator.TextHeight();
    // A copy, so that whatever drawing does to the creator's canvas cannot change the mask the
    // pictures are compared with.
    const std::vector<uint8_t> canvas = creator.Canvas();
    struct Row
    {
        const char* name;
        int32_t format, bytes;
        bool bottomUp;
        // In rgb32 the fourth byte of a pixel keeps its value. In yuy2 the first byte of each pair
        // is the luma and the second is chroma, which also stays, so the picture's colour remains
        // under the text.
        int32_t colourBytes; // bytes per pixel the text sets or halves
    };
    const Row rows[] = {{"rgb24 bottom-up", OsdRgb24BottomUp, 3, true, 3},
                        {"rgb32", OsdRgb32, 4, false, 3},
                        {"rgb32 (3)", OsdRgb32Alt, 4, false, 3},
                        {"yuy2", OsdYuy2, 2, false, 1},
                        {"luma", OsdLuma, 1, false, 1}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        std::vector<uint8_t> picture = Plane(kW, kH, row.bytes);
        ASSERT_TRUE(creator.DrawOnFrame(picture.data(), {kW, kH}, row.format));
        // Takes coordinates counted from the top whatever the format. For the bottom-up one the
        // memory rows are reversed: row 115 of the picture is row 576 - 1 - 115 = 460 in memory.
        auto at = [&](int32_t x, int32_t y, int32_t byte)
        {
            const int32_t memoryRow = row.bottomUp ? kH - 1 - y : y;
            return picture[(static_cast<size_t>(memoryRow) * kW + x) * row.bytes + byte];
        };
        int64_t white = 0;
        for (int32_t y = 0; y < kH; ++y)
            for (int32_t x = 0; x < kW; ++x)
            {
                const bool inBox = x >= kX && x < kX + boxW && y >= kY && y < kY + boxH;
                // The box test must come first: outside the box the canvas index would leave the
                // mask.
                const bool ink =
                    inBox && canvas[static_cast<size_t>(y - kY) * kOsdCanvasWidth + (x - kX)] != 0;
                // Three cases: 200 outside the box, 255 on ink, and 100 for the rest of the box.
                const uint8_t expected = !inBox ? kGrey : ink ? 255 : kGrey / 2;
                for (int32_t b = 0; b < row.bytes; ++b)
                {
                    const uint8_t want = b < row.colourBytes ? expected : kGrey;
                    if (at(x, y, b) != want)
                    {
                        ADD_FAILURE() << "pixel (" << x << ", " << y << ") byte " << b << ": "
                                      << int(at(x, y, b)) << " instead of " << int(want);
                        // Stops at the first wrong byte; a shifted box would otherwise report
                        // thousands.
                        return;
                    }
                }
                white += ink ? 1 : 0;
            }
        // Guards against a blank mask, with which the comparison above would pass on a merely
        // darkened box.
        EXPECT_GT(white, 100);
        // Fixed places: the box's corner darkened, its outside untouched.
        EXPECT_EQ(kGrey / 2, at(kX, kY, 0));
        EXPECT_EQ(kGrey, at(kX - 1, kY, 0));
        EXPECT_EQ(kGrey, at(kX, kY - 1, 0));
        // The opposite corner: the last pixel inside is darkened, and its neighbours to the right
        // and below are not.
        EXPECT_EQ(kGrey / 2, at(kX + boxW - 1, kY + boxH - 1, 0));
        EXPECT_EQ(kGrey, at(kX + boxW, kY + boxH - 1, 0));
        EXPECT_EQ(kGrey, at(kX + boxW - 1, kY + boxH, 0));
    }
}

TEST(COsdCreator, ClippedAtThePicturesEdge)
{
    constexpr int32_t kW = 704, kH = 576;
    struct Row
    {
        const char* name;
        int x, y;
        OsdRect changed; // the rectangle whose pixels may change
    };
    // Positions are thousandths rounded down: 990 * 704 / 1000 = 696 leaves 8 columns, and 990 *
    // 576 / 1000 = 570 leaves 6 rows. 1000 gives 704 and 576, just outside the picture. Only the
    // clipped side of a rectangle is tight; the other spans the whole picture.
    const Row rows[] = {
        {"bottom right corner: nothing", 1000, 1000, {0, 0, 0, 0}},
        {"past the right edge", 990, 0, {696, 0, 8, 576}},
        {"past the bottom edge", 0, 990, {0, 570, 704, 6}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        COsdCreator creator;
        creator.SetPosition(row.x, row.y);
        creator.SetText("A long line of text\nand another");
        // The picture exactly sized: ASan sees any byte written past it.
        std::vector<uint8_t> picture = Plane(kW, kH, 1);
        // Drawing succeeds even when the box lies wholly outside the picture.
        ASSERT_TRUE(creator.DrawOnFrame(picture.data(), {kW, kH}, OsdLuma));
        int64_t changed = 0;
        for (int32_t y = 0; y < kH; ++y)
            for (int32_t x = 0; x < kW; ++x)
            {
                const bool may = x >= row.changed.x && x < row.changed.x + row.changed.w &&
                                 y >= row.changed.y && y < row.changed.y + row.changed.h;
                const bool did = picture[static_cast<size_t>(y) * kW + x] != kGrey;
                if (did && !may)
                {
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") outside the box changed";
                    return;
                }
                changed += did ? 1 : 0;
            }
        // Works both ways: an empty rectangle demands an untouched picture, and any other demands
        // at least one changed pixel, so a drawing that does nothing fails.
        EXPECT_EQ(row.changed.Empty(), changed == 0);
    }
}

TEST(COsdCreator, NothingWithoutTheFontLibrary)
{
    TempDir dir;
    // A missing font file is no error at construction; it shows in IsLoaded and in the zero
    // results after it.
    CXFontServer missing(dir.File("no-such-font.ttf"));
    EXPECT_FALSE(missing.IsLoaded());
    EXPECT_EQ(0, missing.GetFontHeight(1, 2));
    int w = 1, h = 1, flag = 1;
    const uint8_t* pixels = reinterpret_cast<const uint8_t*>(&w);
    EXPECT_FALSE(missing.GetCharData(1, 2, 'A', &w, &h, &pixels, &flag));
    EXPECT_EQ(0, w + h + flag);
    EXPECT_EQ(nullptr, pixels);

    COsdCreator creator(missing);
    creator.SetText("Gate");
    std::vector<uint8_t> picture = Plane(704, 576, 1);
    // Success here means that the picture's size allows text, not that something was drawn: the
    // picture stays as it was.
    EXPECT_TRUE(creator.DrawOnFrame(picture.data(), {704, 576}, OsdLuma));
    EXPECT_EQ(0, creator.TextHeight());
    EXPECT_EQ(picture, Plane(704, 576, 1));

    COrvaneOsdCreator device(missing);
    EXPECT_TRUE(device.SetText("Gate"));
    std::vector<uint8_t> buffer(kOsdCanvasBytes);
    size_t size = 0;
    // Fails for lack of the font although the buffer is large enough, and still reports the size
    // needed.
    EXPECT_FALSE(device.GetBitmap(buffer.data(), buffer.size(), &size));
    EXPECT_EQ(kOsdCanvasBytes, size);
    EXPECT_FALSE(device.GetTextRect(nullptr, nullptr));
}

TEST(COrvaneOsdCreator, TextRectAndBitmap)
{
    CXFontServer& server = OsdFontServer();
    COrvaneOsdCreator creator;
    ASSERT_TRUE(creator.SetText("AB\nC"));
    int wa = 0, wb = 0, wc = 0, h = 0, flag = 0;
    const uint8_t* p = nullptr;
    // Font 0 and size 0 must yield the same glyphs that the creator uses when SetFont was never
    // called; the expected rectangle is built on that.
    server.GetCharData(0, 0, 'A', &wa, &h, &p, &flag);
    server.GetCharData(0, 0, 'B', &wb, &h, &p, &flag);
    server.GetCharData(0, 0, 'C', &wc, &h, &p, &flag);
    OsdRect canvas, text;
    ASSERT_TRUE(creator.GetTextRect(&canvas, &text));
    EXPECT_EQ((OsdRect{0, 0, 704, 288}), canvas);
    // No margins here, unlike the box of COsdCreator. The width is that of the widest line:
    // advances of 12, 11 and 13 would give 23, since C stands on its own line.
    EXPECT_EQ((OsdRect{0, 0, std::max(wa + wb, wc), 2 * h}), text);
    // The glyph of C starts the second line at the left edge.
    const uint8_t* glyph = nullptr;
    server.GetCharData(0, 0, 'C', &wc, &h, &glyph, &flag);
    // The glyph's rows are wc bytes long and the canvas rows kOsdCanvasWidth; the offset of h rows
    // skips the first line.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < wc; ++x)
            ASSERT_EQ(glyph[y * wc + x], creator.Canvas()[static_cast<size_t>(h + y) * kOsdCanvasWidth + x]);

    // Ten bytes more than needed, filled with 7, so that a write past the bitmap's end shows.
    std::vector<uint8_t> buffer(kOsdCanvasBytes + 10, 7);
    size_t size = 0;
    // One byte short is refused, and the size comes back all the same, so a caller can learn what
    // to allocate.
    EXPECT_FALSE(creator.GetBitmap(buffer.data(), kOsdCanvasBytes - 1, &size)) << "buffer too small";
    EXPECT_EQ(kOsdCanvasBytes, size);
    ASSERT_TRUE(creator.GetBitmap(buffer.data(), buffer.size(), &size));
    EXPECT_TRUE(std::equal(creator.Canvas().begin(), creator.Canvas().end(), buffer.begin()));
    EXPECT_EQ(7, buffer[kOsdCanvasBytes]);
}

TEST(COrvaneOsdBitmap, RecordByteByByte)
{
    COrvaneOsdBitmap bitmap;
    // A reference, not a copy: the checks after Draw read the changed record through it.
    const std::vector<uint8_t>& b = bitmap.Bytes();
    // 1032 bytes ahead of the pixels and one index byte for each of 704 x 576 pixels: 1032 +
    // 405504 = 406536.
    ASSERT_EQ(406536u, b.size());
    EXPECT_EQ((std::vector<uint8_t>{0x3D, 0x06, 0x34, 0x08, 0x02, 0xC0, 0x02, 0x40}),
              std::vector<uint8_t>(b.begin(), b.begin() + 8));
    const std::vector<uint8_t> palette = {
        0,   16,  128, 128, 144, 16,  128, 128, 255, 235, 128, 128, 255, 169, 165, 16,  255, 39,  233, 110,
        255, 106, 202, 221, 255, 235, 128, 128, 255, 213, 128, 128, 255, 202, 128, 128, 255, 191, 128, 128};
    EXPECT_EQ(palette,
              std::vector<uint8_t>(b.begin() + 8, b.begin() + 8 + static_cast<ptrdiff_t>(palette.size())));
    // A new bitmap has index 0 everywhere, which is how the checks below tell untouched pixels
    // from the box.
    EXPECT_TRUE(std::all_of(b.begin() + 1032, b.end(), [](uint8_t v) { return v == 0; }));
    EXPECT_EQ(406536u, bitmap.GetSize());
    EXPECT_EQ(704, bitmap.GetWidth());
    EXPECT_EQ(576, bitmap.GetHeight());
    EXPECT_EQ(2, bitmap.GetTextColorIndex());
    EXPECT_EQ(1, bitmap.GetBackgroundColorIndex());

    // Text at (500, 500) thousandths: the box from (352, 288), ink index 2
    // on index 1, clipped at the bitmap's edge.
    COrvaneOsdCreator creator;
    creator.SetFont(1, 4);
    creator.SetText("A line long enough to reach past the right edge");
    OsdRect text;
    ASSERT_TRUE(creator.GetTextRect(nullptr, &text));
    // From column 352 just 352 columns remain, so a wider text is needed for the clipping to be
    // exercised at all.
    ASSERT_GT(text.w, 352);
    bitmap.Draw(creator, 500, 500);
    auto index = [&](int x, int y) { return b[1032 + static_cast<size_t>(y) * 704 + x]; };
    // The pixels just left of, above and below the box keep index 0.
    EXPECT_EQ(0, index(351, 288));
    EXPECT_EQ(0, index(352, 287));
    EXPECT_EQ(0, index(352, 288 + text.h));
    int64_t ink = 0, background = 0;
    for (int y = 288; y < 288 + text.h; ++y)
        for (int x = 352; x < 704; ++x)
        {
            const uint8_t v = index(x, y);
            ASSERT_TRUE(v == 1 || v == 2) << x << ", " << y;
            EXPECT_EQ(
                creator.Canvas()[static_cast<size_t>(y - 288) * kOsdCanvasWidth + (x - 352)] != 0 ? 2 : 1, v);
            ink += v == 2, background += v == 1;
        }
    EXPECT_GT(ink, 0);
    EXPECT_GT(background, ink);
    // Byte 406535 is pixel (703, 575); going back 100 rows gives (703, 475), at the right edge
    // where a line that wrapped instead of being clipped could leave traces.
    EXPECT_EQ(0, b[406535 - 704 * 100]) << "below the box";
}
