// The logo button's size and drawing.
#include "app/CLogoButton.h"

#include <QPainter>
#include <QStyleOptionFocusRect>

CLogoButton::CLogoButton(QWidget* parent, const QString& picturePath)
    : QToolButton(parent), m_picture(picturePath)
{
    setObjectName(QStringLiteral("LogoButton"));
    setAutoRaise(true);
}

// Without a picture the button asks for no room at all.
QSize CLogoButton::sizeHint() const
{
    return m_picture.isNull() ? QSize(0, 0) : m_picture.size();
}

// The base class does not paint, so no button frame, text or icon appears. The picture is drawn
// unscaled at the top left, with the focus frame over it.
void CLogoButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (!m_picture.isNull())
        painter.drawImage(0, 0, m_picture);
    if (hasFocus())
    {
        QStyleOptionFocusRect option;
        option.initFrom(this);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
    }
}
