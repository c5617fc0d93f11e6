// Per-socket quality-of-service objects of the multicast RTP devices. They
// create the datagram socket and join the group through it. No reservation
// protocol exists on this system, so a CLCRealQos finds no provider and
// behaves as CLCNoQos (inactive, result 0); the requested service type is
// still carried as the socket's IP type-of-service and priority.
#pragma once

#include "base/CLCThread.h"
#include "base/SPtr.h"
#include "platform/CEvent.h"

#include <netinet/in.h>

#include <atomic>
#include <cstdint>

class CLCNoQos : public CLCReferenceCounter
{
public:
    // Join flags.
    enum JoinFlags : uint32_t
    {
        JoinSenderOnly = 1,
        JoinReceiverOnly = 2,
        JoinBoth = 4,
    };
    // Results.
    enum Result : int32_t
    {
        ResultNone = 0,
        ResultConfirmed = 1,
        ResultError = 2,
        ResultNoResources = 3,
    };

    explicit CLCNoQos(bool unicast = false);
    ~CLCNoQos() override = default;

    virtual bool Init() { return true; }
    virtual void Close() {}
    // An IPv4 datagram socket, or -1. The caller owns and closes it.
    virtual int CreateSocket(bool receiver);
    // Receivers join `group` (on `iface`, any when 0); a sender only
    // remembers it. Unicast: true when a socket exists.
    virtual bool JoinLeaf(const sockaddr_in& group, uint32_t joinFlags, bool applyQos, in_addr iface = {});
    virtual bool SetRate(int32_t bytesPerSecond, int32_t serviceType, std::atomic<int32_t>* receiverCounter);
    virtual int32_t GetRate() { return m_rate; }
    virtual int32_t GetRequestedRate() { return m_rate; }
    virtual int32_t GetServiceType() { return m_serviceType; }
    virtual bool ApplyQos() { return true; }
    virtual bool IsQosActive() { return false; }
    virtual bool IsConfirmed() { return GetResult() == ResultConfirmed; }
    virtual bool StartRateChange(int32_t, int32_t) { return true; }
    virtual int32_t GetResult() { return ResultNone; }

    // Set when a receiver's result is ready.
    const CEvent& GetResultEvent() const { return m_resultEvent; }
    int GetSocket() const { return m_socket; }

protected:
    bool m_receiver = false;
    int m_socket = -1;
    CEvent m_resultEvent{false};
    int32_t m_serviceType = 0;
    std::atomic<int32_t>* m_receiverCounter = nullptr;
    bool m_unicast;
    int32_t m_rate = 0;
};

class CLCRealQos : public CLCNoQos, public virtual CLCThreadUser
{
public:
    explicit CLCRealQos(bool unicast = false);
    ~CLCRealQos() override;

    // Looks for a reservation provider; there is none here, so the object
    // stays inactive (said once per process in the log). True.
    bool Init() override;
    void Close() override;
    int CreateSocket(bool receiver) override;
    // Stores the request; true. With a socket, a known service type code
    // (1..5) is applied as type-of-service and priority.
    bool SetRate(int32_t bytesPerSecond, int32_t serviceType, std::atomic<int32_t>* receiverCounter) override;
    bool IsQosActive() override { return m_active; }
    int32_t GetResult() override { return m_result; }

    // The type-of-service byte for a service type code (1..5), -1 unknown.
    static int TosForServiceType(int32_t serviceType);

private:
    std::atomic<bool> m_active{false};
    std::atomic<int32_t> m_result{ResultNone};
};
