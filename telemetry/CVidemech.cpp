/*
 * Exchanges frames of mostly hexadecimal characters closed by an XOR checksum. Requests and
 * replies are text templates registered in the constructor; the command class converts their named
 * fields between numbers and characters, and operations queue requests that ProcessCommands runs
 * with retries. The device context carries motion states, iris state and output bits from one
 * operation to the next, because a motion frame restates them all. GetCameraPos converts the raw
 * coordinates and SetCameraPos reverses this, so callers see plain values.
 */
#include "telemetry/CVidemech.h"

#include "telemetry/FrameTable.h"

namespace
{
// kNames follows this order and the command's constructor pairs the two by offset, so both lists
// and its count of 14 have to change together.
enum : int
{
    VmDeviceAddress = 40,
    VmPanTiltId,
    VmPan,
    VmTilt,
    VmZoom,
    VmFocus,
    VmPanStopped,
    VmTiltStopped,
    VmZoomStopped,
    VmFocusStopped,
    VmAuxOutput,
    VmPresetIndex,
    VmIrisStatus,
    VmControlFlag,
};
const char* const kNames[] = {"VM_DEVICE_ADDRESS", "VM_PAN_TILT_ID", "VM_PAN", "VM_TILT", "VM_ZOOM",
                              "VM_FOCUS", "VM_PAN_STOPPED", "VM_TILT_STOPPED", "VM_ZOOM_STOPPED",
                              "VM_FOCUS_STOPPED", "VM_AUX_OUTPUT", "VM_PRESET_INDEX", "VM_IRIS_STATUS",
                              "VM_CONTROL_FLAG"};

// The manual-iris byte among the context's protocol bytes.
uint8_t& ManualIris(TelemetryContext* c)
{
    return c->protocolBytes1[1];
}

// Packs hexadecimal digits as characters, the first in the highest byte: 0x2F with two digits
// gives 0x3246, the characters '2' and 'F'. Four digits fill the 32 bits, so more would lose the
// leading ones.
uint32_t HexChars(uint32_t value, int digits)
{
    uint32_t out = 0;
    for (int i = digits - 1; i >= 0; --i)
        out = out << 8 | static_cast<uint8_t>("0123456789ABCDEF"[(value >> (4 * i)) & 0xF]);
    return out;
}

using C = CBinaryTelemetry;
const char kHead[] = "PB(10);PW(VM_DEVICE_ADDRESS);";
std::string Answer(const char* letter)
{
    return std::string("GB(10);GW(VM_DEVICE_ADDRESS);GB('0');GB('9');GB(VM_CONTROL_FLAG);GB('") + letter +
           "');GB('0');CRC(0)";
}
} // namespace

CVidemechCommand::CVidemechCommand(const char* commandText, const char* responseText)
    : CBinaryCommand(commandText, responseText)
{
    for (int i = 0; i < 14; ++i)
        RegisterVariable(kNames[i], VmDeviceAddress + i);
}

bool CVidemechCommand::EncodeVariable(int number, uint32_t* value, bool* wildcard, TelemetryContext* c)
{
    const S_CAMERA_POSITION& p = c->position;
    switch (number)
    {
    case VmDeviceAddress:
        *value = HexChars(p.deviceAddress & 0xFF, 2);
        return true;
    // Alarm and output requests take their address from the aux state, not from the position
    // record.
    case VmPanTiltId:
        *value = HexChars(c->aux.deviceAddress & 0xFF, 2);
        return true;
    case VmPan:
        *value = HexChars(static_cast<uint32_t>(p.pan) & 0xFFFF, 4);
        return true;
    case VmTilt:
        *value = HexChars(static_cast<uint32_t>(p.tilt) & 0xFFFF, 4);
        return true;
    case VmZoom:
        *value = HexChars(static_cast<uint32_t>(p.zoom) & 0xFFFF, 4);
        return true;
    case VmFocus:
        *value = HexChars(static_cast<uint32_t>(p.focus) & 0xFFFF, 4);
        return true;
    // Despite the name, the bit is 1 while the axis has a motion state and 0 when it is still. The
    // next three work alike.
    case VmPanStopped:
        *value = c->panStatus != 0;
        return true;
    case VmTiltStopped:
        *value = c->tiltStatus != 0;
        return true;
    case VmZoomStopped:
        *value = c->zoomStatus != 0;
        return true;
    case VmFocusStopped:
        *value = c->focusStatus != 0;
        return true;
    case VmAuxOutput:
        *value = HexChars(c->aux.mask, 2);
        return true;
    case VmPresetIndex:
        *value = HexChars(static_cast<uint32_t>(p.presetIndex()) & 0xFF, 2);
        return true;
    case VmIrisStatus:
    {
        // A zoom speed above 0 adds 0x02. The manual byte is tested first and so hides the iris
        // motion. With zoom speed 1, no manual byte and iris state 9 the result is 0x88 | 0x02 |
        // 0xA8 = 0xAA, sent as "AA".
        uint32_t b = 0x88 | (p.zoomSpeed > 0 ? 0x02 : 0);
        b |= ManualIris(c) ? 0xB8 : c->irisStatus == 9 ? 0xA8 : c->irisStatus == 10 ? 0x98 : 0x88;
        *value = HexChars(b, 2);
        return true;
    }
    case VmControlFlag:
        *value = '6';
        return true;
    default:
        return CBinaryCommand::EncodeVariable(number, value, wildcard, c);
    }
}

