// The playback page against the real receiver library: a ".rec" image made
// at test time from an ffmpeg test pattern (a new picture every 40 ms)
// plays in the main window; the page's pause button, its next-frame button
// and key, and a drag of its position slider move the picture the receiver
// presents exactly as far as they should, fast forward plays at x2, and
// Space after a click on the position bar resumes play.
// Pictures of the window in each state are kept in the build folder's
// "artifacts" for a look by hand.
#include "app/CMainFrame.h"

#include "app/CShellNotifier.h"
#include "base/LCTime.h"
#include "controls/CBmpButton.h"
#include "controls/CTimeSlider.h"
#include "playback/CDisplayFrame.h"
#include "playback/CPemoReceiverProxy.h"
#include "playback/CPlayerCtrlDlg.h"
#include "playback/CPlayerWnd.h"
#include "tests/app/EngineWindow.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>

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

class PlaybackPageEngineTest : public ::testing::Test
{
protected:
    // Runs the event loop until `done`; a message box ends the wait. The
    // bound only ends a test that would otherwise hang.
    void WaitUntil(const std::function<bool()>& done)
    {
        const QDeadlineTimer bound(std::chrono::minutes(2));
        QTimer wake;
        wake.start(100);
        bool reached = false;
        while (!(reached = done()) && notifier.messages.empty() && !bound.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        ASSERT_TRUE(notifier.messages.empty()) << notifier.messages.front();
        ASSERT_TRUE(reached) << "the state waited for never came";
    }
    PlaybackStatus Status() const { return player ? player->GetPlaybackStatus() : PlaybackStatus{}; }
    // A status the receiver gives once a command has taken effect.
    bool Settled(uint32_t state) const
    {
        PlaybackStatus s = Status();
        return s.received.state == state && (s.received.event_flags & PEMO_STATUS_SEEKING) == 0;
    }
    // The main window with the recording in display 1000.
    void Open(const std::string& rec)
    {
        frame = std::make_unique<CMainFrame>(EngineWindowOptions(dir, &notifier, {rec}));
        ASSERT_TRUE(frame->OnCreate());
        ASSERT_NE(frame->Proxy()->GetReceiver(), nullptr) << frame->Proxy()->GetLoadError();
        frame->resize(1280, 900);
        frame->show();
        player = frame->DisplayFrame().FindPlayer(1000);
        ASSERT_NE(frame->PlaybackPage(), nullptr);
    }
    void Close()
    {
        frame->close();
        QCoreApplication::processEvents();
        frame.reset();
    }
    void Keep(const char* name)
    {
        QString dir = QStringLiteral(QB_ARTIFACT_DIR);
        QDir().mkpath(dir);
        frame->grab().save(dir + "/page-" + name + ".png");
    }

    TempDir dir;
    RecordingNotifier notifier;
    std::unique_ptr<CMainFrame> frame;
    CPlayerWnd* player = nullptr;
};

TEST_F(PlaybackPageEngineTest, PauseStepAndSliderSeekMoveThePresentedPicture)
{
    QB_REQUIRE_TOOLS("ffmpeg", "ffprobe");
    const std::string rec = MakeEngineRecording(dir);
    ASSERT_FALSE(rec.empty());

    const QString cwd = QDir::currentPath();
    ASSERT_NO_FATAL_FAILURE(Open(rec));
    CPlayerCtrlDlg* page = frame->PlaybackPage();

    const int64_t begin = FileTimeToUnixTime(kTestStart);
    WaitUntil([&] { return Settled(PEMO_STATE_PLAYING) && player->PresentedCount() >= 5; });
    ASSERT_EQ(page->DisplayId(), 1000);
    ASSERT_TRUE(page->Button(PlaybackPage::Pause)->isEnabled());
    EXPECT_EQ(Status().received.begin_ut, begin);

    // Pause: the receiver holds one picture.
    QTest::mouseClick(page->Button(PlaybackPage::Pause), Qt::LeftButton);
    WaitUntil([&] { return Settled(PEMO_STATE_PAUSED); });
    const int64_t paused = Status().received.current_ft;
    ASSERT_EQ((paused - kTestStart) % kTestPeriod, 0) << "a picture's own time";
    WaitUntil([&] { return page->Button(PlaybackPage::Pause)->Info().forcedImage == 9; });
    Keep("paused");

    // One step with the button, one with the key: one picture each.
    QTest::mouseClick(page->Button(PlaybackPage::NextFrame), Qt::LeftButton);
    WaitUntil([&] { return Settled(PEMO_STATE_PAUSED) && Status().received.current_ft != paused; });
    EXPECT_EQ(Status().received.current_ft, paused + kTestPeriod);
    const QImage stepped = player->CurrentPicture();
    QTest::keyClick(&frame->DisplayFrame(), Qt::Key_Period);
    WaitUntil([&] { return Settled(PEMO_STATE_PAUSED) && Status().received.current_ft != paused + kTestPeriod; });
    EXPECT_EQ(Status().received.current_ft, paused + 2 * kTestPeriod);
    WaitUntil([&] { return player->CurrentPicture() != stepped; });
    Keep("stepped");

    // Drag the slider's thumb three quarters along: the receiver goes to the
    // time the slider shows when it is let go.
    CTimeSlider* slider = page->PositionSlider();
    ASSERT_TRUE(slider->isEnabled());
    EXPECT_EQ(slider->minimum() + slider->TimeBase(), begin);
    const QPoint from = slider->GetThumbRect().center();
    const QPoint to(slider->width() * 3 / 4, from.y());
    QTest::mousePress(slider, Qt::LeftButton, {}, from);
    QMouseEvent move(QEvent::MouseMove, QPointF(to), slider->mapToGlobal(QPointF(to)), Qt::NoButton, Qt::LeftButton,
                     {});
    QCoreApplication::sendEvent(slider, &move);
    QTest::mouseRelease(slider, Qt::LeftButton, {}, to);
    const int64_t target = slider->TimeBase() + slider->value();
    EXPECT_GE(target, begin + 5);
    EXPECT_LE(target, begin + 9);
    const QImage before = player->CurrentPicture();
    WaitUntil([&] { return Settled(PEMO_STATE_PAUSED) && Status().received.current_ut == target; });
    const int64_t sought = Status().received.current_ft;
    EXPECT_GE(sought, UnixTimeToFileTime(target));
    EXPECT_LT(sought, UnixTimeToFileTime(target) + kTestPeriod);
    WaitUntil([&] { return player->CurrentPicture() != before; });
    // The page shows the sought time once that status has reached it.
    WaitUntil([&] { return slider->TimeBase() + slider->value() == target; });

    // Mark A where the slider stands, then from a second in, fast forward.
    QTest::keyClick(&frame->DisplayFrame(), Qt::Key_A);
    EXPECT_EQ(page->MarkA(), target);
    frame->PlaybackPage()->SeekTo(begin + 1);
    WaitUntil([&] { return Settled(PEMO_STATE_PAUSED) && Status().received.current_ut == begin + 1; });
    QTest::mouseClick(page->Button(PlaybackPage::FastForward), Qt::LeftButton);
    WaitUntil([&] { return Settled(PEMO_STATE_PLAYING) && Status().received.speed == 200; });
    WaitUntil([&] { return page->Button(PlaybackPage::FastForward)->text() == QStringLiteral("x2"); });
    Keep("fast-forward");
    QTest::keyClick(&frame->DisplayFrame(), Qt::Key_Space);
    WaitUntil([&] { return Settled(PEMO_STATE_PAUSED); });

    Close();
    EXPECT_TRUE(notifier.messages.empty());
    QDir::setCurrent(cwd);
}

// A user pauses with Space, clicks the position bar and presses Space
// again: the key goes where the window sends it, and play resumes from
// the sought place.
TEST_F(PlaybackPageEngineTest, SpaceAfterAClickOnThePositionBarResumesPlay)
{
    QB_REQUIRE_TOOLS("ffmpeg", "ffprobe");
    const std::string rec = MakeEngineRecording(dir);
    ASSERT_FALSE(rec.empty());
    ASSERT_NO_FATAL_FAILURE(Open(rec));
    CPlayerCtrlDlg* page = frame->PlaybackPage();
    QWindow* window = frame->windowHandle();
    ASSERT_NE(window, nullptr);
    WaitUntil([&] { return Settled(PEMO_STATE_PLAYING) && player->PresentedCount() >= 5; });

    QTest::mouseClick(player, Qt::LeftButton, {}, player->rect().center());
    QTest::keyClick(window, Qt::Key_Space);
    WaitUntil([&] { return Settled(PEMO_STATE_PAUSED); });

    // A click near the start of the bar seeks there; the display stays paused.
    CTimeSlider* slider = page->PositionSlider();
    const int64_t begin = FileTimeToUnixTime(kTestStart);
    QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(2, slider->height() / 2));
    const int64_t target = slider->TimeBase() + slider->value();
    EXPECT_LE(target, begin + 1);
    WaitUntil([&] { return Settled(PEMO_STATE_PAUSED) && Status().received.current_ut == target; });
    WaitUntil([&] { return slider->TimeBase() + slider->value() == target; });

    QTest::keyClick(window, Qt::Key_Space);
    WaitUntil([&] { return Settled(PEMO_STATE_PLAYING); });
    EXPECT_GE(Status().received.current_ut, target);

    Close();
    EXPECT_TRUE(notifier.messages.empty());
}
} // namespace
