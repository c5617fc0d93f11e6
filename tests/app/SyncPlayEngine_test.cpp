// Synchronous play in the main window against the real receiver library:
// two recordings of one scene (a ".rec" image and a Matroska recording
// written at test time by the project's writers from one ffmpeg test
// pattern) are joined into one group, and the group's commands, given
// through the window's synchronous-playback manager, keep both displays on
// the same picture. A tap between the player windows and the receiver
// notes every picture presented, with the moment it was handed over, and
// every status record.
//
// Paused, stopped or stepped, both displays must show exactly the picture
// the stream puts at that time. Playing, a display presents a picture no
// earlier than its clock reaches it, so the largest (forward) or smallest
// (reverse) value of picture time minus elapsed media time over many
// presents is where its clock was anchored; the two displays' anchors
// must lie within one picture.
#include "app/CMainFrame.h"

#include "app/CShellNotifier.h"
#include "base/LCTime.h"
#include "media/StreamFrame.h"
#include "playback/CDisplayFrame.h"
#include "playback/CPemoReceiverProxy.h"
#include "playback/CPlayerWnd.h"
#include "playback/CProxyDisplayEngine.h"
#include "playback/ProxyEvents.h"
#include "tests/media/MediaTestUtil.h"
#include "tests/media/RecTestUtil.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <QCoreApplication>
#include <QDir>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QTabWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace
{
class RecordingNotifier : public CShellNotifier
{
public:
    void ShowMessage(const std::string& text, const std::string& caption) override
    {
        messages.push_back(caption + ": " + text);
    }
    std::vector<std::string> messages;
};

int64_t NowTicks()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
               .count() /
           100;
}

struct Presented
{
    int64_t wall = 0;    // 100 ns, steady clock
    int64_t picture = 0; // 100 ns since 1601
};

struct Status
{
    uint32_t state = 0;
    uint32_t flags = 0;
    int32_t speed = 0;
    int64_t time = 0;
};

// One display's tap: the player's own sink and status callback, and what
// passed through them.
struct Tap
{
    const PemoFrameSinkOps* player = nullptr;
    PemoFrameSinkOps ops{};
    PemoNotifyCallback notify = nullptr;
    void* notifyUser = nullptr;
    std::mutex lock;
    std::vector<Presented> presents; // guarded by lock
    std::vector<Status> statuses;    // guarded by lock
};

// The receiver as the display frame sees it, with a tap on each display.
class TapEngine : public DisplayEngineIfc
{
public:
    explicit TapEngine(DisplayEngineIfc& inner) : m_inner(inner) {}

    Tap& For(int id)
    {
        std::unique_ptr<Tap>& tap = m_taps[id];
        if (!tap)
            tap = std::make_unique<Tap>();
        return *tap;
    }

