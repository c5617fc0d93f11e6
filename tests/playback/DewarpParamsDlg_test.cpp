// The dewarping dialog: the circle's geometry as tables (the proposed
// circle, the preview's scale with empty sizes, the outline, drags and
// wheel turns), then the dialog offscreen over a stand-in snapshot.
#include "playback/ui/CDewarpParamsDlg.h"

#include "playback/ui/CDewarpImageCtrl.h"
#include "playback/ui/DewarpCircle.h"
#include "playback/ui/SnapshotSource.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace
{
// The centre is half of each side, rounded down, and the expected radii equal half the distance
// from the picture's corner to that centre, also rounded down. For 720x576 that is sqrt(360² +
// 288²) / 2 = 230.5, so 230. The 7x5 row shows that the halved sides are what counts: sqrt(3² +
// 2²) / 2 = 1.8 gives 1, while unhalved sides would give 2.
TEST(DewarpCircle, ProposedForASnapshot)
{
    struct Row
    {
        const char* name;
        int sw, sh;
        SDewarpCircle circle;
    } rows[] = {
        {"PAL picture", 720, 576, {360, 288, 230}},          {"square", 100, 100, {50, 50, 35}},
        {"odd sizes halve down", 7, 5, {3, 2, 1}},           {"zero-size picture", 0, 0, {0, 0, 0}},
        {"negative sizes read as empty", -4, -4, {0, 0, 0}},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(ProposedDewarpCircle(r.sw, r.sh), r.circle);
    }
}

// The scale is snapshot pixels per preview pixel, so 720 over 480 is 1.5. Each axis falls back to
// 1 on its own when either of its sizes is zero: with only the width empty, h is 1 while v is
// still 576/390.
TEST(DewarpCircle, PreviewScaleNeverDividesByZero)
{
    struct Row
    {
        const char* name;
        int sw, sh, pw, ph;
        double h, v;
    } rows[] = {
        {"snapshot larger", 720, 576, 480, 390, 1.5, 576.0 / 390},
        {"snapshot smaller", 240, 195, 480, 390, 0.5, 0.5},
        {"zero-size snapshot", 0, 0, 480, 390, 1.0, 1.0},
        {"zero-size preview", 720, 576, 0, 0, 1.0, 1.0},
        {"only the width empty", 0, 576, 480, 390, 1.0, 576.0 / 390},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        const SPreviewScale s = DewarpPreviewScale(r.sw, r.sh, r.pw, r.ph);
        EXPECT_DOUBLE_EQ(s.h, r.h);
        EXPECT_DOUBLE_EQ(s.v, r.v);
    }
}

// The box is the circle's bounding square divided by the scale on each axis. For the halved
// preview, x is (360 - 230) / 2 = 65, y is (288 - 230) / 2 = 29 and each side is 460 / 2 = 230.
// Unequal scales turn the circle into an ellipse. A negative radius or a zero scale gives no
// outline.
TEST(DewarpCircle, OutlineInPreviewPixels)
{
    struct Row
    {
        const char* name;
        SDewarpCircle circle;
        SPreviewScale scale;
        bool drawn;
        SEllipseBox box;
    } rows[] = {
        {"scale 1", {100, 80, 50}, {1, 1}, true, {50, 30, 100, 100}},
        {"halved preview", {360, 288, 230}, {2, 2}, true, {65, 29, 230, 230}},
        {"unequal scales", {100, 100, 20}, {2, 4}, true, {40, 20, 20, 10}},
        {"radius unset", {100, 100, -1}, {1, 1}, false, {}},
        {"scale 0", {100, 100, 20}, {0, 1}, false, {}},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        SEllipseBox box;
        ASSERT_EQ(DewarpEllipseBox(r.circle, r.scale, &box), r.drawn);
        // The box is compared only when an outline was reported; the refused rows carry no
        // expected box.
        if (!r.drawn)
            continue;
        EXPECT_DOUBLE_EQ(box.x, r.box.x);
        EXPECT_DOUBLE_EQ(box.y, r.box.y);
        EXPECT_DOUBLE_EQ(box.width, r.box.width);
        EXPECT_DOUBLE_EQ(box.height, r.box.height);
    }
}

// A drag works from the circle and the point given to Press, not from the previous move. The press
// is at (100, 100), so a move to (110, 95) is an offset of 10 and -5, multiplied by the preview
// scale: at {1.5, 2} the centre goes from (360, 288) to (375, 278).
TEST(DewarpCircle, DragAndWheel)
{
    const SDewarpCircle start{360, 288, 230};
    struct Row
    {
        const char* name;
        bool pressed;
        int x, y, buttons;
        SPreviewScale scale;
        bool moved;
        SDewarpCircle circle;
    } rows[] = {
        {"left moves the centre", true, 110, 95, DewarpLeftButton, {1, 1}, true, {370, 283, 230}},
        {"right changes the radius by the horizontal offset",
         true,
         110,
         95,
         DewarpRightButton,
         {1, 1},
         true,
         {360, 288, 240}},
        {"both buttons: the left wins",
         true,
         110,
         95,
         DewarpLeftButton | DewarpRightButton,
         {1, 1},
         true,
         {370, 283, 230}},
        {"offset follows the preview scale",
         true,
         110,
         95,
         DewarpLeftButton,
         {1.5, 2},
         true,
         {375, 278, 230}},
        {"radius never below 0", true, -200, 100, DewarpRightButton, {2, 2}, true, {360, 288, 0}},
        {"no button held", true, 110, 95, 0, {1, 1}, false, {}},
        {"no press", false, 110, 95, DewarpLeftButton, {1, 1}, false, {}},
    };
    for (const Row& r : rows)
    {
        // Each row gets a drag of its own, so no press carries over from one row to the next.
        SCOPED_TRACE(r.name);
        CDewarpDrag drag;
        if (r.pressed)
            drag.Press(100, 100, start);
        SDewarpCircle out;
        ASSERT_EQ(drag.Move(r.x, r.y, r.buttons, r.scale, &out), r.moved);
        if (r.moved)
            EXPECT_EQ(out, r.circle);
        drag.Release();
        // The same move that worked before the release must now be refused, whatever buttons it
        // reports as held.
        EXPECT_FALSE(drag.Move(r.x, r.y, r.buttons, r.scale, &out)) << "released";
    }

    // The radius changes by a tenth of the wheel delta: 120 gives 12 and 15 gives 1, the fraction
    // dropped. A turn of -12000 would take 1200 from 230 and stops at 0.
    struct Wheel
    {
        const char* name;
        int delta;
        int radius;
    } turns[] = {
        {"a notch forward adds 12", 120, 242},
        {"a notch back takes 12", -120, 218},
        {"a fine step of 15 adds 1", 15, 231},
        {"never below 0", -12000, 0},
    };
    for (const Wheel& w : turns)
    {
        SCOPED_TRACE(w.name);
        const SDewarpCircle out = DewarpWheel(start, w.delta);
        EXPECT_EQ(out.radius, w.radius);
        EXPECT_EQ(out.centerX, 360);
        EXPECT_EQ(out.centerY, 288);
    }
}

// A snapshot that is there at once, or never.
class CFixedSnapshot : public CSnapshotSourceIfc
{
public:
    // The counter is borrowed, not owned. The dialog takes the source over, so the test counts
    // Start calls through its own variable, which has to outlive the dialog.
    explicit CFixedSnapshot(QImage image, int* starts = nullptr) : m_image(std::move(image)), m_starts(starts)
    {
    }
    void Start() override
    {
        if (m_starts != nullptr)
            ++*m_starts;
    }
    // A null image stands for a picture that has not arrived, and it stays null however often the
    // dialog asks.
    QImage GetImage() override { return m_image; }

private:
    QImage m_image;
    int* m_starts;
};

QImage Picture(int w, int h)
{
    // A QImage made from a size alone has undefined pixels, hence the fill.
    QImage image(w, h, QImage::Format_RGB888);
    image.fill(QColor(0, 128, 0));
    return image;
}

// The text as the user sees it in the three fields, in the order centre x, centre y, radius, so
// that one string comparison covers all of them.
std::string Edits(const CDewarpParamsDlg& d)
{
    return (d.CenterXEdit()->text() + "," + d.CenterYEdit()->text() + "," + d.RadiusEdit()->text())
        .toStdString();
}

// The same layout as Edits, but taken from GetParams, which is what a caller of the dialog
// receives.
std::string Params(const CDewarpParamsDlg& d)
{
    int32_t x = 0, y = 0, r = 0;
    d.GetParams(&x, &y, &r);
    return std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(r);
}

// -1 marks a value as unset. Once a picture is there the dialog fills in the proposed circle, and
// the edit fields, GetParams and the preview must all agree on it.
TEST(DewarpParamsDlg, UnsetValuesOnAPalSnapshotProposeTheCentreAndRadius230)
{
    int starts = 0;
    CDewarpParamsDlg dlg(std::make_unique<CFixedSnapshot>(Picture(720, 576), &starts), nullptr);
    dlg.SetParams(-1, -1, -1);
    EXPECT_EQ(starts, 1) << "asked for a snapshot at once";
    // The timer handler is called directly, so the picture is picked up without running an event
    // loop or waiting.
    dlg.OnTimer();
    EXPECT_EQ(Edits(dlg), "360,288,230");
    EXPECT_EQ(Params(dlg), "360,288,230");
    EXPECT_TRUE(dlg.Preview()->CircleShown());
    EXPECT_EQ(dlg.Preview()->GetCircle(), (SDewarpCircle{360, 288, 230}));
    // The scale follows the real preview width, which is asked for and not assumed.
    EXPECT_DOUBLE_EQ(dlg.Preview()->Scale().h, 720.0 / dlg.PreviewSize().width());
    QTest::mouseClick(dlg.RefreshButton(), Qt::LeftButton);
    EXPECT_EQ(starts, 2);
}

// With no usable picture there is nothing to propose a circle from, so -1 must survive in the
// fields and no circle may show. The preview still holds a picture of its own, filled with the
// palette's shadow colour, and its scale falls back to 1.
TEST(DewarpParamsDlg, WithoutASnapshotThePreviewIsDarkAndUnsetValuesStay)
{
    for (const char* name : {"no source", "no picture yet", "zero-size picture"})
    {
        SCOPED_TRACE(name);
        std::unique_ptr<CSnapshotSourceIfc> source;
        if (std::string(name) != "no source")
            source = std::make_unique<CFixedSnapshot>(
                std::string(name) == "no picture yet" ? QImage() : QImage(0, 0, QImage::Format_RGB888));
        CDewarpParamsDlg dlg(std::move(source), nullptr);
        dlg.SetParams(-1, -1, -1);
        dlg.OnTimer();
        EXPECT_FALSE(dlg.Preview()->CircleShown());
        EXPECT_EQ(Edits(dlg), "-1,-1,-1");
        EXPECT_DOUBLE_EQ(dlg.Preview()->Scale().h, 1.0);
        const QImage shown = dlg.Preview()->Picture();
        ASSERT_FALSE(shown.isNull());
        EXPECT_EQ(shown.pixel(10, 10), dlg.palette().color(QPalette::Shadow).rgb());
        dlg.Preview()->grab(); // paints without a division by zero
    }
}

// Builds the event by hand so a test can state exactly which buttons are held. For a move the
// button is NoButton and only the held set counts; a press includes its own button in that set and
// a release no longer does. sendEvent delivers before it returns, so the result can be checked on
// the next line.
void SendMouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons held)
{
    QMouseEvent event(type, QPointF(pos), w->mapToGlobal(QPointF(pos)), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &event);
}

