// Two-axis pan/tilt joystick on a circular pad, also moved by the keyboard.
#pragma once

#include "controls/CJoyBase.h"

class CJoyEmu : public CJoyBase
{
public:
    // Axis locks.
    static constexpr int kFree = 0;
    static constexpr int kHorizontalOnly = 1;
    static constexpr int kVerticalOnly = 2;

    // The knob picture is 49 x 49 pixels.
    explicit CJoyEmu(CJoyBaseCallback* callback, QPixmap enabledKnob = {}, QPixmap disabledKnob = {},
                     QWidget* parent = nullptr);

    // Keyboard emulation: `dx` and `dy` are -1, 0 or +1 (dy +1 up); a
    // pressed key puts the knob half the radius out, a released one back to
    // the centre. Ignored while the control is disabled.
    void SimulateKey(int dx, int dy, bool pressed);
    void SetAxisLock(int lock) { m_axisLock = lock; }
    int TravelRadius() const { return m_radius; }

protected:
    void ComputeGeometry() override;
    void DrawItem(QPainter& painter) override;
    virtual void DrawPad(QPainter& painter);
    void ConstrainPoint(QPoint& point) override;
    void ComputeState(JoyState& state) override;
    int OffsetToSpeed(int offset) override;
    void SnapToCentre(QPoint& point) override;
    bool HitTest(QPoint point) override;

private:
    int m_radius = 0;
    int m_axisLock = kFree;
};
