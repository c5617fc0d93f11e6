// The player window's on-screen text as pixel tables: the box at its place
// and of its height, its colours, clipping at the picture's edge (also a
// picture inside a larger window), and the same box as the exporters burn
// into a picture of the same size.
#include "playback/OsdPainter.h"

#include "media/COsdCreator.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace
{
constexpr int kGrey = 200;

QImage Grey(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(QColor(kGrey, kGrey, kGrey));
    return image;
}

QImage Painted(const QImage& under, const PemoOsd& osd, const QRect& picture)
{
    QImage image = under.copy();
    QPainter painter(&image);
    PaintOsd(painter, osd, picture);
    return image;
}

PemoOsd Osd(const char* text, int size, int x, int y)
{
    PemoOsd osd{};
    osd.text = text;
    osd.font_face = 1;
    osd.font_size = size;
    osd.x_permille = x;
    osd.y_permille = y;
    return osd;
}

// Pixels that are no longer the background grey, as a bounding rectangle.
QRect Changed(const QImage& image)
{
    QRect r;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qRed(image.pixel(x, y)) != kGrey || qGreen(image.pixel(x, y)) != kGrey)
                r = r.united(QRect(x, y, 1, 1));
    return r;
}

bool Darkened(QRgb p)
{
    return std::abs(qRed(p) - kGrey / 2) <= 2 && qRed(p) == qGreen(p) && qGreen(p) == qBlue(p);
}
} // namespace

TEST(OsdPainter, BoxAtItsPlaceAndColours)
{
    // 704 x 576, two lines of size 3 (29 pixels each) at (100, 200): the box
    // from (70, 115), 4 + 2 x 29 + 4 = 66 high.
    const PemoOsd osd = Osd("Gate 7\n12:00", 3, 100, 200);
    const QImage image = Painted(Grey(704, 576), osd, QRect(0, 0, 704, 576));
    const QRect changed = Changed(image);
    EXPECT_EQ(70, changed.left());
    EXPECT_EQ(115, changed.top());
    EXPECT_EQ(66, changed.height());
    EXPECT_GT(changed.width(), 8 + 4 + 40);
    // Corners of the box halve the grey; text pixels are white.
    EXPECT_TRUE(Darkened(image.pixel(70, 115)));
    EXPECT_TRUE(Darkened(image.pixel(changed.right(), changed.bottom())));
    EXPECT_EQ(kGrey, qRed(image.pixel(69, 115)));
    EXPECT_EQ(kGrey, qRed(image.pixel(70, 114)));
    EXPECT_EQ(kGrey, qRed(image.pixel(70, 181)));
    int white = 0;
    for (int y = changed.top(); y <= changed.bottom(); ++y)
        for (int x = changed.left(); x <= changed.right(); ++x)
        {
            const QRgb p = image.pixel(x, y);
            // Every pixel of the box lies between the darkened grey and white.
            ASSERT_GE(qRed(p), kGrey / 2 - 2) << x << ", " << y;
            ASSERT_EQ(qRed(p), qBlue(p));
            white += qRed(p) == 255 ? 1 : 0;
        }
    EXPECT_GT(white, 100);
    // The margins hold no text: left 8 and top 4 columns and rows.
    for (int y = changed.top(); y <= changed.bottom(); ++y)
        for (int x = changed.left(); x < changed.left() + 8; ++x)
            ASSERT_TRUE(Darkened(image.pixel(x, y))) << x << ", " << y;
}

TEST(OsdPainter, ClippedAtThePicturesEdge)
{
    struct Row
    {
        const char* name;
        QRect picture; // inside a 704 x 576 window
        int x, y;
        bool shows;
        QRect changed; // where the change starts, and its width or height where the box is cut
    };
    const Row rows[] = {
        {"bottom right corner: nothing", {0, 0, 704, 576}, 1000, 1000, false, {}},
        {"past the right edge", {0, 0, 704, 576}, 990, 100, true, {696, 57, 8, 0}},
        {"past the bottom edge", {0, 0, 704, 576}, 100, 990, true, {70, 570, 0, 6}},
        {"letterboxed picture: clipped at its edge, not the window's",
         {100, 50, 500, 400},
         990,
         990,
         true,
         {595, 446, 5, 4}},
        {"letterboxed picture: corner inside it", {100, 50, 500, 400}, 0, 0, true, {100, 50, 0, 0}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        const QImage image = Painted(Grey(704, 576), Osd("Gate 7\n12:00", 2, row.x, row.y), row.picture);
        const QRect changed = Changed(image);
        if (!row.shows)
        {
            EXPECT_TRUE(changed.isNull());
            continue;
        }
        ASSERT_FALSE(changed.isNull());
        EXPECT_TRUE(row.picture.contains(changed)) << "nothing outside the picture";
        EXPECT_EQ(row.changed.left(), changed.left());
        EXPECT_EQ(row.changed.top(), changed.top());
        // Rows give a width or height only where the box is cut.
        if (row.changed.width() > 0)
        {
            EXPECT_EQ(row.changed.width(), changed.width());
        }
        if (row.changed.height() > 0)
        {
            EXPECT_EQ(row.changed.height(), changed.height());
        }
    }
}

TEST(OsdPainter, SamePlaceAsTheExportersText)
{
    // The window's box and the burnt-in box of the same text over a picture
    // of the same size: the same corner and height, widths within a few
    // pixels (the same font, drawn by Qt and by FreeType).
    struct Row
    {
        const char* text;
        int size, x, y;
    };
    const Row rows[] = {
        {"Gate 7\n2011.03.05 08:04:09", 2, 600, 700}, {"Cam 1", 4, 0, 0}, {"One\nTwo\nThree", 1, 250, 500}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.text);
        const QImage screen =
            Painted(Grey(704, 576), Osd(row.text, row.size, row.x, row.y), QRect(0, 0, 704, 576));
        const QRect window = Changed(screen);

        std::vector<uint8_t> luma(704 * 576, kGrey);
        COsdCreator creator;
        creator.SetFont(1, row.size);
        creator.SetPosition(row.x, row.y);
        creator.SetText(row.text);
        ASSERT_TRUE(creator.DrawOnFrame(luma.data(), {704, 576}, OsdLuma));
        QRect burnt;
        for (int y = 0; y < 576; ++y)
            for (int x = 0; x < 704; ++x)
                if (luma[static_cast<size_t>(y) * 704 + x] != kGrey)
                    burnt = burnt.united(QRect(x, y, 1, 1));
        SCOPED_TRACE("window " + std::to_string(window.x()) + "," + std::to_string(window.y()) + " " +
                     std::to_string(window.width()) + "x" + std::to_string(window.height()) + ", burnt " +
                     std::to_string(burnt.x()) + "," + std::to_string(burnt.y()) + " " +
                     std::to_string(burnt.width()) + "x" + std::to_string(burnt.height()));
        EXPECT_EQ(burnt.topLeft(), window.topLeft());
        EXPECT_EQ(burnt.height(), window.height());
        EXPECT_NEAR(burnt.width(), window.width(), 6);
    }
}
