// The resource views in the main window, with a stand-in receiver: the
// resource tree and the loop-file browser are docked, "Open loop file..."
// shows the browser, and a recording chosen in either view is loaded into
// the active display (a loop row with its time range); a recording dragged
// from either view and dropped on a display loads into that display.
#include "app/CDlgLoopFiles.h"
#include "app/CLoopBrowserModel.h"
#include "app/CMainFrame.h"
#include "app/CShellNotifier.h"
#include "app/CTreeView.h"
#include "app/SettingsRecords.h"
#include "base/StringUtils.h"
#include "playback/CDisplayFrame.h"
#include "playback/CPemoReceiverProxy.h"
#include "playback/CPlayerWnd.h"
#include "playback/ResourceItem.h"
#include "tests/app/ListingWait.h"
#include "tests/app/RecorderLoop.h"
#include "tests/media/RecTestUtil.h"
#include "tests/playback/FakeDisplayEngine.h"
#include "tests/storage/ViewsTestUtil.h"
#include "tests/storage/support/LoopFixture.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <QDockWidget>
#include <QDropEvent>
#include <QMimeData>
#include <QSignalSpy>
#include <QTreeView>

#include <fstream>
#include <memory>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace
{
// Collects messages where a user would otherwise have to answer them. The tests expect the list to
// stay empty, and the waits on the real receiver end as soon as something arrives in it.
class CQuietNotifier : public CShellNotifier
{
public:
    void ShowMessage(const std::string& text, const std::string& caption) override
    {
        messages.push_back(caption + ": " + text);
    }
    std::vector<std::string> messages;
};

// Answers the tree's prompts without a user: a question is confirmed, a notice is dropped, and the
// folder choice is the path given at construction. This lets the add-folder command run to its end
// inside a test.
class CFolderChooser : public CResourcePrompts
{
public:
    explicit CFolderChooser(std::string folder) : m_folder(std::move(folder)) {}
    bool Confirm(const std::string&, const std::string&) override { return true; }
    void Inform(const std::string&, const std::string&) override {}
    std::string ChooseFolder() override { return m_folder; }

private:
    std::string m_folder;
};

// Drags `data` over a player window and drops it there, as a drag from a
// view ends; true when the window accepted the drag.
bool DropOn(CPlayerWnd& player, const QMimeData& data)
{
    if (!player.acceptDrops()) // Qt's drag would never ask it
        return false;
    // The middle of the window serves all three events, which are built by hand and sent directly,
    // so no real mouse drag is needed. `data` is borrowed by the events and must stay alive until
    // the function returns.
    const QPoint at(player.width() / 2, player.height() / 2);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&player, &enter);
    // A window that refuses the enter event gets no move or drop from Qt, so the sequence stops
    // here as well and the caller sees a refusal.
    if (!enter.isAccepted())
        return false;
    QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&player, &move);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&player, &drop);
    // Work that the drop queued is carried out now, so callers can look at the display and the
    // engine's calls right after the return.
    QCoreApplication::sendPostedEvents();
    return drop.isAccepted();
}

#ifdef QB_PEMO_RECEIVER_PATH
// The main window over the real receiver library, shown, with its files in
// `dir`; none (the failure reported) when the engine did not load.
std::unique_ptr<CMainFrame> RealReceiverWindow(const TempDir& dir, CQuietNotifier& notifier)
{
    SMainFrameOptions options;
    options.libraryPath = QB_PEMO_RECEIVER_PATH;
    // The window keeps using this notifier through a pointer, so the caller has to declare it
    // before the window it gets back and let it outlive that window.
    options.notifier = &notifier;
    options.layoutFile = QString::fromStdString(dir.File("layout.conf"));
    options.settingsDatabase = dir.File("config.dat");
    auto frame = std::make_unique<CMainFrame>(std::move(options));
    // The order of the checks matters: the proxy must exist before its receiver is asked for. The
    // message below tests the proxy again, as any of the three conditions may have led there.
    if (!frame->OnCreate() || frame->Proxy() == nullptr || frame->Proxy()->GetReceiver() == nullptr)
    {
        ADD_FAILURE() << "the engine did not load: "
                      << (frame->Proxy() ? frame->Proxy()->GetLoadError() : std::string("no proxy"));
        // The fatal gtest macros cannot be used in a function that returns a value. The failure is
        // recorded instead, and callers stop on the null pointer with an ASSERT of their own.
        return nullptr;
    }
    frame->resize(1000, 700);
    frame->show();
    QCoreApplication::sendPostedEvents();
    return frame;
}
#endif

