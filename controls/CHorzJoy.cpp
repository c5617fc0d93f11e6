// The horizontal one-axis joysticks.
#include "controls/CHorzJoy.h"

#include "controls/JoyMath.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>

#include <algorithm>
#include <cmath>

// Lays out, reads and paints joysticks whose knob moves along one horizontal line. During a drag
// ConstrainPoint limits the knob centre, then ComputeState measures its distance from the middle
// of the travel, turns that into a speed with OffsetToSpeed and files it through StoreAxis.
// OffsetToSpeed also leaves the signed speed in m_signedValue, from which DrawTicks picks the bold
// marks, so painting relies on the last computed state. The compact variant replaces the speed
// rule, the painting and the scale but shares the rest.
CHorzJoy::CHorzJoy(CJoyBaseCallback* callback, QPixmap enabledKnob, QPixmap disabledKnob, QSize knobSize,
                   QWidget* parent)
    : CJoyEmu2D(callback, std::move(enabledKnob), std::move(disabledKnob), knobSize, parent)
{
    m_font = font();
    m_font.setPixelSize(13);
    m_font.setWeight(QFont::Normal);
}

void CHorzJoy::ComputeGeometry()
{
    m_travel = JoyRect{0, 0, width(), height()};
    CentreKnob();
}

void CHorzJoy::ConstrainPoint(QPoint& p)
{
    const int kw = GetKnobWidth();
    p.setY(m_travel.CentreY());
    // Snapping comes before the clamp, so a grid point too close to an end is still pulled back
    // inside.
    if (m_snap)
        p.setX(JoyMath::SnapToStepGrid(p.x(), m_travel.Width(), m_steps));
    // With a travel from 0 to 200 and a 32-pixel knob, the centre stays between 17 and 182. When
    // the control is narrower than its knob the upper limit would fall below the lower, which
    // std::clamp does not allow; std::max then pins the centre to the lower one.
    const int low = m_travel.left + kw / 2 + 1;
    p.setX(std::clamp(p.x(), low, std::max(low, m_travel.right - kw / 2 - 2)));
}

int CHorzJoy::OffsetToSpeed(int offset)
{
    const int value =
        JoyMath::HorzOffsetToSpeed(offset, m_travel.Width(), GetKnobWidth(), m_maximum, m_steps, false);
    // The returned speed has no sign; the side is kept here for DrawTicks.
    m_signedValue = offset < 0 ? -value : value;
    return value;
}

void CHorzJoy::ComputeState(JoyState& state)
{
    // A 32-pixel knob at x 64 has its centre at 80, which is 20 left of a travel centre at 100, so
    // d is -20. The direction is 0 whenever the speed is 0, even if the knob is slightly off
    // centre.
    const int d = m_knobPos.x() + GetKnobWidth() / 2 - m_travel.CentreX();
    const int speed = OffsetToSpeed(d);
    StoreAxis(state, speed == 0 ? 0 : (d < 0 ? -1 : 1), speed);
}

// Only the pan pair is written; an override can file the same reading in another pair.
void CHorzJoy::StoreAxis(JoyState& state, int direction, int speed)
{
    state.panDirection = direction;
    state.panSpeed = speed;
}

QString CHorzJoy::Label(const QStringList* list, int index)
{
    // A missing or short list gives empty text, which DrawCentredText skips, so such steps get a
    // mark without a label.
    if (!list || index < 0 || index >= list->size())
        return QString();
    return list->at(index);
}

void CHorzJoy::DrawCentredText(QPainter& painter, int x, int top, const QString& text)
{
    if (text.isEmpty())
        return;
    // The width is measured with m_font but drawn with the painter's font, so callers set m_font
    // on the painter first.
    const QFontMetrics metrics(m_font);
    const int w = metrics.horizontalAdvance(text);
    painter.drawText(QRect(x - w / 2, top, w, metrics.height()), Qt::AlignCenter | Qt::TextSingleLine, text);
}

