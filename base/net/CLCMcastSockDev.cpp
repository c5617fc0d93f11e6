// Multicast UDP device.
#include "base/net/CLCMcastSockDev.h"

#include "base/net/IfaceInfo.h"
#include "base/net/SocketErrors.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
// Receives and sends UDP datagrams for one multicast group, or for a single unicast peer. Connect
// builds and binds a socket, joins the group on each listed interface that can do multicast and is
// not loopback, publishes the socket in m_dataSocket and only then starts RxThread. The thread
// moves datagrams into the inherited ring through ReceiveOne, while Write sends to m_remote. This
// process-wide switch decides whether a source filter is applied as well.
std::atomic<bool> g_sourceFiltering{false};
}

// Read while joining, so a change affects later Connect calls and not groups already joined.
void CLCMcastSockDev::SetSourceFiltering(bool on)
{
    g_sourceFiltering = on;
}

CLCMcastSockDev::CLCMcastSockDev() = default;

CLCMcastSockDev::~CLCMcastSockDev()
{
    m_rxThread.RequestStop("CLCMcastSockDev::~CLCMcastSockDev()");
    Disconnect();
}

int CLCMcastSockDev::Connect(SPtr<CLCConnectionInfo> info, int)
{
    SPtr<CLCSockData> p = GetSockData();
    // Calling without Open or a record is a programming error and ends the process; wrong settings
    // below are thrown and can be caught.
    if (!p || !info)
    {
        std::fprintf(stderr, "CLCMcastSockDev::Connect before Open or without a connection record\n");
        std::abort();
    }
    if (p->m_type != DevTypeUdpMulticast)
        QB_THROW_DEVICE(kDeviceWrongDevice, 0);
    if (p->m_port == 0)
        QB_THROW_DEVICE(kDeviceWrongNumber, 0);
    // Only the address comes from the record; the port is the device's own, used both for
    // receiving and as the destination. The checks and this lookup come before Disconnect, so a
    // throw here leaves an earlier connection in place.
    sockaddr_in group = ResolveAddress(info->GetAddress().c_str());
    group.sin_port = htons(static_cast<uint16_t>(p->m_port));
    m_remote = group;
    Disconnect();

    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        QB_THROW_DEVICE(kDeviceSocketError, LastSocketError());
    // Until m_dataSocket is set nothing else owns fd, so each failure must close it here. The
    // error code is an argument, evaluated before close can change errno.
    auto fail = [fd](uint32_t error) {
        close(fd);
        QB_THROW_DEVICE(kDeviceSocketError, error);
    };
    // Zero keeps datagrams sent from this socket from being looped back to receivers on this host.
    unsigned char loop = 0;
    // Asks for a 2 MiB receive buffer to ride out bursts; Linux may grant less without reporting
    // an error.
    int one = 1, rcvbuf = 2097152;
    unsigned char ttl = static_cast<unsigned char>(m_ttl);
    // The chain stops at the first failure, so the error passed on belongs to that call.
    // SO_REUSEADDR must precede bind to let several receivers share the port.
    if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0 ||
        bind(fd, reinterpret_cast<sockaddr*>(&m_local), sizeof m_local) != 0 ||
        setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0)
        fail(LastSocketError());

    // A unicast address names the sender, not a group: the port bound
    // above receives its datagrams, and there is nothing to join.
    const bool unicast = !IN_MULTICAST(ntohl(group.sin_addr.s_addr));
    std::vector<InterfaceInfo> list(32);
    int count = 0;
    try
    {
        if (!unicast)
        {
            // Passes in the room available, 32 entries; the loop below then uses it as the number
            // of entries filled.
            count = static_cast<int>(list.size());
            GetInterfaceList(&count, list.data());
        }
    }
    catch (SPtr<CLCException>&)
    {
        close(fd);
        throw;
    }
    int joined = 0;
    // The error reported when no interface even qualifies for a join attempt.
    uint32_t lastError = SocketErrorFromErrno(EADDRNOTAVAIL);
    for (int i = 0; i < count; ++i)
    {
        const InterfaceInfo& e = list[static_cast<size_t>(i)];
        if (!(e.flags & IfFlagMulticast) || (e.flags & IfFlagLoopback))
            continue;
        ip_mreq m{};
        m.imr_multiaddr = group.sin_addr;
        m.imr_interface = e.address;
        // One refusal is not fatal: with three suitable interfaces and one failing, joined is 2
        // and Connect succeeds.
        if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) != 0)
        {
            lastError = LastSocketError();
            continue;
        }
        ++joined;
        // Comes after the join because the system accepts a source filter only for a group already
        // joined on that interface. The filter record is reused, with the interface rewritten each
        // time round.
        if (g_sourceFiltering && !p->m_filter.IsEmpty())
        {
            p->m_filter.SetGroup(group.sin_addr);
            p->m_filter.SetInterface(e.address);
            if (setsockopt(fd, IPPROTO_IP, IP_MSFILTER, p->m_filter.Get(),
                           static_cast<socklen_t>(p->m_filter.Size())) != 0)
                lastError = LastSocketError();
        }
    }
    // A unicast peer has joined nothing and passes; a group without a single membership would
    // never receive.
    if (joined == 0 && !unicast)
        fail(lastError);
    {
        std::scoped_lock lock(m_sockLock);
        // Must be set before the thread starts, since RxThread reads it once and ends at once if
        // it is negative.
        m_dataSocket = fd;
    }
    m_rxThread.StartHeld(this, static_cast<CLCThreadUser*>(this), &CLCThreadUser::RxThread,
                         "CLCDevUDP::RxThread");
    return 1;
}

