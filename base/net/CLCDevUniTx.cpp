// The unicast transmitter.
#include "base/net/CLCDevUniTx.h"

#include "base/CLCLogger.h"

#include <arpa/inet.h>

#include <algorithm>

// Sends each queued packet to a changing set of destinations, one datagram per SendNext call, so
// that the shaper can pace every copy separately. Connect and RemoveConnection edit m_destinations
// under m_destLock, and the watch switches entries on and off through MachineUp and MachineDown.
// SendNext copies the enabled keys into m_sendList when a packet reaches the front of the queue,
// then works that list down. Unicast keys leave through this device's own socket, multicast keys
// through m_group. Calls to the shaper and the watch are made with m_destLock released.
CLCDevUniTx::CLCDevUniTx(bool qos, bool rtpFraming, SPtr<CLCUnicastWatch> watch)
    : CLCDevMcastTx(qos, true, rtpFraming, 0), m_watch(watch ? watch : CLCUnicastWatch::GetWatch())
{
    m_watch->AddClient(this);
}

CLCDevUniTx::~CLCDevUniTx()
{
    // Runs while this object is still a client of the watch, so the machines added by Connect are
    // given back before the client itself is removed.
    CLCDevUniTx::Close();
    m_watch->RemoveClient(this);
    std::scoped_lock lock(m_destLock);
    m_current = nullptr;
    m_sendList.clear();
    m_destinations.clear();
}

// Host order is what IN_MULTICAST expects, so a key's address can be tested directly wherever keys
// are used.
CLCDevUniTx::Key CLCDevUniTx::KeyOf(const sockaddr_in& a)
{
    return {ntohl(a.sin_addr.s_addr), ntohs(a.sin_port)};
}

sockaddr_in CLCDevUniTx::AddressOf(const Key& k)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(k.first);
    a.sin_port = htons(k.second);
    return a;
}

int CLCDevUniTx::Connect(SPtr<CLCConnectionInfo> info, int)
{
    std::string address = info ? info->GetAddress() : std::string();
    sockaddr_in a = ResolveAddress(address.c_str());
    a.sin_port = htons(static_cast<uint16_t>(info ? info->port : 0));
    // Called before m_destLock is taken because MachineUp and MachineDown take the same
    // non-recursive mutex; a callback from inside this call would otherwise deadlock.
    const bool reachable = m_watch->AddMachine(a);
    bool first = false;
    bool rateChanged = false;
    {
        std::scoped_lock lock(m_destLock);
        if (m_destinations.empty() && !m_group)
        {
            m_closing = 0;
            SPtr<CLCSockData> p = GetSockData();
            PrepareSocket(false);
            SetName("[U%s:%d]", address.c_str(), p->m_port);
            first = true;
        }
        AddDestinationLocked(a, reachable, &rateChanged);
    }
    // The shaper calls SendNext under its own lock, and SendNext takes the
    // destination lock, so the shaper is never called under that lock.
    if (first)
        StartSending(8ull * static_cast<uint64_t>(std::max(0, m_qos->GetRate())));
    else if (rateChanged)
        UpdateShaperRate();
    return 1;
}

bool CLCDevUniTx::AddDestinationLocked(const sockaddr_in& a, bool reachable, bool* rateChanged)
{
    const Key k = KeyOf(a);
    auto it = m_destinations.find(k);
    if (it != m_destinations.end())
    {
        // A repeated Connect adds no second copy of the stream. After two calls uses is 2, and the
        // first RemoveConnection leaves the destination running.
        ++it->second.uses;
        return true;
    }
    if (IN_MULTICAST(k.first) && k.first != m_groupAddress)
    {
        if (m_group)
            return false;
        // The group socket is configured completely before m_group is assigned, so an exception on
        // the way leaves the device without a group instead of with a half-prepared one.
        SPtr<McastSock> group(new McastSock(m_qosFlag, false, m_rtpFraming, m_payloadType));
        group->SetLocalPort(m_localPort);
        group->SetClockRate(m_clockRate);
        group->Open(m_parameters);
        group->PrepareSocket(false);
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
        group->SetName("[M%s:%d]", text, GetSockData()->m_port);
        group->SetDestination(a);
        m_group = group;
        m_groupAddress = k.first;
        m_remote = a;
    }
    Destination d;
    d.uses = 1;
    d.enabled = reachable;
    m_destinations[k] = d;
    *rateChanged = m_pacingMode == PacingShaper && m_shaper;
    return true;
}

void CLCDevUniTx::UpdateShaperRate()
{
    // The shaper is given the total for all copies: a rate of 1000 with three unicast destinations
    // gives 1000 * 3 * 8 = 24000. A negative rate is raised to 0 first, since the unsigned cast
    // would turn it into a huge value. GetDestinationCount locks m_destLock, so the caller must
    // not hold it.
    if (m_pacingMode == PacingShaper && m_shaper)
        m_shaper->UpdateClientRate(this, static_cast<uint64_t>(std::max(0, m_qos->GetRate())) *
                                             GetDestinationCount() * 8);
}

