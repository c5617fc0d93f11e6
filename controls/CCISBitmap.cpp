// Transparent drawing through a colour mask.
#include "controls/CCISBitmap.h"

#include <QBitmap>
#include <QPainter>

// Builds the masked copy only when there is none yet or the colour differs from the last one, so
// repeated draws in one colour reuse it.
void CCISBitmap::DrawTransparent(QPainter& painter, int x, int y, QColor transparent) const
{
    if (m_picture.isNull())
        return;
    if (m_masked.isNull() || m_maskedColour != transparent)
    {
        m_masked = m_picture;
        m_masked.setMask(m_picture.createMaskFromColor(transparent, Qt::MaskInColor));
        m_maskedColour = transparent;
    }
    painter.drawPixmap(x, y, m_masked);
}
