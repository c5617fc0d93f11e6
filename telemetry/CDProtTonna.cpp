/*
 * Adapts the Pelco-D telemetry to heads that take pan, tilt and zoom together in one position
 * frame. The constructor narrows the limits and registers the command texts, and
 * CDProtTonnaCommand turns the speeds into codes when a frame is built. A position read tries
 * m_cache first and the head after that, while moves and preset calls set the cache validity of
 * their device. Both ProcessCommands overloads put waits into the queue before the base class
 * works through it.
 */
#include "telemetry/CDProtTonna.h"

#include <cstring>

bool CDProtTonnaCommand::EncodeVariable(int number, uint32_t* value, bool* wildcard, TelemetryContext* c)
{
    // Variables other than the two speeds keep their Pelco-D encoding.
    if (number != TmlPanSpeed && number != TmlTiltSpeed)
        return CDProtCommand::EncodeVariable(number, value, wildcard, c);
    int32_t speed = number == TmlPanSpeed ? c->position.panSpeed : c->position.tiltSpeed;
    *value = speed == 0 ? 0x00 : speed == 1 ? 0x15 : speed == 2 ? 0x16 : 0x3F;
    return true;
}

CDProtTonna::CDProtTonna(bool managed, bool cacheEnabled, int32_t wait)
    : CDProtTelemetry(true, false, managed, wait), m_cache(cacheEnabled)
{
    // Speeds of 3 and above share the code 0x3F, so a wider range would add no further step.
    m_speedLimits[0] = {1, 3};
    m_speedLimits[1] = {1, 3};
    m_positionLimits[1].max = 8000;
    m_minIndex = 2;
    m_maxIndex = 20;
    m_responseTimeoutMs = 1000;

    // Each command is added as a CDProtTonnaCommand, because its EncodeVariable is what puts the
    // speed codes into the frame.
    auto add = [this](int id, const std::string& command, const std::string& answer)
    { AddCommand(id, std::make_unique<CDProtTonnaCommand>(command.c_str(), answer.c_str())); };
    // The heads give no general answers; queries are answered as Pelco-D.
    for (int id : {ccSetZoomSpeed, ccSetFocusSpeed, ccSetPreset, ccGoToPresetPosition, ccClearPreset, ccAuxOn,
                   ccAuxOff, ccStopAll, ccSetPTZF, ccClearCameraOverlay, ccSetCameraOverlay, ccSetZeroPosition,
                   ccSetPan, ccSetTilt, ccSetZoom})
        add(id, PelcoCommandText(id, true), "");
    for (int id : {ccQuery, ccQueryPan, ccQueryTilt, ccQueryZoom})
        add(id, PelcoCommandText(id, true), PelcoAnswerText(id));
    add(ccTest0, "PB(FFh);PB(DEVICE_ADDRESS);PB(00h);PB(07h);PB(00h);PB(95);CRC(00h)", "");
    add(ccSetCameraPos,
        "PB(FFh);PB(DEVICE_ADDRESS);PB(00h);PB(73h);PB(DEX_PAN_HI);PB(DEX_PAN_LO);PB(DEX_TILT_HI);PB(DEX_TILT_LO);"
        "PB(DEX_ZOOM_HI);PB(DEX_ZOOM_LO);CRC(00h)",
        "");
    // A wait of -1 selects 250, giving WT(250); a wait of 100 gives WT(100).
    add(ccWait, "WT(" + std::to_string(wait == -1 ? 250u : static_cast<uint32_t>(wait)) + ")", "");
}

bool CDProtTonna::GetCameraPos(S_CAMERA_POSITION& record)
{
    std::scoped_lock lock(PositionerLock());
    if (m_cache.Lookup(record))
        return true;
    // The first good answer ends the loop. After 16 failures the result is false and nothing is
    // stored in the cache.
    for (int attempt = 0; attempt < 16; ++attempt)
    {
        if (CDProtTelemetry::GetCameraPos(record))
        {
            m_cache.Store(record);
            m_cache.SetValidity(record.deviceAddress, 0);
            return true;
        }
    }
    return false;
}

bool CDProtTonna::BuildSetCameraPos(S_CAMERA_POSITION& record, RequestQueue& queue)
{
    // Clamping comes before the comparison with m_lastMove, so two requests that clamp to the same
    // speeds count as the same move.
    ClampSpeeds(record);
    if (record.mode == 7 || record.mode == 9)
    {
        m_cache.SetValidity(record.deviceAddress, 5);
        record.focus = 0;
        queue.push_back(MakeRequest(ccSetCameraPos, record));
        return true;
    }
    m_cache.SetValidity(record.deviceAddress, 0);
    // A head that is already moving so is not told again.
    if (record.mode == 0 && std::memcmp(&record, &m_lastMove, sizeof record) == 0)
        return true;
    m_lastMove = record;
    return CDProtTelemetry::BuildSetCameraPos(record, queue);
}

bool CDProtTonna::CreatePreset(S_CAMERA_POSITION& record)
{
    // Without managed presets nothing is stored in the head: the record just receives the current
    // position, which SetPreset can later drive back to.
    if (!m_managed)
        return GetCameraPos(record);
    return CDProtTelemetry::CreatePreset(record);
}

bool CDProtTonna::SetPreset(S_CAMERA_POSITION& record)
{
    std::scoped_lock lock(PositionerLock());
    if (m_managed || record.hardwareIndex != 0)
    {
        m_cache.SetValidity(record.deviceAddress, 5);
        if (!IsPresetRegistered(record))
            Log(3, "CDProtTonna warning: preset index: %d not found for device: %d. Trying to set anyway.",
                record.presetIndex(), static_cast<int>(record.deviceAddress));
        return CSerialBinaryTelemetry::SetPreset(record);
    }
    // Mode 7 makes this a position move, which BuildSetCameraPos sends as the single
    // ccSetCameraPos frame.
    record.mode = 7;
    return SetCameraPos(record);
}

bool CDProtTonna::DeletePreset(S_CAMERA_POSITION& record)
{
    if (m_managed)
        return DeletePresetFromCamHead(record);
    return true;
}

bool CDProtTonna::ProcessCommands(S_AUX_STATE& aux, RequestQueue& queue)
{
    std::scoped_lock lock(PositionerLock());
    // The waits have to be in the queue before the base class processes it, and one lock covers
    // both steps.
    InsertWaits(aux, queue);
    return CDProtTelemetry::ProcessCommands(aux, queue);
}

bool CDProtTonna::ProcessCommands(S_CAMERA_POSITION& record, RequestQueue& queue)
{
    std::scoped_lock lock(PositionerLock());
    InsertWaits(record, queue);
    return CDProtTelemetry::ProcessCommands(record, queue);
}
