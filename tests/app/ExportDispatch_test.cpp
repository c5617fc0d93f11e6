// The main window's export dispatch with a stand-in receiver: the range an
// export takes, the playback page's "Export selection as..." and "Export to
// analog output..." entries, and the analog output over the stand-in device
// library, which pauses the display and its synchronous group.
#include "app/CMainFrame.h"
#include "app/ExportRange.h"

#include "app/CListingWorker.h"
#include "app/CShellNotifier.h"
#include "base/LCTime.h"
#include "export/ui/CExportAnalogOutDlg.h"
#include "playback/CDisplayFrame.h"
#include "playback/CPlayerCtrlDlg.h"
#include "playback/CPlayerWnd.h"
#include "playback/PlaybackEvents.h"
#include "playback/ProxyEvents.h"
#include "tests/app/SettingsDbTestUtil.h"
#include "tests/media/MediaTestUtil.h"
#include "tests/media/RecTestUtil.h"
#include "tests/playback/FakeDisplayEngine.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
using Lines = std::vector<std::string>;

constexpr int64_t kBegin = 1355526400; // 2012-12-14 23:06:40 UTC
// Ten minutes after kBegin. The offsets the tests add to kBegin, from 10 to 400 seconds, all fall
// inside this range.
constexpr int64_t kEnd = kBegin + 600;

class RecordingNotifier : public CShellNotifier
{
public:
    void ShowMessage(const std::string& text, const std::string& caption) override
    {
        messages.push_back(caption + ": " + text);
    }
    // Errors go into the same list as plain messages, in the order they arrive. The "error "
    // prefix is what lets a test tell the two kinds apart.
    void ShowError(const std::string& text, const std::string& caption) override
    {
        messages.push_back("error " + caption + ": " + text);
    }
    Lines messages;
};

// Takes the place of the receiver behind synchronous playback. Each call becomes one text line,
// the display id first, then the call and its arguments, so JogMotion(1000, 0, 0) is kept as "1000
// JogMotion 0 0" and a test can compare whole sequences.
class QueueRecorder : public CSyncPlayMgr::ReceiverIfc
{
public:
    void Play(int32_t id, PemoRcvTime t) override { Add(id, "Play " + std::to_string(t)); }
    void Stop(int32_t id, PemoRcvTime t) override { Add(id, "Stop " + std::to_string(t)); }
    void SlowForward(int32_t id, PemoRcvTime t) override { Add(id, "SlowForward " + std::to_string(t)); }
    void SeekTime(int32_t id, PemoRcvTime t) override { Add(id, "SeekTime " + std::to_string(t)); }
    void JogMotion(int32_t id, PemoRcvTime t, int32_t speed) override
    {
        Add(id, "JogMotion " + std::to_string(t) + " " + std::to_string(speed));
    }
    void NextFrame(int32_t id) override { Add(id, "NextFrame"); }
    void PreviousFrame(int32_t id) override { Add(id, "PreviousFrame"); }
    // Swapping hands over the lines and leaves the log empty, so the next Take() sees only later
    // calls. Tests also call it just to drop what their set-up caused.
    Lines Take()
    {
        Lines out;
        out.swap(m_lines);
        return out;
    }

private:
    void Add(int32_t id, const std::string& line) { m_lines.push_back(std::to_string(id) + " " + line); }
    Lines m_lines;
};

// The recording's own range is fixed at kBegin to kEnd; only the group state and the set's range
// vary. Both set bounds are Unix seconds, and 0 stands for a range not known yet.
PlaybackStatus Status(bool sync, uint32_t setBegin, uint32_t setEnd)
{
    PlaybackStatus s;
    s.received.begin_ut = static_cast<uint32_t>(kBegin);
    s.received.end_ut = static_cast<uint32_t>(kEnd);
    s.inSyncPlayback = sync;
    s.setBegin = setBegin;
    s.setEnd = setEnd;
    return s;
}
} // namespace

