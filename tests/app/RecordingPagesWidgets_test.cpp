// The recording-information and tag pages on the offscreen platform over a
// display frame with a stand-in receiver: what each page shows for the
// display it follows, the information page's two layouts, and the tag
// grid's double click seeking the display or its whole group.
#include "app/CRecInfoDlg.h"
#include "app/CTagViewDlg.h"

#include "base/LCTime.h"
#include "controls/CLocalTimeFormat.h"
#include "playback/CDisplayFrame.h"
#include "playback/CPlayerWnd.h"
#include "playback/CSyncPlayMgr.h"
#include "tests/playback/FakeDisplayEngine.h"

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace
{
using Lines = std::vector<std::string>;

// Notes down seeks and swallows the other transport commands, so a test that compares its lines
// checks the target display, the time and the order of the seeks. A play or jog command sent by
// mistake would leave no trace here.
class SeekRecorder : public CSyncPlayMgr::ReceiverIfc
{
public:
    void Play(int32_t, PemoRcvTime) override {}
    void Stop(int32_t, PemoRcvTime) override {}
    void SlowForward(int32_t, PemoRcvTime) override {}
    void SeekTime(int32_t id, PemoRcvTime t) override
    {
        // One line per seek, the display id and the time as the receiver gets it, for example
        // "1001 " followed by a count of 100 ns units since 1601, not Unix seconds.
        lines.push_back(std::to_string(id) + " " + std::to_string(t));
    }
    void JogMotion(int32_t, PemoRcvTime, int32_t) override {}
    void NextFrame(int32_t) override {}
    void PreviousFrame(int32_t) override {}
    Lines lines;
};

constexpr uint32_t kBegin = 1355526400; // 2012-12-14 23:06:40 UTC
// Above 2147483647, so it fits an unsigned 32-bit time but would turn negative in a signed one.
// The pages have to carry it through to the text without such a narrowing.
constexpr uint32_t kLate = 4118119200u; // 2100-07-01

// Builds the display frame and the synchronous play manager the pages work on, without a main
// window. The pages hear of nothing by themselves here: a test puts state into a player and then
// calls the page's own methods, which lets it look at the page between the two.
class PagesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The order matters: the players must exist before a test looks one up by id, and the
        // manager is built on the adapter, which in turn is built on the frame.
        frame = std::make_unique<CDisplayFrame>(&engine, &mainWindow);
        frame->CreatePlayers();
        players = std::make_unique<CSyncPlayFramePlayers>(*frame);
        sync = std::make_unique<CSyncPlayMgr>(seeks, *players);
    }
    // Runs while the frame and the manager are still alive; the members themselves go later, in
    // reverse order of declaration.
    void TearDown() override { frame->DestroyPlayers(); }

    // A display showing `file` over [begin, end].
    CPlayerWnd* Show(int id, const char* file, uint32_t begin, uint32_t end, const char* description)
    {
        CPlayerWnd* player = frame->FindPlayer(id);
        // Set before the status is delivered, because the pages treat a display by its connection
        // state: a recording is shown, while a live or unconnected display empties them.
        player->SetConnectionState(ConnectionRecording);
        ReceiverRecordingInfo info{};
        info.record_size = sizeof info;
        info.info_text = description;
        player->SetRecordingInfo(info);
        ReceiverStatus status{};
        status.size = sizeof status;
        status.current_ut = begin;
        status.begin_ut = begin;
        status.end_ut = end;
        status.state = PEMO_STATE_PLAYING;
        status.speed = 100;
        status.text = file;
        // Leaves the status with the player. A page that follows this display still shows its old
        // texts until the test calls Refresh or RefreshIfDisplay.
        player->OnPlaybackNotify(status);
        return player;
    }

    // Declaration order is also a lifetime rule: the manager refers to seeks and players, and
    // players refers to the frame, so each is declared after what it uses, and destruction runs
    // the other way.
    FakeDisplayEngine engine;
    QObject mainWindow;
    std::unique_ptr<CDisplayFrame> frame;
    std::unique_ptr<CSyncPlayFramePlayers> players;
    SeekRecorder seeks;
    std::unique_ptr<CSyncPlayMgr> sync;
};

