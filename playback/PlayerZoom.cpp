// Zoom and pan arithmetic of a display.
#include "playback/PlayerZoom.h"

#include <algorithm>

// Keeps a picture's zoom factor and offsets consistent while the wheel, the pointer or the window
// size changes them. Zooming scales the offsets about a fixed point and then clamps the left and
// top edges. The right and bottom edges depend on the window size, so after ZoomIn, ZoomOut or Pan
// they are closed by a separate ApplyZoom.
void CPlayerZoom::ClampOffsets()
{
    if (m_offsetX > 0)
        m_offsetX = 0;
    if (m_offsetY > 0)
        m_offsetY = 0;
}

void CPlayerZoom::ZoomAbout(double x, double y, double oldZoom, double zoom)
{
    // The point under x stays put: with x 100, offset 0 and zoom 1 to 1.25 the offset becomes 100
    // + 1.25 * (0 - 100) = -25, and picture point 100 is drawn at 125 - 25 = 100.
    m_offsetX = x + zoom / oldZoom * (m_offsetX - x);
    m_offsetY = y + zoom / oldZoom * (m_offsetY - y);
    m_zoom = zoom;
    ClampOffsets();
}

bool CPlayerZoom::ZoomIn(double x, double y)
{
    double z0 = m_zoom;
    // The last step is cut short: 5.5 * 1.25 = 6.875 becomes 6, and from 6 on the call returns
    // false.
    double z = std::min(z0 * kZoomInStep, kMaxZoom);
    if (z == z0)
        return false;
    ZoomAbout(x, y, z0, z);
    return true;
}

bool CPlayerZoom::ZoomOut(double x, double y)
{
    double z0 = m_zoom;
    double z = z0 * kZoomOutStep;
    if (z <= kMinZoom)
    {
        m_zoom = kMinZoom;
        m_offsetX = 0;
        m_offsetY = 0;
        return z0 != kMinZoom;
    }
    ZoomAbout(x, y, z0, z);
    return true;
}

void CPlayerZoom::SetZoomFactor(double zoom, int width, int height)
{
    zoom = std::clamp(zoom, kMinZoom, kMaxZoom);
    if (zoom == kMinZoom)
    {
        m_zoom = kMinZoom;
        m_offsetX = 0;
        m_offsetY = 0;
    }
    else
    {
        ZoomAbout(width / 2.0, height / 2.0, m_zoom, zoom);
    }
    ApplyZoom(width, height);
}

void CPlayerZoom::Pan(double dx, double dy)
{
    m_offsetX += dx;
    m_offsetY += dy;
    ClampOffsets();
}

void CPlayerZoom::ApplyZoom(int width, int height)
{
    // A width of 800 at zoom 2 and offset -900 ends at 700, so the gap is 100 and the offset
    // becomes -800.
    double gapX = width - (width * m_zoom + m_offsetX);
    if (gapX > 0)
        m_offsetX += gapX;
    double gapY = height - (height * m_zoom + m_offsetY);
    if (gapY > 0)
        m_offsetY += gapY;
}

void CPlayerZoom::Resize(int width, int height)
{
    if (width <= 0 || height <= 0)
        return;
    // The last sizes start at 1 and take only positive values, so the division is always defined.
    m_offsetX = m_offsetX * width / m_lastWidth;
    m_offsetY = m_offsetY * height / m_lastHeight;
    m_lastWidth = width;
    m_lastHeight = height;
}
