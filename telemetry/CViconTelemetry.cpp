/*
 * Turns camera operations into select and command frames described by text templates, whose named
 * bit fields are filled in when a frame is encoded. The constructor registers the templates of one
 * variant; an operation then queues requests, mostly through Run or a Build method, and
 * ProcessCommands passes the queue on for sending. Position reports come back through
 * DecodeVariable, which gathers the coordinates from bits spread over seven bytes. The device
 * context is shared state, holding the address word for the select frame and the cached output
 * bits.
 */
#include "telemetry/CViconTelemetry.h"

#include "telemetry/FrameTable.h"

#include <string>

namespace
{
// The receiver address of the select frames is the context word after the
// transmit address, sent as two nibbles; speeds are 11 bits, sent as a
// nibble and seven bits.
using F = FieldSource;
constexpr int V = TmlFirstProtocolVariable;
// A row ends with the right shift, an offset of zero and the mask. Speed 1000 goes out as 1000 >>
// 7 = 7 in the nibble and 1000 & 0x7F = 104 in the seven bits, since 7 * 128 + 104 = 1000.
const FieldVariable kFields[] = {
    {"VICON_DEVADDR_HI", V + 0, F::Word, 4, 0, 0xF}, {"VICON_DEVADDR_LO", V + 1, F::Word, 0, 0, 0xF},
    {"VICON_PAN_SPEED_HI", V + 2, F::PanSpeed, 7, 0, 0xF}, {"VICON_PAN_SPEED_LO", V + 3, F::PanSpeed, 0, 0, 0x7F},
    {"VICON_TILT_SPEED_HI", V + 4, F::TiltSpeed, 7, 0, 0xF}, {"VICON_TILT_SPEED_LO", V + 5, F::TiltSpeed, 0, 0, 0x7F},
};

using C = CBinaryTelemetry;
constexpr int kPause = C::ccWait;
constexpr int kSelect = C::ccTest0;
constexpr int kMenuSelect = C::ccTest1;
constexpr int kMenuEnter = C::ccTest2;
constexpr int kShortPause = C::ccTest3;
constexpr int kPoll = C::ccTest4;
constexpr int kIrisOff = C::ccAutoIrisOff;
constexpr int kIrisFunction = C::ccAutoIrisOn;

// Five bits; a template has to add three function bits to fill the first byte.
const char kHead[] =
    "Pb(1:0);Pb(1:PAN_LEFT_STATUS);Pb(1:PAN_RIGHT_STATUS);Pb(1:TILT_UP_STATUS);Pb(1:TILT_DOWN_STATUS);";
// Seven bits, so a template has to add one more to fill the byte.
const char kLens[] =
    "Pb(1:0);Pb(1:ZOOM_WIDE_STATUS);Pb(1:ZOOM_TELE_STATUS);Pb(1:FOCUS_FAR_STATUS);Pb(1:FOCUS_NEAR_STATUS);"
    "Pb(1:IRIS_OPEN_STATUS);Pb(1:IRIS_CLOSE_STATUS);";
const char kSpeeds[] = "Pb(4:0);Pb(4:VICON_PAN_SPEED_HI);Pb(1:0);Pb(7:VICON_PAN_SPEED_LO);Pb(4:0);"
                       "Pb(4:VICON_TILT_SPEED_HI);Pb(1:0);Pb(7:VICON_TILT_SPEED_LO)";

// Mirrors the bit order of a byte: bit 0 moves to bit 7, so 0x01 gives 0x80 and 0x06 gives 0x60.
uint32_t Reversed(uint8_t b)
{
    uint32_t r = 0;
    for (int i = 0; i < 8; ++i)
        if (b & (1u << i))
            r |= 0x80u >> i;
    return r;
}
} // namespace

CViconCommand::CViconCommand(const char* commandText, const char* responseText)
    : CBinaryCommand(commandText, responseText)
{
    for (const FieldVariable& v : kFields)
        RegisterVariable(v.name, v.number);
}

