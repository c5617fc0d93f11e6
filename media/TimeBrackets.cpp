// The search by time over file positions.
#include "media/TimeBrackets.h"

// Interpolates towards a target time: Start guesses from the recording's ends and sets the
// brackets that Take then narrows with each probe.
double TimeBrackets::Start(int64_t& target, int64_t start, int64_t end)
{
    m_lowTime = start;
    m_upTime = end;
    m_lowFraction = 0;
    m_upFraction = 1;
    if (target > start && end > start)
        return TimeSpan(start, target) / TimeSpan(start, end);
    if (target < start)
        target = start;
    return 0;
}

double TimeBrackets::Take(int64_t time, double fraction, int64_t target)
{
    if (time <= target)
        m_lowTime = time, m_lowFraction = fraction;
    else
        m_upTime = time, m_upFraction = fraction;
    if (time == target || m_upTime <= m_lowTime)
        return fraction;
    // With times 0 to 100, target 25 and a probe of 40 at 0.5, the next fraction is 0.5 * 25 / 40
    // = 0.3125.
    return m_lowFraction +
           (m_upFraction - m_lowFraction) * TimeSpan(m_lowTime, target) / TimeSpan(m_lowTime, m_upTime);
}
