// Loading against the real receiver library, as a user opens files: every
// failed load tells which file failed and why, in a warning (never an
// information box of the engine's codes), and names relative to the working
// directory load from it however the program moves its current folder.
#include "app/CMainFrame.h"

#include "app/CShellNotifier.h"
#include "media/StreamFrame.h"
#include "playback/CDisplayFrame.h"
#include "playback/CPemoReceiverProxy.h"
#include "playback/CPlayerWnd.h"
#include "tests/media/RecTestUtil.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <QCoreApplication>
#include <QDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <unistd.h>

namespace
{
// Takes the place of real message boxes, which would block the test until someone closed them.
// Messages and warnings go into separate lists, so a failure reported through the wrong one is
// noticed.
class RecordingNotifier : public CShellNotifier
{
public:
    void ShowMessage(const std::string& text, const std::string& caption) override
    {
        // Stored as "caption: text", so one comparison covers both parts.
        messages.push_back(caption + ": " + text);
    }
    void ShowWarning(const std::string& text, const std::string& caption) override
    {
        warnings.push_back(caption + ": " + text);
    }
    std::vector<std::string> messages;
    std::vector<std::string> warnings;
};

// Runs a complete main frame with the real receiver library, with its layout and settings files
// kept in a temporary folder.
class LoadFailureEngineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Loading a recording moves the current folder of the whole process, so the old one is
        // noted here and restored in TearDown.
        m_cwd = QDir::currentPath();
        SMainFrameOptions options;
        options.libraryPath = QB_PEMO_RECEIVER_PATH;
        // The frame gets a plain pointer, so the notifier must live longer than the frame.
        options.notifier = &notifier;
        options.layoutFile = QString::fromStdString(dir.File("layout.conf"));
        options.settingsDatabase = dir.File("config.dat");
        frame = std::make_unique<CMainFrame>(std::move(options));
        // A fatal failure in SetUp keeps the test body from running, so the tests can use frame
        // and its receiver without checking them again.
        ASSERT_TRUE(frame->OnCreate());
        ASSERT_NE(frame->Proxy()->GetReceiver(), nullptr) << frame->Proxy()->GetLoadError();
    }
    void TearDown() override
    {
        // The frame goes first, while its notifier and files still exist, and the current folder
        // is restored after it.
        frame.reset();
        QDir::setCurrent(m_cwd);
    }
    // Sleeps until the next event and then tests the condition again. There is no time-out, so
    // done must become true through something that this thread's event loop handles; otherwise the
    // wait does not end.
    void WaitUntil(const std::function<bool()>& done)
    {
        while (!done())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }

    // Members are destroyed in reverse order, so dir and notifier, declared before frame, outlive
    // it.
    TempDir dir;
    RecordingNotifier notifier;
    std::unique_ptr<CMainFrame> frame;

private:
    QString m_cwd;
};

TEST_F(LoadFailureEngineTest, EveryFailedLoadNamesTheFileAndTheReason)
{
    QB_REQUIRE_TOOLS("ffmpeg", "ffprobe");
    EncodedStream stream;
    ASSERT_TRUE(EncodeStream(dir.Path(), "mpeg4", "m4v", 50, 25, stream));
    RecImageSpec image;
    const std::string good = dir.File("good.rec");
    // A valid recording, needed as the source of locked.rec: with good content, the missing
    // permission is the one reason left for that load to fail.
    ASSERT_TRUE(WriteRecImage(good, image, stream));

    const std::string empty = dir.File("empty.rec");
    // Opening and closing the stream leaves a file of zero bytes.
    std::ofstream(empty).close();
    const std::string noise = dir.File("noise.mkv");
    {
        std::ofstream out(noise, std::ios::binary);
        // A fixed start value gives the same 200000 bytes in each run. It must not be zero,
        // because the shifts and XORs below would then yield zero forever.
        uint32_t x = 2463534242u;
        for (int i = 0; i < 200000; ++i)
        {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            // The cast keeps the low 8 bits of x. The .mkv name promises a recording that the
            // content does not deliver.
            out.put(static_cast<char>(x));
        }
    }
    // The name has a recording's extension, so the refusal has to come from what the path is, not
    // from how it is called.
    const std::string folder = dir.File("folder.rec");
    std::filesystem::create_directory(folder);
    const std::string locked = dir.File("locked.rec");
    std::filesystem::copy_file(good, locked);
    std::filesystem::permissions(locked, std::filesystem::perms::none);

    struct Case
    {
        const char* name;
        std::string file;
        const char* reason;
    } cases[] = {
        {"missing", dir.File("missing.rec"), "the file was not found."},
        {"a folder", folder, "it is a folder, not a recording."},
        {"empty", empty, "the file is empty."},
        {"random bytes", noise, "the file is not a recording."},
        {"unreadable", locked, "permission denied."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Compared as std::string, because == on two char pointers would compare addresses and not
        // text.
        if (std::string(c.name) == "unreadable" && ::geteuid() == 0)
            continue; // the superuser reads every file
        // Emptied per case, so that the wait below ends with this case's warning and not with the
        // previous one. The messages are not emptied, as none may arrive in any case.
        notifier.warnings.clear();
        frame->OpenRecordings({c.file});
        // The outcome of a load arrives through the event loop, so it cannot be checked right
        // after OpenRecordings.
        WaitUntil([&] { return !notifier.warnings.empty(); });
        // For the first case this reads: File open error: Cannot open '<folder>/missing.rec': the
        // file was not found.
        EXPECT_EQ(notifier.warnings.front(), "File open error: Cannot open '" + c.file + "': " + c.reason);
        // The text after << is evaluated only when the check fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(notifier.messages.empty()) << notifier.messages.front();
    }
}

TEST_F(LoadFailureEngineTest, RelativeNamesLoadFromTheWorkingDirectory)
{
    QB_REQUIRE_TOOLS("ffmpeg", "ffprobe");
    EncodedStream stream;
    ASSERT_TRUE(EncodeStream(dir.Path(), "mpeg4", "m4v", 50, 25, stream));
    std::filesystem::create_directory(dir.File("clips"));
    RecImageSpec image;
    ASSERT_TRUE(WriteRecImage(dir.File("clips/gate.rec"), image, stream));
    ASSERT_TRUE(WriteMkvRecording(dir.File("clips/yard.mkv"), stream, CodecMpeg4));

    // The first load moves the current folder to the recording's; the second
    // name is still the working directory's.
    QDir::setCurrent(QString::fromStdString(dir.Path()));
    // Both names go in with one call. If the second were resolved after the first load had moved
    // the current folder into clips, it would become clips/clips/yard.mkv and fail.
    frame->OpenRecordings({"clips/gate.rec", "clips/yard.mkv"});
    CDisplayFrame& displays = frame->DisplayFrame();
    // A warning or message ends the wait as well, so a failed load shows up in the checks below
    // instead of hanging the test. The two recordings are expected in players 1000 and 1001, in
    // the order of the names.
    WaitUntil([&] {
        return !notifier.warnings.empty() || !notifier.messages.empty() ||
               (displays.FindPlayer(1000)->ConnectionState() == ConnectionRecording &&
                displays.FindPlayer(1001)->ConnectionState() == ConnectionRecording);
    });
    EXPECT_TRUE(notifier.warnings.empty()) << notifier.warnings.front();
    EXPECT_TRUE(notifier.messages.empty()) << notifier.messages.front();
    // The player holds the full path, which no longer depends on the current folder.
    EXPECT_EQ(displays.FindPlayer(1001)->FileName(), dir.File("clips/yard.mkv"));
}
} // namespace
