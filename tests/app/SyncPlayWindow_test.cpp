// Synchronous play in the main window with a stand-in receiver: displays
// join the group when the receiver reports their recording set loaded and
// leave it when it reports them disconnected, and a command given to the
// group reaches every member with one time.
#include "app/CListingWorker.h"
#include "app/CMainFrame.h"

#include "app/CShellNotifier.h"
#include "base/LCTime.h"
#include "playback/CDisplayFrame.h"
#include "playback/CPlayerWnd.h"
#include "playback/ProxyEvents.h"
#include "tests/playback/FakeDisplayEngine.h"
#include "tests/support/TempDir.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace
{
using Lines = std::vector<std::string>;

class SilentNotifier : public CShellNotifier
{
public:
    void ShowMessage(const std::string& text, const std::string& caption) override
    {
        messages.push_back(caption + ": " + text);
    }
    Lines messages;
};

// The proxy's queue as lines "display command time [speed]".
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

constexpr int64_t kBegin = 1355526400; // 2012-12-14 23:06:40 UTC
constexpr int64_t kEnd = kBegin + 600;

std::string Ft(int64_t unixSeconds)
{
    return std::to_string(UnixTimeToFileTime(unixSeconds));
}

class SyncPlayWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const PemoRcvTime begin = UnixTimeToFileTime(kBegin), end = UnixTimeToFileTime(kEnd);
        for (const char* file : {"/r/gate.rec", "/r/yard.mkv", "/r/dock.rec"})
            engine.ranges[file] = {begin, end};
        SMainFrameOptions options;
        options.engine = &engine;
        options.notifier = &notifier;
        options.syncReceiver = &queue;
        options.layoutFile = QString::fromStdString(dir.File("layout.conf"));
        options.settingsDatabase = dir.File("config.dat");
        frame = std::make_unique<CMainFrame>(std::move(options));
        ASSERT_TRUE(frame->OnCreate());
        frame->OpenRecordings({"/r/gate.rec", "/r/yard.mkv", "/r/dock.rec"});
        QCoreApplication::sendPostedEvents();
    }

    // The sets' files are written on the main window's file worker; its
    // answers, and the reloads they start, are taken here.
    void SetsWritten()
    {
        while (frame->DisplayFrame().WritingSyncSets())
        {
            frame->FileWorker()->WaitIdle();
            QCoreApplication::sendPostedEvents();
        }
    }

    // What the proxy reports for a display.
    void Report(QEvent* event)
    {
        QCoreApplication::postEvent(frame.get(), event);
        QCoreApplication::sendPostedEvents();
    }

    // Joins the displays through the display frame as the player's menu
    // does, then reports each set loaded in the order given.
    void Join(const std::vector<int>& order)
    {
        for (int id : order)
            ASSERT_TRUE(frame->DisplayFrame().AddToSynchronousPlayback(id));
        SetsWritten();
        QCoreApplication::sendPostedEvents();
        // The playback page has played the group as each display joined;
        // what follows is the group's own.
        queue.Take();
        for (int id : order)
            Report(new ReceiverSetLoadedEvent(id));
    }

    TempDir dir;
    FakeDisplayEngine engine;
    SilentNotifier notifier;
    QueueRecorder queue;
    std::unique_ptr<CMainFrame> frame;
};

TEST_F(SyncPlayWindowTest, ADisplayJoinsWhenItsSetIsLoadedAtTheGroupsTime)
{
    Join({1001, 1000, 1002});
    EXPECT_EQ(frame->SyncPlayMgr().Members(), (std::list<int32_t>{1001, 1000, 1002}));
    // Each was sought to its place behind its set's load; the group does
    // not seek them again.
    EXPECT_TRUE(queue.Take().empty());
    // A member that has played on gives the time to one that joins the
    // group without a reload of its own: the exact time of its picture.
    const PemoRcvTime shown = UnixTimeToFileTime(kBegin + 42) + 3600000; // 42.36 s
    ReceiverStatus status{};
    status.size = sizeof status;
    status.current_ut = static_cast<uint32_t>(kBegin + 42);
    status.current_ft = shown;
    status.begin_ut = static_cast<uint32_t>(kBegin);
    status.end_ut = static_cast<uint32_t>(kEnd);
    status.state = PEMO_STATE_PLAYING;
    status.speed = 100;
    frame->DisplayFrame().FindPlayer(1001)->OnPlaybackNotify(status);
    Report(new ReceiverSetLoadedEvent(1002));
    EXPECT_EQ(queue.Take(), Lines{"1002 SeekTime " + std::to_string(shown)});
}