// The field table is searched first, then the output bits and the bytes of an absolute move are
// handled here, and the rest goes to the base class. A move packs 12 bits of pan, 10 of tilt and
// 11 of zoom into five bytes whose top bit stays clear; higher coordinate bits are dropped.
bool CViconCommand::EncodeVariable(int number, uint32_t* value, bool* wildcard, TelemetryContext* c)
{
    if (EncodeField(kFields, number, *c, value))
        return true;
    const S_CAMERA_POSITION& p = c->position;
    const uint32_t pan = static_cast<uint32_t>(p.pan), tilt = static_cast<uint32_t>(p.tilt),
                   zoom = static_cast<uint32_t>(p.zoom);
    switch (number)
    {
    // The six outputs travel in mirrored order: mask 0x01 becomes 0x80 and then 0x20. Mask bits 6
    // and 7 are shifted out.
    case TmlAuxOutput:
        *value = Reversed(c->aux.mask) >> 2;
        return true;
    // Pan is split over three bytes. For 1001 this one carries 1001 >> 5 = 31, the next (1001 >>
    // 2) & 7 = 2 and the last 1001 & 3 = 1; 31 * 32 + 2 * 4 + 1 = 1001.
    case TmlData0:
        *value = (pan >> 5) & 0x7F;
        return true;
    case TmlData1:
        *value = ((pan >> 2) & 7) << 4 | ((tilt >> 6) & 0xF);
        return true;
    case TmlData2:
        *value = ((tilt >> 2) & 0xF) << 3 | 0x04 | ((zoom >> 9) & 3);
        return true;
    case TmlData3:
        *value = (zoom >> 2) & 0x7F;
        return true;
    case TmlData4:
        *value = (pan & 3) << 3 | (tilt & 3) << 1 | (zoom & 3) << 5;
        return true;
    default:
        return CBinaryCommand::EncodeVariable(number, value, wildcard, c);
    }
}

// Serves the position names that end the poll template. Each needs bytes 4 to 10 of the answer,
// because the coordinates are spread over them; the name's own position only supplies the byte
// handed back in *value. A short answer fails before the record is touched.
bool CViconCommand::DecodeVariable(int number, uint32_t* value, bool* wildcard, TelemetryContext* c,
                                   int position)
{
    if (number < TmlPanValue || number > TmlFocusValue)
        return CBinaryCommand::DecodeVariable(number, value, wildcard, c, position);
    uint8_t at = 0;
    uint8_t r[11] = {};
    for (int i = 4; i <= 10; ++i)
        if (!ReceivedByte(c, i, &r[i]))
            return false;
    if (!ReceivedByte(c, position, &at))
        return false;
    S_CAMERA_POSITION& p = c->position;
    switch (number)
    {
    case TmlPanValue:
        p.pan = (r[4] & 0x7F) << 5 | ((r[5] >> 4) & 7) << 2 | ((r[8] >> 3) & 3);
        break;
    case TmlTiltValue:
        p.tilt = (r[5] & 0x0F) << 6 | ((r[6] >> 2) & 0x1F) << 1 | ((r[8] >> 2) & 1);
        break;
    case TmlZoomValue:
        p.zoom = ((r[7] << 2) & 0x1FF) | ((r[8] >> 5) & 3) | (r[6] & 3) << 9;
        break;
    // Focus has 16 bits: the top two from byte 8, then seven from byte 9 and seven from byte 10.
    default:
        p.focus = ((r[9] << 7) & 0x3FFF) | (r[10] & 0x7F) | (r[8] & 3) << 14;
        break;
    }
    *value = at; // the byte itself: these never fail
    return true;
}