// The five texts of the information page as one value, so that a step compares the whole page at
// once and a field that should have stayed the same is checked along with those that changed.
struct InfoTexts
{
    QString from, to, duration, description, file;
    bool operator==(const InfoTexts&) const = default;
};

// GoogleTest finds this overload through the argument's namespace and prints the texts when a
// comparison fails; without it the failure would show raw bytes.
void PrintTo(const InfoTexts& t, std::ostream* os)
{
    *os << "{" << t.from.toStdString() << " | " << t.to.toStdString() << " | " << t.duration.toStdString()
        << " | " << t.description.toStdString() << " | " << t.file.toStdString() << "}";
}

// Finds the widgets by object name, so these names are part of what the page must keep. A renamed
// widget makes findChild return null and the test crash rather than fail.
InfoTexts Read(const CRecInfoDlg& page)
{
    return {page.findChild<QLabel*>("from")->text(), page.findChild<QLabel*>("to")->text(),
            page.findChild<QLabel*>("duration")->text(), page.findChild<QLineEdit*>("description")->text(),
            page.findChild<QLineEdit*>("file")->text()};
}

// The two times go through the page's own formatter, so the test checks which times are shown and
// not how they are written. The duration is given as literal text, so its calculation is checked
// independently.
InfoTexts Expected(int64_t begin, int64_t end, const char* duration, const char* description,
                   const char* file)
{
    return {QString::fromStdString(FormatPageTime(begin)), QString::fromStdString(FormatPageTime(end)),
            QString::fromLatin1(duration), QString::fromUtf8(description), QString::fromUtf8(file)};
}

// The steps share one page and run in order, each starting from what the last one left, so they
// can't be reordered or run singly. The first duration is 90061 s = 86400 + 3600 + 60 + 1, which
// exercises days, hours, minutes and seconds together.
TEST_F(PagesTest, TheInformationPageFollowsItsDisplay)
{
    Show(1002, "/r/gate.rec", kBegin, kBegin + 90061, "Gate \xC3\xA9");
    Show(1004, "/r/yard.mkv", kLate, kLate + 61, "Yard");
    CRecInfoDlg page;
    page.SetDisplayFrame(frame.get());
    const InfoTexts empty;
    const InfoTexts gate =
        Expected(kBegin, kBegin + 90061, "1 day(s) 01:01:01", "Gate \xC3\xA9", "/r/gate.rec");
    const InfoTexts yard = Expected(kLate, kLate + 61, "0 day(s) 00:01:01", "Yard", "/r/yard.mkv");
    struct Step
    {
        const char* name;
        std::function<void()> act;
        InfoTexts shown;
    } steps[] = {
        {"following a display keeps the texts until its status", [&] { page.SetDisplay(1002); }, empty},
        {"its status", [&] { page.RefreshIfDisplay(1002); }, gate},
        {"another display's status changes nothing", [&] { page.RefreshIfDisplay(1004); }, gate},
        {"a display playing a recording keeps the previous values", [&] { page.SetDisplay(1004); }, gate},
        {"until its next status", [&] { page.Refresh(); }, yard},
        {"the group's common range",
         [&]
         {
             // The common range replaces the recording's own begin and end: 3600 s either side of
             // kLate gives 7200 s, shown as 02:00:00. Description and file still come from the
             // recording.
             frame->FindPlayer(1004)->SetSyncRange(kLate - 3600, kLate + 3600);
             page.Refresh();
         },
         Expected(kLate - 3600, kLate + 3600, "0 day(s) 02:00:00", "Yard", "/r/yard.mkv")},
        {"a display not connected empties the page", [&] { page.SetDisplay(1003); }, empty},
        {"a refresh without a status keeps them", [&] { page.Refresh(); }, empty},
        {"a live stream empties the page",
         [&]
         {
             // The page is empty after the previous steps, so it is filled again first; otherwise
             // the emptying could not be seen. Choosing the same display a second time must look
             // at its connection state anew and not return early because the id is unchanged.
             page.SetDisplay(1002);
             page.Refresh();
             frame->FindPlayer(1002)->SetConnectionState(ConnectionLive);
             page.SetDisplay(1002);
         },
         empty},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.name);
        step.act();
        EXPECT_EQ(Read(page), step.shown);
    }
}

