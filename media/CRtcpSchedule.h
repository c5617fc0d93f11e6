// When an RTCP connection's processing thread reads and reports: after a
// received datagram it processes at once and then waits eleven idle
// seconds, otherwise every sixth idle second; every three seconds it asks
// the sequence watchdog whether the stream still moves, and once it does
// not, the connection-parameters checker instead. An unhealthy stream gets
// no periodic reports. Kept apart from the thread so that the schedule can
// be driven by a clock of the caller's choosing.
#pragma once

#include <cstdint>

class CRtcpSchedule
{
public:
    enum Action
    {
        Wait,    // nothing to do
        Process, // read what waits and report
        End,     // the stream's parameters changed: end the thread
    };

    // The looks the schedule takes at the stream.
    class HealthIfc
    {
    public:
        virtual ~HealthIfc() = default;
        // The sequence watchdog: false when the stream stalled.
        virtual bool CheckRtpSeq() = 0;
        // The connection-parameters checker, asked once the stream stalled;
        // false when there is none. Sets *healthy, and *changed when the
        // parameters changed.
        virtual bool CheckParams(bool* healthy, bool* changed) = 0;
    };

    static constexpr int64_t kCheckIntervalMs = 3000;

    explicit CRtcpSchedule(int64_t nowMs) : m_lastCheckMs(nowMs) {}

    // A datagram arrived: Process.
    Action OnReceive();
    // A one-second wait ran out at `nowMs`.
    Action OnIdleSecond(int64_t nowMs, HealthIfc& health);

    bool Healthy() const { return m_healthy; }

private:
    int m_idle = 0;
    bool m_healthy = true;
    int64_t m_lastCheckMs;
};
