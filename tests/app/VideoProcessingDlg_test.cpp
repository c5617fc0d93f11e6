// Tools > Video processing in the main window over a stand-in receiver: the
// command's enabling, the dialog's controls and rules, the rows it writes to
// "config.dat" (read back with sqlite3), the options queued for the
// receiver, the reload question and the options kept across a restart.
#include "app/CMainFrame.h"

#include "app/MainFrameCommands.h"
#include "playback/CDisplayFrame.h"
#include "playback/CPlayerWnd.h"
#include "playback/PlaybackEvents.h"
#include "playback/ui/CVideoProcessingOptionsDlg.h"
#include "tests/app/SettingsDbTestUtil.h"
#include "tests/playback/FakeDisplayEngine.h"
#include "tests/playback/FakeTransport.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <QAction>
#include <QAbstractButton>
#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace
{
// A click on a check or radio button's indicator, as a user aims it.
void Click(QAbstractButton* button)
{
    // Qt takes a click on a check box or radio button only over its indicator and label, so the
    // centre of a widget stretched wider than its text could miss. Six pixels in at half height
    // lands on the indicator.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
}

// Frame messages the main window was posted, seen before it handles them.
class MessageSpy : public QObject
{
public:
    // Returns false for each event, so the window still handles what is recorded here. Returning
    // true would swallow the message, and the reload or the close would not reach the window.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (int message = FrameMessageOf(event))
            if (message == WM_APP_RELOAD_DISPLAY || message == WM_APP_VIDEO_PROCESSING_CLOSED)
            {
                // The cast is unchecked: it relies on a nonzero FrameMessageOf meaning that the
                // event is a frame message.
                auto* m = static_cast<CFrameMessageEvent*>(event);
                // The values are copied because Qt deletes a posted event once it has been
                // delivered.
                seen.push_back({m->Message(), m->WParam(), m->LParam()});
            }
        return false;
    }
    struct Seen
    {
        int message;
        intptr_t wParam, lParam;
    };
    // In order of delivery. Tests clear it just before the action they examine, then index into
    // it.
    std::vector<Seen> seen;
};

class VideoProcessingDlgTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QB_REQUIRE_TOOLS("sqlite3");
        Start();
    }
    void TearDown() override
    {
        // The window goes first, while the engine, transport and notifier it was given by pointer
        // still exist. The flush afterwards delivers what its destruction left in the queue.
        frame.reset();
        QCoreApplication::sendPostedEvents();
    }
    void Start()
    {
        SMainFrameOptions options;
        options.engine = &engine;
        options.syncReceiver = &transport;
        options.notifier = &notifier;
        // Both files have fixed names in the test's own directory, so a second Start finds what
        // the first window stored. That is what makes Restart a restart and not a fresh
        // installation.
        options.layoutFile = QString::fromStdString(dir.File("layout.conf"));
        options.settingsDatabase = dir.File("config.dat");
        frame = std::make_unique<CMainFrame>(std::move(options));
        ASSERT_TRUE(frame->OnCreate());
        frame->show();
        // Installed before the flush below, so watched messages still queued from creating and
        // showing the window pass through the spy too.
        frame->installEventFilter(&spy);
        QCoreApplication::sendPostedEvents();
    }
    void Restart()
    {
        // The old window is destroyed before Start builds the next. Assigning over it in Start
        // would construct the new window first, with both open on the same config.dat.
        frame.reset();
        QCoreApplication::sendPostedEvents();
        Start();
    }
    CPlayerWnd* Player(int id) { return frame->DisplayFrame().FindPlayer(id); }
    // A recording shown in the display, as the receiver reports it.
    void Showing(int display)
    {
        CPlayerWnd* player = Player(display);
        player->SetConnectionState(ConnectionRecording);
        ReceiverStatus s{};
        s.size = sizeof s;
        s.display_id = display;
        // The current time lies between the begin and the end of the recording. The reload test
        // expects this same 1237805000 back in the reload message.
        s.begin_ut = 1237803600;
        s.end_ut = 1237810000;
        s.current_ut = 1237805000;
        s.state = 2;
        s.text = "gate.rec";
        player->OnPlaybackNotify(s);
        QCoreApplication::sendPostedEvents();
    }
    QAction* Command() { return frame->findChild<QAction*>(QStringLiteral("command%1").arg(ID_VIDEO_PROCESSING)); }
    CVideoProcessingOptionsDlg* Open()
    {
        frame->RunCommand(ID_VIDEO_PROCESSING);
        // A closed dialog stays a child of the window until its deferred delete runs, so those
        // already marked destroyed are passed over. The result is null when the command opened
        // nothing.
        for (auto* d : frame->findChildren<CVideoProcessingOptionsDlg*>())
            if (!d->IsDestroyed())
                return d;
        return nullptr;
    }
    // One line for each display, columns separated by bars: display, enabled, mode, samples, gain,
    // noise reduction and a text that is empty in these tests. So 1000|1|0|1|10|0| is display 1000
    // enabled, filtering, one sample, gain 10.
    std::string Rows() { return Sqlite(dir.File("config.dat"), "SELECT * FROM T_VIDEO_PROCESSING ORDER BY 1;"); }
    std::string LastQueued()
    {
        auto calls = engine.CallsStartingWith("SetVideoProcessingOptions");
        // With nothing queued the result is an empty string, which fails the comparison in the
        // test, where back() on an empty list would be undefined.
        return calls.empty() ? std::string() : calls.back();
    }
    bool Closed(QPointer<CVideoProcessingOptionsDlg>& dialog)
    {
        // Outside a running event loop a plain sendPostedEvents leaves deferred deletes alone, so
        // they are requested by type. The second call delivers the rest, including messages the
        // dialog posted to the window. The QPointer turns null only when the object is really
        // gone.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::sendPostedEvents();
        return dialog.isNull();
    }

    TempDir dir;
    FakeDisplayEngine engine;
    FakeTransport transport;
    CRecordingNotifier notifier;
    MessageSpy spy;
    // Declared last and so destroyed first, before the directory, fakes and spy that the window
    // uses, even when a test ends early.
    std::unique_ptr<CMainFrame> frame;
};

TEST_F(VideoProcessingDlgTest, EnabledOnlyWhileTheActiveDisplayShowsARecording)
{
    ASSERT_NE(Command(), nullptr);
    EXPECT_FALSE(Command()->isEnabled());
    Showing(frame->DisplayFrame().ActiveDisplay());
    // The states are refreshed by a direct call, so the check does not depend on when the window
    // would do it by itself.
    frame->UpdateCommandStates();
    EXPECT_TRUE(Command()->isEnabled());
}

