// The binary telemetry bound to one communication link: implements the link
// operations, remembers the parameters of the open link so that it can be
// reopened, names the telemetry's log lines after the link, and records what
// it transmits so that a transmission can be repeated ("MultipleStop").
// Every vendor protocol class derives from it.
#pragma once

#include "telemetry/CBinaryTelemetry.h"
#include "telemetry/CCommunicationLink.h"

#include <memory>
#include <string>
#include <vector>

class CSerialBinaryTelemetry : public CBinaryTelemetry
{
public:
    CSerialBinaryTelemetry();
    ~CSerialBinaryTelemetry() override;

    void SetLogLevel(int level) override;
    bool IsReady() override { return true; }

    bool OpenNetworkLink(const std::string& host, int port, char mode) override;
    bool OpenSerialLink(int port, int speed, char parity, int stopBits, int dataBits) override;
    void CloseLink() override;
    void SetLinkMarking(bool flag, int value) override;
    bool StartCapture() override;
    void StopCapture() override;
    bool RepeatCapture() override;
    void ClearCapture() override;
    int SendBytes(const std::vector<uint8_t>& bytes) override;
    int Send(const uint8_t* bytes, int length) override;
    int ReceiveInto(std::vector<uint8_t>& bytes, int count, int timeoutPerByteMs) override;
    int Receive(uint8_t* buffer, int count, int timeoutPerByteMs) override;
    // One byte with the mark flag set; protocols drain pending input with it.
    virtual bool ReceiveByte(uint8_t* byte, int timeoutMs);

    // Reopens the remembered link: up to retries + 1 attempts, `pauseMs`
    // between failed ones. False at once unless a link is open.
    bool Reopen(int retries, int pauseMs);
    // The remembered network values while a network link is open.
    bool GetNetworkTarget(std::string& host, int& port, char& mode) const;

    CCommunicationLinkWrapper& Link() { return *m_link; }
    // Replaces the link (a scripted link in tests) while none is open.
    void SetLink(std::unique_ptr<CCommunicationLinkWrapper> link);
    std::vector<uint8_t> CaptureBuffer() const
    {
        std::scoped_lock lock(m_captureLock);
        return m_captureBuffer;
    }

protected:
    std::unique_ptr<CCommunicationLinkWrapper> m_link;
    std::string m_host;
    int32_t m_port = 0;
    int32_t m_modeChar = 0;
    int32_t m_speed = 9600;
    int32_t m_stopBits = 0;
    int32_t m_dataBits = 8;
    // A plain mutex: a protocol's own worker may send while an operation
    // runs, so the capture has a lock of its own, held only for the buffer.
    mutable std::mutex m_captureLock;
    std::vector<uint8_t> m_captureBuffer; // guarded by m_captureLock
    bool m_capturing = false;             // guarded by m_captureLock
};
