// The labelled slider: painting, dragging and the scroll notifications.
#include "controls/CLabeledSlider.h"

#include <QFocusEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionFocusRect>

#include <algorithm>

// Paints a slider whose thumb is as large as its label and handles the mouse itself instead of
// leaving it to QSlider. Positions and pixels are converted through a travel description built
// from the current range, widget size and thumb size. Each paint measures the thumb first, and the
// mouse handlers reuse that size until the next paint. A press may jump the thumb and then starts
// a drag, moves change the value, and the release ends it; all three post a queued notification
// with the value of that moment.
CLabeledSlider::CLabeledSlider(Qt::Orientation orientation, QWidget* parent) : QSlider(orientation, parent)
{
    // Qt then skips erasing the widget before a paint, so DrawBackground has to fill the full
    // rectangle.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
}

SliderMath::Travel CLabeledSlider::MakeTravel() const
{
    const bool horizontal = orientation() == Qt::Horizontal;
    // Built anew on each call because the label can change the thumb size between paints. Only the
    // size along the slider's axis matters here.
    return SliderMath::Travel{minimum(), maximum(), horizontal ? width() : height(), m_margin,
                              horizontal ? m_thumbWidth : m_thumbHeight};
}

int CLabeledSlider::ValueToPixel(int value) const
{
    // The result is the thumb's leading edge, not its centre; code that wants the centre adds half
    // the thumb.
    return static_cast<int>(SliderMath::ValueToPixel(MakeTravel(), value));
}

int CLabeledSlider::PixelToValue(int pixel) const
{
    // Expects a leading-edge pixel too, so callers first subtract the mouse's distance from that
    // edge.
    return static_cast<int>(SliderMath::PixelToValue(MakeTravel(), pixel));
}

void CLabeledSlider::SetPosClamped(int value)
{
    // Clamping happens before the value is handed to QSlider.
    setValue(static_cast<int>(SliderMath::Clamp(MakeTravel(), value)));
    // Requests a paint even when the value did not change.
    update();
}

bool CLabeledSlider::SetSelStart(int position)
{
    // Stores the mark without a repaint.
    m_selection.SetStart(position);
    return true;
}

bool CLabeledSlider::SetSelEnd(int position)
{
    m_selection.SetEnd(position);
    return true;
}

QString CLabeledSlider::GetLabel(int position) const
{
    // The spaces are measured with the digits and so pad the thumb. More digits make it wider,
    // which also shortens the travel of a horizontal slider.
    return QString::asprintf("   %d   ", position);
}

QRect CLabeledSlider::GetThumbRect() const
{
    // Centred across the slider and placed by value along it. Before the first paint the size is
    // the default 50 x 8.
    if (orientation() == Qt::Horizontal)
        return QRect(ValueToPixel(value()), (height() - m_thumbHeight) / 2, m_thumbWidth, m_thumbHeight);
    return QRect((width() - m_thumbWidth) / 2, ValueToPixel(value()), m_thumbWidth, m_thumbHeight);
}

const QFont& CLabeledSlider::ThumbFont() const
{
    // The pointer is used at paint time, so the font must outlive its use here or be replaced
    // through SetFont first.
    if (m_font)
        return *m_font;
    return parentWidget() ? parentWidget()->font() : font();
}

int CLabeledSlider::Coordinate(const QPointF& point) const
{
    return static_cast<int>(orientation() == Qt::Horizontal ? point.x() : point.y());
}

void CLabeledSlider::PostScroll(int code)
{
    // Captured now, so a receiver gets the position as it was when posted, even if the value has
    // moved on before delivery.
    const int position = value();
    // Using this object as the context drops calls still queued when the slider is destroyed.
    QMetaObject::invokeMethod(
        this, [this, code, position] { emit Scroll(code, position); }, Qt::QueuedConnection);
}

void CLabeledSlider::MeasureThumb(QPainter& painter)
{
    m_thumbText = GetLabel(value());
    const QFontMetrics metrics(painter.font());
    // An empty label is measured as one space so that the thumb keeps a text width.
    const QString text = m_thumbText.isEmpty() ? QStringLiteral(" ") : m_thumbText;
    // At least the margin and at most the widget: a text 70 wide in a slider 60 wide gives a thumb
    // of 60.
    m_thumbWidth = std::min(width(), std::max(metrics.horizontalAdvance(text), m_margin));
    m_thumbHeight = std::min(height(), std::max(metrics.height(), m_margin));
}

