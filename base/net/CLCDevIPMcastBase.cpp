// The packet device base: socket set-up, receive loop, scatter send and
// pacing.
#include "base/net/CLCDevIPMcastBase.h"

#include "base/CLCLogger.h"
#include "base/LCTime.h"
#include "base/net/RtpFraming.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

// Sets up a UDP socket, receives from it on a thread and sends packets through it with optional
// pacing. PrepareSocket publishes the finished descriptor in m_dataSocket under m_sockLock;
// RxThread takes a copy and passes each datagram to the virtual OnDatagram. Sending runs from
// SendRtpDatagram or SendRawDatagram through CheckSendLength to SendScatter, which applies gap
// pacing before the send or rate pacing after it. Close sets m_closeEvent first, so a sender
// asleep in pacing wakes at once. The options below are shared by all devices of the process.
std::atomic<bool> CLCDevIPMcastBase::s_loopback{false};
std::atomic<bool> CLCDevIPMcastBase::s_joinEveryInterface{false};
std::atomic<bool> CLCDevIPMcastBase::s_sourceFiltering{false};
std::atomic<bool> CLCDevIPMcastBase::s_reordering{false};
std::atomic<int> CLCDevIPMcastBase::s_frameWindow{70};

CLCDevIPMcastBase::CLCDevIPMcastBase(bool qos, bool forcedUnicast, bool rtpFraming, uint8_t payloadType)
    : m_payloadType(payloadType), m_rtpFraming(rtpFraming), m_qosFlag(qos), m_ssrc(DrawSsrc()),
      m_forcedUnicast(forcedUnicast)
{
    if (m_forcedUnicast && m_qosFlag)
    {
        m_qosFlag = false;
        AppLog().Log(LogLevel::Warning, "Qos disabled due to forced unicast");
    }
    SetName("[McastNotConnected]");
    SetLevel(1);
    // Runs after m_qosFlag is settled, because it picks the QoS class by that flag. An override in
    // a derived class cannot be reached from this constructor.
    CLCDevIPMcastBase::CreateQos();
}

CLCDevIPMcastBase::~CLCDevIPMcastBase()
{
    if (m_qos)
        m_qos->Close();
    CLCDevSocket::Close();
    m_qos = nullptr;
}

int64_t CLCDevIPMcastBase::Now() const
{
    return m_clock ? m_clock() : GetPreciseSystemTime();
}

// Throws a smart pointer by value, so a handler has to catch SPtr<CLCException>; one for
// CLCDeviceException would not match.
void CLCDevIPMcastBase::ThrowUnsupported(int line)
{
    throw SPtr<CLCException>(new CLCDeviceException(kDeviceUnsupportedDevice, line, __FILE__, 0));
}

// __LINE__ expands at each of these one-line bodies, so the line in the exception tells which
// operation was called.
int CLCDevIPMcastBase::Write(const void*, int) { ThrowUnsupported(__LINE__); }
int CLCDevIPMcastBase::Read(void*, int, int) { ThrowUnsupported(__LINE__); }
int CLCDevIPMcastBase::ReadByte(uint8_t*) { ThrowUnsupported(__LINE__); }
int CLCDevIPMcastBase::WriteByte(uint8_t) { ThrowUnsupported(__LINE__); }
int CLCDevIPMcastBase::Connect(SPtr<CLCConnectionInfo>, int) { ThrowUnsupported(__LINE__); }
int CLCDevIPMcastBase::GetRxCount() { ThrowUnsupported(__LINE__); }
int CLCDevIPMcastBase::Reset() { ThrowUnsupported(__LINE__); }
int CLCDevIPMcastBase::Wait(int) { ThrowUnsupported(__LINE__); }
void CLCDevIPMcastBase::FlushTx() { ThrowUnsupported(__LINE__); }
const CEvent* CLCDevIPMcastBase::GetRxEvent() { ThrowUnsupported(__LINE__); }
const CEvent* CLCDevIPMcastBase::GetTerminateEvent() { ThrowUnsupported(__LINE__); }
int CLCDevIPMcastBase::RemoveConnection(SPtr<CLCConnectionInfo>) { ThrowUnsupported(__LINE__); }
int CLCDevIPMcastBase::WriteTimed(const void*, int, uint8_t, int64_t) { ThrowUnsupported(__LINE__); }
int CLCDevIPMcastBase::WriteEx(const void*, int, uint8_t, uint32_t, int64_t) { ThrowUnsupported(__LINE__); }
int CLCDevIPMcastBase::WriteWithRate(const void*, int, uint32_t) { ThrowUnsupported(__LINE__); }
int CLCDevIPMcastBase::WaitPacket(int) { ThrowUnsupported(__LINE__); }
int CLCDevIPMcastBase::WaitForData(int) { ThrowUnsupported(__LINE__); }
bool CLCDevIPMcastBase::IsReceiver() { ThrowUnsupported(__LINE__); }

