// The range an export of the current recording takes.
#pragma once

#include "playback/PlaybackStatus.h"

#include <cstdint>

struct ExportRange
{
    // 100 ns since 1601; 0 stands for the recording's own bound, so that
    // the whole recording goes out to its last picture, not to the whole
    // second its status names.
    int64_t start = 0;
    int64_t end = 0;
};

// A given bound (non-zero) is kept; the bounds not given are the common
// range of the synchronous set while the display plays in step, else the
// recording's own. Given bounds in the wrong order are swapped.
ExportRange ExportRangeOf(const PlaybackStatus& status, int64_t givenStart, int64_t givenEnd);
