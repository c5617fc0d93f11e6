// The RTCP sender reports the audio/video synchronisation follows: a parser
// of compound RTCP packets that picks out the sender reports, and a
// listener that receives them on a stream's RTCP port on a worker of its
// own and hands each report to its owner.
#pragma once

#include "base/CLCThread.h"
#include "media/RtcpSenderReport.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// Results of ParseRtcpSenderReports.
enum ERtcpParseResult : int
{
    RtcpParseOk = 0,
    RtcpParseTooShort = -1,   // under 4 bytes, or a packet runs past the datagram
    RtcpParseBadVersion = -2, // V is not 2
};

// Every sender report (packet type 200) of a compound RTCP datagram; the
// packets before a broken one are kept.
int ParseRtcpSenderReports(const uint8_t* data, size_t size, std::vector<RtcpSenderReport>* out);

class CRtcpReportListener : public CLCThreadUser
{
public:
    // Called on the listener's thread.
    using Handler = std::function<void(const RtcpSenderReport&)>;

    explicit CRtcpReportListener(Handler handler);
    ~CRtcpReportListener() override;
    CRtcpReportListener(const CRtcpReportListener&) = delete;
    CRtcpReportListener& operator=(const CRtcpReportListener&) = delete;

    // Binds `port` (joining `address` when it is a group; network order)
    // and starts the worker. False when the socket cannot be set up.
    bool Start(uint32_t address, int port);
    void Stop();
    int ThreadLoop() override;

private:
    Handler m_handler;
    int m_socket = -1;
    CLCThread m_thread;
};