    bool HasReceiver() const override { return m_inner.HasReceiver(); }
    void RequestRecordingInfo(int id, const std::string& file, std::optional<PemoRcvTime> begin,
                              std::optional<PemoRcvTime> end, AnswerHandler done) override
    {
        m_inner.RequestRecordingInfo(id, file, begin, end, std::move(done));
    }
    void RequestPasswordTest(int id, const std::string& file, const CSecret& password,
                             AnswerHandler done) override
    {
        m_inner.RequestPasswordTest(id, file, password, std::move(done));
    }
    void TakeAnswer(const PemoAsyncAnswer& answer) override { m_inner.TakeAnswer(answer); }
    int GetRecordingInfo(const std::string& file, ReceiverRecordingInfo* info, const PemoRcvTime* begin,
                         const PemoRcvTime* end) override
    {
        return m_inner.GetRecordingInfo(file, info, begin, end);
    }
    int GetRecMaterialPassword(const std::string& file, CSecret& password) override
    {
        return m_inner.GetRecMaterialPassword(file, password);
    }
    bool HasRecMaterialPassword(const std::string& file) override { return m_inner.HasRecMaterialPassword(file); }
    int SetRecMaterialPassword(const std::string& file, const CSecret& password) override
    {
        return m_inner.SetRecMaterialPassword(file, password);
    }
    int ForgetRecMaterialPassword(const std::string& file) override
    {
        return m_inner.ForgetRecMaterialPassword(file);
    }
    int SetPlaybackNotify(int id, PemoNotifyCallback callback, void* user) override
    {
        if (callback == nullptr)
            return m_inner.SetPlaybackNotify(id, nullptr, nullptr);
        Tap& tap = For(id);
        tap.notify = callback;
        tap.notifyUser = user;
        return m_inner.SetPlaybackNotify(id, &TapEngine::Notify, &tap);
    }
    int AddDisplaySink(int id, const PemoFrameSinkOps* sink) override
    {
        Tap& tap = For(id);
        tap.player = sink;
        tap.ops = *sink;
        tap.ops.user = &tap;
        tap.ops.present = &TapEngine::Present;
        tap.ops.get_target = sink->get_target != nullptr ? &TapEngine::GetTarget : nullptr;
        tap.ops.view_changed = sink->view_changed != nullptr ? &TapEngine::ViewChanged : nullptr;
        tap.ops.clear = &TapEngine::Clear;
        tap.ops.detached = &TapEngine::Detached;
        return m_inner.AddDisplaySink(id, &tap.ops);
    }
    int DelDisplay(int id) override { return m_inner.DelDisplay(id); }
    int DisconnectDisplayNow(int id) override { return m_inner.DisconnectDisplayNow(id); }
    int SetAudioStreamId(int id, int stream) override { return m_inner.SetAudioStreamId(id, stream); }
    int RegisterFeedbackEx(int id, const uint32_t* messages) override
    {
        return m_inner.RegisterFeedbackEx(id, messages);
    }
    bool GetOptFlags(int id, uint32_t& flags) override { return m_inner.GetOptFlags(id, flags); }
    int SetOptFlags(int id, uint32_t flags) override { return m_inner.SetOptFlags(id, flags); }
    int SetZoom(int id, double zoom, int x, int y) override { return m_inner.SetZoom(id, zoom, x, y); }
    int SetOverlayFormat(int id, const OverlaySettings& settings) override
    {
        return m_inner.SetOverlayFormat(id, settings);
    }
    int SetOverlayText(int id, const std::string& fields) override
    {
        return m_inner.SetOverlayText(id, fields);
    }
    int SetPostProcessFunc(int id, PemoMotionCallback callback, void* user) override
    {
        return m_inner.SetPostProcessFunc(id, callback, user);
    }
    int SetOvlDrawCallback(int id, PemoOverlayCallback callback, void* user) override
    {
        return m_inner.SetOvlDrawCallback(id, callback, user);
    }
    void QueueLoadRecording(int id, const std::string& file, std::optional<PemoRcvTime> begin,
                            std::optional<PemoRcvTime> end, PemoRcvTime first) override
    {
        m_inner.QueueLoadRecording(id, file, begin, end, first);
    }
    void QueueLoadRecordingSet(int id, const std::string& path, PemoRcvTime begin, PemoRcvTime end,
                               PemoRcvTime first) override
    {
        m_inner.QueueLoadRecordingSet(id, path, begin, end, first);
    }
    void QueueDisconnectDisplay(int id) override { m_inner.QueueDisconnectDisplay(id); }
    void QueueSeekTime(int id, PemoRcvTime time) override { m_inner.QueueSeekTime(id, time); }
    void QueueVideoProcessingOptions(int id, const VideoProcessingOptions& options,
                                     const std::string& text) override
    {
        m_inner.QueueVideoProcessingOptions(id, options, text);
    }

private:
    static Tap& Of(void* user) { return *static_cast<Tap*>(user); }
    static void Present(void* user, PemoFrame* frame)
    {
        Tap& tap = Of(user);
        {
            std::scoped_lock lock(tap.lock);
            tap.presents.push_back({NowTicks(), frame->time_ft});
        }
        tap.player->present(tap.player->user, frame);
    }
    static void GetTarget(void* user, PemoTarget* out)
    {
        Of(user).player->get_target(Of(user).player->user, out);
    }
    static void ViewChanged(void* user, const PemoView* view, const PemoOsd* osd)
    {
        Of(user).player->view_changed(Of(user).player->user, view, osd);
    }
    static void Clear(void* user) { Of(user).player->clear(Of(user).player->user); }
    static void Detached(void* user) { Of(user).player->detached(Of(user).player->user); }
    static int Notify(uint32_t id, const ReceiverStatus* status)
    {
        Tap& tap = Of(status->user);
        if (status->size == sizeof(PemoAsyncAnswer))
        {
            // An answer to a request goes on as it is.
            PemoAsyncAnswer answer = *reinterpret_cast<const PemoAsyncAnswer*>(status);
            answer.user = tap.notifyUser;
            return tap.notify(id, reinterpret_cast<const ReceiverStatus*>(&answer));
        }
        {
            std::scoped_lock lock(tap.lock);
            tap.statuses.push_back({status->state, status->event_flags, status->speed, status->current_ft});
        }
        ReceiverStatus forwarded = *status;
        forwarded.user = tap.notifyUser;
        return tap.notify(id, &forwarded);
    }