// QLineEdit drops its selection whenever its text is set, even to the same text, so a refresh on
// each status would make copying from the field impossible. The page has to compare before it
// writes.
TEST_F(PagesTest, AnUnchangedTextKeepsTheOperatorsSelection)
{
    Show(1000, "/r/gate.rec", kBegin, kBegin + 60, "North gate, camera 3");
    CRecInfoDlg page;
    page.SetDisplayFrame(frame.get());
    page.SetDisplay(1000);
    page.Refresh();
    auto* description = page.findChild<QLineEdit*>("description");
    // Position 6, length 4 in "North gate, camera 3" is the word "gate".
    description->setSelection(6, 4);
    page.Refresh();
    EXPECT_EQ(description->selectedText(), QStringLiteral("gate"));
    // The counterpart: a text that did change must still be written, so the comparison can't
    // simply block later updates.
    Show(1000, "/r/gate.rec", kBegin, kBegin + 60, "South gate");
    page.Refresh();
    EXPECT_EQ(description->text(), QStringLiteral("South gate"));
}

TEST_F(PagesTest, ANarrowPageMovesTheDescriptionUnderTheTimes)
{
    CRecInfoDlg page;
    // The size the page is built with is the reference for the resizes below, which are given
    // relative to it.
    const QSize made = page.size();
    page.show();
    auto geometry = [&](const char* name) { return page.findChild<QWidget*>(name)->geometry(); };
    // The label is looked up by its caption, and the assertion below stops the test when none
    // matches.
    auto* fileLabel = [&]
    {
        for (QLabel* label : page.findChildren<QLabel*>())
            if (label->text() == QStringLiteral("File:"))
                return label;
        // The cast gives both returns the type QLabel*, which the lambda's deduced return type
        // requires; a bare nullptr would not compile.
        return static_cast<QLabel*>(nullptr);
    }();
    ASSERT_NE(fileLabel, nullptr);
    // Copies taken in the wide layout. The later checks compare with these and not with the live
    // widgets, which have moved by then.
    const QRect description = geometry("description"), file = geometry("file"), from = geometry("from");
    EXPECT_EQ(description.top(), from.top()) << "made wide: the description beside the times";
    EXPECT_GT(file.top(), from.top());

    page.resize(made.width() - 100, made.height() + 40);
    EXPECT_EQ(page.CurrentLayout(), 1);
    // The distance between the row of the begin time and the file's row, used as the height of one
    // row: the file must move down by exactly this much.
    const int d = file.top() - from.top();
    EXPECT_EQ(geometry("description").top(), file.top()) << "the description takes the file's row";
    EXPECT_EQ(geometry("description").left(), file.left());
    // The right edge follows the page, which is 100 pixels narrower than when the file field was
    // measured.
    EXPECT_EQ(geometry("description").right(), file.right() - 100);
    EXPECT_EQ(geometry("file").top(), file.top() + d) << "the file goes one row lower";
    EXPECT_EQ(fileLabel->geometry().top(), file.top() + d);
    EXPECT_EQ(geometry("from"), from) << "the times stay";

    // Back to wide, and 50 pixels wider than made. The positions must match the first measurement
    // plus that stretch, so a trip through the narrow layout may leave no drift behind.
    page.resize(made.width() + 50, made.height());
    EXPECT_EQ(page.CurrentLayout(), 0);
    EXPECT_EQ(geometry("description").top(), description.top());
    EXPECT_EQ(geometry("description").right(), description.right() + 50);
    EXPECT_EQ(geometry("file").top(), file.top());
}

