// Reference-counted endpoints of one RTP stream each: CMcastRx receives
// through the packet receiver device, CMcastTx sends through the unicast
// capable sender. Both keep their connection parameters, a state with its
// letter, and a one-line description that every log line carries; a
// connection that fails writes a network diagnosis to the log.
#pragma once

#include "base/CLCRateMeter.h"
#include "base/net/CLCDeviceData.h"
#include "base/SPtr.h"
#include "platform/CEvent.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

class CLCDevMcastRx;
class CLCDevUniTx;
class CLCNoQos;
class CLCException;

// The parameters of one stream connection; copied by value.
struct McastStreamParams
{
    uint32_t address = 0;    // IPv4, network order, of the group or host
    int32_t port = 0;        // used as 16 bits
    int32_t bitRate = 0;     // bits per second
    int32_t qosType = 0;     // 0 none; 1..5 a service class; 4: no generic flow control
    int32_t qosWaitMs = 0;   // how long a receiver waits for the QoS answer (0: no wait)
    int32_t packetSize = 0;  // bytes; a sender caps it at kMaxTxPacketSize
    uint8_t w = 0;           // sender with a QoS class: shaping only when 0
    uint8_t rxOption = 0;    // the receive device's option: it trusts every sender
    int32_t extra = 0;       // copied with the rest
    uint8_t c = 0;           // generic flow control when QoS is not used
    CLCSourceFilter sources; // the socket's multicast source list (shared)

    void Reset() { *this = McastStreamParams(); }
};

// Connect results.
enum EMcastConnectResult : int
{
    McastOpenFailed = 0,
    McastConnectFailed = 1, // also a terminate request or an exception
    McastQosRefused = 3,
    McastFlowControlFailed = 4,
    McastQosTimeout = 5,
    McastOpened = 6,
};

// One packet as the receiver hands it on.
struct McastPacket
{
    uint8_t* buffer = nullptr;  // in: where the payload goes
    uint32_t capacity = 0;      // in
    uint32_t length = 0;        // out: payload bytes
    uint32_t sourceAddress = 0; // out: network order
    uint16_t sourcePort = 0;    // out: host order
    uint16_t sequence = 0;      // out
    uint32_t ssrc = 0;          // out: host order
};

class CMcastBase : public CLCReferenceCounter
{
public:
    enum State : int
    {
        StateError = 0,
        StateConnected = 1,
        StateIdle = 2,
        StateConnecting = 3,
    };

    CMcastBase() = default;
    ~CMcastBase() override = default;

    virtual int Connect(const McastStreamParams& params, double extra) = 0;
    virtual bool IsConnected() const;
    virtual bool IsSpecial() const { return false; }
    virtual void Disconnect() = 0;
    virtual bool IsQosEnabled() const { return m_qosEnabled; }
    virtual int GetQueuedCount() = 0;
    virtual double GetRate() = 0;

    // "[state address:port:qN:wN:cN]".
    const char* Describe();
    int GetState() const { return m_state.load(); }
    static const char* StateLetter(int state);
    const McastStreamParams& Params() const { return m_params; }
    void SetConnectCountFlag(bool on) { m_countConnects = on; }
    uint32_t GetConnectCount() const { return m_connectCount; }

protected:
    // The failure report after an exception of a connect.
    void ReportFailure(const SPtr<CLCException>& e);
    bool HasDevice() const { return m_hasDevice; }

    McastStreamParams m_params;
    SPtr<CLCNoQos> m_qos;
    bool m_qosEnabled = false;
    std::atomic<int> m_state{StateIdle};
    SPtr<CLCSockData> m_sockData;
    SPtr<CLCConnectionInfo> m_connection;
    char m_description[256] = {};
    bool m_countConnects = false;
    uint32_t m_connectCount = 0;
    bool m_hasDevice = false;
};

class CMcastRx : public CMcastBase
{
public:
    CMcastRx();
    ~CMcastRx() override;

    // `queueSeconds` is the device's play-out delay (0: each packet is due
    // at once). Returns an EMcastConnectResult.
    int Connect(const McastStreamParams& params, double queueSeconds) override;
    void Disconnect() override;
    int GetQueuedCount() override;
    double GetRate() override { return m_rate->GetAverage(); }
    // Queued packets (0 when not connected) and the device's queue limit.
    void GetQueueFill(int* count, int* limit);

    // The payload bytes; 0 when nothing is there or not connected. A packet
    // larger than the buffer is taken out of the queue and lost; the
    // device's exception then reaches the caller.
    int ReadPacket(McastPacket* packet);
    int Read(void* buffer, int length, int flag);
    void Pause();
    void Resume();
    bool SetLoopback(bool on);
    // Set while a packet is due; null without a device.
    const CEvent* GetDataEvent();
    // Ends a pending QoS wait of Connect (any thread).
    void Terminate() { m_terminate.Set(); }

    uint64_t GetByteCount() const { return m_bytes.load(); }
    // The stream's target of buffered samples for new senders.
    int m_bufferSamples = 0;

private:
    void Count(int bytes);

    SPtr<CLCDevMcastRx> m_device;
    SPtr<CLCRateMeter> m_rate;
    CEvent m_terminate{false};
    std::atomic<uint64_t> m_bytes{0};
};

class CMcastTx : public CMcastBase
{
public:
    static constexpr int kMaxTxPacketSize = 51200;

    // `option` is handed to the sender device: RTP framing of what it sends.
    explicit CMcastTx(bool option);
    ~CMcastTx() override;

    int Connect(const McastStreamParams& params, double ignored) override;
    void Disconnect() override;
    bool AddDestination(uint32_t address, int port);
    int GetQueuedCount() override;
    double GetRate() override { return 0.0; }
    virtual SPtr<CLCDevUniTx> CreateDevice(bool useQos);

    // The pacing rate in bits per second of the last connect.
    double GetPacing() const { return m_pacing; }
    // The device's packet size of the last connect.
    int GetPacketSize() const { return m_packetSize; }
    SPtr<CLCDevUniTx> Device() const;

private:
    mutable std::recursive_mutex m_lock; // guards everything of the sender
    SPtr<CLCDevUniTx> m_device;
    uint64_t m_sentPackets = 0;
    uint64_t m_sentBytes = 0;
    double m_pacing = 0;
    int m_packetSize = 0;
    bool m_option;
};

// Dotted text of a network-order IPv4 address.
std::string McastAddressText(uint32_t address);
