// The playback control page in the main window with a stand-in receiver:
// the page follows the active display, a tab change makes the new page
// follow it, a status reaches the page, and keys that no control takes
// become transport commands of the active display.
#include "app/CMainFrame.h"

#include "app/CShellNotifier.h"
#include "controls/CBmpButton.h"
#include "playback/CDisplayFrame.h"
#include "playback/CPlayerCtrlDlg.h"
#include "playback/CPlayerWnd.h"
#include "playback/PlaybackEvents.h"
#include "tests/playback/FakeDisplayEngine.h"
#include "tests/playback/FakeTransport.h"
#include "tests/support/TempDir.h"

#include <QCoreApplication>
#include <QDockWidget>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace
{
class SilentNotifier : public CShellNotifier
{
public:
    void ShowMessage(const std::string& text, const std::string&) override { messages.push_back(text); }
    std::vector<std::string> messages;
};

class PlaybackPageFrameTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SMainFrameOptions options;
        options.engine = &engine;
        options.syncReceiver = &transport;
        options.notifier = &notifier;
        options.layoutFile = QString::fromStdString(dir.File("layout.conf"));
        options.settingsDatabase = dir.File("config.dat");
        frame = std::make_unique<CMainFrame>(std::move(options));
        ASSERT_TRUE(frame->OnCreate());
        frame->show();
        QCoreApplication::sendPostedEvents();
    }
    void TearDown() override
    {
        frame.reset();
        QCoreApplication::sendPostedEvents();
    }
    // A recording playing in the display, as the receiver reports it.
    void Playing(int display, uint32_t state = 3, int32_t speed = 100)
    {
        CPlayerWnd* player = frame->DisplayFrame().FindPlayer(display);
        player->SetConnectionState(ConnectionRecording);
        ReceiverStatus s{};
        s.size = sizeof s;
        s.display_id = display;
        s.begin_ut = 1237803600;
        s.end_ut = 1237810000;
        s.current_ut = 1237805000;
        s.state = state;
        s.speed = speed;
        s.text = "gate.rec";
        player->OnPlaybackNotify(s);
        QCoreApplication::sendPostedEvents();
    }

    TempDir dir;
    FakeDisplayEngine engine;
    FakeTransport transport;
    SilentNotifier notifier;
    std::unique_ptr<CMainFrame> frame;
};

TEST_F(PlaybackPageFrameTest, ThePageFollowsTheActiveDisplayAndItsStatus)
{
    CPlayerCtrlDlg* page = frame->PlaybackPage();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->DisplayId(), frame->DisplayFrame().ActiveDisplay());
    EXPECT_FALSE(page->Button(PlaybackPage::Play)->isEnabled());

    frame->DisplayFrame().SetActivePlayer(1002, true);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(page->DisplayId(), 1002);
    EXPECT_EQ(frame->PlayerControlBar()->windowTitle(), QStringLiteral("Player control #3"));
    Playing(1002, 2, 0);
    EXPECT_TRUE(page->Button(PlaybackPage::Play)->isEnabled());
    EXPECT_EQ(page->Button(PlaybackPage::Pause)->Info().forcedImage, 9);

    // The tags tab hears the next display; back on the playback tab the
    // page catches up with the active display.
    auto* tabs = frame->PlayerControlBar()->findChild<QTabWidget*>();
    ASSERT_NE(tabs, nullptr);
    tabs->setCurrentIndex(2);
    QCoreApplication::sendPostedEvents();
    frame->DisplayFrame().SetActivePlayer(1001, true);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(page->DisplayId(), 1002);
    tabs->setCurrentIndex(0);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(page->DisplayId(), 1001);
}

TEST_F(PlaybackPageFrameTest, KeysNoControlTakesDriveTheActiveDisplay)
{
    Playing(1000);
    Playing(1001);
    frame->DisplayFrame().SetActivePlayer(1001, true);
    QCoreApplication::sendPostedEvents();
    transport.Take();
    // Keys pressed over the display frame travel up to the main window.
    QTest::keyClick(&frame->DisplayFrame(), Qt::Key_Space);
    QTest::keyClick(&frame->DisplayFrame(), Qt::Key_Period);
    QTest::keyClick(&frame->DisplayFrame(), Qt::Key_BracketRight);
    EXPECT_EQ(transport.Take(),
              (std::vector<std::string>{"JogMotion 1001 0 0", "NextFrame 1001", "JogMotion 1001 0 200"}));
    // A click on a play button reaches the same display.
    QTest::mouseClick(frame->PlaybackPage()->Button(PlaybackPage::Play), Qt::LeftButton);
    EXPECT_EQ(transport.Take(), std::vector<std::string>{"Play 1001 0"});
    EXPECT_TRUE(notifier.messages.empty());
}
} // namespace
