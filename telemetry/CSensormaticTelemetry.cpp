/*
 * Controls camera domes with one-byte motion codes, presets, patterns, menus and overlay text,
 * each frame carrying the dome address and a checksum that brings the byte sum to zero. Public
 * calls queue requests under PositionerLock and run them through ProcessCommands, while
 * CSensormaticCommand checks the answers. Motion is driven by differences: BuildSetCameraPos
 * compares the wanted directions with the states in the TelemetryContext and queues only the
 * starts and stops between them. Positions pass through m_cache, and output states are remembered
 * in m_outputs.
 */
#include "telemetry/CSensormaticTelemetry.h"

#include "telemetry/FrameTable.h"

#include <algorithm>
#include <string>

namespace
{
using C = CBinaryTelemetry;
constexpr int kEndOfQuery = C::ccTest0;
constexpr int kSlow = C::ccTest2;
constexpr int kFast = C::ccTest3;
constexpr int kEndOfPattern = C::ccTest9;
constexpr int kPause = C::ccWait;

// These rows hold only the middle of a frame; the constructor supplies the address before it, the
// checksum after it and the default answer. Both directions of an axis share one stop code, 0x83
// for pan. The pattern rows pack code and number into one byte, so number nibble 2 after 0x0B
// gives 0xB2.
const FrameRow kFrames[] = {
    {C::ccPanLeftStart, "PB(0x81)"},
    {C::ccPanLeftStop, "PB(0x83)"},
    {C::ccPanRightStop, "PB(0x83)"},
    {C::ccPanRightStart, "PB(0x82)"},
    {C::ccTiltUpStart, "PB(0x84)"},
    {C::ccTiltDownStart, "PB(0x85)"},
    {C::ccTiltDownStop, "PB(0x86)"},
    {C::ccTiltUpStop, "PB(0x86)"},
    {C::ccZoomTelephotoStart, "PB(0x8A)"},
    {C::ccZoomWideStart, "PB(0x8B)"},
    {C::ccZoomTelephotoStop, "PB(0x8C)"},
    {C::ccZoomWideStop, "PB(0x8C)"},
    {C::ccFocusNearStart, "PB(0x87)"},
    {C::ccFocusFarStart, "PB(0x88)"},
    {C::ccFocusNearStop, "PB(0x89)"},
    {C::ccFocusFarStop, "PB(0x89)"},
    {C::ccIrisOpenStart, "PB(0x90)"},
    {C::ccIrisCloseStart, "PB(0x91)"},
    {C::ccIrisOpenStop, "PB(0x92)"},
    {C::ccIrisCloseStop, "PB(0x92)"},
    {C::ccStopAll, "PB(0x93)"},
    {kSlow, "PB(0x8F)"},
    {kFast, "PB(0x8D)"},
    {C::ccSetPreset, "PB(0xC7);PB(0x01);PB(PRESET_INDEX)"},
    {C::ccGoToPresetPosition, "PB(0xC7);PB(0x02);PB(PRESET_INDEX)"},
    {C::ccSetCameraPos, "PB(0xA6);PW(PAN_VALUE);PW(TILT_VALUE);PW(ZOOM_VALUE);PW(0);PB(IRIS_VALUE);PB(0)"},
    {C::ccGetCameraPos, "PB(0xA5)",
     "GB(DEVICE_ADDRESS);GB(DEVICE_ADDRESS);GB(IRIS_VALUE);GB(ANY_VALUE);GW(TILT_VALUE);GW(ZOOM_VALUE);"
     "GW(ANY_VALUE);GW(PAN_VALUE);CRC(1)"},
    {C::ccEnterCameraMenu, "PB(0xCC);PB(1)"},
    {C::ccExitCameraMenu, "PB(0xCC);PB(2)"},
    {C::ccStartRecordingPattern, "Pb(4:0x0A);Pb(4:PRESET_INDEX)"},
    {C::ccStopRecordingPattern, "PB(0xB8)"},
    {kEndOfPattern, "PB(0xA3)"},
    {C::ccStartPattern, "Pb(4:0x0B);Pb(4:PRESET_INDEX)"},
    {C::ccSetCameraOverlay, "PB(0xDE);PW(PRESET_INDEX);PB(OVERLAY_SIZE);PO()"},
};
} // namespace

