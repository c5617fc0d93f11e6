// On-screen text over the picture.
#include "playback/OsdPainter.h"

#include "media/OsdLayout.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QStringList>

#include <algorithm>
#include <cmath>

// Splits the text into lines, measures the widest in the chosen font, has the layout place a box
// of that size, then paints the box's visible part and the lines inside it.
void PaintOsd(QPainter& painter, const PemoOsd& osd, const QRect& picture)
{
    if (osd.text == nullptr || osd.text[0] == '\0' || picture.isEmpty())
        return;
    QStringList lines = QString::fromUtf8(osd.text).split(QLatin1Char('\n'));
    // Trailing line breaks would add empty rows to the box; blank lines between others stay.
    while (!lines.isEmpty() && lines.back().isEmpty())
        lines.pop_back();
    // Joined after the trimming, so trailing breaks do not become trailing spaces.
    if (osd.single_line != 0)
        lines = QStringList{lines.join(QLatin1Char(' '))};
    if (lines.isEmpty())
        return;

    const int32_t lineHeight = OsdLineHeight(osd.font_size, picture.height());
    const OsdMargins margins = OsdBoxMargins(picture.height());
    // The em size of the exporters' glyphs for the same line height.
    QFont font(QString::fromStdString(OsdFontFamily(osd.font_face)));
    font.setBold(true);
    font.setStyleStrategy(QFont::NoSubpixelAntialias);
    font.setPixelSize(OsdEmSize(lineHeight));
    const QFontMetrics metrics(font);
    int32_t textWidth = 0;
    for (const QString& line : lines)
        textWidth = std::max(textWidth, static_cast<int32_t>(metrics.horizontalAdvance(line)));
    const int32_t boxW = margins.left + textWidth + margins.right;
    const int32_t boxH = margins.top + static_cast<int32_t>(lines.size()) * lineHeight + margins.bottom;
    const OsdPlacement place =
        OsdPlaceBox(picture.width(), picture.height(), osd.x_permille, osd.y_permille, boxW, boxH);
    // The box can lie wholly outside the picture; then the painter is left untouched.
    if (place.visible.Empty())
        return;

    painter.save();
    // The lines are placed from the whole box, not from its visible part, so without the clip the
    // text of a box crossing the edge would run outside the picture.
    painter.setClipRect(picture);
    const QRect visible(picture.left() + place.visible.x, picture.top() + place.visible.y, place.visible.w,
                        place.visible.h);
    painter.fillRect(visible, QColor(0, 0, 0, 128));
    painter.setFont(font);
    painter.setPen(Qt::white);
    const int32_t x = picture.left() + place.box.x + margins.left;
    int32_t top = picture.top() + place.box.y + margins.top;
    // Centres the glyphs in their row: for a row of 30, ascent 20 and descent 6, the lead is 2 and
    // the baseline, which drawText takes, lies 22 below the row's top.
    const int32_t lead = (lineHeight - metrics.ascent() - metrics.descent()) / 2;
    for (const QString& line : lines)
    {
        painter.drawText(QPoint(x, top + lead + metrics.ascent()), line);
        top += lineHeight;
    }
    painter.restore();
}