// The recording file `name` as the resource tree lists it under the folder
// added last.
QModelIndex ListedFile(CTreeView& tree, const std::string& name)
{
    // Finds the file by its shown name. The index returned belongs to the tree's model and should
    // be used before the model changes.
    CResourceTreeModel& model = tree.Model();
    const QModelIndex root = model.RecordingsRoot();
    // The folder is listed in the background, so its rows are complete once Listing() turns false.
    // Looking earlier could miss the file.
    RunEventsUntil([&] { return !model.Listing(); });
    // A newly added folder becomes the last child of the recordings root, hence the last row.
    const QModelIndex folder = model.index(model.rowCount(root) - 1, 0, root);
    for (int row = 0; row < model.rowCount(folder); ++row)
        if (model.data(model.index(row, 0, folder)).toString().toStdString() == name)
            return model.index(row, 0, folder);
    // An invalid index means that the name was not found, which the callers check before they
    // build drag data from it.
    return {};
}

TEST(ResourceViewsDocking, ADroppedRecordingLoadsIntoTheDisplayItFellOn)
{
    TempDir dir;
    LoopFixtureSpec spec = LoopFixture::Standard();
    // The pictures are filler bytes. The fake engine notes the calls it gets and decodes nothing,
    // so no encoder is needed for this test.
    spec.video.assign(4096, 5);
    // Build returns an error text, and an empty one means success, so a failure prints its reason.
    ASSERT_EQ(LoopFixture::Build(dir.File("loop"), spec), "");
    ASSERT_EQ(mkdir(dir.File("clips").c_str(), 0755), 0);
    // The stream is a temporary and closes at the end of this statement, so the file is on disk
    // before the folder is listed.
    std::ofstream(dir.File("clips/gate.mkv")) << "not looked at by the stand-in receiver";
    // Engine and notifier are declared before the frame, which uses them by pointer and is
    // therefore destroyed first.
    FakeDisplayEngine engine;
    CQuietNotifier notifier;
    SMainFrameOptions options;
    options.engine = &engine;
    options.notifier = &notifier;
    options.layoutFile = QString::fromStdString(dir.File("layout.conf"));
    options.settingsDatabase = dir.File("config.dat");
    CMainFrame frame(std::move(options));
    ASSERT_TRUE(frame.OnCreate());
    frame.resize(1000, 700);
    frame.show();
    QCoreApplication::sendPostedEvents();

    CTreeView& tree = *frame.ResourceTree();
    CFolderChooser chooser(dir.File("clips"));
    ASSERT_TRUE(
        tree.Model().RunCommand(tree.Model().RecordingsRoot(), CResourceTreeModel::kCmdAddFolder, chooser));
    const QModelIndex file = ListedFile(tree, "gate.mkv");
    ASSERT_TRUE(file.isValid());
    // mimeData hands over a new object that the caller owns, here and for the browser below. A
    // null result means that nothing in the selection can be dragged.
    std::unique_ptr<QMimeData> fromTree(tree.Model().mimeData({file}));
    ASSERT_NE(fromTree, nullptr);
    std::unique_ptr<QMimeData> folderItem(tree.Model().mimeData({file.parent()}));
    EXPECT_EQ(folderItem, nullptr); // folders are not dragged

    CLoopBrowserModel& browser = frame.LoopFiles()->Model();
    browser.SetPath(dir.File("loop"));
    RunEventsUntil([&] { return !browser.Listing(); });
    ASSERT_TRUE(browser.IsLoop());
    uint64_t start = 0, end = 0;
    browser.RangeAt(1, start, end);
    // A start of 0 would make the range check further down meaningless, so the row has to carry a
    // real time.
    ASSERT_NE(start, 0u);
    std::unique_ptr<QMimeData> fromBrowser(browser.mimeData({browser.index(1, 0)}));
    ASSERT_NE(fromBrowser, nullptr);

    // Makes well-formed drag data through PutResourceItem, for items that neither view offers,
    // such as a folder or a recording without a path.
    auto made = [](const S_RESOURCE_ITEM& item)
    {
        auto data = std::make_unique<QMimeData>();
        PutResourceItem(*data, item);
        return data;
    };
    // Writes the bytes of a record by hand, for data PutResourceItem would not produce: missing
    // lines, a kind that is not a number, or another format altogether.
    auto raw = [](const char* format, const char* bytes)
    {
        auto data = std::make_unique<QMimeData>();
        data->setData(QString::fromLatin1(format), QByteArray(bytes));
        return data;
    };
    // Display numbers start at 1000, so display 2 is 1001. A load without a range ends in "- -",
    // one with a range in its start and end. A loop recording is joined to its folder with a
    // backslash, a file from the tree with a slash. The path is the last part of a record, so the
    // line feed in /r/a\nb.rec has to survive and must not be taken for another separator.
    struct SRow
    {
        const char* name;
        std::unique_ptr<QMimeData> data;
        int display;
        bool accepted;
        std::string file; // the display's recording afterwards, empty when refused
        std::string load; // the receiver call
    } rows[] = {
        {"a tree recording on display 2", std::move(fromTree), 1001, true, dir.File("clips") + "/gate.mkv",
         "LoadRecording 1001 " + dir.File("clips") + "/gate.mkv - -"},
        {"a loop row on display 3, with its range", std::move(fromBrowser), 1002, true,
         dir.File("loop") + "\\" + spec.recordings[0].name,
         "LoadRecording 1002 " + dir.File("loop") + "\\" + spec.recordings[0].name + " " +
             std::to_string(start) + " " + std::to_string(end)},
        {"a recording on display 6, a path with a line feed", made({kResourceRecording, 0, "/r/a\nb.rec"}),
         1005, true, "/r/a\nb.rec", "LoadRecording 1005 /r/a\nb.rec - -"},
        {"a folder is refused", made({kResourceFolder, 3, dir.File("clips") + "/"}), 1001, false, "", ""},
        {"a live source is refused in the file player", made({kResourceSource, 4, ""}), 1001, false, "", ""},
        {"a recording without a path is refused", made({kResourceRecording, 0, ""}), 1001, false, "", ""},
        {"a record without its lines is refused", raw(kResourceItemMimeType, "7"), 1001, false, "", ""},
        {"a kind that is no number is refused", raw(kResourceItemMimeType, "x\n0\n/r/a.rec"), 1001, false, "",
         ""},
        {"plain text is refused", raw("text/plain", "/r/a.rec"), 1001, false, "", ""},
    };
    for (auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        // Calls made for earlier rows are dropped, so the count below belongs to this drop alone.
        engine.ClearCalls();
        CPlayerWnd* player = frame.DisplayFrame().FindPlayer(row.display);
        ASSERT_NE(player, nullptr);
        // The refused rows go to display 1001, which already holds the recording from the first
        // row. Its name is therefore compared with the one it had before, not with an empty text.
        const std::string before = player->FileName();
        EXPECT_EQ(DropOn(*player, *row.data), row.accepted);
        const auto loads = engine.CallsStartingWith("LoadRecording ");
        if (!row.accepted)
        {
            // gtest evaluates the streamed part just when the check fails, so front() is not
            // called on an empty list.
            EXPECT_TRUE(loads.empty()) << loads.front();
            EXPECT_EQ(player->FileName(), before);
            continue;
        }
        ASSERT_EQ(loads.size(), 1u);
        EXPECT_EQ(loads[0], row.load);
        EXPECT_EQ(player->FileName(), row.file);
    }
    // Nothing went to the display that was active all along.
    EXPECT_EQ(frame.DisplayFrame().FindPlayer(1000)->FileName(), "");
    EXPECT_TRUE(notifier.messages.empty());
    frame.close();
}

