// The search by time over file positions that the recording reader's kinds
// share, and the arithmetic on times read from a file: those times may be
// anything, so sums that would leave the 64-bit range stop at its ends, and
// differences are taken in floating point where only their ratio matters.
#pragma once

#include <algorithm>
#include <cstdint>

inline int64_t AddTime(int64_t time, int64_t duration)
{
    int64_t sum;
    if (!__builtin_add_overflow(time, duration, &sum))
        return sum;
    return duration > 0 ? INT64_MAX : INT64_MIN;
}

inline double TimeSpan(int64_t from, int64_t to)
{
    return double(to) - double(from);
}

inline double ClampFraction(double fraction)
{
    return fraction >= 0 ? std::min(fraction, 1.0) : 0; // NaN gives 0
}

// Brackets of a search by time over file positions: the probe at a
// fraction of the file gives a time, which narrows the brackets.
struct TimeBrackets
{
    int64_t m_lowTime = 0;
    int64_t m_upTime = 0;
    double m_lowFraction = 0;
    double m_upFraction = 1;
    // The first fraction; a target before the start becomes the start.
    // A recording of no duration starts at fraction 0.
    double Start(int64_t& target, int64_t start, int64_t end);
    // Takes the time found at a fraction; the next fraction (the same
    // one when the brackets no longer span any time).
    double Take(int64_t time, double fraction, int64_t target);
};