int CLCDevUniTx::RemoveConnection(SPtr<CLCConnectionInfo> info)
{
    std::string address = info ? info->GetAddress() : std::string();
    sockaddr_in a = ResolveAddress(address.c_str());
    a.sin_port = htons(static_cast<uint16_t>(info ? info->port : 0));
    const Key k = KeyOf(a);
    bool erased = false;
    SPtr<McastSock> group;
    {
        std::scoped_lock lock(m_destLock);
        auto it = m_destinations.find(k);
        if (it == m_destinations.end())
            return 0;
        // The entry goes only when its last use is given back; until then it keeps receiving
        // packets.
        if (--it->second.uses == 0)
        {
            m_destinations.erase(it);
            // A packet may be part-way through its destinations; without this the removed address
            // would still get that packet.
            std::erase(m_sendList, k);
            erased = true;
            if (IN_MULTICAST(k.first) && k.first == m_groupAddress)
            {
                // Moved into a local so that the socket is closed after m_destLock is released,
                // while SendTo already finds no group.
                group = std::move(m_group);
                m_group = nullptr;
                m_groupAddress = 0;
                m_remote = sockaddr_in{};
            }
        }
    }
    // Done for every successful removal, also when uses remain, because each Connect made its own
    // AddMachine call.
    m_watch->RemoveMachine(a);
    if (group)
        group->Close();
    if (erased)
        UpdateShaperRate();
    return 1;
}

int CLCDevUniTx::SetMulticastTTL(int ttl)
{
    std::scoped_lock lock(m_destLock);
    return m_group ? m_group->SetMulticastTTL(ttl) : 0;
}

uint32_t CLCDevUniTx::GetDestinationCount()
{
    std::scoped_lock lock(m_destLock);
    return static_cast<uint32_t>(m_destinations.size()) + (m_group ? 1 : 0);
}

int CLCDevUniTx::Close()
{
    std::vector<Key> removed;
    SPtr<McastSock> group;
    {
        std::scoped_lock lock(m_destLock);
        // One entry per use, not per destination: a destination connected twice needs two
        // RemoveMachine calls below.
        for (auto& [k, d] : m_destinations)
            for (uint32_t i = 0; i < d.uses; ++i)
                removed.push_back(k);
        m_destinations.clear();
        m_sendList.clear();
        m_current = nullptr;
        group = std::move(m_group);
        m_group = nullptr;
        m_groupAddress = 0;
    }
    if (group)
        group->Close();
    for (const Key& k : removed)
        m_watch->RemoveMachine(AddressOf(k));
    return CLCDevMcastTx::Close();
}

void CLCDevUniTx::MachineUp(const sockaddr_in& address)
{
    std::scoped_lock lock(m_destLock);
    for (auto& [k, d] : m_destinations)
        if (k.first == ntohl(address.sin_addr.s_addr))
            d.enabled = true;
}

// The flag is read when the next packet's send list is built; a packet already in progress still
// goes to this machine.
void CLCDevUniTx::MachineDown(const sockaddr_in& address)
{
    std::scoped_lock lock(m_destLock);
    for (auto& [k, d] : m_destinations)
        if (k.first == ntohl(address.sin_addr.s_addr))
            d.enabled = false;
}

// With destinations A, B and C in key order and B disabled, the list becomes A, C. The first call
// sends to C, the second to A and takes the packet off the queue. Each call returns the packet
// length, or 0 when nothing was sent.
int CLCDevUniTx::SendNext()
{
    SPtr<StreamPacket> current;
    Key k{};
    bool last = false;
    {
        std::scoped_lock lock(m_destLock);
        if (!m_current)
        {
            // Only peeked at: the packet stays at the front of the queue until its last
            // destination is served.
            SPtr<StreamPacket> front = m_queue.Peek(false);
            if (!front)
                return 0;
            for (auto& [key, d] : m_destinations)
                if (d.enabled)
                    m_sendList.push_back(key);
            if (m_sendList.empty())
            {
                // No destination takes it: it must not hold up the queue.
                m_queue.Pop(false);
                return 0;
            }
            front->payloadType = m_payloadType;
            m_current = front;
        }
        // This reference keeps the packet alive after m_current and the queue have dropped theirs,
        // for the send and the length returned.
        current = m_current;
        k = m_sendList.back();
        m_sendList.pop_back();
        last = m_sendList.empty();
        if (last)
        {
            m_current = nullptr;
            m_queue.Pop(false);
        }
        SendTo(*current, k);
    }
    return static_cast<int>(current->length);
}

// Caller holds m_destLock, which keeps m_group from being closed and replaced between the test and
// the send.
void CLCDevUniTx::SendTo(StreamPacket& packet, const Key& k)
{
    const sockaddr_in a = AddressOf(k);
    if (IN_MULTICAST(k.first))
    {
        if (!m_group)
            return;
        if (m_rtpFraming)
            m_group->SendRtpDatagram(packet, a, 0);
        else
            m_group->SendRawDatagram(packet, a, 0);
        return;
    }
    if (m_rtpFraming)
        SendRtp(packet, a, 0);
    else
        SendRaw(packet, a, 0);
}

// Counts sends rather than packets: one key left in the list, two destinations and three queued
// packets give 1 + 2 * 3 = 7. Disabled destinations count too.
int CLCDevUniTx::GetQueueLength()
{
    std::scoped_lock lock(m_destLock);
    return static_cast<int>(m_sendList.size() + m_destinations.size() * m_queue.Count());
}

std::map<std::pair<uint32_t, uint16_t>, CLCDevUniTx::Destination> CLCDevUniTx::GetDestinations() const
{
    std::scoped_lock lock(m_destLock);
    std::map<std::pair<uint32_t, uint16_t>, Destination> r;
    // Builds a copy with keys turned back to network order, so callers can use it without the
    // lock.
    for (auto& [k, d] : m_destinations)
        r[{htonl(k.first), htons(k.second)}] = d;
    return r;
}

bool CLCDevUniTx::HasGroupSocket() const
{
    std::scoped_lock lock(m_destLock);
    return static_cast<bool>(m_group);
}

uint32_t CLCDevUniTx::GetGroupSsrc() const
{
    std::scoped_lock lock(m_destLock);
    return m_group ? m_group->GetSSRC() : 0;
}