#ifdef QB_PEMO_RECEIVER_PATH
// With the real receiver: a ".rec" recording written at test time, dropped
// from the resource tree on display 2, plays there and nowhere else.
TEST(ResourceViewsDocking, ADroppedRecordingPlaysInThatDisplayWithTheRealReceiver)
{
    QB_REQUIRE_TOOLS("ffmpeg");
    TempDir dir;
    ASSERT_EQ(mkdir(dir.File("clips").c_str(), 0755), 0);
    EncodedStream stream;
    // The encoded stream is filled in here and then packed into the .rec file by WriteRecImage, so
    // the receiver gets pictures it can really decode.
    ASSERT_TRUE(EncodeStream(dir.Path(), "mpeg4", "m4v", 50, 25, stream));
    RecImageSpec image;
    image.m_options.m_name = "gate";
    image.m_options.m_description = "gate";
    image.m_options.m_payloadKiB = 2;
    ASSERT_TRUE(WriteRecImage(dir.File("clips/gate.rec"), image, stream));

    CQuietNotifier notifier;
    SMainFrameOptions options;
    options.libraryPath = QB_PEMO_RECEIVER_PATH;
    options.notifier = &notifier;
    options.layoutFile = QString::fromStdString(dir.File("layout.conf"));
    options.settingsDatabase = dir.File("config.dat");
    CMainFrame frame(std::move(options));
    ASSERT_TRUE(frame.OnCreate());
    ASSERT_NE(frame.Proxy(), nullptr);
    // The proxy can exist although the library did not load. The receiver is checked separately,
    // and the load error is printed with the failure.
    ASSERT_NE(frame.Proxy()->GetReceiver(), nullptr) << frame.Proxy()->GetLoadError();
    frame.resize(1000, 700);
    frame.show();
    QCoreApplication::sendPostedEvents();

    CTreeView& tree = *frame.ResourceTree();
    CFolderChooser chooser(dir.File("clips"));
    ASSERT_TRUE(
        tree.Model().RunCommand(tree.Model().RecordingsRoot(), CResourceTreeModel::kCmdAddFolder, chooser));
    const QModelIndex file = ListedFile(tree, "gate.rec");
    ASSERT_TRUE(file.isValid());
    std::unique_ptr<QMimeData> data(tree.Model().mimeData({file}));
    ASSERT_NE(data, nullptr);
    CPlayerWnd& second = *frame.DisplayFrame().FindPlayer(1001);
    ASSERT_TRUE(DropOn(second, *data));
    // A message from the window ends the wait as well, so a refused file fails at once with its
    // text. The connection state alone would not do: at least one picture must have been
    // presented.
    RunEventsUntil(
        [&]
        {
            return !notifier.messages.empty() ||
                   (second.ConnectionState() == ConnectionRecording && second.PresentedCount() > 0);
        });
    ASSERT_TRUE(notifier.messages.empty()) << notifier.messages.front();
    EXPECT_EQ(second.FileName(), dir.File("clips/gate.rec"));
    // Display 1000 is among these three. It is the active display, where the recording would have
    // gone if the drop had been treated like a choice in the tree.
    for (int id : {1000, 1002, 1003})
    {
        SCOPED_TRACE(id);
        EXPECT_EQ(frame.DisplayFrame().FindPlayer(id)->ConnectionState(), ConnectionNone);
        EXPECT_EQ(frame.DisplayFrame().FindPlayer(id)->PresentedCount(), 0u);
    }
    frame.close();
}
#endif