class TagPageTest : public PagesTest
{
protected:
    void SetUp() override
    {
        // Comes first because the page is handed raw pointers to the manager and the frame that
        // the base class creates.
        PagesTest::SetUp();
        // Stands in for reading the tags from a file. It notes each path asked for, so a test can
        // count reads, and gives tags for one file; for other paths it returns nonzero and leaves
        // the list untouched.
        page = std::make_unique<CTagViewDlg>(
            [this](const std::string& path, std::vector<SRecordingTag>& tags)
            {
                reads.push_back(path);
                if (path != "/r/gate.mkv")
                    return 1;
                tags = stored;
                return 0;
            },
            sync.get());
        page->SetDisplayFrame(frame.get());
        // Caption and text are joined by one space, and the tests compare the joined line.
        page->SetErrorSink([this](const QString& text, const QString& caption)
                           { errors.push_back(caption.toStdString() + " " + text.toStdString()); });
        // The grid needs a real size and must be shown, since the clicks and the column width
        // checks depend on its laid-out geometry.
        page->resize(700, 200);
        page->show();
    }
    void TearDown() override
    {
        // The page goes before the base class destroys the players, as it holds pointers to the
        // frame and the manager.
        page.reset();
        PagesTest::TearDown();
    }

    void DoubleClick(int row)
    {
        QTableView* grid = page->Grid();
        // visualRect answers in viewport coordinates, so the mouse events go to the viewport and
        // not to the grid itself.
        const QRect cell = grid->visualRect(grid->model()->index(row, 2));
        // As a mouse does it: a click, then the double click.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
    }

    // Chosen against a recording of 7200 s from kBegin: rows 0 and 1 lie inside, row 2 starts 60 s
    // before it and row 3 exactly at its end. Row 2 is also out of time order, so a grid that
    // sorted its rows would fail.
    std::vector<SRecordingTag> stored = {
        {kBegin + 10, kBegin + 20, "door opened"},
        {kBegin + 3600, kBegin + 3700, "van \xC3\xA9"},
        {kBegin - 60, kBegin - 30, "before the recording"},
        {kBegin + 7200, kBegin + 7300, "at its end"},
    };
    Lines reads;
    Lines errors;
    std::unique_ptr<CTagViewDlg> page;
};

TEST_F(TagPageTest, TheGridShowsTheRecordingsTagsInStoredOrder)
{
    Show(1001, "/r/gate.mkv", kBegin, kBegin + 7200, "");
    page->SetDisplay(1001);
    page->Refresh();
    // The tags may arrive after Refresh returns, so the model is looked at once the reads are
    // done.
    page->WaitForReads();
    QAbstractItemModel* model = page->Grid()->model();
    ASSERT_EQ(model->rowCount(), 4);
    ASSERT_EQ(model->columnCount(), 3);
    EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Begin time"));
    EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), QStringLiteral("End time"));
    EXPECT_EQ(model->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Description"));
    const CLocalTimeFormat format;
    for (int row = 0; row < 4; ++row)
    {
        SCOPED_TRACE(row);
        const SRecordingTag& tag = stored[static_cast<size_t>(row)];
        EXPECT_EQ(model->index(row, 0).data().toString(), format.FormatDateTime(tag.begin));
        EXPECT_EQ(model->index(row, 1).data().toString(), format.FormatDateTime(tag.end));
        EXPECT_EQ(model->index(row, 2).data().toString(), QString::fromStdString(tag.description));
        // The raw begin time travels with the row under UserRole, beside the formatted text.
        EXPECT_EQ(model->index(row, 0).data(Qt::UserRole).toLongLong(), tag.begin);
    }
    // The same file's next status reads nothing; a live stream empties it.
    page->Refresh();
    page->WaitForReads();
    EXPECT_EQ(reads, Lines{"/r/gate.mkv"});
    frame->FindPlayer(1001)->SetConnectionState(ConnectionLive);
    page->SetDisplay(1001);
    EXPECT_EQ(model->rowCount(), 0);
    // A display with a file without audit data shows no tags.
    Show(1002, "/r/yard.rec", kBegin, kBegin + 60, "");
    page->SetDisplay(1002);
    page->Refresh();
    page->WaitForReads();
    EXPECT_EQ(model->rowCount(), 0);

    // The time columns share a fifth of the grid, the description the rest.
    QTableView* grid = page->Grid();
    // The grid has no rows by now, yet the widths must still leave a scroll bar's extent free, so
    // that the columns and that gap fill the contents exactly.
    const int scrollBar = grid->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, grid);
    EXPECT_EQ(grid->columnWidth(0), grid->columnWidth(1));
    EXPECT_LE(grid->columnWidth(0), grid->contentsRect().width() / 5);
    EXPECT_EQ(grid->columnWidth(0) * 2 + grid->columnWidth(2) + scrollBar, grid->contentsRect().width());
}

