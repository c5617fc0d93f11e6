// The motion chart's drawing.
#include "playback/ui/CMotionChart.h"

#include "playback/ui/MotionZoneGrid.h"

#include <QPainter>
#include <qdrawutil.h>

// Draws the levels handed over by SetData as vertical lines, one pixel apart, with
// MotionChartColumns working out each height and colour. The widget is marked opaque, so
// paintEvent must fill its whole area first.
CMotionChart::CMotionChart(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setObjectName(QStringLiteral("MotionChart"));
}

void CMotionChart::SetData(const std::deque<double>& history)
{
    m_levels = history;
}

QRect CMotionChart::PlotRect() const
{
    return QRect(QPoint(1, 1), QPoint(width() - 1, height() - 1));
}

void CMotionChart::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Base));
    const QRect plot = PlotRect();
    // At 386 by 57 pixels this is 56 - 1 = 55. A full column runs from y 1 to 56, and the frame
    // drawn last covers row 56.
    const int plotHeight = plot.bottom() - plot.top();
    const std::vector<SChartColumn> columns =
        MotionChartColumns(m_levels, m_threshold, plot.width(), plotHeight);
    const QPen normal(palette().color(QPalette::Highlight), 1);
    const QPen over(Qt::red, 1);
    for (size_t k = 0; k < columns.size(); ++k)
    {
        if (columns[k].height <= 0)
            continue;
        const int x = plot.left() + static_cast<int>(k);
        painter.setPen(columns[k].over ? over : normal);
        painter.drawLine(x, plot.top() + plotHeight - columns[k].height, x, plot.top() + plotHeight);
    }
    qDrawShadePanel(&painter, rect(), palette(), true, 1);
}
