// The multicast receiver: datagram checks, sequence rules, placeholders of
// lost packets, the overload rule and the play-out release.
#include "base/net/CLCDevMcastRx.h"

#include "base/CLCLogger.h"
#include "base/LCTime.h"
#include "base/net/RtpFraming.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netpacket/packet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

namespace
{
// A placeholder's payload type, and that of raw datagrams.
constexpr uint8_t kUnframedPayloadType = 96;
// Sequence gaps beyond this get no placeholders.
constexpr int32_t kMaxPlaceholderGap = 500;
// Packets dropped at once when the queue overflows.
constexpr uint32_t kOverloadDrop = 224;
// Upper limit on the packets one arrival can release from the reorder buffer, passed to Insert as
// its room.
constexpr int kReorderRoom = 128;
// Farthest distance, in sequence numbers, that a packet may be ahead and still be held for missing
// ones. With 10 released and 11 lost, 12 to 42 are held; 43 is 33 ahead, so Insert gives up on 11
// and releases 12 to 43 together.
constexpr uint32_t kReorderWindow = 32;
} // namespace

// Takes over the packet and appends whatever it releases to out, returning how many were added.
// The expected number goes straight out, a number within the window is stored until its
// predecessors come, and a number outside it flushes the store.
int RtpReorderBuffer::Insert(uint16_t s, SPtr<NedStreamPacket> packet, int room,
                             std::vector<SPtr<NedStreamPacket>>* out)
{
    // After a restart any number is accepted as the new start. The mask makes 0 the successor of
    // 65535.
    if (m_restart || s == ((m_lastReleased + 1) & 0xFFFF))
    {
        out->push_back(std::move(packet));
        m_lastReleased = s;
        m_restart = false;
        return 1;
    }
    // Distances are taken modulo 65536, so they hold across the wrap: with 65530 released and 3
    // arriving, ahead is 9 and behind is 65527.
    uint32_t ahead = (s - m_lastReleased) & 0xFFFF;
    uint32_t behind = (m_lastReleased - s) & 0xFFFF;
    size_t before = out->size();
    // Too far in both directions means a long loss or a new numbering, so waiting for the missing
    // numbers is pointless.
    if (ahead > kReorderWindow && behind > kReorderWindow)
    {
        m_stored[s] = std::move(packet);
        std::vector<std::pair<uint16_t, SPtr<NedStreamPacket>>> all(m_stored.begin(), m_stored.end());
        if (all.size() > static_cast<size_t>(room))
            all.resize(static_cast<size_t>(room));
        size_t mark = 0;
        // The map sorts by plain number, which puts the packets after a wrap first. A step of more
        // than 32767 marks where the older run begins: 2, 65534, 65535 gives mark 1, and the
        // rotation yields 65534, 65535, 2.
        for (size_t i = 1; i < all.size(); ++i)
            if (all[i].first < all[i - 1].first || all[i].first - all[i - 1].first > 32767)
                mark = i;
        std::rotate(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(mark), all.end());
        for (auto& e : all)
            out->push_back(std::move(e.second));
        m_stored.clear();
        // The next arrival is released at once whatever its number, and numbering continues from
        // there.
        m_restart = true;
        m_lastReleased = s;
        return static_cast<int>(out->size() - before);
    }
    // A duplicate of a stored number replaces the stored packet. A late number is stored too, but
    // the loop below erases it again.
    m_stored[s] = std::move(packet);
    for (auto it = m_stored.begin(); it != m_stored.end() && static_cast<int>(out->size() - before) < room;)
    {
        if (it->first == ((m_lastReleased + 1) & 0xFFFF))
        {
            m_lastReleased = it->first;
            out->push_back(std::move(it->second));
            it = m_stored.erase(it);
            continue;
        }
        // The distance back from the last released number is 0 to 32 here, so with 10 released a
        // stored 8 gives 2 and goes.
        if (((m_lastReleased - it->first) & 0xFFFF) <= kReorderWindow)
        {
            // Already released or late beyond use: it cannot come out any more.
            it = m_stored.erase(it);
            continue;
        }
        // The arrival's number is below the last released one although it is ahead, so numbering
        // has wrapped. Small keys then belong after the large ones, and the search must go on up
        // the map for the direct successor.
        if (s < m_lastReleased)
        {
            ++it;
            continue;
        }
        // Without a wrap the higher keys are farther ahead still, so the first gap ends the search
        // and the rest stays stored.
        break;
    }
    return static_cast<int>(out->size() - before);
}

