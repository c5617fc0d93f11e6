// Report schedule of an RTCP connection.
#include "media/CRtcpSchedule.h"

// Turns datagrams and idle seconds into the thread's next action, with one idle counter shared by
// both entry points and the health check made before the second is counted.
CRtcpSchedule::Action CRtcpSchedule::OnReceive()
{
    // Eleven idle seconds pass before the next periodic report.
    m_idle = -5;
    return Process;
}

CRtcpSchedule::Action CRtcpSchedule::OnIdleSecond(int64_t nowMs, HealthIfc& health)
{
    if (nowMs - m_lastCheckMs >= kCheckIntervalMs)
    {
        m_lastCheckMs = nowMs;
        if (m_healthy)
            m_healthy = health.CheckRtpSeq();
        else
        {
            bool healthy = false, changed = false;
            if (health.CheckParams(&healthy, &changed))
            {
                m_healthy = healthy;
                if (changed)
                    return End;
            }
        }
    }
    if (!m_healthy)
    {
        // Restarting the count makes a recovered stream wait its idle seconds afresh.
        m_idle = 0;
        return Wait;
    }
    if (++m_idle > 5)
    {
        m_idle = 0;
        return Process;
    }
    return Wait;
}
