// The main frame on the offscreen platform with a stand-in receiver: the
// first start's docking and its return, opening recordings from the
// command line and the Open command, and the receiver's outcomes.
#include "app/CMainFrame.h"
#include "app/SearchCommands.h"
#include "playback/ui/CWndTabSearchedMKV.h"

#include "app/CInnerFrame.h"
#include "app/CListingWorker.h"
#include "app/CShellNotifier.h"
#include "playback/CDisplayFrame.h"
#include "playback/CPemoReceiverProxy.h"
#include "playback/CPlayerWnd.h"
#include "playback/PlaybackEvents.h"
#include "playback/ProxyEvents.h"
#include "tests/playback/FakeDisplayEngine.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDockWidget>
#include <QGuiApplication>
#include <QScreen>
#include <QMenuBar>
#include <QToolBar>

#include <gtest/gtest.h>

#include <QTimer>
#include <QDir>

#include <chrono>
#include <future>
#include <memory>

namespace
{
using Calls = std::vector<std::string>;

// Each call is kept as "caption: text", so a test compares a whole box with one string. Messages
// and warnings go into separate lists because the tests also check which of the two ways the frame
// chose.
class RecordingNotifier : public CShellNotifier
{
public:
    void ShowMessage(const std::string& text, const std::string& caption) override
    {
        messages.push_back(caption + ": " + text);
    }
    void ShowWarning(const std::string& text, const std::string& caption) override
    {
        warnings.push_back(caption + ": " + text);
    }
    std::vector<std::string> messages;
    std::vector<std::string> warnings;
};

// Each test gets its own directory, so it starts without a saved layout or settings. Frames made
// within one test share layout.conf and config.dat, which is how a test plays a second start of
// the program.
class MainFrameTest : public ::testing::Test
{
protected:
    // A failed OnCreate is recorded as a test failure, but the frame is still returned and the
    // test goes on. The command line is handed over here, yet its recordings are opened later from
    // the event loop, so a test has to wait for CommandLineOpened() before it looks at the loads.
    std::unique_ptr<CMainFrame> Make(std::vector<std::string> commandLine = {})
    {
        SMainFrameOptions options;
        options.engine = &engine;
        options.notifier = &notifier;
        options.layoutFile = QString::fromStdString(dir.File("layout.conf"));
        options.settingsDatabase = dir.File("config.dat");
        options.commandLine = std::move(commandLine);
        auto frame = std::make_unique<CMainFrame>(std::move(options));
        EXPECT_TRUE(frame->OnCreate());
        return frame;
    }
    // Runs the event loop until `done`; the bound only ends a run that
    // would otherwise hang, the answers come from the window's worker.
    static bool WaitUntil(const std::function<bool()>& done)
    {
        bool expired = false;
        QTimer bound;
        bound.setSingleShot(true);
        QObject::connect(&bound, &QTimer::timeout, [&expired] { expired = true; });
        bound.start(std::chrono::minutes(2));
        // The condition is asked before the first wait, so one that already holds returns without
        // handling events. The timer's timeout is itself an event, so it wakes a loop that nothing
        // else would wake.
        while (!done() && !expired)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // Asked once more rather than returning !expired, so a condition met in the same pass as
        // the timeout still counts.
        return done();
    }
    // The recordings queued, as "display file".
    Calls Loads() const
    {
        Calls out;
        // The space at the end of the prefix keeps the "LoadRecordingSet" calls out. The prefix is
        // 14 characters and the range " - -" is 4, so "LoadRecording 1000 /r/a.rec - -" with its
        // 31 characters gives the 13 of "1000 /r/a.rec".
        for (const auto& c : engine.CallsStartingWith("LoadRecording "))
            out.push_back(c.substr(14, c.size() - 14 - 4)); // drop the range "- -"
        return out;
    }