CSensormaticCommand::CSensormaticCommand(const char* commandText, const char* responseText)
    : CBinaryCommand(commandText, responseText)
{
}

// Overrides the base class for two fields: iris is stored in the context, and the address is
// answered with the expected value instead of the received byte, so a foreign address does not
// match.
bool CSensormaticCommand::DecodeVariable(int number, uint32_t* value, bool* wildcard, TelemetryContext* c,
                                         int position)
{
    uint8_t b = 0;
    if (!ReceivedByte(c, position, &b))
        return false;
    switch (number)
    {
    case TmlIrisValue:
        c->position.iris = b;
        *value = b;
        return true;
    case TmlDeviceAddress:
        // The echo must be the dome's own address.
        *value = c->position.deviceAddress & 0xFF;
        return true;
    default:
        return CBinaryCommand::DecodeVariable(number, value, wildcard, c, position);
    }
}

// Appends the two's complement of the sum, so that the bytes from op.value on add up to 0 modulo
// 256. Address 5 with code 0x81 sums to 0x86 and gets 0x7A. The position answer uses CRC(1)
// because its first byte, the echoed address, is not part of the sum.
bool CSensormaticCommand::ExecCRC(TelemetryContext* c, TmlOp& op, CBitStream& s)
{
    if (s.PendingBits() != 0)
        return false;
    // Fields read as ANY_VALUE are not known beforehand, so their received bytes must be in the
    // stream before it is summed.
    TakeReceivedWildcards(c, s);
    auto& items = s.Items();
    uint32_t sum = 0;
    for (size_t i = op.value; i < items.size(); ++i)
        sum += items[i].byte;
    // Unsigned subtraction wraps, so the mask yields the right byte for a sum of any size; a sum
    // of 0 gives 0.
    return s.PutByte((0u - sum) & 0xFF, false);
}

// Sets limits and timing, then registers the frames, which have to be in place before a request is
// made.
CSensormaticTelemetry::CSensormaticTelemetry(bool managed, bool cachePositions) : m_cache(cachePositions)
{
    m_managed = managed;
    for (int axis = 0; axis < 3; ++axis)
        m_positionLimits[axis] = {0, 65535};
    m_speedLimits[0] = {0, 2};
    m_speedLimits[1] = {0, 2};
    m_speedLimits[2] = {0, 0};
    m_speedLimits[3] = {0, 0};
    m_speedLimits[5] = {0, 95};
    m_minIndex = 0;
    m_maxIndex = 95;
    m_responseTimeoutMs = 500;
    RegisterFrames(*this, kFrames, {"PB(DEVICE_ADDRESS);", ";CRC(0)", "GB(DEVICE_ADDRESS)"});
    // These three do not fit the common frame: the end of a query expects no answer, the outputs
    // are addressed by PAN_TILT_ID, and the pause sends no byte at all.
    RegisterCommand(kEndOfQuery, "WT(50);PB(DEVICE_ADDRESS);PB(0x97);CRC(0)", "");
    RegisterCommand(ccSetOutputs, "PB(PAN_TILT_ID);Pb(4:0x0E);Pb(4:AUX_OUTPUT);CRC(0)", "GB(PAN_TILT_ID)");
    RegisterCommand(kPause, "WT(250)", "");
}

// RegisterFrames and the constructor both register through this override, so each command gets the
// checksum and address check of CSensormaticCommand.
void CSensormaticTelemetry::RegisterCommand(int id, const char* commandText, const char* responseText)
{
    AddCommand(id, std::make_unique<CSensormaticCommand>(commandText, responseText));
}

// Without managed presets the caller's record is the preset, filled with the position just read.
bool CSensormaticTelemetry::CreatePreset(S_CAMERA_POSITION& record)
{
    return m_managed ? CreateManagedPreset(record) : GetCameraPos(record);
}

bool CSensormaticTelemetry::SetPreset(S_CAMERA_POSITION& record)
{
    if (m_managed)
        return SetManagedPreset(
            record, "SensormaticTelemetry warning: preset index: %d not found for device: %d. Trying to set anyway.");
    // The record holds a position here, not an index; mode 1 keeps BuildSetCameraPos from reading
    // its values as directions.
    record.mode = 1;
    return SetCameraPos(record);
}

