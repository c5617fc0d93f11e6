// The MPEG-4 stream probe.
#include "media/Mpeg4Probe.h"
#include "media/StartCodes.h"

#include "media/Mpeg4Header.h"

#include <algorithm>

namespace
{
constexpr int64_t kDefaultMpeg4BitRate = 4000000;

// Bits of vop_time_increment: enough for the values 0 .. resolution - 1
// (ISO/IEC 14496-2), at least one.
int IncrementBits(int resolution)
{
    // Resolution 25 has 24 as its largest increment and so takes 5 bits; resolution 1 still takes
    // one.
    return std::max(1, BitLength(static_cast<uint32_t>(resolution - 1)));
}
} // namespace

bool Mpeg4PeriodProbe::Take(const StreamFrame& work, RecSourceState& state)
{
    const bool key = work.m_frameKind == FrameKey;
    if (key && m_smallest > 0)
    {
        // The step in 100 ns units: 1 at resolution 25 gives 400000, which is 40 ms. A step is
        // only recorded while the resolution is positive, so the divisor is not zero here.
        const int64_t duration = m_smallest * 10000000 / m_resolution;
        // 50 and 60 pictures per second are real: a short period is kept.
        if (duration / 10000 > 0)
            state.m_framePeriodMs = static_cast<int>(duration / 10000);
        return true;
    }
    if (key)
    {
        Mpeg4VolInfo vol;
        if (work.ParseVol(vol) == S_OK)
        {
            state.m_bitRate = vol.m_bitRate ? vol.m_bitRate : kDefaultMpeg4BitRate;
            state.m_width = vol.m_width;
            state.m_height = vol.m_height;
            state.m_interlaced = vol.m_interlaced;
            // Increments counted in different resolutions cannot be compared, so measuring starts
            // again from this picture.
            if (vol.m_timeIncrementResolution != m_resolution)
                m_prevIncrement = -1;
            m_resolution = vol.m_timeIncrementResolution;
        }
    }
    else if (m_resolution > 0)
        ++state.m_groupLength;
    Mpeg4VopInfo vop;
    // The increment's bit width follows from the resolution, so nothing can be read before a VOL
    // header has supplied one.
    if (m_resolution <= 0 || work.GetVopTimeIncrement(IncrementBits(m_resolution), vop) != S_OK)
        return false;
    const int increment = vop.m_timeIncrement;
    m_sawB = m_sawB || vop.m_pictureType == PictureB;
    if (m_prevIncrement >= 0)
    {
        // An increment that did not grow is taken as wrapped into the next second: 24 to 0 at
        // resolution 25 gives 0 - 24 + 25 = 1.
        int64_t step = int64_t(increment) - m_prevIncrement + (m_prevIncrement >= increment ? m_resolution : 0);
        // A B picture at 1 after a P picture at 3 looks like a step of 23 at resolution 25; the
        // shorter way round gives 2. Equal increments come to 0 here and are dropped by the test
        // below.
        if (m_sawB)
            step = std::min<int64_t>(step, m_resolution - step);
        if (step > 0 && (m_smallest == 0 || step < m_smallest))
            m_smallest = step;
    }
    m_prevIncrement = increment;
    return false;
}