    // The frames hold pointers to the engine and the notifier. They are locals of the test bodies
    // and so are destroyed before these members; a frame kept in the fixture would have to be
    // declared after them.
    TempDir dir;
    FakeDisplayEngine engine;
    RecordingNotifier notifier;
};

TEST_F(MainFrameTest, FirstStartDocksTheBarsAndTheLayoutComesBack)
{
    {
        // The inner scope closes and destroys this frame before the second one is made on the same
        // layout file.
        auto frame = Make();
        frame->show();
        QCoreApplication::processEvents();
        EXPECT_EQ(frame->toolBarArea(frame->ToolBar()), Qt::TopToolBarArea);
        EXPECT_TRUE(frame->menuBar()->isVisible());
        EXPECT_EQ(frame->dockWidgetArea(frame->ResourcesBar()), Qt::LeftDockWidgetArea);
        EXPECT_EQ(frame->dockWidgetArea(frame->SearchBar()), Qt::LeftDockWidgetArea);
        // Qt leaves the bar asked about out of the list, so a list with just the search bar means
        // that these two share one tab group.
        auto tabs = frame->tabifiedDockWidgets(frame->ResourcesBar());
        EXPECT_EQ(tabs, QList<QDockWidget*>{frame->SearchBar()});
        EXPECT_EQ(frame->dockWidgetArea(frame->PlayerControlBar()), Qt::BottomDockWidgetArea);
        EXPECT_TRUE(frame->PlayerControlBar()->isVisible());
        // The operator moves the player control to the right and hides the
        // search results.
        frame->addDockWidget(Qt::RightDockWidgetArea, frame->PlayerControlBar());
        frame->SearchBar()->hide();
        frame->close();
    }
    auto again = Make();
    again->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(again->dockWidgetArea(again->PlayerControlBar()), Qt::RightDockWidgetArea);
    EXPECT_FALSE(again->SearchBar()->isVisible());
    EXPECT_TRUE(again->ResourcesBar()->isVisible());
    // The bar is hidden at this point, so the command has to show it, and the menu entry's check
    // mark has to follow.
    again->RunCommand(ID_VIEW_SEARCH_RESULTS);
    EXPECT_TRUE(again->SearchBar()->isVisible());
    EXPECT_TRUE(again->Action(ID_VIEW_SEARCH_RESULTS)->isChecked());
}

// Results of a search are shown in a bar wide enough for their columns.
TEST_F(MainFrameTest, TheSearchResultsBarOpensWideEnoughForItsColumns)
{
    auto frame = Make();
    // A window this wide leaves the dock room to grow to the width wanted.
    frame->resize(1600, 1000);
    frame->show();
    QCoreApplication::processEvents();
    auto* results = qobject_cast<CWndTabSearchedMKV*>(frame->SearchBar()->widget());
    ASSERT_NE(results, nullptr);
    // The page is added before the width is measured, so that the measurement has a page's columns
    // to go by.
    results->AddResultPage();
    const int wanted = SearchResultsWidth(*results);
    // Without this precondition the last check could pass with a bar that had not been widened at
    // all.
    ASSERT_GT(wanted, frame->SearchBar()->width()) << "the default docking is narrower";
    // The widget's own signal is raised by hand in place of a search that brings results.
    emit results->showResultBar();
    QCoreApplication::processEvents();
    EXPECT_TRUE(frame->SearchBar()->isVisible());
    EXPECT_GE(frame->SearchBar()->width(), wanted);
}

TEST_F(MainFrameTest, AThemeChosenIsPaintedAndComesBackAtTheNextStart)
{
    // The stored value is read back below with the sqlite3 command-line program, apart from the
    // application's own settings code.
    QB_REQUIRE_TOOLS("sqlite3");
    {
        auto frame = Make();
        // With no settings stored yet the frame starts in theme 4, which is ID_THEME_2005. The XP
        // theme chosen next is 2, so a value of 2 at the second start cannot be this default.
        EXPECT_EQ(frame->Theme(), 4);
        EXPECT_TRUE(frame->Action(ID_THEME_2005)->isChecked());
        frame->RunCommand(ID_THEME_XP);
        EXPECT_EQ(frame->Theme(), 2);
        EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor(236, 233, 216));
        EXPECT_TRUE(frame->Action(ID_THEME_XP)->isChecked());
        EXPECT_FALSE(frame->Action(ID_THEME_2005)->isChecked());
        frame->close();
    }
    // Kept in PAINT_THEME as the settings have always stored it.
    EXPECT_EQ(RunCommand("sqlite3 '" + dir.File("config.dat") + "' 'SELECT PAINT_THEME FROM T_SETTINGS;'"),
              "29751\n");
    auto again = Make();
    EXPECT_EQ(again->Theme(), 2);
    // Two changes in a row: the theme left at the end has to be that of the last command.
    again->RunCommand(ID_THEME_2005_2);
    again->RunCommand(ID_THEME_2005);
    EXPECT_EQ(again->Theme(), 4);
}

