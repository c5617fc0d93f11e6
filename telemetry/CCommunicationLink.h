// The byte link of every camera protocol: a local serial port, serial data
// over TCP to a serial device server (as client, or as server on a local
// port), or UDP datagrams to a multicast group. It owns one byte device of
// the base library, names itself by a connection text that prefixes its log
// lines, traces frames in hexadecimal, drains stale input before each send,
// and on network links can carry a ninth data bit (parity, mark or space) as
// a marker byte before each data byte.
//
// CCommunicationLink itself has no lock; CCommunicationLinkWrapper is the
// same link with a plain mutex around every operation but the receives, so
// a worker waiting for an answer never blocks a send or close from another
// thread. A test link derives from the wrapper and overrides the public
// operations.
#pragma once

#include "base/SPtr.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class CEvent;
class CLCDevNull;

class CCommunicationLink
{
public:
    // Link kinds.
    enum Kind : int32_t
    {
        KindClosed = 0,
        KindSerial = 1,
        KindTcp = 2,
        KindMulticast = 3,
    };
    static constexpr int kKeepAliveMs = 30000;
    static constexpr int kMulticastConnectTimeoutMs = 60000;
    static constexpr int kStopConnectTimeoutMs = 30000;

    CCommunicationLink();
    virtual ~CCommunicationLink();
    CCommunicationLink(const CCommunicationLink&) = delete;
    CCommunicationLink& operator=(const CCommunicationLink&) = delete;

    // A first octet of 224 or more opens a multicast link; any other
    // address a TCP client, which connects in its own thread (true at once).
    virtual bool OpenNetwork(const std::string& address, int port, char parity);
    // Stop-bits code: 0 one, 1 one and a half, 2 two.
    virtual bool OpenSerial(uint8_t port, int baudRate, char parity, int stopBits, int dataBits);
    virtual bool OpenServer(int localPort, char parity);
    virtual void Close();
    // Data bytes written (marker bytes not counted); 0 when closed.
    virtual int Send(const std::vector<uint8_t>& bytes);
    virtual int Send(const uint8_t* bytes, int length);
    // Bytes received, each waited for up to `timeoutPerByteMs`.
    virtual int Receive(std::vector<uint8_t>& bytes, int count, int timeoutPerByteMs);
    virtual int Receive(uint8_t* buffer, int count, int timeoutPerByteMs);
    virtual int SendMarked(const std::vector<uint8_t>& bytes, bool mark);
    virtual int SendMarked(const uint8_t* bytes, int length, bool mark);
    virtual void ReceiveMarked(std::vector<uint8_t>& bytes, int count, int timeoutPerByteMs, bool mark,
                               bool* timedOut);
    virtual int ReceiveMarked(uint8_t* buffer, int count, int timeoutPerByteMs, bool mark, bool* timedOut);
    // The device's data-available event, polled for up to 5 s; null when
    // closed or still absent.
    virtual const CEvent* GetDataEvent();
    virtual void FlushTx();
    virtual bool IsOpen();
    // TCP: whether a peer is connected; otherwise IsOpen.
    virtual bool IsConnected();
    virtual void SetReconnectInterval(int ms);

    // Kept for the protocols, not used by the link.
    void SetMarking(bool flag, int value)
    {
        m_markFlag = flag;
        m_markValue = value;
    }
    void SetTrace(bool on) { m_trace = on; }
    // Octets of `secret` (a password or community the protocol sends) are
    // shown as "**" in the traces of sent and received frames.
    void SetTraceSecret(const std::string& secret);
    std::string TraceSecret() const;
    bool GetTrace() const { return m_trace; }
    std::string GetConnectionText() const { return Text(); }
    char GetParity() const { return Parity(); }
    int32_t GetKind() const { return Kind(); }
    // The serial device used for every port number; empty: /dev/ttyS<n-1>.
    void SetSerialDevicePath(const std::string& path) { m_serialDevicePath = path; }

