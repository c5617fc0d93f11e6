// The RTCP port of a received multicast RTP stream: reads the sender's
// reports on a processing thread of its own ("CRtcpConnection::
// ProcessingLoop"), hands each sender report to a listener, sends receiver
// reports with the SDES CNAME (when sending is on) and a BYE on closing,
// and watches that the stream's RTP sequence number still moves.
//
// Threads: Start, SetListener, SetParamsChecker and the destructor run on
// the owner's thread; the listener and the checker are called on the
// processing thread. Closing stops the thread before the device and the
// parser are touched. No device exception leaves this class.
#pragma once

#include "base/CLCThread.h"
#include "base/SPtr.h"
#include "media/CRtcpParser.h"
#include "media/CRtcpSchedule.h"

#include <memory>
#include <string>

class CLCMcastSockDev;
class RtcpReportState;

// Severity-numbered diagnostics as an RTP library reports them.
class CLogCallback
{
public:
    virtual ~CLogCallback() = default;
    // Severity 0-2 is logged at level 5, 3 at 3, 4 at 2, 5 and 6 at 1,
    // anything else at 0.
    virtual void Log(int severity, const char* text) = 0;
};

// The log level of a CLogCallback severity.
int RtcpSeverityLevel(int severity);

class CRtcpConnection : public CLCThreadUser, public CLogCallback, private CRtcpSchedule::HealthIfc
{
public:
    using ListenerIfc = CRtcpParser::ListenerIfc;

    // Asked once the sequence watchdog found the stream stalled.
    class ParamsCheckerIfc
    {
    public:
        virtual ~ParamsCheckerIfc() = default;
        // Whether the stream counts as healthy; sets *changed when its
        // parameters changed (the connection then ends its thread).
        virtual bool Check(bool* changed) = 0;
    };

    static constexpr int kOpenTimeoutMs = 60000;
    static constexpr int kCloseTimeoutMs = 5000;

    // `stats` is the caller's and must outlive the connection.
    explicit CRtcpConnection(RtcpReportState* stats);
    ~CRtcpConnection() override;
    CRtcpConnection(const CRtcpConnection&) = delete;
    CRtcpConnection& operator=(const CRtcpConnection&) = delete;

    // Opens the RTCP port `port` of the group `address` (at most 52
    // characters are used). False for port 0 (an open connection stays as
    // it is) or when the connection cannot be opened; an earlier
    // connection is closed first.
    bool Start(const char* address, int port, bool receive, bool send, bool startThread);
    // The listener (not owned) of this and later connections.
    void SetListener(ListenerIfc* listener, void* userValue);
    // Not owned; null for none. Set before Start.
    void SetParamsChecker(ParamsCheckerIfc* checker) { m_checker = checker; }

    // The parser of the open connection, null before the first open.
    const CRtcpParser* Parser() const { return m_parser.get(); }

    int ProcessingLoop() override;
    void Log(int severity, const char* text) override;

protected:
    virtual bool OpenConnection();
    // Bytes sent, 0 when the device failed.
    virtual int Send(const uint8_t* data, int count);
    virtual void CloseConnection();

    void Process();
    // False when sending is on and the RTP sequence number has not moved
    // since the last look.
    bool CheckRtpSeq() override;

private:
    bool CheckParams(bool* healthy, bool* changed) override;

    CLCThread m_thread;
    SPtr<CLCMcastSockDev> m_device; // touched by the processing thread only while it runs
    std::string m_address;
    int m_port = 0;
    RtcpReportState* m_stats;
    std::unique_ptr<CRtcpParser> m_parser;
    bool m_receive = true;
    bool m_send = true;
    int32_t m_lastSeenSeq = -1; // the processing thread's
    ParamsCheckerIfc* m_checker = nullptr;
    ListenerIfc* m_listener = nullptr;
};
