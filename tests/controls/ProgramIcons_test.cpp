// The icon set: every file is a valid SVG that draws a picture of its own,
// sharp at the sizes the tool bars and menus use.
#include "controls/ProgramIcons.h"

#include <QFile>
#include <QSet>

#include <gtest/gtest.h>

namespace
{
// Opaque pixels and distinct colours of an image.
struct SInk
{
    int opaque = 0;
    int colours = 0;
};

SInk InkOf(const QImage& image)
{
    SInk ink;
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
        {
            QRgb p = image.pixel(x, y);
            if (qAlpha(p) > 200)
            {
                ++ink.opaque;
                colours.insert(p);
            }
        }
    ink.colours = colours.size();
    return ink;
}

TEST(ProgramIconsTest, EveryIconDrawsAPictureAtEverySize)
{
    QStringList names = ProgramIconNames();
    ASSERT_GE(names.size(), 25);
    for (const QString& name : names)
        for (int size : {16, 20, 24, 48})
        {
            SCOPED_TRACE(name.toStdString() + " at " + std::to_string(size));
            QImage image = RenderProgramIcon(name, size);
            ASSERT_FALSE(image.isNull());
            SInk ink = InkOf(image);
            // Neither empty nor a filled square: an outline with some fill.
            EXPECT_GT(ink.opaque, size * size / 10);
            EXPECT_LT(ink.opaque, size * size * 95 / 100);
            EXPECT_GE(ink.colours, 2);
        }
}

TEST(ProgramIconsTest, NoTwoIconsLookTheSame)
{
    QStringList names = ProgramIconNames();
    for (int i = 0; i < names.size(); ++i)
        for (int j = i + 1; j < names.size(); ++j)
        {
            SCOPED_TRACE((names[i] + " and " + names[j]).toStdString());
            EXPECT_NE(RenderProgramIcon(names[i], 24), RenderProgramIcon(names[j], 24));
        }
}

TEST(ProgramIconsTest, IconsComeFromTheCompiledInSet)
{
    EXPECT_FALSE(ProgramIcon(QStringLiteral("open-file")).isNull());
    EXPECT_FALSE(ProgramIcon(QStringLiteral("open-file")).pixmap(24, 24).isNull());
    EXPECT_TRUE(ProgramIcon(QStringLiteral("no-such-icon")).isNull());
    EXPECT_TRUE(RenderProgramIcon(QStringLiteral("no-such-icon"), 24).isNull());
    EXPECT_TRUE(QFile::exists(QStringLiteral(":/icons/application.svg")));
}
} // namespace