TEST(ExportRange, GivenBoundsElseTheSetsWhileInStepElseTheRecordingsOwn)
{
    // Export bounds are file times while the status holds Unix seconds, so the expected values are
    // converted here before they are compared.
    const int64_t a = UnixTimeToFileTime(kBegin + 10), b = UnixTimeToFileTime(kBegin + 20);
    const int64_t setB = UnixTimeToFileTime(kBegin + 100), setE = UnixTimeToFileTime(kBegin + 400);
    struct Row
    {
        const char* name;
        PlaybackStatus status;
        // 0 means no bound was given. An expected {0, 0} likewise means no limits, that is, the
        // whole recording.
        int64_t start, end;
        ExportRange expected;
    } rows[] = {
        {"alone, no range: the whole recording", Status(false, 0, 0), 0, 0, {0, 0}},
        {"alone, marks", Status(false, 0, 0), a, b, {a, b}},
        {"marks in the wrong order", Status(false, 0, 0), b, a, {a, b}},
        {"in step, no range: the set's", Status(true, kBegin + 100, kBegin + 400), 0, 0, {setB, setE}},
        {"in step, marks", Status(true, kBegin + 100, kBegin + 400), a, b, {a, b}},
        {"set range not known yet", Status(true, 0, 0), 0, 0, {0, 0}},
        {"a set's range left behind outside the group",
         Status(false, kBegin + 100, kBegin + 400),
         0,
         0,
         {0, 0}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        const ExportRange got = ExportRangeOf(row.status, row.start, row.end);
        EXPECT_EQ(got.start, row.expected.start);
        EXPECT_EQ(got.end, row.expected.end);
    }
}

class ExportDispatchTest : public ::testing::Test
{
protected:
    void Open(const std::vector<std::string>& files)
    {
        const PemoRcvTime begin = UnixTimeToFileTime(kBegin), end = UnixTimeToFileTime(kEnd);
        for (const std::string& file : files)
            engine.ranges[file] = {begin, end};
        SMainFrameOptions options;
        options.engine = &engine;
        options.notifier = &notifier;
        options.syncReceiver = &queue;
        options.layoutFile = QString::fromStdString(dir.File("layout.conf"));
        options.settingsDatabase = dir.File("config.dat");
        frame = std::make_unique<CMainFrame>(std::move(options));
        ASSERT_TRUE(frame->OnCreate());
        frame->OpenRecordings(files);
        QCoreApplication::sendPostedEvents();
    }

    // Display 1000 is the page's, with a recording the exports take and
    // marks A and B.
    CPlayerWnd& PageDisplay(uint32_t formatCode)
    {
        // The page follows the active display, so display 1000 is made active, and the event
        // delivered, before its status and marks are set.
        QCoreApplication::postEvent(frame.get(), new CFrameMessageEvent(WM_APP_ACTIVE_DISPLAY, 1000));
        QCoreApplication::sendPostedEvents();
        CPlayerWnd& player = *frame->DisplayFrame().FindPlayer(1000);
        ReceiverRecordingInfo info{};
        info.record_size = sizeof info;
        info.file_kind = 4;
        info.format_code = formatCode;
        player.SetRecordingInfo(info);
        ReceiverStatus status{};
        status.size = sizeof status;
        // Mark A is set with the display at kBegin + 30 and mark B with it at kBegin + 90, which
        // gives a selection of 60 seconds. After each new position the page is refreshed before
        // the mark command, so that it works from that position and not the previous one.
        status.current_ut = static_cast<uint32_t>(kBegin + 30);
        status.begin_ut = static_cast<uint32_t>(kBegin);
        status.end_ut = static_cast<uint32_t>(kEnd);
        status.state = PEMO_STATE_PLAYING;
        status.speed = 100;
        player.OnPlaybackNotify(status);
        frame->PlaybackPage()->Refresh();
        frame->PlaybackPage()->OnCommand(CPlayerCtrlDlg::ID_SET_MARK_A);
        status.current_ut = static_cast<uint32_t>(kBegin + 90);
        player.OnPlaybackNotify(status);
        frame->PlaybackPage()->Refresh();
        frame->PlaybackPage()->OnCommand(CPlayerCtrlDlg::ID_SET_MARK_B);
        return player;
    }

    // Finds the analog-output window among the frame's direct children. Hidden ones are passed
    // over, so a window that was closed but not yet destroyed does not count; null means none is
    // showing.
    CExportAnalogOutDlg* AnalogWindow() const
    {
        for (auto* w : frame->findChildren<CExportAnalogOutDlg*>(Qt::FindDirectChildrenOnly))
            if (w->isVisible())
                return w;
        return nullptr;
    }

    TempDir dir;
    FakeDisplayEngine engine;
    RecordingNotifier notifier;
    QueueRecorder queue;
    // Declared last so that it is destroyed first: the window holds pointers to the engine, the
    // notifier and the queue above.
    std::unique_ptr<CMainFrame> frame;
};

// The marked range's exports are there as the recording's format allows,
// and grayed while the analog-output window is open.
TEST_F(ExportDispatchTest, SelectionEntriesFollowTheFormat)
{
    Open({"/r/gate.mkv"});
    struct Row
    {
        uint32_t format;
        bool avi, mpeg, analog;
    } rows[] = {
        {1, true, true, false}, {3, false, true, true}, {5, true, true, true}, {9, false, false, false}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.format);
        PageDisplay(row.format);
        CPlayerCtrlDlg& page = *frame->PlaybackPage();
        QMenu* menu = page.MarkMenu();
        ASSERT_NE(menu, nullptr);
        EXPECT_TRUE(page.MarkMenuAction(CPlayerCtrlDlg::ID_EXPORT_DVD)->isEnabled());
        EXPECT_EQ(page.MarkMenuAction(CPlayerCtrlDlg::ID_EXPORT_AVI)->isEnabled(), row.avi);
        EXPECT_EQ(page.MarkMenuAction(CPlayerCtrlDlg::ID_EXPORT_AVI_FIXED)->isEnabled(), row.avi);
        EXPECT_EQ(page.MarkMenuAction(CPlayerCtrlDlg::ID_EXPORT_MPEG)->isEnabled(), row.mpeg);
        EXPECT_EQ(page.MarkMenuAction(CPlayerCtrlDlg::ID_EXPORT_ANALOG)->isEnabled(), row.analog);
        // Only formats 3 and 5 show the effect of this flag, since the entry is already disabled
        // for 1 and 9. MarkMenu() is called again so that the entries' states are worked out anew
        // with the flag set.
        frame->SetAnalogOutputOpen(true);
        page.MarkMenu();
        EXPECT_FALSE(page.MarkMenuAction(CPlayerCtrlDlg::ID_EXPORT_ANALOG)->isEnabled());
        // Cleared so that the next format starts with no analog output open.
        frame->SetAnalogOutputOpen(false);
    }
}