void RtpReorderBuffer::Reset()
{
    m_stored.clear();
    m_lastReleased = 0;
    m_restart = true;
}

// The delay is converted to 100 ns units once and stays fixed for the life of the object. No
// socket or thread is started here; that is left to Connect.
CLCDevMcastRx::CLCDevMcastRx(double playoutDelaySeconds, bool qos, bool forcedUnicast, bool rtpFraming)
    : CLCDevIPMcastBase(qos, forcedUnicast, rtpFraming, kOwnPayloadType), m_lastChange(Now()),
      m_delay(SecondsTo100ns(playoutDelaySeconds)), m_rateMeter(new CLCRateMeter(10))
{
    m_releaseTimer.Disarm();
    m_reorder.Reset();
}

// The receive thread uses the queue, timer and reorder buffer, so it is stopped through Close
// before these members are destroyed.
CLCDevMcastRx::~CLCDevMcastRx()
{
    CLCDevMcastRx::Close();
    m_queue.Clear();
}

// An armed due time belongs to the old clock, so the timer is disarmed before it gets the new one.
// It is armed again at the next change of the queue.
void CLCDevMcastRx::SetClock(CLCWaitableTimer::Clock clock)
{
    CLCDevIPMcastBase::SetClock(clock);
    m_releaseTimer.Disarm();
    m_releaseTimer.SetClock(std::move(clock));
    std::scoped_lock lock(m_queue.Mutex());
    m_lastChange = Now();
}

int CLCDevMcastRx::Read(void* buffer, int size, int wait)
{
    // A negative size becomes 0 instead of a huge unsigned value; a packet with payload then
    // raises the too-small-buffer error and stays queued.
    return ReadPacket(buffer, size < 0 ? 0 : static_cast<uint32_t>(size), nullptr, nullptr, wait != 0);
}

// The order matters: the socket is prepared, the group joined and the filter set before the
// receive thread starts. A failed join or thread start throws, while a failed source filter or
// extra join is only logged.
int CLCDevMcastRx::Connect(SPtr<CLCConnectionInfo> info, int)
{
    PrepareSocket(true);
    SPtr<CLCSockData> p = GetSockData();
    std::string address = info ? info->GetAddress() : std::string();
    SetName("[%s:%d]", address.c_str(), p->m_port);
    sockaddr_in group = ResolveAddress(address.c_str());
    group.sin_port = htons(static_cast<uint16_t>(p->m_port));
    m_remote = group;
    // An all-zero address leaves the choice of interface to the system. It also remains when no
    // interface is configured or its text does not parse.
    in_addr iface{};
    const char* ifaceText = p->GetInterface();
    if (ifaceText)
        inet_pton(AF_INET, ifaceText, &iface);
    if (!m_qos->JoinLeaf(group, CLCNoQos::JoinReceiverOnly, true, iface))
        QB_THROW_DEVICE(kDeviceSocketError, LastSocketError());
    // The filter applies to an existing membership, so this must follow the join. Group and
    // interface are filled into a local copy, leaving the configured filter as it was.
    if (GetSourceFiltering() && !m_forcedUnicast && !p->m_filter.IsEmpty())
    {
        CLCSourceFilter filter = p->m_filter;
        filter.SetGroup(group.sin_addr);
        filter.SetInterface(in_addr{});
        std::scoped_lock lock(m_sockLock);
        if (setsockopt(m_dataSocket, IPPROTO_IP, IP_MSFILTER, filter.Get(), static_cast<socklen_t>(filter.Size())) != 0)
            Log(LogLevel::Error, "McastRx> Source filter failed with code 0x%08x", LastSocketError());
    }
    // A configured interface is a deliberate choice, so the joins on all the others are made only
    // when there is none.
    if (!ifaceText && GetJoinOnEveryInterface() && !m_forcedUnicast)
        JoinOnEveryInterface(group);
    if (m_rxThread.StartHeld(this, static_cast<CLCThreadUser*>(this), &CLCThreadUser::RxThread,
                             "CLCDevMcastRx::RxThread") != 0)
        QB_THROW_DEVICE(kDeviceSocketError, 0);
    return 1;
}