TEST_F(MainFrameTest, FullScreenCoversThePrimaryScreenAndReturnsOverTheClientArea)
{
    auto frame = Make();
    // Away from the screen's corner, so that a view covering the frame instead of the screen would
    // show a different geometry.
    frame->move(40, 30);
    frame->show();
    QCoreApplication::processEvents();
    CDisplayFrame& displays = frame->DisplayFrame();
    // The same command switches both ways: the first run makes the display frame a top-level
    // window, the second puts it back into the inner frame.
    frame->RunCommand(ID_FULL_SCREEN);
    QCoreApplication::processEvents();
    EXPECT_TRUE(displays.isWindow());
    EXPECT_EQ(displays.geometry(), QGuiApplication::primaryScreen()->geometry());
    EXPECT_TRUE(frame->Action(ID_FULL_SCREEN)->isChecked());
    // The players fill the screen in their layout.
    EXPECT_EQ(displays.PlayerRect(1000).topLeft(), QPoint(1, 1));
    frame->RunCommand(ID_FULL_SCREEN);
    QCoreApplication::processEvents();
    EXPECT_FALSE(displays.isWindow());
    EXPECT_EQ(displays.parentWidget(), &frame->InnerFrame());
    // As a child again, its geometry is relative to the inner frame, hence the comparison with
    // rect(), which starts at 0,0, and not with screen coordinates.
    EXPECT_EQ(displays.geometry(), frame->InnerFrame().rect());
    EXPECT_FALSE(frame->Action(ID_FULL_SCREEN)->isChecked());
}

TEST_F(MainFrameTest, TheFilePlayerOffersNoLiveSourcesAndNo4x4View)
{
    auto frame = Make();
    for (int id : {ID_ADD_SOURCE, ID_ADD_SEQUENCE, ID_4X4_VIEW})
    {
        SCOPED_TRACE(id);
        EXPECT_EQ(frame->Action(id), nullptr);
        // Toolbar actions carry their command id as data. One without data reads as 0.
        for (QAction* a : frame->ToolBar()->actions())
            EXPECT_NE(a->data().toInt(), id);
    }
    // The counterpart to the loop above: Action() does find a command that is offered, so the null
    // results there mean something.
    ASSERT_NE(frame->Action(ID_OPEN_FILE), nullptr);
    EXPECT_TRUE(frame->Action(ID_OPEN_FILE)->isEnabled());
    EXPECT_FALSE(frame->Action(ID_OPEN_FILE)->icon().isNull());
}

TEST_F(MainFrameTest, RecordingsLandInDisplaysFromTheFirstOn)
{
    // File number i, counted from 0, goes to display 1000 + i, and the layout is just large enough
    // for the count: one file gives the single view, two or four the quad view, five or six 3x2.
    struct SRow
    {
        const char* name;
        std::vector<std::string> files;
        Calls loads;
        int layout; // after opening
    } rows[] = {
        {"one: single display, display 1000", {"/r/a.rec"}, {"1000 /r/a.rec"}, LayoutSingle},
        {"two", {"/r/a.rec", "/r/b.mkv"}, {"1000 /r/a.rec", "1001 /r/b.mkv"}, LayoutQuad},
        {"four",
         {"/r/1.rec", "/r/2.mkv", "/r/3.rec", "/r/4.mkv"},
         {"1000 /r/1.rec", "1001 /r/2.mkv", "1002 /r/3.rec", "1003 /r/4.mkv"},
         LayoutQuad},
        {"five show in 3x2",
         {"/r/1.rec", "/r/2.mkv", "/r/3.rec", "/r/4.mkv", "/r/5.rec"},
         {"1000 /r/1.rec", "1001 /r/2.mkv", "1002 /r/3.rec", "1003 /r/4.mkv", "1004 /r/5.rec"},
         Layout3x2},
        {"six",
         {"/r/a.rec", "/r/b.mkv", "/r/c.rec", "/r/d.mkv", "/r/e.rec", "/r/f.mkv"},
         {"1000 /r/a.rec", "1001 /r/b.mkv", "1002 /r/c.rec", "1003 /r/d.mkv", "1004 /r/e.rec", "1005 /r/f.mkv"},
         Layout3x2},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        // The engine and the notifier outlive the rows' frames, so what the previous row recorded
        // is dropped before the next frame is made.
        engine.ClearCalls();
        notifier.messages.clear();
        auto frame = Make(row.files);
        // The loads come only after the worker has answered; read straight after Make they could
        // still be missing.
        ASSERT_TRUE(WaitUntil([&] { return frame->CommandLineOpened(); }));
        EXPECT_EQ(Loads(), row.loads);
        EXPECT_EQ(frame->DisplayFrame().Layout(), row.layout);
        EXPECT_TRUE(notifier.messages.empty());
        // Each load was preceded by the display's disconnection and its
        // information.
        for (size_t i = 0; i < row.files.size(); ++i)
            EXPECT_EQ(frame->DisplayFrame().FindPlayer(1000 + static_cast<int>(i))->FileName(), row.files[i]);
        frame->close();
    }
}