// "Add to synchronous playback" keeps the place: the display that starts a
// group goes on from its own picture, one that joins from the group's. Each
// member's set opens there (never at the set's begin, then sought), and the
// group plays on from it, paused or not before.
TEST_F(SyncPlayWindowTest, JoiningKeepsThePlaceInsteadOfRestartingFromTheSetsBegin)
{
    const PemoRcvTime at = UnixTimeToFileTime(kBegin + 125) + 4400000; // 125.44 s
    ReceiverStatus status{};
    status.size = sizeof status;
    status.current_ut = static_cast<uint32_t>(kBegin + 125);
    status.current_ft = at;
    status.begin_ut = static_cast<uint32_t>(kBegin);
    status.end_ut = static_cast<uint32_t>(kEnd);
    status.state = PEMO_STATE_PAUSED;
    frame->DisplayFrame().FindPlayer(1001)->OnPlaybackNotify(status);
    engine.ClearCalls();

    ASSERT_TRUE(frame->DisplayFrame().AddToSynchronousPlayback(1001));
    SetsWritten();
    QCoreApplication::sendPostedEvents();
    const auto sets = engine.CallsStartingWith("LoadRecordingSet 1001");
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_TRUE(sets.front().ends_with(" at " + std::to_string(at))) << sets.front();
    EXPECT_TRUE(engine.CallsStartingWith("SeekTime").empty());
    // The group plays from where its members are: no time that moves them.
    EXPECT_EQ(queue.Take(), Lines{"1001 Play 0"});
    Report(new ReceiverSetLoadedEvent(1001));
    EXPECT_TRUE(queue.Take().empty());
    status.state = PEMO_STATE_PLAYING;
    status.speed = 100;
    frame->DisplayFrame().FindPlayer(1001)->OnPlaybackNotify(status); // there, playing on

    // Display 1000 joins: both are reloaded and both go on from 1001's place.
    engine.ClearCalls();
    ASSERT_TRUE(frame->DisplayFrame().AddToSynchronousPlayback(1000));
    SetsWritten();
    QCoreApplication::sendPostedEvents();
    const std::vector<std::string> loads = engine.CallsStartingWith("LoadRecordingSet");
    ASSERT_EQ(loads.size(), 2u);
    for (const std::string& load : loads)
        EXPECT_TRUE(load.ends_with(" at " + std::to_string(at))) << load;
    EXPECT_TRUE(engine.CallsStartingWith("SeekTime").empty());
    // Each join plays the whole group on from where it is.
    const Lines commands = queue.Take();
    EXPECT_FALSE(commands.empty());
    for (const std::string& line : commands)
        EXPECT_TRUE(line == "1000 Play 0" || line == "1001 Play 0") << line;
    EXPECT_TRUE(notifier.messages.empty());
}

TEST_F(SyncPlayWindowTest, EveryCommandReachesEachMemberWithOneTimeAndLeaversNoLonger)
{
    Join({1000, 1001, 1002});
    queue.Take();
    CSyncPlayMgr& group = frame->SyncPlayMgr();
    const int64_t t = kBegin + 300;
    struct Step
    {
        const char* name;
        std::function<void()> give;
        std::string line; // what every member receives
    } steps[] = {
        {"play", [&] { group.Play(1000, true); }, "Play 0"},
        {"pause", [&] { group.JogMotion(1000, true, 0); }, "JogMotion 0 0"},
        {"step", [&] { group.NextFrame(1000, true); }, "NextFrame"},
        {"step back", [&] { group.PreviousFrame(1000, true); }, "PreviousFrame"},
        {"fast", [&] { group.JogMotion(1000, true, 800); }, "JogMotion 0 800"},
        {"slow", [&] { group.SlowForward(1000, true); }, "SlowForward 0"},
        {"seek", [&] { group.SeekTime(1000, true, t + 7); }, "SeekTime " + Ft(t + 7)},
        {"stop", [&] { group.Stop(1000, true, kBegin); }, "Stop " + Ft(kBegin)},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.name);
        step.give();
        EXPECT_EQ(queue.Take(), (Lines{"1000 " + step.line, "1001 " + step.line, "1002 " + step.line}));
    }
    // The reload of a member ends its connection first: it leaves until its
    // set is loaded again.
    Report(new ReceiverDisconnectedEvent(1001));
    EXPECT_EQ(group.Members(), (std::list<int32_t>{1000, 1002}));
    group.NextFrame(1002, true);
    EXPECT_EQ(queue.Take(), (Lines{"1000 NextFrame", "1002 NextFrame"}));
    // Outside the group a display alone receives its command.
    group.Play(1003, false);
    EXPECT_EQ(queue.Take(), Lines{"1003 Play 0"});
    EXPECT_TRUE(notifier.messages.empty());
}
} // namespace
