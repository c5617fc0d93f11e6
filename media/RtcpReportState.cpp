// Receive statistics shared with the RTCP connection.
#include "media/RtcpReportState.h"

#include "media/HrClock.h"

RtcpReportState::RtcpReportState()
{
    HrClockInit();
}

RtcpReportState::Source RtcpReportState::FillSource() const
{
    std::scoped_lock lock(m_lock);
    return m_source;
}
