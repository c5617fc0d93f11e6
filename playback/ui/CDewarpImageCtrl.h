// The preview of the dewarping dialog: the snapshot as shown, with the
// fish-eye circle drawn over it in a thin white line. Mouse presses, moves
// and releases go to the dialog as MouseEvent with the codes below; the
// circle is kept in snapshot pixels and drawn divided by the scale. GUI
// thread.
#pragma once

#include "playback/ui/DewarpCircle.h"

#include <QImage>
#include <QWidget>

class CDewarpImageCtrl : public QWidget
{
    Q_OBJECT
public:
    // Event codes of MouseEvent; `value` carries the held buttons
    // (EDewarpButtons) for a press or a move, 0 for a release, the wheel
    // delta for a wheel turn.
    enum EMouseEvent
    {
        kMessage = 2124,
        kButtonDown = 2125,
        kMouseMove = 2126,
        kButtonUp = 2127,
        kWheel = 2128,
    };

    explicit CDewarpImageCtrl(QWidget* parent);

    // Shows `picture` and takes its size.
    void SetPicture(const QImage& picture);
    const QImage& Picture() const { return m_picture; }
    void SetCircle(const SDewarpCircle& circle);
    SDewarpCircle GetCircle() const { return m_circle; }
    void SetScale(double horizontal, double vertical);
    SPreviewScale Scale() const { return m_scale; }
    void ShowCircle(bool show);
    bool CircleShown() const { return m_circleShown; }

signals:
    // `pos` is the pointer in the preview's own pixels.
    void MouseEvent(int code, int value, QPoint pos);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    QImage m_picture;
    SDewarpCircle m_circle;
    SPreviewScale m_scale;
    bool m_circleShown = false;
};
