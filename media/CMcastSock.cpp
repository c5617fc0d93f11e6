// Multicast group socket with a receive thread.
#include "media/CMcastSock.h"

#include "base/CLCException.h"
#include "base/net/IfaceInfo.h"
#include "base/net/SocketErrors.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace
{
// Windows Sockets' "host not found", the number callers already show.
constexpr int kHostNotFound = 11001;
constexpr int kMaxDatagram = 65536;
constexpr int kReceiveBuffer = 0x200000;
constexpr int kCloseWaitMs = 10000;

// Reads errno, so it has to run straight after the failing call, before close or another call can
// overwrite the value.
int SocketError()
{
    return static_cast<int>(SocketErrorFromErrno(errno));
}

bool IsLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
} // namespace

CMcastSock::~CMcastSock()
{
    Close();
}

int CMcastSock::Open(const char* address, int port, MCastDataSink* sink)
{
    // Reopening ends the earlier receive thread first, because that thread reads the socket and
    // the sink that are replaced below.
    Close();
    m_sink = sink;
    m_local = sockaddr_in{};
    m_group = sockaddr_in{};
    if (address == nullptr || *address == '\0')
        return -1;
    if (port == 0)
        return -2;
    in_addr group{};
    // The first character alone decides: a letter means a name to resolve, of which the first IPv4
    // address found is used, and anything else must parse as a dotted address or Open returns the
    // error for EINVAL.
    if (IsLetter(address[0]))
    {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo* found = nullptr;
        if (getaddrinfo(address, nullptr, &hints, &found) != 0 || found == nullptr)
            return kHostNotFound;
        group = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
        freeaddrinfo(found);
    }
    else if (inet_pton(AF_INET, address, &group) != 1)
        return static_cast<int>(SocketErrorFromErrno(EINVAL));

    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return SocketError();
    int one = 1;
    int buffer = kReceiveBuffer;
    m_local.sin_family = AF_INET;
    m_local.sin_addr.s_addr = htonl(INADDR_ANY);
    m_local.sin_port = htons(static_cast<uint16_t>(port));
    // Address reuse has to be set before bind to affect it. The chain stops at the first failing
    // call, so the errno read below belongs to that call.
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0 ||
        bind(fd, reinterpret_cast<sockaddr*>(&m_local), sizeof m_local) != 0)
    {
        int error = SocketError();
        close(fd);
        return error;
    }
    std::vector<InterfaceInfo> list(32);
    int count = static_cast<int>(list.size());
    try
    {
        GetInterfaceList(&count, list.data());
    }
    catch (SPtr<CLCException>&)
    {
        int error = SocketError();
        close(fd);
        return error;
    }
    int joined = 0;
    // Returned when no interface qualifies at all; a failed join replaces it with its own error.
    int lastError = static_cast<int>(SocketErrorFromErrno(EADDRNOTAVAIL));
    for (int i = 0; i < count; ++i)
    {
        const InterfaceInfo& e = list[static_cast<size_t>(i)];
        if (!(e.flags & IfFlagMulticast) || (e.flags & IfFlagLoopback))
            continue;
        ip_mreq m{};
        m.imr_multiaddr = group;
        m.imr_interface = e.address;
        // A refused join on one interface does not fail Open as long as another interface accepts
        // the group.
        if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) == 0)
            ++joined;
        else
            lastError = SocketError();
    }
    if (joined == 0)
    {
        close(fd);
        return lastError;
    }
    m_group.sin_family = AF_INET;
    m_group.sin_addr = group;
    m_group.sin_port = htons(static_cast<uint16_t>(port));
    // Both are set before the thread starts, since ThreadLoop reads them from its first round; a
    // failed start puts them back.
    m_socket = fd;
    m_running = true;
    // Not counted: a Stop that overruns waits for the body, which reads
    // the socket and the sink.
    if (m_thread.StartHeld(nullptr, this, &CMcastSock::ThreadLoop, "CMcastSock::ReceiveLoop") != 0)
    {
        m_running = false;
        close(m_socket);
        m_socket = -1;
        return -2;
    }
    return 0;
}

int CMcastSock::Close()
{
    m_running = false;
    int result = 0;
    if (m_thread.Stop("CMcastSock::Close", kCloseWaitMs) == -1)
        result = -1;
    // The descriptor is closed after the thread has been stopped, because the loop polls and reads
    // it. Setting it to -1 lets Close run again, as the destructor does, without closing a reused
    // descriptor number.
    if (m_socket >= 0)
    {
        close(m_socket);
        m_socket = -1;
    }
    return result;
}

int CMcastSock::ThreadLoop()
{
    // An IPv4 UDP payload is at most 65,507 bytes, so no datagram is cut short.
    std::vector<uint8_t> block(kMaxDatagram);
    while (m_running && !m_thread.WaitForStopRequest(0))
    {
        // The stop event is polled together with the socket, so a stop request wakes the thread at
        // once instead of after the one-second timeout.
        pollfd fds[2] = {{m_socket, POLLIN | POLLPRI, 0}, {m_thread.StopEvent().Fd(), POLLIN, 0}};
        int r = poll(fds, 2, 1000);
        if (r < 0)
        {
            if (errno == EINTR)
                continue;
            break;
        }
        // Neither case needs handling here: the loop condition tests the flag and the stop request
        // again.
        if (r == 0 || (fds[1].revents & POLLIN))
            continue;
        if (fds[0].revents & POLLIN)
        {
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            ssize_t n = recvfrom(m_socket, block.data(), block.size(), 0, reinterpret_cast<sockaddr*>(&from),
                                 &fromLength);
            if (n < 0)
            {
                if (errno == EINTR || errno == EAGAIN)
                    continue;
                break;
            }
            // An empty datagram is legal in UDP and is dropped here, which keeps the sink's
            // promise of data that is never empty.
            if (n > 0 && m_sink != nullptr)
                m_sink->OnData(this, from, block.data(), static_cast<int>(n));
            continue;
        }
        if (fds[0].revents & (POLLPRI | POLLERR | POLLHUP | POLLNVAL))
            break;
    }
    // Also reached after a socket error, so IsRunning turns false although the descriptor stays
    // open until Close.
    m_running = false;
    return 0;
}
