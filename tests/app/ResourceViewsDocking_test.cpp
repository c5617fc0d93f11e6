// The resource views in the main window, with a stand-in receiver: the
// resource tree and the loop-file browser are docked, "Open loop file..."
// shows the browser, and a recording chosen in either view is loaded into
// the active display (a loop row with its time range).
#include "app/CDlgLoopFiles.h"
#include "app/CLoopBrowserModel.h"
#include "app/CMainFrame.h"
#include "app/CShellNotifier.h"
#include "app/CTreeView.h"
#include "app/SettingsRecords.h"
#include "base/StringUtils.h"
#include "tests/app/ListingWait.h"
#include "tests/playback/FakeDisplayEngine.h"
#include "tests/storage/support/LoopFixture.h"
#include "tests/support/TempDir.h"

#include <QDockWidget>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace
{
class CQuietNotifier : public CShellNotifier
{
public:
    void ShowMessage(const std::string& text, const std::string& caption) override
    {
        messages.push_back(caption + ": " + text);
    }
    std::vector<std::string> messages;
};

TEST(ResourceViewsDocking, ViewsAreDockedAndOpenIntoTheActiveDisplay)
{
    TempDir dir;
    LoopFixtureSpec spec = LoopFixture::Standard();
    spec.video.assign(4096, 5);
    ASSERT_EQ(LoopFixture::Build(dir.File("loop"), spec), "");
    FakeDisplayEngine engine;
    CQuietNotifier notifier;
    SMainFrameOptions options;
    options.engine = &engine;
    options.notifier = &notifier;
    options.layoutFile = QString::fromStdString(dir.File("layout.conf"));
    options.settingsDatabase = dir.File("config.dat");
    CMainFrame frame(std::move(options));
    ASSERT_TRUE(frame.OnCreate());
    frame.show();
    QCoreApplication::sendPostedEvents();
    ASSERT_NE(frame.ResourceTree(), nullptr);
    EXPECT_EQ(frame.ResourcesBar()->widget(), frame.ResourceTree());
    EXPECT_FALSE(frame.LoopFilesBar()->isVisible());
    ASSERT_TRUE(frame.Action(ID_OPEN_LOOP_FILE)->isEnabled());
    frame.RunCommand(ID_OPEN_LOOP_FILE);
    EXPECT_TRUE(frame.LoopFilesBar()->isVisible());

    engine.ClearCalls();
    emit frame.ResourceTree()->openRecording(QStringLiteral("/r/a.mkv"));
    QCoreApplication::sendPostedEvents();
    CDlgLoopFiles& browser = *frame.LoopFiles();
    browser.Model().SetPath(dir.File("loop"));
    RunEventsUntil([&] { return !browser.Model().Listing(); });
    ASSERT_TRUE(browser.Model().IsLoop());
    uint64_t start = 0, end = 0;
    browser.Model().RangeAt(3, start, end);
    browser.Model().OpenRow(3);
    QCoreApplication::sendPostedEvents();
    const auto loads = engine.CallsStartingWith("LoadRecording ");
    ASSERT_EQ(loads.size(), 2u);
    EXPECT_EQ(loads[0], "LoadRecording 1000 /r/a.mkv - -");
    EXPECT_EQ(loads[1], "LoadRecording 1000 " + dir.File("loop") + "\\" + spec.recordings[0].name + " " +
                            std::to_string(start) + " " + std::to_string(end));
    EXPECT_EQ(WStringToUtf8String(SettingsValues().lastLoopLocation), dir.File("loop") + "/");
    frame.close();
}
} // namespace
