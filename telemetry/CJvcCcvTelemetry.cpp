/*
 * Drives pan-tilt units over two wirings that share one set of frames, and reads back positions
 * whose answers vary in length. The constructor builds command and answer texts from the tables,
 * and CJvcCcvCommand encodes and decodes their variables. The Build methods queue moves and aux
 * outputs, while CreatePreset and GetCameraPos send queries and cache the results per unit in
 * m_units, under the positioner lock. Encoding a query raises a flag in the unit's context, by
 * which ReceiveResponse chooses the reader for the answer.
 */
#include "telemetry/CJvcCcvTelemetry.h"

#include "telemetry/FrameTable.h"

#include <algorithm>
#include <string>

namespace
{
enum : int
{
    JvcVlr = 40, // the answer is a position report of varying length
};
// Bit of protocolFlags that marks a pending position query: SF(JVC_VLR) in the request raises it,
// ReceiveResponse tests and clears it.
constexpr uint32_t kVlrFlag = 1;

using C = CBinaryTelemetry;

// Frames after the multi-drop head; the point-to-point frames are the same
// without it.
const FrameRow kFrames[] = {
    {C::ccPanLeftStart, "PB(0x83);PB(0x45);PB(0x01);PB(PAN_SPEED)"},
    {C::ccPanRightStart, "PB(0x83);PB(0x45);PB(0x00);PB(PAN_SPEED)"},
    {C::ccPanStop, "PB(0x82);PB(0x45);PB(0x02)"},
    {C::ccTiltUpStart, "PB(0x83);PB(0x45);PB(0x03);PB(TILT_SPEED)"},
    {C::ccTiltDownStart, "PB(0x83);PB(0x45);PB(0x04);PB(TILT_SPEED)"},
    {C::ccTiltStop, "PB(0x82);PB(0x45);PB(0x05)"},
    {C::ccZoomTelephotoStart, "PB(0x83);PB(0x45);PB(0x0c);PB(ZOOM_SPEED)"},
    {C::ccZoomWideStart, "PB(0x83);PB(0x45);PB(0x0d);PB(ZOOM_SPEED)"},
    {C::ccZoomStop, "PB(0x82);PB(0x45);PB(0x0e)"},
    {C::ccFocusFarStart, "PB(0x83);PB(0x45);PB(0x09);PB(FOCUS_SPEED)"},
    {C::ccFocusNearStart, "PB(0x83);PB(0x45);PB(0x0a);PB(FOCUS_SPEED)"},
    {C::ccFocusStop, "PB(0x82);PB(0x45);PB(0x0b)"},
    {C::ccIrisOpenStart, "PB(0x82);PB(0x45);PB(0x06)"},
    {C::ccIrisCloseStart, "PB(0x82);PB(0x45);PB(0x07)"},
    {C::ccIrisStop, "PB(0x82);PB(0x45);PB(0x08)"},
    {C::ccSetPreset, "PB(0x83);PB(0x45);PB(0x28);PB(PRESET_INDEX)"},
    {C::ccGoToPresetPosition, "PB(0x83);PB(0x42);PB(0x00);PB(PRESET_INDEX)"},
    {C::ccSetPan, "PB(0x83);PB(0x43);PB(0x04);PB(PAN_VALUE)"},
    {C::ccTest0, "PB(0x84);PB(0x43);PB(0x04);PW(PAN_VALUE)"},
    {C::ccSetTilt, "PB(0x83);PB(0x43);PB(0x05);PB(TILT_VALUE)"},
    {C::ccTest1, "PB(0x84);PB(0x43);PB(0x05);PW(TILT_VALUE)"},
    {C::ccSetZoom, "PB(0x83);PB(0x43);PB(0x02);PB(ZOOM_VALUE)"},
    {C::ccTest2, "PB(0x84);PB(0x43);PB(0x02);PW(ZOOM_VALUE)"},
    {C::ccSetFocus, "PB(0x83);PB(0x43);PB(0x03);PB(FOCUS_VALUE)"},
    {C::ccTest3, "PB(0x84);PB(0x43);PB(0x03);PW(FOCUS_VALUE)"},
    {C::ccTest4, "PB(0x82);PB(0x45);PB(0x29)"},
    {C::ccTest5, "PB(0x82);PB(0x45);PB(0x2a)"},
};

// Kept apart from kFrames because in multi-drop wiring these frames take their address from the
// aux state, through PAN_TILT_ID, not from the camera position.
const FrameRow kAuxFrames[] = {
    {C::ccAuxOn, "PB(0x83);PB(0x45);PB(AUX_OUTPUT);PB(0x01)"},
    {C::ccAuxOff, "PB(0x83);PB(0x45);PB(AUX_OUTPUT);PB(0x00)"},
};

// Position queries: key, axis code, value variable.
struct Query
{
    int id;
    const char* axis;
    const char* value;
};
// The order pan, tilt, zoom, focus must match kAxes, since GetCameraPos uses one index for both
// tables.
const Query kQueries[] = {
    {C::ccQueryPan, "0x04", "PAN_VALUE"},
    {C::ccQueryTilt, "0x05", "TILT_VALUE"},
    {C::ccQueryZoom, "0x02", "ZOOM_VALUE"},
    {C::ccQueryFocus, "0x03", "FOCUS_VALUE"},
};

// The absolute frames per axis, byte form and word form.
const int kByteForm[4] = {C::ccSetPan, C::ccSetTilt, C::ccSetZoom, C::ccSetFocus};
const int kWordForm[4] = {C::ccTest0, C::ccTest1, C::ccTest2, C::ccTest3};

// DecodeVariable indexes this with number - TmlPanValue, so the order is also tied to the
// numbering of those variables.
constexpr int32_t S_CAMERA_POSITION::*kAxes[4] = {&S_CAMERA_POSITION::pan, &S_CAMERA_POSITION::tilt,
                                                  &S_CAMERA_POSITION::zoom, &S_CAMERA_POSITION::focus};
} // namespace

