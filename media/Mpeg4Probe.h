// What the first pictures of an MPEG-4 stream tell of it: size, bit rate
// and interlacing from the VOL header of a key picture, the group length,
// and the frame period as the smallest step between the time increments of
// the first group. Pictures come in decode order: where B pictures are
// involved an increment may lie before the previous one, and the step is
// the distance either way round the resolution. Shared by the ".rec"
// images and the recorders' live streams.
#pragma once

#include "media/RecSourceState.h"
#include "media/StreamFrame.h"

#include <cstdint>

class Mpeg4PeriodProbe
{
public:
    // Takes the next picture cut out of the stream. True once a key
    // picture follows a measured step: the frame period is then set in
    // `state` (kept when it would be below 1 ms).
    bool Take(const StreamFrame& picture, RecSourceState& state);

private:
    int64_t m_smallest = 0;
    int m_resolution = 0;
    int m_prevIncrement = -1;
    bool m_sawB = false;
};