void CHorzJoy::DrawScale(QPainter& painter, const QRect& r)
{
    if (m_steps <= 0)
        return;
    // Half the knob's free way divided by the steps, rounded down: width 200, knob 32 and 8 steps
    // give 168 / 8 / 2 = 10 pixels.
    const int spacing = (m_travel.Width() - GetKnobWidth()) / m_steps / 2;
    const int xc = r.left() + r.width() / 2;
    painter.setFont(m_font);
    painter.setPen(QPen(palette().color(QPalette::ButtonText), 2));
    painter.drawLine(xc, r.top(), xc, r.top() + 5);
    // The right list starts with the centre label, so step i is entry i on the right but entry i -
    // 1 on the left.
    DrawCentredText(painter, xc, r.top() + 4, Label(m_rightLabels, 0));
    for (int i = 1; i <= m_steps; ++i)
    {
        const int length = i % 2 == 0 ? 5 : 3;
        painter.drawLine(xc - i * spacing, r.top(), xc - i * spacing, r.top() + length);
        painter.drawLine(xc + i * spacing, r.top(), xc + i * spacing, r.top() + length);
        DrawCentredText(painter, xc - i * spacing, r.top() + 4, Label(m_leftLabels, i - 1));
        DrawCentredText(painter, xc + i * spacing, r.top() + 4, Label(m_rightLabels, i));
    }
}

void CHorzJoy::DrawTicks(QPainter& painter, const QRect& r)
{
    if (m_steps <= 0)
        return;
    // Rounded to the nearest pixel here: the same 200, 32 and 8 give 10.5 and so 11.
    const int spacing =
        static_cast<int>(std::lround((m_travel.Width() / 2.0 - GetKnobWidth() / 2.0) / m_steps));
    const int xc = r.left() + r.width() / 2;
    const int cy = r.top() + r.height() / 2;
    // At least 1, since a step of 0 would show every mark as reached with the knob at rest. With
    // maximum 100 and 8 steps it is 12, so a signed value of -25 makes the first two left marks
    // bold (-12 and -24) but not the third (-36).
    const int stepValue = std::max(1, m_maximum / m_steps);
    const QPen reached(Qt::black, 3);
    const QPen plain(palette().color(QPalette::Disabled, QPalette::Text), 2);
    painter.setFont(m_font);
    painter.setPen(plain);
    painter.drawLine(xc, r.top() + 2, xc, r.bottom() - 2);
    for (int i = 1; i <= m_steps; ++i)
    {
        const int half = (i % 2 == 0 ? r.height() / 2 : r.height() / 4) - 2;
        const bool leftReached = m_signedValue <= -i * stepValue;
        const bool rightReached = m_signedValue >= i * stepValue;
        painter.setPen(leftReached ? reached : plain);
        painter.drawLine(xc - i * spacing, cy - half, xc - i * spacing, cy + half);
        painter.setPen(rightReached ? reached : plain);
        painter.drawLine(xc + i * spacing, cy - half, xc + i * spacing, cy + half);
    }
    painter.setPen(palette().color(QPalette::ButtonText));
    const int textTop = r.bottom() - QFontMetrics(m_font).height();
    DrawCentredText(painter, xc, textTop, Label(m_rightLabels, 0));
    // A second pass, so that the labels lie over all the marks.
    for (int i = 1; i <= m_steps; ++i)
    {
        DrawCentredText(painter, xc - i * spacing, textTop, Label(m_leftLabels, i - 1));
        DrawCentredText(painter, xc + i * spacing, textTop, Label(m_rightLabels, i));
    }
}

void CHorzJoy::DrawItem(QPainter& painter)
{
    DrawBackground(painter, rect());
    QRect travel = m_travel.ToQRect();
    QRect band;
    if (m_labelMode == kScaleBelow)
    {
        // QRect's bottom is its last row, hence the + 1: a 60-pixel travel with a 15-pixel band
        // gives the band rows 45 to 59 and leaves 0 to 44 to the slot.
        band = QRect(travel.left(), travel.bottom() - m_labelBand + 1, travel.width(), m_labelBand);
        travel.setBottom(band.top() - 1);
    }
    DrawTravel(painter, travel);
    if (m_labelMode == kScaleBelow)
        DrawScale(painter, band);
    else if (m_labelMode == kTicksInSlot)
        DrawTicks(painter, travel);
    DrawHook(painter);

    // The knob's box fills the height of the slot, so only the x of m_knobPos matters here; the
    // picture is centred in the box.
    const QRect box(m_knobPos.x(), travel.top(), GetKnobWidth(), travel.height());
    if (m_flatFrame)
    {
        const QColor grey = palette().color(QPalette::Disabled, QPalette::Text);
        painter.fillRect(box, palette().color(QPalette::Button));
        painter.setPen(QPen(grey, 3));
        painter.setBrush(Qt::NoBrush);
        // The inset keeps the 3-pixel line inside the box.
        painter.drawRect(box.adjusted(1, 1, -2, -2));
    }
    else
    {
        QStyleOptionButton option;
        option.initFrom(this);
        option.rect = box;
        option.state |= QStyle::State_Raised;
        style()->drawPrimitive(QStyle::PE_PanelButtonCommand, &option, &painter, this);
    }
    DrawKnobPicture(painter, m_knobPos.x(), box.top() + (box.height() - GetKnobHeight()) / 2);
}

