// The playback control page's decisions.
#include "playback/PlaybackPageLogic.h"

#include "controls/CJogCtrl.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace PlaybackPage
{
Bounds BoundsOf(const PlaybackStatus& status)
{
    if (status.inSyncPlayback)
        return {status.setBegin, status.setEnd};
    return {status.received.begin_ut, status.received.end_ut};
}

// With a lower bound of 1000, a time of 9000 is 8000 seconds in, two whole hours, so the window
// runs from 8200 to 11800 or to the upper bound if that is earlier. A time less than an hour
// before the lower bound still gives the first window.
Window HourWindow(const Bounds& bounds, int64_t current)
{
    // Truncated toward zero, as the hours are counted from the lower bound.
    const int64_t begin = bounds.lower + (current - bounds.lower) / kHour * kHour;
    return {begin, std::min(begin + kHour, bounds.upper)};
}

int32_t FastForwardSpeed(int32_t speed)
{
    // Catches reverse speeds and slow play too, so doubling only ever starts above 100.
    if (speed <= 100)
        return 200;
    // Doubled in 64 bits, so no speed can overflow before the limit is tested: 800 gives 1600, and
    // 1600 gives 3200, which wraps to 200.
    const int64_t doubled = int64_t{speed} * 2;
    return doubled > 1600 ? 200 : static_cast<int32_t>(doubled);
}

int32_t FastReverseSpeed(int32_t speed)
{
    if (speed >= -100)
        return -200;
    const int64_t doubled = int64_t{speed} * 2;
    return doubled < -1600 ? -200 : static_cast<int32_t>(doubled);
}

int32_t NextSpeedStep(int32_t speed, bool faster)
{
    // The jog's steps, backwards then forwards, in increasing order.
    std::array<int32_t, 2 * kJogSpeedSteps.size()> ladder{};
    const size_t n = kJogSpeedSteps.size();
    for (size_t i = 0; i < n; ++i)
    {
        // Mirrors the steps around the middle: a and b become -b, -a, a, b. The searches below
        // need the result sorted, so kJogSpeedSteps must be in increasing order.
        ladder[n - 1 - i] = -kJogSpeedSteps[i];
        ladder[n + i] = kJogSpeedSteps[i];
    }
    if (faster)
    {
        // Finds the first step strictly above the speed, so a speed already on a step moves on and
        // one between two steps goes to the next higher.
        auto it = std::upper_bound(ladder.begin(), ladder.end(), speed);
        return it != ladder.end() ? *it : ladder.back();
    }
    // Finds the first step not below the speed; the one before it is therefore strictly lower.
    auto it = std::lower_bound(ladder.begin(), ladder.end(), speed);
    return it != ladder.begin() ? *(it - 1) : ladder.front();
}

std::optional<int64_t> PreviousHourTarget(int64_t position, const Bounds& bounds)
{
    const int64_t target = position >= kHour ? position - kHour : position;
    // A lower bound of 0 counts as no range, and the target must lie strictly inside: with a lower
    // bound of 10000, position 13600 gives nothing and 13601 gives 10001.
    if (bounds.lower != 0 && bounds.lower < target)
        return target;
    return std::nullopt;
}

std::optional<int64_t> NextHourTarget(int64_t position, const Bounds& bounds)
{
    const int64_t target = position + kHour;
    if (bounds.upper != 0 && target < bounds.upper)
        return target;
    return std::nullopt;
}

std::optional<int64_t> RangeCorrection(uint32_t state, int64_t current, const Bounds& bounds)
{
    // Without a range there is nothing to keep playback in: a status that
    // has a time but no bounds yet must not send the display to time 0.
    if (state == kStateStopped || current == 0 || bounds.lower >= bounds.upper)
        return std::nullopt;
    // Both bounds count as inside, so playback resting exactly on either one is not corrected
    // again.
    if (current < bounds.lower)
        return bounds.lower;
    if (current > bounds.upper)
        return bounds.upper;
    return std::nullopt;
}

namespace
{
// Whole multiples without the sign: -400 gives "x4" and 250 gives "x2".
std::string SpeedFactorText(int32_t speed)
{
    char text[16];
    std::snprintf(text, sizeof text, "x%d", std::abs(speed / 100));
    return text;
}
} // namespace

Faces FacesOf(uint32_t state, int32_t speed, bool synchronised)
{
    Faces faces;
    // Needed because the array starts as zeros, and 0 is a real cell, the first one of Play.
    faces.forced.fill(kNoImage);
    if (state == kStatePlaying)
    {
        // Only the playing state takes its face from the speed. Exactly 100 matches no branch here
        // and lights Play in the switch below; speed 0 lights nothing.
        if (speed > 100)
        {
            // The base is the first of the button's four cells, so adding 1 picks the second, here
            // 29.
            faces.forced[FastForward] = kButtonBases[FastForward] + 1;
            faces.fastForwardText = SpeedFactorText(speed);
        }
        else if (speed >= 1 && speed <= 99)
        {
            faces.forced[FastForward] = kSlowForwardCell;
        }
        else if (speed < -100)
        {
            faces.forced[FastReverse] = kButtonBases[FastReverse] + 1;
            faces.fastReverseText = SpeedFactorText(speed);
        }
        else if (speed >= -100 && speed <= -1)
        {
            faces.forced[FastReverse] = kSlowReverseCell;
        }
    }
    switch (state)
    {
    case kStateStopped:
        faces.forced[Stop] = kButtonBases[Stop] + 1;
        break;
    case kStatePaused:
        faces.forced[Pause] = kButtonBases[Pause] + 1;
        break;
    case kStatePlaying:
        if (speed == 100)
            faces.forced[Play] = kButtonBases[Play] + 1;
        break;
    case kStateSlowForward:
        faces.forced[SlowForward] = kButtonBases[SlowForward] + 1;
        break;
    case kStateFastForward:
        faces.forced[FastForward] = kButtonBases[FastForward] + 1;
        break;
    case kStateFastReverse:
        faces.forced[FastReverse] = kButtonBases[FastReverse] + 1;
        break;
    default:
        break;
    }
    faces.sync = synchronised ? 1 : kNoImage;
    return faces;
}

// Starts with everything disabled and returns that without a status or with connection state 0.
// State 1 can enable the zoom but not the transport.
Enabling EnablingOf(const PlaybackStatus* status, int connectionState)
{
    Enabling e;
    if (status == nullptr || connectionState == 0)
        return e;
    const Bounds bounds = BoundsOf(*status);
    const bool range = bounds.lower < bounds.upper;
    e.playable = connectionState != 1 && range;
    e.sync = e.playable && !status->inSyncPlayback;
    e.zoom = range;
    return e;
}

double ZoomFromSlider(int position, int maximum)
{
    if (maximum <= 0)
        return 1.0;
    // The factor 5.0 makes this floating-point arithmetic, so nothing is cut off: position 50 of
    // 100 gives 3.5.
    return 1.0 + (6.0 - 1.0) * position / maximum;
}

int SliderFromZoom(double zoom)
{
    // Inverts ZoomFromSlider for a slider maximum of 100: 3.5 gives 50. The fraction is dropped,
    // not rounded.
    return static_cast<int>((zoom - 1.0) * 100.0 / (6.0 - 1.0));
}

MarkMenu MarkMenuOf(int64_t markA, int64_t markB, uint32_t fileKind, uint32_t formatCode, bool analogDialogOpen)
{
    MarkMenu m;
    m.goToA = markA != 0;
    m.goToB = markB != 0;
    m.clear = markA != 0 || markB != 0;
    // Saving, exporting and analogue output all need both marks and one of these file kinds; the
    // jumps to A and B need only their own mark.
    const bool kindKnown = fileKind == 1 || fileKind == 2 || fileKind == 4 || fileKind == 7;
    const bool valid = markA != 0 && markB != 0 && kindKnown;
    m.saveSelection = valid;
    m.exportSubmenu = valid;
    // These two flags follow the format alone, so they can be set while exportSubmenu is false.
    switch (formatCode)
    {
    case 1:
    case 4:
    case 5:
    case 6:
    case 11:
        m.avi = true;
        m.mpeg = true;
        break;
    case 2:
    case 3:
        m.mpeg = true;
        break;
    default:
        break;
    }
    m.analogOutput = !analogDialogOpen && valid && formatCode >= 3 && formatCode <= 6;
    return m;
}

// The lower bound is accepted and the upper one is not, unlike in RangeCorrection. An empty range
// never gives Seek.
GotoVerdict JudgeGotoTime(int64_t time, const Bounds& bounds)
{
    if (time < bounds.lower)
        return GotoVerdict::TooEarly;
    if (time < bounds.upper)
        return GotoVerdict::Seek;
    return GotoVerdict::TooLate;
}
} // namespace PlaybackPage
