// RTCP connection of a received multicast stream.
#include "media/CRtcpConnection.h"

#include "base/SafeAppLog.h"
#include "base/net/CLCMcastSockDev.h"
#include "media/RtcpReportState.h"

#include <algorithm>
#include <chrono>

namespace
{
// Start cuts a longer address to this many characters and reports nothing: of 60 characters the
// first 52 are used.
constexpr size_t kMaxAddress = 52;
} // namespace

int RtcpSeverityLevel(int severity)
{
    if (severity >= 0 && severity <= 2)
        return 5;
    if (severity == 3)
        return 3;
    if (severity == 4)
        return 2;
    if (severity == 5 || severity == 6)
        return 1;
    // Negative severities and those above 6 fall through every test to here.
    return 0;
}

CRtcpConnection::CRtcpConnection(RtcpReportState* stats) : m_stats(stats) {}

CRtcpConnection::~CRtcpConnection()
{
    // While the object is being destroyed, this call and the Send inside it resolve to this
    // class's own versions, so a subclass's overrides do not run from here.
    CloseConnection();
}

void CRtcpConnection::Log(int severity, const char* text)
{
    LogIfAppLog(RtcpSeverityLevel(severity), "%s", text);
}

bool CRtcpConnection::Start(const char* address, int port, bool receive, bool send, bool startThread)
{
    if (port == 0)
        return false;
    // The old thread has to end before the members below change: its loop reads m_receive, m_send
    // and m_lastSeenSeq without a lock.
    CloseConnection();
    // A null address becomes an empty one, which OpenConnection refuses.
    m_address = address != nullptr ? std::string(address).substr(0, kMaxAddress) : std::string();
    m_port = port;
    m_receive = receive;
    m_send = send;
    // -1 stands for no number seen yet, so a first sequence number of 0 differs from it and passes
    // CheckRtpSeq.
    m_lastSeenSeq = -1;
    if (!OpenConnection())
        return false;
    // Not counted: a stop that overruns waits for the body, which uses the
    // device and the parser.
    if (startThread && m_thread.StartHeld(nullptr, this, &CRtcpConnection::ProcessingLoop,
                                          "CRtcpConnection::ProcessingLoop") != 0)
        LogIfAppLog(3, "CRtcpConnection::Start> Cannot start the processing thread.");
    return true;
}

void CRtcpConnection::SetListener(ListenerIfc* listener, void* userValue)
{
    // Kept here as well, because the parser may not exist yet and each open makes a new one.
    m_listener = listener;
    if (m_parser)
        m_parser->SetListener(listener, userValue);
}

bool CRtcpConnection::OpenConnection()
{
    if (m_address.empty() || m_port == 0)
        return false;
    // Held locally until Open and Connect have both succeeded, so an attempt that fails there
    // never sets m_device.
    SPtr<CLCMcastSockDev> device(new CLCMcastSockDev);
    try
    {
        SPtr<CLCSockData> parameters(new CLCSockData);
        parameters->SetMode(DevTypeUdpMulticast, m_port, nullptr);
        SPtr<CLCConnectionInfo> info(new CLCConnectionInfo(m_address.c_str()));
        if (!device->Open(parameters) || !device->Connect(info, kOpenTimeoutMs))
        {
            device->Close();
            return false;
        }
    }
    catch (SPtr<CLCException>& e)
    {
        LogIfAppLog(1, "CRtcpConnection::OpenConnection> Cannot open connection to address: %s:%d, error: %s",
                    m_address.c_str(), m_port, e->GetText());
        // Close can throw too, and an exception leaving this handler would escape to the caller of
        // Start.
        try
        {
            device->Close();
        }
        catch (SPtr<CLCException>&)
        {
        }
        return false;
    }
    m_device = device;
    // A new parser for each open brings a newly drawn SSRC and holds no sender report from the
    // earlier connection.
    m_parser = std::make_unique<CRtcpParser>(m_stats);
    if (!m_parser->Init())
    {
        m_parser.reset();
        LogIfAppLog(1, "CRtcpConnection::OpenConnection> Cannot initialize of Rtcp parser");
        return false;
    }
    m_parser->SetListener(m_listener, nullptr);
    LogIfAppLog(1, "CRtcpConnection::OpenConnection> Open Rtcp connection to address: %s:%d",
                m_address.c_str(), m_port);
    return true;
}

int CRtcpConnection::Send(const uint8_t* data, int count)
{
    if (!m_device)
        return 0;
    try
    {
        return m_device->Write(data, count);
    }
    catch (SPtr<CLCException>&)
    {
        // CloseConnection takes this 0 as a goodbye that was not sent; Process ignores it.
        return 0;
    }
}