#ifdef QB_PEMO_RECEIVER_PATH
// With the real receiver: every kind of row of a loop plays in the active
// display when chosen in the browser. The fixture's tag has no times of its
// own: it is one row, not one per stretch of the loop, and plays from the
// picture it marks.
TEST(ResourceViewsDocking, EveryRowOfALoopPlaysWithTheRealReceiver)
{
    QB_REQUIRE_TOOLS("ffmpeg");
    TempDir dir;
    LoopFixtureSpec spec = LoopFixture::Standard();
    ASSERT_FALSE(spec.video.empty());
    // These checks pin down the fixture the test rests on: exactly one tag, with both times 0. If
    // the standard fixture changed, the test would stop here and not pass for the wrong reason.
    ASSERT_EQ(spec.tags.size(), 1u);
    ASSERT_EQ(spec.tags[0].startTime, 0);
    ASSERT_EQ(spec.tags[0].endTime, 0);
    ASSERT_EQ(LoopFixture::Build(dir.File("loop"), spec), "");
    // MPEG-4 at 10 pictures a second, as the recorders mark it.
    ASSERT_TRUE(SetStreamCodes(dir.File("loop"), spec, 6, 10));

    CQuietNotifier notifier;
    std::unique_ptr<CMainFrame> window = RealReceiverWindow(dir, notifier);
    ASSERT_NE(window, nullptr);
    CMainFrame& frame = *window;
    CLoopBrowserModel& browser = frame.LoopFiles()->Model();
    browser.SetPath(dir.File("loop"));
    RunEventsUntil([&] { return !browser.Listing(); });
    ASSERT_TRUE(browser.IsLoop());

    // Tag rows are gathered in full because their number is part of the test. For recordings and
    // segments the first row found is enough, and -1 marks a kind that did not turn up.
    std::vector<int> tagRows;
    int recordingRow = -1, segmentRow = -1;
    for (int r = 0; r < browser.rowCount(); ++r)
    {
        if (browser.EntryAt(r)->kind == LoopFileListEntry::kSegment && segmentRow < 0)
            segmentRow = r;
        if (browser.EntryAt(r)->kind == LoopFileListEntry::kTag)
            tagRows.push_back(r);
        else if (browser.EntryAt(r)->kind == LoopFileListEntry::kRecording && recordingRow < 0)
            recordingRow = r;
    }
    ASSERT_EQ(tagRows.size(), 1u);
    ASSERT_GE(recordingRow, 0);
    ASSERT_GE(segmentRow, 0);
    // The three rows play one after another in the same display, so each pass starts with the
    // previous recording still loaded.
    for (int row : {tagRows[0], recordingRow, segmentRow})
    {
        SCOPED_TRACE(row);
        CPlayerWnd& player = *frame.DisplayFrame().GetActivePlayer();
        // From the second pass on the display has already shown pictures, so a count above 0 would
        // prove nothing. New pictures and the new file name are both required.
        const uint64_t before = player.PresentedCount();
        // The spy lives for one pass, so a count of 1 means that this OpenRow sent the signal
        // exactly once. The signal's first argument is the path the display must end up with.
        QSignalSpy opened(&browser, &CLoopBrowserModel::openRecording);
        browser.OpenRow(row);
        ASSERT_EQ(opened.count(), 1);
        const std::string path = opened.at(0).at(0).toString().toStdString();
        RunEventsUntil(
            [&]
            {
                return !notifier.messages.empty() ||
                       (player.ConnectionState() == ConnectionRecording && player.PresentedCount() > before &&
                        player.FileName() == path);
            });
        ASSERT_TRUE(notifier.messages.empty()) << notifier.messages.front();
    }
    frame.close();
}