bool CVidemechCommand::DecodeVariable(int number, uint32_t* value, bool* wildcard, TelemetryContext* c, int position)
{
    // Reads hexadecimal characters of the answer: *field gets the number and *chars the characters
    // as received, so "1A" gives 0x1A and 0x3141. A missing byte or a character outside 0-9 and
    // A-F, lower case included, fails.
    auto read = [&](int digits, uint32_t* field, uint32_t* chars)
    {
        *field = 0;
        *chars = 0;
        for (int i = 0; i < digits; ++i)
        {
            uint8_t ch = 0;
            if (!ReceivedByte(c, position + i, &ch))
                return false;
            int d = ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10 : -1;
            if (d < 0)
                return false;
            *field = *field << 4 | static_cast<uint32_t>(d);
            *chars = *chars << 8 | ch;
        }
        return true;
    };
    uint32_t field = 0;
    S_CAMERA_POSITION& p = c->position;
    switch (number)
    {
    // Replies are expected to carry 'E' where requests carry '6'; the received byte is not read
    // here.
    case VmControlFlag:
        *value = 'E';
        return true;
    case VmDeviceAddress:
    case VmPanTiltId:
    case VmAuxOutput:
        if (!read(2, &field, value))
            return false;
        if (number == VmDeviceAddress)
            p.deviceAddress = field;
        else if (number == VmPanTiltId)
            c->aux.deviceAddress = field;
        else
            c->aux.mask = static_cast<uint8_t>(field);
        return true;
    case VmPan:
    case VmTilt:
    case VmZoom:
    case VmFocus:
        if (!read(4, &field, value))
            return false;
        (number == VmPan ? p.pan : number == VmTilt ? p.tilt : number == VmZoom ? p.zoom : p.focus) =
            static_cast<int32_t>(field);
        return true;
    default:
        return CBinaryCommand::DecodeVariable(number, value, wildcard, c, position);
    }
}

// Appends the XOR of the bytes before it with the top bit set, so a result of 0x35 is written as
// 0xB5. Bytes added after it would not be covered, so it ends the templates. A partly filled byte
// makes it fail.
bool CVidemechCommand::ExecCRC(TelemetryContext* c, TmlOp&, CBitStream& s)
{
    if (s.PendingBits() != 0)
        return false;
    // Done before the sum, so that received bytes matched by wildcards count in it.
    TakeReceivedWildcards(c, s);
    uint8_t x = 0;
    for (const auto& item : s.Items())
        x ^= item.byte;
    return s.PutByte(0x80u | x, false);
}

