/*
 * Drives MIC300 domes by filling text frame templates from the state kept per device address and
 * by reading answers back into that state. The constructor registers the templates, and
 * CMic300Command supplies their variables and checksum. Wiper, washer, lamp, focus and iris
 * setters change a bit of the context's protocol flags, while BuildSetCameraPos stores motion
 * states; both then send the same status frame, which is encoded from the whole context. State
 * must therefore be stored before a frame is processed. Extended parameters run from one handler
 * table that serves listing, reading and writing.
 */
#include "telemetry/CMic300Telemetry.h"

#include "telemetry/FrameTable.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <vector>

namespace
{
// The order must match kVariableNames, because the command constructor registers name i under 40 +
// i: MIC_ZOOM_STATUS has index 1 and so number 41.
enum : int
{
    MicFocusStatus = 40,
    MicZoomStatus,
    MicPanStatus,
    MicTiltStatus,
    MicIrisStatus,
    MicAutofocusStatus,
    MicWiperStatus,
    MicWasherStatus,
    MicLampStatus,
    MicPanHi,
    MicPanLo,
    MicTiltHi,
    MicTiltLo,
    MicZoomHi,
    MicZoomLo,
    MicControlFlag,
    MicSof,
    MicFastZoom,
    MicFrameIntegration,
    MicBacklight,
    MicDigitalZoom,
    MicWhiteBalance,
};

const char* const kVariableNames[] = {
    "MIC_FOCUS_STATUS", "MIC_ZOOM_STATUS", "MIC_PAN_STATUS",  "MIC_TILT_STATUS",  "MIC_IRIS_STATUS",
    "MIC_AUTOFOCUS_STATUS", "MIC_WIPER_STATUS", "MIC_WASHER_STATUS", "MIC_LAMP_STATUS", "MIC_PAN_HI",
    "MIC_PAN_LO", "MIC_TILT_HI", "MIC_TILT_LO", "MIC_ZOOM_HI", "MIC_ZOOM_LO", "MIC_CONTROL_FLAG", "MIC_SOF",
    "MIC_FAST_ZOOM", "MIC_FRAME_INTEGRATION", "MIC_BACKLIGHT", "MIC_DIGITAL_ZOOM", "MIC_WHITE_BALANCE",
};
// Catches a name or number added on one side only (61 - 40 + 1 = 22 entries). It relies on
// MicWhiteBalance staying last and does not notice two swapped names.
static_assert(std::size(kVariableNames) == MicWhiteBalance - MicFocusStatus + 1);

// Positions go out as a hexadecimal digit of the high byte and the low
// byte (which PBH writes as two digits).
using F = FieldSource;
// Pan 1000 is 3E8h: the high byte goes out as the single digit '3' and the low byte as "E8".
const FieldVariable kFields[] = {
    {"MIC_PAN_HI", MicPanHi, F::Pan, 8, 0, 0xF, 0, FieldForm::Hex}, {"MIC_PAN_LO", MicPanLo, F::Pan, 0},
    {"MIC_TILT_HI", MicTiltHi, F::Tilt, 8, 0, 0xF, 0, FieldForm::Hex}, {"MIC_TILT_LO", MicTiltLo, F::Tilt, 0},
    {"MIC_ZOOM_HI", MicZoomHi, F::Zoom, 8, 0, 0xF, 0, FieldForm::Hex}, {"MIC_ZOOM_LO", MicZoomLo, F::Zoom, 0},
};

// These two ids share the id space of the cc commands in kFrames, so they must differ from each id
// used there.
constexpr int kColdStart = 114;
constexpr int kSelfTest = 115;

using C = CBinaryTelemetry;
// Each row holds an id, the command template and the answer template. The number after the address
// is the length of the whole frame, checksum included, and must follow any change of fields.
// ccGetCameraPos counts 1 line feed, 2 address digits, 2 length digits, control character, letter
// and checksum: 8. In answers the length is matched as characters: 3039h is "09", 9 bytes, and
// 3134h is "14", hexadecimal for 20 bytes.
const FrameRow kFrames[] = {
    {C::ccSetPTZF,
     "PB(0Ah);PBH(DEVICE_ADDRESS);PBH(18);PB(MIC_CONTROL_FLAG);PB('G');Pbh(2:MIC_FOCUS_STATUS);"
     "Pbh(2:MIC_ZOOM_STATUS);Pbh(2:MIC_TILT_STATUS);Pbh(2:MIC_PAN_STATUS);Pbh(1:MIC_FRAME_INTEGRATION);Pbh(1:0);"
     "Pbh(2:MIC_IRIS_STATUS);Pbh(2:0);Pbh(1:MIC_FAST_ZOOM);Pbh(1:0);Pbh(1:1);Pbh(1:MIC_WIPER_STATUS);"
     "Pbh(1:MIC_WASHER_STATUS);Pbh(2:MIC_LAMP_STATUS);Pbh(2:0);Pbh(1:MIC_AUTOFOCUS_STATUS);PBH(PAN_SPEED);"
     "PBH(TILT_SPEED);CRC(0)",
     "GB(MIC_SOF);PBH(DEVICE_ADDRESS);GW(3039h);GB(ANY_VALUE);GB('G');GB('0');CRC(0)"},
    {C::ccSetPreset, "PB(0Ah);PBH(DEVICE_ADDRESS);PBH(10);PB(MIC_CONTROL_FLAG);PB('M');PBH(PRESET_INDEX);CRC(0)",
     "GB(MIC_SOF);PBH(DEVICE_ADDRESS);GW(3039h);GB(ANY_VALUE);GB('M');GB('0');CRC(0)"},
    {C::ccGoToPresetPosition,
     "PB(0Ah);PBH(DEVICE_ADDRESS);PBH(10);PB(MIC_CONTROL_FLAG);PB('L');PBH(PRESET_INDEX);CRC(0)",
     "GB(MIC_SOF);PBH(DEVICE_ADDRESS);GW(3039h);GB(ANY_VALUE);GB('L');GB('0');CRC(0)"},
    {C::ccSetCameraPos,
     "PB(0Ah);PBH(DEVICE_ADDRESS);PBH(20);PB(MIC_CONTROL_FLAG);PB('N');PB(MIC_PAN_HI);PBH(MIC_PAN_LO);"
     "PB(MIC_TILT_HI);PBH(MIC_TILT_LO);PB(MIC_ZOOM_HI);PBH(MIC_ZOOM_LO);PB('0');PBH(0);CRC(0)",
     "GB(MIC_SOF);PBH(DEVICE_ADDRESS);GW(3039h);GB(ANY_VALUE);GB('N');GB('0');CRC(0)"},
    {C::ccGetCameraPos, "PB(0Ah);PBH(DEVICE_ADDRESS);PBH(8);PB(MIC_CONTROL_FLAG);PB('O');CRC(0)",
     "GB(MIC_SOF);PBH(DEVICE_ADDRESS);GW(3134h);GB(ANY_VALUE);GB('O');GB(ANY_VALUE);GW(ANY_VALUE);GB(MIC_TILT_HI);"
     "GW(MIC_TILT_LO);GB(MIC_PAN_HI);GW(MIC_PAN_LO);GB(MIC_ZOOM_HI);GW(MIC_ZOOM_LO);CRC(0)"},
    {C::ccBackLightMode,
     "PB(0Ah);PBH(DEVICE_ADDRESS);PBH(20);PB(MIC_CONTROL_FLAG);PB('r');PS(81010433);PBH(MIC_BACKLIGHT);PBH(FFh);"
     "CRC(0)",
     "PB(0Ah);PBH(DEVICE_ADDRESS);PBH(9);PB('E');PB('r');GB('0');CRC(0)"},
    {C::ccDigitalZoom,
     "PB(0Ah);PBH(DEVICE_ADDRESS);PBH(20);PB(MIC_CONTROL_FLAG);PB('r');PS(81010406);PBH(MIC_DIGITAL_ZOOM);"
     "PBH(FFh);CRC(0)",
     "PB(0Ah);PBH(DEVICE_ADDRESS);PBH(9);PB('E');PB('r');GB('0');CRC(0)"},
    {C::ccWhiteBalanceMode,
     "PB(0Ah);PBH(DEVICE_ADDRESS);PBH(20);PB(MIC_CONTROL_FLAG);PB('r');PS(81010435);PBH(MIC_WHITE_BALANCE);"
     "PBH(FFh);CRC(0)",
     "PB(0Ah);PBH(DEVICE_ADDRESS);PBH(9);PB('E');PB('r');GB('0');CRC(0)"},
    {kColdStart, "PB(10);PBH(DEVICE_ADDRESS);PBH(10);PB(MIC_CONTROL_FLAG);PB('W');PBH(1);CRC(0)", ""},
    {kSelfTest, "PB(10);PBH(DEVICE_ADDRESS);PBH(10);PB(MIC_CONTROL_FLAG);PB('W');PBH(16);CRC(0)",
     "PB(10);PBH(DEVICE_ADDRESS);PBH(9);GB(ANY_VALUE);PB('W');PB('0');CRC(0)"},
};

// Accepts digits of either case. On any other character it returns false and leaves the value
// untouched.
bool HexValue(uint8_t ch, uint32_t* value)
{
    if (ch >= '0' && ch <= '9')
        *value = ch - '0';
    else if (ch >= 'A' && ch <= 'F')
        *value = ch - 'A' + 10;
    else if (ch >= 'a' && ch <= 'f')
        *value = ch - 'a' + 10;
    else
        return false;
    return true;
}

// The mask must be one unbroken, nonzero run of bits, since its lowest set bit gives the shift.
// With MaskBacklight (C0h), flags of 80h yield 2.
uint32_t Field(uint32_t flags, uint32_t mask)
{
    return (flags & mask) >> std::countr_zero(mask);
}

// Bits of the value that do not fit the mask are cut off, so neighbouring settings survive: 2
// under MaskBacklight becomes 80h, while 5 would be stored as 1.
uint32_t WithField(uint32_t flags, uint32_t mask, uint32_t value)
{
    return (flags & ~mask) | ((value << std::countr_zero(mask)) & mask);
}
} // namespace

