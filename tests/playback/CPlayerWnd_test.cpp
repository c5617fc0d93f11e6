// The player window as the receiver's frame sink: pictures presented from
// another thread, the newest one shown, each released exactly once; the
// status copy read whole while notifications arrive.
#include "playback/CPlayerWnd.h"

#include "audio/AudioManager.h"
#include "playback/CDisplayFrame.h"
#include "playback/PlaybackEvents.h"
#include "tests/audio/support/FakeAudioDevices.h"

#include "tests/playback/SingleDisplayTest.h"
#include <QAction>
#include <QCoreApplication>
#include <QMenu>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace
{
// A picture of one colour, released by deleting it (ASan catches a second
// release).
struct TestFrame
{
    PemoFrame frame{};
    std::vector<uint32_t> pixels;
    std::atomic<int>* releases = nullptr;

    static PemoFrame* Make(uint32_t colour, int w, int h, std::atomic<int>& releases)
    {
        auto* t = new TestFrame;
        t->pixels.assign(static_cast<size_t>(w * h), 0xff000000u | colour);
        t->releases = &releases;
        t->frame.struct_size = sizeof(PemoFrame);
        t->frame.pixel_format = PEMO_PIX_RGB32;
        t->frame.width = w;
        t->frame.height = h;
        t->frame.planes[0] = reinterpret_cast<const uint8_t*>(t->pixels.data());
        t->frame.strides[0] = w * 4;
        t->frame.release = [](PemoFrame* self) {
            auto* owner = reinterpret_cast<TestFrame*>(self);
            owner->releases->fetch_add(1);
            delete owner;
        };
        return &t->frame;
    }
};
static_assert(offsetof(TestFrame, frame) == 0);

class PlayerWndTest : public SingleDisplayTest
{
protected:
    void SetUp() override
    {
        SingleDisplayTest::SetUp();
        if (HasFatalFailure())
            return;
        sink = engine.sinks.at(1000);
    }

    const PemoFrameSinkOps* sink = nullptr;
};

TEST_F(PlayerWndTest, TheSinkTableIsCompleteAndReportsTheWindowSize)
{
    EXPECT_EQ(sink->struct_size, sizeof(PemoFrameSinkOps));
    EXPECT_EQ(sink->version, 1u);
    EXPECT_NE(sink->accepted_formats & PEMO_PIX_RGB32, 0u);
    ASSERT_NE(sink->present, nullptr);
    ASSERT_NE(sink->clear, nullptr);
    ASSERT_NE(sink->detached, nullptr);
    ASSERT_NE(sink->get_target, nullptr);
    PemoTarget target{};
    sink->get_target(sink->user, &target);
    EXPECT_EQ(target.width, static_cast<int>(player->width() * target.device_pixel_ratio));
    EXPECT_EQ(target.height, static_cast<int>(player->height() * target.device_pixel_ratio));
    EXPECT_GT(target.width, 600);
}

TEST_F(PlayerWndTest, PicturesFromAnotherThreadAreShownNewestFirstAndEachReleasedOnce)
{
    player->SetConnectionState(ConnectionRecording);
    std::atomic<int> releases{0};
    constexpr int kFrames = 500;
    std::atomic<bool> done{false};
    std::thread presenter([&] {
        for (int i = 1; i <= kFrames; ++i)
            sink->present(sink->user, TestFrame::Make(static_cast<uint32_t>(i), 32, 24, releases));
        done = true;
    });
    // The GUI thread paints while pictures keep coming.
    uint64_t seen = 0;
    while (!done)
    {
        QCoreApplication::sendPostedEvents();
        QImage shown = player->CurrentPicture();
        if (!shown.isNull())
        {
            uint64_t colour = shown.pixel(0, 0) & 0xffffffu;
            EXPECT_GE(colour, seen) << "an older picture replaced a newer one";
            seen = colour;
        }
    }
    presenter.join();
    QCoreApplication::sendPostedEvents();
    QImage last = player->CurrentPicture();
    ASSERT_FALSE(last.isNull());
    EXPECT_EQ(last.pixel(5, 5) & 0xffffffu, static_cast<uint32_t>(kFrames));
    // Everything but the picture shown has gone back.
    EXPECT_EQ(releases.load(), kFrames - 1);

    // The connection ends: the picture goes, the window paints its idle face.
    sink->clear(sink->user);
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(player->CurrentPicture().isNull());
    EXPECT_EQ(releases.load(), kFrames);
}

TEST_F(PlayerWndTest, AFramePendingAtDeletionIsReleased)
{
    std::atomic<int> releases{0};
    sink->present(sink->user, TestFrame::Make(1, 8, 8, releases));
    QCoreApplication::sendPostedEvents();
    sink->present(sink->user, TestFrame::Make(2, 8, 8, releases));
    // One shown, one waiting in the mailbox when the display goes.
    frame->DestroyPlayers();
    EXPECT_EQ(releases.load(), 2);
    QCoreApplication::sendPostedEvents();
}

TEST_F(PlayerWndTest, TheStatusIsReadWholeWhileNotificationsArrive)
{
    // Each notification carries the same number in every word and in its
    // text; a reader must never see two numbers at once.
    constexpr uint32_t kRounds = 2000;
    std::atomic<bool> done{false};
    std::thread notifier([&] {
        std::string text;
        for (uint32_t i = 1; i <= kRounds; ++i)
        {
            text = std::to_string(i);
            ReceiverStatus s{};
            s.size = sizeof s;
            s.display_id = 1000;
            s.user = player;
            s.current_ut = s.begin_ut = s.end_ut = i;
            s.state = PEMO_STATE_PLAYING;
            s.speed = static_cast<int32_t>(i);
            s.text = text.c_str();
            CPlayerWnd::PlaybackNotifyCallback(1000, &s);
        }
        done = true;
    });
    int mixed = 0;
    while (!done)
    {
        PlaybackStatus st = player->GetPlaybackStatus();
        uint32_t n = st.received.current_ut;
        if (n == 0)
            continue;
        if (st.received.begin_ut != n || st.received.end_ut != n || st.received.speed != static_cast<int32_t>(n) ||
            st.statusText != std::to_string(n))
            ++mixed;
    }
    notifier.join();
    EXPECT_EQ(mixed, 0);
    EXPECT_EQ(player->GetPlaybackStatus().statusText, std::to_string(kRounds));
    EXPECT_EQ(main.Take(WM_APP_PLAYBACK_STATUS).size(), kRounds);
}
} // namespace