// Only the index is given up; no frame goes to the dome, and the result is true in both cases.
bool CSensormaticTelemetry::DeletePreset(S_CAMERA_POSITION& record)
{
    if (m_managed)
    {
        std::scoped_lock lock(PositionerLock());
        DeletePresetIndex(record);
    }
    return true;
}

// Answers from the cache when it can; otherwise it sends the query and, once that is answered, the
// end-of-query frame. The caller's record and the cache change only after both have succeeded, so
// a failure leaves the record as it was. It does not look at m_feedbackEnabled, because
// BuildSetCameraPos needs the position even with feedback off.
bool CSensormaticTelemetry::ReadPosition(S_CAMERA_POSITION& record)
{
    std::scoped_lock lock(PositionerLock());
    if (m_cache.Lookup(record))
        return true;
    S_CAMERA_POSITION read = record;
    RequestQueue query;
    query.push_back(MakeRequest(ccGetCameraPos, read));
    if (!ProcessCommands(read, query))
        return false;
    RequestQueue end;
    end.push_back(MakeRequest(kEndOfQuery, read));
    if (!ProcessCommands(read, end))
        return false;
    record = read;
    m_cache.Store(read);
    m_cache.SetValidity(read.deviceAddress, 1);
    return true;
}

bool CSensormaticTelemetry::GetCameraPos(S_CAMERA_POSITION& record)
{
    if (!m_feedbackEnabled)
        return true;
    return ReadPosition(record);
}

// Takes the menu action from record.mode, 10 to 17. Moving in the menu is a short tap on a motion
// command: start, pause, stop. Code 17 has no frames and is logged as not supported.
bool CSensormaticTelemetry::CameraMenuControl(const S_CAMERA_POSITION& record)
{
    struct Menu
    {
        int code;
        std::initializer_list<int> frames;
        // Used as the format for Log with the address as its one argument, so each text must hold
        // exactly one %d.
        const char* text;
    };
    static const Menu kMenus[] = {
        {10, {ccEnterCameraMenu}, "Enter camera menu PTU:%d"},
        {11, {ccExitCameraMenu}, "Exit camera menu PTU:%d"},
        {12, {ccTiltUpStart, kPause, ccTiltUpStop}, "Camera menu up PTU:%d"},
        {13, {ccTiltDownStart, kPause, ccTiltDownStop}, "Camera menu down PTU:%d"},
        {14, {ccPanLeftStart, kPause, ccPanLeftStop}, "Left camera menu PTU:%d"},
        {15, {ccPanRightStart, kPause, ccPanRightStop}, "Right camera menu PTU:%d"},
        {16, {ccFocusFarStart, kPause, ccFocusFarStop}, "Select camera menu PTU:%d"},
        {17, {}, "Not supported: escape camera menu PTU:%d"},
    };
    const Menu* menu = nullptr;
    for (const Menu& m : kMenus)
        if (m.code == record.mode)
            menu = &m;
    if (!menu)
    {
        m_lastError = 2;
        Log(3, "Wrong argument (CameraMenuControl)");
        return false;
    }
    std::scoped_lock lock(PositionerLock());
    // The requests are made from a copy because the caller's record is const.
    S_CAMERA_POSITION copy = record;
    RequestQueue queue;
    for (int id : menu->frames)
        queue.push_back(MakeRequest(id, copy));
    Log(3, menu->text, static_cast<int>(record.deviceAddress));
    return ProcessCommands(copy, queue);
}