// The owner is held by reference and asked for its feedback switch on each encoding of the control
// flag, so the telemetry object must outlive its commands.
CMic300Command::CMic300Command(CMic300Telemetry& owner, const char* commandText, const char* responseText)
    : CBinaryCommand(commandText, responseText), m_owner(owner)
{
    for (int i = 0; i < static_cast<int>(std::size(kVariableNames)); ++i)
        RegisterVariable(kVariableNames[i], MicFocusStatus + i);
}

// Three sources are tried in turn: the position digits of kFields, then the status values computed
// here from the context, and last the base class for numbers this protocol does not define.
bool CMic300Command::EncodeVariable(int number, uint32_t* value, bool* wildcard, TelemetryContext* c)
{
    if (EncodeField(kFields, number, *c, value))
        return true;
    const uint32_t flags = c->protocolFlags;
    const S_CAMERA_POSITION& p = c->position;
    // Turns a stored motion state into the two-bit code of the status frame: 2 or 3 for the two
    // directions, 0 for any other state. Zoom state 6 gives 2, state 5 gives 3 and state 0 gives
    // 0.
    auto status = [](int32_t state, int32_t two, int32_t three) -> uint32_t
    { return state == two ? 2 : state == three ? 3 : 0; };
    switch (number)
    {
    // Auto focus takes precedence: while its flag is set, a stored manual focus movement is sent
    // as 0.
    case MicFocusStatus:
        *value = (flags & CMic300Telemetry::FlagAutoFocus) ? 0 : status(c->focusStatus, 7, 8);
        return true;
    case MicZoomStatus:
        *value = status(c->zoomStatus, 6, 5);
        return true;
    case MicPanStatus:
        *value = status(c->panStatus, 1, 2);
        return true;
    case MicTiltStatus:
        *value = status(c->tiltStatus, 3, 4);
        return true;
    // The auto iris flag overrides manual movement with code 3. Otherwise state 9, stored for iris
    // +1, gives 2 and state 10, stored for iris -1, gives 1.
    case MicIrisStatus:
        *value = (flags & CMic300Telemetry::FlagAutoIris) ? 3 : c->irisStatus == 9 ? 2 : c->irisStatus == 10 ? 1 : 0;
        return true;
    case MicAutofocusStatus:
        *value = (flags & CMic300Telemetry::FlagAutoFocus) ? 0 : 1;
        return true;
    case MicWiperStatus:
        *value = (flags & CMic300Telemetry::FlagWiper) ? 1 : 0;
        return true;
    case MicWasherStatus:
        *value = (flags & CMic300Telemetry::FlagWasher) ? 1 : 0;
        return true;
    case MicLampStatus:
        *value = (flags & CMic300Telemetry::FlagLamp) ? 3 : 0;
        return true;
    // The values are character codes, not numbers, because the templates write this variable with
    // PB and not as hexadecimal digits.
    case MicControlFlag:
        *value = !m_owner.IsFeedbackEnabled() ? '2' : GetTxAddress() == 3 ? '4' : '6';
        return true;
    case MicFastZoom:
        *value = p.zoomSpeed > 0 ? 1 : 0;
        return true;
    // The flag field holds a position in kIntegration. Only position 2, "6 FPS", sets the bit;
    // "Unknown" and "Disabled" both send 0.
    case MicFrameIntegration:
        *value = Field(flags, CMic300Telemetry::MaskFrameIntegration) == 2 ? 1 : 0;
        return true;
    // Position 2 of kOnOff, "Enabled", sends 2. "Disabled" and a field still at "Unknown" both
    // send 3; digital zoom works the same way.
    case MicBacklight:
        *value = Field(flags, CMic300Telemetry::MaskBacklight) == 2 ? 2 : 3;
        return true;
    case MicDigitalZoom:
        *value = Field(flags, CMic300Telemetry::MaskDigitalZoom) == 2 ? 2 : 3;
        return true;
    case MicWhiteBalance:
    {
        // Positions 1 to 3 (Auto, Indoor, Outdoor) are sent as 0 to 2. "Manual" at 4 and "Unknown"
        // at 0 both send 5.
        uint32_t wb = Field(flags, CMic300Telemetry::MaskWhiteBalance);
        *value = wb >= 1 && wb <= 3 ? wb - 1 : 5;
        return true;
    }
    default:
        return CBinaryCommand::EncodeVariable(number, value, wildcard, c);
    }
}

