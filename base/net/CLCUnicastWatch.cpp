// The unicast watch.
#include "base/net/CLCUnicastWatch.h"

#include "base/net/CLCPing.h"
#include "base/net/IfaceInfo.h"

#include <arpa/inet.h>

#include <list>
#include <string>

namespace
{
std::string DottedText(uint32_t addressNetworkOrder)
{
    char text[16];
    IpToString(addressNetworkOrder, text, sizeof text);
    return text;
}

// m_machines and m_down are keyed by this value. The port is dropped, so destinations that differ
// only in port share one entry and one use count.
uint32_t HostOrder(const sockaddr_in& a)
{
    return ntohl(a.sin_addr.s_addr);
}

// The inverse of HostOrder, used for the addresses passed to clients. The port stays 0, so a
// client can match a machine by its address only.
sockaddr_in SocketAddress(uint32_t hostOrder)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(hostOrder);
    return a;
}
} // namespace

SPtr<CLCUnicastWatch> CLCUnicastWatch::GetWatch()
{
    // The lock covers both the test and the creation, so two first callers cannot build two
    // watches. If the constructor throws, the pointer stays null and the next call tries again.
    static std::mutex lock;
    static SPtr<CLCUnicastWatch> watch;
    std::scoped_lock guard(lock);
    if (!watch)
        watch = new CLCUnicastWatch();
    return watch;
}

CLCUnicastWatch::CLCUnicastWatch(uint32_t firstCheckMs, uint32_t periodMs)
    : m_firstCheckMs(firstCheckMs), m_periodMs(periodMs)
{
    InterfaceInfo list[32];
    // Passed in as the room in the list and returned as the number filled. Interfaces beyond the
    // first 32 entries are not recorded, and machines reached through them count as not attached.
    int count = 32;
    GetInterfaceList(&count, list);
    for (int i = 0; i < count; ++i)
        m_localNetworks[list[i].address.s_addr] = list[i].netmask.s_addr;
}

CLCUnicastWatch::~CLCUnicastWatch()
{
    // The thread has to end before the members it uses are destroyed.
    StopWatching();
    std::scoped_lock lock(m_lock);
    m_clients.clear();
}

void CLCUnicastWatch::StopWatching()
{
    m_timer.Disarm();
    {
        // The lock is released before the thread is stopped, because a check in progress needs it
        // to finish.
        std::scoped_lock lock(m_lock);
        m_machines.clear();
        m_down.clear();
    }
    m_thread.Stop("~CLCUnicastWatch", 3000);
}

void CLCUnicastWatch::AddClient(WatchIfc* client)
{
    std::scoped_lock lock(m_lock);
    m_clients.push_back(client);
}

void CLCUnicastWatch::RemoveClient(WatchIfc* client)
{
    // CheckMachines calls the clients under this same lock, so once this returns no call into the
    // client is running or will follow. A client added twice is removed completely.
    std::scoped_lock lock(m_lock);
    std::erase(m_clients, client);
}

bool CLCUnicastWatch::AddMachine(const sockaddr_in& address)
{
    const uint32_t a = HostOrder(address);
    bool result = true;
    {
        std::scoped_lock lock(m_lock);
        auto it = m_machines.find(a);
        if (it != m_machines.end())
        {
            // A machine that is already registered is not pinged again; the caller gets the state
            // last recorded in m_down.
            ++it->second.uses;
            result = m_down.count(a) == 0;
        }
        else
        {
            Machine m;
            m.uses = 1;
            if (IsOnAttachedNetwork(address.sin_addr.s_addr))
            {
                m.check = 1;
                // Pinged with the lock held, so a second registration of the same address waits
                // for this answer instead of sending its own pings.
                result = PingOnce(address.sin_addr.s_addr);
                if (!result)
                    m_down.insert(a);
                else
                    m_down.erase(a);
            }
            else
                m_down.erase(a);
            m_machines[a] = m;
        }
    }
    // Called after the lock is released: UpdateThread takes m_lock itself, and the mutex is not
    // recursive.
    UpdateThread();
    return result;
}

void CLCUnicastWatch::RemoveMachine(const sockaddr_in& address)
{
    {
        std::scoped_lock lock(m_lock);
        auto it = m_machines.find(HostOrder(address));
        // An unknown address is ignored. With two uses, the first call leaves one and keeps the
        // entry, and the second erases it. The m_down entry is left alone, which is why AddMachine
        // rewrites it on a first registration.
        if (it != m_machines.end() && --it->second.uses == 0)
            m_machines.erase(it);
    }
    UpdateThread();
}

