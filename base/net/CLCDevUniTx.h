// The unicast transmitter: sends each packet of its transmit queue to a
// set of destinations that can change while it runs -- any number of
// unicast addresses and at most one multicast group, served by an inner
// group socket. Destinations on attached networks that stop answering
// pings are skipped until they answer again.
#pragma once

#include "base/net/CLCDevMcastTx.h"
#include "base/net/CLCUnicastWatch.h"

#include <map>
#include <mutex>
#include <vector>

class CLCDevUniTx : public CLCDevMcastTx, public CLCUnicastWatch::WatchIfc
{
public:
    // The group socket: a sender of its own SSRC, without a thread.
    class McastSock : public CLCDevIPMcastBase
    {
    public:
        McastSock(bool qos, bool forcedUnicast, bool rtpFraming, uint8_t payloadType)
            : CLCDevIPMcastBase(qos, forcedUnicast, rtpFraming, payloadType)
        {
        }
        bool IsReceiver() override { return false; }
    };

    // `watch` null: the process-wide watch.
    CLCDevUniTx(bool qos, bool rtpFraming, SPtr<CLCUnicastWatch> watch = nullptr);
    ~CLCDevUniTx() override;

    // Adds the destination named by the record (address text, port
    // member); 1. Throws when the first destination cannot be set up.
    int Connect(SPtr<CLCConnectionInfo> info, int timeoutMs) override;
    // 1 when the destination was connected, 0 otherwise.
    int RemoveConnection(SPtr<CLCConnectionInfo> info) override;
    int SetMulticastTTL(int ttl) override;
    uint32_t GetDestinationCount() override;
    bool IsMultiDestination() override { return true; }
    int Close() override;

    void MachineUp(const sockaddr_in& address) override;
    void MachineDown(const sockaddr_in& address) override;

    int SendNext() override;
    int GetQueueLength() override;

    // Destinations (address, port in network order) with their use count
    // and enabled flag.
    struct Destination
    {
        uint32_t uses = 0;
        bool enabled = false;
    };
    std::map<std::pair<uint32_t, uint16_t>, Destination> GetDestinations() const;
    bool HasGroupSocket() const;
    uint32_t GetGroupSsrc() const;

private:
    using Key = std::pair<uint32_t, uint16_t>; // host-order address, port
    static Key KeyOf(const sockaddr_in& a);
    static sockaddr_in AddressOf(const Key& k);
    // Caller holds m_destLock. False when a second group is asked for.
    bool AddDestinationLocked(const sockaddr_in& a, bool reachable, bool* rateChanged);
    void SendTo(StreamPacket& packet, const Key& k);
    void UpdateShaperRate();

    mutable std::mutex m_destLock;     // guards the members below
    std::map<Key, Destination> m_destinations;
    std::vector<Key> m_sendList;       // enabled destinations still to get m_current
    SPtr<StreamPacket> m_current;
    SPtr<CLCUnicastWatch> m_watch;
    SPtr<McastSock> m_group;
    uint32_t m_groupAddress = 0;       // host order; 0 when none
};