// Reads a variable from the received bytes starting at `position` and stores coordinates and
// address straight into the context's position. For those, `value` receives the raw characters,
// not the number they spell. Too short an answer or a character that is no hexadecimal digit
// returns false.
bool CMic300Command::DecodeVariable(int number, uint32_t* value, bool* wildcard, TelemetryContext* c, int position)
{
    uint8_t first = 0;
    if (!ReceivedByte(c, position, &first))
        return false;
    S_CAMERA_POSITION& p = c->position;
    int32_t* axis = number == MicPanHi || number == MicPanLo     ? &p.pan
                    : number == MicTiltHi || number == MicTiltLo ? &p.tilt
                    : number == MicZoomHi || number == MicZoomLo ? &p.zoom
                                                                 : nullptr;
    uint32_t hi = 0, lo = 0;
    uint8_t second = 0;
    switch (number)
    {
    // Hands back the line feed itself and not the byte received, unlike the cases below.
    case MicSof:
        *value = 0x0A;
        return true;
    // The high digit assigns the axis and the low pair adds to it, so a template must name the
    // high variable first. '3' stores 768, then "E8" adds 232 and gives 1000. In the other order
    // the high digit would wipe out the low part.
    case MicPanHi:
    case MicTiltHi:
    case MicZoomHi:
        if (!HexValue(first, &hi))
            return false;
        *axis = static_cast<int32_t>(hi * 256);
        *value = first;
        return true;
    case MicPanLo:
    case MicTiltLo:
    case MicZoomLo:
    case TmlDeviceAddress:
        // Two characters are needed here, so the second is fetched and both are checked before
        // anything is stored.
        if (!ReceivedByte(c, position + 1, &second) || !HexValue(first, &hi) || !HexValue(second, &lo))
            return false;
        // The axis is null only for the device address, which shares the two-digit format but is
        // assigned whole instead of being added to a high part.
        if (axis)
            *axis += static_cast<int32_t>(hi * 16 + lo);
        else
            p.deviceAddress = hi * 16 + lo;
        *value = first * 256u + second;
        return true;
    default:
        return CBinaryCommand::DecodeVariable(number, value, wildcard, c, position);
    }
}