CViconTelemetry::CViconTelemetry(bool extended, bool managed) : m_extended(extended)
{
    // The plain variant ignores the managed argument and keeps the base class setting.
    if (extended)
        m_managed = managed;
    m_responseTimeoutMs = 500;
    // 2047 is the largest speed that fits the 4 + 7 bits: 15 * 128 + 127.
    m_speedLimits[0] = {0, 2047};
    m_speedLimits[1] = {0, 2047};
    m_speedLimits[5] = {1, extended ? 79 : 10};
    // The limits have to fit the preset fields of the templates: 10 in four bits, 79 in seven.
    m_minIndex = 1;
    m_maxIndex = extended ? 79 : 10;
    const std::string head = kHead;
    const char* any = "GB(ANY_VALUE)";
    RegisterCommand(kPause, "WT(2000)", "");
    // The plain variant returns after its own frames, so it registers nothing here for position
    // queries, absolute moves, menus or auto-iris.
    if (!extended)
    {
        const std::string lens = std::string(kLens);
        // Address 0x25 gives the select bytes 82h and 15h; the extended form below gives 82h and
        // 55h.
        RegisterCommand(kSelect, "Pb(4:8);Pb(4:VICON_DEVADDR_HI);Pb(4:1);Pb(4:VICON_DEVADDR_LO)", any);
        // The last byte holds the function in its high nibble and the preset in its low one:
        // storing preset 5 sends 45h, recalling it 25h.
        RegisterCommand(ccSetPreset,
                        (head + "Pb(3:0);" + lens + "Pb(1:0);PB(0);Pb(4:4);Pb(4:PRESET_INDEX);").c_str(),
                        any);
        RegisterCommand(ccGoToPresetPosition,
                        (head + "Pb(3:0);" + lens + "Pb(1:0);PB(0);Pb(4:2);Pb(4:PRESET_INDEX);").c_str(),
                        any);
        std::string motion = head + "Pb(3:0);" + lens + "Pb(2:0);Pb(6:AUX_OUTPUT);Pb(1:0);PB(0);";
        RegisterCommand(ccAuxOn, motion.c_str(), any);
        RegisterCommand(ccSetPTZF, motion.c_str(), any);
        return;
    }
    const std::string lens = std::string(kLens) + "Pb(1:0);Pb(1:0);Pb(6:AUX_OUTPUT);Pb(1:0);PB(0);";
    // Frames built here are eight bytes long: directions with the function bits, lens, outputs, a
    // zero byte, then four bytes from rest.
    auto frame = [&](int id, const char* function, const std::string& rest)
    { RegisterCommand(id, (head + function + lens + rest).c_str(), any); };
    RegisterCommand(kSelect, "Pb(4:8);Pb(4:VICON_DEVADDR_HI);Pb(4:5);Pb(4:VICON_DEVADDR_LO)",
                    "GB(41h);GB(ANY_VALUE)");
    frame(ccSetPreset, "Pb(3:0);", "PB(11h);Pb(1:0);Pb(7:PRESET_INDEX);PB(0);PB(0);");
    frame(ccGoToPresetPosition, "Pb(3:0);", "PB(10h);Pb(1:0);Pb(7:PRESET_INDEX);PB(7Fh);PB(7Fh);");
    frame(ccAuxOn, "Pb(3:0);", "PB(0);PB(0);PB(0);PB(0);");
    frame(ccSetPTZF, "Pb(3:0);", kSpeeds);
    frame(kIrisOff, "Pb(3:0);", kSpeeds);
    frame(kIrisFunction, "Pb(1:0);Pb(1:1);Pb(1:0);", kSpeeds);
    frame(kMenuSelect, "Pb(1:1);Pb(2:0);", kSpeeds);
    // The same layout as storing a preset, with number 94, which lies above the index limit of 79
    // and so outside the ordinary presets.
    frame(kMenuEnter, "Pb(3:0);", "PB(11h);Pb(1:0);Pb(7:94);PB(0);PB(0);");
    RegisterCommand(kShortPause, "WT(500)", "");
    RegisterCommand(ccGetCameraPos, "PB(0);PB(0);PB(0);PB(0);PB(13h);PB(4h);PB(0);PB(0)", any);
    // The position arrives in the answer to this poll, not in the answer to the query sent before
    // it.
    RegisterCommand(
        kPoll, "Pb(4:8);Pb(4:VICON_DEVADDR_HI);PB(VICON_DEVADDR_LO)",
        "GB(43h);GB(ANY_VALUE);GB(ANY_VALUE);GB(ANY_VALUE);GB(ANY_VALUE);GB(ANY_VALUE);GB(ANY_VALUE);"
        "GB(PAN_VALUE);GB(TILT_VALUE);GB(ZOOM_VALUE);GB(FOCUS_VALUE)");
    RegisterCommand(ccSetCameraPos,
                    "PB(0);PB(0);PB(0);PB(0);PB(17h);PB(DATA0);PB(DATA1);PB(DATA2);PB(DATA3);PB(DATA4)",
                    "GB(42h)");
}