// The 32 x 15 size counts only without an enabled picture; otherwise the picture's own size sets
// the travel limits.
CHorzJoyMinimal::CHorzJoyMinimal(CJoyBaseCallback* callback, QPixmap enabledKnob, QPixmap disabledKnob,
                                 QWidget* parent)
    : CHorzJoy(callback, std::move(enabledKnob), std::move(disabledKnob), QSize(32, 15), parent)
{
}

int CHorzJoyMinimal::OffsetToSpeed(int offset)
{
    // The last argument switches on the end zones, so the value can exceed m_maximum by one: 9 for
    // the jog control.
    const int value =
        JoyMath::HorzOffsetToSpeed(offset, m_travel.Width(), GetKnobWidth(), m_maximum, m_steps, true);
    m_signedValue = offset < 0 ? -value : value;
    return value;
}

void CHorzJoyMinimal::DrawItem(QPainter& painter)
{
    // Setting the travel size centres the knob again, so it waits for the end of a drag. A resize
    // during the drag is caught up by the next paint after it.
    if (m_dragMode == kIdle && (m_travel.Width() != width() || m_travel.Height() != height()))
    {
        SetTravelWidth(width());
        SetTravelHeight(height());
    }
    DrawBackground(painter, rect());
    const int b = std::max(GetKnobHeight(), m_knobDisabled.IsNull() ? 0 : m_knobDisabled.GetHeight());
    // The groove runs behind the middle of the knob: for a height of 15, b / 4 is 3, so it starts
    // 4 pixels down and is 6 high.
    DrawTravel(painter, QRect(m_travel.left, m_travel.top + b / 4 + 1, m_travel.Width(), 2 * (b / 4)));
    DrawScale(painter,
              QRect(m_travel.left, m_travel.top + b, m_travel.Width(), m_travel.bottom - m_travel.top - b));
    DrawHook(painter);
    DrawKnobPicture(painter, m_knobPos.x(), m_travel.top);
}

void CHorzJoyMinimal::DrawScale(QPainter& painter, const QRect& r)
{
    if (m_steps <= 0)
        return;
    const int xc = r.left() + r.width() / 2;
    const int spacing = (m_travel.Width() - GetKnobWidth()) / m_steps / 2;
    // The marks take the three rows above the band, and the labels start at its top.
    const int y0 = r.top() - 3;
    const int bottom = r.top() + r.height();
    painter.setFont(m_font);
    const QColor text =
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText);
    // The centre line stops above its "0", which it would strike through.
    painter.setPen(QPen(Qt::black, 2));
    painter.drawLine(xc, y0, xc, std::min(bottom, y0 + 2));
    painter.setPen(text);
    DrawCentredText(painter, xc, y0 + 3, Label(m_rightLabels, 0));
    for (int i = 1; i <= m_steps; ++i)
    {
        // Stops both sides once the left mark would fall outside the control.
        if (xc - i * spacing < 0)
            break;
        painter.setPen(text);
        DrawCentredText(painter, xc - i * spacing, y0 + 3, Label(m_leftLabels, i - 1));
        DrawCentredText(painter, xc + i * spacing, y0 + 3, Label(m_rightLabels, i));
        painter.setPen(QPen(Qt::black, 1));
        painter.drawLine(xc - i * spacing, y0, xc - i * spacing, y0 + 2);
        painter.drawLine(xc + i * spacing, y0, xc + i * spacing, y0 + 2);
    }
}