// Works on whole bytes, so bits left over from an incomplete Pbh group make the frame fail. The
// Pbh widths of a template therefore have to add up to full bytes, as the three groups of eight
// bits in ccSetPTZF do.
bool CMic300Command::ExecCRC(TelemetryContext* c, TmlOp&, CBitStream& s)
{
    if (s.PendingBits() != 0)
        return false;
    // Has to run before the loop, which sums each item's byte without looking at whether it was a
    // wildcard.
    TakeReceivedWildcards(c, s);
    auto& items = s.Items();
    uint8_t sum = 0;
    for (const auto& item : items)
        sum ^= item.byte;
    // Flips the top bit of the XOR: a sum of 35h is sent as B5h. As long as the frame holds only
    // ASCII characters, the checksum is 80h or more and cannot be taken for a line feed or a
    // digit.
    return s.PutByte(sum ^ 0x80u, false);
}

CMic300Telemetry::CMic300Telemetry(bool managed)
{
    m_managed = managed;
    // 4095 is FFFh, the largest position that fits one high digit and two low digits.
    for (int axis = 0; axis < 4; ++axis)
        m_positionLimits[axis] = {0, 4095};
    m_speedLimits[0] = {0, 255};
    m_speedLimits[1] = {0, 255};
    m_speedLimits[2] = {0, 1};
    m_speedLimits[5] = {1, 64};
    m_minIndex = 1;
    m_maxIndex = 64;
    RegisterFrames(*this, kFrames, {});
}

// Frames must become CMic300Command objects, because the MIC_ variable names and the XOR checksum
// of the templates are known only there.
void CMic300Telemetry::RegisterCommand(int id, const char* commandText, const char* responseText)
{
    AddCommand(id, std::make_unique<CMic300Command>(*this, commandText, responseText));
}

// Without management no preset is stored on this side; the record is just filled with the position
// the dome reports.
bool CMic300Telemetry::CreatePreset(S_CAMERA_POSITION& record)
{
    if (!m_managed)
        return GetCameraPos(record);
    return CreateManagedPreset(record);
}