// Adds a membership for the group on each IPv4 address whose interface is up and running. One that
// fails is logged and the loop goes on, so a single bad adapter does not stop reception on the
// rest.
void CLCDevMcastRx::JoinOnEveryInterface(const sockaddr_in& group)
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
    {
        Log(LogLevel::Error, "McastRx> GetAdaptersInfo failed with code 0x%08x", LastSocketError());
        return;
    }
    // Hardware addresses by interface name, for the log lines.
    std::map<std::string, std::string> macs;
    // getifaddrs lists an interface once per address family. The hardware address comes in a
    // different entry from the IPv4 one, hence a first pass that collects them by name.
    for (ifaddrs* a = list; a; a = a->ifa_next)
        if (a->ifa_addr && a->ifa_addr->sa_family == AF_PACKET)
        {
            auto* ll = reinterpret_cast<sockaddr_ll*>(a->ifa_addr);
            if (ll->sll_halen == 6)
            {
                char text[40];
                std::snprintf(text, sizeof text, "MAC=%02x:%02x:%02x:%02x:%02x:%02x", ll->sll_addr[0],
                              ll->sll_addr[1], ll->sll_addr[2], ll->sll_addr[3], ll->sll_addr[4], ll->sll_addr[5]);
                macs[a->ifa_name] = text;
            }
        }
    for (ifaddrs* a = list; a; a = a->ifa_next)
    {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET)
            continue;
        // A name without a hardware address gets an empty string from the map, so the log line
        // merely lacks the MAC part.
        std::string adapter = macs[a->ifa_name] + " " + a->ifa_name;
        in_addr address = reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &address, text, sizeof text);
        if (address.s_addr == 0)
        {
            Log(LogLevel::Warning, "McastRx> Skipping interface with empty IP address: [%s]",
                adapter.c_str());
            continue;
        }
        // IFF_UP is the administrative state; IFF_RUNNING, tested next, tells whether the
        // interface is operational, for example has a link.
        if (!(a->ifa_flags & IFF_UP))
        {
            Log(LogLevel::Warning, "McastRx> Skipping disabled interface IP=%s on %s", text, adapter.c_str());
            continue;
        }
        if (!(a->ifa_flags & IFF_RUNNING))
        {
            Log(LogLevel::Warning, "McastRx> Skipping not operational interface IP=%s on %s", text,
                adapter.c_str());
            continue;
        }
        ip_mreq m{};
        m.imr_multiaddr = group.sin_addr;
        m.imr_interface = address;
        std::scoped_lock lock(m_sockLock);
        // EADDRINUSE means the socket is already a member on this interface, for instance through
        // the join in Connect, and counts as success.
        if (setsockopt(m_dataSocket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) != 0 && errno != EADDRINUSE)
            Log(LogLevel::Error, "IP_ADD_MEMBERSHIP for interface %s [%s] failed with code 0x%08x", text,
                adapter.c_str(), LastSocketError());
    }
    freeifaddrs(list);
}

// Returns the device to its state before the first datagram. Close comes first because the receive
// thread writes the stream fields without a lock, so they may be cleared only once it has stopped.
// Connect is needed to receive again.
int CLCDevMcastRx::Reset()
{
    Log(LogLevel::Debug, "Reset");
    Close();
    {
        std::scoped_lock lock(m_queue.Mutex());
        m_lastChange = Now();
    }
    // Zero marks the offset as unset, so the next RTP datagram starts a new time base and
    // sequence.
    m_clockOffset = 0;
    m_lastSequence = 0;
    m_lastTicks = 0;
    m_wrongSourceCount = 0;
    m_releaseTimer.Disarm();
    m_queue.Clear();
    m_reorder.Reset();
    m_qos = nullptr;
    CreateQos();
    return 0;
}