    // The byte preceding `data` on a network link with ninth-bit parity
    // `parity`; -1 when no marker byte goes with it.
    static int MarkerByte(char parity, uint8_t data);
    static const char* StopBitsText(int code);
    // A dotted IPv4 address whose first octet is 224 or more.
    static bool IsMulticastAddress(const std::string& address);

protected:
    bool OpenNetworkCore(const std::string& address, int port, char parity);
    bool OpenSerialCore(uint8_t port, int baudRate, char parity, int stopBits, int dataBits);
    bool OpenServerCore(int localPort, char parity);
    void CloseCore();
    int SendCore(const uint8_t* bytes, int length);
    int ReceiveCore(uint8_t* buffer, int count, int timeoutPerByteMs);
    int ReceiveCore(std::vector<uint8_t>& bytes, int count, int timeoutPerByteMs);
    int SendMarkedCore(const uint8_t* bytes, int length, bool mark);
    int ReceiveMarkedCore(uint8_t* buffer, std::vector<uint8_t>* vector, int count, int timeoutPerByteMs,
                          bool mark, bool* timedOut);
    const CEvent* GetDataEventCore();
    void FlushTxCore();
    bool IsOpenCore() const;
    bool IsConnectedCore() const;
    void SetReconnectIntervalCore(int ms);

private:
    // One byte within `timeoutMs`; false on time-out or device failure.
    bool ReadOneByte(int timeoutMs, uint8_t* byte);
    void Purge();
    void TraceReceive(const uint8_t* bytes, int count, int elapsedMs, bool timedOut, size_t hexLimit,
                      const char* emptyText) const;

    // The device for one call: a counted reference, so that a receive
    // running outside the wrapper's lock keeps it alive across a close.
    SPtr<CLCDevNull> Device() const;
    void SetDevice(SPtr<CLCDevNull> device);
    // The connection text, parity letter and kind: a receive reads them
    // outside the wrapper's lock while an open or close may change them.
    std::string Text() const;
    void SetText(const std::string& text);
    char Parity() const;
    void SetParity(char parity);
    int32_t Kind() const;
    void SetKind(int32_t kind);

    // A plain mutex held only while one of the fields below is read or
    // replaced, never across a device call.
    mutable std::mutex m_deviceLock;
    SPtr<CLCDevNull> m_device;         // guarded by m_deviceLock
    std::string m_text = "not opened"; // guarded by m_deviceLock
    char m_parity = 'N';               // guarded by m_deviceLock
    int32_t m_kind = KindClosed;       // guarded by m_deviceLock
    bool m_purge = true;
    std::atomic<bool> m_trace{true};
    int m_keepAliveMs = kKeepAliveMs;
    bool m_markFlag = false;
    int m_markValue = 0;
    std::string m_serialDevicePath;
    std::string m_traceSecret; // guarded by m_deviceLock
};

class CCommunicationLinkWrapper : public CCommunicationLink
{
public:
    CCommunicationLinkWrapper() = default;
    ~CCommunicationLinkWrapper() override;

    bool OpenNetwork(const std::string& address, int port, char parity) override;
    bool OpenSerial(uint8_t port, int baudRate, char parity, int stopBits, int dataBits) override;
    bool OpenServer(int localPort, char parity) override;
    void Close() override;
    int Send(const std::vector<uint8_t>& bytes) override;
    int Send(const uint8_t* bytes, int length) override;
    int SendMarked(const std::vector<uint8_t>& bytes, bool mark) override;
    int SendMarked(const uint8_t* bytes, int length, bool mark) override;
    void ReceiveMarked(std::vector<uint8_t>& bytes, int count, int timeoutPerByteMs, bool mark,
                       bool* timedOut) override;
    int ReceiveMarked(uint8_t* buffer, int count, int timeoutPerByteMs, bool mark, bool* timedOut) override;
    const CEvent* GetDataEvent() override;
    void FlushTx() override;
    bool IsConnected() override;
    void SetReconnectInterval(int ms) override;
    // IsOpen under the lock.
    virtual bool IsOpenLocked();

private:
    // A plain mutex: the operations it guards call only the cores, never
    // each other, so it is never re-entered.
    std::mutex m_lock;
};
