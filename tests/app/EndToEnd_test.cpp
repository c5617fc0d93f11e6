// The whole player against the real receiver library on a real X server:
// six recordings (three ".rec" images, three Matroska recordings made at
// test time by the project's writers from an ffmpeg test pattern) named on
// the command line play in six displays for two seconds; the screen, taken
// by ImageMagick's "import" as an outside witness, shows a picture inside
// every display's rectangle; closing ends everything.
#include "app/CMainFrame.h"

#include "app/CShellNotifier.h"
#include "playback/CDisplayFrame.h"
#include "playback/CPemoReceiverProxy.h"
#include "playback/CPlayerWnd.h"
#include "media/StreamFrame.h"
#include "tests/media/RecTestUtil.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QSet>

#include <gtest/gtest.h>

#include <algorithm>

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

struct SPicture
{
    int colours = 0;
    int lumaSpread = 0;
};

SPicture Measure(const QImage& image)
{
    QSet<QRgb> colours;
    int low = 255, high = 0;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
        {
            QRgb p = image.pixel(x, y);
            colours.insert(p);
            int luma = qGray(p);
            low = std::min(low, luma);
            high = std::max(high, luma);
        }
    return {static_cast<int>(colours.size()), high - low};
}

TEST(EndToEndTest, SixRecordingsPlayInSixDisplaysAndTheWindowCloses)
{
    QB_REQUIRE_TOOLS("ffmpeg", "ffprobe", "import");
    QB_REQUIRE(QGuiApplication::platformName() == QStringLiteral("xcb"), "an X server (run under xvfb-run)");

    TempDir dir;
    // Eight seconds of the pattern, a key picture each second: room for
    // six displays to start one after the other on a slow machine.
    EncodedStream stream;
    ASSERT_TRUE(EncodeStream(dir.Path(), "mpeg4", "m4v", 200, 25, stream));
    std::vector<std::string> files;
    for (const char* name : {"gate", "yard", "dock"})
    {
        RecImageSpec image;
        image.m_options.m_name = name;
        image.m_options.m_description = name;
        image.m_options.m_payloadKiB = 2;
        files.push_back(dir.File(std::string(name) + ".rec"));
        ASSERT_TRUE(WriteRecImage(files.back(), image, stream));
        files.push_back(dir.File(std::string(name) + ".mkv"));
        ASSERT_TRUE(WriteMkvRecording(files.back(), stream, CodecMpeg4));
    }
    // For a look by hand at what the test played.
    if (const char* keep = getenv("QB_KEEP_RECORDINGS"))
        for (const auto& f : files)
            RunCommand("cp '" + f + "' '" + keep + "/'");

    RecordingNotifier notifier;
    SMainFrameOptions options;
    options.libraryPath = QB_PEMO_RECEIVER_PATH;
    options.notifier = &notifier;
    options.layoutFile = QString::fromStdString(dir.File("layout.conf"));
    options.settingsDatabase = dir.File("config.dat");
    options.commandLine = files;
    QString cwd = QDir::currentPath();
    auto frame = std::make_unique<CMainFrame>(std::move(options));
    ASSERT_TRUE(frame->OnCreate());
    ASSERT_NE(frame->Proxy(), nullptr);
    ASSERT_NE(frame->Proxy()->GetReceiver(), nullptr) << frame->Proxy()->GetLoadError();
    frame->resize(1200, 900);
    frame->show();

    // Play until every display has played two seconds of its recording,
    // counted by the recording's own clock, and is still playing.
    CDisplayFrame& displays = frame->DisplayFrame();
    int ended = 0; // a display that reached its end before the others got going
    auto playedTwoSeconds = [&] {
        bool all = true;
        for (int id = 1000; id <= 1005; ++id)
        {
            CPlayerWnd* player = displays.FindPlayer(id);
            PlaybackStatus s = player->GetPlaybackStatus();
            if ((s.received.event_flags & PEMO_STATUS_END) != 0)
                ended = id;
            if (player->ConnectionState() != ConnectionRecording || player->PresentedCount() < 25 ||
                s.received.state != PEMO_STATE_PLAYING || s.received.current_ut < s.received.begin_ut + 2)
                all = false;
        }
        return all;
    };
    while (!playedTwoSeconds() && notifier.messages.empty() && ended == 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    ASSERT_TRUE(notifier.messages.empty()) << notifier.messages.front();
    ASSERT_EQ(ended, 0) << "a display ended before all six had played two seconds";
    EXPECT_EQ(displays.Layout(), Layout3x2);
    // Let the last pictures reach the screen.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    frame->repaint();
    QCoreApplication::processEvents();

    QString artifacts = QStringLiteral(QB_ARTIFACT_DIR);
    QDir().mkpath(artifacts);
    QString shot = artifacts + QStringLiteral("/six-displays.png");
    int status = 0;
    RunCommand("import -window root '" + shot.toStdString() + "'", &status);
    ASSERT_EQ(status, 0);
    QImage screen(shot);
    ASSERT_FALSE(screen.isNull());
    for (int id = 1000; id <= 1005; ++id)
    {
        SCOPED_TRACE(id);
        CPlayerWnd* player = displays.FindPlayer(id);
        QRect r(player->mapToGlobal(QPoint(0, 0)), player->size());
        ASSERT_GT(r.width(), 100);
        ASSERT_GT(r.height(), 100);
        SPicture p = Measure(screen.copy(r));
        // A test pattern: many colours, from dark to bright.
        EXPECT_GT(p.colours, 50);
        EXPECT_GT(p.lumaSpread, 100);
    }

    frame->close();
    EXPECT_FALSE(frame->Proxy()->IsRunning());
    QCoreApplication::processEvents();
    frame.reset();
    EXPECT_TRUE(notifier.messages.empty());
    QDir::setCurrent(cwd);
}
} // namespace