// The steps run on one dialog and build on each other: each expected text starts from the circle
// the step before left behind, so their order matters.
TEST(DewarpParamsDlg, MouseAndWheelMoveTheCircle)
{
    // This dialog is there only to learn the preview's size before the picture for the real one is
    // made.
    CDewarpParamsDlg probe(nullptr, nullptr);
    const QSize preview = probe.PreviewSize();
    // A snapshot of the preview's size: one preview pixel is one snapshot pixel.
    CDewarpParamsDlg dlg(std::make_unique<CFixedSnapshot>(Picture(preview.width(), preview.height())),
                         nullptr);
    // All three values are set, so the arriving picture must not replace them with a proposed
    // circle.
    dlg.SetParams(200, 150, 100);
    dlg.OnTimer();
    dlg.show();
    QWidget* p = dlg.Preview();
    struct Step
    {
        const char* name;
        std::function<void()> act;
        const char* edits;
    } steps[] = {
        {"left drag moves the centre",
         [&]
         {
             SendMouse(p, QEvent::MouseButtonPress, {100, 100}, Qt::LeftButton, Qt::LeftButton);
             // The offset is 30 and -10, which takes the centre from (200, 150) to (230, 140).
             SendMouse(p, QEvent::MouseMove, {130, 90}, Qt::NoButton, Qt::LeftButton);
             SendMouse(p, QEvent::MouseButtonRelease, {130, 90}, Qt::LeftButton, Qt::NoButton);
         },
         "230,140,100"},
        {"a move after the release changes nothing",
         [&] {
             // The left button is reported as held, but no press came before, so the dialog must
             // not take this as a drag.
             SendMouse(p, QEvent::MouseMove, {10, 10}, Qt::NoButton, Qt::LeftButton);
         },
         "230,140,100"},
        {"right drag changes the radius",
         [&]
         {
             SendMouse(p, QEvent::MouseButtonPress, {100, 100}, Qt::RightButton, Qt::RightButton);
             // Only the horizontal offset of -20 reaches the radius, 100 to 80; the 50 pixels
             // downwards are ignored.
             SendMouse(p, QEvent::MouseMove, {80, 150}, Qt::NoButton, Qt::RightButton);
             SendMouse(p, QEvent::MouseButtonRelease, {80, 150}, Qt::RightButton, Qt::NoButton);
         },
         "230,140,80"},
        {"both buttons held: the centre moves",
         [&]
         {
             SendMouse(p, QEvent::MouseButtonPress, {50, 50}, Qt::LeftButton, Qt::LeftButton);
             // The second press comes at the same point while the left button is held. The drag
             // must go on from there with the left button winning: (10, 20) is added to the centre
             // and the radius stays 80.
             SendMouse(p, QEvent::MouseButtonPress, {50, 50}, Qt::RightButton,
                       Qt::LeftButton | Qt::RightButton);
             SendMouse(p, QEvent::MouseMove, {60, 70}, Qt::NoButton, Qt::LeftButton | Qt::RightButton);
             SendMouse(p, QEvent::MouseButtonRelease, {60, 70}, Qt::RightButton, Qt::LeftButton);
             SendMouse(p, QEvent::MouseButtonRelease, {60, 70}, Qt::LeftButton, Qt::NoButton);
         },
         "240,160,80"},
        {"one wheel notch back shrinks the radius by 12",
         [&]
         {
             // The notch is in the angle delta, the fourth argument; the pixel delta before it is
             // left empty.
             QWheelEvent wheel(QPointF(5, 5), dlg.mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -120),
                               Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
             QCoreApplication::sendEvent(p, &wheel);
         },
         "240,160,68"},
        {"typed values and Set",
         [&]
         {
             // Selecting first makes the typed digits replace the old number instead of being
             // inserted into it.
             dlg.CenterXEdit()->selectAll();
             QTest::keyClicks(dlg.CenterXEdit(), "300");
             QTest::mouseClick(dlg.SetButton(), Qt::LeftButton);
         },
         "300,160,68"},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.name);
        step.act();
        EXPECT_EQ(Edits(dlg), step.edits);
        // The circle in the preview must match the fields after each step, whether the mouse, the
        // wheel or the keyboard changed it.
        const SDewarpCircle c = dlg.Preview()->GetCircle();
        EXPECT_EQ(std::to_string(c.centerX) + "," + std::to_string(c.centerY) + "," +
                      std::to_string(c.radius),
                  step.edits);
    }
    QTest::mouseClick(dlg.CancelButton(), Qt::LeftButton);
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
}

