/*
 * Extends Pelco-D with zoom positions, camera options and a position cache. SetCameraPos hands a
 * move to m_area, while MoveCamera and QueryCameraPosition go to the head directly.
 * BuildSetCameraPos turns a record into requests: mode 0 is free movement and the position modes
 * send target values. The positioner lock must allow the same thread to take it again, because
 * CreatePreset calls GetCameraPos, which calls QueryCameraPosition, and each of them locks it.
 */
#include "telemetry/CEspritTelemetry.h"

#include <cstdio>

namespace
{
const char kGeneral[] = "GB(FFh);GB(DEVICE_ADDRESS);GB(ANY_VALUE);CRC(02h)";

std::string Option(int command, int value)
{
    char text[96];
    // The numbers are written in decimal, without the h that marks hexadecimal ones: command 0x2F
    // with value 1 becomes PB(47) and PB(1).
    std::snprintf(text, sizeof text, "PB(FFh);PB(DEVICE_ADDRESS);PB(00h);PB(%d);PB(00h);PB(%d);CRC(00h)", command,
                  value);
    return text;
}
} // namespace

CEspritTelemetry::CEspritTelemetry(bool managed, bool zoomEnabled, bool cacheEnabled, int32_t wait)
    : CDProtTelemetry(true, false, managed, wait), m_cache(cacheEnabled), m_zoomEnabled(zoomEnabled)
{
    RegisterCommand(ccSetZoom, "PB(FFh);PB(DEVICE_ADDRESS);PB(00h);PB(5Fh);PB(DEX_ZOOM_HI);PB(DEX_ZOOM_LO);CRC(00h)",
                    "");
    RegisterCommand(ccQueryZoom, "PB(FFh);PB(DEVICE_ADDRESS);PB(00h);PB(61h);PB(00h);PB(00h);CRC(00h)",
                    "GB(FFh);GB(DEVICE_ADDRESS);GB(00h);GB(ANY_VALUE);GB(DEX_ZOOM_HI);GB(DEX_ZOOM_LO);CRC(00h)");
    struct OptionCommand
    {
        int id, command, value;
    };
    // The values do not follow one pattern: peak light uses 0 for on and 2 for automatic, while
    // focus and iris use 2 for on and 0 for automatic. Back light and white balance have no
    // automatic row.
    const OptionCommand options[] = {
        {ccPeakLightOff, 0x2F, 1},    {ccPeakLightOn, 0x2F, 0},    {ccPeakLightAuto, 0x2F, 2},
        {ccBackLightOff, 0x31, 1},    {ccBackLightOn, 0x31, 2},    {ccWhiteBalanceOff, 0x33, 1},
        {ccWhiteBalanceOn, 0x33, 2},  {ccAutoFocusOff, 0x2B, 1},   {ccAutoFocusOn, 0x2B, 2},
        {ccAutoFocusAuto, 0x2B, 0},   {ccAutoIrisOff, 0x2D, 1},    {ccAutoIrisOn, 0x2D, 2},
        {ccAutoIrisAuto, 0x2D, 0},
    };
    for (const OptionCommand& o : options)
        RegisterCommand(o.id, Option(o.command, o.value).c_str(), kGeneral);
}

bool CEspritTelemetry::SetCameraPos(const S_CAMERA_POSITION& record)
{
    return m_area.Move(record);
}

bool CEspritTelemetry::MoveCamera(const S_CAMERA_POSITION& record)
{
    S_CAMERA_POSITION copy = record;
    // Names the base class on purpose: this class's own SetCameraPos would pass the move to m_area
    // again.
    return CDProtTelemetry::SetCameraPos(copy);
}

bool CEspritTelemetry::QueryCameraPosition(S_CAMERA_POSITION& record)
{
    std::scoped_lock lock(PositionerLock());
    // Without feedback nothing is sent, and the call succeeds with the record as the caller passed
    // it.
    if (!m_feedbackEnabled)
        return true;
    RequestQueue queue;
    queue.push_back(MakeRequest(ccQueryPan, record));
    queue.push_back(MakeRequest(ccQueryTilt, record));
    if (m_zoomEnabled)
        queue.push_back(MakeRequest(ccQueryZoom, record));
    return ProcessCommands(record, queue);
}

bool CEspritTelemetry::GetCameraPos(S_CAMERA_POSITION& record)
{
    std::scoped_lock lock(PositionerLock());
    if (m_cache.Lookup(record))
        return true;
    // An active area that is not busy supplies the position; otherwise the head is queried. Either
    // result goes into the cache.
    bool ok = m_area.IsActive() && !m_area.IsBusy() ? m_area.GetPosition(record) : QueryCameraPosition(record);
    if (ok)
        m_cache.Store(record);
    return ok;
}