TEST_F(VideoProcessingDlgTest, EachChangeIsStoredAndQueuedAtOnce)
{
    Showing(1000);
    frame->DisplayFrame().SetActivePlayer(1000, true);
    QCoreApplication::sendPostedEvents();
    CVideoProcessingOptionsDlg* dlg = Open();
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(dlg->DisplayId(), 1000);
    ASSERT_TRUE(dlg->EnableBox()->isEnabled());
    // A fresh display: processing off, filtering, one sample, no gain.
    EXPECT_FALSE(dlg->EnableBox()->isChecked());
    EXPECT_TRUE(dlg->FilteringButton()->isChecked());
    // Filtering is the chosen mode, yet it cannot be clicked while processing is off.
    EXPECT_FALSE(dlg->FilteringButton()->isEnabled());
    EXPECT_EQ(dlg->SamplesEdit()->text(), "1");
    EXPECT_EQ(dlg->GainLabel()->text(), "Brightness gain: 0");

    // The steps run in order on one dialog, and each expects the values left by those before it. A
    // step added or moved changes the expected rows of all that follow.
    struct Step
    {
        const char* name;
        std::function<void()> act;
        const char* row;    // T_VIDEO_PROCESSING after the step
        const char* queued; // the options last handed to the receiver
    } steps[] = {
        {"enable", [&] { Click(dlg->EnableBox()); }, "1000|1|0|1|0|0|",
         "SetVideoProcessingOptions 1000 1 0 1 0 0 ''"},
        {"gain by keys", [&] { QTest::keyClick(dlg->GainSlider(), Qt::Key_PageUp); }, "1000|1|0|1|10|0|",
         "SetVideoProcessingOptions 1000 1 0 1 10 0 ''"},
        {"noise reduction", [&] { Click(dlg->NoiseReductionBox()); }, "1000|1|0|1|10|1|",
         "SetVideoProcessingOptions 1000 1 0 1 10 1 ''"},
        {"250 samples typed become 100",
         [&]
         {
             // Selecting the text first makes the typed digits replace it. They arrive one by one,
             // as 2, 25 and 250, and only the state after the last is compared: 250 is stored as
             // 100.
             dlg->SamplesEdit()->selectAll();
             QTest::keyClicks(dlg->SamplesEdit(), "250");
         },
         "1000|1|0|100|10|1|", "SetVideoProcessingOptions 1000 1 0 100 10 1 ''"},
        {"the spin stops at 100", [&] { QTest::mouseClick(dlg->SpinUp(), Qt::LeftButton); }, "1000|1|0|100|10|1|",
         "SetVideoProcessingOptions 1000 1 0 100 10 1 ''"},
        {"down key steps to 99", [&] { QTest::keyClick(dlg->SamplesEdit(), Qt::Key_Down); }, "1000|1|0|99|10|1|",
         "SetVideoProcessingOptions 1000 1 0 99 10 1 ''"},
        {"typed 0 is ignored",
         [&]
         {
             // The row and the last queued call must stay as the step before left them, at 99
             // samples.
             dlg->SamplesEdit()->selectAll();
             QTest::keyClicks(dlg->SamplesEdit(), "0");
         },
         "1000|1|0|99|10|1|", "SetVideoProcessingOptions 1000 1 0 99 10 1 ''"},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.name);
        step.act();
        EXPECT_EQ(Rows(), step.row);
        EXPECT_EQ(LastQueued(), step.queued);
    }
    // The ignored 0 stays visible in the field although 99 is what is stored and queued.
    EXPECT_EQ(dlg->SamplesEdit()->text(), "0");
    EXPECT_EQ(dlg->GainLabel()->text(), "Brightness gain: 10");

    // The spin does not go below 1.
    dlg->SamplesEdit()->selectAll();
    // Typing 1 replaces the leftover 0 and is stored, which puts the value at its lower limit
    // before the spin is pressed.
    QTest::keyClicks(dlg->SamplesEdit(), "1");
    QTest::mouseClick(dlg->SpinDown(), Qt::LeftButton);
    EXPECT_EQ(Rows(), "1000|1|0|1|10|1|");
    EXPECT_EQ(dlg->SamplesEdit()->text(), "1");

    // Disabled processing leaves the filter controls disabled.
    Click(dlg->EnableBox());
    EXPECT_FALSE(dlg->GainSlider()->isEnabled());
    EXPECT_FALSE(dlg->NoiseReductionBox()->isEnabled());
    EXPECT_FALSE(dlg->SetButton()->isEnabled());
    // Only the enabled column changes, from 1 to 0. Samples, gain and noise reduction are kept for
    // when processing is switched on again.
    EXPECT_EQ(Rows(), "1000|0|0|1|10|1|");

    // Kept across a restart, and handed to the receiver with the next load.
    Click(dlg->EnableBox());
    // The dialog belongs to the old window and dies with it, so dlg must not be used from here on.
    Restart();
    CPlayerWnd* player = Player(1000);
    EXPECT_EQ(player->VideoProcessing().enabled, 1u);
    EXPECT_EQ(player->VideoProcessing().brightness_gain, 10u);
    EXPECT_EQ(player->VideoProcessing().noise_reduction, 1u);
    // Without this, a call made during the start could be taken for the one that comes with the
    // load.
    engine.ClearCalls();
    const std::string rec = dir.File("gate.rec");
    { std::ofstream(rec) << "x"; }
    frame->DisplayFrame().LoadRecording(rec, 1000, nullptr, nullptr, false);
    auto calls = engine.Calls();
    auto vp = std::find(calls.begin(), calls.end(), "SetVideoProcessingOptions 1000 1 0 1 10 1 ''");
    // The calls are listed in the order they were made, so comparing the two iterators compares
    // the order. The rfind at position 0 tests for a prefix, as the arguments do not matter here.
    auto load = std::find_if(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("LoadRecording", 0) == 0; });
    ASSERT_NE(vp, calls.end());
    EXPECT_LT(vp, load) << "before the recording is loaded";
}

