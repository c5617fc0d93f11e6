// The position picker.
#include "controls/CPosCtrl.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

// Places a draggable rectangle in client pixels and converts it to and from logical units.
// CPosArea holds the numbers: SetArea fixes the scale, the permitted area and the rectangle,
// SetGrid the cell size, and Grab followed by DragTo moves the rectangle. CPosCtrl feeds it mouse
// events, paints from its getters and emits Notify after each drag step. Both setters work from
// the widget's size at the moment of the call, so they have to be called again after a resize.
void CPosArea::SetArea(int clientWidth, int clientHeight, int a, int b, int x, int y, int w, int h, int kind)
{
    if (a <= 0 || b <= 0)
        return;
    m_client = Box{0, 0, clientWidth, clientHeight};
    m_area = m_client;
    m_kind = kind;
    // With an odd height both halves include the middle row: a height of 101 gives an upper half
    // ending at 51 (exclusive) and a lower half starting at 50.
    if (kind == kUpperHalf)
        m_area.bottom = m_client.bottom / 2 + m_client.bottom % 2;
    else if (kind == kLowerHalf)
        m_area.top = m_client.bottom / 2;
    m_horzScale = static_cast<double>(clientWidth) / a;
    m_vertScale = static_cast<double>(clientHeight) / b;
    m_width = static_cast<int>(w * m_horzScale);
    m_height = static_cast<int>(h * m_vertScale);
    int left = static_cast<int>(x * m_horzScale + 0.5);
    int top = static_cast<int>(y * m_vertScale + 0.5);
    // The outer max decides when the rectangle is larger than the client, which puts it at 0.
    left = std::max(0, std::min(left, m_client.right - m_width));
    top = std::max(0, std::min(top, m_client.bottom - m_height));
    m_rect = Box{left, top, left + m_width, top + m_height};
}

void CPosArea::SetGrid(int clientWidth, int clientHeight, int columns, int rows)
{
    if (columns <= 0 || rows <= 0)
    {
        m_columns = m_rows = 0;
        m_cellWidth = m_cellHeight = 0;
        return;
    }
    m_columns = columns;
    m_rows = rows;
    // Rounds up only when the remainder is at least the quotient: 100 pixels in 8 columns give 12
    // (remainder 4), 23 in 6 give 4 (quotient 3, remainder 5).
    const auto cell = [](int size, int count)
    {
        const int quotient = size / count;
        return size % count >= quotient ? quotient + 1 : quotient;
    };
    m_cellWidth = cell(clientWidth, columns);
    m_cellHeight = cell(clientHeight, rows);
}

// Divides by the scale SetArea used and rounds, so a scale below one loses single units: at 0.5, x
// = 101 is placed at pixel 51 and read back as 102.
QPoint CPosArea::GetPosition() const
{
    return QPoint(static_cast<int>(m_rect.left / m_horzScale + 0.5),
                  static_cast<int>(m_rect.top / m_vertScale + 0.5));
}

bool CPosArea::Grab(QPoint p)
{
    if (p.x() < m_rect.left || p.x() >= m_rect.right || p.y() < m_rect.top || p.y() >= m_rect.bottom)
        return false;
    m_grab = QPoint(p.x() - m_rect.left, p.y() - m_rect.top);
    return true;
}

int CPosArea::SnapToCell(int value, int cell)
{
    if (cell <= 0)
        return value;
    // % keeps the sign of the value, so a negative remainder is first lifted into the range 0 to
    // cell - 1. With a cell of 10, 15 goes to 10, 16 to 20 and -3 to 0.
    int remainder = value % cell;
    if (remainder < 0)
        remainder += cell;
    return remainder <= cell / 2 ? value - remainder : value + cell - remainder;
}

void CPosArea::DragTo(QPoint p)
{
    int left = SnapToCell(p.x() - m_grab.x(), m_cellWidth);
    int top = SnapToCell(p.y() - m_grab.y(), m_cellHeight);
    // Clamping comes after snapping, so at an edge the area wins over the grid.
    left = std::max(m_area.left, std::min(left, m_area.right - m_width));
    top = std::max(m_area.top, std::min(top, m_area.bottom - m_height));
    m_rect = Box{left, top, left + m_width, top + m_height};
}

