// Panasonic WV-CS850 domes over their text protocol: STX, "AD", the
// two-digit address, ";", a command text, ETX. A movement lasts only while
// it is repeated, so moving domes are kept in a list that a worker
// resends every 1500 ms.
#pragma once

#include "telemetry/CRepeatingWorker.h"
#include "telemetry/CSerialBinaryTelemetry.h"

#include <deque>
#include <mutex>

class CWVCS850Command : public CBinaryCommand
{
public:
    CWVCS850Command(const char* commandText, const char* responseText);
    bool EncodeVariable(int number, uint32_t* value, bool* wildcard, TelemetryContext* c) override;
};

class CWVCS850 : public CSerialBinaryTelemetry
{
public:
    static constexpr int kRepeatPeriodMs = 1500;

    // `startWorker` false leaves the repetition to RepeatCycle (tests).
    explicit CWVCS850(bool startWorker = true);
    ~CWVCS850() override;

    bool CreatePreset(S_CAMERA_POSITION& record) override;
    bool SetPreset(S_CAMERA_POSITION& record) override;
    bool DeletePreset(S_CAMERA_POSITION& record) override;
    // Asks for the dome's status; the answer carries no position.
    bool GetCameraPos(S_CAMERA_POSITION& record) override;
    bool QueryAlarm(uint16_t& word, uint8_t deviceAddress) override;
    std::string GetProtocolName() override { return "WV-CS850 Communication Protocol"; }
    void RegisterCommand(int id, const char* commandText, const char* responseText) override;
    bool BuildSetCameraPos(S_CAMERA_POSITION& record, RequestQueue& queue) override;
    // Nothing is repeated on a closed link.
    void CloseLink() override;

    // One period of the worker: resends the movement of every moving dome.
    // False when none moves.
    bool RepeatCycle();
    // The worker, for tests that run it on their own thread and clock.
    CRepeatingWorker& Worker() { return m_worker; }
    size_t MovingCount();

private:
    std::mutex m_listLock;
    std::deque<S_CAMERA_POSITION> m_moving; // guarded by m_listLock
    CRepeatingWorker m_worker;
};
