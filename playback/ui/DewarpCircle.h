// The geometry of placing a fish-eye circle over a display's snapshot: the
// circle proposed when none is set, the preview's scale, the circle's
// outline in the preview, and what a drag or a wheel turn makes of it. The
// circle is kept in snapshot pixels; the preview may be smaller or larger.
#pragma once

#include <cstdint>

struct SDewarpCircle
{
    static constexpr int32_t kUnset = -1;
    int32_t centerX = kUnset;
    int32_t centerY = kUnset;
    int32_t radius = kUnset;

    // Any of the three below 0 counts as not set.
    bool IsSet() const { return centerX >= 0 && centerY >= 0 && radius >= 0; }
    bool operator==(const SDewarpCircle&) const = default;
};

// The circle proposed for a snapshot of sw by sh pixels: its centre, and
// half the distance from the centre to a corner.
SDewarpCircle ProposedDewarpCircle(int32_t sw, int32_t sh);

// Snapshot pixels per preview pixel. An axis whose snapshot or preview size
// is not positive keeps the scale 1, so nothing is ever divided by zero.
struct SPreviewScale
{
    double h = 1.0;
    double v = 1.0;
};
SPreviewScale DewarpPreviewScale(int32_t sw, int32_t sh, int32_t previewW, int32_t previewH);

// The circle's bounding box in preview pixels; false when there is nothing
// to draw (a negative radius, or a scale not above 0).
struct SEllipseBox
{
    double x = 0, y = 0, width = 0, height = 0;
};
bool DewarpEllipseBox(const SDewarpCircle& circle, const SPreviewScale& scale, SEllipseBox* box);

// Mouse buttons as the preview reports them.
enum EDewarpButtons : int
{
    DewarpLeftButton = 1,
    DewarpRightButton = 2,
};

// One drag over the preview: the press point and the circle at the press.
// The mouse offset, measured in preview pixels, is turned into snapshot
// pixels by the scale, so the circle follows the cursor.
class CDewarpDrag
{
public:
    void Press(int32_t x, int32_t y, const SDewarpCircle& now);
    // The circle for the pointer at (x, y) with `buttons` held: the left
    // button moves the centre (it wins when both are held), the right one
    // changes the radius by the horizontal offset. False without a press,
    // or without either button.
    bool Move(int32_t x, int32_t y, int buttons, const SPreviewScale& scale, SDewarpCircle* circle) const;
    void Release();
    bool Active() const { return m_pressX >= 0; }

private:
    int32_t m_pressX = -1;
    int32_t m_pressY = -1;
    SDewarpCircle m_atPress;
};

// A wheel turn of `delta` (120 a notch): the radius grows by delta / 10,
// never below 0.
SDewarpCircle DewarpWheel(const SDewarpCircle& circle, int32_t delta);
