// Frame-rate estimate from MPEG-4 time increments.
#include "media/CTimeIncrementMPX.h"

#include <algorithm>

namespace
{
// Turns successive time increments into a frame rate. AddTimeStamp forms the difference to the
// previous increment and AddDifference collects it until the sum reaches one second, which is
// m_resolution ticks. Once m_done is set, further differences are ignored and the results stay
// fixed.
constexpr int kMaxRestarts = 6;
constexpr int kMaxFramesPerSecond = 30;
} // namespace

CTimeIncrementMPX::CTimeIncrementMPX(int resolution) : m_resolution(resolution) {}

void CTimeIncrementMPX::AddTimeStamp(int increment)
{
    if (m_resolution == -1)
        return;
    if (m_lastIncrement != -1)
    {
        int64_t difference = int64_t(increment) - m_lastIncrement;
        // The increment wraps each second: with resolution 30000, 29000 followed by 0 gives -29000
        // + 30000 = 1000. Equal increments count as a full second.
        if (m_lastIncrement >= increment)
            difference += m_resolution;
        AddDifference(difference);
    }
    m_lastIncrement = increment;
}

void CTimeIncrementMPX::AddDifference(int64_t difference)
{
    if (m_done)
        return;
    m_differences.push_back(difference);
    m_sum += difference;
    if (std::find(m_distinct.begin(), m_distinct.end(), difference) == m_distinct.end())
        m_distinct.push_back(difference);
    if (m_distinct.size() > 2)
    {
        if (m_restarts < kMaxRestarts)
        {
            m_differences.clear();
            m_distinct.clear();
            m_sum = 0;
            ++m_restarts;
            m_lastIncrement = -1;
            return;
        }
        // With the restarts used up, the mean decides: resolution 30000 and mean 1200 give 25. The
        // fixed increment and resolution results stay 0 on this path.
        int64_t average = m_sum / static_cast<int64_t>(m_differences.size());
        if (average > 0)
        {
            m_framesPerSecond = static_cast<int>(m_resolution / average);
            m_done = true;
        }
        return;
    }
    // A prefix of the list first reaches one second when the whole list
    // does, since the list is checked after every append.
    if (m_sum < m_resolution)
        return;
    int frames = std::min(static_cast<int>(m_differences.size()), kMaxFramesPerSecond);
    m_framesPerSecond = frames;
    // Resolution 30000 with 30 frames gives increment 1000. Resolution 1000 with differences of 42
    // reaches a second after 24 frames, which does not divide it, so the result is increment 1 at
    // resolution 24.
    if (m_resolution % frames == 0)
    {
        m_fixedIncrement = m_resolution / frames;
        m_resolutionToUse = m_resolution;
    }
    else
    {
        m_fixedIncrement = 1;
        m_resolutionToUse = frames;
    }
    m_done = true;
}
