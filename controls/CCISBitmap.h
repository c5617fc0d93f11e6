// A picture drawn transparently: every pixel of the transparent colour keeps
// what lies beneath. The joysticks draw their knobs with it.
#pragma once

#include <QColor>
#include <QPixmap>

class QPainter;

class CCISBitmap
{
public:
    CCISBitmap() = default;
    explicit CCISBitmap(QPixmap picture) : m_picture(std::move(picture)) {}
    virtual ~CCISBitmap() = default;

    bool IsNull() const { return m_picture.isNull(); }
    int GetWidth() const { return m_picture.width(); }
    int GetHeight() const { return m_picture.height(); }

    // Draws the picture with its top-left at (x, y); nothing without one.
    virtual void DrawTransparent(QPainter& painter, int x, int y, QColor transparent) const;

private:
    QPixmap m_picture;
    // The picture with the last transparent colour masked out.
    mutable QPixmap m_masked;
    mutable QColor m_maskedColour;
};
