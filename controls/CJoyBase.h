// Base of the joystick controls: the user presses on the control, drags a
// knob away from its rest position and the control reports a direction and a
// speed per axis to its owner until the knob is let go and springs back. A
// right-button press latches the drag: the knob follows the mouse without a
// button held until the next click. Reports reach the owner at the begin and
// end of a drag, on a 250 ms tick when something changed, and at once when a
// speed jumps by more than 50.
#pragma once

#include "controls/CCISBitmap.h"
#include "controls/JoyState.h"

#include <QBasicTimer>
#include <QFont>
#include <QPixmap>
#include <QPoint>
#include <QStringList>
#include <QWidget>

// A rectangle with right and bottom one past the last pixel, as the
// joysticks' geometry is stated.
struct JoyRect
{
    int left = 0, top = 0, right = 0, bottom = 0;

    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    int CentreX() const { return (left + right) / 2; }
    int CentreY() const { return (top + bottom) / 2; }
    bool Contains(QPoint p) const { return p.x() >= left && p.x() < right && p.y() >= top && p.y() < bottom; }
    QRect ToQRect() const { return QRect(left, top, Width(), Height()); }
    bool operator==(const JoyRect&) const = default;
};

class CJoyBase : public QWidget
{
public:
    // The report timer's period.
    static constexpr int kTickMilliseconds = 250;
    // Drag modes.
    static constexpr int kIdle = 0;
    static constexpr int kDragLeft = 1;
    static constexpr int kLatchedRight = 2;
    // Label modes of the horizontal variants.
    static constexpr int kNoScale = 0;
    static constexpr int kScaleBelow = 1;
    static constexpr int kTicksInSlot = 2;

    // `callback` may be null (nothing is reported) and is not owned. A null
    // knob picture is drawn as a plain knob of `knobSize`.
    CJoyBase(CJoyBaseCallback* callback, QPixmap enabledKnob, QPixmap disabledKnob, QSize knobSize,
             QWidget* parent = nullptr);
    ~CJoyBase() override;

    int GetTravelWidth() const { return m_travel.Width(); }
    int GetTravelHeight() const { return m_travel.Height(); }
    // Changes the travel size and re-centres the knob.
    void SetTravelWidth(int width);
    void SetTravelHeight(int height);

    const JoyRect& TravelRect() const { return m_travel; }
    QPoint KnobPosition() const { return m_knobPos; }
    int DragMode() const { return m_dragMode; }
    const JoyState& CurrentState() const { return m_state; }
    // Id of the running report timer, -1 when none runs.
    int TimerId() const { return m_timer.isActive() ? m_timer.timerId() : -1; }
    int SignedValue() const { return m_signedValue; }

    void SetSnap(bool snap) { m_snap = snap; }
    void SetLabelLists(const QStringList* left, const QStringList* right);

protected:
    // Travel rectangle and knob from the control's size.
    virtual void ComputeGeometry() = 0;
    // Paints the whole control.
    virtual void DrawItem(QPainter& painter) = 0;
    virtual void DrawBackground(QPainter& painter, const QRect& rect);
    virtual void DrawHook(QPainter&) {}
    virtual int GetKnobWidth() const;
    virtual int GetKnobHeight() const;
    // Keeps a knob centre inside the travel; may move the mouse cursor.
    virtual void ConstrainPoint(QPoint& point) = 0;
    // Fills the current state from the knob position.
    virtual void ComputeState(JoyState& state) = 0;
    virtual void BeginDrag(QPoint point, int mode);
    virtual void EndDrag();
    virtual int OffsetToSpeed(int offset) = 0;
    // Pulls a press near the rest position onto the centre.
    virtual void SnapToCentre(QPoint& point) = 0;
    virtual bool HitTest(QPoint point) = 0;

    // Recomputes the state; with `reportBigChange` a speed jump of more than
    // 50 against the last report is reported at once.
    void UpdateState(bool reportBigChange);
    void PlaceKnobCentre(QPoint centre);
    void CentreKnob();
    // Moves the mouse cursor to a point of the control; the move this causes
    // is not taken for the user's.
    void MoveCursorTo(QPoint point);
    void ReportIfChanged();
    void DrawKnobPicture(QPainter& painter, int x, int y) const;

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

    const QStringList* m_leftLabels = nullptr;  // not owned
    const QStringList* m_rightLabels = nullptr; // not owned
    CCISBitmap m_knob;
    CCISBitmap m_knobDisabled;
    QSize m_defaultKnob;
    JoyRect m_travel;
    int m_dragMode = kIdle;
    QPoint m_knobPos; // top-left of the knob picture
    CJoyBaseCallback* m_callback = nullptr;
    QBasicTimer m_timer;
    JoyState m_last;
    JoyState m_state;
    bool m_ignoreNextMove = false;
    QPoint m_ignorePoint; // where the control put the cursor
    int m_maximum = 1000;
    int m_steps = 10;
    int m_signedValue = 0;
    bool m_snap = false;
    QFont m_font;
    int m_labelBand = 18;
    int m_labelMode = kNoScale;
    bool m_flatFrame = false;

private:
    void PressLeft(QPoint point);
    void Report();

    bool m_grabbed = false;
};