int CLCDevMcastRx::Close()
{
    // The stop is only requested here and waited for at the end, so the thread already knows of it
    // while the QoS object and the socket are closed.
    m_rxThread.RequestStop("Close");
    if (m_qos)
        m_qos->Close();
    // Stops the receive thread before the socket is closed.
    CLCDevIPMcastBase::Close();
    m_rxThread.Stop("Close", 3000);
    return 1;
}

void CLCDevMcastRx::TerminateRequest()
{
    if (m_rxThread.Stop("CLCDevMcastRx::TerminateRequest()", 3000) == -1)
        Log(LogLevel::Error, "McastRx> ABNORMALTERMINATION");
}

void CLCDevMcastRx::OnFirstDatagram(const sockaddr_in& sender)
{
    // OnRtpDatagram compares later senders with this one by address alone; the port may change.
    m_expectedSource = sender;
}

bool CLCDevMcastRx::OnDatagram(uint8_t* buffer, uint32_t size, const sockaddr_in& sender)
{
    return m_rtpFraming ? OnRtpDatagram(buffer, size, sender) : OnRawDatagram(buffer, size, sender);
}

// Owns the buffer from here on: a rejected datagram frees it, an accepted one hands it to a
// packet. The order is header, stream time, sender, then sequence, and what passes goes to
// PushPacket. With reordering on, the result tells whether this arrival released anything.
bool CLCDevMcastRx::OnRtpDatagram(uint8_t* buffer, uint32_t n, const sockaddr_in& sender)
{
    RtpHeaderInfo h;
    switch (ParseRtpHeader(buffer, n, &h))
    {
    case RtpParseOk: break;
    case RtpParseTooShort:
        Log(LogLevel::Critical, "Received incorrect IP multicast packet size %d", static_cast<int>(n));
        PacketBufferFree(buffer);
        return false;
    case RtpParseBadVersion:
        Log(LogLevel::Critical, "RTP header error (V) - wrong packet %d", h.sequence);
        PacketBufferFree(buffer);
        return false;
    case RtpParseBadCsrc:
        Log(LogLevel::Error, "Incorrect RTP CSRC list");
        PacketBufferFree(buffer);
        return false;
    case RtpParseBadPadding:
        Log(LogLevel::Error, "Incorrect RTP padding");
        PacketBufferFree(buffer);
        return false;
    default:
        Log(LogLevel::Error, "Incorrect RTP extension header");
        PacketBufferFree(buffer);
        return false;
    }
    const int64_t now = Now();
    // The first datagram has no predecessor to unwrap its 32-bit timestamp against, so the current
    // time is used to place it.
    const int64_t ticks = m_clockOffset == 0 ? RtpTicksFromTimestamp(h.timestamp, now, m_clockRate)
                                             : RtpUnwrapTicks(h.timestamp, m_lastTicks);
    const int64_t t = RtpTicksToTime(ticks, m_clockRate);
    const uint16_t s = h.sequence;
    m_lastTicks = ticks;
    if (m_clockOffset == 0)
    {
        // Makes the first packet look expected. The field is signed and wider than a sequence
        // number, so a first number of 0 gives -1 and still a gap of 0.
        m_lastSequence = static_cast<int32_t>(s) - 1;
        // Adding this offset to a stream time gives local time, so the first packet falls due at
        // its arrival plus the play-out delay.
        m_clockOffset = now - t;
        // A true offset of 0 would read as unset and restart the time base with every datagram; 1
        // is an error of just 100 ns.
        if (m_clockOffset == 0)
            m_clockOffset = 1;
    }
    if (!m_trustAll && (ntohl(m_expectedSource.sin_addr.s_addr) >> 24) != 0 &&
        sender.sin_addr.s_addr != m_expectedSource.sin_addr.s_addr)
    {
        ++m_wrongSourceCount;
        // Logs the 1st, 101st, 201st and so on, so a steady foreign sender does not flood the log.
        if (m_wrongSourceCount % 100 == 1)
        {
            const uint8_t* a = reinterpret_cast<const uint8_t*>(&sender.sin_addr.s_addr);
            Log(LogLevel::Debug, "Incorrect source of packets detected: %d.%d.%d.%d (%d packets)", a[0], a[1],
                a[2], a[3], static_cast<int>(m_wrongSourceCount));
        }
        PacketBufferFree(buffer);
        return false;
    }
    // The packet takes over the buffer, so this may run once per datagram and not after the buffer
    // has been freed.
    auto fill = [&] {
        SPtr<NedStreamPacket> p = m_pool.Get();
        p->Set(buffer, n, s, t, false, h.payloadOffset, h.payloadType, h.marker, &sender, h.ssrc, h.extensionOffset,
               h.extensionLength);
        p->length = h.payloadLength; // without padding
        return p;
    };
    // The reorder buffer settles the order itself, so the sequence check and the placeholders
    // below are bypassed.
    if (GetReordering())
    {
        std::vector<SPtr<NedStreamPacket>> released;
        m_reorder.Insert(s, fill(), kReorderRoom, &released);
        for (auto& p : released)
            PushPacket(std::move(p));
        return !released.empty();
    }
    if (!m_trustAll)
    {
        const int32_t l = m_lastSequence;
        // The count of numbers missing in between: after 10, an arriving 14 gives 3, for 11, 12
        // and 13.
        const int32_t gap = static_cast<int32_t>(s) - l - 1;
        if (gap == 0)
        {
        }
        else if (s == 0 && l == 65535)
        {
            Log(LogLevel::Debug, "Sequence counter rewound (65535 packets)");
        }
        else if (gap < 0)
        {
            // A late or repeated packet is dropped: after 100, both 98 and 100 go. A number up to
            // 15, or one at least 32768 lower, is taken as a wrap or a restarted sender instead:
            // after 65000, 20 is accepted.
            if (s > 15 && static_cast<uint32_t>(l - static_cast<int32_t>(s)) < 32768)
            {
                Log(LogLevel::Debug, "Incorrect packet sequence - skipping packet (current:%d skipped:%d)", l,
                    s);
                PacketBufferFree(buffer);
                return false;
            }
        }
        else
        {
            const uint8_t* a = reinterpret_cast<const uint8_t*>(&sender.sin_addr.s_addr);
            Log(LogLevel::Debug, "Packet sequence mismatch (source:%d.%d.%d.%d received:%d expected:%d)",
                a[0], a[1], a[2], a[3], s, l + 1);
            if (gap > kMaxPlaceholderGap)
            {
                Log(LogLevel::Debug, "Ignoring %d skipped mcast packets", gap);
            }
            else
            {
                int64_t base;
                {
                    // The newest queued packet is the starting point for the placeholder times.
                    // With an empty queue they all get the time of the arriving packet.
                    std::scoped_lock lock(m_queue.Mutex());
                    SPtr<NedStreamPacket> last = m_queue.BackLocked();
                    base = last ? last->time : t;
                }
                // Spreads the placeholders evenly between the two known times. With base 1000, t
                // 1400 and a gap of 3, they get 1100, 1200 and 1300. They go in before the
                // arriving packet, which keeps the queue in sequence.
                for (int32_t i = 1; i <= gap; ++i)
                    PushLostPlaceholder(static_cast<uint16_t>(l + i), base + (i * (t - base)) / (gap + 1));
            }
        }
    }
    return PushPacket(fill());
}

