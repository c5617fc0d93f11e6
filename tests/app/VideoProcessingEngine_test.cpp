// The video-processing dialog against the real receiver library: a
// brightness gain set in the dialog while a recording plays is on the
// picture the display then presents, exactly as ffmpeg's -vf gives the same
// filter chain on the same decoded picture.
#include "app/CMainFrame.h"

#include "app/MainFrameCommands.h"
#include "app/CShellNotifier.h"
#include "controls/CBmpButton.h"
#include "playback/CDisplayFrame.h"
#include "playback/CPemoReceiver.h"
#include "playback/CPemoReceiverProxy.h"
#include "playback/CPlayerCtrlDlg.h"
#include "playback/CPlayerWnd.h"
#include "playback/ui/CVideoProcessingOptionsDlg.h"
#include "tests/app/SettingsDbTestUtil.h"
#include "tests/media/MediaTestUtil.h"
#include "tests/media/RecTestUtil.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace
{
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
    void WaitUntil(const std::function<bool()>& done)
    {
        while (!done() && notifier.messages.empty())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        ASSERT_TRUE(notifier.messages.empty()) << notifier.messages.front();
    }
    PlaybackStatus Status() const { return player ? player->GetPlaybackStatus() : PlaybackStatus{}; }
    bool Settled(uint32_t state) const
    {
        PlaybackStatus s = Status();
        return s.received.state == state && (s.received.event_flags & PEMO_STATUS_SEEKING) == 0;
    }
    // The displayed picture as the receiver's snapshot gives it, bgr24 rows
    // top-down.
    std::vector<uint8_t> Snapshot(int width, int height)
    {
        CPemoReceiver* rx = frame->Proxy()->GetReceiver();
        const int32_t size = rx->GetSnapshot(1000, 0, nullptr, 1);
        const int64_t stride = (3 * width + 3) & ~3;
        if (size != 40 + stride * height)
            return {};
        std::vector<uint8_t> dib(static_cast<size_t>(size));
        if (rx->GetSnapshot(1000, size, dib.data(), 1) != size)
            return {};
        std::vector<uint8_t> rows;
        for (int r = 0; r < height; ++r)
        {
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
        std::string filters = (chain.empty() ? "" : chain + ",") + "select=eq(n\\," + std::to_string(k) + ")";
        if (!RunFfmpeg("-i '" + stream + "' -vf '" + filters + "' -frames:v 1 -pix_fmt bgr24 -f rawvideo '" + out +
                       "'"))
            return {};
        return ReadFileBytes(out);
    }

    TempDir dir;
    CRecordingNotifier notifier;
    std::unique_ptr<CMainFrame> frame;
    CPlayerWnd* player = nullptr;
};

TEST_F(VideoProcessingEngineTest, AGainSetInTheDialogIsOnThePresentedPicture)
{
    QB_REQUIRE_TOOLS("ffmpeg", "ffprobe", "sqlite3");
    EncodedStream stream;
    ASSERT_TRUE(EncodeStream(dir.Path(), "mpeg4", "m4v", 250, 25, stream));
    RecImageSpec image;
    image.m_options.m_name = "gate";
    image.m_options.m_description = "gate";
    image.m_options.m_payloadKiB = 2;
    const std::string rec = dir.File("gate.rec");
    ASSERT_TRUE(WriteRecImage(rec, image, stream));

    SMainFrameOptions options;
    options.libraryPath = QB_PEMO_RECEIVER_PATH;
    options.notifier = &notifier;
    options.layoutFile = QString::fromStdString(dir.File("layout.conf"));
    options.settingsDatabase = dir.File("config.dat");
    options.commandLine = {rec};
    const QString cwd = QDir::currentPath();
    frame = std::make_unique<CMainFrame>(std::move(options));
    ASSERT_TRUE(frame->OnCreate());
    ASSERT_NE(frame->Proxy()->GetReceiver(), nullptr) << frame->Proxy()->GetLoadError();
    frame->resize(1280, 900);
    frame->show();
    player = frame->DisplayFrame().FindPlayer(1000);
    CPlayerCtrlDlg* page = frame->PlaybackPage();
    WaitUntil([&] { return Settled(PEMO_STATE_PLAYING) && player->PresentedCount() >= 5; });

    frame->RunCommand(ID_VIDEO_PROCESSING);
    CVideoProcessingOptionsDlg* dlg = frame->findChild<CVideoProcessingOptionsDlg*>();
    ASSERT_NE(dlg, nullptr);
    ASSERT_TRUE(dlg->EnableBox()->isEnabled());
    QTest::mouseClick(dlg->EnableBox(), Qt::LeftButton, {}, QPoint(6, dlg->EnableBox()->height() / 2));
    for (int i = 0; i < 5; ++i)
        QTest::keyClick(dlg->GainSlider(), Qt::Key_PageUp);
    EXPECT_EQ(Sqlite(dir.File("config.dat"), "SELECT * FROM T_VIDEO_PROCESSING;"), "1000|1|0|1|50|0|");

    // Pause, then one step: that picture is presented after the change.
    QTest::mouseClick(page->Button(PlaybackPage::Pause), Qt::LeftButton);
    WaitUntil([&] { return Settled(PEMO_STATE_PAUSED); });
    const int64_t paused = Status().received.current_ft;
    QTest::mouseClick(page->Button(PlaybackPage::NextFrame), Qt::LeftButton);
    WaitUntil([&] { return Settled(PEMO_STATE_PAUSED) && Status().received.current_ft != paused; });
    const int64_t k = (Status().received.current_ft - kTestStart) / kTestPeriod;

    const std::vector<uint8_t> shown = Snapshot(176, 144);
    ASSERT_FALSE(shown.empty());
    const std::string m4v = dir.File("stream.m4v");
    const std::vector<uint8_t> processed = Reference(m4v, "lutyuv=y=clip(16+(val-16)*(1+50/50)\\,0\\,255)", k);
    const std::vector<uint8_t> plain = Reference(m4v, "", k);
    ASSERT_EQ(processed.size(), shown.size());
    EXPECT_GE(Psnr(shown, processed), 45.0) << "picture " << k;
    EXPECT_LT(Psnr(shown, plain), 25.0) << "the gain is visible";

    frame->close();
    QCoreApplication::processEvents();
    frame.reset();
    EXPECT_TRUE(notifier.messages.empty());
    QDir::setCurrent(cwd);
}
} // namespace