void CLCUnicastWatch::UpdateThread()
{
    // Held across the decision and the start or stop. Each caller reads the registrations after
    // its turn has come, so the last one acts on the final state.
    std::scoped_lock threadLock(m_threadLock);
    bool any;
    {
        std::scoped_lock lock(m_lock);
        any = !m_machines.empty();
    }
    bool running = m_thread.IsRunning(0);
    if (any && !running)
    {
        // The first delay is in 100 ns units: 1000 ms becomes 10,000,000. The cast comes before
        // the product, which would overflow 32 bits from 429,497 ms on.
        m_timer.SetAfter(static_cast<int64_t>(m_firstCheckMs) * 10000, m_periodMs);
        m_thread.StartHeld(this, static_cast<CLCThreadUser*>(this), &CLCThreadUser::ThreadLoop,
                           "UnicastWatch");
    }
    else if (!any && running)
    {
        // Outside the watch's lock: a check in progress takes it.
        m_thread.Stop("no more machines to watch", 3000);
        m_timer.Disarm();
    }
}

bool CLCUnicastWatch::IsOnAttachedNetwork(uint32_t address)
{
    if (IsMulticastAddressByte(static_cast<uint8_t>(ntohl(address) >> 24)))
        return false;
    uint32_t iface = GetRoutingInterface(address);
    if (iface == 0)
        return false;
    auto it = m_localNetworks.find(iface);
    return it != m_localNetworks.end() && ((address ^ iface) & it->second) == 0;
}

bool CLCUnicastWatch::PingOnce(uint32_t address)
{
    CLCPing ping;
    return ping.Ping(DottedText(address).c_str(), 3, 500) == 1;
}

std::set<uint32_t> CLCUnicastWatch::FindUnreachable(const std::set<uint32_t>& machines)
{
    std::list<std::string> hosts;
    for (uint32_t m : machines)
        hosts.push_back(DottedText(htonl(m)));
    std::list<std::string> unreachable;
    CLCMPing ping;
    ping.PingHosts(hosts, 3, 500, &unreachable);
    std::set<uint32_t> result;
    for (const std::string& h : unreachable)
    {
        uint32_t a;
        // The ping class works with texts, so its answers are turned back into host-order keys; a
        // text that does not parse is dropped.
        if (StringToIp(h.c_str(), &a))
            result.insert(ntohl(a));
    }
    return result;
}

void CLCUnicastWatch::CheckMachines(const std::set<uint32_t>& machines)
{
    // The pings run before the lock is taken, so registrations and queries are not held up by slow
    // machines.
    const std::set<uint32_t> unreachable = FindUnreachable(machines);
    std::scoped_lock lock(m_lock);
    for (uint32_t m : machines)
    {
        // Only changes are reported. With A and B checked, A in m_down and only B unreachable,
        // this loop reports A as up and the next one reports B as down; a second identical round
        // reports nothing.
        if (unreachable.count(m) || !m_down.count(m))
            continue;
        for (WatchIfc* c : m_clients)
            c->MachineUp(SocketAddress(m));
        m_down.erase(m);
    }
    for (uint32_t m : unreachable)
    {
        if (m_down.count(m))
            continue;
        for (WatchIfc* c : m_clients)
            c->MachineDown(SocketAddress(m));
        m_down.insert(m);
    }
}

int CLCUnicastWatch::ThreadLoop()
{
    const CEvent* events[2] = {&m_thread.StopEvent(), &m_timer.Event()};
    for (;;)
    {
        if (CEvent::WaitAny(events, 2, -1) == 0)
            break;
        m_timer.Wait(0); // consumes the signal
        // Both events may be set when the wait returns, so the stop is tested again before a round
        // begins.
        if (m_thread.StopEvent().IsSet())
            break;
        // The addresses are copied so that the lock is free during the pings.
        std::set<uint32_t> checked;
        {
            std::scoped_lock lock(m_lock);
            for (auto& [a, m] : m_machines)
                if (m.check == 1)
                    checked.insert(a);
        }
        if (m_thread.StopEvent().IsSet())
            break;
        if (!checked.empty())
            CheckMachines(checked);
    }
    return 0;
}

std::map<uint32_t, uint32_t> CLCUnicastWatch::GetMachines() const
{
    std::scoped_lock lock(m_lock);
    std::map<uint32_t, uint32_t> r;
    for (auto& [a, m] : m_machines)
        r[htonl(a)] = m.uses;
    return r;
}

bool CLCUnicastWatch::IsDown(uint32_t address) const
{
    std::scoped_lock lock(m_lock);
    return m_down.count(ntohl(address)) != 0;
}
