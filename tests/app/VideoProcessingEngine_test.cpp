// The video-processing dialog against the real receiver library: a
// brightness gain set in the dialog while a recording plays is on the
// picture the display then presents, exactly as ffmpeg's -vf gives the same
// filter chain on the same decoded picture; a fish-eye circle placed in the
// dewarping dialog over the display's own snapshot gives the picture the
// engine makes for the same circle given directly.
#include "app/CMainFrame.h"

#include "app/MainFrameCommands.h"
#include "app/CShellNotifier.h"
#include "controls/CBmpButton.h"
#include "playback/CDisplayFrame.h"
#include "playback/CPemoReceiver.h"
#include "playback/CPemoReceiverProxy.h"
#include "playback/CPlayerCtrlDlg.h"
#include "playback/CPlayerWnd.h"
#include "playback/CSyncPlayMgr.h"
#include "playback/ui/CDewarpImageCtrl.h"
#include "playback/ui/CDewarpParamsDlg.h"
#include "playback/ui/CVideoProcessingOptionsDlg.h"
#include "tests/app/EngineWindow.h"
#include "tests/app/SettingsDbTestUtil.h"
#include "tests/media/MediaTestUtil.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QWheelEvent>
#include <QCoreApplication>
#include <QDir>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace
{
// Peak signal-to-noise ratio in decibels over all bytes: if each byte is off by one, sum equals
// the byte count and the result is 10 log10(65025), about 48.1. Identical pictures give 99 to
// avoid dividing by zero. Unequal or empty ones give 0, which would satisfy an upper bound, so the
// tests compare sizes before they use one.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    if (a.size() != b.size() || a.empty())
        return 0;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * a.size() / sum);
}

class VideoProcessingEngineTest : public ::testing::Test
{
protected:
    // Has no time limit of its own: it sleeps until events arrive and ends when the condition
    // holds or the notifier has received a message. Such a message fails the test with its text
    // instead of leaving it waiting.
    void WaitUntil(const std::function<bool()>& done)
    {
        while (!done() && notifier.messages.empty())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        ASSERT_TRUE(notifier.messages.empty()) << notifier.messages.front();
    }
    PlaybackStatus Status(int id = 1000) const
    {
        // Gives an empty status when there is no window or no such player, so waiting conditions
        // can call it at any time.
        CPlayerWnd* p = frame ? frame->DisplayFrame().FindPlayer(id) : nullptr;
        return p ? p->GetPlaybackStatus() : PlaybackStatus{};
    }
    bool Settled(uint32_t state, int id = 1000) const
    {
        PlaybackStatus s = Status(id);
        // The state alone is not enough, because it can already match while a seek is still under
        // way.
        return s.received.state == state && (s.received.event_flags & PEMO_STATUS_SEEKING) == 0;
    }
    // The displayed picture as the receiver's snapshot gives it, bgr24 rows
    // top-down.
    std::vector<uint8_t> Snapshot(int width, int height, int id = 1000)
    {
        CPemoReceiver* rx = frame->Proxy()->GetReceiver();
        // The first call passes no buffer and only asks for the size; the second fills a buffer of
        // that size.
        const int32_t size = rx->GetSnapshot(id, 0, nullptr, 1);
        // Rows of the bitmap are padded to a multiple of four bytes. A width of 176 gives 528,
        // already a multiple, so a height of 144 makes 40 + 528 * 144 = 76072 bytes with the
        // header.
        const int64_t stride = (3 * width + 3) & ~3;
        if (size != 40 + stride * height)
            return {};
        std::vector<uint8_t> dib(static_cast<size_t>(size));
        if (rx->GetSnapshot(id, size, dib.data(), 1) != size)
            return {};
        std::vector<uint8_t> rows;
        for (int r = 0; r < height; ++r)
        {
            // The bitmap stores its bottom row first, so output row 0 is taken from stored row
            // height - 1. Only 3 * width bytes are copied, without padding, to match ffmpeg's raw
            // output.
            const uint8_t* line = dib.data() + 40 + static_cast<size_t>(height - 1 - r) * stride;
            rows.insert(rows.end(), line, line + 3 * width);
        }
        return rows;
    }
    // Picture k of the stream through ffmpeg with the filter chain (none
    // for an empty one), as bgr24.
    std::vector<uint8_t> Reference(const std::string& stream, const std::string& chain, int64_t k)
    {
        const std::string out = dir.File("ref.bgr");
        // The select filter counts pictures from 0, so k = 100 is the 101st. The comma inside eq()
        // is escaped because a bare one would end the filter.
        std::string filters = (chain.empty() ? "" : chain + ",") + "select=eq(n\\," + std::to_string(k) + ")";
        if (!RunFfmpeg("-i '" + stream + "' -vf '" + filters + "' -frames:v 1 -pix_fmt bgr24 -f rawvideo '" +
                       out + "'"))
            return {};
        return ReadFileBytes(out);
    }

