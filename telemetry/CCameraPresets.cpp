// The named preset shots of a live source in T_PRESET.
#include "telemetry/CCameraPresets.h"

#include "db/CDBLink.h"
#include "db/CDBRecord.h"

namespace
{

// Copies the row the record stands on, so callers must first know that there is one. The
// identifiers are read as 64-bit because an unsigned 32-bit value above 2147483647 would not fit a
// signed int.
CameraPresetRow ReadRow(CDBRecord& record)
{
    CameraPresetRow row;
    row.presetId = static_cast<uint32_t>(record.GetField("PRESET_ID").AsInt64());
    row.sourceId = static_cast<uint32_t>(record.GetField("SOURCE_ID").AsInt64());
    row.name = record.GetField("PRESET_NAME").AsString();
    row.hardwareIndex = record.GetField("HARDWARE_INDEX").AsInt();
    row.pan = record.GetField("PAN").AsInt();
    row.tilt = record.GetField("TILT").AsInt();
    row.zoom = record.GetField("ZOOM").AsInt();
    row.focus = record.GetField("FOCUS").AsInt();
    return row;
}

} // namespace

std::vector<CameraPresetRow> CCameraPresets::Load()
{
    std::vector<CameraPresetRow> rows;
    CDBRecord record(m_link);
    if (record.Query("SELECT * FROM T_PRESET WHERE SOURCE_ID=%u;", m_sourceId) != kDBOk)
        return rows;
    // A successful query already stands on its first row, so Next comes after the read; calling it
    // earlier would lose that row.
    for (; !record.IsEmpty(); record.Next())
        rows.push_back(ReadRow(record));
    return rows;
}

bool CCameraPresets::Read(uint32_t presetId, CameraPresetRow& row)
{
    CDBRecord record(m_link);
    // A failed query and an empty result look the same to the caller, and both leave `row`
    // untouched.
    if (record.Query("SELECT * FROM T_PRESET WHERE PRESET_ID=%u", presetId) != kDBOk || record.IsEmpty())
        return false;
    row = ReadRow(record);
    return true;
}

bool CCameraPresets::FindByName(const std::string& name, uint32_t& presetId)
{
    CDBRecord record(m_link);
    // Both sides go through upper(), so "Gate" finds "GATE". The search is limited to this source,
    // so another source may use the same name. `presetId` is written only on a match.
    if (record.Query("SELECT PRESET_ID FROM T_PRESET WHERE SOURCE_ID=%u AND upper(PRESET_NAME)=upper(%Q);", m_sourceId,
                     name.c_str()) != kDBOk ||
        record.IsEmpty())
        return false;
    presetId = static_cast<uint32_t>(record.GetField("PRESET_ID").AsInt64());
    return true;
}

// The preset index and the positions are signed: they are written as
// signed numbers so that a negative position reads back as itself.
int CCameraPresets::Insert(const std::string& name, const S_CAMERA_POSITION& r)
{
    // The arguments follow the column list by position, so a column added to one must be added to
    // the other at the same place. The statement does not report the new row's identifier;
    // FindByName can look it up by name.
    CDBRecord record(m_link);
    return record.Query("REPLACE INTO T_PRESET(SOURCE_ID,PRESET_NAME,HARDWARE_INDEX,PAN,TILT,ZOOM,FOCUS) VALUES "
                        "(%u,%Q,%d,%d,%d,%d,%d)",
                        m_sourceId, name.c_str(), r.presetIndex(), r.pan, r.tilt, r.zoom, r.focus);
}

// REPLACE writes a whole row rather than changing fields: the row ends up under this object's
// source whatever it belonged to before, and an identifier that does not exist yet gets a new row.
int CCameraPresets::Replace(uint32_t presetId, const std::string& name, const S_CAMERA_POSITION& r)
{
    CDBRecord record(m_link);
    return record.Query("REPLACE INTO T_PRESET(PRESET_ID,SOURCE_ID,PRESET_NAME,HARDWARE_INDEX,PAN,TILT,ZOOM,FOCUS) "
                        "VALUES (%u,%u,%Q,%d,%d,%d,%d,%d)",
                        presetId, m_sourceId, name.c_str(), r.presetIndex(), r.pan, r.tilt, r.zoom, r.focus);
}

int CCameraPresets::Rename(uint32_t presetId, const std::string& name)
{
    CDBRecord record(m_link);
    // Selected by identifier alone, without the source. An identifier that matches no row changes
    // nothing, which SQL does not treat as an error.
    return record.Query("UPDATE T_PRESET SET PRESET_NAME=%Q WHERE PRESET_ID=%u", name.c_str(), presetId);
}

int CCameraPresets::Delete(uint32_t presetId)
{
    CDBRecord record(m_link);
    return record.Query("DELETE FROM T_PRESET WHERE PRESET_ID=%u", presetId);
}

// Builds the record from the row without touching the database. The source comes from the
// parameter, not from row.sourceId, and fields not set here, the mode among them, keep their
// defaults.
S_CAMERA_POSITION CCameraPresets::RecallRecord(const CameraPresetRow& row, uint32_t sourceId, uint32_t deviceAddress)
{
    S_CAMERA_POSITION r;
    r.cameraId = static_cast<int32_t>(sourceId);
    r.deviceAddress = deviceAddress;
    r.pan = row.pan;
    r.tilt = row.tilt;
    r.zoom = row.zoom;
    r.focus = row.focus;
    r.presetIndex() = row.hardwareIndex;
    return r;
}
