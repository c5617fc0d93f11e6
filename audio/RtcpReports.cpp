// RTCP sender reports (RFC 3550, section 6.4.1) and their listener.
#include "audio/RtcpReports.h"

#include "base/CLCLogger.h"
#include "base/net/IfaceInfo.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
constexpr uint8_t kRtcpSenderReport = 200;
// Header, SSRC and sender info: 28 bytes.
constexpr size_t kSenderReportSize = 28;

uint32_t Be32(const uint8_t* p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
} // namespace

int ParseRtcpSenderReports(const uint8_t* data, size_t size, std::vector<RtcpSenderReport>* out)
{
    size_t at = 0;
    if (size < 4)
        return RtcpParseTooShort;
    while (at + 4 <= size)
    {
        const uint8_t* p = data + at;
        if ((p[0] >> 6) != 2)
            return RtcpParseBadVersion;
        const size_t length = (static_cast<size_t>((p[2] << 8) | p[3]) + 1) * 4;
        if (at + length > size)
            return RtcpParseTooShort;
        if (p[1] == kRtcpSenderReport && length >= kSenderReportSize)
        {
            RtcpSenderReport r;
            r.ssrc = Be32(p + 4);
            r.ntpSeconds = Be32(p + 8);
            r.ntpFraction = Be32(p + 12);
            r.rtpTimestamp = Be32(p + 16);
            out->push_back(r);
        }
        at += length;
    }
    return at == size ? RtcpParseOk : RtcpParseTooShort;
}

CRtcpReportListener::CRtcpReportListener(Handler handler) : m_handler(std::move(handler)) {}

CRtcpReportListener::~CRtcpReportListener()
{
    Stop();
}

bool CRtcpReportListener::Start(uint32_t address, int port)
{
    Stop();
    m_socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_socket < 0)
        return false;
    int on = 1;
    setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<uint16_t>(port));
    const bool group = IsMulticastAddressByte(static_cast<uint8_t>(ntohl(address) >> 24));
    local.sin_addr.s_addr = group ? address : htonl(INADDR_ANY);
    bool ok = bind(m_socket, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
    if (ok && group)
    {
        ip_mreq m{};
        m.imr_multiaddr.s_addr = address;
        ok = setsockopt(m_socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) == 0;
    }
    if (!ok || m_thread.Start(this, &CRtcpReportListener::ThreadLoop, "CRtcpReportListener::ThreadLoop") != 0)
    {
        AppLog().Log(LogLevel::Warning, "[Audio] RTCP port %d cannot be opened", port);
        close(m_socket);
        m_socket = -1;
        return false;
    }
    return true;
}

void CRtcpReportListener::Stop()
{
    m_thread.Stop(nullptr, 3000);
    if (m_socket >= 0)
    {
        close(m_socket);
        m_socket = -1;
    }
}

int CRtcpReportListener::ThreadLoop()
{
    std::vector<uint8_t> buffer(2048);
    std::vector<RtcpSenderReport> reports;
    pollfd fds[2] = {{m_socket, POLLIN, 0}, {m_thread.StopEvent().Fd(), POLLIN, 0}};
    while (!m_thread.WaitForStopRequest(0))
    {
        if (poll(fds, 2, 200) <= 0 || !(fds[0].revents & POLLIN))
            continue;
        const ssize_t n = recv(m_socket, buffer.data(), buffer.size(), 0);
        if (n <= 0)
            continue;
        reports.clear();
        ParseRtcpSenderReports(buffer.data(), static_cast<size_t>(n), &reports);
        for (const RtcpSenderReport& r : reports)
            m_handler(r);
    }
    return 0;
}
