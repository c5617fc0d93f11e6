// TCP byte device: a client (Connect) or a single-connection server (Wait),
// or a listener that yields one connected device per client (Accept). A
// receive thread moves incoming bytes into a 1638400-byte ring.
#pragma once

#include "base/CLCBuffers.h"
#include "base/net/CLCDevSocket.h"

#include <memory>

class CLCDevTCP : public CLCDevSocket
{
public:
    static constexpr int kRingSize = 1638400;

    CLCDevTCP();
    ~CLCDevTCP() override;

    bool ReadExact(void* buffer, int count, int timeoutMs) override;
    // One send of the whole buffer; -1 when a stop was requested meanwhile.
    int Write(const void* buffer, int count) override;
    int Read(void* buffer, int count, int flag) override;
    int ReadByte(uint8_t* byte) override;
    int WriteByte(uint8_t byte) override;
    // Client connection; the time-out is not used (the system's applies).
    int Connect(SPtr<CLCConnectionInfo> info, int timeoutMs) override;
    int GetRxCount() override;
    int Reset() override;
    // Serves one client on the local port: 1 connected, 0 stopped or
    // failed, -1 timed out. The listening socket is closed afterwards.
    int Wait(int timeoutMs) override;
    int Close() override;
    const CEvent* GetRxEvent() override;

    // Only an infinite time-out (-1) is served. Listens when not yet
    // listening and returns a new connected device for the next client,
    // or null. The listening socket stays open.
    virtual SPtr<CLCDevTCP> Accept(int timeoutMs);
    // Waits for a client on the listening socket of `listener`, stoppable
    // by `stopEvent` (null: this device's own).
    virtual int WaitForClient(CLCDevSocket* listener, int timeoutMs, const CEvent* stopEvent);

    int RxThread() override;

    // 0: no keep-alive.
    int m_keepAliveMs = 0;
    // Longest wait for room in the send buffer; negative: no limit. A send
    // that times out throws code 9 with the time-out error.
    int m_sendTimeoutMs = -1;

protected:
    // Creates, binds and listens on the listening socket (codes 37, 50, 9);
    // false when the device was closed meanwhile.
    bool Listen(const SPtr<CLCSockData>& parameters);
    void EnsureRing();
    void ConfigureDataSocket(int fd);
    // Set while a connect is under way: aborts it when set.
    const CEvent* m_connectAbort = nullptr;

private:
    friend class CLCDevTCP_Ex;
    std::unique_ptr<CLCThreadSafeCircularBuffer> m_ring;
};