CVidemech::CVidemech(bool hardwarePresets) : m_hardwarePresets(hardwarePresets)
{
    m_managed = true;
    m_speedLimits[0] = {0, 255};
    m_speedLimits[1] = {0, 255};
    m_speedLimits[2] = {0, 1};
    m_speedLimits[3] = {0, 1};
    m_speedLimits[4] = {0, 1};
    m_speedLimits[5] = {1, 119};
    for (int axis = 0; axis < 4; ++axis)
        m_positionLimits[axis] = {0, 65535};
    m_minIndex = 1;
    m_maxIndex = 119;
    const std::string head = kHead;
    auto reg = [&](int id, const std::string& body, const std::string& answer)
    { RegisterCommand(id, (head + body).c_str(), answer.c_str()); };
    // The two digits after the address give the length of the whole frame: this request has 1 + 2
    // + 2 + 1 + 1 + 1 = 8 bytes and its answer 24, which is 18h. A changed template needs a new
    // length.
    reg(ccGetCameraPos, "PBH(08h);PB(VM_CONTROL_FLAG);PB('i');CRC(0)",
        "GB(10);GW(VM_DEVICE_ADDRESS);GB('1');GB('8');GB(VM_CONTROL_FLAG);GB('i');GDW(VM_PAN);GDW(VM_TILT);"
        "GDW(VM_ZOOM);GDW(VM_FOCUS);CRC(0)");
    reg(ccSetCameraPos, "PBH(18h);PB(VM_CONTROL_FLAG);PB('h');PDW(VM_PAN);PDW(VM_TILT);PDW(VM_ZOOM);PDW(VM_FOCUS);CRC(0)",
        Answer("h"));
    // The length is decimal here: 18 bytes. The eight bits after 'G' are pairs of motion and
    // direction, with pan last: panning right makes that pair 11, panning left 10.
    reg(ccSetPTZF,
        "PBH(18);PB(VM_CONTROL_FLAG);PB('G');Pbh(1:VM_FOCUS_STOPPED);Pbh(1:FOCUS_FAR_STATUS);Pbh(1:VM_ZOOM_STOPPED);"
        "Pbh(1:ZOOM_WIDE_STATUS);Pbh(1:VM_TILT_STOPPED);Pbh(1:TILT_DOWN_STATUS);Pbh(1:VM_PAN_STOPPED);"
        "Pbh(1:PAN_RIGHT_STATUS);PW(VM_IRIS_STATUS);PW(VM_AUX_OUTPUT);PBH(PAN_SPEED);PBH(TILT_SPEED);CRC(0)",
        Answer("G"));
    RegisterCommand(ccQueryAlarm, "PB(10);PW(VM_PAN_TILT_ID);PBH(08h);PB(VM_CONTROL_FLAG);PB('U');CRC(0)",
                    "GB(10);GW(VM_PAN_TILT_ID);GB('0');GB('A');GB(VM_CONTROL_FLAG);GB('U');GW(VM_AUX_OUTPUT);CRC(0)");
    RegisterCommand(ccSetOutputs,
                    "PB(10);PW(VM_PAN_TILT_ID);PBH(0Ch);PB(VM_CONTROL_FLAG);PB('f');PW(VM_IRIS_STATUS);"
                    "PW(VM_AUX_OUTPUT);CRC(0)",
                    "GB(10);GW(VM_PAN_TILT_ID);GB('0');GB('9');GB(VM_CONTROL_FLAG);GB('f');GB('0');CRC(0)");
    reg(ccSetPreset, "PBH(0Ah);PB(VM_CONTROL_FLAG);PB('M');PW(VM_PRESET_INDEX);CRC(0)", Answer("M"));
    reg(ccGoToPresetPosition, "PBH(0Ah);PB(VM_CONTROL_FLAG);PB('L');PW(VM_PRESET_INDEX);CRC(0)", Answer("L"));
    const struct
    {
        int id;
        char key;
    } menus[] = {{ccEnterCameraMenu, '5'}, {ccSelectCameraMenu, '0'}, {ccUpCameraMenu, '1'},
                 {ccDownCameraMenu, '2'},  {ccLeftCameraMenu, '4'},   {ccRightCameraMenu, '3'}};
    for (const auto& m : menus)
        reg(m.id, std::string("PBH(09h);PB(VM_CONTROL_FLAG);PB('g');PB('") + m.key + "');CRC(0)", Answer("g"));
}

void CVidemech::RegisterCommand(int id, const char* commandText, const char* responseText)
{
    AddCommand(id, std::make_unique<CVidemechCommand>(commandText, responseText));
}

// Without hardware presets a preset is only the current position, read here and replayed by
// SetPreset.
bool CVidemech::CreatePreset(S_CAMERA_POSITION& record)
{
    return m_hardwarePresets ? CreateManagedPreset(record) : GetCameraPos(record);
}

bool CVidemech::SetPreset(S_CAMERA_POSITION& record)
{
    if (!m_hardwarePresets)
    {
        record.mode = 7;
        return SetCameraPos(record);
    }
    std::scoped_lock lock(PositionerLock());
    // An unknown index is logged but does not stop the recall.
    if (!IsPresetRegistered(record))
        Log(3, "Videmech2 warning: preset index not found PTU:%d NDX:%d. Trying to set anyway.",
            static_cast<int>(record.deviceAddress), record.presetIndex());
    return CSerialBinaryTelemetry::SetPreset(record);
}

