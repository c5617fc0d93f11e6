// The pan/tilt joystick.
#include "controls/CJoyEmu.h"

#include "controls/JoyMath.h"

#include <QPainter>
#include <QPolygon>

#include <algorithm>

// Turns the knob's place on a circular pad into a pan and a tilt speed. The geometry step fixes a
// square travel and a radius, and the other methods measure from that square's centre. A mouse
// point is hit-tested, snapped or constrained by the overrides here, while a key press builds its
// own target and then runs through the same constraint and state update. The painting reads only
// the stored travel and knob position, so both must be current before a repaint.
CJoyEmu::CJoyEmu(CJoyBaseCallback* callback, QPixmap enabledKnob, QPixmap disabledKnob, QWidget* parent)
    : CJoyBase(callback, std::move(enabledKnob), std::move(disabledKnob), QSize(49, 49), parent)
{
}

void CJoyEmu::ComputeGeometry()
{
    // The shorter side gives a square, so the pad stays round; on a wider or taller control the
    // rest is unused.
    const int side = std::min(width(), height());
    m_travel = JoyRect{0, 0, side, side};
    CentreKnob();
    // CentreKnob must run first, because the radius is read from the knob's rest position. With a
    // side of 149 and a 49 pixel knob the centre is 74, the knob's left edge rests at 50 and the
    // radius is 49.
    m_radius = m_knobPos.x() - m_travel.left - 1;
}

bool CJoyEmu::HitTest(QPoint p)
{
    const int cx = m_travel.CentreX();
    const int cy = m_travel.CentreY();
    const int dx = p.x() - cx;
    const int dy = p.y() - cy;
    // The centre's x doubles as the pad radius, which holds because the travel starts at 0. The
    // test is strict: with a side of 149 a point 73 pixels out hits and one 74 out misses, as do
    // the square's corners.
    return dx * dx + dy * dy < cx * cx;
}

void CJoyEmu::SnapToCentre(QPoint& p)
{
    const int dx = p.x() - m_travel.CentreX();
    const int dy = p.y() - m_travel.CentreY();
    const int half = GetKnobWidth() / 2;
    // The catch area is a circle of half the knob's width, edge included: for a 49 pixel knob a
    // press 24 pixels away snaps and one 25 away does not.
    if (dx * dx + dy * dy <= half * half)
    {
        p = QPoint(m_travel.CentreX(), m_travel.CentreY());
        MoveCursorTo(p);
    }
}

void CJoyEmu::ConstrainPoint(QPoint& p)
{
    // Kept so that the cursor is moved at the end only if the point was really changed.
    const QPoint before = p;
    const int cx = m_travel.CentreX();
    const int cy = m_travel.CentreY();
    const int kw = GetKnobWidth();
    const int kh = GetKnobHeight();
    if (m_axisLock == kHorizontalOnly)
    {
        p.setY(cy);
        // The inner max keeps the upper bound from falling below the lower one on a tiny pad,
        // which std::clamp does not allow. A side of 149 and a knob of 49 let x run from 24 to
        // 125.
        p.setX(std::clamp(p.x(), m_travel.left + kw / 2,
                          std::max(m_travel.left + kw / 2, m_travel.right - kw / 2)));
    }
    else if (m_axisLock == kVerticalOnly)
    {
        p.setX(cx);
        const int low = m_travel.top + kh / 2 + 1;
        p.setY(std::clamp(p.y(), low, std::max(low, m_travel.bottom - kh / 2 - 2)));
    }
    else
    {
        // Half a knob is taken off the pad radius: 74 - 24 leaves the centre 50 pixels of reach.
        p = JoyMath::ConstrainToCircle(p, QPoint(cx, cy), cx - kw / 2);
    }
    if (p != before)
        MoveCursorTo(p);
}

int CJoyEmu::OffsetToSpeed(int offset)
{
    return JoyMath::PadOffsetToSpeed(offset, m_radius, m_maximum);
}