CJvcCcvCommand::CJvcCcvCommand(const char* commandText, const char* responseText)
    : CBinaryCommand(commandText, responseText)
{
    RegisterVariable("JVC_VLR", JvcVlr);
}

bool CJvcCcvCommand::EncodeVariable(int number, uint32_t* value, bool* wildcard, TelemetryContext* c)
{
    const S_CAMERA_POSITION& p = c->position;
    switch (number)
    {
    // Keeps four bits of the speed and sets bit 4: speed 0 is sent as 0x10, speed 15 as 0x1F.
    case TmlPanSpeed:
        *value = (static_cast<uint32_t>(p.panSpeed) & 0x0F) | 0x10;
        return true;
    case TmlTiltSpeed:
        *value = (static_cast<uint32_t>(p.tiltSpeed) & 0x0F) | 0x10;
        return true;
    // PositionWord moves the bits above the lowest seven up by one: 300 (0x012C) becomes 0x022C.
    case TmlPanValue:
        *value = PositionWord(static_cast<uint32_t>(p.pan));
        return true;
    case TmlTiltValue:
        *value = PositionWord(static_cast<uint32_t>(p.tilt));
        return true;
    case TmlZoomValue:
        *value = PositionWord(static_cast<uint32_t>(p.zoom));
        return true;
    case TmlFocusValue:
        *value = PositionWord(static_cast<uint32_t>(p.focus));
        return true;
    case JvcVlr:
        *value = kVlrFlag;
        return true;
    default:
        return CBinaryCommand::EncodeVariable(number, value, wildcard, c);
    }
}

bool CJvcCcvCommand::DecodeVariable(int number, uint32_t* value, bool* wildcard, TelemetryContext* c,
                                    int position)
{
    uint8_t hi = 0;
    if (!ReceivedByte(c, position, &hi))
        return false;
    S_CAMERA_POSITION& p = c->position;
    switch (number)
    {
    case TmlDeviceAddress:
        // The unit's own address: an answer from another unit differs here.
        *value = p.deviceAddress;
        return true;
    case TmlPanTiltId:
        *value = c->aux.deviceAddress;
        return true;
    case TmlPanValue:
    case TmlTiltValue:
    case TmlZoomValue:
    case TmlFocusValue:
    {
        uint8_t lo = 0;
        if (!ReceivedByte(c, position + 1, &lo))
            return false;
        // The record gets the decoded position while the caller gets the raw word: bytes 0x02 and
        // 0x2C store 2 * 128 + 44 = 300 but return 0x022C.
        p.*kAxes[number - TmlPanValue] = WordPosition(hi, lo);
        *value = hi * 256u + lo;
        return true;
    }
    default:
        return CBinaryCommand::DecodeVariable(number, value, wildcard, c, position);
    }
}

