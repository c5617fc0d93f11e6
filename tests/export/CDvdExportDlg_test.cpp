// The DVD export window and its two dialogs on the offscreen platform:
// enabled controls per mode, the settings rows read back by sqlite3, the
// date and time pickers in a zone west of UTC near midnight, the refusal of
// an empty list, recordings checked off the GUI thread (password, failure),
// and an export of a recording to a folder.
#include "db/CDBLocalLink.h"
#include "db/CDBRecord.h"
#include "export/DVDSimpleWriter.h"
#include "export/ui/CDvdExportDlg.h"
#include "export/ui/CDvdExportSubDlgs.h"
#include "tests/media/MediaTestUtil.h"
#include "tests/media/RecTestUtil.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimeEdit>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <condition_variable>
#include <filesystem>
#include <mutex>

namespace
{
// Every date and time of this program is read in New York's zone, set
// before anything reads the zone.
const bool g_zone = []
{
    // Runs while the program's static objects are initialized, before main, so no test can have
    // read another zone. The 1 overwrites a TZ from the environment.
    setenv("TZ", "America/New_York", 1);
    tzset();
    return true;
}();

std::string Sqlite(const std::string& file, const std::string& sql)
{
    // The shell sees the statement inside double quotes, so the SQL must put its strings in single
    // quotes. Error output is joined to the result, so a failed statement shows up as text in the
    // comparison instead of an empty answer.
    std::string out = RunCommand("sqlite3 '" + file + "' \"" + sql + "\" 2>&1");
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// Stands for the user at the message boxes: records each text and gives the prepared answer.
struct Messages
{
    std::vector<QString> texts;
    int answer = QMessageBox::Yes;
};

CDvdExportDlg::Hooks HooksFor(Messages& messages)
{
    CDvdExportDlg::Hooks h;
    // The hook keeps a reference, so the Messages object must outlive the window. The tests
    // declare it first, and it is destroyed last.
    h.message = [&messages](QWidget*, int, const QString& text, int)
    {
        messages.texts.push_back(text);
        return messages.answer;
    };
    // False is the answer of a user who closes the password question without entering one.
    h.askPassword = [](QWidget*, const std::string&, std::string&) { return false; };
    return h;
}

// The drive scan that a new window starts on the thread pool has answered.
void WaitForChecks(const CDvdExportDlg& dlg)
{
    // A generous bound that only a hung check reaches.
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.IsChecking(), 60000);
}

template <class T> T* Child(QWidget& w, const char* id)
{
    // Controls are found by their Qt object names, such as "c1011". Renaming a control in the
    // window breaks the tests at run time, not at compile time.
    T* c = w.findChild<T*>(id);
    EXPECT_NE(c, nullptr) << id;
    return c;
}

class SettingsDb
{
public:
    SettingsDb()
    {
        EXPECT_TRUE(m_link.Open(m_dir.File("config.dat"), false, 3000, kDBEngineV2));
        CDBRecord record(&m_link);
        // The primary key allows one row for each setting name; the round-trip test relies on this
        // when it inserts rows of its own.
        EXPECT_EQ(record.Query("CREATE TABLE T_SETTINGS2 (ST2_NAME TEXT PRIMARY KEY, ST2_VALUE TEXT);"),
                  kDBOk);
    }
    std::string File() const { return m_dir.File("config.dat"); }
    CDBLink* Link() { return &m_link; }

private:
    // Declared before the link, because members are destroyed in reverse order: the database is
    // closed before its folder goes.
    TempDir m_dir;
    CDBLocalLink m_link;
};
} // namespace