    DisplayEngineIfc& m_inner;
    std::map<int, std::unique_ptr<Tap>> m_taps;
};

// Counts the recording sets and the recordings alone the proxy reports
// loaded, per display.
class SetLoadedCounter : public QObject
{
public:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == ReceiverSetLoadedEvent::kType)
            ++loaded[static_cast<ReceiverDisplayEvent*>(event)->DisplayId()];
        else if (event->type() == ReceiverLoadedEvent::kType)
            ++alone[static_cast<ReceiverDisplayEvent*>(event)->DisplayId()];
        return false;
    }
    std::map<int, int> loaded;
    std::map<int, int> alone;
};

constexpr int kA = 1000, kB = 1001;
constexpr int kRecordingSeconds = 30;
const int64_t kBeginSeconds = FileTimeToUnixTime(kTestStart); // the first picture, on a whole second

int64_t Ft(double secondsAfterBegin)
{
    return kTestStart + static_cast<int64_t>(secondsAfterBegin * kFileTimePerSecond);
}

class SyncPlayEngineTest : public ::testing::Test
{
protected:
    // Waits for `done`, failing the test rather than hanging the suite
    // when it never comes: the bound is far above what a loaded machine
    // needs. The tick wakes the loop when no event would.
    void WaitUntil(const std::function<bool()>& done)
    {
        if (HasFatalFailure())
            return;
        QTimer tick;
        tick.start(100);
        QElapsedTimer waited;
        waited.start();
        while (!done() && notifier.messages.empty() && waited.elapsed() < kWaitBoundMs)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        ASSERT_TRUE(notifier.messages.empty()) << notifier.messages.front();
        ASSERT_TRUE(done()) << "still waiting after " << waited.elapsed() << " ms";
    }
    static constexpr qint64 kWaitBoundMs = 120000;

    // Runs `command` and waits until both displays report a status that
    // `settled` accepts; returns the last such status of each.
    std::pair<Status, Status> Give(const std::function<void()>& command,
                                   const std::function<bool(const Status&)>& settled)
    {
        size_t markA = StatusCount(kA), markB = StatusCount(kB);
        command();
        Status a, b;
        WaitUntil([&] { return Settled(kA, markA, settled, a) && Settled(kB, markB, settled, b); });
        return {a, b};
    }

    size_t StatusCount(int id)
    {
        Tap& tap = taps->For(id);
        std::scoped_lock lock(tap.lock);
        return tap.statuses.size();
    }

    bool Settled(int id, size_t mark, const std::function<bool(const Status&)>& settled, Status& out)
    {
        Tap& tap = taps->For(id);
        std::scoped_lock lock(tap.lock);
        for (size_t i = mark; i < tap.statuses.size(); ++i)
            if (settled(tap.statuses[i]) && (tap.statuses[i].flags & PEMO_STATUS_SEEKING) == 0)
            {
                out = tap.statuses[i];
                return true;
            }
        return false;
    }

    // The anchors of both displays' clocks over the next `count` pictures
    // each presents at `speed`.
    std::pair<double, double> Anchors(int speed, size_t count)
    {
        size_t markA = PresentCount(kA), markB = PresentCount(kB);
        WaitUntil([&] { return PresentCount(kA) >= markA + count && PresentCount(kB) >= markB + count; });
        return {Anchor(kA, markA, speed), Anchor(kB, markB, speed)};
    }