std::string CViconTelemetry::GetProtocolName()
{
    return m_extended ? "Vicon RS-422 Receiver Protocol (Extended)" : "Vicon RS-422 Receiver Protocol";
}

// Wraps the templates in CViconCommand so that the VICON_ names resolve.
void CViconTelemetry::RegisterCommand(int id, const char* commandText, const char* responseText)
{
    AddCommand(id, std::make_unique<CViconCommand>(commandText, responseText));
}

// Sends the commands as one queue in the order given, so callers put kSelect before the frame it
// addresses.
bool CViconTelemetry::Run(S_CAMERA_POSITION& record, std::initializer_list<int> ids)
{
    RequestQueue queue;
    for (int id : ids)
        queue.push_back(MakeRequest(id, record));
    return ProcessCommands(record, queue);
}

// An unmanaged preset is only the current position, read here and replayed by SetPreset. A managed
// one is stored by the receiver under an allocated index.
bool CViconTelemetry::CreatePreset(S_CAMERA_POSITION& record)
{
    if (!m_managed)
        return GetCameraPos(record);
    std::scoped_lock lock(PositionerLock());
    if (!AllocatePresetIndex(record))
        return false;
    Log(3, "Create preset PTU:%d NDX:%d", static_cast<int>(record.deviceAddress), record.presetIndex());
    return Run(record, {kSelect, ccSetPreset});
}

bool CViconTelemetry::SetPreset(S_CAMERA_POSITION& record)
{
    if (!m_managed)
    {
        record.mode = 7;
        return SetCameraPos(record);
    }
    std::scoped_lock lock(PositionerLock());
    if (!IsPresetRegistered(record))
    {
        // With the index file enabled an unknown index is refused; otherwise it is logged and the
        // recall is still tried.
        if (m_indexFileEnabled)
            return false;
        Log(3, "ViconTelemetry warning: preset index: %d not found for device: %d. Trying to set anyway.",
            record.presetIndex(), static_cast<int>(record.deviceAddress));
    }
    Log(3, "Set preset PTU:%d NDX:%d", static_cast<int>(record.deviceAddress), record.presetIndex());
    return Run(record, {kSelect, ccGoToPresetPosition, kPause});
}

bool CViconTelemetry::DeletePreset(S_CAMERA_POSITION& record)
{
    if (!m_managed)
        return true;
    return DeleteRegisteredPreset(record);
}

bool CViconTelemetry::GetCameraPos(S_CAMERA_POSITION& record)
{
    std::scoped_lock lock(PositionerLock());
    bool ok = false;
    for (int attempt = 0; attempt < 2 && !ok; ++attempt)
        ok = Run(record, {kSelect, ccGetCameraPos, kPoll});
    return ok;
}

bool CViconTelemetry::CameraMenuControl(const S_CAMERA_POSITION& record)
{
    int code = record.mode;
    if (RefuseMenuAction(code))
        return false;
    std::scoped_lock lock(PositionerLock());
    S_CAMERA_POSITION copy = record;
    const int address = static_cast<int>(record.deviceAddress);
    // A menu step is a pan or tilt motion followed at once by a stop; if the start fails, no stop
    // is sent. SetCameraPos runs with the lock already held, which works because the lock is
    // recursive.
    auto step = [&](int32_t pan, int32_t tilt, const char* text)
    {
        Log(3, text, address);
        S_CAMERA_POSITION move;
        move.deviceAddress = record.deviceAddress;
        move.pan = pan;
        move.tilt = tilt;
        if (!SetCameraPos(move))
            return false;
        move.pan = move.tilt = 0;
        return SetCameraPos(move);
    };
    switch (code)
    {
    case 10:
        Log(3, "Enter camera menu PTU:%d", address);
        return Run(copy, {kSelect, kMenuEnter});
    case 12:
        return step(0, 1, "Up camera menu PTU:%d");
    case 13:
        return step(0, -1, "Down camera menu PTU:%d");
    case 14:
        return step(-1, 0, "Left camera menu PTU:%d");
    case 15:
        return step(1, 0, "Right camera menu PTU:%d");
    case 16:
        Log(3, "Select camera menu PTU:%d", address);
        return Run(copy, {kSelect, kMenuSelect});
    default: // 11, 17
        Log(3, "Escape camera menu PTU:%d", address);
        return Run(copy, {kSelect, kIrisFunction});
    }
}

