// TCP byte device.
#include "base/net/CLCDevTCP.h"

#include "base/LCTime.h"
#include "base/net/SocketErrors.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
// poll() that goes on after a signal.
int PollRetry(pollfd* fds, nfds_t n, int timeoutMs)
{
    // A signal restarts the wait with the full timeoutMs, so under repeated signals a call can
    // last longer than asked. Other failures go back to the caller with errno untouched.
    for (;;)
    {
        int r = poll(fds, n, timeoutMs);
        if (r >= 0 || errno != EINTR)
            return r;
    }
}

void RequireOpenedTcp(const SPtr<CLCSockData>& p)
{
    // Missing parameters are a programming error and end the process, while a wrong type or a zero
    // port throws, so the caller can handle it. Close releases the parameters, so Connect or Wait
    // after Close ends here until Open runs again.
    if (!p)
    {
        std::fprintf(stderr, "CLCDevTCP used before Open\n");
        std::abort();
    }
    if (p->m_type != DevTypeTcp && p->m_type != DevTypeTcpAlt)
        QB_THROW_DEVICE(kDeviceWrongDevice, 0);
    if (p->m_port == 0)
        QB_THROW_DEVICE(kDeviceWrongNumber, 0);
}
} // namespace

CLCDevTCP::CLCDevTCP() = default;

CLCDevTCP::~CLCDevTCP()
{
    // The receive thread writes into m_ring, which is destroyed right after this body, so the
    // thread has to be stopped here and not left to the base class destructor.
    CLCDevTCP::Close();
}

void CLCDevTCP::EnsureRing()
{
    // Created on first use and then kept for the life of the object, so the event handed out by
    // GetRxEvent stays valid across reconnects. A device that only listens through Accept never
    // allocates it.
    if (!m_ring)
        m_ring = std::make_unique<CLCThreadSafeCircularBuffer>(kRingSize, 0, kRingSize);
}

const CEvent* CLCDevTCP::GetRxEvent()
{
    // Null until the first Connect or accepted client has created the ring.
    return m_ring ? &m_ring->DataEvent() : nullptr;
}

void CLCDevTCP::ConfigureDataSocket(int fd)
{
    // Without TCP_NODELAY, small writes such as those of WriteByte could be held back until
    // earlier data is acknowledged.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int size = 32768;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    socklen_t len = sizeof size;
    getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, &len);
}

int CLCDevTCP::Connect(SPtr<CLCConnectionInfo> info, int)
{
    EnsureRing();
    SPtr<CLCSockData> p = GetSockData();
    RequireOpenedTcp(p);
    if (!info)
    {
        std::fprintf(stderr, "CLCDevTCP::Connect without a connection record\n");
        std::abort();
    }
    sockaddr_in remote = ResolveAddress(info->GetAddress().c_str());
    remote.sin_port = htons(static_cast<uint16_t>(p->m_port));
    m_remote = remote;

    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        QB_THROW_DEVICE(kDeviceSocketError, LastSocketError());
    ConfigureDataSocket(fd);
    if (m_keepAliveMs != 0)
    {
        // Values up to 12000 ms are raised to 12000, and the result is rounded up to whole
        // seconds: 5000 gives 12 s of idle time, 12001 gives (12001 + 999) / 1000 = 13 s. After
        // that, probes go out one second apart.
        int ms = m_keepAliveMs <= 12000 ? 12000 : m_keepAliveMs;
        int one = 1, idle = (ms + 999) / 1000, interval = 1;
        setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
        setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
        setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    }
    // The connect runs non-blocking so that a stop of the owner's connection
    // thread can end a hanging attempt; the system's connect time-out
    // still applies.
    int error = 0;
    if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK) < 0)
        error = errno;
    else if (connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0)
    {
        error = errno;
        if (error == EINPROGRESS)
        {
            // poll skips entries with a negative descriptor, so without an abort event this waits
            // for the connect alone. The unlimited wait ends when the system completes or fails
            // the attempt.
            pollfd fds[2] = {{fd, POLLOUT, 0}, {m_connectAbort ? m_connectAbort->Fd() : -1, POLLIN, 0}};
            int r = PollRetry(fds, 2, -1);
            if (r < 0)
                error = errno;
            else if (fds[1].revents & POLLIN)
                error = EINTR;
            else
            {
                socklen_t len = sizeof error;
                // The socket also becomes writable when the attempt fails, so only SO_ERROR tells
                // whether the connection stands; 0 means it does.
                if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0)
                    error = errno;
            }
        }
    }
    if (error != 0)
    {
        // The descriptor is not in m_dataSocket yet, so Disconnect would not find it and it is
        // closed here. Close also releases the parameters: a new attempt needs Open first.
        close(fd);
        CLCDevTCP::Close();
        QB_THROW_DEVICE(kDeviceSocketError, SocketErrorFromErrno(error));
    }
    {
        std::scoped_lock lock(m_sockLock);
        // From here on the device owns the descriptor and Disconnect closes it.
        m_dataSocket = fd;
    }
    // Bytes of an earlier connection are dropped and the link event is cleared before the thread
    // starts. Done later, this could wipe out data or a link loss the new thread has already
    // reported.
    Reset();
    m_linkEvent.Reset();
    m_rxThread.StartHeld(this, static_cast<CLCThreadUser*>(this), &CLCThreadUser::RxThread,
                         "CLCDevTCP::RxThread");
    return 1;
}

