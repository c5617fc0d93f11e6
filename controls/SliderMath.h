// The labelled slider's arithmetic, apart from any widget: positions to
// pixels and back, the selection marks, and where the channel shows the
// selection. Integer arithmetic in 64 bits, so ranges of times do not
// overflow.
#pragma once

#include <cstdint>

namespace SliderMath
{
// The travel of a slider along its axis: `extent` is the client width (or
// height), `thumb` the thumb's size along the axis.
struct Travel
{
    int64_t min = 0;
    int64_t max = 0;
    int extent = 0;
    int margin = 2;
    int thumb = 0;
};

// margin + (v - min) * usable / (max - min); the margin when the range has
// one value.
int64_t ValueToPixel(const Travel& t, int64_t value);
// (p - margin) * (max - min) / usable + min; the minimum when the usable
// length (extent - 2 * margin - thumb) is zero or negative, so a label as
// wide as the control, or a control of no width, never divides by zero.
int64_t PixelToValue(const Travel& t, int64_t pixel);
// `value` limited to [min, max].
int64_t Clamp(const Travel& t, int64_t value);

// Selection marks in the slider's units, 0 = not set. A start set after an
// end (or an end set before a start) swaps them once the other mark is
// greater than 2.
struct Selection
{
    int64_t start = 0;
    int64_t end = 0;

    void SetStart(int64_t value);
    void SetEnd(int64_t value);
};

// Colours of a mark's bar.
enum class BarColour
{
    DarkGrey,
    Red
};

// What a horizontal channel from `channelStart` to `channelEnd` (one past
// the last pixel) shows of a selection. Bars are 2 pixels wide unless said;
// letters are 10 pixels wide.
struct ChannelMarks
{
    bool band = false;
    int64_t bandFrom = 0;
    int64_t bandTo = 0;

    bool startBar = false;
    int64_t startBarX = 0;
    int startBarWidth = 2;
    BarColour startColour = BarColour::DarkGrey;
    bool startLetter = false; // "A"
    int64_t startLetterX = 0;

    bool endBar = false;
    int64_t endBarX = 0;
    BarColour endColour = BarColour::DarkGrey;
    bool endLetter = false; // "B"
    int64_t endLetterX = 0;
};

ChannelMarks LayOutSelection(const Travel& t, const Selection& selection, int channelStart, int channelEnd);
} // namespace SliderMath
