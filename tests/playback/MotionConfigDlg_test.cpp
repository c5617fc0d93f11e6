// The motion-configuration dialog: the cell-to-zone mapping, the block a
// drag toggles and the chart's columns as tables, then the dialog offscreen
// over a player window and a stand-in receiver.
#include "playback/ui/CMDConfig.h"

#include "playback/CDisplayFrame.h"
#include "playback/CPlayerWnd.h"
#include "playback/ui/CMotionChart.h"
#include "playback/ui/CZoneEdit.h"
#include "playback/ui/MotionZoneGrid.h"
#include "playback/ui/SnapshotSource.h"

#include "tests/playback/SingleDisplayTest.h"
#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace
{
// A cell is 22 wide and 18 high, and right and bottom are exclusive: cell (7, 9) starts at 7 x 22
// = 154 and 9 x 18 = 162 and ends where its neighbours start, at 176 and 180. The sixteen columns
// and rows therefore cover 352 by 288.
TEST(MotionZoneGrid, CellsMapToZonesOfTheLumaGridAndBack)
{
    struct Row
    {
        const char* name;
        int column, row;
        SZoneRect zone;
    } rows[] = {
        {"first cell", 0, 0, {0, 0, 22, 18}},   {"second column", 1, 0, {22, 0, 44, 18}},
        {"second row", 0, 1, {0, 18, 22, 36}},  {"last cell", 15, 15, {330, 270, 352, 288}},
        {"middle", 7, 9, {154, 162, 176, 180}},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(ZoneOfCell(r.column, r.row), r.zone);
        // Starting at -1, which is no cell, makes a call that leaves its outputs untouched fail
        // even for cell (0, 0).
        int c = -1, rr = -1;
        CellOfZone(r.zone, &c, &rr);
        EXPECT_EQ(c, r.column);
        EXPECT_EQ(rr, r.row);
    }
    // A stored zone that does not start on a cell's corner maps to the
    // cell holding its corner; one beyond the grid selects nothing.
    int c = -1, r = -1;
    // 43 / 22 and 35 / 18 both truncate to 1; the right and bottom edges play no part.
    CellOfZone({43, 35, 60, 50}, &c, &r);
    EXPECT_EQ(c, 1);
    EXPECT_EQ(r, 1);
    CZoneCells cells(16);
    // 352 / 22 and 288 / 18 are both 16, one past the last column and the last row.
    cells.SelectZones({{352, 0, 360, 18}, {0, 288, 22, 306}});
    EXPECT_TRUE(cells.Zones().empty());
}

TEST(MotionZoneGrid, ADragInvertsEveryCellOfItsBlock)
{
    CZoneCells cells(16);
    cells.SetCell(1, 1, true);
    cells.SetCell(3, 0, true);
    // The block spans columns 0 to 2 and rows 0 to 1. Cell (1, 1) was on and goes off, the other
    // five go on, and (3, 0) lies outside the block and stays on.
    cells.ToggleBlock(2, 1, 0, 0); // either way round
    const char* expected[] = {"1111", "1010"};
    for (int r = 0; r < 2; ++r)
    {
        std::string row;
        for (int c = 0; c < 4; ++c)
            row += cells.IsCellSelected(c, r) ? '1' : '0';
        EXPECT_EQ(row, expected[r]) << "row " << r;
    }
    // Zones come in row order.
    const auto zones = cells.Zones();
    ASSERT_EQ(zones.size(), 6u);
    EXPECT_EQ(zones[0], ZoneOfCell(0, 0));
    EXPECT_EQ(zones[3], ZoneOfCell(3, 0));
    EXPECT_EQ(zones[4], ZoneOfCell(0, 1));
    EXPECT_EQ(zones[5], ZoneOfCell(2, 1));
    // Outside the grid: not selected, not stored.
    cells.SetCell(16, 0, true);
    // If cells were indexed as row x 16 + column without a range check, (-1, 3) would land on cell
    // (15, 2) and raise the count, and (16, 0) would read the already selected cell (0, 1).
    cells.SetCell(-1, 3, true);
    EXPECT_FALSE(cells.IsCellSelected(16, 0));
    EXPECT_EQ(cells.Zones().size(), 6u);
    // Only columns and rows 14 and 15 of this block exist, so four cells are added to the six.
    cells.ToggleBlock(14, 14, 40, 40);
    EXPECT_TRUE(cells.IsCellSelected(15, 15));
    EXPECT_EQ(cells.Zones().size(), 10u);
}

// A column is a height and a flag for a level over the threshold. The height is level / threshold
// x plot height, truncated, so level 1 at threshold 3 in a plot 10 high gives 3. Levels above the
// threshold are capped at the plot height, and only they set the flag. One column takes one pixel
// of width, which is why width 0 gives no columns.
TEST(MotionZoneGrid, ChartColumns)
{
    struct Row
    {
        const char* name;
        std::deque<double> levels;
        double threshold;
        int width, height;
        std::vector<SChartColumn> columns;
    } rows[] = {
        {"threshold is the full scale", {0, 5, 10}, 10, 8, 20, {{0, false}, {10, false}, {20, false}}},
        {"a level equal to the threshold fills the plot in the normal pen",
         {25.5},
         25.5,
         8,
         33,
         {{33, false}}},
        {"above the threshold: full height, over", {30}, 25.5, 8, 33, {{33, true}}},
        {"heights truncate", {1}, 3, 8, 10, {{3, false}}},
        {"only the newest as many as the plot is wide",
         {1, 2, 3, 4, 5},
         10,
         3,
         10,
         {{3, false}, {4, false}, {5, false}}},
        {"threshold 0: positive levels full and over, 0 nothing",
         {0, 0.5, 7},
         0,
         8,
         12,
         {{0, false}, {12, true}, {12, true}}},
        {"negative threshold read as none", {2}, -1, 8, 12, {{12, true}}},
        {"empty plot", {1, 2}, 10, 0, 12, {}},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(MotionChartColumns(r.levels, r.threshold, r.width, r.height), r.columns);
    }
}

// Hands out the same image on every call and counts the starts, so a test can tell when the dialog
// asked for a new snapshot.
class CFixedSnapshot : public CSnapshotSourceIfc
{
public:
    explicit CFixedSnapshot(QImage image) : m_image(std::move(image)) {}
    void Start() override { ++starts; }
    QImage GetImage() override { return m_image; }
    int starts = 0;

private:
    QImage m_image;
};

// The dialog can delete itself on Escape, so it is held by a QPointer, which then turns null. The
// snapshot source belongs to the dialog, and snap may be used only while the dialog lives.
class MotionConfigDlgTest : public SingleDisplayTest
{
protected:
    void TearDown() override
    {
        // The dialog was given the player by reference, so it goes before the frame. Deleting a
        // null pointer is harmless when a test has already closed the dialog.
        delete dlg.data();
        frame.reset();
        QCoreApplication::sendPostedEvents();
    }
    MotionDetectorEngine& Detector() { return player->Motion().Detector(); }
    void Open(QImage snapshot = {})
    {
        auto source = std::make_unique<CFixedSnapshot>(snapshot);
        // The raw pointer has to be taken before the move below empties the unique_ptr.
        snap = source.get();
        dlg = new CMDConfig(*player, nullptr, std::move(source), nullptr);
        dlg->show();
    }
    // Copies the engine's zones into the type ZoneOfCell returns, keeping their order, so the two
    // can be compared directly.
    std::vector<SZoneRect> EngineZones()
    {
        std::vector<SZoneRect> out;
        for (const MotionZone& z : Detector().GetZones())
            out.push_back({z.m_left, z.m_top, z.m_right, z.m_bottom});
        return out;
    }

    QPointer<CMDConfig> dlg;
    CFixedSnapshot* snap = nullptr;
};

TEST_F(MotionConfigDlgTest, OpensWithTheDetectorsState)
{
    // The detector is set up before Open because the dialog takes over its state when it is built.
    // The factors appear as percentages, 1.5 as 150, and the threshold 25.5 is cut to 25 for the
    // whole-number slider.
    Detector().SetSensitivity(1.5);
    Detector().SetSuppression(0.25);
    Detector().SetThreshold(25.5);
    Detector().AddZone(22, 18, 44, 36);
    Detector().AddZone(330, 270, 352, 288);
    player->Motion().SetSkippedFrames(5);
    Open();
    EXPECT_EQ(snap->starts, 1);
    EXPECT_EQ(dlg->SensitivitySlider()->value(), 150);
    EXPECT_EQ(dlg->SuppressionSlider()->value(), 25);
    EXPECT_EQ(dlg->ThresholdSlider()->value(), 25);
    EXPECT_EQ(dlg->SensitivityLabel()->text(), "Sensitivity factor: 150%");
    EXPECT_EQ(dlg->SuppressionLabel()->text(), "Suppression factor: 25%");
    EXPECT_EQ(dlg->ThresholdLabel()->text(), "Motion threshold: 25");
    EXPECT_EQ(dlg->SkippedFramesEdit()->text(), "5");
    EXPECT_FALSE(dlg->EnableBox()->isChecked());
    EXPECT_TRUE(dlg->ZoneEdit()->IsCellSelected(1, 1));
    EXPECT_TRUE(dlg->ZoneEdit()->IsCellSelected(15, 15));
    EXPECT_EQ(dlg->ZoneEdit()->Cells().Zones().size(), 2u);
}

// The steps run on one dialog, so each row states the whole state left by those before it. The
// page step moves the slider from 25 to 35 but leaves the detector at 25.5; the arrow key then
// goes to 36 and passes that on.
TEST_F(MotionConfigDlgTest, LineStepsAndTheThumbActAtOncePageStepsDoNot)
{
    Detector().SetThreshold(25.5);
    Open();
    struct Step
    {
        const char* name;
        std::function<void()> act;
        double sensitivity, suppression, threshold;
        const char* thresholdLabel;
    } steps[] = {
        {"page step on the threshold", [&] { QTest::keyClick(dlg->ThresholdSlider(), Qt::Key_PageUp); }, 1.0,
         0.0, 25.5, "Motion threshold: 25"},
        {"then an arrow key takes the slider's place",
         [&] { QTest::keyClick(dlg->ThresholdSlider(), Qt::Key_Right); }, 1.0, 0.0, 36,
         "Motion threshold: 36"},
        {"sensitivity arrow", [&] { QTest::keyClick(dlg->SensitivitySlider(), Qt::Key_Left); }, 0.99, 0.0, 36,
         "Motion threshold: 36"},
        {"suppression thumb dragged",
         [&]
         {
             // Setting the position and then triggering SliderMove imitates a drag of the thumb
             // without depending on where the style draws it.
             dlg->SuppressionSlider()->setSliderPosition(40);
             dlg->SuppressionSlider()->triggerAction(QAbstractSlider::SliderMove);
         },
         0.99, 0.40, 36, "Motion threshold: 36"},
        {"a jump to the end waits", [&] { QTest::keyClick(dlg->SuppressionSlider(), Qt::Key_End); }, 0.99,
         0.40, 36, "Motion threshold: 36"},
    };
    for (const Step& s : steps)
    {
        SCOPED_TRACE(s.name);
        s.act();
        EXPECT_DOUBLE_EQ(Detector().GetSensitivity(), s.sensitivity);
        EXPECT_DOUBLE_EQ(Detector().GetSuppression(), s.suppression);
        EXPECT_DOUBLE_EQ(Detector().GetThreshold(), s.threshold);
        EXPECT_EQ(dlg->ThresholdLabel()->text(), s.thresholdLabel);
    }
    EXPECT_EQ(dlg->SuppressionLabel()->text(), "Suppression factor: 40%");
}

TEST_F(MotionConfigDlgTest, EnablingShowLevelAndSkippedFrames)
{
    Open();
    // The click aims near the left edge, where the indicator is, because a check box wider than
    // its text does not react over its empty part.
    QTest::mouseClick(dlg->EnableBox(), Qt::LeftButton, {}, QPoint(6, dlg->EnableBox()->height() / 2));
    EXPECT_TRUE(Detector().IsEnabled());
    EXPECT_EQ(engine.motion[1000].first, &CMotionHooks::MotionFrameCallback);
    QTest::keyClick(dlg->ShowLevelBox(), Qt::Key_Space);
    EXPECT_TRUE(player->Motion().ShowsLevel());

    // These steps also build on each other: 12 typed, 13 after the up key, 12 after the arrow
    // button, then 0. The value reaches the player while typing, without Apply.
    struct Step
    {
        const char* name;
        std::function<void()> act;
        int frames;
    } steps[] = {
        {"typed",
         [&]
         {
             dlg->SkippedFramesEdit()->selectAll();
             QTest::keyClicks(dlg->SkippedFramesEdit(), "12");
         },
         12},
        {"up key", [&] { QTest::keyClick(dlg->SkippedFramesEdit(), Qt::Key_Up); }, 13},
        {"down arrow", [&] { QTest::mouseClick(dlg->SpinDown(), Qt::LeftButton); }, 12},
        {"letters read as 0",
         [&]
         {
             dlg->SkippedFramesEdit()->selectAll();
             QTest::keyClicks(dlg->SkippedFramesEdit(), "ab");
         },
         0},
        {"not below 0", [&] { QTest::keyClick(dlg->SkippedFramesEdit(), Qt::Key_Down); }, 0},
    };
    for (const Step& s : steps)
    {
        SCOPED_TRACE(s.name);
        s.act();
        EXPECT_EQ(player->Motion().SkippedFrames(), s.frames);
    }

    // Disabling must also take the callback back out of the engine, not just stop the detector.
    QTest::mouseClick(dlg->EnableBox(), Qt::LeftButton, {}, QPoint(6, dlg->EnableBox()->height() / 2));
    EXPECT_FALSE(Detector().IsEnabled());
    EXPECT_EQ(engine.motion[1000].first, nullptr);
}

TEST_F(MotionConfigDlgTest, ZonesActOnApplyInRowOrderAndClearWaitsForApply)
{
    Detector().AddZone(0, 0, 22, 18);
    Open();
    CZoneEdit* edit = dlg->ZoneEdit();
    const QRect grid = edit->GridRect();
    const int cw = grid.width() / 16, ch = grid.height() / 16;
    // Aiming at a cell's middle keeps the mouse clear of the lines between cells and of rounding
    // in the cell size.
    auto centre = [&](int c, int r) { return QPoint(c * cw + cw / 2, r * ch + ch / 2); };
    // A drag from cell (2, 1) back to (0, 0) inverts the block: (0, 0) goes off.
    QTest::mousePress(edit, Qt::LeftButton, {}, centre(2, 1));
    QTest::mouseMove(edit, centre(1, 0));
    QTest::mouseRelease(edit, Qt::LeftButton, {}, centre(0, 0));
    EXPECT_FALSE(edit->IsCellSelected(0, 0));
    EXPECT_TRUE(edit->IsCellSelected(2, 1));
    EXPECT_EQ(EngineZones().size(), 1u) << "not before Apply";
    // From the keyboard: the focus cell is where the drag ended, (0, 0);
    // three steps right, two down and Space select (3, 2).
    edit->setFocus();
    for (Qt::Key k : {Qt::Key_Right, Qt::Key_Right, Qt::Key_Right, Qt::Key_Down, Qt::Key_Down, Qt::Key_Space})
        QTest::keyClick(edit, k);
    EXPECT_TRUE(edit->IsCellSelected(3, 2));
    QTest::mouseClick(dlg->ApplyButton(), Qt::LeftButton);
    const std::vector<SZoneRect> zones = EngineZones();
    // The drag covered six cells and switched (0, 0) off, leaving five; cell (3, 2) from the
    // keyboard makes six.
    ASSERT_EQ(zones.size(), 6u);
    EXPECT_EQ(zones.front(), ZoneOfCell(1, 0));
    EXPECT_EQ(zones.back(), ZoneOfCell(3, 2));
    // Each zone must come strictly after the one before, by top and then by left, which also rules
    // out duplicates.
    for (size_t i = 1; i < zones.size(); ++i)
        EXPECT_TRUE(zones[i - 1].top < zones[i].top ||
                    (zones[i - 1].top == zones[i].top && zones[i - 1].left < zones[i].left));

    QTest::mouseClick(dlg->ClearZonesButton(), Qt::LeftButton);
    EXPECT_TRUE(edit->Cells().Zones().empty());
    EXPECT_EQ(EngineZones().size(), 6u) << "the engine keeps its zones until Apply";
    QTest::keyClick(dlg, Qt::Key_Escape);
    // Deferred deletes are not carried out by themselves here, as no event loop is running; they
    // have to be sent by name.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dlg.isNull()) << "Escape closes and deletes the dialog";
    // Closing with Escape drops the pending clear, so the engine still has the zones of the last
    // Apply.
    EXPECT_EQ(EngineZones().size(), 6u);
}

TEST_F(MotionConfigDlgTest, TheTimerShowsTheSnapshotAndFeedsTheChart)
{
    QImage picture(360, 288, QImage::Format_RGB888);
    picture.fill(QColor(0, 200, 0));
    Open(picture);
    EXPECT_FALSE(dlg->SnapshotShown());
    Detector().SetThreshold(0); // the chart's scale is 0: drawn without a division by zero
    Detector().Enable(true);
    MotionFrame f;
    std::vector<uint8_t> luma(360 * 288, 10);
    f.m_data = luma.data();
    f.m_width = 360;
    f.m_height = 288;
    f.m_format = MotionLuma8;
    double level = 0;
    // The first Detect only primes the zone with its mean of 10. The second sees 50, a change of
    // 40, so the history holds 0 and 40.
    Detector().AddZone(0, 0, 22, 18);
    Detector().Detect(f, &level);
    std::fill(luma.begin(), luma.end(), 50);
    Detector().Detect(f, &level);
    // Calling the tick directly spares the test from waiting for the real timer.
    dlg->OnTimer();
    EXPECT_TRUE(dlg->SnapshotShown());
    EXPECT_EQ(dlg->Chart()->Levels(), Detector().GetHistory());
    EXPECT_EQ(dlg->Chart()->Threshold(), 0.0);
    const QImage chart = dlg->Chart()->grab().toImage();
    const QRect plot = dlg->Chart()->PlotRect();
    // Columns are drawn from the left, one pixel each: the priming level sits at the plot's left
    // edge and the level 40 one pixel further on. Two pixels below the top is reached only by a
    // column of nearly full height.
    EXPECT_EQ(chart.pixelColor(plot.left() + 1, plot.top() + 2), QColor(Qt::red))
        << "the level 40 over a 0 threshold";
    EXPECT_EQ(chart.pixelColor(plot.left(), plot.top() + 2), dlg->Chart()->palette().color(QPalette::Base))
        << "the priming level 0 draws nothing";
    const QImage zones = dlg->ZoneEdit()->grab().toImage();
    EXPECT_EQ(zones.pixelColor(110, 110), QColor(0, 200, 0)) << "the snapshot under the grid";
    // A refresh starts the source a second time and takes the old snapshot away, so a stale
    // picture is not mistaken for the new one.
    QTest::mouseClick(dlg->RefreshButton(), Qt::LeftButton);
    EXPECT_EQ(snap->starts, 2);
    EXPECT_FALSE(dlg->SnapshotShown());
}
} // namespace