    int64_t LastPresented(int id)
    {
        Tap& tap = taps->For(id);
        std::scoped_lock lock(tap.lock);
        return tap.presents.empty() ? 0 : tap.presents.back().picture;
    }

    size_t PresentCount(int id)
    {
        Tap& tap = taps->For(id);
        std::scoped_lock lock(tap.lock);
        return tap.presents.size();
    }

    double Anchor(int id, size_t mark, int speed)
    {
        Tap& tap = taps->For(id);
        std::scoped_lock lock(tap.lock);
        double anchor = speed > 0 ? -1e300 : 1e300;
        for (size_t i = mark; i < tap.presents.size(); ++i)
        {
            double v = static_cast<double>(tap.presents[i].picture - kTestStart) -
                       static_cast<double>(tap.presents[i].wall) * speed / 100.0;
            anchor = speed > 0 ? std::max(anchor, v) : std::min(anchor, v);
        }
        return anchor;
    }

    // Writes the two recordings, starts the window over the real receiver
    // and opens both, one per display, until both play.
    void OpenBoth()
    {
        // Thirty seconds of the pattern, a key picture each second: long
        // enough that no fast row reaches either end on a loaded machine.
        EncodedStream stream;
        ASSERT_TRUE(EncodeStream(dir.Path(), "mpeg4", "m4v", kRecordingSeconds * 25, 25, stream));
        RecImageSpec image;
        image.m_options.m_name = "gate";
        image.m_options.m_description = "gate";
        image.m_options.m_payloadKiB = 2;
        const std::string rec = dir.File("gate.rec"), mkv = dir.File("yard.mkv");
        ASSERT_TRUE(WriteRecImage(rec, image, stream));
        ASSERT_TRUE(WriteMkvRecording(mkv, stream, CodecMpeg4));

        proxy = std::make_unique<CPemoReceiverProxy>();
        engine = std::make_unique<CProxyDisplayEngine>(*proxy);
        taps = std::make_unique<TapEngine>(*engine);
        commands = std::make_unique<CSyncPlayProxyReceiver>(*proxy);
        SMainFrameOptions options;
        options.engine = taps.get();
        options.syncReceiver = commands.get();
        options.notifier = &notifier;
        options.layoutFile = QString::fromStdString(dir.File("layout.conf"));
        options.settingsDatabase = dir.File("config.dat");
        cwd = QDir::currentPath();
        frame = std::make_unique<CMainFrame>(std::move(options));
        ASSERT_EQ(proxy->Initialize(frame.get(), QB_PEMO_RECEIVER_PATH), kPemoInitOk)
            << proxy->GetLoadError();
        ASSERT_TRUE(frame->OnCreate());
        frame->installEventFilter(&sets);
        frame->resize(900, 700);
        frame->show();

        frame->OpenRecordings({rec, mkv});
        CDisplayFrame& displays = frame->DisplayFrame();
        WaitUntil(
            [&]
            {
                return displays.FindPlayer(kA)->ConnectionState() == ConnectionRecording &&
                       displays.FindPlayer(kB)->ConnectionState() == ConnectionRecording;
            });
    }

    // Both join the group from their menus: the first join reloads A as a
    // set, the second reloads A and B over the common range (superseding
    // the first join's load of A when that one has not come yet). A display
    // is a member again once its set has loaded: waits for both.
    void JoinBoth()
    {
        CDisplayFrame& displays = frame->DisplayFrame();
        ASSERT_TRUE(displays.AddToSynchronousPlayback(kA));
        ASSERT_TRUE(displays.AddToSynchronousPlayback(kB));
        WaitUntil(
            [&]
            {
                return sets.loaded[kA] >= 1 && sets.loaded[kB] == 1 && !proxy->IsWaiting(kA) &&
                       frame->SyncPlayMgr().Members().size() == 2;
            });
        ASSERT_EQ(frame->SyncPlayMgr().Members().size(), 2u);
        ASSERT_TRUE(displays.FindPlayer(kA)->IsInSyncPlayback());
        ASSERT_TRUE(displays.FindPlayer(kB)->IsInSyncPlayback());
    }

