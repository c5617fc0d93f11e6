// Ernitec receivers with the ERNA protocol: 0x02, the receiver address
// minus one, a command byte, data and an additive checksum; receivers
// never answer. A receiver keeps moving only while told to, so the
// movement frame of every moving receiver is repeated once a second.
#pragma once

#include "telemetry/CRepeatingWorker.h"
#include "telemetry/CSerialBinaryTelemetry.h"

#include <deque>
#include <mutex>

class CErnitecCommand : public CBinaryCommand
{
public:
    CErnitecCommand(const char* commandText, const char* responseText);
    bool EncodeVariable(int number, uint32_t* value, bool* wildcard, TelemetryContext* c) override;
    bool ExecCRC(TelemetryContext* c, TmlOp& op, CBitStream& s) override;
};

class CErnitec : public CSerialBinaryTelemetry
{
public:
    static constexpr int kRefreshPeriodMs = 1000;

    // `startWorker` false leaves the refresh to RefreshCycle (tests).
    explicit CErnitec(bool startWorker = true);
    ~CErnitec() override;

    bool CreatePreset(S_CAMERA_POSITION& record) override;
    bool SetPreset(S_CAMERA_POSITION& record) override;
    bool DeletePreset(S_CAMERA_POSITION&) override { return true; }
    bool GetCameraPos(S_CAMERA_POSITION&) override { return false; }
    bool SetCameraPos(const S_CAMERA_POSITION& record) override;
    bool CameraMenuControl(const S_CAMERA_POSITION& record) override;
    void StopAll(uint8_t deviceAddress) override;
    bool QueryAlarm(uint16_t& word, uint8_t deviceAddress) override;
    std::string GetProtocolName() override { return "Ernitec - ERNA"; }
    void RegisterCommand(int id, const char* commandText, const char* responseText) override;
    bool BuildSetCameraPos(S_CAMERA_POSITION& record, RequestQueue& queue) override;
    bool BuildAuxOutputs(S_AUX_STATE& aux, RequestQueue& queue) override;
    // Nothing is refreshed on a closed link.
    void CloseLink() override;

    // One period of the worker: resends the movement frame of every moving
    // receiver. False when none moves.
    bool RefreshCycle();
    // The worker, for tests that run it on their own thread and clock.
    CRepeatingWorker& Worker() { return m_worker; }
    size_t RefreshCount();

private:
    void Unrefresh(uint32_t deviceAddress);

    std::mutex m_listLock;
    std::deque<S_CAMERA_POSITION> m_refresh; // guarded by m_listLock
    CRepeatingWorker m_worker;
};