// Raw datagrams carry no number or timestamp, so there is no check and the arrival time serves as
// packet time. This path leaves m_clockOffset alone; while it is 0, release comes at arrival plus
// delay.
bool CLCDevMcastRx::OnRawDatagram(uint8_t* buffer, uint32_t n, const sockaddr_in& sender)
{
    SPtr<NedStreamPacket> p = m_pool.Get();
    p->Set(buffer, n, 0, Now(), false, 0, kUnframedPayloadType, 0, &sender, 0, 0, 0);
    return PushPacket(std::move(p));
}

// The buffer is given back before the record enters the pool, so callers must have copied the
// payload and saved the fields they need.
void CLCDevMcastRx::Recycle(SPtr<NedStreamPacket> packet)
{
    packet->ReleaseBuffer();
    m_pool.Put(std::move(packet));
}

bool CLCDevMcastRx::PushPacket(SPtr<NedStreamPacket> packet)
{
    // Recorded even if the packet is dropped below, so that drops made here are not taken for
    // network loss at the next arrival.
    m_lastSequence = packet->sequence;
    m_rateMeter->Add(packet->length);
    // On overload the oldest packets go, and the new one with them. This makes room in one step
    // instead of dropping one packet per arrival.
    if (m_queue.Count() > kReceiveQueueLimit)
    {
        for (uint32_t i = 0; i < kOverloadDrop; ++i)
        {
            SPtr<NedStreamPacket> old = m_queue.Pop(false);
            // A reader may empty the queue during this loop, so it can end early.
            if (!old)
                break;
            Recycle(std::move(old));
        }
        Log(LogLevel::Warning, "Input queue overload (%d), skipping %d packets from no. %d",
            static_cast<int>(kReceiveQueueLimit), static_cast<int>(kOverloadDrop), packet->sequence);
        Recycle(std::move(packet));
        RearmReleaseTimer();
        return false;
    }
    // While paused, packets are discarded but still reported as taken, and sequence and rate go on
    // being tracked.
    if (m_pause)
        Recycle(std::move(packet));
    else
        m_queue.Push(std::move(packet));
    RearmReleaseTimer();
    return true;
}

