// A position picker: a small grey rectangle that the user drags inside a
// white area, optionally kept to the upper or lower half and snapped to a
// grid; its position is read in logical units (the picture's, for placing a
// text block on it).
#pragma once

#include <QRect>
#include <QWidget>

// The picker's geometry, apart from the widget. Rectangles are held with
// right and bottom one past the last pixel.
class CPosArea
{
public:
    // Area kinds.
    static constexpr int kWhole = 0;
    static constexpr int kUpperHalf = 1;
    static constexpr int kLowerHalf = 2;

    struct Box
    {
        int left = 0, top = 0, right = 0, bottom = 0;
        bool operator==(const Box&) const = default;
    };

    // Maps a logical area of `logicalWidth` x `logicalHeight` onto a client
    // of `clientWidth` x `clientHeight` and places the rectangle at (x, y)
    // with size (w, h) in logical units, flush with an edge it would cross.
    // A logical size of zero or less leaves everything unchanged.
    void SetArea(int clientWidth, int clientHeight, int logicalWidth, int logicalHeight, int x, int y, int w,
                 int h, int kind);
    // Grid for drawing and snapping; 0 for either turns it off.
    void SetGrid(int clientWidth, int clientHeight, int columns, int rows);
    // The rectangle's top-left in logical units.
    QPoint GetPosition() const;
    // Whether a press at `point` grabs the rectangle; remembers the offset.
    bool Grab(QPoint point);
    // Moves the rectangle for a drag to `point`: snapped to the grid, kept
    // inside the area.
    void DragTo(QPoint point);
    // Back to the home position of a double click.
    void Home();

    const Box& Rect() const { return m_rect; }
    const Box& Area() const { return m_area; }
    const Box& Client() const { return m_client; }
    int Kind() const { return m_kind; }
    int CellWidth() const { return m_cellWidth; }
    int CellHeight() const { return m_cellHeight; }
    int Columns() const { return m_columns; }
    int Rows() const { return m_rows; }

private:
    static int SnapToCell(int value, int cell);

    Box m_rect{10, 10, 20, 20};
    Box m_client;
    Box m_area;
    int m_width = 10;
    int m_height = 10;
    int m_kind = kWhole;
    QPoint m_grab;
    double m_horzScale = 1.0;
    double m_vertScale = 1.0;
    int m_cellWidth = 0;
    int m_cellHeight = 0;
    int m_columns = 0;
    int m_rows = 0;
};

class CPosCtrl : public QWidget
{
    Q_OBJECT
public:
    // The notification code sent while the rectangle is dragged.
    static constexpr int kMoved = 1;

    explicit CPosCtrl(QWidget* parent = nullptr);

    void SetArea(int logicalWidth, int logicalHeight, int x, int y, int w, int h, int kind);
    void SetGrid(int columns, int rows);
    QPoint GetPosition() const { return m_geometry.GetPosition(); }
    const CPosArea& Geometry() const { return m_geometry; }
    bool IsDragging() const { return m_dragging; }

    void SetControlId(int id) { m_controlId = id; }
    int ControlId() const { return m_controlId; }

signals:
    // Sent synchronously at every move of a drag.
    void Notify(int controlId, int code);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    CPosArea m_geometry;
    bool m_dragging = false;
    int m_controlId = 0;
};
