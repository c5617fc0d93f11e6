// Tools > Settings: the language page and the on-screen-text page against a
// real "config.dat" (read back with sqlite3), and the whole command in the
// main window over a stand-in receiver, the record kept across a restart.
#include "app/CMainFrame.h"

#include "app/CSettingsDatabase.h"
#include "app/MainFrameCommands.h"
#include "app/ui/CDLangOptions.h"
#include "app/ui/COsdSetupDlg.h"
#include "app/ui/CSettingsDlg.h"
#include "controls/CPosCtrl.h"
#include "db/CDBLocalLink.h"
#include "media/OverlaySettings.h"
#include "tests/app/SettingsDbTestUtil.h"
#include "tests/playback/FakeDisplayEngine.h"
#include "tests/playback/FakeTransport.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>

namespace
{
// Each test starts on a freshly created settings database in its own temporary folder. The pages
// and dialogs write through the program's own code, while Sql() reads the same file through a
// separate sqlite3 process, so the expectations see what reached the file and not what a page
// still holds. SetUp's database object is gone when a test begins; the link it opened stays open
// and is what the pages are given.
class SettingsDlgTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QB_REQUIRE_TOOLS("sqlite3");
        path = dir.File("config.dat");
        CSettingsDatabase db(link, notifier);
        ASSERT_TRUE(db.OpenSettingsDatabase(path));
        // A database held in memory would leave sqlite3 reading a file the pages never write, so
        // the fixture insists on the real file.
        ASSERT_FALSE(db.IsMemoryDatabase());
    }
    void Library(const std::string& name) { std::ofstream(dir.File(name)) << "x"; }
    std::string Sql(const std::string& sql) { return Sqlite(path, sql); }

    TempDir dir;
    std::string path;
    CRecordingNotifier notifier;
    CDBLocalLink link;
};