    // After a reload of `id` (from the marks taken before it): it plays, the
    // first picture it shows is `place`, and no picture or record after the
    // reload is before it.
    void ExpectGoesOnFrom(int id, int64_t place, size_t presents, size_t statuses)
    {
        Status playing;
        {
            SCOPED_TRACE("playing after the reload");
            ASSERT_NO_FATAL_FAILURE(WaitUntil(
                [&]
                {
                    return Settled(
                        id, statuses, [](const Status& s) { return s.state == PEMO_STATE_PLAYING; }, playing);
                }));
        }
        {
            SCOPED_TRACE("pictures after the reload");
            ASSERT_NO_FATAL_FAILURE(WaitUntil([&] { return PresentCount(id) > presents + 5; }));
        }
        Tap& tap = taps->For(id);
        std::scoped_lock lock(tap.lock);
        EXPECT_EQ(tap.presents[presents].picture, place);
        for (size_t i = presents; i < tap.presents.size(); ++i)
            EXPECT_GE(tap.presents[i].picture, place) << "picture " << i - presents << " after the reload";
        for (size_t i = statuses; i < tap.statuses.size(); ++i)
            EXPECT_GE(tap.statuses[i].time, place) << "record " << i - statuses << " after the reload";
    }

    void TearDown() override
    {
        if (frame)
        {
            frame->close();
            frame.reset();
        }
        if (proxy)
            proxy->Terminate();
        EXPECT_TRUE(notifier.messages.empty());
        if (!cwd.isEmpty())
            QDir::setCurrent(cwd);
    }

    TempDir dir;
    RecordingNotifier notifier;
    SetLoadedCounter sets;
    QString cwd;
    std::unique_ptr<CPemoReceiverProxy> proxy;
    std::unique_ptr<CProxyDisplayEngine> engine;
    std::unique_ptr<TapEngine> taps;
    std::unique_ptr<CSyncPlayProxyReceiver> commands;
    std::unique_ptr<CMainFrame> frame;
};

