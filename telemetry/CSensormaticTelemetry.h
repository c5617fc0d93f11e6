// Sensormatic domes over RS-422/RS-485: the dome address, a function byte,
// optional arguments and a checksum that makes the frame sum to 0 modulo
// 256; the dome acknowledges by repeating its address. Besides movement
// and presets: the dome's menu, patterns, three lines of on-screen text,
// four auxiliary outputs and absolute position reads.
#pragma once

#include "telemetry/CCmdDataServer.h"
#include "telemetry/CSerialBinaryTelemetry.h"

#include <cstdint>
#include <map>

class CSensormaticCommand : public CBinaryCommand
{
public:
    CSensormaticCommand(const char* commandText, const char* responseText);
    bool DecodeVariable(int number, uint32_t* value, bool* wildcard, TelemetryContext* c,
                        int position) override;
    // CRC(n): the negated sum of the bytes from position n.
    bool ExecCRC(TelemetryContext* c, TmlOp& op, CBitStream& s) override;
};

class CSensormaticTelemetry : public CSerialBinaryTelemetry
{
public:
    CSensormaticTelemetry(bool managed, bool cachePositions);

    bool CreatePreset(S_CAMERA_POSITION& record) override;
    bool SetPreset(S_CAMERA_POSITION& record) override;
    bool DeletePreset(S_CAMERA_POSITION& record) override;
    bool GetCameraPos(S_CAMERA_POSITION& record) override;
    bool CameraMenuControl(const S_CAMERA_POSITION& record) override;
    bool CameraPatternControl(uint32_t deviceAddress, int action, int pattern) override;
    bool GetAuxState(S_AUX_STATE& aux) override;
    bool QueryAlarm(uint16_t& word, uint8_t deviceAddress) override;
    std::string GetProtocolName() override { return "Sensormatic RS422/RS485"; }
    void RegisterCommand(int id, const char* commandText, const char* responseText) override;
    bool SetCameraOverlay(const S_CAMERA_SETTINGS& settings) override;
    bool BuildSetCameraPos(S_CAMERA_POSITION& record, RequestQueue& queue) override;
    bool BuildAuxOutputs(S_AUX_STATE& aux, RequestQueue& queue) override;
    bool CheckDeviceAddress(uint32_t index) override;

    CCamPosCache& Cache() { return m_cache; }

private:
    // The dome's position: from the cache while valid, else asked.
    bool ReadPosition(S_CAMERA_POSITION& record);
    std::map<uint32_t, uint16_t> m_outputs; // guarded by the positioner lock
    CCamPosCache m_cache;                    // guarded by the positioner lock
};