TEST(CDvdExportDlgTest, ControlsFollowTheMode)
{
    Messages messages;
    CDvdExportDlg dlg(nullptr, QImage(), nullptr, nullptr, nullptr, HooksFor(messages));
    auto* mode = Child<QComboBox>(dlg, "c1011");
    ASSERT_EQ(mode->count(), 3) << "the ISO image is always a destination";
    auto* destination = Child<QComboBox>(dlg, "c1008");
    // The last entry of the destinations is the image file, however many drives the machine has.
    EXPECT_EQ(destination->itemText(destination->count() - 1), "ISO image file");
    auto* intro = Child<QCheckBox>(dlg, "c1012");
    auto* closing = Child<QCheckBox>(dlg, "c1031");
    auto* introFile = Child<QLineEdit>(dlg, "c1009");
    auto* pal = Child<QRadioButton>(dlg, "c1039");
    // The mode and the intro check box are the input of a row; the five values after them tell
    // which controls must then be enabled.
    struct Row
    {
        const char* name;
        int mode;
        bool introChecked;
        bool destination, intro, introFile, closing, standards;
    };
    const Row rows[] = {
        {"WriteRecordingToDisc", 0, true, true, true, true, true, true},
        {"CreateFileSystem", 1, true, false, true, true, true, true},
        {"CreateFileSystemIntroOff", 1, false, false, true, false, true, true},
        {"WriteFileSystemToDisc", 2, true, true, false, false, false, false},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        // A combo box signals only a real change of its index. Mode 1 is therefore reached from 0,
        // and modes 0 and 2 from 1, so the window's handler runs for each row.
        mode->setCurrentIndex(1 - (r.mode == 1)); // force a change
        mode->setCurrentIndex(r.mode);
        // Set after the mode. In mode 1 the intro file follows this box, while in mode 2 it stays
        // disabled although the box is checked.
        intro->setChecked(r.introChecked);
        EXPECT_EQ(destination->isEnabled(), r.destination);
        EXPECT_EQ(intro->isEnabled(), r.intro);
        EXPECT_EQ(introFile->isEnabled(), r.introFile);
        EXPECT_EQ(closing->isEnabled(), r.closing);
        EXPECT_EQ(pal->isEnabled(), r.standards);
    }
    // The label edit follows its check box; unchecked it shows today.
    auto* labelCheck = Child<QCheckBox>(dlg, "c1013");
    auto* label = Child<QLineEdit>(dlg, "c1014");
    labelCheck->setChecked(true);
    EXPECT_TRUE(label->isEnabled());
    labelCheck->setChecked(false);
    EXPECT_FALSE(label->isEnabled());
    // A text such as [2012_01_10] has 12 characters and fits the limit of 15 checked below.
    EXPECT_TRUE(QRegularExpression("^\\[\\d{4}_\\d{2}_\\d{2}\\]$").match(label->text()).hasMatch());
    EXPECT_EQ(label->maxLength(), 15);
    auto* menu = Child<QCheckBox>(dlg, "c1025");
    menu->setChecked(true);
    EXPECT_TRUE(Child<QPushButton>(dlg, "c1036")->isEnabled());
    menu->setChecked(false);
    EXPECT_FALSE(Child<QPushButton>(dlg, "c1036")->isEnabled());
}

TEST(CDvdExportDlgTest, EmptyListIsRefused)
{
    Messages messages;
    TempDir dir;
    CDvdExportDlg dlg(nullptr, QImage(), nullptr, nullptr, nullptr, HooksFor(messages));
    // The scan for drives counts as a check, and Export is not available while one is under way.
    WaitForChecks(dlg);
    // A folder and a mode are set, so the empty list is the only thing left to refuse.
    Child<QLineEdit>(dlg, "c1002")->setText(QString::fromStdString(dir.File("out")));
    Child<QComboBox>(dlg, "c1011")->setCurrentIndex(CDvdExportDlg::kCreateFileSystem);
    dlg.OnExport();
    // The refusal comes within OnExport: no export has started and the message is already there.
    EXPECT_FALSE(dlg.IsExporting());
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_EQ(messages.texts[0], "There are no recordings to export.");
}