bool CMic300Telemetry::SetPreset(S_CAMERA_POSITION& record)
{
    // The unmanaged case moves to the coordinates in the record. Mode 1 is needed because
    // BuildSetCameraPos reads pan, tilt and zoom as directions when the mode is 0.
    if (!m_managed)
    {
        record.mode = 1;
        return SetCameraPos(record);
    }
    return SetManagedPreset(
        record, "Mic300Telemetry warning: preset index: %d not found for device: %d. Trying to set anyway.");
}

bool CMic300Telemetry::DeletePreset(S_CAMERA_POSITION& record)
{
    // Nothing is kept for an unmanaged preset, so deleting one succeeds without any work.
    if (!m_managed)
        return true;
    std::scoped_lock lock(PositionerLock());
    Log(3, "Delete preset PTU:%d CAMID:%d NDX:%d", static_cast<int>(record.deviceAddress), record.cameraId,
        record.presetIndex());
    DeletePresetIndex(record);
    return true;
}

bool CMic300Telemetry::GetCameraPos(S_CAMERA_POSITION& record)
{
    // With feedback off no position is requested. The call still succeeds and leaves the record as
    // the caller passed it.
    if (!m_feedbackEnabled)
        return true;
    std::scoped_lock lock(PositionerLock());
    RequestQueue queue;
    queue.push_back(MakeRequest(ccGetCameraPos, record));
    return ProcessCommands(record, queue);
}

// Sends one frame from a fresh record that carries only address and index; everything else in the
// frame comes from the context. SendFlag and SetValue already hold the positioner lock when they
// call this, so that lock has to allow the same thread to take it again.
bool CMic300Telemetry::SendFrame(int id, uint32_t deviceAddress, int32_t index)
{
    std::scoped_lock lock(PositionerLock());
    S_CAMERA_POSITION record;
    record.deviceAddress = deviceAddress;
    record.presetIndex() = index;
    RequestQueue queue;
    queue.push_back(MakeRequest(id, record));
    return ProcessCommands(record, queue);
}

// The bit is stored first because the status frame is encoded from the context's flags. It stays
// stored if sending fails, and the next status frame carries it.
bool CMic300Telemetry::SendFlag(uint32_t deviceAddress, uint32_t bit, bool on)
{
    std::scoped_lock lock(PositionerLock());
    TelemetryContext* c = GetContext(deviceAddress);
    c->protocolFlags = on ? c->protocolFlags | bit : c->protocolFlags & ~bit;
    return SendFrame(ccSetPTZF, deviceAddress);
}

bool CMic300Telemetry::SetWiper(const S_CAMERA_SETTINGS& s)
{
    // Only mode 3 switches on; any other mode clears the flag. Washer, lamp and iris follow the
    // same rule, while auto focus also accepts mode 2.
    return SendFlag(s.deviceAddress, FlagWiper, s.wiperMode == 3);
}

bool CMic300Telemetry::SetWasher(const S_CAMERA_SETTINGS& s)
{
    return SendFlag(s.deviceAddress, FlagWasher, s.washerMode == 3);
}

bool CMic300Telemetry::SetLamp(const S_CAMERA_SETTINGS& s)
{
    return SendFlag(s.deviceAddress, FlagLamp, s.lampMode == 3);
}

bool CMic300Telemetry::AutoFocus(const S_CAMERA_SETTINGS& s)
{
    return SendFlag(s.deviceAddress, FlagAutoFocus, s.autoFocusMode == 2 || s.autoFocusMode == 3);
}

bool CMic300Telemetry::AutoIris(const S_CAMERA_SETTINGS& s)
{
    return SendFlag(s.deviceAddress, FlagAutoIris, s.autoIrisMode == 3);
}

