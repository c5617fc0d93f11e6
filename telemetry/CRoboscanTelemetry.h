// RoboScan RS heads: frames 0x5B, argument count and address high nibble,
// address low byte, command, arguments, 8-bit sum of the bytes after 0x5B.
// One frame carries all continuous motion; zoom and focus motions must be
// renewed, which the worker does once a second while they last.
#pragma once

#include "base/CLCThread.h"
#include "telemetry/CSerialBinaryTelemetry.h"

#include <condition_variable>
#include <deque>
#include <mutex>

class CRoboscanCommand : public CBinaryCommand
{
public:
    CRoboscanCommand(const char* commandText, const char* responseText);
    bool EncodeVariable(int number, uint32_t* value, bool* wildcard, TelemetryContext* c) override;
    bool DecodeVariable(int number, uint32_t* value, bool* wildcard, TelemetryContext* c,
                        int position) override;
    bool ExecCRC(TelemetryContext* c, TmlOp& op, CBitStream& s) override;
};

class CRoboscanTelemetry : public CSerialBinaryTelemetry, public CLCThreadUser
{
public:
    // `startWorker` false leaves the repetition to RepeatCycle (tests).
    explicit CRoboscanTelemetry(bool managed, bool startWorker = true);
    ~CRoboscanTelemetry() override;

    bool CreatePreset(S_CAMERA_POSITION& record) override;
    bool SetPreset(S_CAMERA_POSITION& record) override;
    bool DeletePreset(S_CAMERA_POSITION& record) override;
    bool GetCameraPos(S_CAMERA_POSITION& record) override;
    bool SetCameraPos(const S_CAMERA_POSITION& record) override;
    std::string GetProtocolName() override { return "RoboScan RS-Protocol (RSA19)"; }
    void RegisterCommand(int id, const char* commandText, const char* responseText) override;
    bool BuildSetCameraPos(S_CAMERA_POSITION& record, RequestQueue& queue) override;
    bool BuildAuxOutputs(S_AUX_STATE& aux, RequestQueue& queue) override;
    // Frames of auxiliary requests go to the request's own head.
    bool ProcessCommands(S_AUX_STATE& aux, RequestQueue& queue) override;
    using CSerialBinaryTelemetry::ProcessCommands;

    // Pan and tilt answer words to the controller's range (signed 16-bit).
    static int32_t PanFromWord(int32_t word);
    static int32_t TiltFromWord(int32_t word);

    // One time-out of the worker: renews every moving zoom or focus.
    void RepeatCycle();
    size_t RepeatCount();
    int ProcessingLoop() override;

private:
    void Repeat(const S_CAMERA_POSITION& record);
    void Unrepeat(uint32_t deviceAddress);

    std::mutex m_listLock;
    std::deque<S_CAMERA_POSITION> m_repeat; // guarded by m_listLock
    std::condition_variable m_wake;
    bool m_wakePending = false; // guarded by m_listLock
    bool m_stopping = false;    // guarded by m_listLock
    CLCThread m_thread;
    bool m_workerStarted = false;
};
