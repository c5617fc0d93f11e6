// The vertical one-axis joysticks.
#include "controls/CJoyEmu2D.h"

#include "controls/JoyMath.h"

#include <QPainter>

#include <algorithm>

// Drives one axis from a knob that slides up and down a narrow slot. Mouse points and simulated
// keys both end in a constrained knob position, from which the state is computed as a signed
// distance from rest. The base hands the resulting direction and speed to StoreAxis, and the zoom
// and focus variants differ in the pair of fields they write there. Painting goes in layers from
// the slot through the end icons to the knob.
CJoyEmu2D::CJoyEmu2D(CJoyBaseCallback* callback, QPixmap enabledKnob, QPixmap disabledKnob, QSize knobSize,
                     QWidget* parent)
    : CJoyBase(callback, std::move(enabledKnob), std::move(disabledKnob), knobSize, parent)
{
}

void CJoyEmu2D::ComputeGeometry()
{
    // The two extra pixels leave one on each side of the knob for the slot's sunken edge; a 19
    // pixel knob gives a slot 21 wide.
    m_travel = JoyRect{0, 0, GetKnobWidth() + 2, height()};
    CentreKnob();
}

bool CJoyEmu2D::HitTest(QPoint p)
{
    // The whole slot counts as a hit, not just the knob.
    return m_travel.Contains(p);
}

void CJoyEmu2D::SnapToCentre(QPoint& p)
{
    // This is the rectangle the knob covers at rest. With a height of 200 and a 19 x 43 knob it
    // spans y 79 to 121, and a press inside it starts from exactly zero offset.
    const QRect home(m_travel.CentreX() - GetKnobWidth() / 2, m_travel.CentreY() - GetKnobHeight() / 2,
                     GetKnobWidth(), GetKnobHeight());
    if (home.contains(p))
    {
        p = QPoint(m_travel.CentreX(), m_travel.CentreY());
        MoveCursorTo(p);
    }
}

void CJoyEmu2D::ConstrainPoint(QPoint& p)
{
    const int kh = GetKnobHeight();
    const int low = m_travel.top + kh / 2 + 1;
    p.setX(m_travel.CentreX());
    // For a height of 200 and a knob 43 high the centre may run from 22 to 177. The max keeps the
    // bounds in order when the slot is shorter than the knob. The cursor is not moved here, so the
    // mouse may stray sideways while the knob stays in the slot.
    p.setY(std::clamp(p.y(), low, std::max(low, m_travel.bottom - kh / 2 - 2)));
}

int CJoyEmu2D::OffsetToSpeed(int offset)
{
    return JoyMath::SlotOffsetToSpeed(offset, m_travel.Height(), GetKnobHeight(), m_maximum, m_steps);
}

void CJoyEmu2D::ComputeState(JoyState& state)
{
    // Rest top minus current top, so up is positive. With a height of 200 the rest top is 79; a
    // knob centred at y 50 has its top at 29 and gives 50, hence direction +1.
    const int d = m_travel.CentreY() - GetKnobHeight() / 2 - m_knobPos.y();
    const int speed = OffsetToSpeed(d);
    StoreAxis(state, speed == 0 ? 0 : (d > 0 ? 1 : -1), speed);
}

void CJoyEmu2D::SimulateKey(int dy, bool pressed)
{
    if (!isEnabled())
        return;
    QPoint target(m_travel.CentreX(), m_travel.CentreY());
    // A quarter of a 200 pixel travel is 50. With any other dy, or on a release, the target stays
    // at the centre.
    if (pressed && dy == 1)
        target.setY(target.y() - m_travel.Height() / 4);
    else if (pressed && dy == -1)
        target.setY(target.y() + m_travel.Height() / 4);
    ConstrainPoint(target);
    PlaceKnobCentre(target);
    UpdateState(true);
    update();
}

