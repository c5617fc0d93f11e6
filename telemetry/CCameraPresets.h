// The named preset shots of one live source, kept in the settings
// database's T_PRESET table: listed, read, stored, renamed and removed for
// the camera-control window. A preset row holds the camera's preset index
// (HARDWARE_INDEX) and the position it was stored with.
//
// Threads: the caller's; the settings link serialises the statements.
#pragma once

#include "telemetry/TelemetryTypes.h"

#include <cstdint>
#include <string>
#include <vector>

class CDBLink;

struct CameraPresetRow
{
    uint32_t presetId = 0;
    uint32_t sourceId = 0;
    std::string name;
    int32_t hardwareIndex = 0;
    int32_t pan = 0;
    int32_t tilt = 0;
    int32_t zoom = 0;
    int32_t focus = 0;
};

class CCameraPresets
{
public:
    // The link is not owned and outlives this object.
    CCameraPresets(CDBLink& link, uint32_t sourceId) : m_link(&link), m_sourceId(sourceId) {}

    // The source's presets in the order the database gives them; empty when
    // the query fails.
    std::vector<CameraPresetRow> Load();
    // False when there is no row of that identifier or the query fails.
    bool Read(uint32_t presetId, CameraPresetRow& row);
    // Whether a preset of the source has this name, compared without regard
    // to case; `presetId` gets its identifier (0 when the row has none).
    bool FindByName(const std::string& name, uint32_t& presetId);

    // A new row with the name and the record's preset index and position.
    // The DBResult of the statement (0 success).
    int Insert(const std::string& name, const S_CAMERA_POSITION& record);
    // The row `presetId` replaced by the name and the record's values.
    int Replace(uint32_t presetId, const std::string& name, const S_CAMERA_POSITION& record);
    int Rename(uint32_t presetId, const std::string& name);
    int Delete(uint32_t presetId);

    // The position record that recalls a stored preset: camera identifier,
    // device address, pan, tilt, zoom, focus and the preset index.
    static S_CAMERA_POSITION RecallRecord(const CameraPresetRow& row, uint32_t sourceId, uint32_t deviceAddress);

private:
    CDBLink* m_link; // not owned
    uint32_t m_sourceId;
};