CJvcCcvTelemetry::CJvcCcvTelemetry(bool managed, bool multiDrop) : m_multiDrop(multiDrop)
{
    m_managed = managed;
    m_speedLimits[0] = {0, 15};
    m_speedLimits[1] = {0, 15};
    m_speedLimits[2] = {0, 3};
    m_speedLimits[3] = {0, 3};
    m_speedLimits[5] = {1, 99};
    m_positionLimits[0] = {0, 35999};
    m_positionLimits[1] = {0, 35999};
    m_positionLimits[2] = {0, 65535};
    m_minIndex = 1;
    m_maxIndex = 99;

    const std::string unitHead = multiDrop ? "PB(0xB1);PB(0x01);PB(DEVICE_ADDRESS);" : "";
    const std::string ack = multiDrop ? "GB(0xA1);GB(0x01);GB(DEVICE_ADDRESS)" : "GB(0xA0)";
    RegisterFrames(*this, kFrames, {unitHead, "", ack});
    if (multiDrop)
        RegisterFrames(*this, kAuxFrames,
                       {"PB(0xB1);PB(0x01);PB(PAN_TILT_ID);", "", "GB(0xA1);GB(0x01);GB(PAN_TILT_ID)"});
    else
        RegisterFrames(*this, kAuxFrames, {"", "", ack});
    const std::string answerHead = multiDrop ? "GB(0xA1);GB(0x01);GB(DEVICE_ADDRESS);" : "GB(0xA0);";
    // The answer text describes the two-byte value alone; ReceivePositionAnswer converts a
    // one-byte answer to that form before matching.
    for (const Query& q : kQueries)
    {
        std::string request = unitHead + "PB(0x82);PB(0x03);PB(" + q.axis + ");SF(JVC_VLR)";
        std::string answer = answerHead + "GB(0x84);GB(0x43);GB(" + q.axis + ");GW(" + q.value + ");CF(JVC_VLR)";
        RegisterCommand(q.id, request.c_str(), answer.c_str());
    }
}

void CJvcCcvTelemetry::RegisterCommand(int id, const char* commandText, const char* responseText)
{
    AddCommand(id, std::make_unique<CJvcCcvCommand>(commandText, responseText));
}

// Creates the entry on first use with just the address and camera id taken from the record.
// References stay valid as other units are added, because std::map does not move its elements.
// Callers must hold the positioner lock.
CJvcCcvTelemetry::UnitPosition& CJvcCcvTelemetry::Unit(const S_CAMERA_POSITION& record)
{
    auto [it, created] = m_units.try_emplace(record.deviceAddress);
    if (created)
    {
        it->second.position.deviceAddress = record.deviceAddress;
        it->second.position.cameraId = record.cameraId;
    }
    return it->second;
}

// Without management it reads all four axes in one queue, unlike GetCameraPos, so the preset holds
// a position taken at one time. With feedback off it reports zeros and succeeds.
bool CJvcCcvTelemetry::CreatePreset(S_CAMERA_POSITION& record)
{
    if (m_managed)
        return CreateManagedPreset(record);
    if (!m_feedbackEnabled)
    {
        record.pan = record.tilt = record.zoom = record.focus = record.iris = 0;
        return true;
    }
    std::scoped_lock lock(PositionerLock());
    UnitPosition& unit = Unit(record);
    // Starts from the cached position, so an axis without an answer keeps its last known value
    // when the fields are copied back, which happens even if ok is false.
    S_CAMERA_POSITION work = unit.position;
    RequestQueue queue;
    for (const Query& q : kQueries)
        queue.push_back(MakeRequest(q.id, work));
    bool ok = ProcessCommands(work, queue);
    for (auto axis : kAxes)
        unit.position.*axis = work.*axis;
    for (auto axis : kAxes)
        record.*axis = unit.position.*axis;
    // There is no iris query, so this is whatever the cache holds.
    record.iris = unit.position.iris;
    return ok;
}

bool CJvcCcvTelemetry::SetPreset(S_CAMERA_POSITION& record)
{
    if (!m_managed)
    {
        // BuildSetCameraPos treats mode 7 as an absolute move, so an unmanaged preset is recalled
        // by its coordinates, not by an index in the unit.
        record.mode = 7;
        return SetCameraPos(record);
    }
    return SetManagedPreset(
        record, "JVC CCV telemetry warning: preset index: %d not found for device: %d. Trying to set anyway.");
}

