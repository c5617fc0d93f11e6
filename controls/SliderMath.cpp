// The labelled slider's arithmetic.
#include "controls/SliderMath.h"

#include <algorithm>

namespace SliderMath
{
namespace
{
int64_t Usable(const Travel& t)
{
    // The length the thumb can move: extent 100, margin 2 and thumb 20 leave 76. It can be zero or
    // negative for a small control, so check it before dividing by it.
    return static_cast<int64_t>(t.extent) - 2 * t.margin - t.thumb;
}
} // namespace

int64_t ValueToPixel(const Travel& t, int64_t value)
{
    if (t.max == t.min)
        return t.margin;
    // Multiplying before dividing keeps the precision. With range 0..50 and a usable length of 76,
    // value 25 gives 2 + 25 * 76 / 50 = 40, and PixelToValue turns 40 back into 25.
    return t.margin + (value - t.min) * Usable(t) / (t.max - t.min);
}

int64_t PixelToValue(const Travel& t, int64_t pixel)
{
    const int64_t usable = Usable(t);
    if (usable <= 0)
        return t.min;
    return (pixel - t.margin) * (t.max - t.min) / usable + t.min;
}

int64_t Clamp(const Travel& t, int64_t value)
{
    // std::clamp requires its lower bound not to exceed the upper; a range with max below min
    // therefore collapses to min.
    return std::clamp(value, t.min, std::max(t.min, t.max));
}

void Selection::SetStart(int64_t value)
{
    // With end 10, setting the start to 20 gives start 10 and end 20, and the previous start is
    // lost. An end of 2 or less doesn't trigger this, so start may then lie after end.
    if (value > end && end > 2)
    {
        start = end;
        end = value;
    }
    else
    {
        start = value;
    }
}

void Selection::SetEnd(int64_t value)
{
    if (value < start && start > 2)
    {
        end = start;
        start = value;
    }
    else
    {
        end = value;
    }
}

ChannelMarks LayOutSelection(const Travel& t, const Selection& sel, int channelStart, int channelEnd)
{
    ChannelMarks m;
    const int64_t s = sel.start;
    const int64_t e = sel.end;
    const int64_t ps = ValueToPixel(t, s);
    const int64_t pe = ValueToPixel(t, e);
    const int64_t low = channelStart + t.margin;
    const int64_t high = channelEnd - t.margin;

    if (s > 0 && e > 0)
    {
        // A selection that starts at or after max and also ends beyond max matches none of these
        // branches and gets no band.
        if (t.min <= s && s < t.max && t.max < e)
        {
            m.band = true;
            m.bandFrom = channelStart + ps;
            m.bandTo = channelEnd;
        }
        else if (s < t.min && e > t.max)
        {
            m.band = true;
            m.bandFrom = channelStart;
            m.bandTo = channelEnd;
        }
        else if (e <= t.max)
        {
            m.band = true;
            m.bandFrom = std::max<int64_t>(channelStart, ps);
            m.bandTo = pe;
        }
    }

    const auto barAt = [&](int64_t px)
    {
        if (px < channelStart)
            return low;
        // Leaves room for the 2-pixel bar: with a channel of 0..100 and margin 2, high is 98 and
        // the bar starts at 96 at the latest.
        return std::min(px, high - 2);
    };
    // Judges the raw pixel, not the position barAt has limited, so a bar pushed back into the
    // channel can still be red.
    const auto colourOf = [&](int64_t px)
    { return t.margin < px && px < channelEnd ? BarColour::DarkGrey : BarColour::Red; };

    if (s > 0 && s >= t.min)
    {
        m.startBar = true;
        if (s <= t.max)
        {
            m.startBarX = barAt(ps);
            m.startColour = colourOf(ps);
            // The letter's 10 pixels and a 1-pixel gap go left of the bar. The position is stored
            // even if the letter doesn't fit, so startLetter must be checked before using it.
            m.startLetter = m.startBarX - 11 >= low;
            m.startLetterX = m.startBarX - 11;
        }
        else
        {
            m.startLetter = true;
            m.startLetterX = channelEnd - 15;
            m.startBarWidth = 5;
            m.startBarX = channelEnd + 1 - 5;
            m.startColour = BarColour::Red;
        }
    }

    if (e > 0 && e <= t.max)
    {
        const int64_t x = barAt(pe);
        // Bar and letter only together, when the letter fits.
        if (x + 2 + 11 <= high)
        {
            m.endBar = true;
            m.endBarX = x;
            m.endColour = colourOf(pe);
            m.endLetter = true;
            m.endLetterX = x + 3;
        }
    }
    return m;
}
} // namespace SliderMath
