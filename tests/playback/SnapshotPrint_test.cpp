// The printed snapshot page: the resolution rule against the printer's
// reported mode, and a page printed to PDF through QPrinter, read back by
// poppler's pdfinfo, pdfimages and pdftoppm.
#include "playback/SnapshotPrint.h"

#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <QImage>
#include <QPainter>
#include <QPrinter>

#include <gtest/gtest.h>

#include <vector>

#include <sstream>

namespace
{
// The value of a "Key:   value" line of pdfinfo's answer.
std::string Field(const std::string& info, const std::string& key)
{
    std::istringstream in(info);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + ":", 0) == 0)
        {
            const size_t value = line.find_first_not_of(' ', key.size() + 1);
            return value == std::string::npos ? std::string() : line.substr(value);
        }
    return "<none>";
}
} // namespace

TEST(SnapshotPrint, PrinterResolution)
{
    struct Case
    {
        const char* name;
        SPrinterMode mode;
        int dpi;
    };
    auto mode = [](int quality, int width, int size, int orientation, int horz, int vert) {
        SPrinterMode m;
        m.present = true;
        m.printQuality = quality;
        m.paperWidth = width;
        m.paperSize = size;
        m.orientation = orientation;
        m.horzPixels = horz;
        m.vertPixels = vert;
        return m;
    };
    const Case cases[] = {
        {"no mode", SPrinterMode{}, 300},
        {"print quality wins", mode(600, 2100, 9, 1, 4961, 7016), 600},
        {"4960 pixels on 210 mm", mode(0, 2100, 9, 1, 4960, 7016), 600},
        {"4961 pixels rounds up to 700", mode(0, 2100, 9, 1, 4961, 7016), 700},
        {"landscape counts the pixels down", mode(0, 2100, 9, 2, 100, 4960), 600},
        {"A4 from the paper table", mode(0, 0, 9, 1, 4960, 0), 600},
        {"Letter from the paper table (215 mm)", mode(0, 0, 1, 1, 2550, 0), 400},
        {"medium code, unknown paper", mode(-3, 0, 49, 1, 5000, 0), 600},
        {"high code, no pixels", mode(-4, 2100, 9, 1, 0, 0), 1200},
        {"draft code, no width", mode(-1, 0, 0, 1, 5000, 0), 300},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GetPrinterResolution(c.mode), c.dpi);
    }
}

TEST(SnapshotPrint, PaperTable)
{
    struct Case
    {
        int code;
        double width, height;
        bool inches;
    };
    const Case cases[] = {{1, 8.5, 11, true},     {8, 297, 420, false},   {9, 210, 297, false},
                          {11, 148, 210, false},  {22, 4.276, 11, true},  {50, 9.275, 12, true},
                          {52, 11.69, 18, true},  {53, 9.27, 12.69, true}, {54, 8.275, 11, true},
                          {68, 322, 445, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.code);
        double w = 0, h = 0;
        bool inches = false;
        ASSERT_TRUE(PaperSizeOf(c.code, w, h, inches));
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        EXPECT_EQ(inches, c.inches);
    }
    double w, h;
    bool inches;
    for (int missing : {0, 48, 49, 69})
        EXPECT_FALSE(PaperSizeOf(missing, w, h, inches)) << missing;
}

// A 3000-unit-high page: the frame keeps 5 % margins, the picture is
// centred in it and the caption band of 5 % of the frame lies below it.
TEST(SnapshotPrint, PageLayout)
{
    QImage page(2000, 3000, QImage::Format_RGB32);
    page.fill(Qt::gray);
    QImage picture(400, 300, QImage::Format_RGB32);
    picture.fill(QColor(0, 0, 255));
    {
        QPainter painter(&page);
        DrawPrintPage(painter, page.rect(), 1.0, &picture, QString(), true, 300);
    }
    // Margin 150; frame 150..1850 across; inner 160..1840 (1680 wide), so
    // the picture is 1680 x 1260, centred in the inner height of
    // 2700 - 20 - 135 = 2545 from 160.
    EXPECT_EQ(page.pixel(100, 100), qRgb(255, 255, 255)); // margin is white
    EXPECT_EQ(page.pixel(1000, 160 + (2545 - 1260) / 2 + 20), qRgb(0, 0, 255));
    EXPECT_EQ(page.pixel(1000, 160 + (2545 - 1260) / 2 - 20), qRgb(255, 255, 255));
    EXPECT_EQ(qGray(page.pixel(150, 1500)), 0); // the frame's black line
    // Without a picture only the white page.
    page.fill(Qt::gray);
    {
        QPainter painter(&page);
        DrawPrintPage(painter, page.rect(), 0, nullptr, QString(), true, 300);
    }
    EXPECT_EQ(page.pixel(150, 1500), qRgb(255, 255, 255));
}

