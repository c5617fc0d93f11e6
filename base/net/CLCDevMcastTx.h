// The multicast transmitter: sends each packet of its transmit queue as an
// RTP (or raw) datagram to one group or address, paced by its own transmit
// thread or by the process-wide transmit shaper.
#pragma once

#include "base/net/AssemblingQueue.h"
#include "base/net/CLCDevIPMcastBase.h"
#include "base/net/CLCTxShaper.h"

#include <atomic>
#include <cstdint>

class CLCDevMcastTx : public CLCDevIPMcastBase, public CLCTxShaper::ShaperClientIfc
{
public:
    // Writes are refused while more packets than this wait.
    static constexpr uint32_t kMaxQueuedPackets = 500;

    CLCDevMcastTx(bool qos, bool forcedUnicast, bool rtpFraming, uint8_t payloadType);
    ~CLCDevMcastTx() override;

    // Packet size and flush time of the transmit queue; `flag` is unused.
    void SetQueueLimits(uint32_t packetSize, double flushSeconds, int flag);

    // count, or 0 when refused (queue full, device closing).
    int Write(const void* data, int count) override;
    int WriteTimed(const void* data, int count, uint8_t flag, int64_t time) override;
    // Accepted also while the device closes.
    int WriteEx(const void* data, int count, uint8_t flag, uint32_t bitRate, int64_t time) override;
    int WriteWithRate(const void* data, int count, uint32_t bitRate) override;
    // Attaches to the destination and starts sending; 1. Throws on failure.
    int Connect(SPtr<CLCConnectionInfo> info, int timeoutMs) override;
    int Reset() override;
    int Close() override;
    void FlushTx() override;
    const CEvent* GetTerminateEvent() override { return &m_txThread.StopEvent(); }
    void TerminateRequest() override;
    uint32_t GetDestinationCount() override { return 1; }
    bool IsReceiver() override { return false; }
    int32_t GetStatistic(int item, int source) override;

    // Shaper client.
    int SendNext() override;
    int GetQueueLength() override;
    // The shaper's name of the sender; the logger's name stays reachable.
    const char* GetName() override;
    using CLCNamedLogger::GetName;

    int TxThread() override;

    uint32_t GetQueuedCount() const { return m_queue.Count(); }
    AssemblingQueue& Queue() { return m_queue; }

protected:
    virtual int SendRtp(StreamPacket& packet, const sockaddr_in& destination, int backlog);
    virtual int SendRaw(StreamPacket& packet, const sockaddr_in& destination, int backlog);
    virtual void AfterSend(StreamPacket&) {}
    virtual int SendPacket(StreamPacket& packet, int backlog);
    // Registers with the shaper (pacing mode 1) or starts the transmit
    // thread. `rate` is the bit rate given to the shaper.
    void StartSending(uint64_t rate);
    int WriteQueued(const void* data, int count, uint8_t flag, uint32_t bitRate, int64_t time, bool evenWhenClosing);

    CLCThread m_txThread;
    AssemblingQueue m_queue{0, 0.0};
    std::atomic<int32_t> m_closing{0}; // 0 open, 1 closing, 2 closed
    SPtr<CLCTxShaper> m_shaper;
    std::string m_nameText; // for the shaper's log lines; set before registering
};
