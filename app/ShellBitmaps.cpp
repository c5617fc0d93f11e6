// Drawing of the program's own pictures.
#include "app/ShellBitmaps.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>

#include <algorithm>

QSize ShellBitmapSize(int resourceNumber)
{
    switch (resourceNumber)
    {
    case IDB_BIG_INFO:
        return {574, 325};
    case IDB_LOGO:
        return {198, 48};
    case IDB_SMALL_INFO:
        return {285, 161};
    default:
        return {};
    }
}

QImage MakeShellBitmap(int resourceNumber, const QString& productName)
{
    // An unknown number yields a default QSize, which is invalid, so the check below ends the call
    // with a null image before anything is painted.
    QSize size = ShellBitmapSize(resourceNumber);
    if (!size.isValid())
        return {};
    QImage image(size, QImage::Format_ARGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, size.height());
    sky.setColorAt(0.0, QColor(18, 42, 86));
    sky.setColorAt(1.0, QColor(6, 14, 30));
    p.fillRect(image.rect(), sky);
    // A beam across the picture: the product's mark.
    QLinearGradient beam(0, 0, size.width(), 0);
    beam.setColorAt(0.0, QColor(255, 214, 102, 0));
    beam.setColorAt(0.5, QColor(255, 214, 102, 200));
    beam.setColorAt(1.0, QColor(255, 214, 102, 0));
    // One fortieth of the height, but at least 2 pixels: 325 gives 8, 161 gives 4, and the logo's
    // 48 would give 1 and is raised to 2.
    const int beamHeight = std::max(2, size.height() / 40);
    p.fillRect(QRect(0, size.height() * 2 / 3, size.width(), beamHeight), beam);
    QFont font;
    font.setBold(true);
    // The logo's text takes half its height, 48 / 2 = 24 pixels; the larger pictures use a
    // seventh, 325 / 7 = 46 and 161 / 7 = 23.
    font.setPixelSize(std::max(10, size.height() / (resourceNumber == IDB_LOGO ? 2 : 7)));
    p.setFont(font);
    p.setPen(QColor(235, 240, 250));
    // The text box ends on the row where the beam starts, 216 for a height of 325.
    QRect textRect(0, 0, size.width(), size.height() * 2 / 3);
    p.drawText(textRect, Qt::AlignCenter | Qt::TextWordWrap, productName);
    p.end();
    return image;
}

QImage FlattenOnColourKey(const QImage& image)
{
    if (image.isNull())
        return {};
    QImage flat(image.size(), QImage::Format_RGB32);
    // RGB32 keeps no alpha, so partly transparent pixels end up as a fixed mix of their own colour
    // and the key.
    flat.fill(QColor(254, 0, 254));
    QPainter p(&flat);
    p.drawImage(0, 0, image);
    return flat;
}