// Leaves the release timer alone: the caller pushes the real packet right afterwards, and
// PushPacket arms it.
void CLCDevMcastRx::PushLostPlaceholder(uint16_t sequence, int64_t time)
{
    SPtr<NedStreamPacket> p(new NedStreamPacket);
    p->sequence = sequence;
    p->time = time;
    p->payloadType = kUnframedPayloadType;
    // Past the overload limit a placeholder would only be dropped by the
    // next arrival's overload rule; pushed anyway, a sender that skips
    // many numbers with every datagram would grow the queue without end
    // while nobody reads.
    if (!m_pause && m_queue.Count() <= kReceiveQueueLimit)
        m_queue.Push(std::move(p));
}

// Must follow each change that can alter the front of the queue. Front and timer are handled under
// one lock, so the receive thread and a reader cannot leave the timer set for a packet that is
// gone. A stream time of 5000000, offset 20000000 and delay 1000000 give a due time of 26000000.
void CLCDevMcastRx::RearmReleaseTimer()
{
    std::scoped_lock lock(m_queue.Mutex());
    m_lastChange = Now();
    SPtr<NedStreamPacket> front = m_queue.FrontLocked();
    if (!front)
        m_releaseTimer.Disarm();
    else if (m_delay != 0)
        m_releaseTimer.SetAt(front->time + m_clockOffset + m_delay);
    else
        m_releaseTimer.SetAt(16); // long past: due at once
}

void CLCDevMcastRx::FlushReceived()
{
    m_queue.Clear();
    RearmReleaseTimer();
}

// Waits until a packet with payload is due and returns its length, leaving it queued; 0 means
// timeout or stop. Due placeholders are removed on the way and logged as one range. Each turn
// waits up to ms anew, so a run of placeholders can make the call last longer.
int CLCDevMcastRx::WaitPacket(int ms)
{
    int32_t firstLost = -1;
    int32_t lastLost = -1;
    int result = 0;
    const CEvent* events[2] = {&m_releaseTimer.Event(), &m_rxThread.StopEvent()};
    for (;;)
    {
        ThrowPendingError(true);
        if (CEvent::WaitAny(events, 2, ms) != 0)
            break;
        // Still held when RearmReleaseTimer locks the same mutex below, so that mutex must allow
        // repeated locking by one thread.
        std::scoped_lock lock(m_queue.Mutex());
        SPtr<NedStreamPacket> front = m_queue.FrontLocked();
        if (!front)
            break;
        if (front->length > 0)
        {
            result = static_cast<int>(front->length);
            break;
        }
        if (firstLost < 0)
            firstLost = front->sequence;
        lastLost = front->sequence;
        Recycle(m_queue.Pop(false));
        RearmReleaseTimer();
    }
    if (firstLost >= 0)
        Log(LogLevel::Debug, "Lost packets (not received) from %d to %d (%d)", firstLost, lastLost,
            lastLost - firstLost + 1);
    return result;
}

// Unlike WaitPacket this removes nothing, and the count it returns includes placeholders.
int CLCDevMcastRx::WaitForData(int ms)
{
    ThrowPendingError(true);
    const CEvent* events[2] = {&m_releaseTimer.Event(), &m_rxThread.StopEvent()};
    if (CEvent::WaitAny(events, 2, ms) != 0)
        return 0;
    return static_cast<int>(m_queue.Count());
}

