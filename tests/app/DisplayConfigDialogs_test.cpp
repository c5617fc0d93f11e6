// The dewarping and motion-configuration dialogs in the main window over a
// stand-in receiver and a stand-in snapshot: what they write to
// "config.dat" (read back with sqlite3), what the receiver is handed, and
// the settings kept across a restart.
#include "app/CMainFrame.h"

#include "app/DisplayConfigDialogs.h"
#include "app/MainFrameCommands.h"
#include "playback/CDisplayFrame.h"
#include "playback/CPlayerWnd.h"
#include "playback/ui/CDewarpParamsDlg.h"
#include "playback/ui/CMDConfig.h"
#include "playback/ui/CVideoProcessingOptionsDlg.h"
#include "playback/ui/CZoneEdit.h"
#include "playback/ui/SnapshotSource.h"
#include "tests/app/SettingsDbTestUtil.h"
#include "tests/playback/FakeDisplayEngine.h"
#include "tests/playback/FakeTransport.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <functional>

namespace
{
// Drives the dewarping and motion dialogs as a user would, with clicks, keys and wheel events, and
// compares three outcomes: the rows in the database, the calls recorded by the fake engine, and
// the state of a player after a restart. The fixture owns the fakes and the main window, and
// replaces the snapshot source for the whole process. Restart destroys the window and builds
// another over the same files, so whatever survives must have been stored. Pointers to players or
// dialogs taken before it are no longer valid.
void Click(QAbstractButton* button)
{
    // A check box may be wider than its mark and label, and a click on its empty part does
    // nothing; 6 pixels from the left edge hits the mark.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
}

class CFixedSnapshot : public CSnapshotSourceIfc
{
public:
    void Start() override {}
    QImage GetImage() override
    {
        // The size matters: the dewarping dialog proposes its circle at the middle of this
        // picture, 720 / 2 = 360 and 576 / 2 = 288.
        QImage image(720, 576, QImage::Format_RGB888);
        image.fill(QColor(40, 90, 40));
        return image;
    }
};

class DisplayConfigDialogsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QB_REQUIRE_TOOLS("sqlite3");
        // Set before the frame exists, so that any dialog opened from it gets the fixed picture
        // instead of a live one.
        SetSnapshotSourceFactory([](int) { return std::make_unique<CFixedSnapshot>(); });
        Start();
    }
    void TearDown() override
    {
        // The frame goes first, then the events it left queued, and only then the factory that its
        // dialogs may use.
        frame.reset();
        QCoreApplication::sendPostedEvents();
        SetSnapshotSourceFactory({});
    }
    void Start()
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
    void Restart()
    {
        // The old frame must be gone before the new one opens the same database and layout file.
        frame.reset();
        QCoreApplication::sendPostedEvents();
        Start();
    }
    CPlayerWnd* Player(int id) { return frame->DisplayFrame().FindPlayer(id); }
    // Brings a display into the recording state and makes it the active one, because the video
    // processing command carries no display number of its own.
    void Showing(int display)
    {
        CPlayerWnd* player = Player(display);
        player->SetConnectionState(ConnectionRecording);
        frame->DisplayFrame().SetActivePlayer(display, true);
        QCoreApplication::sendPostedEvents();
    }
    std::string Db(const std::string& sql) { return Sqlite(dir.File("config.dat"), sql); }
    // Runs `act` on the dewarping dialog once it runs modally.
    void WhenDewarpOpens(std::function<void(CDewarpParamsDlg&)> act)
    {
        // Call this before the click that opens the dialog. That click does not return until the
        // dialog ends, so the action has to run from the dialog's own event loop, which is where
        // the zero timer fires. The action is captured by value since this method has returned by
        // then, and it must close the dialog or the test hangs.
        QTimer::singleShot(0, frame.get(),
                           [act]
                           {
                               auto* d = qobject_cast<CDewarpParamsDlg*>(QApplication::activeModalWidget());
                               ASSERT_NE(d, nullptr);
                               act(*d);
                           });
    }

    TempDir dir;
    FakeDisplayEngine engine;
    FakeTransport transport;
    CRecordingNotifier notifier;
    // Declared after the objects it points to, so it is destroyed before them.
    std::unique_ptr<CMainFrame> frame;
};

