// Zoom and pan of one display's picture: the factor and the picture's offset
// inside the window. The picture is scaled by the factor and the window shows
// it from (-offsetX, -offsetY); offsets are 0 or negative, so the picture's
// top-left corner never moves into the window, and ApplyZoom keeps its right
// and bottom edges from leaving a gap. Main thread; no engine calls here.
#pragma once

class CPlayerZoom
{
public:
    static constexpr double kMinZoom = 1.0;
    static constexpr double kMaxZoom = 6.0;
    static constexpr double kZoomInStep = 1.25;
    static constexpr double kZoomOutStep = 0.8;

    double Zoom() const { return m_zoom; }
    double OffsetX() const { return m_offsetX; }
    double OffsetY() const { return m_offsetY; }
    bool IsZoomed() const { return m_zoom > kMinZoom; }

    // One wheel notch forward about (x, y) in window coordinates; true when
    // the factor changed.
    bool ZoomIn(double x, double y);
    // One notch back; at or below 1 the factor becomes exactly 1 and both
    // offsets 0. True when the factor changed.
    bool ZoomOut(double x, double y);
    // The factor about the centre of a window of `width` x `height`, then
    // ApplyZoom.
    void SetZoomFactor(double zoom, int width, int height);
    // Moves the picture by the pointer's movement.
    void Pan(double dx, double dy);
    // Closes a gap at the right or bottom edge of a window of that size.
    void ApplyZoom(int width, int height);
    // The window took a new non-zero size: the offsets scale with it.
    void Resize(int width, int height);

    int LastWidth() const { return m_lastWidth; }
    int LastHeight() const { return m_lastHeight; }

private:
    void ZoomAbout(double x, double y, double oldZoom, double zoom);
    void ClampOffsets();

    double m_zoom = kMinZoom;
    double m_offsetX = 0; // 0 or negative
    double m_offsetY = 0; // 0 or negative
    int m_lastWidth = 1;
    int m_lastHeight = 1;
};