namespace
{
// Single view with six displays loaded: the five outside the layout are
// sized 0x0 and their pictures cost the GUI thread nothing, not even a
// posted event; shown again, a display takes the newest picture at once.
TEST_F(PlayerWndTest, ADisplayOutsideTheLayoutCostsTheGuiThreadNothing)
{
    CPlayerWnd* hidden = frame->FindPlayer(1003);
    ASSERT_NE(hidden, nullptr);
    hidden->SetConnectionState(ConnectionRecording);
    const PemoFrameSinkOps* hiddenSink = engine.sinks.at(1003);
    PemoTarget target{};
    hiddenSink->get_target(hiddenSink->user, &target);
    ASSERT_EQ(target.width, 0);
    ASSERT_EQ(target.height, 0);

    std::atomic<int> releases{0};
    constexpr int kFrames = 40;
    for (int i = 1; i <= kFrames; ++i)
        hiddenSink->present(hiddenSink->user, TestFrame::Make(static_cast<uint32_t>(i), 16, 16, releases));
    QCoreApplication::sendPostedEvents(hidden);
    EXPECT_EQ(hidden->PresentedCount(), 0u) << "a hidden display woke the GUI thread";
    EXPECT_EQ(releases.load(), kFrames - 1) << "all but the newest went back at once";

    frame->SetLayout(Layout3x2, 1000);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(hidden->PresentedCount(), 1u);
    QImage shown = hidden->CurrentPicture();
    ASSERT_FALSE(shown.isNull());
    EXPECT_EQ(shown.pixel(3, 3) & 0xffffffu, static_cast<uint32_t>(kFrames));
    frame.reset(); // the frames go back while their counter lives
}

// The window draws what the receiver composed for it; a planar picture
// (made for a 0x0 target) is never converted on the GUI thread.
TEST_F(PlayerWndTest, APlanarPictureIsNotConvertedByTheWindow)
{
    player->SetConnectionState(ConnectionRecording);
    std::atomic<int> releases{0};
    PemoFrame* planar = TestFrame::Make(7, 16, 16, releases);
    planar->pixel_format = PEMO_PIX_I420;
    sink->present(sink->user, planar);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(player->PresentedCount(), 1u);
    EXPECT_TRUE(player->CurrentPicture().isNull());
    player->repaint();
    EXPECT_EQ(sink->accepted_formats, static_cast<uint32_t>(PEMO_PIX_RGB32));
    frame.reset(); // the frames go back while their counter lives
}
} // namespace

