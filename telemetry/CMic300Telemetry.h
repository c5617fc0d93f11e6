// MIC300 domes over their ASCII-hex serial protocol: frames start with a
// line feed, carry the dome address and the frame length as hex digits, a
// control character and a command letter, and end with the XOR of all
// bytes XOR 0x80. One status frame carries every motion and the wiper,
// washer, lamp, iris and focus state; camera-module settings travel as
// text in "r" frames. Settings no generic operation covers are named
// extended parameters.
#pragma once

#include "telemetry/CSerialBinaryTelemetry.h"

#include <cstdint>

class CMic300Telemetry;

class CMic300Command : public CBinaryCommand
{
public:
    CMic300Command(CMic300Telemetry& owner, const char* commandText, const char* responseText);
    bool EncodeVariable(int number, uint32_t* value, bool* wildcard, TelemetryContext* c) override;
    bool DecodeVariable(int number, uint32_t* value, bool* wildcard, TelemetryContext* c,
                        int position) override;
    bool ExecCRC(TelemetryContext* c, TmlOp& op, CBitStream& s) override;

private:
    CMic300Telemetry& m_owner;
};

class CMic300Telemetry : public CSerialBinaryTelemetry
{
public:
    // Bits of the context's protocol flags: the dome's settings.
    enum : uint32_t
    {
        FlagAutoIris = 1u << 0,
        FlagAutoFocus = 1u << 1,
        FlagWiper = 1u << 2,
        FlagWasher = 1u << 3,
        FlagLamp = 1u << 4,
        MaskBacklight = 3u << 6,
        MaskDigitalZoom = 3u << 8,
        MaskWhiteBalance = 7u << 10,
        MaskFrameIntegration = 7u << 13,
    };

    explicit CMic300Telemetry(bool managed);

    bool CreatePreset(S_CAMERA_POSITION& record) override;
    bool SetPreset(S_CAMERA_POSITION& record) override;
    bool DeletePreset(S_CAMERA_POSITION& record) override;
    bool GetCameraPos(S_CAMERA_POSITION& record) override;
    std::string GetProtocolName() override { return "MIC300 Telemetry Protocol"; }
    void RegisterCommand(int id, const char* commandText, const char* responseText) override;
    bool SetWiper(const S_CAMERA_SETTINGS& settings) override;
    bool SetWasher(const S_CAMERA_SETTINGS& settings) override;
    bool SetLamp(const S_CAMERA_SETTINGS& settings) override;
    bool AutoFocus(const S_CAMERA_SETTINGS& settings) override;
    bool AutoIris(const S_CAMERA_SETTINGS& settings) override;
    bool BuildSetCameraPos(S_CAMERA_POSITION& record, RequestQueue& queue) override;
    // Each queue is tried up to three times.
    bool ProcessCommands(S_AUX_STATE& aux, RequestQueue& queue) override;
    bool ProcessCommands(S_CAMERA_POSITION& record, RequestQueue& queue) override;
    // An answer whose address digits differ is another dome's: skipped.
    bool CheckDeviceAddress(uint32_t index) override;

    // Extended parameters: privacy masks, camera settings, resets.
    int ListParameters(int32_t* count, const S_EXT_PARAM_INFO** table) override;
    int GetValues(uint32_t deviceAddress, int32_t count, S_EXT_PARAM_VALUE* items) override;
    int SetValues(uint32_t deviceAddress, int32_t count, const S_EXT_PARAM_VALUE* items) override;
    int ListCategories(int32_t* count, const S_EXT_PARAM_CATEGORY** list) override;

    // One extended parameter: its description and what it does.
    struct Handler;

private:
    // Sets or clears `bit` of the head's flags and sends the status frame.
    bool SendFlag(uint32_t deviceAddress, uint32_t bit, bool on);
    bool SendFrame(int id, uint32_t deviceAddress, int32_t index = 0);
    void GetValue(uint32_t deviceAddress, S_EXT_PARAM_VALUE& item);
    void SetValue(uint32_t deviceAddress, const S_EXT_PARAM_VALUE& item);
    const Handler& Accepting(const S_EXT_PARAM_VALUE& item);
};
