// Receive statistics of one RTP stream, shared between the code that
// receives its RTP packets (which fills them) and the RTCP connection
// (which reports them to the sender in receiver reports). The words are
// those of RFC 3550 appendix A.1.
#pragma once

#include <cstdint>
#include <mutex>

class RtcpReportState
{
public:
    // A copy of the words a receiver report is made of.
    struct Source
    {
        uint32_t ssrc = 0; // the remote sender, 0 while unknown
        uint32_t baseSeq = 0;
        uint32_t cycles = 0; // sequence wraps, shifted left by 16
        uint32_t badSeq = 0;
        uint32_t maxSeq = 0;
        uint32_t received = 0;
        uint32_t expectedPrior = 0;
        uint32_t receivedPrior = 0;
        uint32_t transit = 0;
        uint32_t jitter = 0; // times 16 (appendix A.8)
        uint32_t spare = 0;
    };

    // Starts the report clock (HrClock.h).
    RtcpReportState();

    // Copies the words under the lock.
    Source FillSource() const;

    mutable std::mutex m_lock;
    Source m_source;           // guarded by m_lock
    int32_t m_lastRtpSeq = -1; // guarded by m_lock: the last RTP sequence number, -1 until one is seen
};