bool CVidemech::DeletePreset(S_CAMERA_POSITION& record)
{
    std::scoped_lock lock(PositionerLock());
    DeletePresetIndex(record);
    return true;
}

bool CVidemech::GetCameraPos(S_CAMERA_POSITION& record)
{
    // With feedback disabled the record stays as it was and the call still succeeds.
    if (!m_feedbackEnabled)
        return true;
    std::scoped_lock lock(PositionerLock());
    RequestQueue queue;
    queue.push_back(MakeRequest(ccGetCameraPos, record));
    if (!ProcessCommands(record, queue))
        return false;
    // The receiver keeps flags in the top bits of tilt and focus, and zoom
    // 256 units off.
    record.tilt &= 0x0FFF;
    record.focus &= 0x0FFF;
    // The inner casts restore the sign: raw 65336 is -200 and becomes 56, while raw 256 becomes
    // 512.
    record.zoom = static_cast<int16_t>(static_cast<uint16_t>(record.zoom)) + 256;
    return true;
}

bool CVidemech::SetCameraPos(const S_CAMERA_POSITION& record)
{
    S_CAMERA_POSITION copy = record;
    // Reverses the conversion of GetCameraPos on a copy; mode 0 is left out because its fields are
    // directions. Tilt 0x0123 becomes 0xF123. Zoom 56 becomes -200 and is masked to 65336, since
    // the later clamp to 0..65535 would turn a negative value into 0.
    if (copy.mode != 0)
    {
        copy.tilt |= 0xF000;
        copy.focus |= 0xF000;
        copy.zoom = (copy.zoom - 256) & 0xFFFF;
    }
    return CSerialBinaryTelemetry::SetCameraPos(copy);
}

bool CVidemech::CameraMenuControl(const S_CAMERA_POSITION& record)
{
    const struct
    {
        int code;
        int id;
        const char* text;
    } menus[] = {{10, ccEnterCameraMenu, "Enter camera menu PTU:%d"}, {11, ccEnterCameraMenu, "Enter camera menu PTU:%d"},
                 {12, ccUpCameraMenu, "Camera menu up PTU:%d"},        {13, ccDownCameraMenu, "Camera menu down PTU:%d"},
                 {14, ccLeftCameraMenu, "Left camera menu PTU:%d"},    {15, ccRightCameraMenu, "Right camera menu PTU:%d"},
                 {16, ccSelectCameraMenu, "Select camera menu PTU:%d"}};
    // Codes 10 and 11 send the same frame. A code outside the table, such as 17, falls through to
    // the error below.
    for (const auto& m : menus)
        if (m.code == record.mode)
        {
            std::scoped_lock lock(PositionerLock());
            Log(3, m.text, static_cast<int>(record.deviceAddress));
            S_CAMERA_POSITION copy = record;
            RequestQueue queue;
            queue.push_back(MakeRequest(m.id, copy));
            return ProcessCommands(copy, queue);
        }
    m_lastError = 1;
    Log(3, "CameraMenuControl> Command NOT supported (%u)", static_cast<unsigned>(record.mode));
    return false;
}

// Sends two output commands in order, 0x02 and then 0x40 as the wiper mode says; if the first
// fails, the second is not sent.
bool CVidemech::SetWiper(const S_CAMERA_SETTINGS& settings)
{
    S_AUX_STATE aux;
    aux.deviceAddress = settings.deviceAddress;
    aux.mask = 0x02;
    if (!SetAuxState(aux))
        return false;
    aux.switchOn = static_cast<uint8_t>(settings.wiperMode);
    aux.mask = 0x40;
    return SetAuxState(aux);
}

bool CVidemech::SetWasher(const S_CAMERA_SETTINGS& settings)
{
    S_AUX_STATE aux;
    aux.deviceAddress = settings.deviceAddress;
    // Output 0x02 is switched on whatever the washer mode is; only 0x20 follows the mode.
    aux.switchOn = 1;
    aux.mask = 0x02;
    if (!SetAuxState(aux))
        return false;
    aux.switchOn = static_cast<uint8_t>(settings.washerMode);
    aux.mask = 0x20;
    return SetAuxState(aux);
}

