// A window with every playback control, for looking at them: run under a
// real X server, it saves the window's picture to the PNG named on the
// command line and exits, or stays open without one.
#include "controls/CBmpButton.h"
#include "controls/CHorzJoy.h"
#include "controls/CJogCtrl.h"
#include "controls/CJoyEmu.h"
#include "controls/CJoyEmu2D.h"
#include "controls/CLocalTimeFormat.h"
#include "controls/CPosCtrl.h"
#include "controls/CTimeSlider.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

namespace
{
// Holds a jog's knob away from the centre, as during a drag.
void DragTo(QWidget& control, QPoint from, QPoint to)
{
    // The press has to come before the move to start the drag, and no release follows, so the knob
    // stays where it was pulled. sendEvent returns after delivery, which lets both events live on
    // the stack.
    QMouseEvent press(QEvent::MouseButtonPress, from, control.mapToGlobal(from), Qt::LeftButton,
                      Qt::LeftButton, {});
    QApplication::sendEvent(&control, &press);
    // Qt's move events name no button of their own; the held left button is passed in the button
    // state instead.
    QMouseEvent move(QEvent::MouseMove, to, control.mapToGlobal(to), Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(&control, &move);
}

QPixmap TransportStrip()
{
    // Play, pause, stop cells, 24 x 24, on a magenta ground.
    QPixmap strip(72, 24);
    // Has to match the mask colour given to the buttons in main, or the ground would show around
    // the symbols.
    strip.fill(Qt::magenta);
    QPainter p(&strip);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(40, 90, 160));
    p.drawPolygon(QPolygon({QPoint(7, 5), QPoint(19, 12), QPoint(7, 19)}));
    // Each symbol stays inside its own cell: the two bars lie between 24 and 48, the square
    // between 48 and 72.
    p.drawRect(30, 5, 4, 14);
    p.drawRect(38, 5, 4, 14);
    p.drawRect(54, 6, 12, 12);
    return strip;
}
} // namespace

int main(int argc, char** argv)
{
    // Must exist before any widget or pixmap is made, TransportStrip's included.
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Playback controls"));
    auto* grid = new QGridLayout(&window);

    // Controls are made without a parent; adding them to the grid makes them children of the
    // window, which then deletes them.
    auto* pad = new CJoyEmu(nullptr);
    pad->setFixedSize(120, 120);
    // Spans three rows, so the pad stands beside the horizontal joystick and the two jogs in
    // column 3.
    grid->addWidget(pad, 0, 0, 3, 1);
    auto* zoom = new CZoomJoy(nullptr);
    zoom->setFixedSize(40, 150);
    grid->addWidget(zoom, 0, 1, 3, 1);
    auto* focus = new CFocusJoy(nullptr);
    focus->setFixedSize(40, 150);
    grid->addWidget(focus, 0, 2, 3, 1);

    // The left list starts one step from the centre and the right list at the centre itself, so
    // "-2" is at index 1 but "2" at index 2, and the zero appears once.
    QStringList left{"", "-2", "", "-4", "", "-6", "", "-8", "", "-10"};
    QStringList right{"0", "", "2", "", "4", "", "6", "", "8", "", "10"};
    auto* horz = new CHorzJoy(nullptr, {}, {}, QSize(24, 20));
    horz->SetLabelMode(CJoyBase::kScaleBelow);
    horz->SetLabelLists(&left, &right);
    horz->setFixedSize(320, 44);
    grid->addWidget(horz, 0, 3);

    auto* jog = new CJogCtrl(nullptr);
    jog->setFixedSize(320, 34);
    grid->addWidget(jog, 1, 3);
    // The same jog again, dragged further down, so rest and deflection can be compared in one
    // picture.
    auto* jogHeld = new CJogCtrl(nullptr);
    jogHeld->setFixedSize(320, 34);
    grid->addWidget(jogHeld, 2, 3);

    auto* slider = new CLabeledSlider(Qt::Horizontal);
    slider->setRange(0, 100);
    slider->setValue(40);
    slider->SetSelStart(20);
    slider->SetSelEnd(70);
    slider->setFixedHeight(24);
    grid->addWidget(slider, 3, 0, 1, 4);

    auto* timeSlider = new CTimeSlider(Qt::Horizontal);
    // With the value 1800 added, this gives the same moment as the label at the bottom, so the two
    // can be checked against each other.
    timeSlider->SetTimeBase(1237849190 - 1800);
    timeSlider->setRange(0, 3600);
    timeSlider->setValue(1800);
    timeSlider->SetSelStart(600);
    timeSlider->SetSelEnd(5000); // past the range: no end mark
    timeSlider->setFixedHeight(24);
    grid->addWidget(timeSlider, 4, 0, 1, 4);

    auto* buttons = new QWidget;
    auto* row = new QHBoxLayout(buttons);
    BmpButtonInfo info;
    info.cellWidth = 24;
    // Full red and blue without green, the magenta that fills the strip.
    info.maskColour = 0x00FF00FF;
    info.centreImage = 1;
    for (int i = 0; i < 3; ++i)
    {
        auto* button = new CBmpButton;
        button->setFixedSize(32, 30);
        // One cell serves all four states: 0 is play, 1 pause and 2 stop.
        info.normalImage = info.pressedImage = info.focusedImage = info.disabledImage = i;
        button->SetButtonInfo(info, TransportStrip());
        row->addWidget(button);
    }
    auto* texted = new CBmpButton;
    texted->setFixedSize(90, 30);
    texted->setText(QStringLiteral("Export"));
    // Copied after the loop, so it still points at cell 2, the stop symbol. The text starts at 28,
    // clear of a 24-pixel cell.
    BmpButtonInfo textInfo = info;
    textInfo.centreImage = 0;
    textInfo.showText = 1;
    textInfo.textLeft = 28;
    textInfo.textFormat = BmpButtonInfo::kTextVCentre | BmpButtonInfo::kTextSingleLine;
    textInfo.textColour = 0x00202020;
    textInfo.border = 1;
    texted->SetButtonInfo(textInfo, TransportStrip());
    row->addWidget(texted);
    row->addStretch();
    grid->addWidget(buttons, 5, 0, 1, 4);

    auto* pos = new CPosCtrl;
    // A quarter of the 720 x 576 area set below in each direction, so the proportions match.
    pos->setFixedSize(180, 144);
    grid->addWidget(pos, 6, 0, 1, 3);
    const CLocalTimeFormat format;
    auto* when = new QLabel(QStringLiteral("Local time: ") + format.FormatDateTime(1237849190) +
                            QStringLiteral("\nFormat: ") + format.DateTimeFormat());
    grid->addWidget(when, 6, 3);

    window.show();
    pos->SetArea(720, 576, 40, 400, 200, 60, CPosArea::kLowerHalf);
    pos->SetGrid(20, 16);
    // Starts at the middle of the 320-pixel jog and pulls 100 pixels to the right. It comes after
    // show, when the layout has placed the control.
    DragTo(*jogHeld, QPoint(160, 8), QPoint(260, 8));

    if (argc > 1)
    {
        const QString path = QString::fromLocal8Bit(argv[1]);
        // The delay lets the event loop lay out and paint the window before it is grabbed. The
        // path is captured by value because it is gone when this block ends; window and app
        // outlive the event loop.
        QTimer::singleShot(200, &app,
                           [&window, &app, path]
                           {
                               window.grab().save(path);
                               app.quit();
                           });
    }
    return app.exec();
}