// In mode 0 the axes are directions (-1, 0 or 1) and at most one status frame is queued, only when
// something differs from the stored state. True with an empty queue means there was nothing to
// send. Other modes are left to the base class.
bool CMic300Telemetry::BuildSetCameraPos(S_CAMERA_POSITION& record, RequestQueue& queue)
{
    if (record.mode != 0)
        return CSerialBinaryTelemetry::BuildSetCameraPos(record, queue);
    // Clamping comes before the comparison, so two excessive speeds that are cut to the same limit
    // do not count as a change.
    ClampSpeeds(record);
    TelemetryContext* c = GetContext(record.deviceAddress);
    const int32_t speeds[4] = {record.panSpeed, record.tiltSpeed, record.zoomSpeed, record.focusSpeed};
    bool changed = !std::equal(speeds, speeds + 4, c->data);
    std::copy(speeds, speeds + 4, c->data);
    // Records the new state of one axis and notes whether it differs. Pan -1 after a stop stores 1
    // and marks a change; the same request again marks none. A direction other than -1 or 1 counts
    // as a stop.
    auto axis = [&](int32_t direction, int32_t& state, int32_t minus, int32_t plus)
    {
        int32_t next = direction == -1 ? minus : direction == 1 ? plus : 0;
        if (next != state)
            changed = true;
        state = next;
    };
    axis(record.pan, c->panStatus, 1, 2);
    // Tilt takes its two states in reverse order: -1 stores 4 and 1 stores 3, which the status
    // frame carries as 3 and 2.
    axis(record.tilt, c->tiltStatus, 4, 3);
    axis(record.zoom, c->zoomStatus, 5, 6);
    axis(record.focus, c->focusStatus, 7, 8);
    // An iris value outside -1 to 1 leaves the stored state alone. On an iris change the frame is
    // queued here and the method returns, because that frame already carries the axis states
    // stored above and a second one would repeat it.
    if (record.iris >= -1 && record.iris <= 1)
    {
        int32_t iris = record.iris == -1 ? 10 : record.iris == 1 ? 9 : 0;
        if (iris != c->irisStatus)
        {
            c->irisStatus = iris;
            queue.push_back(MakeRequest(ccSetPTZF, record));
            return true;
        }
    }
    if (changed)
        queue.push_back(MakeRequest(ccSetPTZF, record));
    return true;
}

bool CMic300Telemetry::ProcessCommands(S_AUX_STATE& aux, RequestQueue& queue)
{
    return ProcessWithRetries(aux, queue, 3);
}

bool CMic300Telemetry::ProcessCommands(S_CAMERA_POSITION& record, RequestQueue& queue)
{
    return ProcessWithRetries(record, queue, 3);
}

bool CMic300Telemetry::CheckDeviceAddress(uint32_t index)
{
    if (index != 1 && index != 2)
        return false;
    Log(3, "%s Unexpected device address!", m_logPrefix.c_str());
    return true;
}

// Extended parameters.

struct CMic300Telemetry::Handler
{
    // The action selects the branch in Accepting, GetValue and SetValue, so a new one needs a case
    // in all three.
    enum Action
    {
        Privacy,
        FrameIntegration,
        EnumCommand,
        ContinuousWipe,
        Reset,
    };
    S_EXT_PARAM_INFO info;
    Action action;
    int32_t preset = 0;   // privacy triggers
    uint32_t mask = 0;    // enumerators
    int frame = 0;        // enumerators with their own frame, resets
};

namespace
{
// An entry's index is the value kept in the protocol flags and tested by EncodeVariable, so the
// order must not change. Index 0 stands for a setting not made yet, and each list has to fit its
// mask: five white balance entries need three bits.
const char* const kOnOff[] = {"Unknown", "Disabled", "Enabled"};
const char* const kIntegration[] = {"Unknown", "Disabled", "6 FPS"};
const char* const kWhiteBalance[] = {"Unknown", "Auto", "Indoor", "Outdoor", "Manual"};

const S_EXT_PARAM_CATEGORY kCategories[] = {
    {"Privacy", "Privacy", "Private zones management"},
    {"Miscellaneous", "Miscellaneous", "Extended miscellaneous settings"},
    {"Reset", "Reset", "Reset commands"},
};
} // namespace

