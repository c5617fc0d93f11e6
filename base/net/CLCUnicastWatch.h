// Keeps track of whether the unicast destinations of the transmitters can
// be reached. One watch exists per process. Machines on a directly
// attached IPv4 network are pinged every 30 s (thread "UnicastWatch")
// while at least one machine is registered; every other address, and
// every multicast group, counts as reachable. Clients hear when a machine
// stops or starts answering.
#pragma once

#include "base/CLCThread.h"
#include "base/CLCWaitableTimer.h"
#include "base/SPtr.h"

#include <netinet/in.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <vector>

class CLCUnicastWatch : public CLCReferenceCounter, public CLCThreadUser
{
public:
    // Implemented by the transmitters. Called from the watch thread with
    // the watch's lock held: a client must not call the watch from here,
    // nor while it holds a lock that it also takes in these calls.
    class WatchIfc
    {
    public:
        virtual ~WatchIfc() = default;
        virtual void MachineUp(const sockaddr_in& address) = 0;
        virtual void MachineDown(const sockaddr_in& address) = 0;
    };

    static constexpr uint32_t kFirstCheckMs = 1000;
    static constexpr uint32_t kCheckPeriodMs = 30000;

    // The process-wide watch, created on first use; it lives until the
    // process ends.
    static SPtr<CLCUnicastWatch> GetWatch();

    // Reads the local networks; throws code 9 when they cannot be read.
    explicit CLCUnicastWatch(uint32_t firstCheckMs = kFirstCheckMs, uint32_t periodMs = kCheckPeriodMs);
    ~CLCUnicastWatch() override;

    void AddClient(WatchIfc* client);
    void RemoveClient(WatchIfc* client);
    // Registers a use of the machine; false when it is known not to answer.
    bool AddMachine(const sockaddr_in& address);
    void RemoveMachine(const sockaddr_in& address);
    // Ends the checks and their thread. A class that overrides the checks
    // calls it from its own destructor, so the thread never runs into a
    // half-destroyed object.
    void StopWatching();

    // False for multicast addresses and for addresses reached through a
    // router.
    virtual bool IsOnAttachedNetwork(uint32_t addressNetworkOrder);
    // One ICMP echo check: 3 attempts, 500 ms each.
    virtual bool PingOnce(uint32_t addressNetworkOrder);
    // The machines of `machines` that did not answer 3 passes of pings.
    virtual std::set<uint32_t> FindUnreachable(const std::set<uint32_t>& machines);
    // One check of `machines` (host-order addresses, as FindUnreachable
    // takes and gives them): tells the clients about every change.
    void CheckMachines(const std::set<uint32_t>& machines);

    int ThreadLoop() override;

    // Registered machines and their use counts (network-order addresses).
    std::map<uint32_t, uint32_t> GetMachines() const;
    bool IsDown(uint32_t addressNetworkOrder) const;
    bool IsWatching() const { return m_thread.IsRunning(0); }

private:
    struct Machine
    {
        uint32_t uses = 0;
        uint32_t check = 0; // 1: on a directly attached network, pinged
    };
    // Starts or stops the thread to match the registrations.
    void UpdateThread();

    mutable std::mutex m_lock;            // guards the members below up to m_down
    std::vector<WatchIfc*> m_clients;     // guarded by m_lock; in registration order
    std::map<uint32_t, Machine> m_machines; // guarded by m_lock; keyed by host-order address
    std::set<uint32_t> m_down;            // guarded by m_lock; host-order addresses
    std::map<uint32_t, uint32_t> m_localNetworks; // interface address -> netmask (network order), read once
    std::mutex m_threadLock;              // serializes starting and stopping the thread; taken before m_lock
    const uint32_t m_firstCheckMs;
    const uint32_t m_periodMs;
    CLCWaitableTimer m_timer{false};
    CLCThread m_thread;
};
