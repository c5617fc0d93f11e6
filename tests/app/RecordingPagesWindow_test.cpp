// The recording-information and tag pages in the main window with a
// stand-in receiver: the selected page follows the active display and
// shows its statuses; a page not selected hears nothing.
#include "app/CMainFrame.h"

#include "app/CRecInfoDlg.h"
#include "app/CShellNotifier.h"
#include "app/CTagViewDlg.h"
#include "playback/CDisplayFrame.h"
#include "playback/CPlayerWnd.h"
#include "tests/playback/FakeDisplayEngine.h"
#include "tests/support/TempDir.h"

#include <QCoreApplication>
#include <QDockWidget>
#include <QLineEdit>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <memory>

namespace
{
class QuietNotifier : public CShellNotifier
{
public:
    void ShowMessage(const std::string& text, const std::string& caption) override
    {
        messages.push_back(caption + ": " + text);
    }
    std::vector<std::string> messages;
};

void Notify(CPlayerWnd* player, const char* file)
{
    ReceiverStatus status{};
    status.size = sizeof status;
    status.current_ut = 1355526400;
    status.begin_ut = 1355526400;
    status.end_ut = 1355526460;
    status.state = PEMO_STATE_PLAYING;
    status.speed = 100;
    status.text = file;
    player->OnPlaybackNotify(status);
}

TEST(RecordingPagesWindowTest, TheSelectedPageFollowsTheActiveDisplay)
{
    TempDir dir;
    FakeDisplayEngine engine;
    QuietNotifier notifier;
    SMainFrameOptions options;
    options.engine = &engine;
    options.notifier = &notifier;
    options.layoutFile = QString::fromStdString(dir.File("layout.conf"));
    options.settingsDatabase = dir.File("config.dat");
    auto frame = std::make_unique<CMainFrame>(std::move(options));
    ASSERT_TRUE(frame->OnCreate());
    QCoreApplication::sendPostedEvents();
    CDisplayFrame& displays = frame->DisplayFrame();
    CPlayerWnd* player = displays.FindPlayer(1003);
    player->SetConnectionState(ConnectionRecording);
    displays.SetActivePlayer(1003, true);
    QCoreApplication::sendPostedEvents();

    auto* tabs = frame->PlayerControlBar()->findChild<QTabWidget*>();
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(tabs->tabText(1), QStringLiteral("Recording information"));
    EXPECT_EQ(tabs->tabText(2), QStringLiteral("Tags"));
    auto* file = frame->RecInfoPage()->findChild<QLineEdit*>("file");

    // Not selected: a status reaches the playback page only.
    Notify(player, "/r/gate.rec");
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(frame->RecInfoPage()->DisplayId(), 0);
    EXPECT_EQ(file->text(), QString());

    // Selecting the page makes it follow the active display, whose next
    // status it shows.
    tabs->setCurrentIndex(1);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(frame->RecInfoPage()->DisplayId(), 1003);
    EXPECT_EQ(frame->PlayerControlBar()->windowTitle(), QStringLiteral("Player control #4"));
    Notify(player, "/r/gate.rec");
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(file->text(), QStringLiteral("/r/gate.rec"));

    tabs->setCurrentIndex(2);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(frame->TagPage()->DisplayId(), 1003);
    // Another display made active: the selected page follows it.
    displays.SetActivePlayer(1001, true);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(frame->TagPage()->DisplayId(), 1001);
    EXPECT_EQ(frame->RecInfoPage()->DisplayId(), 1003) << "a page not selected keeps its display";
    EXPECT_TRUE(notifier.messages.empty());
}
} // namespace