// An empty field counts as not whole. Set and OK each warn once and change nothing, and OK also
// keeps the dialog open; once the field is corrected, Enter closes it with the new value.
TEST(DewarpParamsDlg, ANumberThatIsNotWholeStopsSetAndOk)
{
    CDewarpParamsDlg dlg(nullptr, nullptr);
    QStringList warnings;
    // Warnings are collected in a list, so the test can check both their text and their number.
    dlg.SetWarning([&](const QString& text) { warnings << text; });
    dlg.SetParams(10, 20, 30);
    dlg.show();
    dlg.RadiusEdit()->clear();
    QTest::mouseClick(dlg.SetButton(), Qt::LeftButton);
    EXPECT_EQ(warnings, QStringList{"Please enter an integer."});
    EXPECT_EQ(dlg.Preview()->GetCircle(), (SDewarpCircle{10, 20, 30})) << "circle unchanged";
    QTest::mouseClick(dlg.OkButton(), Qt::LeftButton);
    EXPECT_EQ(warnings.size(), 2);
    EXPECT_TRUE(dlg.isVisible()) << "OK refused";
    // The field was cleared above and is still empty, so the typed digits are its whole content.
    QTest::keyClicks(dlg.RadiusEdit(), "45");
    QTest::keyClick(dlg.RadiusEdit(), Qt::Key_Return);
    EXPECT_EQ(dlg.result(), QDialog::Accepted) << "Enter presses OK";
    EXPECT_EQ(Params(dlg), "10,20,45");
}
} // namespace
