// One-axis vertical joysticks in a slot: the base, and the zoom and focus
// joysticks of the camera control that build on it.
#pragma once

#include "controls/CJoyBase.h"

class CJoyEmu2D : public CJoyBase
{
public:
    CJoyEmu2D(CJoyBaseCallback* callback, QPixmap enabledKnob, QPixmap disabledKnob, QSize knobSize,
              QWidget* parent = nullptr);

    // Keyboard emulation: `dy` +1 pushes the knob a quarter of the travel
    // up, -1 down; a released key centres it. Ignored while disabled.
    void SimulateKey(int dy, bool pressed);

protected:
    void ComputeGeometry() override;
    void DrawItem(QPainter& painter) override;
    virtual void DrawKnob(QPainter& painter, const QRect& rect);
    // Draws the slot over `rect`, or over the travel rectangle when empty.
    virtual void DrawTravel(QPainter& painter, const QRect& rect);
    virtual void DrawEndIcons(QPainter&) {}
    void ConstrainPoint(QPoint& point) override;
    void ComputeState(JoyState& state) override;
    int OffsetToSpeed(int offset) override;
    void SnapToCentre(QPoint& point) override;
    bool HitTest(QPoint point) override;
    // Writes the axis the variant drives.
    virtual void StoreAxis(JoyState& state, int direction, int speed) = 0;
};

// The vertical slot's pair of end icons (45 x 45 in the program's set).
class CJoyEndIcons
{
public:
    CJoyEndIcons(QPixmap upper, QPixmap lower) : m_upper(std::move(upper)), m_lower(std::move(lower)) {}
    void Draw(QPainter& painter, int travelHeight) const;

private:
    CCISBitmap m_upper;
    CCISBitmap m_lower;
};

// Zoom joystick: knob picture 19 x 43, reports in the zoom pair.
class CZoomJoy : public CJoyEmu2D
{
public:
    explicit CZoomJoy(CJoyBaseCallback* callback, QPixmap enabledKnob = {}, QPixmap disabledKnob = {},
                      QPixmap upperIcon = {}, QPixmap lowerIcon = {}, QWidget* parent = nullptr);

protected:
    void StoreAxis(JoyState& state, int direction, int speed) override;
    void DrawEndIcons(QPainter& painter) override { m_icons.Draw(painter, GetTravelHeight()); }

private:
    CJoyEndIcons m_icons;
};

// Focus joystick: knob picture 19 x 43, reports in the focus pair.
class CFocusJoy : public CJoyEmu2D
{
public:
    explicit CFocusJoy(CJoyBaseCallback* callback, QPixmap enabledKnob = {}, QPixmap disabledKnob = {},
                       QPixmap upperIcon = {}, QPixmap lowerIcon = {}, QWidget* parent = nullptr);

protected:
    void StoreAxis(JoyState& state, int direction, int speed) override;
    void DrawEndIcons(QPainter& painter) override { m_icons.Draw(painter, GetTravelHeight()); }

private:
    CJoyEndIcons m_icons;
};
