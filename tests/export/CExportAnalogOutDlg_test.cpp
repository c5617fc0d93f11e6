// The analog-output window over the stand-in device library: what the
// operator is told when the device cannot be used, Pause, Cancel and the
// end of the range, and the closing message to the main frame.
#include "export/ui/CExportAnalogOutDlg.h"

#include "export/COrvane2kLibWrapper.h"
#include "playback/PlaybackEvents.h"
#include "tests/export/support/FakeOrvane.h"
#include "tests/export/support/OtherProcessLock.h"
#include "tests/media/MediaTestUtil.h"
#include "tests/media/RecTestUtil.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace
{
constexpr int kGenerousMs = 120000; // a bound that only a hang reaches

// Stands in for the main frame: counts WM_USER+128.
class FrameStandIn : public QObject
{
public:
    // The dialog posts its closing message instead of calling the frame, so the count moves only
    // when the tests flush the queue with sendPostedEvents. Returning true marks the event as
    // handled; other events take the normal QObject path.
    bool event(QEvent* e) override
    {
        if (e->type() == FrameEventType(WM_USER_ANALOG_OUT_CLOSED))
        {
            ++m_closed;
            return true;
        }
        return QObject::event(e);
    }
    int m_closed = 0;
};

// The lock folder is kept apart from the folder of the recordings, and Options passes it to each
// dialog, so these tests do not take the lock in the folder a real session would use.
class AnalogOutDlgTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_fake.Ok()); }
    CExportAnalogOutDlg::Options Options(const std::string& library)
    {
        CExportAnalogOutDlg::Options o;
        o.libraryPath = library;
        o.lockFolder = m_lockDir.Path();
        o.librarySetting = "analog_out_library";
        return o;
    }
    // Makes 50 pictures in groups of 12 and wraps them as Matroska. The checks are EXPECT because
    // ASSERT needs a function that returns void.
    std::string Recording()
    {
        EncodedStream es;
        EXPECT_TRUE(EncodeStream(m_dir.Path(), "mpeg4", "m4v", 50, 12, es));
        const std::string path = m_dir.File("rec.mkv");
        EXPECT_TRUE(WriteMkvRecording(path, es, CodecMpeg4));
        return path;
    }
    TempDir m_dir;
    TempDir m_lockDir;
    FakeOrvane m_fake{QB_FAKE_ORVANE_FULL};
    FrameStandIn m_frame;
};
} // namespace

