// A telemetry object that drives no camera: it remembers, per camera
// identifier, the last position it was told and a table of presets, answers
// the position and preset operations from them and logs each one. It lets
// the camera-control dialog and the preset handling run without a device;
// it opens its link like any protocol but registers no commands.
//
// Threads: as every telemetry, any thread; the position and preset
// operations hold the positioner lock.
#pragma once

#include "telemetry/CSerialBinaryTelemetry.h"

#include <cstdint>
#include <map>
#include <string>

class CDummyVideoMatrix : public CSerialBinaryTelemetry
{
public:
    // `supportMarker` 0: every operation is refused (an unsupported device);
    // 1: the device works.
    explicit CDummyVideoMatrix(int32_t supportMarker);

    std::string GetProtocolName() override;
    bool GetCameraPos(S_CAMERA_POSITION& record) override;
    bool SetCameraPos(const S_CAMERA_POSITION& record) override;
    // The new preset takes the camera's stored position and the next number
    // of a counter shared by all cameras; numbers are never reused.
    bool CreatePreset(S_CAMERA_POSITION& record) override;
    bool SetPreset(S_CAMERA_POSITION& record) override;
    bool DeletePreset(S_CAMERA_POSITION& record) override;
    // Nothing moves on its own here, so there is nothing to stop.
    void StopAll(uint8_t deviceAddress) override;

    // Accepted and ignored; the last error becomes 1 (not supported).
    bool GetAuxState(S_AUX_STATE& aux) override;
    bool SetAuxState(const S_AUX_STATE& aux) override;
    bool SetAuxOutputs(uint8_t mask, uint8_t deviceAddress) override;
    bool QueryAlarm(uint16_t& word, uint8_t deviceAddress) override;
    bool SingleConnect(int argument) override;
    bool SingleDisconnect(int argument) override;
    bool MultipleConnect(int argument) override;
    bool MultipleDisconnect(int argument) override;
    bool SetCameraOverlay(const S_CAMERA_SETTINGS& settings) override;
    bool SetDisplayOverlay(const S_CAMERA_SETTINGS& settings) override;
    bool SetWiper(const S_CAMERA_SETTINGS& settings) override;
    bool SetWasher(const S_CAMERA_SETTINGS& settings) override;
    bool PeakLightCompensation(const S_CAMERA_SETTINGS& settings) override;
    bool BackLightCompensation(const S_CAMERA_SETTINGS& settings) override;
    bool WhiteBalance(const S_CAMERA_SETTINGS& settings) override;
    bool AutoFocus(const S_CAMERA_SETTINGS& settings) override;
    bool AutoIris(const S_CAMERA_SETTINGS& settings) override;
    bool IsReady() override { return true; }

private:
    // Under the positioner lock: false, with last error 1, for an
    // unsupported device.
    bool Supported();
    // The ignored operations: last error 1; true for a working device.
    bool Ignored();
    bool GetCameraPosLocked(S_CAMERA_POSITION& record);

    const int32_t m_supportMarker;
    // All guarded by the positioner lock.
    std::map<int32_t, S_CAMERA_POSITION> m_positions;
    std::map<int32_t, std::map<int32_t, S_CAMERA_POSITION>> m_presets;
    int32_t m_presetCounter = 0;
};