// The pattern number travels in the preset index of a temporary record. Stopping a recording takes
// two frames, in this order; an unknown action sets m_lastError and sends nothing.
bool CSensormaticTelemetry::CameraPatternControl(uint32_t deviceAddress, int action, int pattern)
{
    std::scoped_lock lock(PositionerLock());
    S_CAMERA_POSITION record;
    record.deviceAddress = deviceAddress;
    record.presetIndex() = pattern;
    RequestQueue queue;
    switch (action)
    {
    case 1:
        queue.push_back(MakeRequest(ccStartRecordingPattern, record));
        Log(3, "Start recording pattern PTU:%d NDX:%d", static_cast<int>(deviceAddress), pattern);
        break;
    case 2:
        queue.push_back(MakeRequest(ccStopRecordingPattern, record));
        queue.push_back(MakeRequest(kEndOfPattern, record));
        Log(3, "Stop recording pattern PTU:%d NDX:%d", static_cast<int>(deviceAddress), pattern);
        break;
    case 3:
        queue.push_back(MakeRequest(ccStartPattern, record));
        Log(3, "Start pattern PTU:%d NDX:%d", static_cast<int>(deviceAddress), pattern);
        break;
    default:
        m_lastError = 2;
        Log(3, "Wrong argument (CameraPatternControl)");
        return false;
    }
    return ProcessCommands(record, queue);
}

// Returns the state remembered by BuildAuxOutputs, without asking the dome. A dome with no entry
// reads as 0.
bool CSensormaticTelemetry::GetAuxState(S_AUX_STATE& aux)
{
    std::scoped_lock lock(PositionerLock());
    auto it = m_outputs.find(aux.deviceAddress);
    aux.mask = it == m_outputs.end() ? 0 : static_cast<uint8_t>(it->second);
    return true;
}

bool CSensormaticTelemetry::QueryAlarm(uint16_t& word, uint8_t)
{
    word = 0;
    return true;
}

bool CSensormaticTelemetry::SetCameraOverlay(const S_CAMERA_SETTINGS& settings)
{
    std::scoped_lock lock(PositionerLock());
    // Three lines of 28 characters make 84. Longer text is cut and shorter text padded with
    // blanks, so the substr for the last line, starting at 56, stays in range.
    std::string text = settings.overlayText.substr(0, 84);
    text.resize(84, ' ');
    const int rows[3] = {4, 5, 10};
    TelemetryContext* c = GetContext(settings.deviceAddress);
    // The line is the context's overlay text while its frame is built, so
    // each line is its own request run.
    bool ok = true;
    for (int line = 0; line < 3 && ok; ++line)
    {
        S_CAMERA_POSITION record;
        record.deviceAddress = settings.deviceAddress;
        // The frame sends the index as a 16-bit word, with the row in its upper byte: row 4
        // becomes 0x0400.
        record.presetIndex() = rows[line] << 8;
        c->overlayText = text.substr(static_cast<size_t>(line) * 28, 28);
        RequestQueue queue;
        queue.push_back(MakeRequest(ccSetCameraOverlay, record));
        ok = ProcessCommands(record, queue);
    }
    // Cleared on failure as well, so that no line stays behind in the shared context.
    c->overlayText.clear();
    return ok;
}

