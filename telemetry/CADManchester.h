// American Dynamics Manchester receivers: a command is a 16-bit word (the
// line coding is the converter's business); a movement lasts only while
// its word keeps coming and there are no stop words. The words to repeat
// are kept in a list that a worker sends every 50 ms.
#pragma once

#include "telemetry/CRepeatingWorker.h"
#include "telemetry/CSerialBinaryTelemetry.h"

#include <deque>
#include <mutex>
#include <utility>

class CADManchesterCommand : public CBinaryCommand
{
public:
    CADManchesterCommand(const char* commandText, const char* responseText);
    bool EncodeVariable(int number, uint32_t* value, bool* wildcard, TelemetryContext* c) override;
};

class CADManchester : public CSerialBinaryTelemetry
{
public:
    static constexpr int kRepeatPeriodMs = 50;

    // `startWorker` false leaves the repetition to RepeatCycle (tests).
    explicit CADManchester(bool startWorker = true);
    ~CADManchester() override;

    bool CreatePreset(S_CAMERA_POSITION& record) override;
    bool SetPreset(S_CAMERA_POSITION& record) override;
    bool DeletePreset(S_CAMERA_POSITION& record) override;
    // Only continuous movement; absolute modes answer false.
    bool SetCameraPos(const S_CAMERA_POSITION& record) override;
    std::string GetProtocolName() override { return "American Dynamics Manchester"; }
    void RegisterCommand(int id, const char* commandText, const char* responseText) override;
    bool BuildSetCameraPos(S_CAMERA_POSITION& record, RequestQueue& queue) override;
    bool BuildAuxOutputs(S_AUX_STATE& aux, RequestQueue& queue) override;
    // Nothing is repeated on a closed link.
    void CloseLink() override;

    // One period of the worker: sends every listed word once. False when
    // the list is empty.
    bool RepeatCycle();
    // The worker, for tests that run it on their own thread and clock.
    CRepeatingWorker& Worker() { return m_worker; }
    // The identifiers being repeated, in order.
    std::deque<int> Repeating();

private:
    void Clear(int id);
    void Insert(int id, const S_CAMERA_POSITION& record);
    void LogList();

    std::mutex m_listLock;
    std::deque<std::pair<int, S_CAMERA_POSITION>> m_list; // guarded by m_listLock
    CRepeatingWorker m_worker;
};