TEST_F(MainFrameTest, TheCommandLineIsReadOffTheGuiThreadWhileTheWindowAnswers)
{
    // The file worker is held, so the command line's answer waits behind
    // it while the window goes on handling what the operator does.
    std::promise<void> release;
    // A shared_future can be copied into the queued lambda, where a plain future could only be
    // moved.
    std::shared_future<void> released = release.get_future().share();
    // The first switch stands before the first file, and gate.rec still gets display 1000: dropped
    // arguments use up no display.
    auto frame = Make({"-nologo", "clips/gate.rec", "/nosuchswitch", "/r/b.mkv"});
    frame->FileWorker()->QueueUncancellable([released] { released.wait(); });
    // Delivers what is already posted and returns. Waiting for more events here could block, as
    // the worker is held until the release below.
    QCoreApplication::sendPostedEvents();
    // The event queue takes ownership of the event, so it must be allocated with new and not be
    // touched afterwards.
    QCoreApplication::postEvent(frame.get(), new CFrameMessageEvent(WM_USER_SET_LAYOUT, Layout3x2, 1002));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(frame->DisplayFrame().Layout(), Layout3x2);
    // These checks are EXPECT and not ASSERT: leaving the test here would destroy the frame while
    // its worker still waits for the release.
    EXPECT_FALSE(frame->CommandLineOpened());
    EXPECT_TRUE(Loads().empty());

    release.set_value();
    ASSERT_TRUE(WaitUntil([&] { return frame->CommandLineOpened(); }));
    // Switches are dropped ("/nosuchswitch" names nothing on disk) and a
    // relative name is the working directory's.
    EXPECT_EQ(Loads(), (Calls{"1000 " + QDir::currentPath().toStdString() + "/clips/gate.rec", "1001 /r/b.mkv"}));
    EXPECT_TRUE(notifier.messages.empty());
}

TEST_F(MainFrameTest, ARecordingWithoutADisplayIsReportedAndTheOthersLoad)
{
    auto frame = Make();
    // Eight names for six displays. "/r/1" takes 1000, the empty name fails, "/r/2" takes 1001 and
    // so on to "/r/6" on 1005. The loads are queued before the call returns, so no wait is needed.
    frame->OpenRecordings({"/r/1", "", "/r/2", "/r/3", "/r/4", "/r/5", "/r/6", "/r/7"});
    // The empty name fails and keeps its display; the seventh recording has
    // no display left.
    EXPECT_EQ(Loads(), (Calls{"1000 /r/1", "1001 /r/2", "1002 /r/3", "1003 /r/4", "1004 /r/5", "1005 /r/6"}));
    // One message per failed name, in the order of the names: the first failure does not stop the
    // rest.
    EXPECT_EQ(notifier.messages,
              (Calls{"File open error: Cannot load recording ''!", "File open error: Cannot load recording '/r/7'!"}));
}