TEST_F(TagPageTest, ADoubleClickSeeksTheDisplayOrItsGroupInsideTheRange)
{
    Show(1001, "/r/gate.mkv", kBegin, kBegin + 7200, "");
    page->SetDisplay(1001);
    page->Refresh();
    page->WaitForReads();
    const std::string later =
        "Time cursor error! You are trying to set playback position later than end time of "
        "the recording!";
    const std::string earlier =
        "Time cursor error! You are trying to set playback position earlier than start "
        "time of the recording!";
    // Tags are in Unix seconds and the receiver takes file time, so the expected seeks are
    // converted the same way.
    auto at = [](int64_t t) { return std::to_string(UnixTimeToFileTime(t)); };
    struct Step
    {
        const char* name;
        int row;
        Lines seeks;
        Lines errors;
    } alone[] = {
        {"inside", 0, {"1001 " + at(kBegin + 10)}, {}},
        {"before the begin", 2, {}, {earlier}},
        {"at the end", 3, {}, {later}},
    };
    for (const Step& step : alone)
    {
        SCOPED_TRACE(step.name);
        DoubleClick(step.row);
        // DoubleClick sends a plain click first, so the single expected line also shows that
        // selecting a row doesn't seek. The end counts as outside: kBegin + 7200 is refused with
        // the "later" message.
        EXPECT_EQ(seeks.lines, step.seeks);
        EXPECT_EQ(errors, step.errors);
        seeks.lines.clear();
        errors.clear();
    }

    // In step with 1003 over a wider common range: the group seeks, and the
    // limits are the group's.
    frame->FindPlayer(1001)->SetSyncRange(kBegin - 3600, kBegin + 3600 * 3);
    // The common range runs from kBegin - 3600 to kBegin + 10800, which takes in both tags that
    // were refused above. 1003 has no recording of its own in this test.
    frame->FindPlayer(1003)->SetSyncRange(kBegin - 3600, kBegin + 3600 * 3);
    sync->SetMember(1003, true);
    sync->SetMember(1001, true);
    // Drops whatever joining the group may have sent, so that the steps see the seeks of the
    // double clicks alone.
    seeks.lines.clear();
    Step grouped[] = {
        {"before the recording, inside the group",
         2,
         {"1003 " + at(kBegin - 60), "1001 " + at(kBegin - 60)},
         {}},
        {"the recording's end, inside the group",
         3,
         {"1003 " + at(kBegin + 7200), "1001 " + at(kBegin + 7200)},
         {}},
    };
    for (const Step& step : grouped)
    {
        SCOPED_TRACE(step.name);
        DoubleClick(step.row);
        EXPECT_EQ(seeks.lines, step.seeks);
        EXPECT_EQ(errors, step.errors);
        seeks.lines.clear();
        errors.clear();
    }
    // Enter on the selected tag seeks too; a double click on the header
    // does nothing.
    page->Grid()->setCurrentIndex(page->Grid()->model()->index(1, 0));
    QTest::keyClick(page->Grid(), Qt::Key_Return);
    EXPECT_EQ(seeks.lines, (Lines{"1003 " + at(kBegin + 3600), "1001 " + at(kBegin + 3600)}));
    seeks.lines.clear();
    QHeaderView* header = page->Grid()->horizontalHeader();
    // Five pixels into the first section, in the header viewport's coordinates. A header click
    // handled as a click on a row would show up as a seek.
    const QPoint onHeader(header->sectionViewportPosition(0) + 5, 5);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, onHeader);
    QTest::mouseDClick(header->viewport(), Qt::LeftButton, {}, onHeader);
    EXPECT_TRUE(seeks.lines.empty());
}
} // namespace