TEST(CDvdExportDlgTest, SettingsRoundTripThroughTheTable)
{
    QB_REQUIRE_TOOLS("sqlite3");
    SettingsDb db;
    DvdExportSettings s;
    // The two escaped bytes are one letter in UTF-8; with the blank they show that the text
    // reaches the table unchanged.
    s.m_folder = "/media/dvd \xC3\xA4";
    s.m_burn = 1;
    s.m_resolution = 2;
    // The apostrophe would end an SQL string early if the value were put into the statement
    // unescaped.
    s.m_introTitle = "It's ours";
    s.m_menuFontName = "DejaVu Sans";
    s.m_menuFontHeight = 27;
    s.m_overlay.tag = 7;
    s.m_overlay.fontSize = 3;
    s.m_overlay.singleLine = 1;
    s.m_overlayColorScheme = 2;
    {
        CDBRecord record(db.Link());
        SaveDvdExportSettings(record, s);
    }
    // The number of rows is part of the check: a setting added to or dropped from the saved record
    // changes it.
    EXPECT_EQ(Sqlite(db.File(), "SELECT COUNT(*) FROM T_SETTINGS2 WHERE ST2_NAME LIKE 'dvd_%';"), "33");
    EXPECT_EQ(Sqlite(db.File(), "SELECT ST2_VALUE FROM T_SETTINGS2 WHERE ST2_NAME='dvd_folder';"),
              "/media/dvd \xC3\xA4");
    EXPECT_EQ(Sqlite(db.File(), "SELECT ST2_VALUE FROM T_SETTINGS2 WHERE ST2_NAME='dvd_intro_title';"),
              "It's ours");
    // The tag is stored under the name dvd_ovl_enabled, and its number, not just 0 or 1, has to
    // survive.
    EXPECT_EQ(Sqlite(db.File(), "SELECT ST2_VALUE FROM T_SETTINGS2 WHERE ST2_NAME='dvd_ovl_enabled';"), "7");
    EXPECT_EQ(Sqlite(db.File(), "SELECT ST2_VALUE FROM T_SETTINGS2 WHERE ST2_NAME='dvd_menu_font_name';"),
              "DejaVu Sans");
    // Rules of a loaded record: frames other than 1 become 24, a background
    // file makes kind 2, a padding mode out of range becomes 1.
    Sqlite(db.File(), "UPDATE T_SETTINGS2 SET ST2_VALUE='5' WHERE ST2_NAME='dvd_menu_frames';"
                      "UPDATE T_SETTINGS2 SET ST2_VALUE='/x/back.jpg' WHERE ST2_NAME='dvd_menu_bitmap2';"
                      "INSERT INTO T_SETTINGS2 VALUES('dvd_avi_fourcc','DX50 XVID');"
                      "INSERT INTO T_SETTINGS2 VALUES('dvd_short_padding','9');");
    // A fresh object, so the values compared below must come from the table.
    DvdExportSettings loaded;
    {
        CDBRecord record(db.Link());
        LoadDvdExportSettings(record, loaded);
    }
    EXPECT_EQ(loaded.m_folder, s.m_folder);
    EXPECT_EQ(loaded.m_burn, 1);
    EXPECT_EQ(loaded.m_resolution, 2);
    EXPECT_EQ(loaded.m_introTitle, "It's ours");
    EXPECT_EQ(loaded.m_menuFontName, "DejaVu Sans");
    EXPECT_EQ(loaded.m_menuFontHeight, 27);
    EXPECT_EQ(loaded.m_menuFrames, 24);
    EXPECT_EQ(loaded.m_backgroundKind, 2);
    EXPECT_EQ(loaded.m_overlay.tag, 7);
    EXPECT_EQ(loaded.m_overlay.fontSize, 3);
    EXPECT_EQ(loaded.m_overlay.singleLine, 1);
    EXPECT_EQ(loaded.m_overlayColorScheme, 2);
    // Loading passes this value and the padding mode on to places outside the settings object,
    // which is why they are read through functions.
    EXPECT_EQ(DvdAviFourcc(), "DX50 XVID");
    EXPECT_EQ(DVDSimpleWriter::ShortPaddingMode(), 1);
    // The value outlives this test, so it is reset for the tests that run after it in the same
    // process.
    SetDvdAviFourcc("");
}

