// Geometry of the fish-eye circle over the preview.
#include "playback/ui/DewarpCircle.h"

#include <algorithm>
#include <cmath>

SDewarpCircle ProposedDewarpCircle(int32_t sw, int32_t sh)
{
    // Negative sizes count as 0. For 1920 by 1080 the centre is (960, 540), the half diagonal
    // about 1101.5 and the radius 550. The products are formed in double, so large sizes cannot
    // overflow an int.
    const int32_t halfW = std::max(sw, 0) / 2;
    const int32_t halfH = std::max(sh, 0) / 2;
    const double halfDiagonal = std::sqrt(double(halfW) * halfW + double(halfH) * halfH);
    return {halfW, halfH, static_cast<int32_t>(halfDiagonal * 0.5)};
}

SPreviewScale DewarpPreviewScale(int32_t sw, int32_t sh, int32_t previewW, int32_t previewH)
{
    SPreviewScale scale;
    if (sw > 0 && previewW > 0)
        scale.h = double(sw) / previewW;
    if (sh > 0 && previewH > 0)
        scale.v = double(sh) / previewH;
    return scale;
}

bool DewarpEllipseBox(const SDewarpCircle& circle, const SPreviewScale& scale, SEllipseBox* box)
{
    // Written as !(x > 0), the tests reject NaN as well. The box is left untouched on false.
    if (circle.radius < 0 || !(scale.h > 0) || !(scale.v > 0))
        return false;
    box->x = (double(circle.centerX) - circle.radius) / scale.h;
    box->y = (double(circle.centerY) - circle.radius) / scale.v;
    box->width = 2.0 * circle.radius / scale.h;
    box->height = 2.0 * circle.radius / scale.v;
    return true;
}

void CDewarpDrag::Press(int32_t x, int32_t y, const SDewarpCircle& now)
{
    // A negative m_pressX means that no drag is active, so a press left of the preview is stored
    // as 0.
    m_pressX = std::max(x, 0);
    m_pressY = std::max(y, 0);
    m_atPress = now;
}

bool CDewarpDrag::Move(int32_t x, int32_t y, int buttons, const SPreviewScale& scale,
                       SDewarpCircle* circle) const
{
    if (!Active() || (buttons & (DewarpLeftButton | DewarpRightButton)) == 0)
        return false;
    // Offsets are measured from the press, not from the last move, so rounding does not add up
    // over a drag. At a scale of 3, moving 10 preview pixels shifts the circle by 30.
    const auto dx = static_cast<int32_t>(std::lround((x - m_pressX) * scale.h));
    const auto dy = static_cast<int32_t>(std::lround((y - m_pressY) * scale.v));
    *circle = m_atPress;
    if (buttons & DewarpLeftButton)
    {
        circle->centerX = m_atPress.centerX + dx;
        circle->centerY = m_atPress.centerY + dy;
    }
    else
        circle->radius = std::max(m_atPress.radius + dx, 0);
    return true;
}

void CDewarpDrag::Release()
{
    m_pressX = m_pressY = -1;
    m_atPress = {};
}

SDewarpCircle DewarpWheel(const SDewarpCircle& circle, int32_t delta)
{
    SDewarpCircle out = circle;
    // The division truncates: a notch of 120 adds 12, while a delta between -9 and 9 changes
    // nothing.
    out.radius = std::max(circle.radius + delta / 10, 0);
    return out;
}