// With the real receiver: a recording of a loop whose catalogue and motion
// store a recorder wrote (SQLite 2 files), chosen in the browser, plays in
// the active display.
TEST(ResourceViewsDocking, ALoopWithARecordersOwnDatabasesPlaysWithTheRealReceiver)
{
    QB_REQUIRE_TOOLS("ffmpeg", "sqlite3");
    TempDir dir;
    std::vector<SRecorderLoopRow> rows;
    // The builder also fills `rows` with what it put into the loop, and the test takes the name to
    // look for from there.
    ASSERT_EQ(BuildRecorderLoop(dir.File("loop"), dir.Path(), &rows), "");

    CQuietNotifier notifier;
    std::unique_ptr<CMainFrame> window = RealReceiverWindow(dir, notifier);
    ASSERT_NE(window, nullptr);
    CMainFrame& frame = *window;
    CLoopBrowserModel& browser = frame.LoopFiles()->Model();
    browser.SetPath(dir.File("loop"));
    RunEventsUntil([&] { return !browser.Listing(); });
    ASSERT_TRUE(browser.IsLoop());
    int row = -1;
    // Kind and name must both match, and the search ends at the first hit. If nothing matches, row
    // stays -1 and the check below stops the test before OpenRow.
    for (int r = 0; r < browser.rowCount() && row < 0; ++r)
        if (browser.EntryAt(r)->kind == LoopFileListEntry::kRecording &&
            browser.EntryAt(r)->name == rows[2].name)
            row = r;
    ASSERT_GE(row, 0);
    CPlayerWnd& player = *frame.DisplayFrame().GetActivePlayer();
    browser.OpenRow(row);
    const std::string path = dir.File("loop") + "\\" + rows[2].name;
    // The display has played nothing before, so a single presented picture is enough here. The
    // name must be the loop folder and the recording joined with a backslash.
    RunEventsUntil(
        [&]
        {
            return !notifier.messages.empty() || (player.ConnectionState() == ConnectionRecording &&
                                                  player.PresentedCount() > 0 && player.FileName() == path);
        });
    ASSERT_TRUE(notifier.messages.empty()) << notifier.messages.front();
    frame.close();
}
#endif

