// UDP byte device.
#include "base/net/CLCDevUDP.h"

#include "base/net/SocketErrors.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

// Receives UDP datagrams into a byte ring and sends through the same socket. Connect ties the
// socket to one peer, Wait binds it to the local port; both replace an earlier socket and then
// start RxThread, which alternates between WaitReadable and ReceiveOne until a stop or an error
// ends it. Payloads enter the ring one after another, without length or sender. The ring exists
// from construction on, so the methods use it without a null check.
CLCDevUDP::CLCDevUDP() : m_ring(std::make_unique<CLCThreadSafeCircularBuffer>(kRingSize, 0, kRingSize))
{
}

CLCDevUDP::~CLCDevUDP()
{
    // The thread has to end before m_ring, which it writes to, is destroyed.
    m_rxThread.RequestStop("CLCDevUDP::~CLCDevUDP()");
    Disconnect();
    m_parameters = nullptr;
}

int CLCDevUDP::Connect(SPtr<CLCConnectionInfo> info, int)
{
    SPtr<CLCSockData> p = GetSockData();
    if (!p || !info)
    {
        std::fprintf(stderr, "CLCDevUDP::Connect before Open or without a connection record\n");
        std::abort();
    }
    if (p->m_type != DevTypeUdp)
        QB_THROW_DEVICE(kDeviceWrongDevice, 0);
    if (p->m_port == 0)
        QB_THROW_DEVICE(kDeviceWrongNumber, 0);
    sockaddr_in remote = ResolveAddress(info->GetAddress().c_str());
    remote.sin_port = htons(static_cast<uint16_t>(p->m_port));
    m_remote = remote;
    // Comes after the checks and the name lookup, so a wrong parameter or an unknown name leaves
    // the earlier socket and its receiver running.
    Disconnect();
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        QB_THROW_DEVICE(kDeviceSocketError, LastSocketError());
    {
        std::scoped_lock lock(m_sockLock);
        // Stored before connect, so when that fails and 0 is returned, the next Disconnect closes
        // the socket.
        m_dataSocket = fd;
    }
    // For UDP this sends nothing. It sets the destination for send and lets in only datagrams from
    // that peer, so success does not show that anyone is listening.
    if (connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0)
        return 0;
    m_rxThread.StartHeld(this, static_cast<CLCThreadUser*>(this), &CLCThreadUser::RxThread,
                         "CLCDevUDP::RxThread");
    return 1;
}

void CLCDevUDP::StartBoundReceiver()
{
    Disconnect();
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        QB_THROW_DEVICE(kDeviceSocketError, LastSocketError());
    if (bind(fd, reinterpret_cast<sockaddr*>(&m_local), sizeof m_local) != 0)
    {
        uint32_t e = LastSocketError();
        close(fd);
        QB_THROW_DEVICE(kDeviceSocketError, e);
    }
    {
        // RxThread takes its descriptor from m_dataSocket, so it is set before the thread starts.
        std::scoped_lock lock(m_sockLock);
        m_dataSocket = fd;
    }
    m_rxThread.StartHeld(this, static_cast<CLCThreadUser*>(this), &CLCThreadUser::RxThread,
                         "CLCDevUDP::RxThread");
}

int CLCDevUDP::Wait(int)
{
    SPtr<CLCSockData> p = GetSockData();
    if (!p)
    {
        std::fprintf(stderr, "CLCDevUDP::Wait before Open\n");
        std::abort();
    }
    if (p->m_type != DevTypeUdp)
        QB_THROW_DEVICE(kDeviceWrongDevice, 0);
    if (p->m_port == 0)
        QB_THROW_DEVICE(kDeviceWrongNumber, 0);
    // Returns as soon as the receiver runs and does not wait for a datagram; the time-out is not
    // used.
    StartBoundReceiver();
    return 1;
}