void CLabeledSlider::DrawBackground(QPainter& painter)
{
    // Covers every pixel, as the opaque paint attribute requires.
    painter.fillRect(rect(), palette().color(QPalette::Button));
    if (m_hasFocus)
    {
        QStyleOptionFocusRect option;
        option.initFrom(this);
        option.rect = rect();
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
    }
}

void CLabeledSlider::DrawTicks(QPainter& painter)
{
    // An interval of 0 must stop here, because the loop below would never advance.
    if (tickPosition() == NoTicks || tickInterval() <= 0)
        return;
    const bool horizontal = orientation() == Qt::Horizontal;
    const int across = horizontal ? height() : width();
    int from = 0;
    int to = across;
    if (tickPosition() == TicksBelow) // also right for vertical sliders
        from = across / 2;
    else if (tickPosition() == TicksAbove)
        to = across / 2;
    // Shifts each tick from the thumb's leading edge to its centre, so a tick marks where the
    // thumb's middle stands for that value.
    const int halfThumb = (horizontal ? m_thumbWidth : m_thumbHeight) / 2;
    const auto line = [&](int along, int a, int b)
    {
        if (horizontal)
            painter.drawLine(along, a, along, b);
        else
            painter.drawLine(a, along, b, along);
    };
    line(ValueToPixel(minimum()) + halfThumb, from, to);
    line(ValueToPixel(maximum()) + halfThumb, from, to);
    // The 64-bit counter cannot overflow when the interval is added near the top of the int range.
    // For 0 to 90 in steps of 25 this draws 25, 50 and 75; both ends are drawn above at full
    // length, and these are shorter by the margin at each end.
    for (int64_t tick = int64_t(minimum()) + tickInterval(); tick < maximum(); tick += tickInterval())
        line(ValueToPixel(static_cast<int>(tick)) + halfThumb, from + m_margin, to - m_margin);
}

void CLabeledSlider::DrawChannel(QPainter& painter)
{
    DrawTicks(painter);
    const bool horizontal = orientation() == Qt::Horizontal;
    QRect channel = rect();
    // A vertical slider gets a thin centred strip, inset by the margin at both ends; a horizontal
    // one uses the whole widget.
    if (!horizontal)
        channel =
            QRect((width() - m_channelThickness) / 2, m_margin, m_channelThickness, height() - 2 * m_margin);
    const QPalette& pal = palette();
    painter.fillRect(channel,
                     isEnabled() ? pal.color(QPalette::Base) : pal.color(QPalette::Window).darker(115));

    // Selection marks are laid out for horizontal sliders only.
    if (horizontal)
    {
        const int channelStart = channel.left();
        // One past the last pixel, unlike QRect::right().
        const int channelEnd = channel.left() + channel.width();
        const SliderMath::ChannelMarks marks =
            SliderMath::LayOutSelection(MakeTravel(), m_selection, channelStart, channelEnd);
        const QColor band = isEnabled() ? pal.color(QPalette::Highlight) : pal.color(QPalette::Dark);
        // The end is exclusive: a band from 40 to 60 fills pixels 40 to 59. An empty or reversed
        // band is skipped. The bars and letters are painted later so that they stay on top of it.
        if (marks.band && marks.bandTo > marks.bandFrom)
            painter.fillRect(QRect(int(marks.bandFrom), channel.top(), int(marks.bandTo - marks.bandFrom),
                                   channel.height()),
                             band);
        const auto colour = [](SliderMath::BarColour c)
        { return c == SliderMath::BarColour::Red ? QColor(240, 32, 32) : QColor(64, 64, 64); };
        painter.setPen(pal.color(QPalette::WindowText));
        // A box 10 pixels wide at x 0, moved to each letter's own position below.
        const QRect letterBox(0, channel.top(), 10, channel.height());
        if (marks.startBar)
            painter.fillRect(
                QRect(int(marks.startBarX), channel.top(), marks.startBarWidth, channel.height()),
                colour(marks.startColour));
        if (marks.startLetter)
            painter.drawText(letterBox.translated(int(marks.startLetterX), 0), Qt::AlignCenter,
                             QStringLiteral("A"));
        if (marks.endBar)
            painter.fillRect(QRect(int(marks.endBarX), channel.top(), 2, channel.height()),
                             colour(marks.endColour));
        if (marks.endLetter)
            painter.drawText(letterBox.translated(int(marks.endLetterX), 0), Qt::AlignCenter,
                             QStringLiteral("B"));
    }

    // Sunken edge.
    painter.setPen(pal.color(QPalette::Dark));
    // The edge lines come after the fills, which would otherwise paint over them.
    painter.drawLine(channel.topLeft(), channel.topRight());
    painter.drawLine(channel.topLeft(), channel.bottomLeft());
    painter.setPen(pal.color(QPalette::Light));
    painter.drawLine(channel.bottomLeft(), channel.bottomRight());
    painter.drawLine(channel.topRight(), channel.bottomRight());
}

