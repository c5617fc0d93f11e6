// The byte-device contract every network and serial connection follows:
// open with a parameter record, connect (or wait for a peer), read from a
// receive ring that a device thread fills, write, close. Errors met by a
// device's own threads are kept as the pending error and rethrown at the
// owner's next data call.
//
// Results: the devices keep the convention their callers and tests rely
// on, not the folders' 0-for-success one: the control calls (Open,
// Connect, Close, Disconnect) return 1 (non-zero) on success; Read, Write
// and GetRxCount return byte counts (Write -1 when a stop or close cut it
// short); ReadByte 1 when a byte was taken; Wait 1 ready, 0 stopped and -1
// time-out; a device states its own exceptions. A failure travels as an
// SPtr<CLCException> holding a CLCDeviceException whose code is a
// DeviceError (base/CLCException.h; DeviceErrorText gives its text). The
// code that called a device catches it and returns its own folder's
// result code; no device exception leaves that caller.
#pragma once

#include "base/net/CLCDeviceData.h"
#include "base/CLCException.h"
#include "base/SPtr.h"
#include "platform/CEvent.h"

#include <cstdint>
#include <mutex>

class CLCThreadSafeCircularBuffer;

class CLCDevNull : public CLCReferenceCounter
{
public:
    CLCDevNull();
    ~CLCDevNull() override;
    CLCDevNull(const CLCDevNull&) = delete;
    CLCDevNull& operator=(const CLCDevNull&) = delete;

    virtual int IsSerialPort() { return 0; }
    // True when exactly `count` bytes were read within `timeoutMs`.
    virtual bool ReadExact(void* buffer, int count, int timeoutMs);
    virtual int Write(const void* buffer, int count) = 0;
    // `flag` is accepted for every caller's sake and ignored.
    virtual int Read(void* buffer, int count, int flag) = 0;
    // 1 when a byte was taken, 0 otherwise.
    virtual int ReadByte(uint8_t* byte) = 0;
    virtual int WriteByte(uint8_t byte) = 0;
    // Non-zero on success; failures throw.
    virtual int Open(SPtr<CLCDeviceData> parameters) = 0;
    virtual int Connect(SPtr<CLCConnectionInfo> info, int timeoutMs) = 0;
    virtual int GetRxCount() = 0;
    virtual int Reset() = 0;
    // 1 ready, 0 stopped or failed, -1 time-out.
    virtual int Wait(int timeoutMs) = 0;
    virtual int Close() = 0;
    virtual void FlushTx() = 0;
    virtual bool IsRxBufferHigh() { return false; }
    virtual const CEvent* GetRxEvent() { return &m_rxEvent; }
    virtual const CEvent* GetTxEvent() { return &m_txEvent; }
    virtual const CEvent* GetTerminateEvent() = 0;
    // Any thread; only wakes and flags the device's threads.
    virtual void TerminateRequest() {}
    // Throws the pending error, if any; `clear` empties the slot first.
    virtual void ThrowPendingError(bool clear);
    // Keeps `error` unless an error is already pending.
    virtual void SetPendingError(SPtr<CLCException> error);

    // Set when the connection is lost.
    const CEvent& GetLinkEvent() const { return m_linkEvent; }
    bool HasPendingError() const;

protected:
    // Builds a device exception at the given position and keeps it as the
    // pending error.
    void RecordError(int32_t code, uint32_t extra, int line, const char* file);
    // The ring-based ReadExact: waits until `count` bytes are in `ring`, for
    // the first of the level event, `stop` and (when given) `link`. The
    // bytes read, or -1 when the wait ended otherwise or there is no ring.
    int ReadExactFromRing(CLCThreadSafeCircularBuffer* ring, void* buffer, int count, int timeoutMs,
                           const CEvent* stop, const CEvent* link);

    SPtr<CLCDeviceData> m_parameters;
    CEvent m_linkEvent{false};
    CEvent m_rxEvent{false};
    CEvent m_txEvent{true};
    int32_t m_drainOnWrite = 0;

private:
    mutable std::mutex m_errorLock;     // guards m_pendingError
    SPtr<CLCException> m_pendingError; // guarded by m_errorLock
};

#define QB_RECORD_DEVICE_ERROR(code, extra) RecordError((code), (extra), __LINE__, __FILE__)
