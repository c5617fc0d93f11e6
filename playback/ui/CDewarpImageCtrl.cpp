// The dewarping preview: picture, circle and the mouse events it reports.
#include "playback/ui/CDewarpImageCtrl.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

namespace
{
// Other buttons are dropped; left and right held together give both bits.
int ButtonsOf(Qt::MouseButtons buttons)
{
    int held = 0;
    if (buttons & Qt::LeftButton)
        held |= DewarpLeftButton;
    if (buttons & Qt::RightButton)
        held |= DewarpRightButton;
    return held;
}
} // namespace

CDewarpImageCtrl::CDewarpImageCtrl(QWidget* parent) : QWidget(parent)
{
    // Qt then skips erasing the background, so paintEvent has to cover the whole widget itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setObjectName(QStringLiteral("DewarpPreview"));
}

void CDewarpImageCtrl::SetPicture(const QImage& picture)
{
    m_picture = picture;
    // Matching the widget to the picture makes mouse positions equal picture pixels and leaves no
    // uncovered area. A null picture keeps the previous size.
    if (!m_picture.isNull())
        resize(m_picture.size());
    update();
}

// Emits no signal, so a handler of MouseEvent can call it without starting a loop.
void CDewarpImageCtrl::SetCircle(const SDewarpCircle& circle)
{
    m_circle = circle;
    update();
}

void CDewarpImageCtrl::SetScale(double horizontal, double vertical)
{
    m_scale = {horizontal, vertical};
    update();
}

void CDewarpImageCtrl::ShowCircle(bool show)
{
    m_circleShown = show;
    update();
}

void CDewarpImageCtrl::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (m_picture.isNull())
        painter.fillRect(rect(), palette().color(QPalette::Shadow));
    else
        painter.drawImage(0, 0, m_picture);
    SEllipseBox box;
    // The box is used only when DewarpEllipseBox succeeds; the outline is drawn even without a
    // picture.
    if (m_circleShown && DewarpEllipseBox(m_circle, m_scale, &box))
    {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Qt::white, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(QRectF(box.x, box.y, box.width, box.height));
    }
}

void CDewarpImageCtrl::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton && event->button() != Qt::RightButton)
        return QWidget::mousePressEvent(event);
    // Qt's buttons() already includes the button just pressed, so a left press with the right one
    // held reports both.
    emit MouseEvent(kButtonDown, ButtonsOf(event->buttons()), event->position().toPoint());
}

void CDewarpImageCtrl::mouseMoveEvent(QMouseEvent* event)
{
    emit MouseEvent(kMouseMove, ButtonsOf(event->buttons()), event->position().toPoint());
}

void CDewarpImageCtrl::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton && event->button() != Qt::RightButton)
        return QWidget::mouseReleaseEvent(event);
    // The second value is 0 even if the other button is still down.
    emit MouseEvent(kButtonUp, 0, event->position().toPoint());
}

void CDewarpImageCtrl::wheelEvent(QWheelEvent* event)
{
    const int delta = event->angleDelta().y();
    if (delta == 0)
        return QWidget::wheelEvent(event);
    // For the wheel the second value carries the signed vertical delta instead of button bits, so
    // receivers must look at the event kind first.
    emit MouseEvent(kWheel, delta, event->position().toPoint());
    // Accepting keeps the event from travelling on to the parent widget.
    event->accept();
}
