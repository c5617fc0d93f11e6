// Common base of the packet devices (multicast receiver, multicast and
// unicast transmitters, the unicast transmitter's group socket): a UDP
// socket set up for IPv4 multicast (or plain unicast when forced) through
// a QoS object, a receive thread body that hands each datagram to the
// derived class, a scatter send with optional pacing, a pool of receive
// packets, a named logger, and the RTP settings.
#pragma once

#include "base/net/CLCDevSocket.h"
#include "base/CLCNamedLogger.h"
#include "base/net/CLCQos.h"
#include "base/CLCWaitableTimer.h"
#include "base/net/StreamPacket.h"
#include "base/ThreadSafeQueue.h"

#include <sys/uio.h>

#include <atomic>
#include <cstdint>

class CLCDevIPMcastBase : public CLCDevSocket, public CLCNamedLogger
{
public:
    // Pacing modes, set by the owner before Connect.
    enum EPacing : int32_t
    {
        PacingClassic = 0, // gap pacing once SetChocker succeeded
        PacingShaper = 1,  // the process-wide transmit shaper
        PacingRate = 2,    // rate pacing per packet
    };

    static constexpr int kMulticastTtl = 5;
    static constexpr int kReceiveBufferBytes = 393216;
    static constexpr int kSendBufferBytes = 327680;
    static constexpr uint32_t kReceiveQueueLimit = 448;
    static constexpr int kMaxPacketSize = 65536;
    static constexpr int kReceiveBatch = 16;        // datagrams taken per receive call
    static constexpr uint8_t kOwnPayloadType = 255; // each packet's own type goes out

    // Process-wide options, written at start-up or before a receiver opens.
    static void SetMulticastLoopbackOption(bool on) { s_loopback = on; }
    static bool GetMulticastLoopbackOption() { return s_loopback; }
    static void SetJoinOnEveryInterface(bool on) { s_joinEveryInterface = on; }
    static bool GetJoinOnEveryInterface() { return s_joinEveryInterface; }
    static void SetSourceFiltering(bool on) { s_sourceFiltering = on; }
    static bool GetSourceFiltering() { return s_sourceFiltering; }
    static void SetReordering(bool on) { s_reordering = on; }
    static bool GetReordering() { return s_reordering; }
    static void SetFrameWindow(int percent) { s_frameWindow = percent; }
    static int GetFrameWindow() { return s_frameWindow; }

    CLCDevIPMcastBase(bool qos, bool forcedUnicast, bool rtpFraming, uint8_t payloadType);
    ~CLCDevIPMcastBase() override;

    // Operations a packet device does not offer throw code 38 "UNSUPPORTED
    // DEVICE" unless the derived class provides them.
    int IsSerialPort() override { return 0; }
    bool ReadExact(void*, int, int) override { return false; }
    int Write(const void* buffer, int count) override;
    int Read(void* buffer, int count, int flag) override;
    int ReadByte(uint8_t* byte) override;
    int WriteByte(uint8_t byte) override;
    int Connect(SPtr<CLCConnectionInfo> info, int timeoutMs) override;
    int GetRxCount() override;
    int Reset() override;
    int Wait(int timeoutMs) override;
    // The QoS object's Close, then the socket's.
    int Close() override;
    void FlushTx() override;
    bool IsRxBufferHigh() override { return false; }
    const CEvent* GetRxEvent() override;
    const CEvent* GetTerminateEvent() override;
    void TerminateRequest() override {}

    // IP_MULTICAST_TTL on the open socket; 0 on success.
    virtual int SetMulticastTTL(int ttl);
    virtual int RemoveConnection(SPtr<CLCConnectionInfo> info);
    virtual uint32_t GetDestinationCount() { return 1; }
    virtual int WriteTimed(const void* data, int count, uint8_t flag, int64_t time);
    virtual int WriteEx(const void* data, int count, uint8_t flag, uint32_t bitRate, int64_t time);
    virtual int WriteWithRate(const void* data, int count, uint32_t bitRate);
    virtual int WaitPacket(int ms);
    virtual int WaitForData(int ms);
    virtual bool IsReceiver();
    virtual bool IsSender() { return !IsReceiver(); }
    // True for devices that add destinations to an open device.
    virtual bool IsMultiDestination() { return false; }
    // Discards received packets until Resume.
    virtual bool Pause();
    virtual bool Resume();
    virtual int32_t GetStatistic(int item, int source);
    virtual int GetMaxPacketSize() { return kMaxPacketSize; }
    // Takes ownership of `buffer` (from the packet buffer allocator).
    virtual bool OnDatagram(uint8_t* buffer, uint32_t size, const sockaddr_in& sender);
    // Bytes sent, 0 on failure (the failure becomes the pending error).
    virtual int SendScatter(const iovec* buffers, int count, const sockaddr_in& destination, int backlog,
                            uint32_t bitRate);
    virtual void OnFirstDatagram(const sockaddr_in& sender);
    virtual void CreateQos();
    virtual void FlushReceived() {}