bool CLCDevTCP::Listen(const SPtr<CLCSockData>& p)
{
    RequireOpenedTcp(p);
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        QB_THROW_DEVICE(kDeviceSocketError, LastSocketError());
    // A listening port must be refused while another socket holds it, as
    // the system this program came from does; so no address reuse here.
    if (bind(fd, reinterpret_cast<sockaddr*>(&m_local), sizeof m_local) != 0 || listen(fd, 100) != 0 ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK) < 0)
    {
        // The error is read before close, which may change errno.
        uint32_t e = LastSocketError();
        close(fd);
        QB_THROW_DEVICE(kDeviceSocketError, e);
    }
    std::scoped_lock lock(m_sockLock);
    // A Close that ran meanwhile released the parameters: it must not find
    // a listening socket appearing after it.
    if (m_parameters.Get() != p.Get())
    {
        close(fd);
        return false;
    }
    m_listenSocket = fd;
    // Cleared together with publishing the socket, since an event left set by an earlier close
    // would end the next WaitForClient at once.
    m_listenAbort.Reset();
    return true;
}

int CLCDevTCP::Wait(int timeoutMs)
{
    // An older listening socket of this device would still hold the port and make the bind in
    // Listen fail.
    CloseListenSocket();
    if (!Listen(GetSockData()))
        return 0;
    int r = WaitForClient(this, timeoutMs, nullptr);
    CloseListenSocket();
    return r;
}

SPtr<CLCDevTCP> CLCDevTCP::Accept(int timeoutMs)
{
    SPtr<CLCSockData> p = GetSockData();
    if (timeoutMs != -1 || !p)
        return nullptr;
    bool listening;
    {
        std::scoped_lock lock(m_sockLock);
        listening = m_listenSocket >= 0;
    }
    if (!listening && !Listen(p))
        return nullptr;
    SPtr<CLCDevTCP> client(new CLCDevTCP);
    // The client gets its own copy of the parameters, because WaitForClient writes the peer's
    // address and port into them. Sharing one record would let each new client overwrite the data
    // of the others.
    client->Open(SPtr<CLCDeviceData>(new CLCSockData(*p)));
    // The new device waits on this device's listening socket and stop event, as its own receive
    // thread has not started. When the wait fails, it also closes the listening socket, so the
    // next Accept listens again.
    if (client->WaitForClient(this, -1, &m_rxThread.StopEvent()) != 1)
    {
        client->Close();
        return nullptr;
    }
    return client;
}