void CJoyEmu::ComputeState(JoyState& state)
{
    const int dx = m_knobPos.x() + GetKnobWidth() / 2 - m_travel.CentreX();
    const int dy = m_knobPos.y() + GetKnobHeight() / 2 - m_travel.CentreY();
    state.panSpeed = OffsetToSpeed(dx);
    // The direction comes from the offset's sign, but a speed of 0 forces it to 0, so a small
    // offset that yields no speed reports no direction either.
    state.panDirection = state.panSpeed == 0 ? 0 : (dx < 0 ? -1 : 1);
    state.tiltSpeed = OffsetToSpeed(dy);
    // Screen y grows downward, so a knob above the centre has a negative dy and gives tilt
    // direction +1.
    state.tiltDirection = state.tiltSpeed == 0 ? 0 : (dy < 0 ? 1 : -1);
}

void CJoyEmu::SimulateKey(int dx, int dy, bool pressed)
{
    if (!isEnabled())
        return;
    // A release, or a 0 on an axis, leaves this centre value in place, so letting go needs no
    // branch of its own.
    QPoint target(m_travel.CentreX(), m_travel.CentreY());
    if (pressed)
    {
        // Integer halving: a radius of 49 moves the target 24 pixels. Two keys held together move
        // it 24 on both axes.
        if (dx == -1)
            target.setX(target.x() - m_radius / 2);
        else if (dx == 1)
            target.setX(target.x() + m_radius / 2);
        if (dy == -1)
            target.setY(target.y() + m_radius / 2);
        else if (dy == 1)
            target.setY(target.y() - m_radius / 2);
    }
    ConstrainPoint(target);
    PlaceKnobCentre(target);
    // The state is computed from the knob position, so the knob must be placed before this call.
    UpdateState(true);
    update();
}

void CJoyEmu::DrawItem(QPainter& painter)
{
    // Painted from back to front; the knob comes last so that it covers the cross and the arrows.
    DrawBackground(painter, rect());
    DrawPad(painter);
    DrawHook(painter);
    DrawKnobPicture(painter, m_knobPos.x(), m_knobPos.y());
}

void CJoyEmu::DrawPad(QPainter& painter)
{
    const QPalette& pal = palette();
    const QColor shadow = pal.color(QPalette::Dark);
    const int w = m_travel.Width();
    const int h = m_travel.Height();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(shadow);
    painter.setBrush(isEnabled() ? pal.color(QPalette::Base) : pal.color(QPalette::Button));
    // The half-pixel inset keeps the one pixel outline inside the travel when antialiased.
    painter.drawEllipse(QRectF(m_travel.left + 0.5, m_travel.top + 0.5, w - 1, h - 1));
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.drawLine(m_travel.left + w / 2, m_travel.top + h / 4, m_travel.left + w / 2,
                     m_travel.top + 3 * h / 4);
    painter.drawLine(m_travel.left + w / 4, m_travel.top + h / 2, m_travel.left + 3 * w / 4,
                     m_travel.top + h / 2);

    // Arrow heads 14 wide and 7 high, their bases an eighth of the travel
    // beyond the cross's ends, pointing outward.
    const QColor arrow = isEnabled() ? QColor(Qt::black) : shadow;
    painter.setPen(arrow);
    painter.setBrush(arrow);
    painter.setRenderHint(QPainter::Antialiasing);
    const int cx = m_travel.left + w / 2;
    const int cy = m_travel.top + h / 2;
    // For a height of 160 the cross runs from 40 to 120, the upper arrow's base lies at 20 with
    // its tip at 13, and the lower one's base at 140 with its tip at 147.
    const int up = m_travel.top + h / 4 - h / 8;
    const int down = m_travel.top + 3 * h / 4 + h / 8;
    const int left = m_travel.left + w / 4 - w / 8;
    const int right = m_travel.left + 3 * w / 4 + w / 8;
    painter.drawPolygon(QPolygon({QPoint(cx - 7, up), QPoint(cx + 7, up), QPoint(cx, up - 7)}));
    painter.drawPolygon(QPolygon({QPoint(cx - 7, down), QPoint(cx + 7, down), QPoint(cx, down + 7)}));
    painter.drawPolygon(QPolygon({QPoint(left, cy - 7), QPoint(left, cy + 7), QPoint(left - 7, cy)}));
    painter.drawPolygon(QPolygon({QPoint(right, cy - 7), QPoint(right, cy + 7), QPoint(right + 7, cy)}));
    painter.restore();
}
