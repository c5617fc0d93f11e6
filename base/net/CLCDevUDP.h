// UDP byte device: a connected client (Connect) or a receiver bound to the
// local port (Wait). Its receive thread puts each datagram whole into a
// 32768-byte ring.
#pragma once

#include "base/CLCBuffers.h"
#include "base/net/CLCDevSocket.h"

#include <memory>

class CLCDevUDP : public CLCDevSocket
{
public:
    static constexpr int kRingSize = 32768;

    CLCDevUDP();
    ~CLCDevUDP() override;

    int Write(const void* buffer, int count) override;
    int Read(void* buffer, int count, int flag) override;
    int ReadByte(uint8_t* byte) override;
    int WriteByte(uint8_t byte) override;
    // Client; the time-out is not used. 0 when the system refuses the
    // connect.
    int Connect(SPtr<CLCConnectionInfo> info, int timeoutMs) override;
    int GetRxCount() override;
    int Reset() override;
    // Binds the local port and starts receiving; returns 1.
    int Wait(int timeoutMs) override;
    // Stops the receive thread, then closes the socket.
    int Close() override;
    const CEvent* GetRxEvent() override { return &m_ring->DataEvent(); }

    int RxThread() override;

protected:
    // Socket of type `kind`, bound to the local port, with the receive
    // thread running.
    void StartBoundReceiver();
    // Waits for a datagram or a stop; true when one can be read.
    bool WaitReadable(int fd);
    // Receives one datagram into the ring: 1 go on, else the thread's end
    // code (after recording any error). `senderIsRemote`: the sender becomes
    // the remote address that Write answers (a group device keeps its group).
    int ReceiveOne(int fd, uint8_t* block, int size, bool* ended, bool senderIsRemote = true);

    std::unique_ptr<CLCThreadSafeCircularBuffer> m_ring;
};
