// One-axis horizontal joysticks with a tick scale: the full one, and the
// compact one (groove with a labelled scale under the knob) on which the jog
// control of the playback page is built. Both report in the pan pair.
#pragma once

#include "controls/CJoyEmu2D.h"

class CHorzJoy : public CJoyEmu2D
{
public:
    CHorzJoy(CJoyBaseCallback* callback, QPixmap enabledKnob, QPixmap disabledKnob, QSize knobSize,
             QWidget* parent = nullptr);

    void SetLabelMode(int mode) { m_labelMode = mode; }
    void SetFlatFrame(bool flat) { m_flatFrame = flat; }

protected:
    void ComputeGeometry() override;
    void DrawItem(QPainter& painter) override;
    // Scale in the band under the slot.
    virtual void DrawScale(QPainter& painter, const QRect& rect);
    // Scale inside the slot; marks the signed value has reached are bold.
    virtual void DrawTicks(QPainter& painter, const QRect& rect);
    void ConstrainPoint(QPoint& point) override;
    void ComputeState(JoyState& state) override;
    int OffsetToSpeed(int offset) override;
    void StoreAxis(JoyState& state, int direction, int speed) override;

    // Text `index` of a label list, empty when the list has run out.
    static QString Label(const QStringList* list, int index);
    void DrawCentredText(QPainter& painter, int x, int top, const QString& text);
};

class CHorzJoyMinimal : public CHorzJoy
{
public:
    // The knob picture is 32 x 15 pixels.
    explicit CHorzJoyMinimal(CJoyBaseCallback* callback, QPixmap enabledKnob = {}, QPixmap disabledKnob = {},
                             QWidget* parent = nullptr);

protected:
    void DrawItem(QPainter& painter) override;
    void DrawScale(QPainter& painter, const QRect& rect) override;
    // The end zones, within two pixels of either end, give maximum + 1.
    int OffsetToSpeed(int offset) override;
};