TEST_F(SyncPlayEngineTest, TwoRecordingsOfOneSceneStayOnOnePictureThroughTheGroupsCommands)
{
    QB_REQUIRE_TOOLS("ffmpeg", "ffprobe");
    ASSERT_NO_FATAL_FAILURE(OpenBoth());
    ASSERT_NO_FATAL_FAILURE(JoinBoth());

    CSyncPlayMgr& group = frame->SyncPlayMgr();
    auto state = [](uint32_t wanted) { return [wanted](const Status& s) { return s.state == wanted; }; };
    const int64_t period = kTestPeriod;

    // Still pictures: both show exactly the stream's picture at that time.
    struct Still
    {
        const char* name;
        std::function<void()> give;
        uint32_t state;
        int64_t picture;
    } stills[] = {
        {"stop at 2 s", [&] { group.Stop(kA, true, kBeginSeconds + 2); }, PEMO_STATE_STOPPED, Ft(2)},
        {"step", [&] { group.NextFrame(kA, true); }, PEMO_STATE_PAUSED, Ft(2) + period},
        {"step", [&] { group.NextFrame(kA, true); }, PEMO_STATE_PAUSED, Ft(2) + 2 * period},
        {"step", [&] { group.NextFrame(kA, true); }, PEMO_STATE_PAUSED, Ft(2) + 3 * period},
        {"step back", [&] { group.PreviousFrame(kA, true); }, PEMO_STATE_PAUSED, Ft(2) + 2 * period},
        {"seek to 5 s", [&] { group.SeekTime(kA, true, kBeginSeconds + 5); }, PEMO_STATE_PAUSED, Ft(5)},
        {"step back over a key picture", [&] { group.PreviousFrame(kA, true); }, PEMO_STATE_PAUSED,
         Ft(5) - period},
    };
    for (const Still& still : stills)
    {
        SCOPED_TRACE(still.name);
        auto [a, b] = Give(still.give, state(still.state));
        EXPECT_EQ(a.time, still.picture);
        EXPECT_EQ(b.time, still.picture);
    }

    // Playing at several speeds and after a seek while playing: both
    // clocks run from one anchor. Play, slow and jog go from where the
    // displays are; a seek while playing keeps state and speed, so only the
    // record of its picture tells that it was carried out: the records
    // before it name the same state and speed, and the pictures presented
    // after them may still be from before the seek.
    struct Motion
    {
        const char* name;
        std::function<void()> give;
        uint32_t state;
        int speed;
        int64_t picture; // the first picture the command shows, 0: where the display is
    } motions[] = {
        {"play", [&] { group.Play(kA, true); }, PEMO_STATE_PLAYING, 100, 0},
        {"fast forward x2", [&] { group.JogMotion(kA, true, 200); }, PEMO_STATE_PLAYING, 200, 0},
        {"seek to 6 s while fast", [&] { group.SeekTime(kA, true, kBeginSeconds + 6); }, PEMO_STATE_PLAYING,
         200, Ft(6)},
        {"reverse x2", [&] { group.JogMotion(kA, true, -200); }, PEMO_STATE_PLAYING, -200, 0},
        {"slow forward", [&] { group.SlowForward(kA, true); }, PEMO_STATE_SLOW_FORWARD, 50, 0},
    };
    for (const Motion& m : motions)
    {
        SCOPED_TRACE(m.name);
        Give(m.give, [&](const Status& s)
             { return s.state == m.state && s.speed == m.speed && (m.picture == 0 || s.time == m.picture); });
        // Each anchor is the display's least late picture: over four dozen
        // pictures a loaded machine still presents some on time (at x2,
        // two dozen were not always enough at a load of twice the
        // processors).
        auto [anchorA, anchorB] = Anchors(m.speed, 48);
        EXPECT_LE(std::abs(anchorA - anchorB), static_cast<double>(period))
            << "clocks " << (anchorA - anchorB) / 10000.0 << " ms apart";
    }

    // Paused while playing: each display stops on the picture it shows,
    // never moved back to a whole second. The pause reaches the members
    // one after the other, so how far apart they stop depends on the
    // machine's load; the clocks' agreement is checked above.
    Give([&] { group.Play(kA, true); }, state(PEMO_STATE_PLAYING));
    Anchors(100, 12);
    const int64_t shownA = LastPresented(kA), shownB = LastPresented(kB);
    auto [a, b] = Give([&] { group.JogMotion(kA, true, 0); }, state(PEMO_STATE_PAUSED));
    EXPECT_GE(a.time, shownA);
    EXPECT_GE(b.time, shownB);
    EXPECT_EQ(a.time, LastPresented(kA));
    EXPECT_EQ(b.time, LastPresented(kB));

    // Played on from there: nobody jumps back either.
    auto [c, d] = Give([&] { group.Play(kA, true); }, state(PEMO_STATE_PLAYING));
    EXPECT_GE(c.time, a.time);
    EXPECT_GE(d.time, b.time);

    // For a look by hand: the group and the pages on the screen.
    if (const char* shots = getenv("QB_SYNC_SHOTS"))
    {
        group.Play(kA, true);
        auto* pages = frame->PlayerControlBar()->findChild<QTabWidget*>();
        for (int page : {0, 1, 2})
        {
            pages->setCurrentIndex(page);
            size_t mark = PresentCount(kB);
            WaitUntil([&] { return PresentCount(kB) > mark + 10; });
            QCoreApplication::processEvents();
            RunCommand("import -window root '" + std::string(shots) + "/sync-page" + std::to_string(page) +
                       ".png'");
        }
    }
}
} // namespace