SPtr<NedStreamPacket> CLCDevMcastRx::TakeFront(uint32_t size, uint32_t* needed)
{
    // Size check and removal share one lock, so the packet that was measured is the one taken. The
    // throw comes before the Pop and leaves the front, and so the timer, unchanged.
    std::scoped_lock lock(m_queue.Mutex());
    SPtr<NedStreamPacket> front = m_queue.FrontLocked();
    if (!front)
        return front;
    if (front->length > kMaxReadLength || front->length > size)
    {
        // The packet stays queued for a read with room enough.
        *needed = front->length;
        QB_THROW_DEVICE(kDeviceCommandFailed, front->length);
    }
    return m_queue.Pop(false);
}

// With wait set, the call blocks until a packet is due or the device stops. Without it only the
// queue count is checked, so the front packet is taken even before its play-out time.
int CLCDevMcastRx::ReadPacket(void* buffer, uint32_t size, uint8_t* marker, sockaddr_in* source, bool wait)
{
    ThrowPendingError(true);
    if (wait)
    {
        if (WaitPacket(-1) == 0)
            return 0;
    }
    else if (m_queue.Count() == 0)
        return 0;
    uint32_t needed = 0;
    SPtr<NedStreamPacket> p = TakeFront(size, &needed);
    // Another reader or a flush may have emptied the queue since the check above.
    if (!p)
    {
        RearmReleaseTimer();
        return 0;
    }
    // Kept in a local because the packet has been recycled by the time the length is returned.
    const uint32_t length = p->length;
    if (length)
        std::memcpy(buffer, p->Payload(), length);
    if (marker)
        *marker = p->marker;
    if (source)
        *source = p->source;
    Recycle(std::move(p));
    RearmReleaseTimer();
    return static_cast<int>(length);
}

// With ms 0 the front is taken without waiting for its due time. Placeholders are not skipped
// here: one returns 0 but still fills in its sequence and time.
int CLCDevMcastRx::ReadInfo(RtpPacketInfo* info, int ms)
{
    ThrowPendingError(true);
    if (ms != 0 && WaitForData(ms) == 0)
        return 0;
    SPtr<NedStreamPacket> p = TakeFront(info->bufferSize, &info->length);
    if (!p)
    {
        RearmReleaseTimer();
        return 0;
    }
    info->length = p->length;
    if (p->length)
        std::memcpy(info->buffer, p->Payload(), p->length);
    info->marker = p->marker;
    info->source = p->source;
    info->time = p->time;
    info->sequence = p->sequence;
    info->ssrc = p->ssrc;
    info->payloadType = p->payloadType;
    // The extension is copied only if it fits whole; otherwise extensionSize keeps the value the
    // caller gave.
    if (info->extensionBuffer && info->extensionSize >= p->extensionLength)
    {
        info->extensionSize = p->extensionLength;
        if (p->extensionLength)
            std::memcpy(info->extensionBuffer, p->data + p->extensionOffset, p->extensionLength);
    }
    const int length = static_cast<int>(p->length);
    Recycle(std::move(p));
    RearmReleaseTimer();
    return length;
}

int32_t CLCDevMcastRx::GetStatistic(int item, int source)
{
    switch (source)
    {
    case 3: return GetQueueStatistic(item, m_queue);
    case 5:
    {
        double bytes = 0, packets = 0;
        m_rateMeter->GetRates(&bytes, &packets);
        if (item == 0)
            return static_cast<int32_t>(packets);
        if (item == 1)
            return static_cast<int32_t>(bytes);
        return -1;
    }
    case 6:
    {
        std::scoped_lock lock(m_queue.Mutex());
        return static_cast<int32_t>(m_lastChange / 10000);
    }
    case 7:
    {
        std::scoped_lock lock(m_queue.Mutex());
        // Milliseconds since the queue last changed: times are in 100 ns units, so a difference of
        // 25000000 gives 2500.
        return m_lastChange ? static_cast<int32_t>((Now() - m_lastChange) / 10000) : 0;
    }
    default: return -1;
    }
}