// Built once on first use and not changed afterwards, so the references Accepting returns and the
// name pointers handed to callers stay valid.
static const std::vector<CMic300Telemetry::Handler>& Handlers()
{
    using H = CMic300Telemetry::Handler;
    static const std::vector<H> handlers = []
    {
        std::vector<H> h;
        // A privacy trigger is sent as a ccSetPreset frame with a number from 221 to 235, well
        // above the index limit of 64 set in the constructor.
        auto privacy = [&](const char* name, const char* caption, int32_t preset)
        { h.push_back({{name, caption, 0, ExtParamTrigger, nullptr, 0}, H::Privacy, preset}); };
        privacy("Privacy.01ShowCursor", "Crosshair on", 226);
        privacy("Privacy.02SetCursor", "Set Crosshair", 221);
        privacy("Privacy.03ReplaceAll", "Masks On", 232);
        privacy("Privacy.04ShowStyle", "Show Mask Style", 231);
        privacy("Privacy.05SetStyle", "Set Mask Style", 229);
        privacy("Privacy.06SetCentral", "Set Mask Pixel", 228);
        privacy("Privacy.07SetWhole", "Mask Whole Screen", 235);
        privacy("Privacy.08HideStyle", "Clear Mask Style", 230);
        privacy("Privacy.09ClearCentral", "Clear Mask Pixel", 227);
        privacy("Privacy.10ClearWhole", "Clear Whole Screen", 234);
        privacy("Privacy.11UncoverAll", "Masks Off", 233);
        privacy("Privacy.12HideCursor", "Crosshair off", 225);
        privacy("Privacy.13InitParameter", "Load factory defaults", 222);
        // Frame integration has no frame of its own: its bit travels in the status frame, so that
        // frame is named here. The value count must equal the length of the name list, as reads
        // and searches are bounded by it.
        h.push_back({{"Miscellaneous.01FrameIntegration", "Frame integration", 0x10000, ExtParamEnumerator,
                      kIntegration, 3},
                     H::FrameIntegration, 0, CMic300Telemetry::MaskFrameIntegration, CBinaryTelemetry::ccSetPTZF});
        h.push_back({{"Miscellaneous.02Backlight", "Backlight compensation", 0x10000, ExtParamEnumerator, kOnOff, 3},
                     H::EnumCommand, 0, CMic300Telemetry::MaskBacklight, CBinaryTelemetry::ccBackLightMode});
        h.push_back({{"Miscellaneous.03DigitalZoom", "Digital zoom", 0x10000, ExtParamEnumerator, kOnOff, 3},
                     H::EnumCommand, 0, CMic300Telemetry::MaskDigitalZoom, CBinaryTelemetry::ccDigitalZoom});
        h.push_back({{"Miscellaneous.04WhiteBalance", "White balance", 0x10000, ExtParamEnumerator, kWhiteBalance, 5},
                     H::EnumCommand, 0, CMic300Telemetry::MaskWhiteBalance, CBinaryTelemetry::ccWhiteBalanceMode});
        h.push_back({{"Miscellaneous.05ContinousWipe", "Continuous wipe", 0x10000, ExtParamBoolean, nullptr, 0},
                     H::ContinuousWipe});
        h.push_back({{"Reset.01SelfTest", "Camera self test", 0x10100, ExtParamTrigger, nullptr, 0}, H::Reset, 0, 0,
                     kSelfTest});
        h.push_back({{"Reset.02ColdStart", "Camera cold start", 0x10100, ExtParamTrigger, nullptr, 0}, H::Reset, 0,
                     0, kColdStart});
        return h;
    }();
    return handlers;
}

// The table is a static copy of the handlers' descriptions in the same order. Callers receive a
// pointer into it and must not free it.
int CMic300Telemetry::ListParameters(int32_t* count, const S_EXT_PARAM_INFO** table)
{
    if (!count || !table)
        throw CamApiFailed;
    static const std::vector<S_EXT_PARAM_INFO> infos = []
    {
        std::vector<S_EXT_PARAM_INFO> out;
        for (const Handler& h : Handlers())
            out.push_back(h.info);
        return out;
    }();
    *count = static_cast<int32_t>(infos.size());
    *table = infos.data();
    return 1;
}

int CMic300Telemetry::ListCategories(int32_t* count, const S_EXT_PARAM_CATEGORY** list)
{
    if (!count || !list)
        throw CamApiFailed;
    *count = static_cast<int32_t>(std::size(kCategories));
    *list = kCategories;
    return 1;
}

// A count of 0 is valid even with a null array. The first item that fails throws, which leaves the
// items before it filled and the rest untouched.
int CMic300Telemetry::GetValues(uint32_t deviceAddress, int32_t count, S_EXT_PARAM_VALUE* items)
{
    if (count < 0 || (count > 0 && !items))
        throw CamApiFailed;
    for (int32_t i = 0; i < count; ++i)
        GetValue(deviceAddress, items[i]);
    return 1;
}

int CMic300Telemetry::SetValues(uint32_t deviceAddress, int32_t count, const S_EXT_PARAM_VALUE* items)
{
    if (count < 0 || (count > 0 && !items))
        throw CamApiFailed;
    // Items are applied one by one without rollback: when the third throws, the first two have
    // already been sent to the dome.
    for (int32_t i = 0; i < count; ++i)
        SetValue(deviceAddress, items[i]);
    return 1;
}

