// The multicast transmitter.
#include "base/net/CLCDevMcastTx.h"

#include "base/CLCLogger.h"

#include <arpa/inet.h>

#include <algorithm>

// Queues packets from the write calls and sends them, RTP framed or raw, to the address resolved
// in Connect. The queue is the link between writers and sender: SendNext pops one packet and
// passes it through SendPacket. Sending is driven either by the object's own TxThread or by a
// shared shaper with which it registers as a client. m_closing is 0 while open, 1 during Close and
// 2 afterwards, and it holds back ordinary writes until Connect sets it to 0 again.
CLCDevMcastTx::CLCDevMcastTx(bool qos, bool forcedUnicast, bool rtpFraming, uint8_t payloadType)
    : CLCDevIPMcastBase(qos, forcedUnicast, rtpFraming, payloadType)
{
}

// Both possible drivers of sending are detached first, since neither may call into the object once
// its members are destroyed.
CLCDevMcastTx::~CLCDevMcastTx()
{
    m_txThread.Stop("~CLCDevMcastTx", 3000);
    if (m_shaper)
        m_shaper->RemoveClient(this);
}

void CLCDevMcastTx::SetQueueLimits(uint32_t packetSize, double flushSeconds, int)
{
    m_queue.Configure(packetSize, flushSeconds);
}

// Common path of the write calls. It returns the count when the data is queued and 0 when it is
// refused for a negative count, a queue over its limit or a device being closed. An error pending
// from earlier is thrown before anything is queued.
int CLCDevMcastTx::WriteQueued(const void* data, int count, uint8_t flag, uint32_t bitRate, int64_t time,
                               bool evenWhenClosing)
{
    ThrowPendingError(true);
    if (count < 0 || m_queue.Count() > kMaxQueuedPackets || (!evenWhenClosing && m_closing != 0))
        return 0;
    m_queue.Write(static_cast<const uint8_t*>(data), static_cast<uint32_t>(count), flag, bitRate, time);
    return count;
}

int CLCDevMcastTx::Write(const void* data, int count)
{
    return WriteQueued(data, count, 96, 0, 0, false);
}

int CLCDevMcastTx::WriteTimed(const void* data, int count, uint8_t flag, int64_t time)
{
    return WriteQueued(data, count, flag, 0, time, false);
}

int CLCDevMcastTx::WriteEx(const void* data, int count, uint8_t flag, uint32_t bitRate, int64_t time)
{
    // The only write call that still queues once closing has begun; the queue limit applies all
    // the same.
    return WriteQueued(data, count, flag, bitRate, time, true);
}

int CLCDevMcastTx::WriteWithRate(const void* data, int count, uint32_t bitRate)
{
    return WriteQueued(data, count, 96, bitRate, 0, false);
}

int CLCDevMcastTx::Connect(SPtr<CLCConnectionInfo> info, int)
{
    m_closing = 0;
    PrepareSocket(false);
    SPtr<CLCSockData> p = GetSockData();
    std::string address = info ? info->GetAddress() : std::string();
    SetName("[%s:%d]", address.c_str(), p->m_port);
    sockaddr_in remote = ResolveAddress(address.c_str());
    remote.sin_port = htons(static_cast<uint16_t>(p->m_port));
    m_remote = remote;
    if (!m_qos->JoinLeaf(remote, CLCNoQos::JoinSenderOnly, true))
        QB_THROW_DEVICE(kDeviceSocketError, LastSocketError());
    // A negative rate becomes 0 rather than a huge unsigned number. The product is 64 bits wide,
    // as a rate of 300000000 times 8 would not fit an int.
    StartSending(8ull * static_cast<uint64_t>(std::max(0, m_qos->GetRate())));
    return 1;
}

void CLCDevMcastTx::StartSending(uint64_t rate)
{
    // A copy is kept so that the pointer returned by GetName stays valid until the name is next
    // stored here.
    m_nameText = CLCNamedLogger::GetName();
    if (m_pacingMode == PacingShaper)
    {
        if (!m_shaper)
            m_shaper = CLCTxShaper::GetShaper();
        if (m_shaper && m_shaper->IsRunning())
        {
            m_shaper->AddClient(this);
            m_shaper->SetClientRate(this, rate);
            return;
        }
        AppLog().Log(LogLevel::Warning,
                     "High-resolution shaper failed to initialize. Using classic sending method.");
        // The fallback is lasting: later connects go straight to the thread, and TxThread may send
        // in bursts.
        m_pacingMode = PacingClassic;
    }
    // A thread left from an earlier connect is reused instead of starting a second one.
    if (m_txThread.IsRunning(0))
        return;
    if (m_txThread.StartHeld(this, static_cast<CLCThreadUser*>(this), &CLCThreadUser::TxThread,
                             "CLCDevMcastTx::TxThread") != 0)
        QB_THROW_DEVICE(kDeviceSocketError, 0);
}