bool CViconTelemetry::SetAuxState(const S_AUX_STATE& aux)
{
    std::scoped_lock lock(PositionerLock());
    TelemetryContext* c = GetContext(aux.deviceAddress);
    // The frame carries all six outputs, so the change is merged into the cached word: cache 5
    // with mask 2 switched on gives 7, and cache 7 with mask 4 switched off gives 3.
    uint16_t word = aux.switchOn ? c->auxOutputs | aux.mask : c->auxOutputs & ~aux.mask;
    // A refused word leaves the cache as it was.
    if ((word & 0xFF) > 63)
        return false;
    S_AUX_STATE request = aux;
    request.mask = static_cast<uint8_t>(word);
    RequestQueue queue;
    queue.push_back(MakeRequest(kSelect, request));
    queue.push_back(MakeRequest(ccAuxOn, request));
    if (!ProcessCommands(request, queue))
        return false;
    // Stored only after success, so a failed command does not distort the next merge.
    GetContext(aux.deviceAddress)->auxOutputs = word;
    return true;
}

// Sends nothing and reports success with no inputs active.
bool CViconTelemetry::QueryAlarm(uint16_t& word, uint8_t)
{
    word = 0;
    return true;
}

bool CViconTelemetry::AutoIris(const S_CAMERA_SETTINGS& settings)
{
    // Zero marks a mode that has no frame.
    int id = settings.autoIrisMode == 1 ? kIrisOff : settings.autoIrisMode == 3 ? kIrisFunction : 0;
    if (id == 0)
    {
        m_lastError = 2;
        Log(3, "AutoIris error: Wrong argument (%d)", settings.autoIrisMode);
        return false;
    }
    std::scoped_lock lock(PositionerLock());
    S_CAMERA_POSITION record;
    record.deviceAddress = settings.deviceAddress;
    return Run(record, {kSelect, id});
}

// Mode 7 is an absolute move and mode 0 a continuous motion; other modes are refused with the
// queue unchanged. Speeds are clamped first so that they fit their 11 bits.
bool CViconTelemetry::BuildSetCameraPos(S_CAMERA_POSITION& record, RequestQueue& queue)
{
    ClampSpeeds(record);
    if (record.mode == 7)
    {
        queue.push_back(MakeRequest(kSelect, record));
        queue.push_back(MakeRequest(ccSetCameraPos, record));
        return true;
    }
    if (record.mode != 0)
    {
        Log(0, "Incorrect SetCameraPos mode (%d)", record.mode);
        return false;
    }
    SetMotionStates(record);
    queue.push_back(MakeRequest(kSelect, record));
    queue.push_back(MakeRequest(ccSetPTZF, record));
    return true;
}

bool CViconTelemetry::BuildAuxOutputs(S_AUX_STATE& aux, RequestQueue& queue)
{
    // A larger mask would lose its upper bits in the six-bit output field.
    if (aux.mask > 63)
        return false;
    queue.push_back(MakeRequest(kSelect, aux));
    queue.push_back(MakeRequest(ccAuxOn, aux));
    return true;
}

bool CViconTelemetry::ProcessCommands(S_AUX_STATE& aux, RequestQueue& queue)
{
    std::scoped_lock lock(PositionerLock());
    // The address nibbles of the select frame are taken from this word, so it has to be set before
    // the base class works through the queue. The position overload does the same.
    GetContext(aux.deviceAddress)->word = aux.deviceAddress;
    return CSerialBinaryTelemetry::ProcessCommands(aux, queue);
}

bool CViconTelemetry::ProcessCommands(S_CAMERA_POSITION& record, RequestQueue& queue)
{
    std::scoped_lock lock(PositionerLock());
    GetContext(record.deviceAddress)->word = record.deviceAddress;
    return CSerialBinaryTelemetry::ProcessCommands(record, queue);
}