TEST_F(MainFrameTest, ReceiverOutcomesSetTheConnectionStateAndFailuresAreShown)
{
    auto frame = Make();
    CPlayerWnd* player = frame->DisplayFrame().FindPlayer(1002);
    // The steps build on each other and must keep their order. The last one expects the
    // ConnectionNone left by the disconnection before it, which shows that an event for display
    // 1009 does not reach display 1002.
    struct SStep
    {
        const char* name;
        QEvent* event;
        int state;
    } steps[] = {
        {"loaded", new ReceiverLoadedEvent(1002), ConnectionRecording},
        {"set loaded", new ReceiverSetLoadedEvent(1002), ConnectionRecordingSet},
        {"connected", new ReceiverConnectedEvent(1002), ConnectionLive},
        {"disconnected", new ReceiverDisconnectedEvent(1002), ConnectionNone},
        {"another display's outcome", new ReceiverLoadedEvent(1009), ConnectionNone},
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.name);
        // Each event is posted once, and the queue then owns and deletes it.
        QCoreApplication::postEvent(frame.get(), step.event);
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(player->ConnectionState(), step.state);
    }
    // A failed load names the file and the reason, as a warning; other
    // commands keep the receiver's words.
    player->SetFileName("/nowhere/gate.rec");
    // The event carries a code, the command and the display but no file name; the name in the
    // warning is the one set on the player above.
    QCoreApplication::postEvent(frame.get(), new ReceiverCommandFailedEvent(30, QStringLiteral("LoadRecording"), 1002));
    QCoreApplication::sendPostedEvents();
    // The warning may come after the event has been handled, so the loop runs until it is there.
    while (notifier.warnings.empty())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    EXPECT_EQ(notifier.warnings, (Calls{"File open error: Cannot open '/nowhere/gate.rec': the file was not found."}));
    QCoreApplication::postEvent(frame.get(), new ReceiverCommandFailedEvent(3, QStringLiteral("SeekTime"), 1002));
    QCoreApplication::sendPostedEvents();
    // The whole list is compared, so this also shows that the failed load above went to the
    // warnings and left no message.
    EXPECT_EQ(notifier.messages, (Calls{"PemoReceiver error: Command 'SeekTime' failed: Operation timeout."}));
}

TEST_F(MainFrameTest, ARecordingTheDisplayRefusedOffersNoExport)
{
    const int exports[] = {ID_EXPORT_AVI, ID_EXPORT_AVI_FIXED, ID_EXPORT_MPEG, ID_EXPORT_DVD, ID_EXPORT_ANALOG};
    auto frame = Make();
    CPlayerWnd* player = frame->DisplayFrame().FindPlayer(1000);
    // Each recording's information, read before its load, gives a format
    // every export takes.
    ReceiverRecordingInfo readable{};
    readable.record_size = sizeof readable;
    readable.format_code = 4;
    // True means that the load was accepted, not that it succeeded; the outcome arrives later as
    // an event, which this test posts itself.
    ASSERT_TRUE(frame->DisplayFrame().LoadRecording("/r/good.rec", 1000, nullptr, nullptr, false));
    player->SetRecordingInfo(readable);
    QCoreApplication::postEvent(frame.get(), new ReceiverLoadedEvent(1000));
    // The display is made active after its load is reported, and the export commands are looked at
    // once both events have been handled.
    QCoreApplication::postEvent(frame.get(), new CFrameMessageEvent(WM_APP_ACTIVE_DISPLAY, 1000));
    QCoreApplication::sendPostedEvents();
    for (int id : exports)
    {
        SCOPED_TRACE(id);
        EXPECT_TRUE(frame->Action(id)->isEnabled());
    }

    // The engine refuses the second recording's load as damaged.
    ASSERT_TRUE(frame->DisplayFrame().LoadRecording("/r/damaged.rec", 1000, nullptr, nullptr, false));
    // The information is as good as the first recording's, so the exports can be disabled only
    // because of the failure posted next, not for want of a format.
    player->SetRecordingInfo(readable);
    QCoreApplication::postEvent(frame.get(), new ReceiverCommandFailedEvent(1, QStringLiteral("LoadRecording"), 1000));
    QCoreApplication::sendPostedEvents();
    for (int id : exports)
    {
        SCOPED_TRACE(id);
        EXPECT_FALSE(frame->Action(id)->isEnabled());
    }
    // The warning still names the recording refused.
    ASSERT_TRUE(WaitUntil([&] { return !notifier.warnings.empty(); }));
    EXPECT_NE(notifier.warnings.front().find("/r/damaged.rec"), std::string::npos);
}

TEST_F(MainFrameTest, AMemberStaysInSynchronousPlaybackThroughItsReload)
{
    auto frame = Make();
    frame->OpenRecordings({"/r/a.rec"});
    CPlayerWnd* player = frame->DisplayFrame().FindPlayer(1000);
    // The call returns before the set's file is written, so the reload has to be waited for.
    ASSERT_TRUE(frame->DisplayFrame().AddToSynchronousPlayback(1000));
    // The set's file is written on the file worker; the reload follows.
    ASSERT_TRUE(WaitUntil([&] { return !engine.CallsStartingWith("LoadRecordingSet 1000").empty(); }));
    // The proxy reports the reload's disconnection, then the set loaded.
    QCoreApplication::postEvent(frame.get(), new ReceiverDisconnectedEvent(1000));
    QCoreApplication::postEvent(frame.get(), new ReceiverSetLoadedEvent(1000));
    QCoreApplication::sendPostedEvents();
    // The disconnection is part of the reload and must not take the player out of synchronous
    // playback, though it resets the connection state in other cases.
    EXPECT_TRUE(player->IsInSyncPlayback());
    EXPECT_EQ(player->ConnectionState(), ConnectionRecordingSet);
    // Still a single reload: handling the two events must not start another.
    EXPECT_EQ(engine.CallsStartingWith("LoadRecordingSet 1000").size(), 1u);
}