TEST(CDvdExportFileDlgTest, PickersCombineInLocalTime)
{
    // File times of New York moments near midnight and a daylight-saving
    // change, as UTC seconds since 1970.
    struct Case
    {
        const char* name;
        int y, mo, d, h, mi, s;
        int64_t utc;
    };
    // Winter time is five hours behind UTC and summer time four. The first three moments fall near
    // midnight, where mixing local and UTC values would show a wrong day.
    const Case cases[] = {
        {"BeforeMidnightWinter", 2012, 1, 10, 23, 30, 0, 1326256200}, // 2012-01-11 04:30 UTC
        {"AfterMidnightWinter", 2012, 1, 11, 0, 15, 0, 1326258900},   // 2012-01-11 05:15 UTC
        {"BeforeMidnightSummer", 2012, 7, 4, 23, 59, 59, 1341460799}, // 2012-07-05 03:59:59 UTC
        {"DaylightSavingNight", 2012, 3, 11, 1, 30, 0, 1331447400},   // 06:30 UTC, before the change
    };
    // The number of 100-nanosecond steps from the start of 1601, where file times begin, to the
    // start of 1970.
    constexpr int64_t kEpoch = 116444736000000000;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Seconds become steps of 100 nanoseconds. The first case gives 1326256200 * 10000000 +
        // 116444736000000000 = 129707298000000000.
        const int64_t expected = c.utc * 10000000 + kEpoch;
        EXPECT_EQ(LocalToFileTime(QDate(c.y, c.mo, c.d), QTime(c.h, c.mi, c.s)), expected);
        // Through the dialog: shown, then taken back unchanged.
        CDvdExportFileDlg dlg(nullptr, "gate", expected, expected + 600000000, nullptr);
        EXPECT_EQ(dlg.StartDate()->date(), QDate(c.y, c.mo, c.d));
        EXPECT_EQ(dlg.StartTime()->time(), QTime(c.h, c.mi, c.s));
        dlg.accept();
        EXPECT_EQ(dlg.Start(), expected);
        // The end is 600000000 steps, or 60 seconds, after the start. In the summer case it falls
        // at 00:00:59 on the next day, so the end needs its own date.
        EXPECT_EQ(dlg.End(), expected + 600000000);
    }
    CDvdExportFileDlg dlg(nullptr, "gate", kEpoch, kEpoch + 10000000, nullptr);
    // With both boxes off the pickers' values are ignored, and the dialog answers with the marks
    // for an open range: 0 for the start and -1 for the end.
    dlg.EndCheck()->setChecked(false);
    dlg.StartCheck()->setChecked(false);
    dlg.DescriptionEdit()->setText("north gate");
    dlg.accept();
    EXPECT_EQ(dlg.Start(), 0);
    EXPECT_EQ(dlg.End(), -1) << "no end: the recording's end";
    EXPECT_EQ(dlg.Description(), "north gate");
}

TEST(CDvdExportMenuDlgTest, BackgroundKindFollowsTheFile)
{
    DvdExportSettings s;
    s.m_menuFontHeight = 21;
    CDvdExportMenuDlg dlg(nullptr, s, nullptr, 96);
    // A height of 21 pixels at 96 pixels an inch is 21 * 72 / 96 = 15.75 points, shown as 16.
    EXPECT_EQ(dlg.FontText(), "arial 16");
    dlg.BackgroundEdit()->setText("/pictures/logo.jpg");
    dlg.IntroTitleEdit()->setText("Start");
    dlg.accept();
    // The dialogs of this test share one settings object and build on each other. A named file
    // gives kind 2; with the file cleared, the kind depends on whether a bitmap is present.
    EXPECT_EQ(s.m_backgroundKind, 2);
    EXPECT_EQ(s.m_introTitle, "Start");
    CDvdExportMenuDlg again(nullptr, s, nullptr, 96);
    again.BackgroundEdit()->clear();
    again.accept();
    EXPECT_EQ(s.m_backgroundKind, 3) << "no brand bitmap: the built-in image";
    s.m_backgroundBitmap = QImage(10, 10, QImage::Format_RGB888);
    // Nothing is edited here. The file name is still empty from the dialog before, so the new
    // bitmap alone turns kind 3 into kind 1.
    CDvdExportMenuDlg brand(nullptr, s, nullptr, 96);
    brand.accept();
    EXPECT_EQ(s.m_backgroundKind, 1);
}