    // Receive thread body.
    int RxThread() override;

    // Classic pacing parameters; false (pacing off) for a rate or size of 0
    // or less.
    bool SetChocker(int bytesPerSecond, int packetSize);
    // Receivers only: IP_MULTICAST_LOOP on the open socket.
    bool SetMulticastLoopback(bool on);
    // Replaces the SSRC when it differs and the current one is not 0.
    void SetSSRC(uint32_t value);
    uint32_t GetSSRC() const { return m_ssrc; }
    // Attaches the socket to `address` as a sender; it becomes the remote
    // address.
    bool SetDestination(const sockaddr_in& address);
    // First step of every Connect: checks the parameters, creates, binds and
    // sets up the socket. Throws on failure.
    void PrepareSocket(bool receiver);
    // Item 0 packets, 1 bytes, 2 placeholders; 0 while the socket is closed.
    template <class Q>
    int32_t GetQueueStatistic(int item, const Q& queue)
    {
        if (!IsSocketOpen())
            return 0;
        switch (item)
        {
        case 0: return static_cast<int32_t>(queue.Count());
        case 1: return static_cast<int32_t>(queue.TotalBytes());
        case 2: return static_cast<int32_t>(queue.CountEmpty());
        default: return -1;
        }
    }

    void SetPacingMode(int32_t mode) { m_pacingMode = mode; }
    int32_t GetPacingMode() const { return m_pacingMode; }
    void SetLocalPort(uint16_t port) { m_localPort = port; }
    // The RTP timestamp clock of this device (90000 unless the payload's
    // RFC 3551 clock is set by the owner).
    void SetClockRate(uint32_t rate) { m_clockRate = rate ? rate : 90000; }
    uint32_t GetClockRate() const { return m_clockRate; }
    // The receiver skips its source and sequence checks (the multicast audio
    // connection's switch; off for every other user).
    void SetTrustAll(bool on) { m_trustAll = on; }
    bool IsTrustAll() const { return m_trustAll; }
    bool IsPaused() const { return m_pause; }
    uint64_t GetSentCount() const { return m_sentCount; }
    int64_t GetMinimumGap() const { return m_minGap; }
    SPtr<CLCNoQos> GetQos() const { return m_qos; }
    bool IsSocketOpen();
    // The local port the socket is bound to (0 when none).
    uint16_t GetBoundPort();
    // For owners that drive the device by their own clock (UTC file time);
    // set before Connect.
    virtual void SetClock(CLCWaitableTimer::Clock clock) { m_clock = std::move(clock); }
    int64_t Now() const;

    // One packet as an RTP datagram (header of this device, payload not
    // copied) or as a raw datagram. Bytes sent; 0 when the packet is too
    // long or the send failed (both become the pending error).
    int SendRtpDatagram(StreamPacket& packet, const sockaddr_in& destination, int backlog);
    int SendRawDatagram(StreamPacket& packet, const sockaddr_in& destination, int backlog);

protected:
    [[noreturn]] static void ThrowUnsupported(int line);
    bool CheckSendLength(const StreamPacket& packet);
    // Sleeps up to `ms`, woken early while the device closes.
    void PacingSleep(int ms);
    void GapPacing(int backlog);
    void RatePacing(uint32_t bitRate, uint32_t bytes);

    CObjAllocator<NedStreamPacket> m_pool{20};
    SPtr<CLCNoQos> m_qos;
    // Pacing state: touched only by the device's one sending thread.
    uint64_t m_sentCount = 0;
    bool m_gapSet = false;
    int32_t m_pacingMode = PacingClassic;
    int64_t m_minGap = 0;
    int64_t m_lastSendTime = 0;
    int64_t m_nextSendTime = 0;
    uint8_t m_payloadType;
    uint32_t m_clockRate = 90000;
    bool m_rtpFraming;
    bool m_qosFlag;
    std::atomic<bool> m_pause{false};
    bool m_trustAll = false;
    uint16_t m_localPort = 0;
    uint32_t m_ssrc;
    bool m_forcedUnicast;
    CLCWaitableTimer::Clock m_clock;
    CEvent m_closeEvent{false}; // wakes pacing sleeps while the device closes

private:
    static std::atomic<bool> s_loopback;
    static std::atomic<bool> s_joinEveryInterface;
    static std::atomic<bool> s_sourceFiltering;
    static std::atomic<bool> s_reordering;
    static std::atomic<int> s_frameWindow;
};