// Mode 0 turns directions into start and stop frames, modes 2 to 4 change a single axis, mode 9
// sets a whole position, and the rest goes to the base class. If the current position is needed
// and cannot be read, it fails without queuing.
bool CSensormaticTelemetry::BuildSetCameraPos(S_CAMERA_POSITION& record, RequestQueue& queue)
{
    ClampSpeeds(record);
    switch (record.mode)
    {
    case 0:
        break;
    case 9:
    {
        S_CAMERA_POSITION read = record;
        if (!ReadPosition(read))
            return false;
        // The position frame always carries an iris value, so the present one is sent back to
        // leave the iris alone.
        record.iris = read.iris;
        ClampPositions(record);
        queue.push_back(MakeRequest(ccSetCameraPos, record));
        return true;
    }
    case 2:
    case 3:
    case 4:
    {
        // The frame has no way to leave an axis out. The current position therefore fills the
        // others and one value is replaced: mode 3 takes the tilt from the record and keeps pan,
        // zoom and iris.
        S_CAMERA_POSITION read = record;
        if (!ReadPosition(read))
            return false;
        if (record.mode == 2)
            read.pan = record.pan;
        else if (record.mode == 3)
            read.tilt = record.tilt;
        else
            read.zoom = record.zoom;
        ClampPositions(read);
        queue.push_back(MakeRequest(ccSetCameraPos, read));
        return true;
    }
    default:
        return CSerialBinaryTelemetry::BuildSetCameraPos(record, queue);
    }
    TelemetryContext* c = GetContext(record.deviceAddress);
    // The queue may already hold requests, so new ones are recognised by growth and not by a
    // non-empty queue.
    const size_t before = queue.size();
    struct Axis
    {
        int32_t direction;
        int32_t& state;
        int32_t& speed;
        int32_t minusState, plusState;
        int minusStart, plusStart;
        int stopMinus, stopPlus; // the stop sent when leaving that direction
    };
    // The states and speeds are references, so the loop updates the context and the record
    // directly. State codes differ between axes; tilt has 4 for minus and 3 for plus.
    Axis axes[] = {
        {record.pan, c->panStatus, record.panSpeed, 1, 2, ccPanLeftStart, ccPanRightStart, ccPanLeftStop,
         ccPanRightStop},
        {record.tilt, c->tiltStatus, record.tiltSpeed, 4, 3, ccTiltDownStart, ccTiltUpStart, ccTiltDownStop,
         ccTiltUpStop},
        {record.zoom, c->zoomStatus, record.zoomSpeed, 5, 6, ccZoomWideStart, ccZoomTelephotoStart, ccZoomWideStop,
         ccZoomTelephotoStop},
        {record.focus, c->focusStatus, record.focusSpeed, 7, 8, ccFocusNearStart, ccFocusFarStart, ccFocusNearStop,
         ccFocusFarStop},
        {record.iris, c->irisStatus, record.irisSpeed, 10, 9, ccIrisCloseStart, ccIrisOpenStart, ccIrisCloseStop,
         ccIrisOpenStop},
    };
    for (Axis& a : axes)
    {
        if (a.direction == -1 || a.direction == 1)
        {
            bool minus = a.direction == -1;
            int32_t next = minus ? a.minusState : a.plusState;
            // A motion already under way is not started again.
            if (a.state == next)
                continue;
            // A reversal stops the old direction first: pan 1 in state 1 queues ccPanLeftStop,
            // then ccPanRightStart, and leaves state 2.
            if (a.state == (minus ? a.plusState : a.minusState))
                queue.push_back(MakeRequest(minus ? a.stopPlus : a.stopMinus, record));
            queue.push_back(MakeRequest(minus ? a.minusStart : a.plusStart, record));
            a.state = next;
        }
        else if (a.direction == 0 && a.state != 0)
        {
            queue.push_back(MakeRequest(a.state == a.minusState ? a.stopMinus : a.stopPlus, record));
            a.state = 0;
            // A stopped axis must not count in the speed choice below. If pan stops with speed 2
            // while tilt runs at 1, the maximum becomes 1 and kSlow is sent.
            a.speed = 0;
        }
    }
    // One speed frame serves pan and tilt together, so the faster of the two decides. It follows
    // the motion frames and is left out when no axis changed.
    if (queue.size() != before)
        queue.push_back(MakeRequest(std::max(record.panSpeed, record.tiltSpeed) <= 1 ? kSlow : kFast, record));
    return true;
}

// Moves the remembered outputs one step towards the wanted mask. From 5 to 3, bit 2 has to go off,
// so the first call yields 5 & 3 = 1; another call with mask 3 then yields 1 | 3 = 3. Equal masks
// queue nothing.
bool CSensormaticTelemetry::BuildAuxOutputs(S_AUX_STATE& aux, RequestQueue& queue)
{
    uint16_t old = m_outputs.count(aux.deviceAddress) ? m_outputs[aux.deviceAddress] : 0;
    uint16_t wanted = aux.mask;
    if (old == wanted)
        return true;
    // Outputs are switched off first, one request at a time.
    uint16_t result = (old & ~wanted) != 0 ? old & wanted : old | wanted;
    m_outputs[aux.deviceAddress] = result;
    // The request and the caller both see the mask of this step, which can still differ from the
    // one asked for.
    aux.mask = static_cast<uint8_t>(result);
    queue.push_back(MakeRequest(ccSetOutputs, aux));
    return true;
}

// Index 0 is logged and answered with true; other indexes give false without a log entry.
bool CSensormaticTelemetry::CheckDeviceAddress(uint32_t index)
{
    if (index != 0)
        return false;
    Log(3, "%s> Unexpected device address!", m_logPrefix.c_str());
    return true;
}