TEST(CDvdExportDlgTest, ExportsARecordingToAFolderAndSavesTheSettings)
{
    QB_REQUIRE_TOOLS("ffmpeg", "ffprobe", "sqlite3");
    TempDir dir;
    EncodedStream stream;
    ASSERT_TRUE(EncodeStream(dir.Path(), "mpeg4", "m4v", 25, 12, stream));
    RecImageSpec spec;
    spec.m_options.m_generation = 2;
    spec.m_options.m_payloadKiB = 8;
    spec.m_compression = 6;
    const std::string rec = dir.File("gate.rec");
    ASSERT_TRUE(WriteRecImage(rec, spec, stream));
    SettingsDb db;
    Messages messages;
    CDvdExportDlg dlg(nullptr, QImage(), db.Link(), nullptr, nullptr, HooksFor(messages));
    // Returns before the recording has been read; the file joins the list only when the check has
    // answered. The wide range, from 1 to the largest value, is there to be narrowed.
    dlg.AddFileChecked(rec, "", 1, INT64_MAX);
    WaitForChecks(dlg);
    ASSERT_EQ(dlg.Settings().m_files.size(), 1u);
    EXPECT_EQ(dlg.Settings().m_files[0].m_start, kTestStart) << "clamped to the recording";
    EXPECT_LT(dlg.Settings().m_files[0].m_end, INT64_MAX);
    const std::string out = dir.File("out");
    Child<QLineEdit>(dlg, "c1002")->setText(QString::fromStdString(out));
    Child<QComboBox>(dlg, "c1011")->setCurrentIndex(CDvdExportDlg::kCreateFileSystem);
    dlg.OnExport();
    // With a folder as the target no disc has to be checked, so the export is already running when
    // OnExport returns.
    ASSERT_TRUE(dlg.IsExporting());
    EXPECT_FALSE(Child<QPushButton>(dlg, "c1")->isEnabled());
    EXPECT_FALSE(Child<QComboBox>(dlg, "c1011")->isEnabled());
    // The same button closes the window when idle and cancels while an export runs; its text has
    // to change back afterwards.
    EXPECT_EQ(Child<QPushButton>(dlg, "c2")->text(), "Cancel");
    // A generous bound that only a hung export reaches.
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.IsExporting(), 600000);
    // One message in total: neither the check nor the export asked or reported anything else.
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_EQ(messages.texts[0], "Export process succeeded.");
    EXPECT_TRUE(std::filesystem::exists(out + "/VIDEO_TS/VTS_01_1.VOB"));
    EXPECT_TRUE(Child<QPushButton>(dlg, "c1")->isEnabled());
    EXPECT_EQ(Child<QPushButton>(dlg, "c2")->text(), "Close");
    // Read by another process, so the settings must have been committed to the file and not just
    // held by the window's link.
    EXPECT_EQ(Sqlite(db.File(), "SELECT ST2_VALUE FROM T_SETTINGS2 WHERE ST2_NAME='dvd_folder';"), out);
    EXPECT_EQ(Sqlite(db.File(), "SELECT ST2_VALUE FROM T_SETTINGS2 WHERE ST2_NAME='dvd_create_files';"), "1");
}

// The cancel question holds the export until it is answered: No lets it
// go on to its end, Yes stops it and leaves no disc behind.
TEST(CDvdExportDlgTest, CancelQuestionHoldsTheExport)
{
    QB_REQUIRE_TOOLS("ffmpeg", "ffprobe");
    TempDir dir;
    EncodedStream stream;
    ASSERT_TRUE(EncodeStream(dir.Path(), "mpeg4", "m4v", 25, 12, stream));
    RecImageSpec spec;
    spec.m_options.m_generation = 2;
    spec.m_options.m_payloadKiB = 8;
    spec.m_compression = 6;
    const std::string rec = dir.File("gate.rec");
    ASSERT_TRUE(WriteRecImage(rec, spec, stream));
    for (int answer : {int(QMessageBox::No), int(QMessageBox::Yes)})
    {
        SCOPED_TRACE(answer == QMessageBox::No ? "No" : "Yes");
        Messages messages;
        // The message hook needs the window, but the window takes its hooks when it is built. The
        // pointer is filled right after construction, before this test does anything that brings
        // up a message.
        CDvdExportDlg* dialog = nullptr;
        CDvdExportDlg::Hooks hooks = HooksFor(messages);
        bool heldWhileAsked = false;
        // A generous bound that only an export going on reaches.
        const auto waitForHold = [&]
        { QTRY_VERIFY_WITH_TIMEOUT(dialog->IsExportHeld() || !dialog->IsExporting(), 600000); };
        hooks.message = [&](QWidget*, int, const QString& text, int) -> int
        {
            messages.texts.push_back(text);
            if (text == "Are you sure you want to cancel DVD export?")
            {
                // The worker notices the question only at its next stopping point, so the hold is
                // awaited, not read at once. The wait is a lambda of its own because the macro
                // returns without a value, which this hook, returning an int, does not allow.
                waitForHold();
                heldWhileAsked = dialog->IsExportHeld();
            }
            // The closing message gets the same answer, but nothing depends on it there.
            return answer;
        };
        CDvdExportDlg dlg(nullptr, QImage(), nullptr, nullptr, nullptr, hooks);
        dialog = &dlg;
        WaitForChecks(dlg);
        // AddFile reads the recording within the call, unlike AddFileChecked, so there is no check
        // to wait for.
        ASSERT_TRUE(dlg.AddFile(rec, "", 0, -1));
        // Each answer has its own folder, so the disc kept after No cannot be taken for one left
        // behind after Yes.
        const std::string out = dir.File(answer == QMessageBox::No ? "kept" : "stopped");
        Child<QLineEdit>(dlg, "c1002")->setText(QString::fromStdString(out));
        Child<QComboBox>(dlg, "c1011")->setCurrentIndex(CDvdExportDlg::kCreateFileSystem);
        dlg.OnExport();
        ASSERT_TRUE(dlg.IsExporting());
        // The question is asked and answered inside reject, so heldWhileAsked is final when it
        // returns.
        dlg.reject();
        EXPECT_TRUE(heldWhileAsked) << "the export waited for the answer";
        QTRY_VERIFY_WITH_TIMEOUT(!dlg.IsExporting(), 600000);
        EXPECT_TRUE(Child<QPushButton>(dlg, "c2")->isEnabled());
        // The question and the closing report, in this order.
        ASSERT_EQ(messages.texts.size(), 2u);
        if (answer == QMessageBox::No)
        {
            EXPECT_EQ(messages.texts[1], "Export process succeeded.");
            EXPECT_TRUE(std::filesystem::exists(out + "/VIDEO_TS/VTS_01_1.VOB"));
        }
        else
        {
            EXPECT_EQ(messages.texts[1], "Exporting stopped.");
            EXPECT_FALSE(std::filesystem::exists(out)) << "the folder the export made is gone";
        }
    }
}

