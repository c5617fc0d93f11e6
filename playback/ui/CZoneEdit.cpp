// The zone editor's drawing and input.
#include "playback/ui/CZoneEdit.h"

#include "playback/ui/SnapshotSource.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionFocusRect>
#include <qdrawutil.h>

#include <algorithm>

CZoneEdit::CZoneEdit(int cellsPerSide, CSnapshotSourceIfc* snapshot, QWidget* parent)
    : QWidget(parent), m_cells(cellsPerSide), m_snapshot(snapshot)
{
    // paintEvent fills the whole widget before drawing anything else, so Qt may skip erasing the
    // background. If that first fill were dropped, old pixels would show through.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    setObjectName(QStringLiteral("ZonesEditor"));
}

void CZoneEdit::SetCell(int column, int row, bool selected)
{
    // Coordinates outside the grid are ignored by the model. Cells changed through the non-const
    // Cells() are not repainted by it; this wrapper adds the update().
    m_cells.SetCell(column, row, selected);
    update();
}

void CZoneEdit::ClearCells()
{
    m_cells.ClearCells();
    update();
}

void CZoneEdit::DropPicture()
{
    // A null picture is what makes the next paintEvent ask the source again.
    m_picture = QImage();
    update();
}

QRect CZoneEdit::GridRect() const
{
    // Integer division gives all cells one size and leaves the remainder as a margin at the right
    // and bottom. With 16 cells and a width of 640, a cell is 639 / 16 = 39 wide and the grid 624.
    // The origin of 1 leaves room for the one-pixel frame.
    const int n = m_cells.CellsPerSide();
    const int left = 1, top = 1;
    return {left, top, n * ((width() - left) / n), n * ((height() - top) / n)};
}

QPoint CZoneEdit::CellAt(QPoint pos) const
{
    const QRect grid = GridRect();
    const int n = m_cells.CellsPerSide();
    const int cw = grid.width() / n, ch = grid.height() / n;
    // A widget with fewer pixels than cells on an axis has cells of size 0; leaving here avoids
    // dividing by zero below.
    if (cw <= 0 || ch <= 0)
        return {0, 0};
    // The pointer is held inside the grid shrunk by one pixel.
    const int x = std::clamp(pos.x(), grid.left() + 1, std::max(grid.left() + 1, grid.right() - 1));
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
    // not allow.
    const int y = std::clamp(pos.y(), grid.top() + 1, std::max(grid.top() + 1, grid.bottom() - 1));
    // With 16 cells 22 pixels wide, a pointer at x = 500 is held at 351 and gives column 15. The
    // min with n - 1 matters for tiny grids, where the clamped point can lie past the last cell.
    return {std::min(x / cw, n - 1), std::min(y / ch, n - 1)};
}

void CZoneEdit::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QColor face = palette().color(QPalette::Button);
    painter.fillRect(rect(), face);
    const QRect grid = GridRect();
    const int n = m_cells.CellsPerSide();
    const int cw = grid.width() / n, ch = grid.height() / n;

    // The source returns a null image until its picture has arrived, so each paint asks again
    // until one is there; after that the kept copy is used.
    if (m_picture.isNull() && m_snapshot != nullptr)
        m_picture = m_snapshot->GetImage();
    if (!m_picture.isNull())
    {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRect(0, 0, grid.width(), grid.height()), m_picture);
    }
    else
        painter.fillRect(grid, palette().color(QPalette::Shadow));

    painter.setPen(QPen(face, 1));
    for (int i = 1; i < n; ++i)
    {
        painter.drawLine(0, i * ch, grid.width(), i * ch);
        painter.drawLine(i * cw, 0, i * cw, grid.height());
    }
    painter.setPen(QPen(Qt::red, 1));
    painter.setBrush(Qt::NoBrush);
    // A one-pixel pen makes drawRect cover one pixel more than the given size. For a cell 22 wide,
    // the width of 19 covers pixels 1 to 20 and stays clear of the grid line at 22.
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
            if (m_cells.IsCellSelected(c, r))
                painter.drawRect(1 + c * cw, 1 + r * ch, cw - 2 - 1, ch - 2 - 1);
    if (m_dragging && cw > 0 && ch > 0)
    {
        // The drag may run in either direction, so the corners are sorted first. Columns 2 to 4 at
        // 22 pixels fill 45 to 109, just between the grid lines at 44 and 110.
        const QPoint a = CellAt(m_start), b = CellAt(m_current);
        const int c0 = std::min(a.x(), b.x()), c1 = std::max(a.x(), b.x());
        const int r0 = std::min(a.y(), b.y()), r1 = std::max(a.y(), b.y());
        QColor selection = palette().color(QPalette::Highlight);
        selection.setAlpha(128);
        painter.fillRect(QRect(c0 * cw + 1, r0 * ch + 1, (c1 - c0 + 1) * cw - 1, (r1 - r0 + 1) * ch - 1),
                         selection);
    }
    if (hasFocus() && cw > 0 && ch > 0)
    {
        QStyleOptionFocusRect option;
        option.initFrom(this);
        option.rect = QRect(m_focusCell.x() * cw + 2, m_focusCell.y() * ch + 2, cw - 3, ch - 3);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
    }
    // The frame comes last so that the picture and the grid lines cannot cover it.
    qDrawShadePanel(&painter, rect(), palette(), true, 1);
}

void CZoneEdit::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    // Widget points are kept rather than cells; CellAt turns them into cells at each paint and at
    // the release, using the size the widget has then.
    m_start = m_current = event->position().toPoint();
    m_dragging = true;
    update();
}

void CZoneEdit::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_dragging)
        return;
    m_current = event->position().toPoint();
    update();
}

void CZoneEdit::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_dragging)
        return QWidget::mouseReleaseEvent(event);
    // The model changes only here; until the release the block is just a preview. The end comes
    // from this event, not from the last move.
    const QPoint a = CellAt(m_start), b = CellAt(event->position().toPoint());
    m_cells.ToggleBlock(a.x(), a.y(), b.x(), b.y());
    // The arrow keys carry on from the cell where the drag ended.
    m_focusCell = b;
    m_dragging = false;
    update();
}

// Arrow keys stop at the edges without wrapping, and Space toggles a block of one cell. Other keys
// go to the base class, which ignores them so that the parent can handle them.
void CZoneEdit::keyPressEvent(QKeyEvent* event)
{
    const int n = m_cells.CellsPerSide();
    QPoint cell = m_focusCell;
    switch (event->key())
    {
    case Qt::Key_Left:
        cell.rx() = std::max(cell.x() - 1, 0);
        break;
    case Qt::Key_Right:
        cell.rx() = std::min(cell.x() + 1, n - 1);
        break;
    case Qt::Key_Up:
        cell.ry() = std::max(cell.y() - 1, 0);
        break;
    case Qt::Key_Down:
        cell.ry() = std::min(cell.y() + 1, n - 1);
        break;
    case Qt::Key_Space:
        m_cells.ToggleBlock(cell.x(), cell.y(), cell.x(), cell.y());
        break;
    default:
        return QWidget::keyPressEvent(event);
    }
    m_focusCell = cell;
    update();
}
