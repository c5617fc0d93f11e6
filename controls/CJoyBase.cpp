// Dragging, reporting and the report timer shared by the joystick controls.
#include "controls/CJoyBase.h"

#include "controls/JoyMath.h"

#include <QCursor>
#include <QMouseEvent>
#include <QPainter>

// Turns mouse input into knob positions and reports the resulting state to the callback. BeginDrag
// starts either a drag with the left button held or a latched one after a right click. Moves only
// refresh m_state; the timer compares it with m_last and reports a difference, which limits how
// often the callback runs. EndDrag centres the knob and reports at once. Derived classes supply
// the geometry, the limits on the knob, the state computation and the painting.
CJoyBase::CJoyBase(CJoyBaseCallback* callback, QPixmap enabledKnob, QPixmap disabledKnob, QSize knobSize,
                   QWidget* parent)
    : QWidget(parent), m_knob(std::move(enabledKnob)), m_knobDisabled(std::move(disabledKnob)),
      m_defaultKnob(knobSize), m_callback(callback)
{
    // Qt then does not clear the widget before a paint, so DrawItem has to cover the whole area
    // itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // A latched drag needs moves that arrive with no button held.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
}

CJoyBase::~CJoyBase()
{
    m_timer.stop();
    // A latched drag may still hold the mouse. No last report goes out from here.
    if (m_grabbed)
        releaseMouse();
}

int CJoyBase::GetKnobWidth() const
{
    // The enabled picture sets the size even while the control is disabled.
    return m_knob.IsNull() ? m_defaultKnob.width() : m_knob.GetWidth();
}

int CJoyBase::GetKnobHeight() const
{
    return m_knob.IsNull() ? m_defaultKnob.height() : m_knob.GetHeight();
}

void CJoyBase::SetTravelWidth(int width)
{
    m_travel.right = m_travel.left + width;
    m_knobPos.setX(m_travel.CentreX() - GetKnobWidth() / 2);
}

void CJoyBase::SetTravelHeight(int height)
{
    m_travel.bottom = m_travel.top + height;
    m_knobPos.setY(m_travel.CentreY() - GetKnobHeight() / 2);
}

void CJoyBase::SetLabelLists(const QStringList* left, const QStringList* right)
{
    // Only the pointers are kept, so the lists must outlive their use by the control.
    m_leftLabels = left;
    m_rightLabels = right;
}

void CJoyBase::PlaceKnobCentre(QPoint centre)
{
    m_knobPos = centre - QPoint(GetKnobWidth() / 2, GetKnobHeight() / 2);
}

void CJoyBase::CentreKnob()
{
    m_knobPos = QPoint(m_travel.CentreX() - GetKnobWidth() / 2, m_travel.CentreY() - GetKnobHeight() / 2);
}

void CJoyBase::MoveCursorTo(QPoint point)
{
    // Setting the cursor causes a mouse move of its own; mouseMoveEvent uses the stored point to
    // drop it.
    m_ignoreNextMove = true;
    m_ignorePoint = point;
    QCursor::setPos(mapToGlobal(point));
}

void CJoyBase::UpdateState(bool reportBigChange)
{
    JoyState state;
    ComputeState(state);
    m_state = state;
    if (reportBigChange && JoyMath::IsBigChange(m_state, m_last))
        Report();
}

void CJoyBase::Report()
{
    if (m_callback)
        m_callback->OnJoyState(m_state);
    // Recorded even without a callback, so ReportIfChanged settles.
    m_last = m_state;
}

void CJoyBase::ReportIfChanged()
{
    if (!(m_state == m_last))
        Report();
}

void CJoyBase::BeginDrag(QPoint point, int mode)
{
    m_timer.start(kTickMilliseconds, this);
    setCursor(Qt::BlankCursor);
    if (mode == kLatchedRight)
    {
        // Without a button held the control keeps the mouse only by a grab.
        grabMouse();
        m_grabbed = true;
    }
    SnapToCentre(point);
    // The point is limited before the knob is placed, because the state is computed from the
    // knob's position.
    ConstrainPoint(point);
    PlaceKnobCentre(point);
    update();
    m_dragMode = mode;
    UpdateState(false);
    // The first state goes out at once instead of waiting for a tick.
    ReportIfChanged();
}