// A stand-in reader that holds each read until the test lets it go, so
// that the window can be looked at while a check is under way.
class HeldReader
{
public:
    HRESULT Read(const std::string& path, const std::string& password, RecordingInfo& info)
    {
        std::unique_lock lock(m_lock);
        // Recorded before the read is held, so that WaitForCalls sees a read that has begun and
        // not ended.
        m_calls.push_back(path + "|" + password);
        m_changed.notify_all();
        // Each read uses up one release. Releases are counted, so those given ahead of time let
        // later reads pass without waiting; the mutex is free during the wait.
        m_changed.wait(lock, [this] { return m_released > 0; });
        --m_released;
        // E_ACCESSDENIED leads the window to ask for a password and read again, while E_FAIL below
        // ends the checking with a message.
        if (path.find("locked") != std::string::npos && password != "gate")
            return E_ACCESSDENIED;
        if (path.find("broken") != std::string::npos)
            return E_FAIL;
        info.m_startTime = 1000;
        info.m_endTime = 5000;
        return S_OK;
    }
    void Release(int reads)
    {
        std::scoped_lock lock(m_lock);
        m_released += reads;
        m_changed.notify_all();
    }
    bool WaitForCalls(size_t count)
    {
        std::unique_lock lock(m_lock);
        // Gives up after 60 seconds and returns false, so a window that never reads fails the test
        // instead of hanging it.
        return m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_calls.size() >= count; });
    }
    std::vector<std::string> Calls()
    {
        std::scoped_lock lock(m_lock);
        // Returns a copy made under the lock, so the caller can compare it while reads go on.
        return m_calls;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_calls; // guarded by m_lock
    int m_released = 0;               // guarded by m_lock
};