bool CVidemech::AutoIris(const S_CAMERA_SETTINGS& settings)
{
    if (settings.autoIrisMode != 1 && settings.autoIrisMode != 3)
    {
        m_lastError = 2;
        Log(3, "AutoIris error: Wrong argument (%d)", settings.autoIrisMode);
        return false;
    }
    std::scoped_lock lock(PositionerLock());
    TelemetryContext* c = GetContext(settings.deviceAddress);
    // Output bit 0 and the manual byte are set opposite to each other: mode 1 sets the bit and
    // clears the byte, mode 3 does the reverse. Both stay in the context because later motion
    // frames encode them.
    if (settings.autoIrisMode == 1)
    {
        c->auxOutputs |= 1;
        ManualIris(c) = 0;
    }
    else
    {
        c->auxOutputs = static_cast<uint16_t>(c->auxOutputs & ~1u);
        ManualIris(c) = 1;
    }
    c->irisStatus = 0;
    S_AUX_STATE aux;
    aux.deviceAddress = settings.deviceAddress;
    // Output bytes go out with bit 7 set, here as in the two Build methods: outputs 0x05 become
    // 0x85.
    aux.mask = static_cast<uint8_t>((c->auxOutputs & 0xFF) | 0x80);
    RequestQueue queue;
    queue.push_back(MakeRequest(ccSetOutputs, aux));
    return ProcessCommands(aux, queue);
}

bool CVidemech::BuildSetCameraPos(S_CAMERA_POSITION& record, RequestQueue& queue)
{
    ClampSpeeds(record);
    if (record.mode == 7)
    {
        ClampPositions(record);
        queue.push_back(MakeRequest(ccSetCameraPos, record));
        return true;
    }
    if (record.mode != 0)
        return CSerialBinaryTelemetry::BuildSetCameraPos(record, queue);
    TelemetryContext* c = GetContext(record.deviceAddress);
    // Direction -1 or 1 sets the motion state, 0 clears state and speed, and another value leaves
    // both unchanged.
    auto axis = [](int32_t direction, int32_t& state, int32_t minus, int32_t plus, int32_t& speed)
    {
        if (direction == -1 || direction == 1)
            state = direction == -1 ? minus : plus;
        else if (direction == 0)
        {
            state = 0;
            speed = 0;
        }
    };
    axis(record.pan, c->panStatus, 1, 2, record.panSpeed);
    axis(record.tilt, c->tiltStatus, 4, 3, record.tiltSpeed);
    // A stopped zoom has its speed cleared, and VM_IRIS_STATUS tests that speed, so its 0x02 bit
    // goes out as 0.
    axis(record.zoom, c->zoomStatus, 5, 6, record.zoomSpeed);
    axis(record.focus, c->focusStatus, 7, 8, record.focusSpeed);
    // Moving the iris clears the manual byte, which would otherwise hide the direction in
    // VM_IRIS_STATUS, and sets output bit 0 as AutoIris does for mode 1.
    if (record.iris == -1 || record.iris == 1)
    {
        c->irisStatus = record.iris == -1 ? 10 : 9;
        c->auxOutputs |= 1;
        ManualIris(c) = 0;
    }
    else if (record.iris == 0)
    {
        c->irisStatus = 0;
        record.irisSpeed = 0;
    }
    // The motion frame also carries the output byte, so the cached outputs are copied in; without
    // this a move would send whatever mask the context last held.
    c->aux.switchOn = 0;
    c->aux.mask = static_cast<uint8_t>((c->auxOutputs & 0xFF) | 0x80);
    c->aux.deviceAddress = record.deviceAddress;
    queue.push_back(MakeRequest(ccSetPTZF, record));
    return true;
}

bool CVidemech::BuildAuxOutputs(S_AUX_STATE& aux, RequestQueue& queue)
{
    // Changes the mask in the caller's aux state.
    aux.mask |= 0x80;
    queue.push_back(MakeRequest(ccSetOutputs, aux));
    return true;
}

bool CVidemech::ProcessCommands(S_AUX_STATE& aux, RequestQueue& queue)
{
    // Both overloads pass the same count, so output and position requests are retried alike.
    return ProcessWithRetries(aux, queue, 4);
}

bool CVidemech::ProcessCommands(S_CAMERA_POSITION& record, RequestQueue& queue)
{
    return ProcessWithRetries(record, queue, 4);
}