// A recording the analog output cannot open is told with the command's own
// text, and the display plays on.
TEST_F(ExportDispatchTest, AnalogOutputThatCannotOpenTheRecordingIsTold)
{
    Open({dir.File("missing.mkv")});
    PageDisplay(5);
    queue.Take();
    frame->PlaybackPage()->OnCommand(CPlayerCtrlDlg::ID_EXPORT_ANALOG);
    EXPECT_EQ(notifier.messages, Lines{"error Export error!: Export to analog output failed!"});
    // An empty queue shows that the display was not paused before the failure was noticed.
    EXPECT_TRUE(queue.Take().empty());
    EXPECT_EQ(AnalogWindow(), nullptr);
    EXPECT_FALSE(frame->AnalogOutputOpen());
}

// The marked range goes out through the device while the display, and
// every display playing in step with it, pauses where it is.
TEST_F(ExportDispatchTest, AnalogOutputPausesTheDisplayAndItsGroup)
{
    QB_REQUIRE_TOOLS("ffmpeg", "ffprobe", "sqlite3");
    EncodedStream es;
    ASSERT_TRUE(EncodeStream(dir.Path(), "mpeg4", "m4v", 50, 12, es));
    const std::string gate = dir.File("gate.mkv"), yard = dir.File("yard.mkv");
    ASSERT_TRUE(WriteMkvRecording(gate, es, CodecMpeg4));
    ASSERT_TRUE(WriteMkvRecording(yard, es, CodecMpeg4));
    Open({gate, yard});
    // Must come after Open(): the INSERT needs T_SETTINGS2 to exist, and the window makes the
    // database in this fresh folder.
    Sqlite(dir.File("config.dat"),
           std::string("INSERT OR REPLACE INTO T_SETTINGS2 VALUES('analog_out_library','") +
               QB_FAKE_ORVANE_FULL + "');");
    for (int id : {1000, 1001})
        ASSERT_TRUE(frame->DisplayFrame().AddToSynchronousPlayback(id));
    // Waiting for the worker is not enough, as its results come back as posted events. Each pass
    // lets the worker finish and then delivers them, until no sync set is being written.
    while (frame->DisplayFrame().WritingSyncSets())
    {
        frame->FileWorker()->WaitIdle();
        QCoreApplication::sendPostedEvents();
    }
    // No real receiver reports the set as loaded, so the test posts that event for both displays.
    for (int id : {1000, 1001})
    {
        QCoreApplication::postEvent(frame.get(), new ReceiverSetLoadedEvent(id));
        QCoreApplication::sendPostedEvents();
    }
    PageDisplay(5);
    frame->DisplayFrame().FindPlayer(1000)->SetSyncRange(static_cast<uint32_t>(kBegin),
                                                         static_cast<uint32_t>(kEnd));
    // Drops the calls made while joining the group and setting marks, leaving only those of the
    // export.
    queue.Take();
    frame->PlaybackPage()->OnCommand(CPlayerCtrlDlg::ID_EXPORT_ANALOG);
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(notifier.messages.empty()) << notifier.messages.front();
    // JogMotion with speed 0 is the pause. The command was given for display 1000 alone; the line
    // for 1001 shows that the group follows.
    EXPECT_EQ(queue.Take(), (Lines{"1000 JogMotion 0 0", "1001 JogMotion 0 0"}));
    CExportAnalogOutDlg* window = AnalogWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(frame->AnalogOutputOpen());
    // While it is open a second request neither pauses nor opens another.
    frame->RunCommand(ID_EXPORT_ANALOG);
    EXPECT_TRUE(queue.Take().empty());
    window->reject();
    // Delivers what closing the window posted before the flag is read.
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(frame->AnalogOutputOpen());
}
