// Synchronous play in the main window with a stand-in receiver: displays
// join the group when the receiver reports their recording set loaded and
// leave it when it reports them disconnected, and a command given to the
// group reaches every member with one time.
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
    // Nothing played yet: every member starts at the common range's begin.
    EXPECT_EQ(queue.Take(), (Lines{"1001 SeekTime " + Ft(kBegin), "1000 SeekTime " + Ft(kBegin),
                                   "1002 SeekTime " + Ft(kBegin)}));
    // A member that has played on gives the time to the one that joins
    // after it: the set loaded again puts it at the end of the group.
    ReceiverStatus status{};
    status.size = sizeof status;
    status.current_ut = static_cast<uint32_t>(kBegin + 42);
    status.begin_ut = static_cast<uint32_t>(kBegin);
    status.end_ut = static_cast<uint32_t>(kEnd);
    status.state = PEMO_STATE_PLAYING;
    status.speed = 100;
    frame->DisplayFrame().FindPlayer(1001)->OnPlaybackNotify(status);
    Report(new ReceiverSetLoadedEvent(1001));
    EXPECT_EQ(frame->SyncPlayMgr().Members(), (std::list<int32_t>{1000, 1002, 1001}));
    EXPECT_EQ(queue.Take(), Lines{"1001 SeekTime " + Ft(kBegin)}) << "the group time is now 1000's";
    frame->DisplayFrame().FindPlayer(1000)->OnPlaybackNotify(status);
    Report(new ReceiverSetLoadedEvent(1002));
    EXPECT_EQ(queue.Take(), Lines{"1002 SeekTime " + Ft(kBegin + 42)});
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
        {"play", [&] { group.Play(1000, true, t); }, "Play " + Ft(t)},
        {"pause", [&] { group.JogMotion(1000, true, t, 0); }, "JogMotion " + Ft(t) + " 0"},
        {"step", [&] { group.NextFrame(1000, true); }, "NextFrame"},
        {"step back", [&] { group.PreviousFrame(1000, true); }, "PreviousFrame"},
        {"fast", [&] { group.JogMotion(1000, true, t, 800); }, "JogMotion " + Ft(t) + " 800"},
        {"slow", [&] { group.SlowForward(1000, true, t); }, "SlowForward " + Ft(t)},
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
    group.Play(1003, false, t);
    EXPECT_EQ(queue.Take(), Lines{"1003 Play 0"});
    EXPECT_TRUE(notifier.messages.empty());
}
} // namespace
