// The simulated telemetry device.
#include "telemetry/CDummyVideoMatrix.h"

CDummyVideoMatrix::CDummyVideoMatrix(int32_t supportMarker) : m_supportMarker(supportMarker) {}

std::string CDummyVideoMatrix::GetProtocolName()
{
    // Supported tests only for 0, so a marker of 2 is named Unknown although its operations run.
    if (m_supportMarker == 0)
        return "DUMMY::UNSUPPORTED";
    if (m_supportMarker == 1)
        return "DUMMY::OK";
    return "Unknown";
}

bool CDummyVideoMatrix::Supported()
{
    // Success leaves m_lastError as it was; an earlier error stays until StopAll clears it.
    if (m_supportMarker != 0)
        return true;
    m_lastError = 1;
    return false;
}

// A true result does not mean that anything was done; m_lastError is what tells an ignored call
// from a performed one. Takes the lock itself, unlike Supported and GetCameraPosLocked.
bool CDummyVideoMatrix::Ignored()
{
    std::scoped_lock lock(m_positionerLock);
    m_lastError = 1;
    return m_supportMarker != 0;
}

// Kept apart from GetCameraPos so that CreatePreset can read the position under the lock it
// already holds.
bool CDummyVideoMatrix::GetCameraPosLocked(S_CAMERA_POSITION& record)
{
    auto found = m_positions.find(record.cameraId);
    if (found != m_positions.end())
    {
        // The whole record is replaced, its preset index included.
        record = found->second;
    }
    else
    {
        // The identifier is saved first because the reset would wipe it. A camera that was never
        // positioned answers with a default record, and no entry is made for it in m_positions.
        const int32_t camera = record.cameraId;
        record = S_CAMERA_POSITION();
        record.cameraId = camera;
    }
    Log(3, "GetCameraPos(CAMID: %d, P: %d, T: %d, Z: %d, F: %d)", record.cameraId, record.pan, record.tilt,
        record.zoom, record.focus);
    return true;
}

bool CDummyVideoMatrix::GetCameraPos(S_CAMERA_POSITION& record)
{
    std::scoped_lock lock(m_positionerLock);
    if (!Supported())
        return false;
    return GetCameraPosLocked(record);
}

bool CDummyVideoMatrix::SetCameraPos(const S_CAMERA_POSITION& record)
{
    std::scoped_lock lock(m_positionerLock);
    if (!Supported())
        return false;
    // Stored whole and without a limit check, replacing the camera's earlier entry.
    m_positions[record.cameraId] = record;
    Log(3, "SetCameraPos(CAMID: %d, P: %d, T: %d, Z: %d, F: %d)", record.cameraId, record.pan, record.tilt,
        record.zoom, record.focus);
    return true;
}

bool CDummyVideoMatrix::CreatePreset(S_CAMERA_POSITION& record)
{
    std::scoped_lock lock(m_positionerLock);
    if (!Supported() || !GetCameraPosLocked(record))
        return false;
    // Must follow the position read, which overwrites the record and its index. The counter is
    // raised before use: a first preset on camera 4 gets 1, and a following one on camera 9 gets
    // 2.
    record.presetIndex() = ++m_presetCounter;
    m_presets[record.cameraId][record.presetIndex()] = record;
    Log(3, "CreatePreset(CAMID: %d, NDX: %d, P: %d, T: %d, Z: %d, F: %d)", record.cameraId,
        record.presetIndex(), record.pan, record.tilt, record.zoom, record.focus);
    return true;
}

bool CDummyVideoMatrix::SetPreset(S_CAMERA_POSITION& record)
{
    std::scoped_lock lock(m_positionerLock);
    if (!Supported())
        return false;
    // Looked up with find, since operator[] would create an empty preset table for an unknown
    // camera. An unknown camera or index gives false and leaves m_lastError alone.
    auto camera = m_presets.find(record.cameraId);
    if (camera == m_presets.end())
        return false;
    auto preset = camera->second.find(record.presetIndex());
    if (preset == camera->second.end())
        return false;
    const S_CAMERA_POSITION& p = preset->second;
    // Only the stored position changes; the caller's record is not filled in, so the new position
    // has to be read with GetCameraPos.
    m_positions[record.cameraId] = p;
    Log(3, "SetPreset(CAMID: %d, NDX: %d, P: %d, T: %d, Z: %d, F: %d)", record.cameraId, record.presetIndex(),
        p.pan, p.tilt, p.zoom, p.focus);
    return true;
}

bool CDummyVideoMatrix::DeletePreset(S_CAMERA_POSITION& record)
{
    std::scoped_lock lock(m_positionerLock);
    if (!Supported())
        return false;
    // Logged before the look-up, so a delete that finds nothing appears too. The values come from
    // the caller's record, not from the stored preset.
    Log(3, "DeletePreset(CAMID: %d, NDX: %d, P: %d, T: %d, Z: %d, F: %d)", record.cameraId,
        record.presetIndex(), record.pan, record.tilt, record.zoom, record.focus);
    auto camera = m_presets.find(record.cameraId);
    // Erasing by key removes one entry or none, so deleting the same preset twice gives true and
    // then false.
    return camera != m_presets.end() && camera->second.erase(record.presetIndex()) == 1;
}

void CDummyVideoMatrix::StopAll(uint8_t)
{
    std::scoped_lock lock(m_positionerLock);
    // An unsupported device ends with last error 1 instead, set by Supported.
    if (Supported())
        m_lastError = 0;
}

// The state is not filled in even though the result can be true.
bool CDummyVideoMatrix::GetAuxState(S_AUX_STATE&)
{
    return Ignored();
}
bool CDummyVideoMatrix::SetAuxState(const S_AUX_STATE&)
{
    return Ignored();
}
bool CDummyVideoMatrix::SetAuxOutputs(uint8_t, uint8_t)
{
    return Ignored();
}
// The alarm word is not written, so the caller sees whatever it held before the call.
bool CDummyVideoMatrix::QueryAlarm(uint16_t&, uint8_t)
{
    return Ignored();
}
bool CDummyVideoMatrix::SingleConnect(int)
{
    return Ignored();
}
bool CDummyVideoMatrix::SingleDisconnect(int)
{
    return Ignored();
}
bool CDummyVideoMatrix::MultipleConnect(int)
{
    return Ignored();
}
bool CDummyVideoMatrix::MultipleDisconnect(int)
{
    return Ignored();
}
// The settings are neither stored nor logged, here and in the operations down to AutoIris.
bool CDummyVideoMatrix::SetCameraOverlay(const S_CAMERA_SETTINGS&)
{
    return Ignored();
}
bool CDummyVideoMatrix::SetDisplayOverlay(const S_CAMERA_SETTINGS&)
{
    return Ignored();
}
bool CDummyVideoMatrix::SetWiper(const S_CAMERA_SETTINGS&)
{
    return Ignored();
}
bool CDummyVideoMatrix::SetWasher(const S_CAMERA_SETTINGS&)
{
    return Ignored();
}
bool CDummyVideoMatrix::PeakLightCompensation(const S_CAMERA_SETTINGS&)
{
    return Ignored();
}
bool CDummyVideoMatrix::BackLightCompensation(const S_CAMERA_SETTINGS&)
{
    return Ignored();
}
bool CDummyVideoMatrix::WhiteBalance(const S_CAMERA_SETTINGS&)
{
    return Ignored();
}
bool CDummyVideoMatrix::AutoFocus(const S_CAMERA_SETTINGS&)
{
    return Ignored();
}
bool CDummyVideoMatrix::AutoIris(const S_CAMERA_SETTINGS&)
{
    return Ignored();
}