// The caption is 10 points on paper whatever the printer's resolution: its
// capital letters stand about 10/72 inch times a font's cap height (0.5 to
// 0.9 of the size) tall, the same for every page scale.
TEST(SnapshotPrint, CaptionIsTenPointsAtEveryScale)
{
    const int dpi = 600;
    const double tenPoints = 10.0 * dpi / 72.0;
    QImage picture(400, 100, QImage::Format_RGB32);
    picture.fill(QColor(0, 0, 255));
    std::vector<int> heights;
    for (double scale : {1.0, 0.5, 0.25})
    {
        SCOPED_TRACE(scale);
        QImage page(4000, 3000, QImage::Format_RGB32);
        page.fill(Qt::white);
        {
            QPainter painter(&page);
            DrawPrintPage(painter, page.rect(), scale, &picture, QStringLiteral("HHHHHHHH"), true, dpi);
        }
        // The caption's black rows, below the picture, above the frame.
        int top = -1, bottom = -1;
        for (int y = 0; y < page.height() - 200; ++y)
            for (int x = 400; x < 3600; ++x)
                if (qGray(page.pixel(x, y)) < 100 && qBlue(page.pixel(x, y)) < 100)
                {
                    if (top < 0)
                        top = y;
                    bottom = y;
                    break;
                }
        // The frame's top line is black too: skip to the first black row
        // below the picture.
        int below = -1;
        for (int y = 0; y < page.height(); ++y)
            if (page.pixel(2000, y) == qRgb(0, 0, 255))
                below = y;
        ASSERT_GT(below, 0);
        top = -1;
        for (int y = below + 1; y < page.height() - 200 && bottom >= 0; ++y)
            for (int x = 400; x < 3600; ++x)
                if (qGray(page.pixel(x, y)) < 100)
                {
                    if (top < 0)
                        top = y;
                    bottom = y;
                    break;
                }
        ASSERT_GE(top, 0);
        const int height = bottom - top + 1;
        EXPECT_GT(height, 0.5 * tenPoints);
        EXPECT_LT(height, 0.9 * tenPoints);
        heights.push_back(height);
    }
    EXPECT_EQ(heights.front(), heights.back());
}

TEST(SnapshotPrint, PrintedToPdfIsOneA4PageWithOnePicture)
{
    QB_REQUIRE_TOOLS("pdfinfo", "pdfimages", "pdftoppm");
    TempDir dir;
    const std::string pdf = dir.File("shot.pdf");
    QImage picture(320, 240, QImage::Format_RGB32);
    picture.fill(QColor(200, 30, 30));
    {
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromStdString(pdf));
        printer.setPageSize(QPageSize(QPageSize::A4));
        ASSERT_TRUE(PrintImageOn(printer, picture, QStringLiteral("gate.rec 12/17/26 4:50 AM")));
    }
    const std::string info = RunCommand("pdfinfo '" + pdf + "'");
    EXPECT_EQ(Field(info, "Pages"), "1");
    EXPECT_EQ(Field(info, "Page size"), "595 x 842 pts (A4)");
    EXPECT_EQ(Field(info, "Title"), "gate.rec 12/17/26 4:50 AM");

    // One image, the picture at its own size.
    std::istringstream images(RunCommand("pdfimages -list '" + pdf + "'"));
    std::string line;
    std::vector<std::string> rows;
    while (std::getline(images, line))
        rows.push_back(line);
    ASSERT_EQ(rows.size(), 3u) << RunCommand("pdfimages -list '" + pdf + "'");
    std::istringstream row(rows[2]);
    int page = 0, number = 0, width = 0, height = 0;
    std::string type;
    row >> page >> number >> type >> width >> height;
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 240);

    // Rendered: the picture's red in the middle of the page's upper part,
    // white in the margin.
    RunCommand("pdftoppm -r 36 -png -singlefile '" + pdf + "' '" + dir.File("page") + "'");
    QImage rendered(QString::fromStdString(dir.File("page.png")));
    ASSERT_FALSE(rendered.isNull());
    EXPECT_EQ(rendered.size(), QSize(298, 421));
    const QColor middle = rendered.pixelColor(rendered.width() / 2, rendered.height() / 2);
    EXPECT_GT(middle.red(), 150);
    EXPECT_LT(middle.green(), 80);
    EXPECT_EQ(rendered.pixelColor(3, 3), QColor(Qt::white));
}