TEST_F(MainFrameTest, ADoubleClickMessageSwitchesTheLayoutWithThatDisplayInFront)
{
    auto frame = Make();
    // The message carries the layout first and then the display to bring to the front.
    QCoreApplication::postEvent(frame.get(), new CFrameMessageEvent(WM_USER_SET_LAYOUT, LayoutSingle, 1003));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(frame->DisplayFrame().Layout(), LayoutSingle);
    EXPECT_EQ(frame->DisplayFrame().ActiveDisplay(), 1003);
    // The command for the layout already shown is disabled, while that for another layout stays
    // available.
    EXPECT_FALSE(frame->Action(ID_SINGLE_VIEW)->isEnabled());
    EXPECT_TRUE(frame->Action(ID_QUAD_VIEW)->isEnabled());
    // The display made active by a press names the player-control bar.
    frame->DisplayFrame().SetActivePlayer(1003, true);
    QCoreApplication::sendPostedEvents();
    // Displays are numbered from 1 in the title: 1003 - 1000 + 1 = 4.
    EXPECT_EQ(frame->PlayerControlBar()->windowTitle(), QStringLiteral("Player control #4"));
}

TEST_F(MainFrameTest, ClosingReleasesEveryDisplayAndLaterOutcomesAreIgnored)
{
    auto frame = Make({"/r/a.rec", "/r/b.rec"});
    QCoreApplication::sendPostedEvents();
    // Drops the calls made while the frame was being set up, so that the count below covers the
    // close alone.
    engine.ClearCalls();
    frame->close();
    // One for each of the displays 1000 to 1005, though just two recordings were named.
    EXPECT_EQ(engine.CallsStartingWith("DelDisplay").size(), 6u);
    // An outcome still on its way after the close shows nothing.
    QCoreApplication::postEvent(frame.get(), new ReceiverCommandFailedEvent(2, QStringLiteral("LoadRecording"), 1000));
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(notifier.messages.empty());
}
} // namespace

#ifdef QB_PEMO_RECEIVER_PATH
namespace
{
TEST_F(MainFrameTest, ClosingWithCommandsStillQueuedRunsNoneOfThemAfterwards)
{
    // Built without Make because no engine is given here: the library path lets the frame run a
    // real proxy with its own queue and worker.
    SMainFrameOptions options;
    options.libraryPath = QB_PEMO_RECEIVER_PATH;
    options.notifier = &notifier;
    options.layoutFile = QString::fromStdString(dir.File("layout.conf"));
    options.settingsDatabase = dir.File("config.dat");
    auto frame = std::make_unique<CMainFrame>(std::move(options));
    ASSERT_TRUE(frame->OnCreate());
    CPemoReceiverProxy* proxy = frame->Proxy();
    ASSERT_NE(proxy, nullptr);
    ASSERT_TRUE(proxy->IsRunning()) << proxy->GetLoadError();
    frame->OpenRecordings({dir.File("a.rec"), dir.File("b.mkv"), dir.File("c.rec")});
    // Far more than the worker can have run before the close.
    for (int i = 0; i < 200; ++i)
        proxy->LoadRecording(1000 + i % 6, dir.File("missing.rec"), nullptr, nullptr);
    // Failures that arrived while the window was open were shown then.
    notifier.messages.clear();
    // The checks that follow do not wait, so close() itself must have stopped the proxy, emptied
    // its queue and let go of the receiver by the time it returns.
    frame->close();
    EXPECT_FALSE(proxy->IsRunning());
    EXPECT_EQ(proxy->QueuedCount(), 0u);
    EXPECT_EQ(proxy->GetReceiver(), nullptr);
    // Whatever the commands that ran reported arrives at a closed window
    // and shows nothing.
    QCoreApplication::processEvents();
    // A second pass delivers what handlers posted during the first.
    QCoreApplication::sendPostedEvents();
    // The streamed front() is evaluated only when the check fails, that is, when the list has an
    // entry.
    EXPECT_TRUE(notifier.messages.empty()) << notifier.messages.front();
    frame.reset();
}
} // namespace
#endif