int CLCDevMcastTx::Reset()
{
    m_queue.Clear();
    Log(LogLevel::Debug, "Queue reset");
    return 1;
}

// Unsent packets are discarded, so call FlushTx first if they matter. The sender thread is stopped
// before the QoS object and the socket are closed. A call after a completed Close does nothing and
// returns 0.
int CLCDevMcastTx::Close()
{
    int32_t expected = 0;
    if (m_closing == 2)
        return 0;
    m_closing.compare_exchange_strong(expected, 1);
    TerminateRequest();
    if (m_qos)
        m_qos->Close();
    int r = CLCDevIPMcastBase::Close();
    if (m_pacingMode == PacingShaper && m_shaper)
        m_shaper->RemoveClient(this);
    Log(LogLevel::Debug, "Device closed");
    m_closing = 2;
    return r;
}

void CLCDevMcastTx::FlushTx()
{
    // A timeout is only logged and the packets stay queued. SendNext pops before it sends, so the
    // last packet may still be on its way out when the queue is empty.
    if (!m_queue.EmptyEvent().Wait(2000))
        Log(LogLevel::Warning, "Buffer not empty - flush timeout: %d packets left",
            static_cast<int>(m_queue.Count()));
}

void CLCDevMcastTx::TerminateRequest()
{
    Reset();
    if (m_txThread.Stop("CLCDevMcastTx:TerminateRequest()", 3000) == -1)
        Log(LogLevel::Error, "ABNORMALTERMINATION of TxThread");
}

int32_t CLCDevMcastTx::GetStatistic(int item, int source)
{
    return source == 1 ? GetQueueStatistic(item, m_queue) : -1;
}

int CLCDevMcastTx::TxThread()
{
    const CEvent* events[2] = {&m_txThread.StopEvent(), &m_queue.DataEvent()};
    for (;;)
    {
        if (CEvent::WaitAny(events, 2, -1) == 0)
        {
            AppLog().Log(LogLevel::Debug, "TX: TX Loop terminated");
            return 0;
        }
        // With no destination the loop below does not run, so the queue is emptied here instead of
        // filling up.
        if (GetDestinationCount() == 0)
            Reset();
        for (uint32_t pass = 0; pass < GetDestinationCount(); ++pass)
        {
            int backlog = GetQueueLength() - 50;
            // Classic pacing works off a backlog beyond 50 packets in bursts of at most 20: 60
            // queued gives 10 sends, 200 gives 20, and 50 or fewer gives 1.
            int sends = (m_pacingMode == PacingClassic && backlog > 0) ? std::min(backlog, 20) : 1;
            for (int i = 0; i < sends; ++i)
                SendNext();
        }
    }
}

int CLCDevMcastTx::SendNext()
{
    SPtr<StreamPacket> p = m_queue.Pop(false);
    if (!p)
        return 0;
    // Counted after the pop, so the packet being sent is not part of its own backlog.
    int backlog = static_cast<int>(m_queue.Count());
    SendPacket(*p, backlog);
    return static_cast<int>(p->length);
}

int CLCDevMcastTx::GetQueueLength()
{
    return static_cast<int>(m_queue.Count());
}

const char* CLCDevMcastTx::GetName()
{
    return m_nameText.c_str();
}

int CLCDevMcastTx::SendPacket(StreamPacket& packet, int backlog)
{
    int r;
    if (m_rtpFraming)
    {
        // kOwnPayloadType means each packet keeps the type it was written with; any other value
        // set for the device replaces it.
        if (m_payloadType != kOwnPayloadType)
            packet.payloadType = m_payloadType;
        r = SendRtp(packet, m_remote, backlog);
    }
    else
        r = SendRaw(packet, m_remote, backlog);
    AfterSend(packet);
    return r;
}

int CLCDevMcastTx::SendRtp(StreamPacket& packet, const sockaddr_in& destination, int backlog)
{
    return SendRtpDatagram(packet, destination, backlog);
}

int CLCDevMcastTx::SendRaw(StreamPacket& packet, const sockaddr_in& destination, int backlog)
{
    return SendRawDatagram(packet, destination, backlog);
}
