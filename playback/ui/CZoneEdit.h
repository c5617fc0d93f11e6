// The zone editor of the motion-configuration dialog: a square grid of
// cells over a snapshot of the display; a drag with the left button toggles
// every cell of the block it spans. From the keyboard the arrow keys move
// the focused cell and Space toggles it. GUI thread.
#pragma once

#include "playback/ui/MotionZoneGrid.h"

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QWidget>

class CSnapshotSourceIfc;

class CZoneEdit : public QWidget
{
    Q_OBJECT
public:
    // `snapshot` (not owned) may be null: the grid lies on a dark ground.
    CZoneEdit(int cellsPerSide, CSnapshotSourceIfc* snapshot, QWidget* parent);

    bool IsCellSelected(int column, int row) const { return m_cells.IsCellSelected(column, row); }
    void SetCell(int column, int row, bool selected);
    void ClearCells();
    // Forgets the picture made from the snapshot; the next paint makes it again.
    void DropPicture();
    const CZoneCells& Cells() const { return m_cells; }
    CZoneCells& Cells() { return m_cells; }
    // The grid as the last paint laid it out (the widget's size decides it).
    QRect GridRect() const;
    // The cell under a point of the widget, the point first kept inside
    // the grid.
    QPoint CellAt(QPoint pos) const;
    bool HasPicture() const { return !m_picture.isNull(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    CZoneCells m_cells;
    CSnapshotSourceIfc* m_snapshot;
    QImage m_picture; // made once from the snapshot
    bool m_dragging = false;
    QPoint m_start;
    QPoint m_current;
    QPoint m_focusCell{0, 0};
};
