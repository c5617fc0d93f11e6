// Videmech Universal Outstation receivers: ASCII frames of 0x0A, the
// station address and length as hex characters, a control character, a
// command letter, hex data and 0x80 OR the XOR of the frame. One "G"
// frame carries the whole continuous movement; positions are four hex
// digits per axis. Every exchange is tried up to four times.
#pragma once

#include "telemetry/CSerialBinaryTelemetry.h"

class CVidemechCommand : public CBinaryCommand
{
public:
    CVidemechCommand(const char* commandText, const char* responseText);
    bool EncodeVariable(int number, uint32_t* value, bool* wildcard, TelemetryContext* c) override;
    bool DecodeVariable(int number, uint32_t* value, bool* wildcard, TelemetryContext* c,
                        int position) override;
    bool ExecCRC(TelemetryContext* c, TmlOp& op, CBitStream& s) override;
};

class CVidemech : public CSerialBinaryTelemetry
{
public:
    explicit CVidemech(bool hardwarePresets);

    bool CreatePreset(S_CAMERA_POSITION& record) override;
    bool SetPreset(S_CAMERA_POSITION& record) override;
    bool DeletePreset(S_CAMERA_POSITION& record) override;
    bool GetCameraPos(S_CAMERA_POSITION& record) override;
    bool SetCameraPos(const S_CAMERA_POSITION& record) override;
    bool CameraMenuControl(const S_CAMERA_POSITION& record) override;
    std::string GetProtocolName() override { return "Videmech Universal Outstation Communication Protocol"; }
    void RegisterCommand(int id, const char* commandText, const char* responseText) override;
    bool SetWiper(const S_CAMERA_SETTINGS& settings) override;
    bool SetWasher(const S_CAMERA_SETTINGS& settings) override;
    bool AutoIris(const S_CAMERA_SETTINGS& settings) override;
    bool BuildSetCameraPos(S_CAMERA_POSITION& record, RequestQueue& queue) override;
    bool BuildAuxOutputs(S_AUX_STATE& aux, RequestQueue& queue) override;
    bool ProcessCommands(S_AUX_STATE& aux, RequestQueue& queue) override;
    bool ProcessCommands(S_CAMERA_POSITION& record, RequestQueue& queue) override;

private:
    bool m_hardwarePresets;
};