int CLCDevIPMcastBase::Close()
{
    m_closeEvent.Set();
    if (m_qos)
        m_qos->Close();
    int r = CLCDevSocket::Close();
    // The event stays set until it is reset; left set, it would cut short every pacing sleep after
    // the device is opened again.
    m_closeEvent.Reset();
    return r;
}

int CLCDevIPMcastBase::SetMulticastTTL(int ttl)
{
    std::scoped_lock lock(m_sockLock);
    if (m_dataSocket < 0)
        return -1;
    return setsockopt(m_dataSocket, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) == 0 ? 0 : -1;
}

bool CLCDevIPMcastBase::Pause()
{
    m_pause = true;
    // Lets a push in progress finish before the queue is flushed.
    m_closeEvent.Wait(30);
    // Comes last, so that packets pushed between setting the flag and the end of the wait are
    // dropped as well.
    FlushReceived();
    return true;
}

bool CLCDevIPMcastBase::Resume()
{
    m_pause = false;
    return true;
}

int32_t CLCDevIPMcastBase::GetStatistic(int, int)
{
    return -1;
}

bool CLCDevIPMcastBase::OnDatagram(uint8_t* buffer, uint32_t, const sockaddr_in&)
{
    // The buffer belongs to this method once it is called, so an override has to free it or pass
    // it on.
    PacketBufferFree(buffer);
    return true;
}

void CLCDevIPMcastBase::OnFirstDatagram(const sockaddr_in&)
{
}

void CLCDevIPMcastBase::CreateQos()
{
    if (m_qosFlag)
        m_qos = new CLCRealQos(m_forcedUnicast);
    else
        m_qos = new CLCNoQos(m_forcedUnicast);
    m_qos->Init();
}

bool CLCDevIPMcastBase::IsSocketOpen()
{
    std::scoped_lock lock(m_sockLock);
    return m_dataSocket >= 0;
}