void CLabeledSlider::DrawThumb(QPainter& painter)
{
    m_thumbRect = GetThumbRect();
    QStyleOptionButton option;
    option.initFrom(this);
    option.rect = m_thumbRect;
    // The thumb looks pressed for as long as the drag lasts.
    option.state |= m_tracking ? QStyle::State_Sunken : QStyle::State_Raised;
    // initFrom copies the widget's focus state; it is cleared because DrawBackground handles the
    // focus frame for the control as a whole.
    option.state &= ~QStyle::State_HasFocus;
    style()->drawControl(QStyle::CE_PushButtonBevel, &option, &painter, this);
    painter.setPen(Qt::black);
    painter.drawText(m_thumbRect.adjusted(0, 1, 0, -1), Qt::AlignCenter | Qt::TextSingleLine, m_thumbText);
}

void CLabeledSlider::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The font has to be set before measuring, since MeasureThumb reads the painter's metrics.
    // Measuring in turn comes before the channel and the thumb, which are both placed using the
    // thumb size.
    painter.setFont(ThumbFont());
    MeasureThumb(painter);
    DrawBackground(painter);
    DrawChannel(painter);
    DrawThumb(painter);
    DrawHook(painter);
}

void CLabeledSlider::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
    {
        // Ignoring the event lets Qt offer it to the parent widget.
        event->ignore();
        return;
    }
    // A slider that takes no focus leaves the keys where they went.
    if ((focusPolicy() & Qt::ClickFocus) != 0)
        setFocus(Qt::MouseFocusReason);
    const int coordinate = Coordinate(event->position());
    const bool horizontal = orientation() == Qt::Horizontal;
    if (!GetThumbRect().contains(event->position().toPoint()))
    {
        // Jump: the thumb's centre comes under the mouse.
        const int half = (horizontal ? m_thumbWidth : m_thumbHeight) / 2;
        // With a thumb 50 wide a click at 120 asks for a leading edge at 95.
        SetPosClamped(PixelToValue(coordinate - half));
    }
    m_tracking = true;
    // Taken from the thumb's actual place after the jump, since clamping or rounding may have put
    // it elsewhere. If its edge lands at 97 after a click at 120, the offset is 23, and a move to
    // 130 asks for 107. Grabbing the thumb itself therefore does not shift it.
    m_dragOffset = coordinate - ValueToPixel(value());
    // Shows the pressed thumb at once and measures it again for the new label.
    repaint();
    PostScroll(kThumbTrack);
    event->accept();
}

void CLabeledSlider::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_tracking)
    {
        event->ignore();
        return;
    }
    SetPosClamped(PixelToValue(Coordinate(event->position()) - m_dragOffset));
    // Posted for each move during a drag, even if the value stayed the same.
    PostScroll(kThumbTrack);
    event->accept();
}

void CLabeledSlider::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_tracking)
    {
        event->ignore();
        return;
    }
    // Cleared before the repaint so that the thumb is drawn raised. The notification is queued, so
    // its receiver already finds this drag over.
    m_tracking = false;
    repaint();
    PostScroll(kThumbPosition);
    event->accept();
}

bool CLabeledSlider::event(QEvent* event)
{
    // Qt sends this when the widget loses the mouse grab. Ending the drag here keeps later moves
    // from changing the value without a new press. The event still goes on to QSlider.
    if (event->type() == QEvent::UngrabMouse && m_tracking)
    {
        m_tracking = false;
        update();
    }
    return QSlider::event(event);
}

void CLabeledSlider::focusInEvent(QFocusEvent* event)
{
    // Set before the base handler, whose QWidget part requests the repaint that uses the flag.
    m_hasFocus = true;
    QSlider::focusInEvent(event);
}

void CLabeledSlider::focusOutEvent(QFocusEvent* event)
{
    m_hasFocus = false;
    QSlider::focusOutEvent(event);
}
