// The joysticks' arithmetic.
#include "controls/JoyMath.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace JoyMath
{
int PadOffsetToSpeed(int offset, int radius, int maximum)
{
    if (radius <= 0)
        return 0;
    // Limiting the offset before scaling caps the result at maximum. The sign is dropped: offset
    // -30 with radius 40 and maximum 100 gives 75.
    return std::min(std::abs(offset), radius) * maximum / radius;
}

int SlotOffsetToSpeed(int offset, int travelHeight, int knobHeight, int maximum, int steps)
{
    const int half = travelHeight / 2 - knobHeight / 2;
    if (half <= 0 || steps <= 0)
        return 0;
    const int step = maximum / steps;
    // With more steps than maximum the integer step is 0, which would be the divisor below.
    if (step <= 0)
        return 0;
    const int fraction = maximum * std::abs(offset) / half;
    // Adding step - 1 rounds up. With maximum 100, 5 steps and a half travel of 50, offset 1 gives
    // fraction 2 and speed 20, and offset 11 gives fraction 22 and speed 40.
    return step * ((fraction + step - 1) / step);
}

int HorzOffsetToSpeed(int offset, int travelWidth, int knobWidth, int maximum, int steps, bool endZone)
{
    const double half = travelWidth * 0.5 - knobWidth * 0.5;
    const int magnitude = std::abs(offset);
    if (half <= 0 || steps <= 0 || maximum <= 0)
        return 0;
    // Tested before the rounding, so the end zone yields a value that stepped speeds within the
    // travel don't reach: with half 50 and maximum 100, an offset of 48 gives 101.
    if (endZone && magnitude + 2 >= half)
        return maximum + 1;
    const double share = static_cast<double>(maximum * magnitude) / half;
    // floor(x + 0.5) rounds to the nearest step. With maximum 100, 5 steps and half 50, offset 14
    // is 1.4 steps and gives 20, while 15 is 1.5 steps and gives 40. The step size is an integer
    // division, so 3 steps of 100 end at 99.
    return static_cast<int>(std::floor(steps * share / maximum + 0.5) * (maximum / steps));
}

int SnapToStepGrid(int x, int travelWidth, int steps)
{
    if (travelWidth <= 0 || steps <= 0)
        return x;
    const double cell = static_cast<double>(travelWidth) / (2.0 * steps);
    return static_cast<int>(std::floor(2.0 * steps * x / travelWidth + 0.5) * cell);
}

QPoint ConstrainToCircle(QPoint point, QPoint centre, int radius)
{
    const int dx = point.x() - centre.x();
    const int dy = point.y() - centre.y();
    const double r2 = static_cast<double>(radius) * radius;
    if (static_cast<double>(dx) * dx + static_cast<double>(dy) * dy < r2)
        return point;
    // A vertical line has no finite slope, so dy stands in for it. As |dy| is at least the radius
    // here, ax comes out below 1 and truncates to 0, which keeps the point on the vertical.
    const double k = dx == 0 ? dy : static_cast<double>(dy) / dx;
    const int ax = static_cast<int>(std::sqrt(r2 / (k * k + 1)));
    const int ay = static_cast<int>(std::sqrt(k * k * r2 / (k * k + 1)));
    return QPoint(centre.x() + (dx < 0 ? -ax : ax), centre.y() + (dy < 0 ? -ay : ay));
}

bool IsBigChange(const JoyState& current, const JoyState& last)
{
    const int32_t JoyState::*speeds[] = {&JoyState::panSpeed, &JoyState::tiltSpeed, &JoyState::zoomSpeed,
                                         &JoyState::focusSpeed, &JoyState::reservedSpeed};
    for (const auto speed : speeds)
        if (std::abs(current.*speed - last.*speed) > 50)
            return true;
    return false;
}

void JogLabels(std::span<const int> speeds, QStringList& left, QStringList& right)
{
    QStringList texts;
    for (size_t i = 0; i < speeds.size(); ++i)
    {
        // Entries 0, 2, 4 and so on stay blank but keep their place, so list positions still match
        // the speed table.
        if (i % 2 == 0)
        {
            texts << QString();
            continue;
        }
        const double factor = speeds[i] * 0.01;
        // Whole multiples drop the decimal: 200 becomes "2x" and 150 becomes "1.5x".
        texts << QString::asprintf(speeds[i] % 100 == 0 ? "%0.0fx" : "%0.1fx", factor);
    }
    right = QStringList{QStringLiteral("0")} + texts + QStringList{QStringLiteral(">>")};
    left = texts + QStringList{QStringLiteral("<<")};
}
} // namespace JoyMath
