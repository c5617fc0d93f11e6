// UDP device that joins an IPv4 multicast group on every multicast-capable,
// non-loop-back interface and receives the group's datagrams into its ring.
#pragma once

#include "base/net/CLCDevUDP.h"

class CLCMcastSockDev : public CLCDevUDP
{
public:
    CLCMcastSockDev();
    ~CLCMcastSockDev() override;

    // Joins the group named by the connection record (type 13); the
    // time-out is not used. Throws code 9 when no interface could join. A
    // unicast address joins nothing: the port receives what is sent to
    // this host, and writes go to that address.
    int Connect(SPtr<CLCConnectionInfo> info, int timeoutMs) override;
    // One datagram to the group and port.
    int Write(const void* buffer, int count) override;
    int RxThread() override;

    // Time-to-live of the group datagrams this device sends.
    int m_ttl = 5;
    // Applies the parameters' source filter when joining; off by default.
    static void SetSourceFiltering(bool on);
};