int CLCMcastSockDev::Write(const void* buffer, int count)
{
    ThrowPendingError(true);
    std::scoped_lock lock(m_sockLock);
    ssize_t n = sendto(m_dataSocket, buffer, static_cast<size_t>(count), MSG_NOSIGNAL,
                       reinterpret_cast<const sockaddr*>(&m_remote), sizeof m_remote);
    if (n < 0)
        QB_THROW_DEVICE(kDeviceSocketError, LastSocketError());
    return static_cast<int>(n);
}

int CLCMcastSockDev::RxThread()
{
    int fd;
    {
        std::scoped_lock lock(m_sockLock);
        fd = m_dataSocket;
    }
    if (fd < 0)
        return 1;
    std::vector<uint8_t> block(32768);
    while (!m_rxThread.WaitForStopRequest(0))
    {
        // Watching the stop event beside the socket lets a stop request end the wait at once
        // instead of after the 1000 ms limit.
        pollfd fds[2] = {{fd, POLLIN | POLLPRI, 0}, {m_rxThread.StopEvent().Fd(), POLLIN, 0}};
        int r = poll(fds, 2, 1000);
        if (r < 0)
        {
            if (errno == EINTR)
                continue;
            // A poll failure during a requested stop ends quietly with 0 and is not recorded as a
            // device error.
            if (m_rxThread.StopEvent().IsSet())
                return 0;
            QB_RECORD_DEVICE_ERROR(kDeviceSocketError, LastSocketError());
            return 3;
        }
        // A time-out or a stop goes back to the loop condition, which alone decides whether to
        // finish.
        if (r == 0 || (fds[1].revents & POLLIN))
            continue;
        if (fds[0].revents & POLLIN)
        {
            bool ended = false;
            // The false keeps the sender from replacing m_remote, so Write goes on addressing the
            // group.
            int code = ReceiveOne(fd, block.data(), static_cast<int>(block.size()), &ended, false);
            if (ended)
                return code;
            continue;
        }
        // Looked at only when nothing is readable, so waiting datagrams are taken before an error
        // condition ends the thread.
        if (fds[0].revents & (POLLPRI | POLLERR | POLLHUP | POLLNVAL))
            return 1;
    }
    return 1;
}
