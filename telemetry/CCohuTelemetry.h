// COHU 392x iDome cameras: ASCII commands introduced by 0xF8 and the head
// address, closed by 0x80 OR the low nibble of an XOR checksum, and
// acknowledged by 0x06. Pan and tilt travel as four decimal digits, zoom
// and focus as three nibble characters. Presets are positions the program
// keeps.
#pragma once

#include "telemetry/CSerialBinaryTelemetry.h"

class CCohuCommand : public CBinaryCommand
{
public:
    CCohuCommand(const char* commandText, const char* responseText);
    bool EncodeVariable(int number, uint32_t* value, bool* wildcard, TelemetryContext* c) override;
    bool DecodeVariable(int number, uint32_t* value, bool* wildcard, TelemetryContext* c,
                        int position) override;
    bool ExecCRC(TelemetryContext* c, TmlOp& op, CBitStream& s) override;
};

class CCohuTelemetry : public CSerialBinaryTelemetry
{
public:
    CCohuTelemetry();

    bool CreatePreset(S_CAMERA_POSITION& record) override;
    bool SetPreset(S_CAMERA_POSITION& record) override;
    bool DeletePreset(S_CAMERA_POSITION&) override { return true; }
    bool GetCameraPos(S_CAMERA_POSITION& record) override;
    // The low four bits of the answer's output byte.
    bool QueryAlarm(uint16_t& word, uint8_t deviceAddress) override;
    std::string GetProtocolName() override { return "COHU 392x iDome Communication Protocol"; }
    void RegisterCommand(int id, const char* commandText, const char* responseText) override;
    bool BuildSetCameraPos(S_CAMERA_POSITION& record, RequestQueue& queue) override;
    // Outputs cannot be switched.
    bool BuildAuxOutputs(S_AUX_STATE&, RequestQueue&) override { return false; }
    bool CheckDeviceAddress(uint32_t index) override;
};