namespace
{
// "Add to synchronous playback" reloads the display as a recording set over
// the common range: it goes on from its place, and the group plays. No
// picture before the place is shown after the reload, and no record names
// another time.
TEST_F(SyncPlayEngineTest, JoiningGoesOnFromThePlaceAndShowsNothingBeforeIt)
{
    QB_REQUIRE_TOOLS("ffmpeg", "ffprobe");
    ASSERT_NO_FATAL_FAILURE(OpenBoth());
    CSyncPlayMgr& group = frame->SyncPlayMgr();

    // A paused between whole seconds, on a picture that is not a key one.
    const int64_t place = Ft(6) + 2 * kTestPeriod;
    Status paused;
    const size_t mark = StatusCount(kA);
    group.SeekTime(kA, false, kBeginSeconds + 6);
    group.NextFrame(kA, false);
    group.NextFrame(kA, false);
    WaitUntil(
        [&]
        {
            return Settled(
                kA, mark, [&](const Status& s) { return s.time == place; }, paused);
        });
    ASSERT_EQ(paused.state, static_cast<uint32_t>(PEMO_STATE_PAUSED));

    const size_t presents = PresentCount(kA), statuses = StatusCount(kA);
    ASSERT_TRUE(frame->DisplayFrame().AddToSynchronousPlayback(kA));
    WaitUntil([&] { return sets.loaded[kA] == 1 && !proxy->IsWaiting(kA); });
    ExpectGoesOnFrom(kA, place, presents, statuses);
}

// "Remove from synchronous playback" reloads the display with its recording
// alone: it goes on from its place too, not from the recording's begin. No
// picture before the place is shown after the reload, and no record names
// another time. With an intro clip the clip plays first, and the recording
// that replaces it goes on from the place all the same. The displays leave
// one after the other, the second with the clip.
TEST_F(SyncPlayEngineTest, LeavingGoesOnFromThePlaceAndShowsNothingBeforeIt)
{
    QB_REQUIRE_TOOLS("ffmpeg", "ffprobe");
    ASSERT_NO_FATAL_FAILURE(OpenBoth());
    ASSERT_NO_FATAL_FAILURE(JoinBoth());
    CSyncPlayMgr& group = frame->SyncPlayMgr();
    const std::string intro = dir.File("intro.mkv");
    ASSERT_TRUE(RunFfmpeg("-f lavfi -i testsrc=size=176x144:rate=25 -t 1 -c:v mpeg4 '" + intro + "'"));

    // The group paused between whole seconds, on a picture that is not a
    // key one.
    const int64_t place = Ft(6) + 2 * kTestPeriod;
    Give([&] { group.Stop(kA, true, kBeginSeconds + 6); },
         [](const Status& s) { return s.state == PEMO_STATE_STOPPED && s.time == Ft(6); });
    Give([&] { group.NextFrame(kA, true); }, [](const Status& s) { return s.time == Ft(6) + kTestPeriod; });
    auto [a, b] = Give([&] { group.NextFrame(kA, true); }, [&](const Status& s) { return s.time == place; });
    ASSERT_EQ(a.state, static_cast<uint32_t>(PEMO_STATE_PAUSED));
    ASSERT_EQ(b.state, static_cast<uint32_t>(PEMO_STATE_PAUSED));

    struct Row
    {
        const char* name;
        int id;
        bool intro;
    } rows[] = {
        {"the recording alone", kA, false},
        {"the intro clip, then the recording", kB, true},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        frame->DisplayFrame().SetIntroVideo(row.intro ? intro : std::string());
        size_t presents = PresentCount(row.id), statuses = StatusCount(row.id);
        const int loads = sets.alone[row.id];
        ASSERT_TRUE(frame->DisplayFrame().RemoveFromSynchronousPlayback(row.id));
        {
            SCOPED_TRACE("the recording alone loaded");
            ASSERT_NO_FATAL_FAILURE(WaitUntil(
                [&] { return sets.alone[row.id] == loads + (row.intro ? 2 : 1) && !proxy->IsWaiting(row.id); }));
        }
        EXPECT_FALSE(frame->DisplayFrame().FindPlayer(row.id)->IsInSyncPlayback());
        EXPECT_FALSE(frame->DisplayFrame().FindPlayer(row.id)->IsPlayingIntro());
        if (row.intro)
        {
            // The clip's pictures and records came first, with times of
            // its own outside the recording's: what follows is the
            // recording's.
            auto clipTime = [](int64_t t) { return t < kTestStart || t > Ft(kRecordingSeconds); };
            Tap& tap = taps->For(row.id);
            std::scoped_lock lock(tap.lock);
            const size_t clip = presents;
            while (presents < tap.presents.size() && clipTime(tap.presents[presents].picture))
                ++presents;
            while (statuses < tap.statuses.size() && clipTime(tap.statuses[statuses].time))
                ++statuses;
            EXPECT_GT(presents - clip, 0u) << "no picture of the intro clip";
        }
        ExpectGoesOnFrom(row.id, place, presents, statuses);
    }
}
} // namespace