TEST(ResourceViewsDocking, ViewsAreDockedAndOpenIntoTheActiveDisplay)
{
    QB_REQUIRE_TOOLS("sqlite3");
    TempDir dir;
    LoopFixtureSpec spec = LoopFixture::Standard();
    spec.video.assign(4096, 5);
    ASSERT_EQ(LoopFixture::Build(dir.File("loop"), spec), "");
    FakeDisplayEngine engine;
    CQuietNotifier notifier;
    SMainFrameOptions options;
    options.engine = &engine;
    options.notifier = &notifier;
    options.layoutFile = QString::fromStdString(dir.File("layout.conf"));
    options.settingsDatabase = dir.File("config.dat");
    CMainFrame frame(std::move(options));
    ASSERT_TRUE(frame.OnCreate());
    frame.show();
    QCoreApplication::sendPostedEvents();
    ASSERT_NE(frame.ResourceTree(), nullptr);
    EXPECT_EQ(frame.ResourcesBar()->widget(), frame.ResourceTree());
    // The browser's dock starts hidden, so its visibility after the command shows that the command
    // opened it.
    EXPECT_FALSE(frame.LoopFilesBar()->isVisible());
    ASSERT_TRUE(frame.Action(ID_OPEN_LOOP_FILE)->isEnabled());
    frame.RunCommand(ID_OPEN_LOOP_FILE);
    EXPECT_TRUE(frame.LoopFilesBar()->isVisible());

    // Calls made while the window was being set up are thrown away, leaving just the two loads
    // that follow.
    engine.ClearCalls();
    // The tree's signal is sent directly, as if the user had chosen a recording, so no folder has
    // to be listed for this half of the test.
    emit frame.ResourceTree()->openRecording(QStringLiteral("/r/a.mkv"));
    QCoreApplication::sendPostedEvents();
    CDlgLoopFiles& browser = *frame.LoopFiles();
    browser.Model().SetPath(dir.File("loop"));
    RunEventsUntil([&] { return !browser.Model().Listing(); });
    ASSERT_TRUE(browser.Model().IsLoop());
    uint64_t start = 0, end = 0;
    // The range is read from the model before the row is opened and must appear unchanged in the
    // second load call.
    browser.Model().RangeAt(1, start, end);
    browser.Model().OpenRow(1);
    QCoreApplication::sendPostedEvents();
    const auto loads = engine.CallsStartingWith("LoadRecording ");
    // Both loads name display 1000, the active one, and come in the order of the choices. The one
    // from the tree has no range, the loop row has its start and end.
    ASSERT_EQ(loads.size(), 2u);
    EXPECT_EQ(loads[0], "LoadRecording 1000 /r/a.mkv - -");
    EXPECT_EQ(loads[1], "LoadRecording 1000 " + dir.File("loop") + "\\" + spec.recordings[0].name + " " +
                            std::to_string(start) + " " + std::to_string(end));
    // The location is stored with a slash at its end although SetPath was given none, and the
    // second window below shows it in the same form.
    EXPECT_EQ(WStringToUtf8String(SettingsValues().lastLoopLocation), dir.File("loop") + "/");
    frame.close();
    // Kept in the settings database, and where the browser starts next time.
    EXPECT_EQ(
        RunCommand("sqlite3 '" + dir.File("config.dat") + "' 'SELECT LAST_LOOP_LOCATION FROM T_SETTINGS;'"),
        dir.File("loop") + "/\n");
    // The first options were moved into the first window, so a new set is filled in. It names the
    // same layout file and database, as a second start of the program would.
    SMainFrameOptions again;
    again.engine = &engine;
    again.notifier = &notifier;
    again.layoutFile = QString::fromStdString(dir.File("layout.conf"));
    again.settingsDatabase = dir.File("config.dat");
    CMainFrame next(std::move(again));
    ASSERT_TRUE(next.OnCreate());
    CLoopBrowserModel& nextBrowser = next.LoopFiles()->Model();
    // SetPath is not called on this window. The listing it waits for was started by the window
    // itself from the stored location.
    RunEventsUntil([&] { return !nextBrowser.Listing(); });
    EXPECT_EQ(nextBrowser.Path(), dir.File("loop") + "/");
    EXPECT_TRUE(nextBrowser.IsLoop());
    next.close();
}
} // namespace