// Finds the handler by exact, case-sensitive name and checks that the item's kind suits it.
// ExtParamNone passes for each action, so a caller can read a value knowing only its name. A null
// or unknown name throws before any device state is touched.
const CMic300Telemetry::Handler& CMic300Telemetry::Accepting(const S_EXT_PARAM_VALUE& item)
{
    if (!item.name)
        throw CamApiFailed;
    const auto& handlers = Handlers();
    auto it = std::find_if(handlers.begin(), handlers.end(),
                           [&](const Handler& h) { return std::strcmp(h.info.name, item.name) == 0; });
    if (it == handlers.end())
        throw CamApiFailed;
    const char* expected = nullptr;
    switch (it->action)
    {
    case Handler::Privacy:
        if (item.kind != ExtParamTrigger && item.kind != ExtParamNone)
            expected = "extended parameter %s expected trigger";
        break;
    case Handler::FrameIntegration:
    case Handler::EnumCommand:
        if (item.kind != ExtParamEnumerator && item.kind != ExtParamNone)
            expected = "extended parameter %s expected enumerator";
        break;
    case Handler::ContinuousWipe:
        if (item.kind != ExtParamBoolean && item.kind != ExtParamNone)
            expected = "extended parameter %s expected enumerator";
        break;
    case Handler::Reset:
        if (item.kind != ExtParamTrigger && item.kind != ExtParamNone)
            expected = "extended parameter %s expected boolean";
        break;
    }
    if (expected)
    {
        Log(0, expected, item.name);
        throw CamApiFailed;
    }
    return *it;
}

// Answers from the stored context without asking the dome, so it reports what was last set through
// this object. Triggers have no value and get only their kind.
void CMic300Telemetry::GetValue(uint32_t deviceAddress, S_EXT_PARAM_VALUE& item)
{
    const Handler& h = Accepting(item);
    std::scoped_lock lock(PositionerLock());
    TelemetryContext* c = GetContext(deviceAddress);
    switch (h.action)
    {
    case Handler::Privacy:
    case Handler::Reset:
        item.kind = ExtParamTrigger;
        return;
    case Handler::ContinuousWipe:
        item.kind = ExtParamBoolean;
        item.boolean = c->protocolBytes1[0] != 0;
        return;
    case Handler::FrameIntegration:
    case Handler::EnumCommand:
    {
        uint32_t position = Field(c->protocolFlags, h.mask);
        // A mask can hold more values than its list has names: three bits reach 7 while white
        // balance has 5 entries. Without this check such a field would read past the list.
        if (position >= static_cast<uint32_t>(h.info.valueCount))
            throw CamApiFailed;
        item.kind = ExtParamEnumerator;
        item.enumerator = h.info.values[position];
        return;
    }
    }
}

void CMic300Telemetry::SetValue(uint32_t deviceAddress, const S_EXT_PARAM_VALUE& item)
{
    const Handler& h = Accepting(item);
    std::scoped_lock lock(PositionerLock());
    TelemetryContext* c = GetContext(deviceAddress);
    switch (h.action)
    {
    case Handler::Privacy:
        Log(3, "executing privacy trigger %s(%u)", item.name, static_cast<unsigned>(h.preset));
        if (!SendFrame(ccSetPreset, deviceAddress, h.preset))
            throw CamApiFailed;
        return;
    case Handler::Reset:
        if (!SendFrame(h.frame, deviceAddress))
            throw CamApiFailed;
        // Only the cold start reopens the connection after its frame; the self test leaves it
        // open.
        if (h.frame == kColdStart && !Reopen(5, 50))
            throw CamApiFailed;
        return;
    case Handler::ContinuousWipe:
    {
        // Remembered apart from FlagWiper so that GetValue can report this parameter even after
        // SetWiper has changed the flag for another caller.
        c->protocolBytes1[0] = item.boolean ? 1 : 0;
        S_CAMERA_SETTINGS settings;
        settings.deviceAddress = deviceAddress;
        settings.wiperMode = item.boolean ? 3 : 1;
        settings.wiperMask = c->protocolWord;
        if (!SetWiper(settings))
            throw CamApiFailed;
        return;
    }
    case Handler::FrameIntegration:
    case Handler::EnumCommand:
    {
        const char* const* end = h.info.values + h.info.valueCount;
        // A null text is treated like an unknown one: both end in `end` and throw.
        const char* const* found =
            item.enumerator ? std::find_if(h.info.values, end, [&](const char* v) { return std::strcmp(v, item.enumerator) == 0; })
                            : end;
        if (found == end)
            throw CamApiFailed;
        uint32_t position = static_cast<uint32_t>(found - h.info.values);
        const uint32_t old = c->protocolFlags;
        // "Unknown" can be read but not set, since it only marks a field that holds no choice yet.
        if (position == 0)
        {
            Log(0, h.action == Handler::FrameIntegration ? "Unknown value cannot be set by ExtParamFrameInt"
                                                         : "Unknown value cannot be set by ExtParamEnumCmd");
            throw CamApiFailed;
        }
        // The new value must be in the flags before sending, because the frame is encoded from
        // them: "Enabled" for backlight stores 2 as 80h. If sending fails, the old flags return,
        // so GetValue does not report a setting that was not delivered.
        c->protocolFlags = WithField(old, h.mask, position);
        if (!SendFrame(h.frame, deviceAddress))
        {
            GetContext(deviceAddress)->protocolFlags = old;
            throw CamApiFailed;
        }
        return;
    }
    }
}