namespace
{
int LitPixels(const QImage& image)
{
    int lit = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            lit += (image.pixel(x, y) & 0xffffffu) != 0;
    return lit;
}

// A group of recordings of different times: where its recording has
// nothing, a display says so instead of staying black.
TEST_F(PlayerWndTest, ABlankPictureSaysThereIsNoRecordingAtThatTime)
{
    player->SetConnectionState(ConnectionRecording);
    std::atomic<int> releases{0};
    struct Row
    {
        const char* name;
        uint32_t flags;
        bool lit;
    } rows[] = {{"a picture not composed for the window", 0, false},
                {"a time the recording does not cover", PEMO_FRAME_BLANK, true}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        PemoFrame* frame = TestFrame::Make(0, 16, 16, releases);
        frame->pixel_format = PEMO_PIX_I420;
        frame->planes[0] = nullptr;
        frame->flags = row.flags;
        sink->present(sink->user, frame);
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(LitPixels(player->grab().toImage()) > 0, row.lit);
    }
    frame.reset(); // the frames go back while their counter lives
}
} // namespace

// A load reads the recording's information first. The picture the ended
// connection presented last can still come meanwhile: it is not the load's
// first picture, and the load goes on (leaving a group while the display
// played lost its load this way). Once the load went to the receiver, its
// first picture ends the loading.
TEST_F(PlayerWndTest, APictureOfTheEndedConnectionDoesNotCancelTheLoadUnderWay)
{
    std::atomic<int> releases{0};
    engine.holdAnswers = true;
    ASSERT_TRUE(frame->LoadRecording("/r/b.rec", 1000, nullptr, nullptr, false));
    ASSERT_TRUE(player->IsLoading());
    sink->present(sink->user, TestFrame::Make(1, 8, 8, releases));
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(player->IsLoading());
    ASSERT_TRUE(engine.ReleaseAnswers());
    EXPECT_EQ(engine.CallsStartingWith("LoadRecording "), (std::vector<std::string>{"LoadRecording 1000 /r/b.rec - -"}));
    EXPECT_TRUE(player->IsLoading());
    sink->present(sink->user, TestFrame::Make(2, 8, 8, releases));
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(player->IsLoading());
}

namespace
{
QAction* MenuEntry(const QMenu& menu, int command)
{
    return menu.findChild<QAction*>(QStringLiteral("command%1").arg(command));
}
} // namespace

// The display menu shows the main window's full screen, offers the way
// back to a hidden menu bar, and switches the display's sound while the
// audio manager has it.
TEST_F(PlayerWndTest, TheDisplayMenuFollowsTheMainWindowAndTheSound)
{
    struct Row
    {
        const char* name;
        bool fullScreen, menuBar;
    } rows[] = {
        {"window, menu bar", false, true}, {"full screen", true, true}, {"menu bar hidden", false, false}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        frame->SetMainViewStateQuery(
            [row] {
                return CDisplayFrame::SMainViewState{row.fullScreen, row.menuBar};
            });
        QMenu menu;
        player->BuildContextMenu(menu);
        QAction* fullScreen = MenuEntry(menu, 5002);
        ASSERT_NE(fullScreen, nullptr);
        EXPECT_TRUE(fullScreen->isCheckable());
        EXPECT_EQ(fullScreen->isChecked(), row.fullScreen);
        QAction* showMenuBar = MenuEntry(menu, 5028);
        EXPECT_EQ(showMenuBar != nullptr, !row.menuBar);
        if (showMenuBar != nullptr)
        {
            main.Take();
            showMenuBar->trigger();
            const auto posted = main.Take(WM_COMMAND_MESSAGE);
            ASSERT_EQ(posted.size(), 1u);
            EXPECT_EQ(posted.front().wParam, 132) << "the main window's menu bar command";
        }
    }

    FakeAudioDevices devices;
    AudioManager audio(devices);
    ASSERT_EQ(AudioManager::Instance(), &audio);
    {
        QMenu menu;
        player->BuildContextMenu(menu);
        QAction* speaker = MenuEntry(menu, 5126);
        ASSERT_NE(speaker, nullptr);
        EXPECT_FALSE(speaker->isEnabled()) << "no sound registered for the display";
    }
    audio.AddClientStream(1000, 0, 0, 0, AudioManager::FlagReceive | AudioManager::FlagStartReceiving);
    for (bool on : {true, false})
    {
        SCOPED_TRACE(on ? "receiving" : "switched off");
        QMenu menu;
        player->BuildContextMenu(menu);
        QAction* speaker = MenuEntry(menu, 5126);
        ASSERT_NE(speaker, nullptr);
        EXPECT_TRUE(speaker->isEnabled());
        EXPECT_EQ(speaker->isChecked(), on);
        speaker->trigger();
        EXPECT_EQ((audio.GetClientState(1000, 0) & AudioManager::StateReceiving) != 0, !on);
    }
}