TEST_F(AnalogOutDlgTest, DeviceThatCannotBeUsedIsExplained)
{
    struct Row
    {
        const char* name;
        std::string library;
        std::vector<std::string> words; // in the message
    };
    const Row rows[] = {
        {"library missing", m_dir.File("liborvane2klib.so"),
         {"Using analog out is not possible!", m_dir.File("liborvane2klib.so"), "analog_out_library"}},
        {"library lacking ORV_Initialise", QB_FAKE_ORVANE_NOINIT,
         {"Using analog out is not possible!", "ORV_Initialise"}},
        {"older library", QB_FAKE_ORVANE_NOSPEEDEX, {"Using analog out is not possible!", "ORV_SpeedPlaybackEx"}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // The frame is shared by the rows, so its count keeps growing and each row compares with
        // the value it found. A second message posted by the previous row's dialog as it was
        // destroyed would show up here as one too many.
        const int closedBefore = m_frame.m_closed;
        CExportAnalogOutDlg dialog(Options(row.library), &m_frame, nullptr, nullptr);
        dialog.SetShowMessages(false);
        EXPECT_FALSE(dialog.StartExport());
        for (const std::string& word : row.words)
            EXPECT_TRUE(dialog.LastMessage().contains(QString::fromStdString(word)))
                << dialog.LastMessage().toStdString() << " lacks " << word;
        // The dialog is still alive at this point, so the one message expected comes from the
        // failed start itself and not from its destruction.
        QCoreApplication::sendPostedEvents(&m_frame);
        EXPECT_EQ(closedBefore + 1, m_frame.m_closed);
    }
    EXPECT_TRUE(m_fake.Calls().empty());
}

TEST_F(AnalogOutDlgTest, SecondInstanceIsTold)
{
    QB_REQUIRE_TOOLS("flock");
    OtherProcessLock other(m_lockDir.File(kOrvaneLockName));
    // Without a lock really held elsewhere the start could succeed, and the check below would then
    // say nothing about the refusal.
    ASSERT_TRUE(other.Holding());
    CExportAnalogOutDlg dialog(Options(QB_FAKE_ORVANE_FULL), &m_frame, nullptr, nullptr);
    dialog.SetShowMessages(false);
    EXPECT_FALSE(dialog.StartExport());
    EXPECT_EQ("Orvane can be loaded only by one process but it is loaded elsewhere", dialog.LastMessage());
}

TEST_F(AnalogOutDlgTest, PauseAndCancel)
{
    QB_REQUIRE_TOOLS("ffmpeg", "ffprobe");
    m_fake.Reset(0, 1, 0); // a device that never shows a frame: the export cannot end by itself
    {
        // The dialog lives in an inner block so that its destructor has run before the last checks
        // of the test.
        CExportAnalogOutDlg dialog(Options(QB_FAKE_ORVANE_FULL), &m_frame, nullptr, nullptr);
        dialog.SetShowMessages(false);
        ASSERT_EQ(S_OK, dialog.OpenRecording(Recording(), "", 0, 0));
        dialog.show();
        ASSERT_TRUE(dialog.StartExport()) << dialog.LastMessage().toStdString();
        EXPECT_TRUE(dialog.PlayButton()->isChecked());
        EXPECT_FALSE(dialog.EndTimeLabel()->text().isEmpty());
        // The macro keeps the event loop running while it polls. Six frames show that playback is
        // well under way before Pause is pressed.
        QTRY_VERIFY_WITH_TIMEOUT(m_fake.FrameCount() >= 6, kGenerousMs);

        QTest::mouseClick(dialog.PauseButton(), Qt::LeftButton);
        // The job and the buttons must change within the click, so they are read at once; the
        // device's StopPlayback may come later and is waited for below.
        EXPECT_FALSE(dialog.Job().IsPlaying());
        EXPECT_TRUE(dialog.PauseButton()->isChecked());
        EXPECT_FALSE(dialog.PlayButton()->isChecked());
        QTRY_VERIFY_WITH_TIMEOUT(m_fake.CountCalls("StopPlayback(0)") >= 1, kGenerousMs);

        QTest::mouseClick(dialog.CancelButton(), Qt::LeftButton);
        EXPECT_FALSE(dialog.isVisible());
        // Read straight after the click with no event loop in between: Cancel has to release the
        // device before it returns, and nothing may call the library after that.
        EXPECT_EQ("Uninitialise", m_fake.Calls().back());
        QCoreApplication::sendPostedEvents(&m_frame);
        EXPECT_EQ(1, m_frame.m_closed);
    }
    // A second flush, now that the dialog is gone, so a message posted by the destructor would be
    // counted as well.
    QCoreApplication::sendPostedEvents(&m_frame);
    EXPECT_EQ(1, m_frame.m_closed) << "closing and destruction tell the frame once";
    EXPECT_EQ(1, m_fake.CountCalls("Uninitialise"));
}

TEST_F(AnalogOutDlgTest, EndOfTheRangeShowsDone)
{
    QB_REQUIRE_TOOLS("ffmpeg", "ffprobe");
    m_fake.Reset(0, 1, 1);
    CExportAnalogOutDlg dialog(Options(QB_FAKE_ORVANE_FULL), &m_frame, nullptr, nullptr);
    dialog.SetShowMessages(false);
    // The end of the range is inclusive: the pictures at kTestStart + 0 to 49 periods make the 50
    // frames checked below.
    ASSERT_EQ(S_OK, dialog.OpenRecording(Recording(), "", 0, kTestStart + 49 * kTestPeriod));
    dialog.show();
    ASSERT_TRUE(dialog.StartExport());
    // The button's text is the signal that the export is over; the label, the bar and the disabled
    // buttons are then read without further waiting, so they must have changed by then.
    QTRY_COMPARE_WITH_TIMEOUT(dialog.CancelButton()->text(), QString("Done"), kGenerousMs);
    EXPECT_EQ("Export of video succeeded.", dialog.CurrentTimeLabel()->text());
    EXPECT_EQ(100, dialog.Progress()->value());
    EXPECT_FALSE(dialog.PlayButton()->isEnabled());
    EXPECT_FALSE(dialog.PauseButton()->isEnabled());
    EXPECT_EQ(50, m_fake.FrameCount());
    // The same button now closes a finished export, and it has to release the device just as
    // Cancel does.
    QTest::mouseClick(dialog.CancelButton(), Qt::LeftButton);
    EXPECT_EQ("Uninitialise", m_fake.Calls().back());
}