TEST_F(VideoProcessingDlgTest, TheReloadQuestionIsAskedOnlyOnAModeChange)
{
    struct Case
    {
        const char* name;
        // What counts is whether dewarping is in effect before and after. Enabled 1 with mode 1
        // going to enabled 0 asks, since dewarping ends; enabled 1 with mode 0 going to enabled 0
        // does not, since there was none.
        int storedEnabled, storedMode;
        std::function<void(CVideoProcessingOptionsDlg*)> change;
        bool asked;
    } cases[] = {
        {"filtering to dewarping", 1, 0, [](auto* d) { Click(d->DewarpingButton()); }, true},
        {"dewarping switched off", 1, 1, [](auto* d) { Click(d->EnableBox()); }, true},
        {"filtering switched off", 1, 0, [](auto* d) { Click(d->EnableBox()); }, false},
        {"gain only", 1, 0, [](auto* d) { QTest::keyClick(d->GainSlider(), Qt::Key_PageUp); }, false},
    };
    for (const Case& c : cases)
        for (bool yes : {false, true})
        {
            SCOPED_TRACE(std::string(c.name) + (yes ? ", Yes" : ", No"));
            Showing(1001);
            CPlayerWnd* player = Player(1001);
            // Written before the dialog opens, so that it takes these values as the state to
            // compare with on OK. This also undoes what the previous round left in the player.
            player->VideoProcessing() = VideoProcessingOptions{static_cast<uint32_t>(c.storedEnabled),
                                                               static_cast<uint32_t>(c.storedMode), 5, 0, 0, nullptr};
            frame->DisplayFrame().SetActivePlayer(1001, true);
            QCoreApplication::sendPostedEvents();
            QPointer<CVideoProcessingOptionsDlg> dlg = Open();
            ASSERT_FALSE(dlg.isNull());
            int asked = 0;
            // The answer comes from this function in place of a message box, which would wait for
            // a user. It refers to locals of this round, so the dialog has to be gone before the
            // round ends, as both branches below ensure.
            dlg->SetQuestion(
                [&](const QString& text)
                {
                    ++asked;
                    EXPECT_EQ(text, "Video processing mode was changed. If you click YES then recent video will be "
                                    "reloaded.");
                    return yes;
                });
            c.change(dlg);
            // Cleared after the change, so that only what OK itself sends is counted.
            spy.seen.clear();
            QTest::mouseClick(dlg->OkButton(), Qt::LeftButton);
            EXPECT_EQ(asked, c.asked ? 1 : 0);
            const bool staysOpen = c.asked && !yes;
            // Closed also delivers the queued messages, so it has to run before spy.seen is read
            // below.
            EXPECT_EQ(!Closed(dlg), staysOpen);
            std::vector<int> messages;
            for (const auto& s : spy.seen)
                messages.push_back(s.message);
            if (staysOpen)
            {
                // No: the mode the display had, stored again; the dialog stays.
                EXPECT_TRUE(messages.empty());
                EXPECT_EQ(player->VideoProcessing().mode, static_cast<uint32_t>(c.storedMode));
                EXPECT_EQ(dlg->DewarpingButton()->isChecked(), c.storedMode == 1);
                // Nine characters cover the display, enabled and mode columns with their bars, as
                // in 1001|1|0|, and leave the samples, gain and noise reduction out of the
                // comparison.
                EXPECT_EQ(Rows().substr(0, 9), "1001|" + std::to_string(player->VideoProcessing().enabled) + "|" +
                                                   std::to_string(c.storedMode) + "|");
                // Ends the dialog that the answer No kept open, so the next round opens a new one.
                dlg->reject();
                EXPECT_TRUE(Closed(dlg));
            }
            else if (c.asked)
            {
                // The reload has to come before the closing message. A wrong list stops the test
                // here, before the elements are indexed.
                ASSERT_EQ(messages, (std::vector<int>{WM_APP_RELOAD_DISPLAY, WM_APP_VIDEO_PROCESSING_CLOSED}));
                EXPECT_EQ(spy.seen[0].wParam, 1001);
                // The position the receiver last reported, passed along with the display to be
                // reloaded.
                EXPECT_EQ(spy.seen[0].lParam, 1237805000);
            }
            else
                EXPECT_EQ(messages, std::vector<int>{WM_APP_VIDEO_PROCESSING_CLOSED});
        }
}