TEST(CDvdExportDlgTest, RecordingsAreCheckedOffTheGuiThread)
{
    Messages messages;
    // Declared before the window, so it still exists when the window and its checks are torn down.
    HeldReader reader;
    CDvdExportDlg::Hooks hooks = HooksFor(messages);
    hooks.readRecordingInfo = [&reader](const std::string& path, const std::string& password, RecordingInfo& info)
    { return reader.Read(path, password, info); };
    int asked = 0;
    hooks.askPassword = [&asked](QWidget*, const std::string& file, std::string& password)
    {
        ++asked;
        EXPECT_EQ(file, "locked.rec");
        password = "gate";
        return true;
    };
    CDvdExportDlg dlg(nullptr, QImage(), nullptr, nullptr, nullptr, hooks);
    // The scan for drives is over before the files are added, so IsChecking below speaks of the
    // recordings alone.
    WaitForChecks(dlg);
    dlg.AddFileChecked("/rec/open.rec", "", 0, -1);
    // This range overlaps the recording's 1000 to 5000 in part: the start stays at 2000 and the
    // end comes down from 9000 to 5000.
    dlg.AddFileChecked("/rec/locked.rec", "", 2000, 9000);
    dlg.AddFileChecked("/rec/broken.rec", "", 0, -1);
    dlg.AddFileChecked("/rec/never.rec", "", 0, -1);
    // The GUI thread is here while the first read waits: it did not wait.
    ASSERT_TRUE(reader.WaitForCalls(1));
    EXPECT_TRUE(dlg.IsChecking());
    EXPECT_FALSE(Child<QPushButton>(dlg, "c1")->isEnabled()) << "Export waits for the check";
    // Lets an answer that is already queued arrive, so the empty list shows that none has been
    // given yet.
    QCoreApplication::processEvents();
    EXPECT_TRUE(dlg.Settings().m_files.empty());

    // Exactly the four reads expected: open.rec once, locked.rec without and with its password,
    // broken.rec once. A read of never.rec would find no release left and keep the check going
    // until the wait below fails.
    reader.Release(4);
    WaitForChecks(dlg);
    const std::vector<std::string> calls = {"/rec/open.rec|", "/rec/locked.rec|", "/rec/locked.rec|gate",
                                            "/rec/broken.rec|"};
    EXPECT_EQ(reader.Calls(), calls) << "a file that cannot be opened ends the files after it";
    EXPECT_EQ(asked, 1);
    const auto& files = dlg.Settings().m_files;
    ASSERT_EQ(files.size(), 2u);
    // The open range 0 to -1 becomes the recording's own, 1000 to 5000.
    EXPECT_EQ(files[0].m_start, 1000);
    EXPECT_EQ(files[0].m_end, 5000);
    EXPECT_EQ(files[1].m_password, "gate");
    EXPECT_EQ(files[1].m_start, 2000) << "the asked range within the recording stays";
    EXPECT_EQ(files[1].m_end, 5000) << "an end past the recording is narrowed";
    // Only broken.rec brings a message; the refused first read of locked.rec leads to the password
    // question instead.
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_EQ(messages.texts[0], "Cannot open file");
    EXPECT_TRUE(Child<QPushButton>(dlg, "c1")->isEnabled());
}

TEST(CDvdExportDlgTest, TheDiscIsCheckedOffTheGuiThreadBeforeTheExportStarts)
{
    Messages messages;
    TempDir dir;
    CDvdExportDlg dlg(nullptr, QImage(), nullptr, nullptr, nullptr, HooksFor(messages));
    WaitForChecks(dlg);
    Child<QLineEdit>(dlg, "c1002")->setText(QString::fromStdString(dir.File("out")));
    // This mode writes an existing folder to a disc, so the recording list may stay empty.
    Child<QComboBox>(dlg, "c1011")->setCurrentIndex(CDvdExportDlg::kWriteFileSystem);
    auto* destination = Child<QComboBox>(dlg, "c1008");
    destination->setCurrentIndex(destination->count() - 1); // the image file
    dlg.OnExport();
    // OnExport has returned with the check still under way; the export can start only when the
    // event loop runs again and brings the answer.
    EXPECT_TRUE(dlg.IsChecking());
    EXPECT_FALSE(dlg.IsExporting()) << "the export waits for the disc check";
    EXPECT_FALSE(Child<QPushButton>(dlg, "c1")->isEnabled());
    // Either outcome ends the wait: the export starts, or a message tells why it did not.
    QTRY_VERIFY_WITH_TIMEOUT(dlg.IsExporting() || !messages.texts.empty(), 60000);
    // The index is that of the destination list, whose last entry is the image file.
    EXPECT_EQ(dlg.Settings().m_burnerIndex, destination->count() - 1);
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.IsExporting(), 600000);
    // Other messages are allowed here. Just the one about a drive that is not ready is ruled out,
    // since an image file needs no drive.
    for (const QString& t : messages.texts)
        EXPECT_FALSE(t.startsWith("Buring device not ready")) << t.toStdString();
}
