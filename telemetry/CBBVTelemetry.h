// BBV camera heads: the Pelco-D command bytes in an eight-byte frame
// (0xB0, address, two command bytes, two data bytes, 0xBF, XOR of the
// seven bytes before) and a position answer with 10-bit axis values. With
// feedback the protocol numbers presets itself and finds them again by the
// stored position; that table is kept in "<preset index file>.bbv".
#pragma once

#include "telemetry/CDProtTelemetry.h"

#include <cstdint>
#include <list>
#include <map>
#include <string>

class CBBVCommand : public CBinaryCommand
{
public:
    CBBVCommand(const char* commandText, const char* responseText);

    bool DecodeVariable(int number, uint32_t* value, bool* wildcard, TelemetryContext* c,
                        int position) override;
    bool ExecCRC(TelemetryContext* c, TmlOp& op, CBitStream& s) override;
};

class CBBVTelemetry : public CDProtTelemetry
{
public:
    struct PresetEntry
    {
        int32_t number;
        int32_t pan;
        int32_t tilt;
        int32_t zoom;
        int32_t focus;
    };
    using PresetTable = std::map<uint8_t, std::list<PresetEntry>>;

    CBBVTelemetry();
    ~CBBVTelemetry() override;

    std::string GetProtocolName() override;
    void RegisterCommand(int id, const char* commandText, const char* responseText) override;
    bool GetCameraPos(S_CAMERA_POSITION& record) override;
    bool CreatePreset(S_CAMERA_POSITION& record) override;
    bool SetPreset(S_CAMERA_POSITION& record) override;
    bool DeletePreset(S_CAMERA_POSITION& record) override;
    // Both work on "<path>.bbv".
    bool LoadPresetIndex(const std::string& path) override;
    bool SavePresetIndex(const std::string& path) override;

    // Reads the text of a preset table file: groups of six decimal integers
    // (device, number, pan, tilt, zoom, focus) appended in order; stops at
    // the first text that is not such a group. Entries whose device does
    // not fit a byte are skipped.
    static void ParsePresetTable(const std::string& text, PresetTable& table);
    static std::string FormatPresetTable(const PresetTable& table);

    const PresetTable& Presets() const { return m_presets; }

protected:
    uint8_t AnswerStart() const override { return 0xB0; }

private:
    std::list<PresetEntry>::iterator FindEntry(std::list<PresetEntry>& list, const S_CAMERA_POSITION& record);

    PresetTable m_presets;
};