TEST_F(VideoProcessingDlgTest, EmptyFormWithoutASingleRecordingAndClosedByAnotherDisplay)
{
    // A display showing nothing: everything disabled, empty.
    frame->DisplayFrame().SetActivePlayer(1002, true);
    QCoreApplication::sendPostedEvents();
    QPointer<CVideoProcessingOptionsDlg> dlg = Open();
    ASSERT_FALSE(dlg.isNull());
    EXPECT_FALSE(dlg->EnableBox()->isEnabled());
    EXPECT_FALSE(dlg->GainSlider()->isEnabled());
    EXPECT_EQ(dlg->SamplesEdit()->text(), "");
    EXPECT_EQ(dlg->GainLabel()->text(), "Brightness gain:");
    // Opening the form on an empty display stores nothing.
    EXPECT_EQ(Rows(), "");

    // The same command points the open dialog at the display now active.
    Showing(1003);
    frame->DisplayFrame().SetActivePlayer(1003, true);
    QCoreApplication::sendPostedEvents();
    // The dialog was opened for display 1002 and goes when 1003 becomes active, so it has to be
    // opened again below.
    EXPECT_TRUE(Closed(dlg)) << "another display became current";
    dlg = Open();
    ASSERT_FALSE(dlg.isNull());
    EXPECT_EQ(dlg->DisplayId(), 1003);
    EXPECT_TRUE(dlg->EnableBox()->isEnabled());
    // findChildren would also count a closed dialog still waiting for its delete, so a count of
    // one shows the first is gone too.
    EXPECT_EQ(frame->findChildren<CVideoProcessingOptionsDlg*>().size(), 1u);
    frame->RunCommand(ID_VIDEO_PROCESSING);
    EXPECT_EQ(frame->findChildren<CVideoProcessingOptionsDlg*>().size(), 1u) << "reused";

    // Escape closes it at once and announces the end.
    spy.seen.clear();
    QTest::keyClick(dlg, Qt::Key_Escape);
    EXPECT_TRUE(Closed(dlg));
    // Stops the test if nothing was announced, since the first element is read next.
    ASSERT_EQ(spy.seen.size(), 1u);
    EXPECT_EQ(spy.seen[0].message, WM_APP_VIDEO_PROCESSING_CLOSED);
    EXPECT_EQ(spy.seen[0].wParam, CVideoProcessingOptionsDlg::kDialogId);
}
} // namespace