int CLCDevTCP::WaitForClient(CLCDevSocket* listener, int timeoutMs, const CEvent* stopEvent)
{
    if (!stopEvent)
        stopEvent = &m_rxThread.StopEvent();
    // The cast is unchecked: listener must be a CLCDevTCP. It is this object when called from Wait
    // and the listening device when called from Accept.
    CLCDevTCP* owner = static_cast<CLCDevTCP*>(listener);
    // Between EnterListenWait and LeaveListenWait the descriptor stays open; a concurrent
    // CloseListenSocket sets m_listenAbort and waits until this call has left.
    int fd = owner->EnterListenWait();
    if (fd < 0)
        return 0;
    const uint64_t start = CTickCounter::Instance().Get();
    int result = 1;
    uint32_t failure = 0;
    for (;;)
    {
        pollfd fds[3] = {{fd, POLLIN, 0}, {stopEvent->Fd(), POLLIN, 0}, {owner->m_listenAbort.Fd(), POLLIN, 0}};
        // The wait is cut into slices of one second so that the time-out below gets checked even
        // when nothing happens.
        int r = PollRetry(fds, 3, 1000);
        if (r < 0)
        {
            failure = LastSocketError();
            result = -2;
            break;
        }
        // Checked before the listening socket, so a stop wins over a client that arrives at the
        // same moment.
        if ((fds[1].revents & POLLIN) || (fds[2].revents & POLLIN))
        {
            result = 0;
            break;
        }
        if (fds[0].revents & (POLLIN | POLLERR | POLLHUP))
            break;
        if (timeoutMs == -1)
            continue;
        uint64_t elapsed = CTickCounter::Instance().Get() - start;
        // Both sides are cut to whole seconds and compared strictly: with timeoutMs 5000, 5999 ms
        // elapsed gives 5 > 5 and goes on, 6000 ms gives 6 > 5 and times out.
        if (static_cast<int64_t>(elapsed / 1000) > timeoutMs / 1000)
        {
            result = -1;
            break;
        }
    }
    int client = -1;
    sockaddr_in peer{};
    if (result == 1)
    {
        socklen_t len = sizeof peer;
        // The client may have gone again since poll reported it. The listening socket is
        // non-blocking, so accept4 then fails instead of hanging, and the result is 0.
        client = accept4(fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
        if (client < 0)
            result = 0;
    }
    // Must come before CloseListenSocket below, which waits until no user is left and would
    // otherwise wait for this very call.
    owner->LeaveListenWait();
    if (result != 1)
    {
        owner->CloseListenSocket();
        if (result == -2)
            QB_THROW_DEVICE(kDeviceSocketError, failure);
        return result;
    }
    m_remote = peer;
    if (SPtr<CLCSockData> p = GetSockData())
    {
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        std::snprintf(p->m_peerAddress, sizeof p->m_peerAddress, "%.79s", text);
        p->m_peerPort = ntohs(peer.sin_port);
    }
    ConfigureDataSocket(client);
    // On Linux an accepted socket does not inherit O_NONBLOCK from the listening one, and Write
    // relies on it to notice a stop while the send buffer is full.
    fcntl(client, F_SETFL, fcntl(client, F_GETFL, 0) | O_NONBLOCK);
    {
        std::scoped_lock lock(m_sockLock);
        m_dataSocket = client;
    }
    Reset();
    m_linkEvent.Reset();
    // RxThread uses m_ring without a null check, so the ring has to exist before the thread
    // starts.
    EnsureRing();
    m_rxThread.StartHeld(this, static_cast<CLCThreadUser*>(this), &CLCThreadUser::RxThread,
                         "CLCDevTCP::RxThread");
    return 1;
}

// Moves bytes from the socket to the ring until a stop, an error or the peer's close. Each way out
// sets m_linkEvent, which is how the connection thread of CLCDevTCP_Ex learns that the link is
// gone.
int CLCDevTCP::RxThread()
{
    int fd;
    {
        std::scoped_lock lock(m_sockLock);
        // One copy is enough: the descriptor is not closed before this thread has ended.
        fd = m_dataSocket;
    }
    std::vector<uint8_t> block(32768);
    for (;;)
    {
        pollfd fds[2] = {{fd, POLLIN, 0}, {m_rxThread.StopEvent().Fd(), POLLIN, 0}};
        int r = PollRetry(fds, 2, 333);
        if (r < 0)
        {
            QB_RECORD_DEVICE_ERROR(kDeviceSocketError, LastSocketError());
            m_linkEvent.Set();
            return -1;
        }
        // Asked before reading, so bytes that arrive together with a stop stay in the socket and
        // are not delivered.
        if (m_rxThread.WaitForStopRequest(0))
        {
            m_linkEvent.Set();
            return 0;
        }
        if (r == 0)
            continue;
        ssize_t n = recv(fd, block.data(), block.size(), MSG_DONTWAIT);
        if (n < 0)
        {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            QB_RECORD_DEVICE_ERROR(kDeviceSocketError, LastSocketError());
            m_linkEvent.Set();
            return -1;
        }
        // Zero bytes mean that the peer closed its sending side in the normal way, so no error is
        // recorded.
        if (n == 0)
        {
            m_linkEvent.Set();
            return 0;
        }
        // A full ring is retried for about one second before the
        // connection fails; the deadline is measured, not counted in waits.
        const uint64_t giveUpAt = CTickCounter::Instance().Get() + 1000;
        while (m_ring->Write(block.data(), static_cast<int>(n)) == 0)
        {
            // This is both the 2 ms pause between attempts and the stop check, so a full ring does
            // not delay a stop.
            if (m_rxThread.WaitForStopRequest(2))
            {
                m_linkEvent.Set();
                return 0;
            }
            if (CTickCounter::Instance().Get() >= giveUpAt)
            {
                QB_RECORD_DEVICE_ERROR(kDeviceRxBufferOverflow, 0);
                m_linkEvent.Set();
                return 0;
            }
        }
        m_ring->SignalData();
        m_rxEvent.Set();
    }
}

int CLCDevTCP::Write(const void* buffer, int count)
{
    ThrowPendingError(true);
    // Held for the whole buffer, so writes from several threads do not mix and the socket cannot
    // be closed during a send. Disconnect therefore needs m_closing to get a waiting Write out of
    // the way.
    std::scoped_lock lock(m_sockLock);
    if (m_dataSocket < 0)
        QB_THROW_DEVICE(kDeviceSocketError, SocketErrorFromErrno(ENOTCONN));
    const uint8_t* at = static_cast<const uint8_t*>(buffer);
    int sent = 0;
    // The socket is non-blocking; the whole buffer goes out as one blocking
    // send would take it, waiting for room as long as no stop is asked.
    while (sent < count)
    {
        // send may take only part: of 100000 bytes it may accept 32768, and the next round then
        // offers the remaining 67232 from that offset. MSG_NOSIGNAL turns a broken connection into
        // an error instead of SIGPIPE.
        ssize_t n = send(m_dataSocket, at + sent, static_cast<size_t>(count - sent), MSG_NOSIGNAL);
        if (n >= 0)
        {
            sent += static_cast<int>(n);
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN)
        {
            // A send that fails while a stop is under way is an expected end and is reported as
            // -1, not thrown.
            if (m_rxThread.StopEvent().IsSet())
                return -1;
            QB_THROW_DEVICE(kDeviceSocketError, LastSocketError());
        }
        pollfd fds[3] = {{m_dataSocket, POLLOUT, 0},
                         {m_rxThread.StopEvent().Fd(), POLLIN, 0},
                         {m_closing.Fd(), POLLIN, 0}};
        // The limit holds for each wait for room, not for the whole buffer, so a slow peer that
        // keeps taking data does not time out.
        int r = PollRetry(fds, 3, m_sendTimeoutMs);
        // The result is -1 even when part of the buffer has gone out.
        if ((fds[1].revents | fds[2].revents) & POLLIN)
            return -1;
        if (r == 0)
            QB_THROW_DEVICE(kDeviceSocketError, SocketErrorFromErrno(ETIMEDOUT));
    }
    return sent;
}

int CLCDevTCP::WriteByte(uint8_t byte)
{
    return Write(&byte, 1);
}

int CLCDevTCP::Read(void* buffer, int count, int)
{
    ThrowPendingError(true);
    return m_ring ? m_ring->Read(buffer, count) : 0;
}

int CLCDevTCP::ReadByte(uint8_t* byte)
{
    ThrowPendingError(true);
    return m_ring ? m_ring->GetByte(byte) : 0;
}

int CLCDevTCP::GetRxCount()
{
    ThrowPendingError(true);
    return m_ring ? m_ring->GetCount() : 0;
}

int CLCDevTCP::Reset()
{
    if (!m_ring)
        return 0;
    m_ring->Reset();
    return 1;
}

bool CLCDevTCP::ReadExact(void* buffer, int count, int timeoutMs)
{
    if (!m_ring)
        return false;
    int capacity = m_ring->GetCapacity();
    if (count > capacity)
    {
        // A request larger than the ring could never be complete in it at one time, so it is
        // split. With a capacity of 1638400, a read of 2000000 bytes takes 1572864 first and then
        // 427136. Each part gets the full time-out.
        int first = capacity - 65536;
        uint8_t* at = static_cast<uint8_t*>(buffer);
        return ReadExact(at, first, timeoutMs) && ReadExact(at + first, count - first, timeoutMs);
    }
    int n = ReadExactFromRing(m_ring.get(), buffer, count, timeoutMs, &m_rxThread.StopEvent(), &m_linkEvent);
    // A negative count becomes false, while a short count throws, so the caller can tell the two
    // apart.
    if (n < 0)
        return false;
    if (n < count)
        QB_THROW_DEVICE(kDeviceReadingError, 0);
    return true;
}

int CLCDevTCP::Close()
{
    // The thread is stopped before Disconnect closes the socket it reads from. Close works on a
    // device that was never connected too, as the destructor calls it in any state.
    m_rxThread.RequestStop("CLCDevTCP::Close()");
    StopReceiver("CLCDevTCP::Close()");
    {
        // Released first and under the socket lock, so that a listen racing
        // with this Close either is closed below or sees the device closed.
        std::scoped_lock lock(m_sockLock);
        m_parameters = nullptr;
    }
    Disconnect();
    return 1;
}