bool CLCDevUDP::WaitReadable(int fd)
{
    pollfd fds[2] = {{fd, POLLIN, 0}, {m_rxThread.StopEvent().Fd(), POLLIN, 0}};
    for (;;)
    {
        int r = poll(fds, 2, -1);
        if (r < 0 && errno == EINTR)
            continue;
        // A stop wins over data that is ready. False also covers a failed poll, and in both cases
        // RxThread ends with 1.
        return r > 0 && !(fds[1].revents & POLLIN) && !m_rxThread.StopEvent().IsSet();
    }
}

// Takes one datagram. *ended is true unless a datagram was stored or there was nothing to read
// yet. The result is then the thread's exit code: 3 for a socket error, 1 for an empty datagram,
// -1 for a full ring, 0 for an error during a stop.
int CLCDevUDP::ReceiveOne(int fd, uint8_t* block, int size, bool* ended, bool senderIsRemote)
{
    *ended = true;
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = recvfrom(fd, block, static_cast<size_t>(size), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0)
    {
        // poll can report a datagram that the system then drops, for example for a bad checksum.
        // MSG_DONTWAIT makes that a return to the loop instead of a wait that no stop could end.
        if (errno == EAGAIN || errno == EINTR)
        {
            *ended = false;
            return 0;
        }
        if (m_rxThread.StopEvent().IsSet())
            return 0;
        QB_RECORD_DEVICE_ERROR(kDeviceSocketError, LastSocketError());
        return 3;
    }
    if (senderIsRemote)
        m_remote = from;
    if (n == 0)
    {
        QB_RECORD_DEVICE_ERROR(kDeviceSocketError, 0);
        return 1;
    }
    // Unlike the TCP receiver, this one does not retry: a datagram that finds no room ends the
    // thread at once.
    if (m_ring->Write(block, static_cast<int>(n)) == 0)
    {
        QB_RECORD_DEVICE_ERROR(kDeviceRxBufferOverflow, 0);
        return -1;
    }
    m_ring->SignalData();
    m_rxEvent.Set();
    *ended = false;
    return 0;
}

int CLCDevUDP::RxThread()
{
    int fd;
    {
        std::scoped_lock lock(m_sockLock);
        fd = m_dataSocket;
    }
    std::vector<uint8_t> block(32768);
    while (!m_rxThread.WaitForStopRequest(0))
    {
        if (!WaitReadable(fd))
            break;
        bool ended = false;
        int code = ReceiveOne(fd, block.data(), static_cast<int>(block.size()), &ended);
        if (ended)
            return code;
    }
    return 1;
}

int CLCDevUDP::Write(const void* buffer, int count)
{
    ThrowPendingError(true);
    // The lock keeps the socket from being closed during the send. Before Connect or Wait the
    // descriptor is -1, so send fails and the error is thrown.
    std::scoped_lock lock(m_sockLock);
    ssize_t n = send(m_dataSocket, buffer, static_cast<size_t>(count), MSG_NOSIGNAL);
    if (n < 0)
        QB_THROW_DEVICE(kDeviceSocketError, LastSocketError());
    return static_cast<int>(n);
}

int CLCDevUDP::WriteByte(uint8_t byte)
{
    // Sends a datagram of its own for each byte.
    return Write(&byte, 1);
}

int CLCDevUDP::Read(void* buffer, int count, int)
{
    // Called before the ring is looked at, so an error recorded by the receiver comes ahead of
    // bytes that are still waiting.
    ThrowPendingError(true);
    return m_ring->Read(buffer, count);
}

int CLCDevUDP::ReadByte(uint8_t* byte)
{
    ThrowPendingError(true);
    return m_ring->GetByte(byte);
}

int CLCDevUDP::GetRxCount()
{
    ThrowPendingError(true);
    return m_ring->GetCount();
}

int CLCDevUDP::Reset()
{
    m_ring->Reset();
    return 1;
}

int CLCDevUDP::Close()
{
    // The receiver is asked to stop first; the base class then disconnects and only afterwards
    // releases the parameters.
    m_rxThread.RequestStop("CLCDevUDP::Close()");
    return CLCDevSocket::Close();
}
