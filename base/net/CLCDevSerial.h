// Serial-port byte device over termios. A receive thread moves incoming
// bytes into a receive ring and watches the carrier-detect and CTS lines;
// a transmit thread moves bytes from a transmit ring to the port without
// ever letting more than 800 bytes wait in the driver, so that a stop or
// purge takes effect quickly.
#pragma once

#include "base/CLCBuffers.h"
#include "base/net/CLCDevNull.h"
#include "base/CLCThread.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class CLCDevSerial : public CLCDevNull, public CLCThreadUser
{
public:
    static constexpr int kDriverQueue = 800;

    CLCDevSerial();
    ~CLCDevSerial() override;

    int IsSerialPort() override { return 1; }
    bool ReadExact(void* buffer, int count, int timeoutMs) override;
    // All bytes into the transmit ring, or none (0).
    int Write(const void* buffer, int count) override;
    int Read(void* buffer, int count, int flag) override;
    int ReadByte(uint8_t* byte) override;
    int WriteByte(uint8_t byte) override;
    // Opens and configures the port and starts both threads; throws codes
    // 31, 27 and 28. A baud rate that the port cannot take is refused.
    int Open(SPtr<CLCDeviceData> parameters) override;
    int Connect(SPtr<CLCConnectionInfo>, int) override { return 1; }
    int GetRxCount() override;
    // DTR held low for one second, both directions purged; 1 on success.
    int Reset() override;
    // 1 about 500 ms after data arrived, 0 stopped, -1 time-out.
    int Wait(int timeoutMs) override;
    int Close() override;
    // Wakes the transmit thread; call after writing.
    void FlushTx() override;
    bool IsRxBufferHigh() override;
    const CEvent* GetRxEvent() override;
    const CEvent* GetTxEvent() override;
    const CEvent* GetTerminateEvent() override { return &m_rxThread.StopEvent(); }
    void TerminateRequest() override;
    // Close, then Open again with the stored parameters.
    virtual int Disconnect();

    int RxThread() override;
    int TxThread() override;

    // Ring size for a rate: factor x 801 bytes by the rate table.
    static int RingSizeForRate(int rate);

    bool GetCarrierFlag() const { return m_carrier; }
    bool GetCtsFlag() const { return m_cts; }

private:
    void LogHandle(int line) const;
    void DrainWait();
    void ClosePort();

    std::unique_ptr<CLCThreadSafeCircularBuffer> m_rxRing;
    std::unique_ptr<CLCThreadSafeCircularBuffer> m_txRing;
    CLCThread m_rxThread;
    CLCThread m_txThread;
    std::atomic<int> m_fd{-1};
    std::atomic<int> m_carrier{0};
    std::atomic<int> m_cts{0};
    std::mutex m_portLock; // serializes the driver-queue queries of the two threads
    std::vector<int> m_latePorts; // owner's thread only; left to a thread that overran
    int m_txRingSize = 800;
    int m_baudRate = 0;
};