void CJoyBase::EndDrag()
{
    m_timer.stop();
    unsetCursor();
    if (m_grabbed)
    {
        releaseMouse();
        m_grabbed = false;
    }
    // Must come before UpdateState, which then computes the state of the centred knob. The timer
    // has stopped, so without the report below the receiver would keep the last speed.
    CentreKnob();
    m_dragMode = kIdle;
    update();
    UpdateState(false);
    ReportIfChanged();
}

void CJoyBase::DrawBackground(QPainter& painter, const QRect& rect)
{
    painter.fillRect(rect, palette().color(QPalette::Button));
}

void CJoyBase::DrawKnobPicture(QPainter& painter, int x, int y) const
{
    // The picture follows the enabled state; if that one is missing the plain knob is drawn, even
    // when the other exists.
    const CCISBitmap& picture = isEnabled() ? m_knob : m_knobDisabled;
    if (!picture.IsNull())
    {
        picture.DrawTransparent(painter, x, y, Qt::white);
        return;
    }
    // No picture from the owner: a plain raised knob with a grip line.
    const QRect r(x, y, GetKnobWidth(), GetKnobHeight());
    if (r.isEmpty())
        return;
    const QPalette& pal = palette();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(pal.color(QPalette::Shadow), 1));
    painter.setBrush(isEnabled() ? pal.color(QPalette::Button).lighter(108) : pal.color(QPalette::Button));
    painter.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    painter.setPen(QPen(isEnabled() ? pal.color(QPalette::Highlight) : pal.color(QPalette::Dark), 2));
    // The grip line crosses the knob's shorter side: upright on a wide knob, level on a tall one.
    if (r.width() >= r.height())
        painter.drawLine(QPointF(r.center().x() + 0.5, r.top() + 3),
                         QPointF(r.center().x() + 0.5, r.bottom() - 2));
    else
        painter.drawLine(QPointF(r.left() + 3, r.center().y() + 0.5),
                         QPointF(r.right() - 2, r.center().y() + 0.5));
    painter.restore();
}

void CJoyBase::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    DrawItem(painter);
}

void CJoyBase::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // ComputeGeometry may centre the knob, which would pull it away from the mouse during a drag.
    if (m_dragMode == kIdle)
        ComputeGeometry();
}

void CJoyBase::PressLeft(QPoint point)
{
    if (!HitTest(point))
        return;
    // A left press on the control also ends a latched drag.
    if (m_dragMode != kIdle)
        EndDrag();
    else
        BeginDrag(point, kDragLeft);
}

void CJoyBase::mousePressEvent(QMouseEvent* event)
{
    const QPoint point = event->position().toPoint();
    if (event->button() == Qt::LeftButton)
    {
        PressLeft(point);
    }
    else if (event->button() == Qt::RightButton && HitTest(point))
    {
        // A right press during a left drag changes nothing.
        if (m_dragMode == kIdle)
            BeginDrag(point, kLatchedRight);
        else if (m_dragMode == kLatchedRight)
            EndDrag();
    }
    event->accept();
}

void CJoyBase::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Qt delivers the second press of a quick pair as a double click, which would otherwise be
    // lost.
    if (event->button() == Qt::LeftButton)
        PressLeft(event->position().toPoint());
    event->accept();
}

void CJoyBase::mouseReleaseEvent(QMouseEvent* event)
{
    // Releasing a button does not end a latched drag; that takes another press.
    if (event->button() == Qt::LeftButton && m_dragMode == kDragLeft)
        EndDrag();
    event->accept();
}

void CJoyBase::mouseMoveEvent(QMouseEvent* event)
{
    QPoint point = event->position().toPoint();
    if (m_ignoreNextMove)
    {
        // Cleared by whichever move comes next, but only one at the stored point is dropped, so a
        // real move arriving first still counts.
        m_ignoreNextMove = false;
        if (point == m_ignorePoint)
            return;
    }
    if (m_dragMode == kIdle)
        return;
    ConstrainPoint(point);
    PlaceKnobCentre(point);
    UpdateState(false);
    update();
}

void CJoyBase::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    // A latched drag goes on without the focus, since it holds the mouse by its grab.
    if (m_dragMode == kDragLeft)
        EndDrag();
}

void CJoyBase::timerEvent(QTimerEvent* event)
{
    // Other timers of the widget go on to QWidget.
    if (event->timerId() == m_timer.timerId())
        ReportIfChanged();
    else
        QWidget::timerEvent(event);
}