    // Starts the main window on the receiver library with the recordings.
    void StartFrame(std::vector<std::string> recordings)
    {
        frame = std::make_unique<CMainFrame>(EngineWindowOptions(dir, &notifier, std::move(recordings)));
        ASSERT_TRUE(frame->OnCreate());
        // Checked at once, so a library that does not load is reported with its own error and not
        // as a wait that never ends.
        ASSERT_NE(frame->Proxy()->GetReceiver(), nullptr) << frame->Proxy()->GetLoadError();
        frame->resize(1280, 900);
        frame->show();
        // Owned by the window, so it is valid only until frame is reset.
        player = frame->DisplayFrame().FindPlayer(1000);
    }

    TempDir dir;
    CRecordingNotifier notifier;
    // Declared after the directory and the notifier, so it is destroyed before them.
    std::unique_ptr<CMainFrame> frame;
    CPlayerWnd* player = nullptr;
};

TEST_F(VideoProcessingEngineTest, AGainSetInTheDialogIsOnThePresentedPicture)
{
    QB_REQUIRE_TOOLS("ffmpeg", "ffprobe", "sqlite3");
    const std::string rec = MakeEngineRecording(dir);
    ASSERT_FALSE(rec.empty());
    // Saved here and put back at the end, so that a change of the working directory does not carry
    // over into later tests.
    const QString cwd = QDir::currentPath();
    // An ASSERT inside StartFrame returns only from that function. This wrapper stops the test as
    // well, before the window is used.
    ASSERT_NO_FATAL_FAILURE(StartFrame({rec}));
    CPlayerCtrlDlg* page = frame->PlaybackPage();
    WaitUntil([&] { return Settled(PEMO_STATE_PLAYING) && player->PresentedCount() >= 5; });

    frame->RunCommand(ID_VIDEO_PROCESSING);
    CVideoProcessingOptionsDlg* dlg = frame->findChild<CVideoProcessingOptionsDlg*>();
    ASSERT_NE(dlg, nullptr);
    ASSERT_TRUE(dlg->EnableBox()->isEnabled());
    QTest::mouseClick(dlg->EnableBox(), Qt::LeftButton, {}, QPoint(6, dlg->EnableBox()->height() / 2));
    // Each Page Up adds 10, so five presses give the 50 in the row below.
    for (int i = 0; i < 5; ++i)
        QTest::keyClick(dlg->GainSlider(), Qt::Key_PageUp);
    EXPECT_EQ(Sqlite(dir.File("config.dat"), "SELECT * FROM T_VIDEO_PROCESSING;"), "1000|1|0|1|50|0|");

    // Pause, then one step: that picture is presented after the change.
    QTest::mouseClick(page->Button(PlaybackPage::Pause), Qt::LeftButton);
    WaitUntil([&] { return Settled(PEMO_STATE_PAUSED); });
    // Kept because the display is already paused when the step is clicked: waiting for the paused
    // state alone would return at once, still on the old picture.
    const int64_t paused = Status().received.current_ft;
    QTest::mouseClick(page->Button(PlaybackPage::NextFrame), Qt::LeftButton);
    WaitUntil([&] { return Settled(PEMO_STATE_PAUSED) && Status().received.current_ft != paused; });
    // Turns the time of the picture into its index in the stream: a time 100 periods after the
    // start gives 100.
    const int64_t k = (Status().received.current_ft - kTestStart) / kTestPeriod;

    const std::vector<uint8_t> shown = Snapshot(176, 144);
    ASSERT_FALSE(shown.empty());
    const std::string m4v = dir.File("stream.m4v");
    // The expected gain, written out for ffmpeg: at 50 the distance of the luma from 16 doubles,
    // so 66 becomes 116, while 150 would become 284 and is clipped to 255.
    const std::vector<uint8_t> processed =
        Reference(m4v, "lutyuv=y=clip(16+(val-16)*(1+50/50)\\,0\\,255)", k);
    const std::vector<uint8_t> plain = Reference(m4v, "", k);
    ASSERT_EQ(processed.size(), shown.size());
    // 45 dB allows a mean squared error of about 2 per byte, room for rounding between two
    // conversions but not for a different gain or picture.
    EXPECT_GE(Psnr(shown, processed), 45.0) << "picture " << k;
    EXPECT_LT(Psnr(shown, plain), 25.0) << "the gain is visible";

    frame->close();
    QCoreApplication::processEvents();
    // Destroyed before the notifier is checked, so that an error reported during shutdown fails
    // the test too.
    frame.reset();
    EXPECT_TRUE(notifier.messages.empty());
    QDir::setCurrent(cwd);
}
TEST_F(VideoProcessingEngineTest, ACirclePlacedInTheDewarpingDialogIsOnThePresentedPicture)
{
    QB_REQUIRE_TOOLS("ffmpeg", "ffprobe", "sqlite3");
    const std::string gate = MakeEngineRecording(dir), yard = MakeEngineRecording(dir, "yard.rec");
    ASSERT_FALSE(gate.empty());
    ASSERT_FALSE(yard.empty());
    const QString cwd = QDir::currentPath();
    ASSERT_NO_FATAL_FAILURE(StartFrame({gate, yard}));
    // The two recordings play on displays 1000 and 1001. Both must be running before either is
    // changed.
    WaitUntil([&] { return Settled(PEMO_STATE_PLAYING, 1000) && Settled(PEMO_STATE_PLAYING, 1001); });

    // Display 1000 through the dialogs: processing on, dewarping, "Set ...";
    // the dewarping dialog proposes the circle of the display's own
    // snapshot (176 by 144), and one wheel notch back shrinks it.
    frame->DisplayFrame().SetActivePlayer(1000, true);
    QCoreApplication::sendPostedEvents();
    frame->RunCommand(ID_VIDEO_PROCESSING);
    CVideoProcessingOptionsDlg* vp = frame->findChild<CVideoProcessingOptionsDlg*>();
    ASSERT_NE(vp, nullptr);
    QTest::mouseClick(vp->EnableBox(), Qt::LeftButton, {}, QPoint(6, vp->EnableBox()->height() / 2));
    QTest::mouseClick(vp->DewarpingButton(), Qt::LeftButton, {},
                      QPoint(6, vp->DewarpingButton()->height() / 2));
    ASSERT_TRUE(vp->SetButton()->isEnabled());
    std::string proposed;
    // The click on Set below does not return while the modal dialog is open. The work on that
    // dialog is therefore queued beforehand and runs inside the dialog's own event loop.
    QTimer::singleShot(0, frame.get(),
                       [&]
                       {
                           auto* d = qobject_cast<CDewarpParamsDlg*>(QApplication::activeModalWidget());
                           ASSERT_NE(d, nullptr);
                           // The snapshot arrives in the background; the dialog looks every 500 ms.
                           while (!d->Preview()->CircleShown())
                               QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
                           // Read before the wheel turns, since the notch changes the radius.
                           proposed = (d->CenterXEdit()->text() + "," + d->CenterYEdit()->text() + "," +
                                       d->RadiusEdit()->text())
                                          .toStdString();
                           QWheelEvent wheel(QPointF(5, 5), d->mapToGlobal(QPointF(5, 5)), QPoint(),
                                             QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                                             false);
                           // sendEvent delivers the wheel event before it returns, so OK already
                           // sees the smaller circle.
                           QCoreApplication::sendEvent(d, &wheel);
                           QTest::mouseClick(d->OkButton(), Qt::LeftButton);
                       });
    QTest::mouseClick(vp->SetButton(), Qt::LeftButton);
    // The proposed centre is the middle of the picture, 176 / 2 = 88 and 144 / 2 = 72. The wheel
    // leaves the centre alone and takes the radius from 56 to the 44 stored below.
    EXPECT_EQ(proposed, "88,72,56");
    EXPECT_EQ(Sqlite(dir.File("config.dat"), "SELECT * FROM T_VIDEO_PROCESSING;"),
              "1000|1|1|1|0|0|CenterX=88;CenterY=72;Radius=44;");

    // Display 1001 given the same circle directly.
    CPlayerWnd* other = frame->DisplayFrame().FindPlayer(1001);
    // The same values as in the row stored for display 1000: enabled, dewarping, one sample, no
    // gain, no noise reduction. Any difference here would show in the byte comparison at the end.
    other->VideoProcessing() = VideoProcessingOptions{1, 1, 1, 0, 0, nullptr};
    other->Dewarp().Set(88, 72, 44);
    other->QueueVideoProcessing();

    // Both paused on the same picture.
    const int64_t at = kTestStart + 100 * kTestPeriod;
    for (int id : {1000, 1001})
    {
        frame->SyncPlayMgr().JogMotion(id, false, 0);
        WaitUntil([&] { return Settled(PEMO_STATE_PAUSED, id); });
        frame->Proxy()->SeekTime(id, at);
        // The display is paused before the seek too, so the wait also requires the exact target
        // time.
        WaitUntil([&] { return Settled(PEMO_STATE_PAUSED, id) && Status(id).received.current_ft == at; });
    }
    const std::vector<uint8_t> viaDialog = Snapshot(176, 144, 1000);
    const std::vector<uint8_t> direct = Snapshot(176, 144, 1001);
    ASSERT_FALSE(viaDialog.empty());
    // Both pictures come from the same engine at the same time, so they are compared byte for byte
    // and not by a threshold.
    EXPECT_EQ(viaDialog, direct) << "the same picture as the engine makes for the circle given directly";
    // Index 100 is the picture both displays were sent to, at 100 periods after the start.
    const std::vector<uint8_t> plain = Reference(dir.File("stream.m4v"), "", 100);
    ASSERT_EQ(plain.size(), viaDialog.size());
    EXPECT_LT(Psnr(viaDialog, plain), 20.0) << "the picture is dewarped";

    frame->close();
    QCoreApplication::processEvents();
    frame.reset();
    EXPECT_TRUE(notifier.messages.empty());
    QDir::setCurrent(cwd);
}
} // namespace