void CJoyEmu2D::DrawTravel(QPainter& painter, const QRect& area)
{
    QRect r = area.isEmpty() ? m_travel.ToQRect() : area;
    // The label band is cut off the bottom: a slot ending at y 199 with an 18 pixel band is drawn
    // down to 181.
    if (m_labelMode == kScaleBelow)
        r.setBottom(r.bottom() - m_labelBand);
    const QPalette& pal = palette();
    painter.fillRect(r, isEnabled() ? pal.color(QPalette::Base) : pal.color(QPalette::Button));
    // Sunken: shadow at top and left, highlight at bottom and right.
    painter.setPen(pal.color(QPalette::Dark));
    // QRect's right and bottom are the last pixels inside, so these lines fall within the filled
    // area.
    painter.drawLine(r.topLeft(), r.topRight());
    painter.drawLine(r.topLeft(), r.bottomLeft());
    painter.setPen(pal.color(QPalette::Light));
    painter.drawLine(r.bottomLeft(), r.bottomRight());
    painter.drawLine(r.topRight(), r.bottomRight());
}

void CJoyEmu2D::DrawKnob(QPainter& painter, const QRect& area)
{
    // The area supplies only the horizontal span; the vertical place follows the knob.
    const QRect r(area.left(), m_knobPos.y(), area.width(), GetKnobHeight());
    const QPalette& pal = palette();
    painter.fillRect(r, pal.color(QPalette::Button));
    painter.setPen(pal.color(QPalette::Light));
    painter.drawLine(r.topLeft(), r.topRight());
    painter.drawLine(r.topLeft(), r.bottomLeft());
    painter.setPen(pal.color(QPalette::Dark));
    painter.drawLine(r.bottomLeft(), r.bottomRight());
    painter.drawLine(r.topRight(), r.bottomRight());
    DrawKnobPicture(painter, m_knobPos.x(), m_knobPos.y());
}

void CJoyEmu2D::DrawItem(QPainter& painter)
{
    DrawBackground(painter, rect());
    DrawTravel(painter, QRect());
    DrawEndIcons(painter);
    DrawHook(painter);
    // Shrinking by one pixel all round keeps the knob's bevel off the slot's edge lines.
    DrawKnob(painter, m_travel.ToQRect().adjusted(1, 1, -1, -1));
}

void CJoyEndIcons::Draw(QPainter& painter, int travelHeight) const
{
    m_upper.DrawTransparent(painter, 3, 1, Qt::white);
    // An icon 45 high in a travel of 200 starts at 151 and ends at 195, leaving four rows free
    // below it.
    m_lower.DrawTransparent(painter, 3, travelHeight - 49, Qt::white);
}

CZoomJoy::CZoomJoy(CJoyBaseCallback* callback, QPixmap enabledKnob, QPixmap disabledKnob, QPixmap upperIcon,
                   QPixmap lowerIcon, QWidget* parent)
    : CJoyEmu2D(callback, std::move(enabledKnob), std::move(disabledKnob), QSize(19, 43), parent),
      m_icons(std::move(upperIcon), std::move(lowerIcon))
{
}

void CZoomJoy::StoreAxis(JoyState& state, int direction, int speed)
{
    // Only the zoom pair is written; the rest of the state keeps its values. The caller has
    // already set the direction to 0 for a zero speed.
    state.zoomDirection = direction;
    state.zoomSpeed = speed;
}

CFocusJoy::CFocusJoy(CJoyBaseCallback* callback, QPixmap enabledKnob, QPixmap disabledKnob, QPixmap upperIcon,
                     QPixmap lowerIcon, QWidget* parent)
    : CJoyEmu2D(callback, std::move(enabledKnob), std::move(disabledKnob), QSize(19, 43), parent),
      m_icons(std::move(upperIcon), std::move(lowerIcon))
{
}

void CFocusJoy::StoreAxis(JoyState& state, int direction, int speed)
{
    // Same contract as the zoom variant, but for the focus pair.
    state.focusDirection = direction;
    state.focusSpeed = speed;
}
