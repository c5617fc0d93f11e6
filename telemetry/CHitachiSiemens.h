// Hitachi/Siemens K550 cameras: STX, bytes written as hexadecimal
// character pairs (a fixed header, the camera address as four coded
// decimal digits, a function code and a value), ETX and two checksum
// characters; cameras never answer. Pan, tilt and zoom, camera settings
// and a 24-character overlay; no presets, no position.
#pragma once

#include "telemetry/CSerialBinaryTelemetry.h"

class CHitachiSiemensCommand : public CBinaryCommand
{
public:
    CHitachiSiemensCommand(const char* commandText, const char* responseText);
    bool EncodeVariable(int number, uint32_t* value, bool* wildcard, TelemetryContext* c) override;
    // CRC(F0h) and CRC(0Fh): the high and low hex digit of NOT the sum of
    // the pairs between STX and ETX.
    bool ExecCRC(TelemetryContext* c, TmlOp& op, CBitStream& s) override;

    // The camera's code of a character.
    static uint8_t CharacterCode(uint8_t ch);
};

class CHitachiSiemens : public CSerialBinaryTelemetry
{
public:
    CHitachiSiemens();

    bool GetCameraPos(S_CAMERA_POSITION& record) override;
    bool SetAuxState(const S_AUX_STATE& aux) override;
    bool QueryAlarm(uint16_t& word, uint8_t deviceAddress) override;
    std::string GetProtocolName() override { return "Hitachi/Siemens K550"; }
    void RegisterCommand(int id, const char* commandText, const char* responseText) override;
    bool SetCameraOverlay(const S_CAMERA_SETTINGS& settings) override;
    bool PeakLightCompensation(const S_CAMERA_SETTINGS& settings) override;
    bool WhiteBalance(const S_CAMERA_SETTINGS& settings) override;
    bool AutoIris(const S_CAMERA_SETTINGS& settings) override;
    bool BackLightCompensation(const S_CAMERA_SETTINGS& settings) override;
    bool BuildSetCameraPos(S_CAMERA_POSITION& record, RequestQueue& queue) override;

private:
    // Sends `id` for the settings' camera; id 0 is a wrong argument.
    bool SendSetting(const S_CAMERA_SETTINGS& settings, int id, const char* error, int mode);
};
