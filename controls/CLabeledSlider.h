// A slider whose every pixel the control paints: the thumb is a push button
// carrying the text of the current position, the channel shows a selection
// with the lettered marks "A" and "B", and dragging changes the position.
// Each change reaches the owner as a queued scroll notification (thumb track
// while dragging, thumb position at the release), never synchronously.
#pragma once

#include "controls/SliderMath.h"

#include <QPointer>
#include <QSlider>

class CLabeledSlider : public QSlider
{
    Q_OBJECT
public:
    // Scroll notification codes.
    static constexpr int kThumbPosition = 4;
    static constexpr int kThumbTrack = 5;

    explicit CLabeledSlider(Qt::Orientation orientation = Qt::Horizontal, QWidget* parent = nullptr);

    // The thumb's font; none (the parent's font) by default. Not owned.
    void SetFont(const QFont* font) { m_font = font; }
    // Selection marks, 0 = not set; the owner repaints afterwards.
    bool SetSelStart(int position);
    bool SetSelEnd(int position);
    int GetSelStart() const { return static_cast<int>(m_selection.start); }
    int GetSelEnd() const { return static_cast<int>(m_selection.end); }
    // True while the user drags (the owner then leaves the thumb alone).
    bool IsTracking() const { return m_tracking; }
    void SetPosClamped(int value);

    int ValueToPixel(int value) const;
    int PixelToValue(int pixel) const;
    // The thumb rectangle of the current position.
    QRect GetThumbRect() const;
    QSize GetThumbSize() const { return QSize(m_thumbWidth, m_thumbHeight); }
    const QString& ThumbText() const { return m_thumbText; }

    // The text shown on the thumb for a position.
    virtual QString GetLabel(int position) const;

signals:
    // code: kThumbTrack or kThumbPosition; delivered through the event loop.
    void Scroll(int code, int position);

protected:
    virtual void MeasureThumb(QPainter& painter);
    virtual void DrawBackground(QPainter& painter);
    virtual void DrawChannel(QPainter& painter);
    virtual void DrawTicks(QPainter& painter);
    virtual void DrawThumb(QPainter& painter);
    virtual void DrawHook(QPainter&) {}

    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool event(QEvent* event) override;

private:
    SliderMath::Travel MakeTravel() const;
    int Coordinate(const QPointF& point) const;
    void PostScroll(int code);
    const QFont& ThumbFont() const;

    const QFont* m_font = nullptr;
    QString m_thumbText;
    QRect m_thumbRect;
    int m_channelThickness = 4;
    bool m_hasFocus = false;
    int m_dragOffset = 0;
    int m_thumbWidth = 50;
    int m_thumbHeight = 8;
    bool m_tracking = false;
    int m_margin = 2;
    SliderMath::Selection m_selection;
};