// Asks the kernel instead of reading m_local, which keeps the port as requested: a sender with
// m_localPort 0 gets its real port only at bind.
uint16_t CLCDevIPMcastBase::GetBoundPort()
{
    std::scoped_lock lock(m_sockLock);
    if (m_dataSocket < 0)
        return 0;
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (getsockname(m_dataSocket, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return 0;
    return ntohs(a.sin_port);
}

bool CLCDevIPMcastBase::SetMulticastLoopback(bool on)
{
    // The base IsReceiver throws, so this works only in a class that overrides it.
    if (!IsReceiver())
        return false;
    std::scoped_lock lock(m_sockLock);
    if (m_dataSocket < 0)
        return false;
    int v = on ? 1 : 0;
    return setsockopt(m_dataSocket, IPPROTO_IP, IP_MULTICAST_LOOP, &v, sizeof v) == 0;
}

void CLCDevIPMcastBase::SetSSRC(uint32_t value)
{
    if (value != m_ssrc && m_ssrc != 0)
        m_ssrc = value;
}

bool CLCDevIPMcastBase::SetDestination(const sockaddr_in& address)
{
    if (!m_qos || !m_qos->JoinLeaf(address, CLCNoQos::JoinSenderOnly, true))
        return false;
    // Stored only after the join succeeded; a failure keeps the previous remote address.
    m_remote = address;
    return true;
}

namespace
{
// A descriptor closed unless handed over.
class CSocketGuard
{
public:
    explicit CSocketGuard(int fd) : m_fd(fd) {}
    ~CSocketGuard()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    int Release()
    {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    int Get() const { return m_fd; }

private:
    int m_fd;
};

bool ParseUnicastAddress(const char* text, in_addr* out)
{
    if (!text || inet_pton(AF_INET, text, out) != 1 || out->s_addr == 0)
        return false;
    return true;
}
} // namespace

void CLCDevIPMcastBase::PrepareSocket(bool receiver)
{
    SPtr<CLCSockData> p = GetSockData();
    // Type and port are checked before the disconnect below, so wrong parameters leave a running
    // socket untouched.
    if (!p || p->m_type != DevTypeUdpMulticast)
        QB_THROW_DEVICE(kDeviceWrongDevice, 0);
    if (p->m_port == 0)
        QB_THROW_DEVICE(kDeviceWrongNumber, 0);
    // A new set-up replaces the previous socket, which is closed once its
    // receive thread has stopped.
    CLCDevSocket::Disconnect();
    // The guard closes the descriptor when one of the later steps throws.
    CSocketGuard fd(m_qos->CreateSocket(receiver));
    if (fd.Get() < 0)
        QB_THROW_DEVICE(kDeviceSocketError, LastSocketError());
    int on = 1;
    // Must precede bind to have an effect on it: it lets several receivers on one host share a
    // group's port.
    if (setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        QB_THROW_DEVICE(kDeviceSocketError, LastSocketError());
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    // A receiver needs the configured port; a sender uses m_localPort, where 0 lets the kernel
    // choose.
    local.sin_port = htons(receiver ? static_cast<uint16_t>(p->m_port) : m_localPort);
    in_addr iface{};
    // A socket bound to an interface's own address receives no group
    // datagrams here, so a multicast receiver binds to any address and the
    // interface is named when it joins; a unicast receiver binds to it.
    if (receiver && m_forcedUnicast && ParseUnicastAddress(p->GetInterface(), &iface))
        local.sin_addr = iface;
    if (bind(fd.Get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
        QB_THROW_DEVICE(kDeviceSocketError, LastSocketError());
    if (setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        QB_THROW_DEVICE(kDeviceSocketError, LastSocketError());
    in_addr out{};
    if (!receiver && ParseUnicastAddress(p->GetAddress(), &out) && !IN_MULTICAST(ntohl(out.s_addr)) &&
        setsockopt(fd.Get(), IPPROTO_IP, IP_MULTICAST_IF, &out, sizeof out) != 0)
        QB_THROW_DEVICE(kDeviceSocketError, LastSocketError());
    int ttl = kMulticastTtl;
    if (setsockopt(fd.Get(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0)
        QB_THROW_DEVICE(kDeviceSocketError, LastSocketError());
    int loop = s_loopback ? 1 : 0;
    // The results of this call and of the two buffer sizes are ignored: the socket still works
    // without them, and the kernel may cap the sizes anyway.
    setsockopt(fd.Get(), IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
    int rcv = kReceiveBufferBytes;
    int snd = kSendBufferBytes;
    setsockopt(fd.Get(), SOL_SOCKET, SO_RCVBUF, &rcv, sizeof rcv);
    setsockopt(fd.Get(), SOL_SOCKET, SO_SNDBUF, &snd, sizeof snd);
    m_local = local;
    std::scoped_lock lock(m_sockLock);
    // Handed over as the last step, so methods that test m_dataSocket under the lock do not meet a
    // half-configured socket.
    m_dataSocket = fd.Release();
}

int CLCDevIPMcastBase::RxThread()
{
    int fd;
    {
        std::scoped_lock lock(m_sockLock);
        fd = m_dataSocket;
    }
    const CEvent& stop = m_rxThread.StopEvent();
    if (fd < 0)
        return 1;
    // Datagrams are taken up to kReceiveBatch per call: one system call then
    // serves a burst, which is what a stream at a high packet rate brings.
    const size_t slot = static_cast<size_t>(GetMaxPacketSize());
    std::vector<uint8_t> buffers(slot * kReceiveBatch);
    iovec parts[kReceiveBatch];
    sockaddr_in from[kReceiveBatch];
    mmsghdr messages[kReceiveBatch];
    bool first = true;
    // The device closes the socket only after this thread has ended, and
    // wakes it through the stop event, so the descriptor stays valid here.
    for (;;)
    {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stop.Fd(), POLLIN, 0}};
        int r = poll(fds, 2, -1);
        // Tested before the poll result, so a stop wins over waiting data and over a poll error.
        if (stop.IsSet())
            break;
        if (r < 0)
        {
            if (errno == EINTR)
                continue;
            if (stop.Wait(10))
                break;
            continue;
        }
        // Checks for a stop between batches, since under a steady stream the socket may never run
        // empty.
        while (!stop.IsSet())
        {
            for (int i = 0; i < kReceiveBatch; ++i)
            {
                parts[i] = iovec{buffers.data() + slot * static_cast<size_t>(i), slot};
                // Rebuilt before each call, because recvmmsg overwrites the headers, including the
                // name length.
                messages[i] = mmsghdr{};
                messages[i].msg_hdr.msg_name = &from[i];
                messages[i].msg_hdr.msg_namelen = sizeof from[i];
                messages[i].msg_hdr.msg_iov = &parts[i];
                messages[i].msg_hdr.msg_iovlen = 1;
            }
            // MSG_DONTWAIT returns what is there instead of waiting for a full batch. EAGAIN only
            // means that nothing is left, so the code goes back to poll without a delay.
            const int count = recvmmsg(fd, messages, kReceiveBatch, MSG_DONTWAIT, nullptr);
            if (count < 0)
            {
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                    stop.Wait(10); // a failing socket must not spin
                break;
            }
            for (int i = 0; i < count; ++i)
            {
                const uint32_t n = messages[i].msg_len;
                // Empty datagrams are dropped here and do not count as the first one.
                if (n == 0)
                    continue;
                if (first)
                {
                    first = false;
                    OnFirstDatagram(from[i]);
                }
                // The slots are reused by the next batch, so each datagram gets a buffer of its
                // own size, which OnDatagram then owns. When memory runs out, the thread ends.
                uint8_t* copy = PacketBufferAlloc(n);
                if (!copy)
                {
                    QB_RECORD_DEVICE_ERROR(kDeviceMemoryAllocationError, 0);
                    return 1;
                }
                std::memcpy(copy, parts[i].iov_base, n);
                OnDatagram(copy, n, from[i]);
            }
            // With 40 datagrams waiting, the calls return 16, 16 and 8, and the short batch ends
            // the loop without another system call. With 32, a third call ends it with EAGAIN.
            if (count < kReceiveBatch)
                break; // the socket is drained
        }
    }
    return 1;
}

// Sends all parts as one datagram and returns its size. Gap pacing delays this send by the time
// since the last one; rate pacing runs after the send and so delays the next one. In shaper mode
// neither runs here. A failed send leaves the count and the last send time as they were.
int CLCDevIPMcastBase::SendScatter(const iovec* buffers, int count, const sockaddr_in& destination, int backlog,
                                   uint32_t bitRate)
{
    if (m_pacingMode == PacingClassic && m_gapSet)
        GapPacing(backlog);
    size_t total = 0;
    for (int i = 0; i < count; ++i)
        total += buffers[i].iov_len;
    msghdr msg{};
    msg.msg_name = const_cast<sockaddr_in*>(&destination);
    msg.msg_namelen = sizeof destination;
    msg.msg_iov = const_cast<iovec*>(buffers);
    msg.msg_iovlen = static_cast<size_t>(count);
    ssize_t sent = -1;
    {
        // Held for the send only. Both pacing sleeps lie outside it, so they do not keep other
        // users of the socket waiting.
        std::scoped_lock lock(m_sockLock);
        if (m_dataSocket >= 0)
        {
            do
                sent = sendmsg(m_dataSocket, &msg, MSG_NOSIGNAL);
            while (sent < 0 && errno == EINTR);
        }
    }
    if (sent < 0 || static_cast<size_t>(sent) != total)
    {
        QB_RECORD_DEVICE_ERROR(kDeviceWritingError, sent < 0 ? LastSocketError() : 0);
        return 0;
    }
    ++m_sentCount;
    m_lastSendTime = Now();
    if (m_pacingMode == PacingRate)
        RatePacing(bitRate, static_cast<uint32_t>(total));
    return static_cast<int>(sent);
}

// Skips 0 and negative values; a wait of -1 would have no limit.
void CLCDevIPMcastBase::PacingSleep(int ms)
{
    if (ms > 0)
        m_closeEvent.Wait(ms);
}

// Derives the smallest gap between two sends: the packet interval times the frame window. 50000
// bytes per second in packets of 1000 make 50 packets per second, an interval of 20 ms and, at 70
// percent, a gap of about 14 ms. m_gapSet is cleared first, so a rejected call switches gap pacing
// off.
bool CLCDevIPMcastBase::SetChocker(int bytesPerSecond, int packetSize)
{
    m_gapSet = false;
    if (packetSize <= 0)
    {
        Log(LogLevel::Error, "SetChocker : pack_size<=0");
        return false;
    }
    if (bytesPerSecond <= 0)
    {
        Log(LogLevel::Error, "SetChocker : bytes_per_second<=0");
        return false;
    }
    int packetsPerSecond = bytesPerSecond / packetSize;
    if (packetsPerSecond <= 0)
    {
        // Less than one packet a second: no gap can be derived from it.
        Log(LogLevel::Error, "SetChocker : bytes_per_second<pack_size");
        return false;
    }
    int window = s_frameWindow;
    window = window < 5 ? 5 : window > 95 ? 95 : window;
    // The value limited to 5..95 is written back and so applies to the whole process, not just to
    // this device.
    s_frameWindow = window;
    m_minGap = static_cast<int64_t>((1.0 / packetsPerSecond) * (window * 0.01) *
                                    static_cast<double>(kFileTimePerSecond));
    m_gapSet = true;
    Log(LogLevel::Info, "MinTBDgram=%dms, FrameWindow=%d%%", static_cast<int>(m_minGap / 10000), window);
    return true;
}

// Sleeps for what is left of the minimum gap. When more than 200 packets are waiting, the gap
// shrinks by 5 percent at every 200th packet sent, for instance from 140000 to 133000 units, as
// long as it is above 10 ms.
void CLCDevIPMcastBase::GapPacing(int backlog)
{
    if (backlog > 200 && m_sentCount % 200 == 0 && m_minGap > 100000)
    {
        m_minGap = m_minGap * 95 / 100;
        Log(LogLevel::Critical, "Frame window : %d reduced by 5 percent (MinTBDgram=%dms)",
            static_cast<int>(s_frameWindow), static_cast<int>(m_minGap / 10000));
    }
    int64_t elapsed = Now() - m_lastSendTime;
    // The first send passes here because m_lastSendTime is still 0; so does a send after the clock
    // was set back.
    if (elapsed <= 0 || elapsed >= m_minGap)
        return;
    // Whole milliseconds only: a gap of 140000 with 50000 elapsed sleeps 9 ms, and a rest below 1
    // ms is not slept. A rest of 100 ms or more is skipped, too.
    int64_t ms = (m_minGap - elapsed) / 10000;
    if (ms > 0 && ms < 100)
        PacingSleep(static_cast<int>(ms));
}

// Keeps a schedule in m_nextSendTime that moves on by each packet's duration at its bit rate. 1250
// bytes at 1000000 bits per second last 10 ms, or 100000 units. The first packet only starts the
// schedule, so the second follows at once and later ones come 10 ms apart. Rates below 8 bits per
// second give 0 bytes and no pacing.
void CLCDevIPMcastBase::RatePacing(uint32_t bitRate, uint32_t bytes)
{
    if (bitRate == 0)
        return;
    int64_t bytesPerSecond = bitRate / 8;
    if (bytesPerSecond == 0)
        return;
    int64_t duration = static_cast<int64_t>(static_cast<double>(bytes) / static_cast<double>(bytesPerSecond) * 1e7);
    int64_t now = Now();
    if (m_nextSendTime == 0)
        m_nextSendTime = now;
    // Positive when the sender is ahead of the schedule, which it then sleeps off. A lag of less
    // than 30 ms keeps the schedule, so following packets catch up; a longer one restarts it from
    // now, which avoids a burst after a pause.
    int64_t ms = (m_nextSendTime - now) / 10000;
    if (ms > 0)
    {
        PacingSleep(static_cast<int>(ms));
        m_nextSendTime += duration;
    }
    else if (ms > -30)
        m_nextSendTime += duration;
    else
        m_nextSendTime = now + duration;
}

// The RTP header is deducted for raw datagrams as well, so both framings accept the same packets.
// GetMaxPacketSize must not return less than the header size, or the unsigned subtraction wraps
// around.
bool CLCDevIPMcastBase::CheckSendLength(const StreamPacket& packet)
{
    if (packet.length <= static_cast<uint32_t>(GetMaxPacketSize()) - kRtpHeaderSize)
        return true;
    Log(LogLevel::Critical, "Unexpected too long packet");
    QB_RECORD_DEVICE_ERROR(kDeviceUnexpectedError, 0);
    return false;
}

// SSRC and timestamp clock come from the device, while sequence, marker and time come from the
// packet. The result and the rate pacing count the header along with the payload.
int CLCDevIPMcastBase::SendRtpDatagram(StreamPacket& packet, const sockaddr_in& destination, int backlog)
{
    if (!CheckSendLength(packet))
        return 0;
    uint8_t header[kRtpHeaderSize];
    uint8_t type = m_payloadType == kOwnPayloadType ? packet.payloadType : m_payloadType;
    BuildRtpHeader(header, type, packet.marker, packet.sequence, RtpTimestampFromTime(packet.time, m_clockRate),
                   m_ssrc);
    // The payload goes out from the packet's own buffer.
    iovec v[2] = {{header, kRtpHeaderSize}, {const_cast<uint8_t*>(packet.Payload()), packet.length}};
    // A packet without payload goes out as a header alone, with one part instead of two.
    return SendScatter(v, packet.length ? 2 : 1, destination, backlog, packet.bitRate);
}

int CLCDevIPMcastBase::SendRawDatagram(StreamPacket& packet, const sockaddr_in& destination, int backlog)
{
    if (!CheckSendLength(packet))
        return 0;
    iovec v[1] = {{const_cast<uint8_t*>(packet.Payload()), packet.length}};
    return SendScatter(v, 1, destination, backlog, packet.bitRate);
}