void CPosArea::Home()
{
    // Without a grid, fixed offsets stand in for one cell; in the lower half the vertical one is
    // measured up from the bottom.
    const int left = m_cellWidth > 0 ? m_cellWidth : 10;
    const int offset = m_cellHeight > 0 ? m_cellHeight : 5;
    const int top = m_kind == kLowerHalf ? m_client.bottom - offset - m_height : offset;
    m_rect = Box{left, top, left + m_width, top + m_height};
}

CPosCtrl::CPosCtrl(QWidget* parent) : QWidget(parent)
{
    // Qt then skips erasing the background, so paintEvent has to fill the whole client itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CPosCtrl::SetArea(int logicalWidth, int logicalHeight, int x, int y, int w, int h, int kind)
{
    m_geometry.SetArea(width(), height(), logicalWidth, logicalHeight, x, y, w, h, kind);
}

void CPosCtrl::SetGrid(int columns, int rows)
{
    m_geometry.SetGrid(width(), height(), columns, rows);
}

void CPosCtrl::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QPalette& pal = palette();
    const QRect client = rect();
    painter.fillRect(client, QColor(255, 255, 255));
    // Sunken edge.
    painter.setPen(pal.color(QPalette::Dark));
    painter.drawLine(client.topLeft(), client.topRight());
    painter.drawLine(client.topLeft(), client.bottomLeft());
    painter.setPen(pal.color(QPalette::Light));
    painter.drawLine(client.bottomLeft(), client.bottomRight());
    painter.drawLine(client.topRight(), client.bottomRight());

    const CPosArea& g = m_geometry;
    const CPosArea::Box& area = g.Area();
    const bool half = g.Kind() == CPosArea::kUpperHalf || g.Kind() == CPosArea::kLowerHalf;
    if (half)
    {
        painter.setPen(pal.color(QPalette::WindowText));
        painter.drawLine(0, height() / 2, width() - 1, height() / 2);
    }
    if (g.CellWidth() > 0 && g.CellHeight() > 0)
    {
        painter.setPen(QPen(QColor(224, 224, 224), 1));
        const int from = area.top + (g.Kind() == CPosArea::kLowerHalf ? 0 : 2);
        const int to = area.bottom - (g.Kind() == CPosArea::kUpperHalf ? 0 : 2);
        for (int i = 1; i < g.Columns(); ++i)
            painter.drawLine(g.CellWidth() * i, from, g.CellWidth() * i, to);
        // SetGrid counts rows over the full height, so a half area shows half of them.
        const int rows = half ? g.Rows() / 2 : g.Rows();
        for (int i = 1; i < rows; ++i)
            painter.drawLine(area.left + 2, area.top + g.CellHeight() * i, area.right - 2,
                             area.top + g.CellHeight() * i);
    }
    const CPosArea::Box& r = g.Rect();
    const QRect box(r.left, r.top, r.right - r.left, r.bottom - r.top);
    painter.fillRect(box, QColor(128, 128, 128));
    // Raised edge.
    painter.setPen(QColor(200, 200, 200));
    painter.drawLine(box.topLeft(), box.topRight());
    painter.drawLine(box.topLeft(), box.bottomLeft());
    painter.setPen(QColor(64, 64, 64));
    painter.drawLine(box.bottomLeft(), box.bottomRight());
    painter.drawLine(box.topRight(), box.bottomRight());
}

void CPosCtrl::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && m_geometry.Grab(event->position().toPoint()))
        m_dragging = true;
    event->accept();
}

void CPosCtrl::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_dragging)
        return;
    m_geometry.DragTo(event->position().toPoint());
    // Paints at once, so the new position is on screen before a directly connected receiver of
    // Notify runs.
    repaint();
    emit Notify(m_controlId, kMoved);
}

void CPosCtrl::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        m_dragging = false;
    event->accept();
}

void CPosCtrl::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
    {
        m_geometry.Home();
        update();
    }
    event->accept();
}