TEST_F(DisplayConfigDialogsTest, DewarpingCircleSetThroughTheVideoProcessingDialogIsStoredAndKept)
{
    Showing(1000);
    frame->RunCommand(ID_VIDEO_PROCESSING);
    QPointer<CVideoProcessingOptionsDlg> vp = frame->findChild<CVideoProcessingOptionsDlg*>();
    ASSERT_FALSE(vp.isNull());
    Click(vp->EnableBox());
    Click(vp->DewarpingButton());
    ASSERT_TRUE(vp->SetButton()->isEnabled());
    // The last column, the circle, is still empty because none has been confirmed.
    EXPECT_EQ(Db("SELECT * FROM T_VIDEO_PROCESSING;"), "1000|1|1|1|0|0|");

    // Cancel after a drag: nothing changes.
    WhenDewarpOpens(
        [](CDewarpParamsDlg& d)
        {
            // Called directly so that the snapshot is fetched now, without waiting for the
            // dialog's timer.
            d.OnTimer();
            EXPECT_EQ(d.CenterXEdit()->text(), "360") << "proposed on the 720 by 576 snapshot";
            QTest::mouseClick(d.CancelButton(), Qt::LeftButton);
        });
    // Forget the calls made while the boxes were clicked, so the list below holds just those
    // caused by the dialog.
    engine.ClearCalls();
    QTest::mouseClick(vp->SetButton(), Qt::LeftButton);
    EXPECT_EQ(Db("SELECT * FROM T_VIDEO_PROCESSING;"), "1000|1|1|1|0|0|");
    // Processing is off while the dialog runs and on again after it.
    EXPECT_EQ(engine.CallsStartingWith("SetVideoProcessingOptions"),
              (std::vector<std::string>{"SetVideoProcessingOptions 1000 0 1 1 0 0 ''",
                                        "SetVideoProcessingOptions 1000 1 1 1 0 0 ''"}));

    // The proposed circle, a wheel notch back, OK.
    WhenDewarpOpens(
        [](CDewarpParamsDlg& d)
        {
            d.OnTimer();
            // An angle of -120 is one notch toward the user; it changes the radius and leaves the
            // centre at 360, 288.
            QWheelEvent wheel(QPointF(5, 5), d.mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -120),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(&d, &wheel);
            QTest::mouseClick(d.OkButton(), Qt::LeftButton);
        });
    engine.ClearCalls();
    QTest::mouseClick(vp->SetButton(), Qt::LeftButton);
    EXPECT_EQ(Db("SELECT * FROM T_VIDEO_PROCESSING;"), "1000|1|1|1|0|0|CenterX=360;CenterY=288;Radius=218;");
    // Only the final call is compared: it must switch processing on again with the new circle, the
    // same text as in the database.
    const auto queued = engine.CallsStartingWith("SetVideoProcessingOptions");
    ASSERT_FALSE(queued.empty());
    EXPECT_EQ(queued.back(),
              "SetVideoProcessingOptions 1000 1 1 1 0 0 'CenterX=360;CenterY=288;Radius=218;'");

    vp->reject();
    Restart();
    // Start from 0 so that values Get did not fill in cannot pass.
    int32_t x = 0, y = 0, r = 0;
    Player(1000)->Dewarp().Get(&x, &y, &r);
    EXPECT_EQ(x, 360);
    EXPECT_EQ(y, 288);
    EXPECT_EQ(r, 218);
}

