// The bitmap button.
#include "controls/CBmpButton.h"

#include <QBitmap>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QStyleOptionButton>

// Draws a push button from a cell of a picture strip and reports left presses and releases to its
// owner. SetButtonInfo must come first: it stores the description and cuts the strip into
// m_images, and until then paintEvent draws nothing. Painting goes in layers, background, image,
// text and border, with the static helpers working out index, position and text rectangle from
// their arguments alone. The mouse handlers let QPushButton act first and then emit Notify.
CBmpButton::CBmpButton(QWidget* parent) : QPushButton(parent), m_info(std::make_unique<BmpButtonInfo>())
{
    // The button does not promise to fill its whole area: masked pixels, or a description without
    // background, let what lies behind show through.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

CBmpButton::~CBmpButton() = default;

QColor CBmpButton::ColourFromRef(uint32_t ref)
{
    // Red sits in the low byte, so 0x00FF8000 gives red 0, green 128, blue 255.
    return QColor(ref & 0xFF, (ref >> 8) & 0xFF, (ref >> 16) & 0xFF);
}

bool CBmpButton::SetButtonInfo(const BmpButtonInfo& info, const QPixmap& strip)
{
    *m_info = info;
    // A forced index in the caller's description is dropped; its default of 0 would otherwise pin
    // the button to the first image.
    m_info->forcedImage = BmpButtonInfo::kFollowState;
    if (m_info->cellHeight == 0)
        m_info->cellHeight = m_info->cellWidth;
    // The old cells go before the strip is checked, so a failed call leaves an empty list rather
    // than none, and paintEvent still draws the other layers.
    m_images = std::make_unique<std::vector<QPixmap>>();
    if (strip.isNull() || m_info->cellWidth <= 0 || m_info->cellHeight <= 0)
        return false;
    QPixmap masked = strip;
    // Pixels equal to the mask colour become transparent. The mask is set on a copy, so the
    // caller's strip keeps its own.
    masked.setMask(strip.createMaskFromColor(ColourFromRef(m_info->maskColour), Qt::MaskInColor));
    // Whole cells are cut from the top row: a strip 100 wide with cells of 32 gives three, at 0,
    // 32 and 64, and the last 4 pixels are left out. The width check above keeps the step
    // positive.
    for (int x = 0; x + m_info->cellWidth <= masked.width(); x += m_info->cellWidth)
        m_images->push_back(masked.copy(x, 0, m_info->cellWidth, m_info->cellHeight));
    update();
    return true;
}

void CBmpButton::ResetInfo()
{
    *m_info = BmpButtonInfo{};
}

bool CBmpButton::SetForcedImage(int32_t index)
{
    if (m_info->forcedImage != index)
    {
        // The index is stored unchecked; paintEvent draws no image for one outside the strip.
        m_info->forcedImage = index;
        update();
    }
    return true;
}

int32_t CBmpButton::ImageIndex(const BmpButtonInfo& info, bool pressed, bool focused, bool disabled)
{
    if (info.forcedImage != BmpButtonInfo::kFollowState)
        return info.forcedImage;
    // The order decides when states overlap: a disabled button that is checked still gets the
    // pressed image.
    if (pressed)
        return info.pressedImage;
    if (focused)
        return info.focusedImage;
    if (disabled)
        return info.disabledImage;
    return info.normalImage;
}

QPoint CBmpButton::ImagePosition(const BmpButtonInfo& info, QSize item)
{
    if (!info.centreImage)
        return QPoint(0, 0);
    // An image 32 wide in an item 100 wide starts at 34. A larger image stays at 0 instead of
    // moving to a negative offset.
    const int x = info.cellWidth < item.width() ? (item.width() - info.cellWidth) / 2 : 0;
    const int y = info.cellHeight < item.height() ? (item.height() - info.cellHeight) / 2 : 0;
    return QPoint(x, y);
}

QRect CBmpButton::TextRect(const BmpButtonInfo& info, const QRect& item)
{
    // Edges one past the last pixel: right - 2 and bottom - 2 of the item.
    const int right = item.x() + item.width() - 2;
    const int bottom = item.y() + item.height() - 2;
    const int itemBottom = item.y() + item.height();
    // With an item at y 0 and 40 high, textTop -12 gives top 28, and the height comes to 38 - 28 =
    // 10.
    const int top = info.textTop < 0 ? itemBottom + info.textTop : item.y() + info.textTop;
    const int left = item.x() + info.textLeft;
    return QRect(left, top, right - left, bottom - top);
}

void CBmpButton::paintEvent(QPaintEvent*)
{
    if (!m_images)
        return;
    QPainter painter(this);
    const QRect item = rect();
    // A checked button looks the same as one held down.
    const bool pressed = isDown() || isChecked();
    const bool focused = hasFocus();
    const bool disabled = !isEnabled();

    // Qt's plain "windows" style stands for the unthemed look; every other
    // style draws a themed background and no border.
    const bool themed = style()->name().compare(QLatin1String("windows"), Qt::CaseInsensitive) != 0;
    bool drewThemed = false;
    if (!m_info->noBackground)
    {
        if (themed)
        {
            QStyleOptionButton option;
            option.initFrom(this);
            option.rect = item;
            if (pressed && !disabled)
                option.state |= QStyle::State_Sunken;
            else
                option.state |= QStyle::State_Raised;
            // Focus is shown through the style's hover look.
            if (focused && !disabled)
                option.state |= QStyle::State_MouseOver;
            // The bevel element carries no label, so the text is left to the step below.
            style()->drawControl(QStyle::CE_PushButtonBevel, &option, &painter, this);
            drewThemed = true;
        }
        else
        {
            painter.fillRect(item, palette().color(QPalette::Button));
        }
    }

    const int32_t index = ImageIndex(*m_info, pressed, focused, disabled);
    // The sign is tested before the cast, since a negative index would turn into a huge unsigned
    // one.
    if (index >= 0 && static_cast<size_t>(index) < m_images->size())
        painter.drawPixmap(ImagePosition(*m_info, item.size()), (*m_images)[static_cast<size_t>(index)]);

    if (m_info->showText)
    {
        int flags = 0;
        const uint32_t f = m_info->textFormat;
        // Centre wins over right, and left applies when neither bit is set; the vertical flags
        // follow the same pattern.
        flags |= (f & BmpButtonInfo::kTextCentre)  ? Qt::AlignHCenter
                 : (f & BmpButtonInfo::kTextRight) ? Qt::AlignRight
                                                   : Qt::AlignLeft;
        flags |= (f & BmpButtonInfo::kTextVCentre)  ? Qt::AlignVCenter
                 : (f & BmpButtonInfo::kTextBottom) ? Qt::AlignBottom
                                                    : Qt::AlignTop;
        flags |= (f & BmpButtonInfo::kTextSingleLine) ? Qt::TextSingleLine : 0;
        flags |= (f & BmpButtonInfo::kTextWordBreak) ? Qt::TextWordWrap : 0;
        painter.setPen(ColourFromRef(m_info->textColour));
        painter.drawText(TextRect(*m_info, item), flags, text());
    }

    // With noBackground set no bevel was drawn, so a requested border appears under a themed style
    // too.
    if (m_info->border && !drewThemed)
    {
        // drawRect with a one-pixel pen covers one pixel more than the rectangle's size, so it is
        // shrunk to keep the frame inside the widget.
        const QRect r = item.adjusted(0, 0, -1, -1);
        if (m_info->flatBorder)
        {
            painter.setPen(palette().color(QPalette::Dark));
            painter.drawRect(r);
        }
        else
        {
            const QColor lit = palette().color(QPalette::Light);
            const QColor dark = palette().color(QPalette::Dark);
            // Swapping the light and dark edges makes the button look sunken while pressed.
            painter.setPen(pressed ? dark : lit);
            painter.drawLine(r.topLeft(), r.topRight());
            painter.drawLine(r.topLeft(), r.bottomLeft());
            painter.setPen(pressed ? lit : dark);
            painter.drawLine(r.bottomLeft(), r.bottomRight());
            painter.drawLine(r.topRight(), r.bottomRight());
        }
    }
}

void CBmpButton::mousePressEvent(QMouseEvent* event)
{
    QPushButton::mousePressEvent(event);
    if (event->button() == Qt::LeftButton && m_info->notifyMessage != 0 && parentWidget())
        emit Notify(m_info->notifyMessage, m_controlId, 1);
}

void CBmpButton::mouseReleaseEvent(QMouseEvent* event)
{
    // The release may click the button, and a click may close its window.
    const QPointer<CBmpButton> self(this);
    QPushButton::mouseReleaseEvent(event);
    // QPointer turns null when the button is deleted; past that point no member may be touched.
    if (!self)
        return;
    // There is no test of the pointer's position, so a release outside the button is reported as
    // well.
    if (event->button() == Qt::LeftButton && m_info->notifyMessage != 0 && parentWidget())
        emit Notify(m_info->notifyMessage, m_controlId, 0);
}