bool CEspritTelemetry::BuildSetCameraPos(S_CAMERA_POSITION& record, RequestQueue& queue)
{
    ClampSpeeds(record);
    TelemetryContext* c = GetContext(record.deviceAddress);
    switch (record.mode)
    {
    case 0:
    {
        m_cache.SetValidity(record.deviceAddress, 0);
        // Only -1, 0 and 1 have an effect; any other value leaves the axis state and speed as they
        // are. Pan 1 gives panStatus 2, and pan 0 clears both status and speed.
        auto axis = [&](int32_t value, int32_t& status, int32_t minus, int32_t plus, int32_t& speed)
        {
            if (value == -1)
                status = minus;
            else if (value == 1)
                status = plus;
            else if (value == 0)
            {
                status = 0;
                speed = 0;
            }
        };
        axis(record.pan, c->panStatus, 1, 2, record.panSpeed);
        axis(record.tilt, c->tiltStatus, 4, 3, record.tiltSpeed);
        // Avoids needless speed requests. A start queues one only if the speed differs from the
        // one in the context, and a stop only if the lens was moving. Zoom 1 at an unchanged speed
        // sets zoomStatus 6 and queues nothing here; a following 0 queues one request with speed
        // 0, and a second 0 queues none.
        auto lens = [&](int32_t value, int32_t& status, int32_t minus, int32_t plus, int32_t& speed,
                        int32_t lastSpeed, int speedKey)
        {
            if (value == -1 || value == 1)
            {
                status = value == -1 ? minus : plus;
                if (speed != lastSpeed)
                    queue.push_back(MakeRequest(speedKey, record));
            }
            else if (value == 0)
            {
                speed = 0;
                if (status != 0)
                {
                    status = 0;
                    queue.push_back(MakeRequest(speedKey, record));
                }
            }
        };
        lens(record.zoom, c->zoomStatus, 5, 6, record.zoomSpeed, c->position.zoomSpeed, ccSetZoomSpeed);
        lens(record.focus, c->focusStatus, 7, 8, record.focusSpeed, c->position.focusSpeed, ccSetFocusSpeed);
        axis(record.iris, c->irisStatus, 10, 9, record.irisSpeed);
        // A return to 0 counts as a change too. The flag stays set until the next position move
        // uses it up.
        if (c->focusStatus != m_lastFocusStatus)
        {
            m_lastFocusStatus = c->focusStatus;
            m_restoreAutoFocus = true;
        }
        // Queued behind the lens speed requests, so that a new speed reaches the head ahead of the
        // movement.
        queue.push_back(MakeRequest(ccSetPTZF, record));
        return true;
    }
    case 1:
    case 7:
    case 9:
    case 2:
    case 3:
    case 4:
    {
        // Mode 4 moves zoom alone, so with zoom disabled nothing is left to send and the call
        // succeeds.
        if (record.mode == 4 && !m_zoomEnabled)
            return true;
        m_cache.SetValidity(record.deviceAddress, 10);
        ClampPositions(record);
        record.focus = 0;
        if (m_restoreAutoFocus)
        {
            // A manual focus move ends automatic focus; a preset brings it back.
            m_restoreAutoFocus = false;
            queue.push_back(MakeRequest(ccAutoFocusAuto, record));
        }
        // These three tests pick the axes: mode 2 sends pan only, mode 3 tilt only, mode 4 zoom
        // only, and modes 1, 7 and 9 send all three.
        if (record.mode != 3 && record.mode != 4)
            queue.push_back(MakeRequest(ccSetPan, record));
        if (record.mode != 2 && record.mode != 4)
            queue.push_back(MakeRequest(ccSetTilt, record));
        if (record.mode != 2 && record.mode != 3)
            queue.push_back(MakeRequest(ccSetZoom, record));
        return true;
    }
    default:
        return CSerialBinaryTelemetry::BuildSetCameraPos(record, queue);
    }
}

bool CEspritTelemetry::CreatePreset(S_CAMERA_POSITION& record)
{
    std::scoped_lock lock(PositionerLock());
    // With no hardware index and no managed presets, the preset is just the position read into the
    // record.
    if (!m_managed && record.hardwareIndex == 0)
        return GetCameraPos(record);
    // The position is read only for an index in range, both ends included, that is not reserved.
    // The result is ignored, so a failed read does not prevent the preset.
    if (record.hardwareIndex != 0 && record.hardwareIndex >= m_minIndex && record.hardwareIndex <= m_maxIndex &&
        !IsPresetIndexReserved(record.hardwareIndex) && m_feedbackEnabled)
        GetCameraPos(record);
    if (!AllocatePresetIndex(record))
        return false;
    return CSerialBinaryTelemetry::CreatePreset(record);
}

bool CEspritTelemetry::SetPreset(S_CAMERA_POSITION& record)
{
    std::scoped_lock lock(PositionerLock());
    if (!m_managed && record.hardwareIndex == 0)
    {
        // Counterpart of the unmanaged case in CreatePreset: the saved position is driven to as a
        // mode 7 move, which passes through m_area.
        record.mode = 7;
        return SetCameraPos(record);
    }
    m_cache.SetValidity(record.deviceAddress, 10);
    if (!IsPresetRegistered(record))
    {
        // With the index file in use an unregistered preset is refused; without it the call only
        // logs and goes on.
        if (m_indexFileEnabled)
            return false;
        Log(3, "EspritTelemetry warning: preset index: %d not found for device: %d. Trying to set anyway.",
            record.presetIndex(), static_cast<int>(record.deviceAddress));
    }
    return CSerialBinaryTelemetry::SetPreset(record);
}

bool CEspritTelemetry::DeletePreset(S_CAMERA_POSITION& record)
{
    // Unmanaged presets send nothing to the head here and report success.
    if (m_managed)
        return DeletePresetFromCamHead(record);
    return true;
}