TEST_F(DisplayConfigDialogsTest, MotionSettingsAreSavedOnClosingAndKept)
{
    CPlayerWnd* player = Player(1000);
    MotionDetectorEngine& detector = player->Motion().Detector();
    // No row: the defaults.
    EXPECT_DOUBLE_EQ(detector.GetThreshold(), 25.5);
    EXPECT_DOUBLE_EQ(detector.GetSensitivity(), 1.0);
    EXPECT_DOUBLE_EQ(detector.GetSuppression(), 0.0);
    EXPECT_EQ(player->Motion().SkippedFrames(), 8);

    Showing(1000);
    player->ShowMotionConfig();
    QPointer<CMDConfig> dlg = qobject_cast<CMDConfig*>(player->MotionConfig());
    ASSERT_FALSE(dlg.isNull());
    player->ShowMotionConfig();
    EXPECT_EQ(player->MotionConfig(), dlg.data()) << "one dialog per player";
    // One key step moves the threshold from 25.5 to 26.0, and one step back lowers the sensitivity
    // from 1.0 to 0.99.
    QTest::keyClick(dlg->ThresholdSlider(), Qt::Key_Right);
    QTest::keyClick(dlg->SensitivitySlider(), Qt::Key_Left);
    // The slider counts in hundredths, so 25 is saved as a suppression of 0.25.
    dlg->SuppressionSlider()->setSliderPosition(25);
    dlg->SuppressionSlider()->triggerAction(QAbstractSlider::SliderMove);
    // Select the old number first, or the typed digits would be added to it.
    dlg->SkippedFramesEdit()->selectAll();
    QTest::keyClicks(dlg->SkippedFramesEdit(), "12");
    // The arguments are column and row of a cell 22 wide and 18 high. Cell (3, 0) is stored as 66,
    // 0, 88, 18 and cell (1, 2) as 22, 36, 44, 54.
    dlg->ZoneEdit()->SetCell(3, 0, true);
    dlg->ZoneEdit()->SetCell(1, 2, true);
    QTest::mouseClick(dlg->ApplyButton(), Qt::LeftButton);
    QTest::mouseClick(dlg->OkButton(), Qt::LeftButton);
    // The dialog is deleted later, not on the click. No event loop runs here, so the deferred
    // deletion is asked for by its type; the checks below depend on it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dlg.isNull());
    EXPECT_EQ(player->MotionConfig(), nullptr) << "the player forgets it";
    // The columns follow the order sensitivity, suppression, threshold, skipped frames, not the
    // order in which they were set above.
    EXPECT_EQ(Db("SELECT * FROM T_MOTION_DETECTOR;"), "1000|0.99|0.25|26.0|12");
    EXPECT_EQ(Db("SELECT MDZ_LEFT,MDZ_TOP,MDZ_RIGHT,MDZ_BOTTOM,MDZ_MD_ID FROM T_MOTION_DETECTOR_ZONE ORDER "
                 "BY MDZ_ID;"),
              "66|0|88|18|1000\n22|36|44|54|1000");

    // Clear zones and OK without Apply: the old zones are kept and saved.
    player->ShowMotionConfig();
    dlg = qobject_cast<CMDConfig*>(player->MotionConfig());
    ASSERT_FALSE(dlg.isNull());
    EXPECT_TRUE(dlg->ZoneEdit()->IsCellSelected(3, 0));
    // Clearing changes the dialog's grid alone until Apply hands it over, so leaving with Escape
    // keeps both stored zones.
    QTest::mouseClick(dlg->ClearZonesButton(), Qt::LeftButton);
    QTest::keyClick(dlg, Qt::Key_Escape);
    EXPECT_EQ(Db("SELECT COUNT(*) FROM T_MOTION_DETECTOR_ZONE WHERE MDZ_MD_ID = 1000;"), "2");

    Restart();
    // The earlier player and its detector belonged to the destroyed frame, so both are looked up
    // again.
    player = Player(1000);
    MotionDetectorEngine& again = player->Motion().Detector();
    EXPECT_DOUBLE_EQ(again.GetThreshold(), 26.0);
    EXPECT_DOUBLE_EQ(again.GetSensitivity(), 0.99);
    EXPECT_DOUBLE_EQ(again.GetSuppression(), 0.25);
    EXPECT_EQ(player->Motion().SkippedFrames(), 12);
    // Stop here if a zone is missing, since the next line reads the second one; its top is 2 * 18
    // = 36.
    ASSERT_EQ(again.GetZones().size(), 2u);
    EXPECT_EQ(again.GetZones()[1].m_top, 36);
    EXPECT_EQ(Db("SELECT COUNT(*) FROM T_MOTION_DETECTOR;"), "1") << "other displays have no row";
}

TEST_F(DisplayConfigDialogsTest, NoMotionDialogWithoutAReceiver)
{
    // The frame is already running when the receiver disappears, so the check has to happen when
    // the dialog is requested, not at start-up.
    engine.receiver = false;
    Player(1001)->ShowMotionConfig();
    EXPECT_EQ(Player(1001)->MotionConfig(), nullptr);
}
} // namespace