TEST_F(SettingsDlgTest, LanguagesOfferedSelectedAndStored)
{
    // A library counts only as QBRes_<name>.txt with a name: in the second row QBRes_.txt,
    // other.txt and the .dll are passed over, and QBRes_English.txt does not list English twice. A
    // setting is matched without regard to case and also as a prefix, so "deu" selects Deutsch.
    struct Case
    {
        const char* name;
        std::vector<std::string> libraries;
        const char* current;
        const char* choose; // null: keep the selection
        QStringList offered;
        const char* selected;
        int warnings;
        const char* stored; // LANGUAGE after OK
    } cases[] = {
        {"no library: English alone", {}, "English", nullptr, {"English"}, "English", 0, "English"},
        {"a library beside English", {"QBRes_Deutsch.txt", "QBRes_English.txt", "QBRes_.txt", "other.txt", "QBRes_Klingon.dll"}, "English",
         nullptr, {"Deutsch", "English"}, "English", 0, "English"},
        {"lower-case setting is not rewritten", {"QBRes_Deutsch.txt"}, "english", nullptr, {"Deutsch", "English"},
         "English", 0, "english"},
        {"a new choice warns and is stored", {"QBRes_Deutsch.txt"}, "English", "Deutsch", {"Deutsch", "English"},
         "Deutsch", 1, "Deutsch"},
        {"a setting naming a prefix", {"QBRes_Deutsch.txt"}, "deu", nullptr, {"Deutsch", "English"}, "Deutsch", 0,
         "Deutsch"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A folder for each row keeps the libraries of one row out of the list of the next.
        TempDir folder;
        for (const std::string& file : c.libraries)
            std::ofstream(folder.File(file)) << "x";
        // Sqlite() returns error output together with normal output, so an empty string means that
        // the statement ran without complaint.
        ASSERT_EQ(Sql(std::string("UPDATE T_SETTINGS SET LANGUAGE='") + c.current + "';"), "");
        QString current = QString::fromUtf8(c.current);
        CDLangOptions page(QStringList{QString::fromStdString(folder.Path())});
        int warnings = 0;
        // Set before SetLink, so that a warning raised by the initial selection would be counted
        // as well. The rows expecting 0 rely on this: only a changed choice may warn.
        page.SetWarning(
            [&](const QString& caption, const QString& text)
            {
                ++warnings;
                EXPECT_EQ(caption, "Warning");
                EXPECT_EQ(text, "You must restart application to apply new language settings.");
            });
        page.SetLink(&link, &current);
        // Only the packs there are: no name can be typed in.
        EXPECT_FALSE(page.List()->isEditable());
        QStringList offered;
        for (int i = 0; i < page.List()->count(); ++i)
            offered << page.List()->itemText(i);
        EXPECT_EQ(offered, c.offered);
        if (c.choose != nullptr)
            page.List()->setCurrentIndex(page.List()->findText(c.choose));
        EXPECT_EQ(page.List()->currentText(), c.selected);
        EXPECT_EQ(warnings, c.warnings);
        // Apply writes the table and also the string handed to SetLink. "deu" becomes "Deutsch" in
        // both, but "english" stays as it was, since it differs from the selected name in case
        // alone.
        EXPECT_TRUE(page.Apply());
        EXPECT_EQ(Sql("SELECT DISTINCT LANGUAGE FROM T_SETTINGS;"), c.stored);
        EXPECT_EQ(current.toStdString(), c.stored);
    }
}

TEST_F(SettingsDlgTest, EditableFlagsComeFromTheirTable)
{
    const int ten[] = {COsdSetupDlg::IDC_FONT, COsdSetupDlg::IDC_FONT_SIZE, COsdSetupDlg::IDC_SOURCE_NAME,
                       COsdSetupDlg::IDC_SOURCE_OPERATOR, COsdSetupDlg::IDC_SOURCE_POSITION, COsdSetupDlg::IDC_PRESET,
                       COsdSetupDlg::IDC_DATE, COsdSetupDlg::IDC_TIME, COsdSetupDlg::IDC_USER_TEXT,
                       COsdSetupDlg::IDC_POSITION};
    {
        // Missing: made with eleven rows of 1, every control editable.
        COsdSetupDlg page(&link);
        for (int id : ten)
            EXPECT_TRUE(page.Control(id)->isEnabled()) << id;
        EXPECT_EQ(Sql("SELECT COUNT(*), SUM(PARAM_VALUE) FROM T_OVERLAY_EDITABLE;"), "11|11");
    }
    // The rows build on each other, as the table is not reset between them. The first turns
    // OVERLAY_PARAMS_DISABLE to 0, which the second and third need for single flags to count; the
    // third expects nothing disabled because the second set the position back to 'yes'. Changing
    // the order changes the results.
    struct Case
    {
        const char* name;
        const char* sql;
        std::set<int> disabled;
    } cases[] = {
        {"position off while the switch is off",
         "UPDATE T_OVERLAY_EDITABLE SET PARAM_VALUE=0 WHERE PARAM_NAME IN ('OVERLAY_PARAMS_DISABLE','OVERLAY_POSITION');",
         {COsdSetupDlg::IDC_POSITION}},
        {"words as truth values",
         "UPDATE T_OVERLAY_EDITABLE SET PARAM_VALUE='no' WHERE PARAM_NAME='OVERLAY_FONT_NAME';"
         "UPDATE T_OVERLAY_EDITABLE SET PARAM_VALUE='yes' WHERE PARAM_NAME='OVERLAY_POSITION';",
         {COsdSetupDlg::IDC_FONT}},
        {"a missing row leaves its control editable", "DELETE FROM T_OVERLAY_EDITABLE WHERE PARAM_NAME='OVERLAY_FONT_NAME';",
         {}},
        {"the switch on ignores the rest",
         "UPDATE T_OVERLAY_EDITABLE SET PARAM_VALUE=0; UPDATE T_OVERLAY_EDITABLE SET PARAM_VALUE=1 WHERE "
         "PARAM_NAME='OVERLAY_PARAMS_DISABLE';",
         {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Sql(c.sql), "");
        // The flags are read while the page is constructed, so the page has to be made after the
        // row's SQL has run.
        COsdSetupDlg page(&link);
        for (int id : ten)
            EXPECT_EQ(page.Control(id)->isEnabled(), c.disabled.count(id) == 0) << id;
        // The single-line switch is not among the ten controls and stays enabled whatever the
        // table says.
        EXPECT_TRUE(page.Control(COsdSetupDlg::IDC_SINGLE_LINE)->isEnabled());
    }
}

TEST_F(SettingsDlgTest, RecordLoadedAndSavedInGridSteps)
{
    // Positions snap down to steps of 50 and stop at column 15 and row 17: 560 / 50 gives column
    // 11, saved as 11 * 50 = 550, while 999 would be row 19 and is held at 17, saved as 850. Font
    // numbers are the list index plus one, so font 2 is index 1, and no selection (-1) is saved as
    // 0.
    struct Case
    {
        const char* name;
        int32_t font, size, x, y;
        int fontIndex, column, row;
        int32_t savedFont, savedX, savedY;
    } cases[] = {
        {"560 is column 11, saved as 550", 2, 3, 560, 120, 1, 11, 2, 2, 550, 100},
        {"0 selects the first font", 0, 0, 0, 0, 0, 0, 0, 1, 0, 0},
        {"a font beyond the list selects nothing", 9, 1, 1000, 999, -1, 15, 17, 0, 750, 850},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        COsdSetupDlg page(&link);
        OverlaySettings s;
        s.fontFace = c.font;
        s.fontSize = c.size;
        s.xPos = c.x;
        s.yPos = c.y;
        s.showDate = 1;
        s.singleLine = 1;
        page.LoadSettings(s);
        EXPECT_EQ(static_cast<QComboBox*>(page.Control(COsdSetupDlg::IDC_FONT))->currentIndex(), c.fontIndex);
        EXPECT_EQ(page.PositionPicker()->GetPosition(), QPoint(c.column, c.row));
        OverlaySettings out;
        ASSERT_TRUE(page.SaveSettings(&out));
        EXPECT_EQ(out.fontFace, c.savedFont);
        EXPECT_EQ(out.xPos, c.savedX);
        EXPECT_EQ(out.yPos, c.savedY);
        EXPECT_EQ(out.showDate, 1);
        // Never set in the record loaded, so it has to come back as 0: the page must not turn on
        // fields beside the ones it was given.
        EXPECT_EQ(out.showTime, 0);
        EXPECT_EQ(out.singleLine, 1);
        EXPECT_FALSE(page.SaveSettings(nullptr));
    }
}

TEST_F(SettingsDlgTest, TheCommandStoresTheRecordAndCancelKeepsIt)
{
    // The window opens the database itself from the path in its options, so the fixture's own
    // connection is closed first.
    link.Close();
    ASSERT_EQ(Sql("UPDATE T_OVERLAY SET OVL_XPOS=560, OVL_YPOS=0, OVL_FONT_FACE=1;"), "");
    // Engine, transport and notifier are lent to the window by pointer and must outlive it; the
    // frame is therefore created after them and destroyed before the test ends.
    FakeDisplayEngine engine;
    FakeTransport transport;
    auto start = [&]
    {
        SMainFrameOptions options;
        options.engine = &engine;
        options.syncReceiver = &transport;
        options.notifier = &notifier;
        options.layoutFile = QString::fromStdString(dir.File("layout.conf"));
        options.settingsDatabase = path;
        auto frame = std::make_unique<CMainFrame>(std::move(options));
        EXPECT_TRUE(frame->OnCreate());
        frame->show();
        QCoreApplication::sendPostedEvents();
        return frame;
    };
    // Runs the command; `act` works in the modal dialog, then ends it.
    auto settings = [&](CMainFrame& frame, const std::function<void(CSettingsDlg&)>& act)
    {
        bool ran = false;
        // RunCommand does not return until the modal dialog closes, so the work is queued
        // beforehand and runs inside the dialog's own event loop. Capturing by reference holds
        // because the timer fires before RunCommand returns.
        QTimer::singleShot(0, &frame,
                           [&]
                           {
                               auto* dialog = qobject_cast<CSettingsDlg*>(QApplication::activeModalWidget());
                               // A failed assertion here leaves only this lambda; `ran` then stays
                               // false and the check after RunCommand reports it.
                               ASSERT_NE(dialog, nullptr);
                               ran = true;
                               act(*dialog);
                               // When `act` stops early on a failed assertion, the dialog is still
                               // open; rejecting it lets RunCommand return instead of blocking the
                               // suite.
                               if (dialog->isVisible())
                                   dialog->reject();
                           });
        frame.RunCommand(ID_SETTINGS);
        EXPECT_TRUE(ran);
    };
    auto frame = start();
    settings(*frame,
             [](CSettingsDlg& d)
             {
                 ASSERT_EQ(d.Tabs()->count(), 2);
                 EXPECT_EQ(d.SapGrid(), nullptr) << "the file player has no listener settings";
                 EXPECT_EQ(d.Tabs()->tabText(0), "Language");
                 EXPECT_EQ(d.Tabs()->tabText(1), "OSD Setup");
                 EXPECT_EQ(d.Tabs()->currentIndex(), 0);
                 EXPECT_EQ(d.OsdPage()->PositionPicker()->GetPosition(), QPoint(11, 0));
                 // Cancel: nothing kept.
                 static_cast<QComboBox*>(d.OsdPage()->Control(COsdSetupDlg::IDC_FONT))->setCurrentIndex(3);
                 d.reject();
             });
    // Forgets the calls made at start and by the cancelled dialog, so the count below belongs to
    // the OK alone.
    engine.ClearCalls();
    settings(*frame,
             [](CSettingsDlg& d)
             {
                 // Index 0 is the stored font 1: the choice of index 3 made before Cancel is gone.
                 // Size index 2 is then stored as 3, and the untouched position 560 is stored on
                 // the grid as 550.
                 EXPECT_EQ(static_cast<QComboBox*>(d.OsdPage()->Control(COsdSetupDlg::IDC_FONT))->currentIndex(), 0);
                 static_cast<QComboBox*>(d.OsdPage()->Control(COsdSetupDlg::IDC_FONT_SIZE))->setCurrentIndex(2);
                 d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
                 EXPECT_FALSE(d.isVisible());
             });
    // A changed record goes to every display.
    EXPECT_EQ(engine.CallsStartingWith("SetOverlayFormat").size(), 6u);
    // It is stored at once: a program killed afterwards keeps it.
    EXPECT_EQ(Sql("SELECT OVL_FONT_FACE, OVL_FONT_SIZE, OVL_XPOS, OVL_YPOS FROM T_OVERLAY;"), "1|3|550|0");
    // Closing the window must not write an older record over the stored one, so the same row is
    // read again once the frame is destroyed.
    frame->close();
    frame.reset();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(Sql("SELECT OVL_FONT_FACE, OVL_FONT_SIZE, OVL_XPOS, OVL_YPOS FROM T_OVERLAY;"), "1|3|550|0");
    EXPECT_EQ(Sql("SELECT DISTINCT LANGUAGE FROM T_SETTINGS;"), "English");
    EXPECT_TRUE(notifier.messages.empty());
}
} // namespace
