// The custom look: its colour table, the blend, where the picture goes,
// and the main window with the build switch that offers it -- the "Custom"
// command, the large tool bar with its logo, and the theme stored and
// restored in "config.dat" (read back with sqlite3).
#include "app/CCustomPaintMgr.h"

#include "app/CLogoButton.h"
#include "app/CMainFrame.h"
#include "app/MainFrameCommands.h"
#include "app/PaintThemes.h"
#include "tests/app/SettingsDbTestUtil.h"
#include "tests/playback/FakeDisplayEngine.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QPainter>
#include <QToolBar>

#include <gtest/gtest.h>

#include <memory>

namespace
{
// Checks the custom look from its parts up to the main window. The first tests take the colour
// table, the blend and the picture rectangles directly from CCustomPaintMgr, then draw a tool bar
// through a CCustomPaintStyle sharing such a manager. The fixture tests build whole main windows
// over one temporary directory, so a later window finds the settings an earlier one left. The
// application style is shared by the whole process, which is why the fixture resets it.
TEST(CustomPaintMgr, ColourTable)
{
    const CCustomPaintMgr mgr(QStringLiteral("/nonexistent/cb.bmp"));
    EXPECT_EQ(mgr.Colours().size(), 106u);
    EXPECT_TRUE(mgr.Picture().isNull()) << "a missing picture leaves it empty";
    struct Row
    {
        const char* name;
        int index;
        const char* constant;
        ColourRef colour;
    } rows[] = {
        {"first", 0, "COLOR_SCROLLBAR", 0x000181},
        {"the system name replaces the dialog one", 5, "COLOR_WINDOW", 0xFFFFFF},
        {"3-D face", 15, "COLOR_3DFACE", 0xECB38B},
        {"a blend", 16, "COLOR_3DSHADOW", BlendColours(0x000000, 0x9D470B, 150)},
        {"the last of the highlight names", 20, "COLOR_BTNHILIGHT", 0xE7C8C4},
        {"kit colour", 1012, "CLR_3DDKSHADOW_OUT", 0x431E05},
        {"XP group", 2008, "CExtPaintManagerXP::XPCLR_MENU_BORDER", 0x9D470B},
        {"2003 group blend", 3007, "CExtPaintManagerOffice2003::_2003CLR_EXPBTN_HOVER_DARK",
         BlendColours(0xECB38B, 0x9D470B, 40)},
        {"status bar item", 3014, "CExtPaintManagerOffice2003::_2003CLR_STATUSBAR_ITEM",
         BlendColours(0x9D470B, 0xFFFFFF, 50)},
        {"2005 group", 4002, "CExtPaintManagerStudio2005::_STUDIO_2005CLR_BAR_CAPTION_ACTIVE_BOTTOM",
         0x15DBF9},
        {"an index the table has not is black", 25, "", 0},
        {"no system colour at 1000+ gaps", 1018, "", 0},
    };
    // A missing index gives 0, which is also the value of black, so the empty name is what
    // identifies a gap.
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(mgr.GetColor(r.index), r.colour);
        EXPECT_EQ(mgr.ColourName(r.index), r.constant);
    }
    // The bytes swap on the way to QColor: entry 15, 0xECB38B, has red in its lowest byte and
    // becomes red 8B, green B3, blue EC.
    const QPalette p = mgr.Palette();
    EXPECT_EQ(p.color(QPalette::Window), QColor(0x8B, 0xB3, 0xEC)) << "0x00BBGGRR";
    EXPECT_EQ(p.color(QPalette::Base), QColor(Qt::white));
}

TEST(CustomPaintMgr, Blend)
{
    struct Row
    {
        const char* name;
        ColourRef a, b;
        int factor;
        ColourRef out;
    } rows[] = {
        {"factor 0 is the second colour", 0x123456, 0xABCDEF, 0, 0xABCDEF},
        {"factor 255 is the first", 0x123456, 0xABCDEF, 255, 0x123456},
        {"half of black and white", 0x000000, 0xFFFFFF, 128, 0x7F7F7F},
        {"per channel, truncated toward the second", 0x000000, 0x9D470B, 150, 0x411E05},
    };
    // Per channel the result is second + (first - second) * factor / 255, with the quotient cut
    // toward zero. For the last row's top byte, 157 - 157 * 150 / 255 = 157 - 92 = 65, or 0x41.
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(BlendColours(r.a, r.b, r.factor), r.out);
    }
}

TEST(CustomPaintMgr, PicturePlacements)
{
    struct Row
    {
        const char* name;
        QRect window;
        QRect strip;
    } rows[] = {
        {"tool bar", QRect(0, 0, 500, 30), QRect(404, 0, 96, 30)},
        {"narrower than the strip", QRect(0, 0, 50, 20), QRect(-46, 0, 96, 20)},
        {"offset window", QRect(10, 5, 200, 40), QRect(114, 0, 96, 40)},
    };
    // The strip is 96 wide and ends at the window's right edge, so its left is left + width - 96:
    // 0 + 500 - 96 = 404, and 10 + 200 - 96 = 114. In a window narrower than 96 it starts at a
    // negative x, 50 - 96 = -46. The height follows the window.
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(CCustomPaintMgr::StripTarget(r.window), r.strip);
    }
    EXPECT_EQ(CCustomPaintMgr::StripSource(), QRect(0, 0, 96, 24));
    // The button's size is kept and its position dropped: the part always starts at the picture's
    // corner.
    EXPECT_EQ(CCustomPaintMgr::CaptionButtonSource(QRect(3, 4, 16, 14)), QRect(0, 0, 16, 14));

    // Drawn on a tool bar: the picture's top-left part, stretched along its right end.
    TempDir dir;
    // Larger than the 96 by 24 part that is drawn, and of one colour, so stretching cannot alter
    // the pixels compared below.
    QImage cb(120, 40, QImage::Format_RGB888);
    cb.fill(QColor(200, 30, 30));
    ASSERT_TRUE(cb.save(QString::fromStdString(dir.File("cb.bmp")), "BMP"));
    auto mgr = std::make_shared<const CCustomPaintMgr>(QString::fromStdString(dir.File("cb.bmp")));
    ASSERT_FALSE(mgr->Picture().isNull());
    CCustomPaintStyle style(mgr);
    QToolBar bar;
    bar.setStyle(&style);
    bar.resize(300, 32);
    const QImage shot = bar.grab().toImage();
    // On a bar 300 wide the strip covers x from 204 to 299, so 290 lies inside it and 100 outside.
    EXPECT_EQ(shot.pixelColor(290, 16), QColor(200, 30, 30));
    EXPECT_NE(shot.pixelColor(100, 16), QColor(200, 30, 30));
    // A widget does not own a style set on it, so the bar lets go of this one while it still
    // exists.
    bar.setStyle(nullptr);
}

class CustomLookTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QB_REQUIRE_TOOLS("sqlite3");
        m_cwd = QDir::currentPath();
        // The pictures are looked for in the current directory.
        QDir::setCurrent(QString::fromStdString(dir.Path()));
        QImage logo(40, 30, QImage::Format_RGB888);
        logo.fill(QColor(20, 40, 160));
        ASSERT_TRUE(logo.save(QStringLiteral("logo_small.bmp"), "BMP"));
    }
    void TearDown() override
    {
        // Leave the temporary directory before the fixture's members, and the directory with them,
        // are destroyed.
        QDir::setCurrent(m_cwd);
        // A custom style installed by a test would otherwise stay in force for the tests that
        // follow in this process.
        ApplyPaintTheme(4);
    }
    // Each call uses the same layout file and database, so a second frame starts from what the
    // first one stored. The frame keeps a pointer to the fixture's engine and must not outlive it.
    std::unique_ptr<CMainFrame> Make(bool customLook)
    {
        SMainFrameOptions options;
        options.engine = &engine;
        options.layoutFile = QString::fromStdString(dir.File("layout.conf"));
        options.settingsDatabase = dir.File("config.dat");
        options.customLookEnabled = customLook;
        auto frame = std::make_unique<CMainFrame>(std::move(options));
        EXPECT_TRUE(frame->OnCreate());
        return frame;
    }
    std::string StoredTheme()
    {
        return Sqlite(dir.File("config.dat"), "SELECT PAINT_THEME FROM T_SETTINGS;");
    }

    TempDir dir;
    FakeDisplayEngine engine;
    QString m_cwd;
};

TEST_F(CustomLookTest, OffInThisEditionTheCommandDoesNothing)
{
    auto frame = Make(false);
    EXPECT_EQ(frame->BigToolBar(), nullptr);
    EXPECT_EQ(frame->findChild<CLogoButton*>(), nullptr);
    frame->UpdateCommandStates();
    // Not in the menu at all.
    EXPECT_EQ(frame->Action(ID_THEME_CUSTOM), nullptr);
    for (QAction* action : frame->findChildren<QAction*>())
        EXPECT_NE(action->text(), QStringLiteral("Custom"));
    // The command is sent by its number, past the menu, and must still leave theme and style
    // alone.
    frame->RunCommand(ID_THEME_CUSTOM);
    EXPECT_EQ(frame->Theme(), 4);
    EXPECT_EQ(qobject_cast<CCustomPaintStyle*>(QApplication::style()), nullptr);
}

TEST_F(CustomLookTest, SwitchedOnTheCustomThemeIsInstalledStoredAndRestored)
{
    {
        // The frame lives in a block of its own so that it is closed and destroyed before the
        // database is read and the next frame opens it.
        auto frame = Make(true);
        EXPECT_EQ(frame->Theme(), kThemeCustom) << "installed whatever is stored";
        EXPECT_NE(qobject_cast<CCustomPaintStyle*>(QApplication::style()), nullptr);
        ASSERT_NE(frame->BigToolBar(), nullptr);
        EXPECT_EQ(frame->BigToolBar()->objectName(), "ToolBarBig");
        auto* logo = frame->findChild<CLogoButton*>();
        ASSERT_NE(logo, nullptr);
        EXPECT_EQ(logo->sizeHint(), QSize(40, 30)) << "the logo's own size";
        EXPECT_EQ(logo->defaultAction(), frame->Action(ID_TEST));
        frame->UpdateCommandStates();
        ASSERT_NE(frame->Action(ID_THEME_CUSTOM), nullptr);
        EXPECT_TRUE(frame->Action(ID_THEME_CUSTOM)->isEnabled());
        EXPECT_TRUE(frame->Action(ID_THEME_CUSTOM)->isChecked());
        frame->RunCommand(ID_THEME_2003);
        EXPECT_EQ(frame->Theme(), 3);
        // No UpdateCommandStates call comes in between: running the theme command itself must
        // refresh the check marks.
        EXPECT_FALSE(frame->Action(ID_THEME_CUSTOM)->isChecked());
        frame->close();
    }
    EXPECT_EQ(StoredTheme(), "29752");
    {
        auto frame = Make(true);
        EXPECT_EQ(frame->Theme(), kThemeCustom) << "the switch wins over what is stored";
        frame->close();
    }
    EXPECT_EQ(StoredTheme(), "297541") << "the custom look is of the 2005 kind, style 1";
    // The database now holds the custom theme, yet a window without the switch comes up with theme
    // 4 rather than failing or installing the custom style.
    auto plain = Make(false);
    EXPECT_EQ(plain->Theme(), 4);
}
} // namespace
