// Vicon RS-422 receivers: every command is a select frame carrying the
// receiver address and a command frame of bit fields (direction,
// function, lens and output bits, speeds or a preset number). The
// extended variant adds speed bytes, presets up to 79, absolute moves,
// position reports, the camera menu and the auto-iris functions.
#pragma once

#include "telemetry/CSerialBinaryTelemetry.h"

class CViconCommand : public CBinaryCommand
{
public:
    CViconCommand(const char* commandText, const char* responseText);
    bool EncodeVariable(int number, uint32_t* value, bool* wildcard, TelemetryContext* c) override;
    bool DecodeVariable(int number, uint32_t* value, bool* wildcard, TelemetryContext* c,
                        int position) override;
};

class CViconTelemetry : public CSerialBinaryTelemetry
{
public:
    CViconTelemetry(bool extended, bool managed);

    bool CreatePreset(S_CAMERA_POSITION& record) override;
    bool SetPreset(S_CAMERA_POSITION& record) override;
    bool DeletePreset(S_CAMERA_POSITION& record) override;
    bool GetCameraPos(S_CAMERA_POSITION& record) override;
    bool CameraMenuControl(const S_CAMERA_POSITION& record) override;
    bool SetAuxState(const S_AUX_STATE& aux) override;
    bool QueryAlarm(uint16_t& word, uint8_t deviceAddress) override;
    std::string GetProtocolName() override;
    void RegisterCommand(int id, const char* commandText, const char* responseText) override;
    bool AutoIris(const S_CAMERA_SETTINGS& settings) override;
    bool BuildSetCameraPos(S_CAMERA_POSITION& record, RequestQueue& queue) override;
    bool BuildAuxOutputs(S_AUX_STATE& aux, RequestQueue& queue) override;
    bool ProcessCommands(S_AUX_STATE& aux, RequestQueue& queue) override;
    bool ProcessCommands(S_CAMERA_POSITION& record, RequestQueue& queue) override;

    bool IsExtended() const { return m_extended; }

private:
    bool Run(S_CAMERA_POSITION& record, std::initializer_list<int> ids);
    bool m_extended;
};