// Sends nothing to the unit: a managed index is taken out of the register, and an index that is
// not there still counts as success.
bool CJvcCcvTelemetry::DeletePreset(S_CAMERA_POSITION& record)
{
    if (!m_managed)
        return true;
    std::scoped_lock lock(PositionerLock());
    if (IsPresetRegistered(record))
        DeletePresetIndex(record);
    else
        Log(3, "JVC CCV telemetry warning: preset index not found PTU:%d NDX:%d. Trying to delete anyway.",
            static_cast<int>(record.deviceAddress), record.presetIndex());
    return true;
}

// Asks for one axis per call to keep a poll to one exchange; four calls go through pan, tilt, zoom
// and focus, and the remaining fields come from the cache.
bool CJvcCcvTelemetry::GetCameraPos(S_CAMERA_POSITION& record)
{
    if (!m_feedbackEnabled)
    {
        record.pan = record.tilt = record.zoom = record.focus = record.iris = 0;
        return true;
    }
    std::scoped_lock lock(PositionerLock());
    UnitPosition& unit = Unit(record);
    if (unit.nextAxis > 3)
        unit.nextAxis = 0;
    // Advances before the exchange, so an axis that fails waits for its next turn and does not
    // hold up the others.
    int axis = unit.nextAxis++;
    S_CAMERA_POSITION work = unit.position;
    RequestQueue queue;
    queue.push_back(MakeRequest(kQueries[axis].id, work));
    bool ok = ProcessCommands(work, queue);
    if (ok)
        unit.position.*kAxes[axis] = work.*kAxes[axis];
    for (auto a : kAxes)
        record.*a = unit.position.*a;
    record.iris = unit.position.iris;
    return ok;
}

bool CJvcCcvTelemetry::CameraMenuControl(const S_CAMERA_POSITION& record)
{
    int code = record.mode;
    if (RefuseMenuAction(code))
        return false;
    std::scoped_lock lock(PositionerLock());
    S_CAMERA_POSITION copy = record;
    RequestQueue queue;
    // Each arrow action is a start frame followed at once by its stop, which gives a single step
    // instead of leaving the unit turning.
    auto add = [&](std::initializer_list<int> ids)
    {
        for (int id : ids)
            queue.push_back(MakeRequest(id, copy));
    };
    const char* text;
    switch (code)
    {
    case 12:
        add({ccTiltUpStart, ccTiltStop});
        text = "Camera menu up PTU:%d";
        break;
    case 13:
        add({ccTiltDownStart, ccTiltStop});
        text = "Camera menu down PTU:%d";
        break;
    case 14:
        add({ccPanLeftStart, ccPanStop});
        text = "Left camera menu PTU:%d";
        break;
    case 15:
        add({ccPanRightStart, ccPanStop});
        text = "Right camera menu PTU:%d";
        break;
    case 16:
        add({ccTest5});
        text = "Select camera menu PTU:%d";
        break;
    default:
        add({ccTest4});
        text = "Enter camera menu PTU:%d";
        break;
    }
    Log(3, text, static_cast<int>(record.deviceAddress));
    return ProcessCommands(copy, queue);
}

// Chooses frames by mode: 2 to 5 set pan, tilt, zoom or focus alone, 7 and 9 set all four, 0
// starts and stops movement, and the rest goes to the base class.
bool CJvcCcvTelemetry::BuildSetCameraPos(S_CAMERA_POSITION& record, RequestQueue& queue)
{
    ClampSpeeds(record);
    if (record.mode == 2 || record.mode == 3 || record.mode == 4 || record.mode == 5)
    {
        queue.push_back(MakeRequest(kByteForm[record.mode - 2], record));
        return true;
    }
    if (record.mode == 7 || record.mode == 9)
    {
        // The target counts as the position at once; GetCameraPos returns it for each axis until a
        // query replaces it.
        Unit(record).position = record;
        // The form is chosen per axis: pan 100 uses ccSetPan, pan 5000 uses ccTest0.
        for (int axis = 0; axis < 4; ++axis)
            queue.push_back(MakeRequest(record.*kAxes[axis] <= 128 ? kByteForm[axis] : kWordForm[axis], record));
        return true;
    }
    if (record.mode != 0)
        return CSerialBinaryTelemetry::BuildSetCameraPos(record, queue);

    // Only changes are sent: the last state per axis is in the context, the
    // last speeds of pan, tilt, zoom and focus in DATA0 to DATA3.
    TelemetryContext* c = GetContext(record.deviceAddress);
    // A row gives direction, stored state, the state codes for minus and plus, the three frames,
    // then the speed and its stored copy. Iris frames carry no speed, so that row ends early.
    QueueMotionChanges(
        record, queue,
        {{record.pan, c->panStatus, 1, 2, ccPanLeftStart, ccPanRightStart, ccPanStop, record.panSpeed, &c->data[0]},
         {record.tilt, c->tiltStatus, 4, 3, ccTiltDownStart, ccTiltUpStart, ccTiltStop, record.tiltSpeed, &c->data[1]},
         {record.zoom, c->zoomStatus, 5, 6, ccZoomWideStart, ccZoomTelephotoStart, ccZoomStop, record.zoomSpeed,
          &c->data[2]},
         {record.focus, c->focusStatus, 7, 8, ccFocusNearStart, ccFocusFarStart, ccFocusStop, record.focusSpeed,
          &c->data[3]},
         {record.iris, c->irisStatus, 10, 9, ccIrisCloseStart, ccIrisOpenStart, ccIrisStop}},
        [&](int stopFrame) { queue.push_back(MakeRequest(stopFrame, record)); });
    return true;
}