void CRtcpConnection::CloseConnection()
{
    m_thread.RequestStop("CRtcpConnection::ProcessingLoop");
    if (m_thread.IsRunning(0))
        LogIfAppLog(1, "CRtcpConnection::CloseConnection> Terminating processing thread.");
    m_thread.Stop("CRtcpConnection::ProcessingLoop", kCloseTimeoutMs);
    // With no device, as on the first Start or a repeated close, there is nobody to send a BYE to.
    if (!m_device)
        return;
    if (m_parser)
    {
        uint8_t bye[8];
        // Gives 0 until a report has been built, so a connection that never reported closes
        // without a BYE.
        const int length = m_parser->BuildBye(bye, sizeof bye);
        if (length > 0)
        {
            if (Send(bye, length) <= 0)
                LogIfAppLog(2, "CRtcpConnection::CloseConnection> Coudn't send Rtcp goodbye.");
            else
                LogIfAppLog(0, "CRtcpConnection::CloseConnection> Sent Rtcp goodbye.");
        }
    }
    try
    {
        m_device->Close();
    }
    catch (SPtr<CLCException>&)
    {
    }
    // The parser is kept, so Parser() still answers after a close; the null device is what makes
    // Send and Process do nothing.
    m_device = nullptr;
}

bool CRtcpConnection::CheckRtpSeq()
{
    int32_t seq;
    {
        // The lock covers just the copy, so it is not held while the message below is logged.
        std::scoped_lock lock(m_stats->m_lock);
        seq = m_stats->m_lastRtpSeq;
    }
    // Any change counts as movement, a wrap from 65535 to 0 included; 100 followed by 100 is a
    // stall. With sending off the check always passes.
    if (m_send && seq == m_lastSeenSeq)
    {
        LogIfAppLog(
            3,
            "CRtcpConnection::CheckRtpSeq> Rtp sequence number doesn't change (sequence number = %d). "
            "Try to restart video stream.",
            seq);
        return false;
    }
    m_lastSeenSeq = seq;
    return true;
}

void CRtcpConnection::Process()
{
    if (!m_device || !m_parser)
        return;
    uint8_t buffer[CRtcpParser::kBufferSize] = {};
    int received = 0;
    try
    {
        // A periodic call usually finds nothing waiting and goes straight on to the report. With
        // 3000 bytes waiting, at most 2540 are asked for, the size of the buffer.
        const int waiting = m_device->GetRxCount();
        if (waiting > 0)
            received = m_device->Read(buffer, std::min(waiting, CRtcpParser::kBufferSize), 0);
    }
    catch (SPtr<CLCException>&)
    {
        return;
    }
    // Data without a sender report ends the call with no answer. When nothing was received, or
    // receiving is off, the report below is still due.
    if (m_receive && received > 0 && !m_parser->HandleIncoming(buffer, received))
        return;
    if (m_send)
    {
        // The received bytes are parsed by now, so the same buffer can take the report.
        const int length = m_parser->BuildReport(buffer, CRtcpParser::kBufferSize);
        if (length > 0 && length <= CRtcpParser::kBufferSize)
            Send(buffer, length);
    }
}

bool CRtcpConnection::CheckParams(bool* healthy, bool* changed)
{
    // Without a checker the schedule gets no verdict and a stalled stream stays unhealthy, so
    // periodic reports stop until a new Start creates a new schedule.
    if (m_checker == nullptr)
        return false;
    *healthy = m_checker->Check(changed);
    return true;
}

int CRtcpConnection::ProcessingLoop()
{
    using Clock = std::chrono::steady_clock;
    // A steady clock keeps changes of the system time from stretching or shortening the check
    // interval.
    const auto nowMs = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
    };
    // The order matters: index 0 ends the loop and index 1 means a datagram arrived.
    const CEvent* events[2] = {&m_thread.StopEvent(), m_device->GetRxEvent()};
    CRtcpSchedule schedule(nowMs());
    while (true)
    {
        // The 1000 ms limit is the idle second the schedule counts; any result but 0 and 1 is
        // treated as one.
        const int which = CEvent::WaitAny(events, 2, 1000);
        if (which == 0)
            break;
        const CRtcpSchedule::Action action =
            which == 1 ? schedule.OnReceive() : schedule.OnIdleSecond(nowMs(), *this);
        if (action == CRtcpSchedule::End)
        {
            LogIfAppLog(0, "CRtcpConnection::ProcessingLoop> Connection parameters was changed. "
                           "Terminate rtcp processing loop.");
            // Only the thread ends here. The device stays open, and the BYE is left to
            // CloseConnection.
            break;
        }
        if (action == CRtcpSchedule::Process)
            Process();
    }
    return 0;
}
