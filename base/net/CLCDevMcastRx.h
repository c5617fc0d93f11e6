// Receiver of an RTP stream (or raw datagrams) sent to an IPv4 multicast
// group or a unicast port: each datagram becomes a packet without copying
// its payload, sender and sequence are checked, gaps of lost packets are
// filled with empty placeholders, and packets wait in a time-limited queue
// until their play-out time. Readers take one packet at a time.
#pragma once

#include "base/net/CLCDevIPMcastBase.h"
#include "base/CLCRateMeter.h"

#include <cstdint>
#include <map>
#include <vector>

// The caller's record for ReadInfo.
struct RtpPacketInfo
{
    uint8_t* buffer = nullptr;     // in: where the payload goes
    uint32_t bufferSize = 0;       // in: room there
    uint32_t length = 0;           // out: payload bytes (or needed, see ReadInfo)
    uint8_t marker = 0;            // out
    sockaddr_in source{};          // out
    int64_t time = 0;              // out
    uint16_t sequence = 0;         // out
    uint32_t ssrc = 0;             // out: as received (network order)
    uint8_t* extensionBuffer = nullptr; // in: may be null
    uint32_t extensionSize = 0;    // in: room; out: the extension's length when copied
    uint8_t payloadType = 0;       // out
};

// Puts packets that arrive out of order back in sequence within a window
// of 32 numbers.
class RtpReorderBuffer
{
public:
    // The packets released by this arrival, in order, at most `room`.
    int Insert(uint16_t sequence, SPtr<NedStreamPacket> packet, int room, std::vector<SPtr<NedStreamPacket>>* out);
    void Reset();

private:
    std::map<uint16_t, SPtr<NedStreamPacket>> m_stored;
    uint32_t m_lastReleased = 0;
    bool m_restart = true;
};

class CLCDevMcastRx : public CLCDevIPMcastBase
{
public:
    // Read buffers larger than this are not served.
    static constexpr uint32_t kMaxReadLength = 65524;

    CLCDevMcastRx(double playoutDelaySeconds, bool qos, bool forcedUnicast, bool rtpFraming);
    ~CLCDevMcastRx() override;

    int Read(void* buffer, int size, int wait) override;
    // Joins the group and starts the receive thread; 1. Throws on failure.
    int Connect(SPtr<CLCConnectionInfo> info, int timeoutMs) override;
    int GetRxCount() override { return WaitPacket(0); }
    int Reset() override;
    int Close() override;
    // The release timer: set while the front packet is due.
    const CEvent* GetRxEvent() override { return &m_releaseTimer.Event(); }
    const CEvent* GetTerminateEvent() override { return &m_rxThread.StopEvent(); }
    void TerminateRequest() override;
    int WaitPacket(int ms) override;
    int WaitForData(int ms) override;
    // Payload length, 0 when no packet. A record whose buffer is too small
    // gets the needed size in `length`, the packet stays queued and code 26
    // is thrown with the needed size as its detail.
    int ReadInfo(RtpPacketInfo* info, int ms);
    // Payload length, 0 when no packet; too small a buffer as ReadInfo.
    int ReadPacket(void* buffer, uint32_t size, uint8_t* marker, sockaddr_in* source, bool wait);
    bool IsReceiver() override { return true; }
    int32_t GetStatistic(int item, int source) override;
    bool OnDatagram(uint8_t* buffer, uint32_t size, const sockaddr_in& sender) override;
    void OnFirstDatagram(const sockaddr_in& sender) override;
    void FlushReceived() override;

    void SetClock(CLCWaitableTimer::Clock clock) override;
    // For owners that drive the device by their own clock: lets a due
    // release happen.
    void PollReleaseTimer() { m_releaseTimer.Poll(); }
    uint32_t GetQueueCount() const { return m_queue.Count(); }
    uint32_t GetWrongSourceCount() const { return m_wrongSourceCount; }
    int64_t GetClockOffset() const { return m_clockOffset; }

protected:
    bool OnRtpDatagram(uint8_t* buffer, uint32_t size, const sockaddr_in& sender);
    bool OnRawDatagram(uint8_t* buffer, uint32_t size, const sockaddr_in& sender);
    bool PushPacket(SPtr<NedStreamPacket> packet);
    void PushLostPlaceholder(uint16_t sequence, int64_t time);
    void RearmReleaseTimer();

private:
    void Recycle(SPtr<NedStreamPacket> packet);
    void JoinOnEveryInterface(const sockaddr_in& group);
    // Under the queue lock: the front packet, after checking that a read of
    // `size` bytes can take it; throws code 26 otherwise.
    SPtr<NedStreamPacket> TakeFront(uint32_t size, uint32_t* needed);

    TimeLimitedQueue<SPtr<NedStreamPacket>> m_queue;
    int64_t m_lastChange;          // guarded by the queue lock
    const int64_t m_delay;         // 100 ns units
    // Written by the receive thread only (and by Reset while none runs).
    int64_t m_clockOffset = 0;
    int32_t m_lastSequence = 0;
    // Clock units of the last packet: later timestamps of the stream are
    // unwrapped against it, so a stream never jumps by a wrap period.
    int64_t m_lastTicks = 0;
    sockaddr_in m_expectedSource{};
    uint32_t m_wrongSourceCount = 0;
    CLCWaitableTimer m_releaseTimer{true};
    SPtr<CLCRateMeter> m_rateMeter;
    RtpReorderBuffer m_reorder;    // receive thread only
};