// All three outputs are sent on each call, changed or not. The copy's mask carries an output code
// instead of the bit set: mask 5 gives 25 on, 26 off, 27 on.
bool CJvcCcvTelemetry::BuildAuxOutputs(S_AUX_STATE& aux, RequestQueue& queue)
{
    for (int bit = 0; bit < 3; ++bit)
    {
        S_AUX_STATE copy = aux;
        copy.mask = static_cast<uint8_t>(25 + bit);
        queue.push_back(MakeRequest((aux.mask >> bit) & 1 ? ccAuxOn : ccAuxOff, copy));
    }
    return true;
}

// Overriding just one overload would hide the other for calls made on this class, so this one
// passes straight on to the base reader.
void CJvcCcvTelemetry::ReceiveResponse(S_COMMAND_REQUEST& request, S_AUX_STATE& aux)
{
    CSerialBinaryTelemetry::ReceiveResponse(request, aux);
}

void CJvcCcvTelemetry::ReceiveResponse(S_COMMAND_REQUEST& request, S_CAMERA_POSITION& record)
{
    TelemetryContext* c = GetContext(record.deviceAddress);
    if ((c->protocolFlags & kVlrFlag) == 0)
    {
        CSerialBinaryTelemetry::ReceiveResponse(request, record);
        return;
    }
    // Cleared before reading, since the reader may throw and a flag left set would send the next
    // command's acknowledgement to the wrong reader.
    c->protocolFlags &= ~kVlrFlag;
    ReceivePositionAnswer(request, record);
}

void CJvcCcvTelemetry::ReceivePositionAnswer(S_COMMAND_REQUEST& request, S_CAMERA_POSITION& record)
{
    if (request.command->GetResponseBits() / 8 > 32775)
        throw CBTError{4, "Wrong response size"};
    // Size of the shorter answer, with a one-byte value. Asking for the longer one first would run
    // into the timeout whenever the unit sends the short form.
    const int head = m_multiDrop ? 7 : 5;
    const int lengthAt = m_multiDrop ? 3 : 1;
    uint8_t frame[8] = {};
    if (Receive(frame, head, m_responseTimeoutMs) < head)
        throw CBTError{3, "Can not receive response"};
    if (frame[lengthAt] == 0x83)
    {
        // A one-byte value: rewrite to the word form.
        frame[lengthAt] = 0x84;
        // Point-to-point example: A0 83 43 04 2C becomes A0 84 43 04 00 2C, which fits the
        // registered answer text.
        frame[head] = frame[head - 1];
        frame[head - 1] = 0x00;
    }
    else if (Receive(frame + head, 1, m_responseTimeoutMs) < 1)
        throw CBTError{3, "Can not receive response"};
    TelemetryContext* c = GetContext(record.deviceAddress);
    c->SetResponse(frame, head + 1);
    // Decoding writes to the context's position and compares addresses with it, so the record goes
    // in first and is copied back only after the whole answer has matched.
    c->position = record;
    uint32_t index = 0;
    if (request.command->InterpreteResponse(c, &index) != TmlResponseOk)
        throw CBTError{4, "Incorrect response"};
    record = c->position;
    uint8_t extra = 0;
    // Reads on until the line falls silent, so that stray bytes are not taken for the start of the
    // next answer.
    while (ReceiveByte(&extra, 250))
    {
    }
}
