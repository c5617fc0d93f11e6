/*
 * Builds, sends and checks the byte frames that drive a pan, tilt and zoom camera head over a
 * serial line. Text templates for each command and its answer are put together once in a table
 * keyed by command identifier, and the constructor turns every entry into a command object that
 * encodes the frame, computes its checksum and later checks the answer. The public operations fill
 * a record, queue one request per frame and hand the queue to ProcessCommands, which adds the
 * waits and passes it on to the base class. Answers come back through ReceiveFrame, which copies
 * decoded values into the caller's record. Operations that send hold PositionerLock for their
 * whole queue, and they nest, so that lock has to be recursive.
 */
#include "telemetry/CDProtTelemetry.h"

#include "telemetry/FrameTable.h"

#include <algorithm>
#include <map>
#include <utility>
#include <cstdio>
#include <type_traits>

namespace
{
// These numbers tie a template name to its row in kFields. EncodeVariable looks there before
// asking the base class, so a number also used by the base would be shadowed.
enum : int
{
    DexPanHi = 40,
    DexPanLo,
    DexTiltHi,
    DexTiltLo,
    DexZoomHi,
    DexZoomLo,
};

using F = FieldSource;
// Each position travels as two bytes, and the last column is the bit offset of the byte within the
// value. A pan of 18000 is 4650h, so DEX_PAN_HI carries 46h and DEX_PAN_LO carries 50h.
const FieldVariable kFields[] = {
    {"DEX_PAN_HI", DexPanHi, F::Pan, 8},    {"DEX_PAN_LO", DexPanLo, F::Pan, 0},
    {"DEX_TILT_HI", DexTiltHi, F::Tilt, 8}, {"DEX_TILT_LO", DexTiltLo, F::Tilt, 0},
    {"DEX_ZOOM_HI", DexZoomHi, F::Zoom, 8}, {"DEX_ZOOM_LO", DexZoomLo, F::Zoom, 0},
};

// Five leading zeros and eleven entries make the 16 bits of the two command bytes. Iris open
// therefore lands on 02h of the first byte and pan right on 02h of the second. The array has room
// for twelve entries, and the unused last one is null, which ends the loop in MotionBody.
const MotionLayout kPelcoMotion = {
    5,
    {"IRIS_CLOSE_STATUS", "IRIS_OPEN_STATUS", "FOCUS_NEAR_STATUS", "FOCUS_FAR_STATUS", "ZOOM_WIDE_STATUS",
     "ZOOM_TELE_STATUS", "TILT_DOWN_STATUS", "TILT_UP_STATUS", "PAN_LEFT_STATUS", "PAN_RIGHT_STATUS", "0"}};

// CRC(02h) makes ExecCRC continue from the checksum of the command just sent and add only the
// third byte. A command ending in 23h that is answered with FFh, 01h, 05h must be followed by 28h.
const char kGeneral[] = "GB(FFh);GB(DEVICE_ADDRESS);GB(ANY_VALUE);CRC(02h)";
const char kAuxAnswer[] = "GB(FFh);GB(PAN_TILT_ID);GB(ANY_VALUE);CRC(02h)";

// The body has to supply exactly four bytes, or the frame is not seven bytes long. CRC(00h) starts
// a fresh sum that leaves out the leading FFh.
std::string PelcoFrame(const std::string& body)
{
    return "PB(FFh);PB(DEVICE_ADDRESS);" + body + ";CRC(00h)";
}

// The reply code is a literal, so an answer to a different query does not match. Unlike kGeneral,
// the checksum here covers the answer alone and does not depend on the command sent.
std::string QueryAnswer(const char* code, const char* hi, const char* lo)
{
    return std::string("GB(FFh);GB(DEVICE_ADDRESS);GB(00h);GB(") + code + ");GB(" + hi + ");GB(" + lo +
           ");CRC(00h)";
}
} // namespace

// Bits that are not forced stay status variables, so a start or stop frame for one axis keeps the
// present state of the others. Forcing PAN_LEFT_STATUS to true writes Pb(1h:FFh) in its place,
// which yields a single one bit whatever the status says.
std::string MotionBody(const MotionLayout& layout, const std::string& forced, bool forcedValue)
{
    std::string body = "Pb(" + std::to_string(layout.leadingZeros) + ":00h)";
    for (const char* bit : layout.bits)
    {
        // A layout may hold fewer than twelve names. The rest of the array is zero-initialised, so
        // the first null marks the end.
        if (!bit)
            break;
        std::string name = bit;
        if (name == "0")
            body += ";Pb(1h:00h)";
        else if (name == forced)
            body += forcedValue ? ";Pb(1h:FFh)" : ";Pb(1h:00h)";
        else
            body += ";Pb(1h:" + name + ")";
    }
    return body + ";PB(PAN_SPEED);PB(TILT_SPEED)";
}

CDProtCommand::CDProtCommand(const char* commandText, const char* responseText)
    : CBinaryCommand(commandText, responseText)
{
    // This runs after the base constructor has received the template texts, so the DEX_ names
    // cannot be looked up before this point.
    for (const FieldVariable& v : kFields)
        RegisterVariable(v.name, v.number);
}

bool CDProtCommand::EncodeVariable(int number, uint32_t* value, bool* wildcard, TelemetryContext* c)
{
    return EncodeField(kFields, number, *c, value) ||
           CBinaryCommand::EncodeVariable(number, value, wildcard, c);
}

// Called for a variable in the answer template, with the position of its byte in the received
// answer. The value handed back is the one the answer is expected to hold.
bool CDProtCommand::DecodeVariable(int number, uint32_t* value, bool* wildcard, TelemetryContext* c,
                                   int position)
{
    uint8_t b = 0;
    if (!ReceivedByte(c, position, &b))
        return false;
    if (number == TmlDeviceAddress)
    {
        // The head's own address: an answer from another head differs here.
        *value = c->position.deviceAddress;
        return true;
    }
    // DecodeField stores the byte in the context. Handing the same byte back as the expected value
    // means a position byte matches whatever it contains.
    if (!DecodeField(kFields, number, b, *c))
        return CBinaryCommand::DecodeVariable(number, value, wildcard, c, position);
    *value = b;
    return true;
}

// Appends the checksum and remembers it in m_checksum, which the answer's CRC(1) or CRC(2) then
// uses as its starting sum. The answer must therefore be interpreted by the same command object
// that encoded the frame, before that object encodes another one. Pan right for address 1 at speed
// 20h is FF 01 00 02 20 00, and the sum from index 1 gives 23h.
bool CDProtCommand::ExecCRC(TelemetryContext* c, TmlOp& op, CBitStream& s)
{
    // Single bits that do not yet fill a byte are not among the items, so they would be left out
    // of the sum.
    if (s.PendingBits() != 0)
        return false;
    uint32_t n = op.value;
    uint32_t sum = 0;
    size_t first = 1;
    // The operand selects both the seed and the first byte. 1 and 2 continue the previous checksum
    // from that index, and any other value starts at zero from index 1.
    if (n == 1 || n == 2)
    {
        sum = m_checksum;
        first = n;
    }
    // Has to come before the summing loop, so that bytes the template leaves open count with the
    // values received.
    TakeReceivedWildcards(c, s);
    auto& items = s.Items();
    for (size_t i = first; i < items.size(); ++i)
        sum += items[i].byte;
    // The sum is kept in 32 bits and cut to its low byte only here, which gives the modulo 256
    // result.
    m_checksum = static_cast<uint8_t>(sum);
    return s.PutByte(m_checksum, false);
}

namespace
{
using PelcoTable = std::map<int, std::pair<std::string, std::string>>;
using C = CBinaryTelemetry;

PelcoTable BuildPelcoTable(bool extended)
{
    PelcoTable table;
    // Wraps a four-byte body into a whole frame. The auxiliary commands bypass it because they are
    // addressed by PAN_TILT_ID, and the wait entry because it is not a frame at all.
    auto reg = [&table](int id, const std::string& body, const std::string& answer) {
        table[id] = {PelcoFrame(body), answer};
    };
    reg(C::ccSetPTZF, MotionBody(kPelcoMotion, "", false), kGeneral);
    struct Forced
    {
        int start;
        const char* bit;
    };
    const Forced forced[] = {
        {C::ccPanLeftStart, "PAN_LEFT_STATUS"},        {C::ccPanRightStart, "PAN_RIGHT_STATUS"},
        {C::ccTiltDownStart, "TILT_DOWN_STATUS"},      {C::ccTiltUpStart, "TILT_UP_STATUS"},
        {C::ccFocusNearStart, "FOCUS_NEAR_STATUS"},    {C::ccFocusFarStart, "FOCUS_FAR_STATUS"},
        {C::ccZoomTelephotoStart, "ZOOM_TELE_STATUS"}, {C::ccZoomWideStart, "ZOOM_WIDE_STATUS"},
        {C::ccIrisOpenStart, "IRIS_OPEN_STATUS"},      {C::ccIrisCloseStart, "IRIS_CLOSE_STATUS"},
    };
    for (const Forced& f : forced)
    {
        reg(f.start, MotionBody(kPelcoMotion, f.bit, true), kGeneral);
        // Relies on each stop identifier being its start identifier plus one. Renumbering the
        // identifiers without keeping these pairs would register stop frames under the wrong
        // commands.
        reg(f.start + 1, MotionBody(kPelcoMotion, f.bit, false), kGeneral);
    }
    // Motion bits and both speeds are fixed at zero, while the two iris bits still follow their
    // statuses. Eight single bits plus three bytes make up the four-byte body.
    reg(C::ccStopAll,
        "Pb(5h:00h);Pb(1h:IRIS_CLOSE_STATUS);Pb(1h:IRIS_OPEN_STATUS);Pb(1h:00h);PB(00h);PB(00h);PB(00h)",
        kGeneral);
    reg(C::ccSetZoomSpeed, "PB(00h);PB(25h);PB(00h);PB(ZOOM_SPEED)", kGeneral);
    reg(C::ccSetFocusSpeed, "PB(00h);PB(27h);PB(00h);PB(FOCUS_SPEED)", kGeneral);
    reg(C::ccQuery, "PB(00h);PB(45h);PB(ANY_VALUE);PB(ANY_VALUE)",
        "GB(FFh);GB(DEVICE_ADDRESS);GDW(ANY_VALUE);GDW(ANY_VALUE);GDW(ANY_VALUE);GB(ANY_VALUE);GB(ANY_VALUE);"
        "GB(ANY_VALUE);CRC(1)");
    reg(C::ccSetPreset, "PB(00h);PB(03h);PB(00h);PB(PRESET_INDEX)",
        "GB(FFh);GB(DEVICE_ADDRESS);GB(ANY_VALUE);CRC(2)");
    reg(C::ccGoToPresetPosition, "PB(00h);PB(07h);PB(00h);PB(PRESET_INDEX)", kGeneral);
    reg(C::ccClearPreset, "PB(00h);PB(05h);PB(00h);PB(PRESET_INDEX)", kGeneral);
    table[C::ccAuxOn] = {"PB(FFh);PB(PAN_TILT_ID);PB(00h);PB(09h);PB(00h);PB(AUX_OUTPUT);CRC(00h)",
                         kAuxAnswer};
    table[C::ccAuxOff] = {"PB(FFh);PB(PAN_TILT_ID);PB(00h);PB(0Bh);PB(00h);PB(AUX_OUTPUT);CRC(00h)",
                          kAuxAnswer};
    reg(C::ccClearCameraOverlay, "PB(00h);PB(17h);PB(00h);PB(00h)", kGeneral);
    reg(C::ccSetCameraOverlay, "PB(00h);PB(15h);PB(PRESET_INDEX);PB(OVERLAY)", kGeneral);
    // CameraMenuControl uses these four. The first is the ccSetPreset frame with the fixed index
    // 95. The next two set only the iris open bit (02h) or the iris close bit (04h), and the last
    // clears every bit again.
    reg(C::ccTest0, "PB(00h);PB(03h);PB(00h);PB(95)", kGeneral);
    reg(C::ccTest1, "PB(02h);PB(00h);PB(00h);PB(00h)", kGeneral);
    reg(C::ccTest2, "PB(04h);PB(00h);PB(00h);PB(00h)", kGeneral);
    reg(C::ccTest3, "PB(00h);PB(00h);PB(00h);PB(00h)", kGeneral);
    table[C::ccWait] = {"WT(100)", ""};
    reg(C::ccStartRecordingPattern, "PB(00h);PB(1Fh);PB(00h);PB(PRESET_INDEX)", kGeneral);
    reg(C::ccStopRecordingPattern, "PB(00h);PB(21h);PB(00h);PB(00h)", kGeneral);
    reg(C::ccStartPattern, "PB(00h);PB(23h);PB(00h);PB(PRESET_INDEX)", kGeneral);
    if (extended)
    {
        reg(C::ccSetZeroPosition, "PB(00h);PB(49h);PB(00h);PB(00h)", kGeneral);
        // The set commands have an empty answer text, so ReceiveFrame has nothing to read after
        // them. The matching queries below do return the two position bytes.
        reg(C::ccSetPan, "PB(00h);PB(4Bh);PB(DEX_PAN_HI);PB(DEX_PAN_LO)", "");
        reg(C::ccSetTilt, "PB(00h);PB(4Dh);PB(DEX_TILT_HI);PB(DEX_TILT_LO)", "");
        reg(C::ccSetZoom, "PB(00h);PB(4Fh);PB(DEX_ZOOM_HI);PB(DEX_ZOOM_LO)", "");
        reg(C::ccQueryPan, "PB(00h);PB(51h);PB(00h);PB(00h)",
            QueryAnswer("59h", "DEX_PAN_HI", "DEX_PAN_LO").c_str());
        reg(C::ccQueryTilt, "PB(00h);PB(53h);PB(00h);PB(00h)",
            QueryAnswer("5Bh", "DEX_TILT_HI", "DEX_TILT_LO").c_str());
        reg(C::ccQueryZoom, "PB(00h);PB(55h);PB(00h);PB(00h)",
            QueryAnswer("5Dh", "DEX_ZOOM_HI", "DEX_ZOOM_LO").c_str());
    }
    return table;
}
} // namespace

// Both tables are built on the first call and kept, and the language makes that initialisation
// safe between threads. Identifiers of the extended group give an empty text when `extended` is
// false.
std::string PelcoCommandText(int id, bool extended)
{
    static const PelcoTable kTables[2] = {BuildPelcoTable(false), BuildPelcoTable(true)};
    auto it = kTables[extended ? 1 : 0].find(id);
    return it == kTables[extended ? 1 : 0].end() ? std::string() : it->second.first;
}

// The extended table contains every basic entry with the same answer, so one table serves both
// flavours. An empty result means either an unknown identifier or a command without an answer.
std::string PelcoAnswerText(int id)
{
    static const PelcoTable kTable = BuildPelcoTable(true);
    auto it = kTable.find(id);
    return it == kTable.end() ? std::string() : it->second.second;
}

// The limits set here are used later: SetPreset takes the zoom speeds from entry 2, and
// CreatePreset checks its index against 1 to 66 and the reserved numbers. Pan covers 36000 steps
// per turn, hence the maximum of 35999.
CDProtTelemetry::CDProtTelemetry(bool extended, bool indexFileEnabled, bool managed, int32_t wait)
    : m_extended(extended), m_wait(wait)
{
    m_indexFileEnabled = indexFileEnabled;
    m_managed = managed;
    m_speedLimits[0] = {0, 63};
    m_speedLimits[1] = {0, 63};
    m_speedLimits[2] = {0, 3};
    m_speedLimits[3] = {0, 3};
    m_positionLimits[0] = {0, 35999};
    m_positionLimits[1] = {0, 35999};
    m_positionLimits[2] = {0, 65535};
    m_responseTimeoutMs = 500;
    m_minIndex = 1;
    m_maxIndex = 66;
    for (int32_t n : {33, 34})
        ReservePresetIndex(n);
    for (int32_t n = 84; n <= 93; ++n)
        ReservePresetIndex(n);
    m_indexFilePath = PresetIndexFilePath("presets");

    // RegisterCommand is virtual, but during construction the version of this class runs. A
    // derived class that overrides it or needs other texts has to register them in its own
    // constructor.
    for (const auto& [id, texts] : BuildPelcoTable(extended))
        RegisterCommand(id, texts.first.c_str(), texts.second.c_str());
    // Comes after the table because the table also holds a ccWait entry with a fixed 100. A wait
    // of 250 gives WT(250) and -1 gives WT(100). With 0 the text is registered, yet InsertWaits
    // never queues it.
    std::string waitText = "WT(" + std::to_string(wait == -1 ? 100u : static_cast<uint32_t>(wait)) + ")";
    RegisterCommand(ccWait, waitText.c_str(), "");
}

CDProtTelemetry::~CDProtTelemetry()
{
    // Writes to whichever path is current: the general file, or the one for the port once
    // OpenSerialWithPresets has succeeded.
    SavePresetIndex(m_indexFilePath);
}

void CDProtTelemetry::RegisterCommand(int id, const char* commandText, const char* responseText)
{
    // Each identifier owns its own command object, so the checksum remembered for one command is
    // not disturbed by encoding a different one.
    AddCommand(id, std::make_unique<CDProtCommand>(commandText, responseText));
}

std::string CDProtTelemetry::GetProtocolName()
{
    return m_extended ? "PELCO \"D\" Extended Protocol" : "PELCO \"D\" Protocol";
}

bool CDProtTelemetry::QueryAlarm(uint16_t& word, uint8_t)
{
    // Reports success with an empty alarm word, and no request is sent to the head.
    word = 0;
    return true;
}

bool CDProtTelemetry::CheckDeviceAddress(uint32_t index)
{
    // Index 1 is the place of the address byte, right after FFh, in every non-empty answer
    // template built above. Only that position is logged and accepted.
    if (index != 1)
        return false;
    Log(3, "%s Unexpected device address!", GetDeviceName().c_str());
    return true;
}

bool CDProtTelemetry::RegisterPresetIndex(uint32_t device, int32_t number)
{
    // In this combination a preset is kept as coordinates instead of a number in the head, so
    // there is nothing to register. CreatePreset, SetPreset and DeletePreset test the same pair of
    // flags and must stay in step.
    if (m_extended && !m_managed)
        return true;
    return CPresetManager::RegisterPresetIndex(device, number);
}

bool CDProtTelemetry::OpenSerialWithPresets(int port, int baudRate)
{
    if (!OpenSerialLink(port, baudRate, 'N', 0, 8))
        return false;
    // The path changes only after the port has opened, so a failed open leaves the previous path
    // for the destructor to save to. The outcome of loading does not affect the result.
    m_indexFilePath = PresetIndexFilePath("presets." + std::to_string(port));
    LoadPresetIndex(m_indexFilePath);
    return true;
}

bool CDProtTelemetry::ProcessCommands(S_AUX_STATE& aux, RequestQueue& queue)
{
    std::scoped_lock lock(PositionerLock());
    // Changes the caller's queue in place: three requests become six when a wait is configured.
    // Passing an already processed queue in again would add further waits.
    InsertWaits(aux, queue);
    return CSerialBinaryTelemetry::ProcessCommands(aux, queue);
}

bool CDProtTelemetry::ProcessCommands(S_CAMERA_POSITION& record, RequestQueue& queue)
{
    std::scoped_lock lock(PositionerLock());
    InsertWaits(record, queue);
    return CSerialBinaryTelemetry::ProcessCommands(record, queue);
}

// Reads one answer, checks it against the command's template and copies the result to the caller.
// Failures are thrown as CBTError, with 3 for a missing or short answer and 4 for a wrong size or
// content.
template <class Record> void CDProtTelemetry::ReceiveFrame(S_COMMAND_REQUEST& request, Record& record)
{
    int bits = request.command->GetResponseBits();
    // 32775 bits is the largest count that still divides down to 4096 whole bytes, the size of the
    // buffer below. One bit more would ask for 4097. A general answer has 32 bits and so needs 4
    // bytes.
    if (bits < 0 || bits > 32775)
        throw CBTError{4, "Wrong response size"};
    int expected = bits / 8;
    if (expected == 0)
        return; // nothing awaited, nothing decoded
    uint8_t buffer[32775 / 8] = {};
    int received = Receive(buffer, expected, m_responseTimeoutMs);
    if (received < expected)
        throw CBTError{3, "Can not receive response"};
    uint8_t start = AnswerStart();
    // A damaged first byte is replaced instead of rejecting the answer. The checksum cannot notice
    // this, since its sum begins at index 1 or 2.
    if (received > 0 && buffer[0] != start)
    {
        Log(4, "%s STX corrected (0x%02x => 0x%02x)", GetDeviceName().c_str(), buffer[0], start);
        buffer[0] = start;
    }
    // The context is loaded from the request before decoding, because DecodeVariable takes the
    // expected address from it and writes decoded bytes into it.
    TelemetryContext* context;
    if constexpr (std::is_same_v<Record, S_AUX_STATE>)
    {
        context = GetContext(request.aux.deviceAddress);
        context->aux = request.aux;
    }
    else
    {
        context = GetContext(request.position.deviceAddress);
        context->position = request.position;
    }
    context->SetResponse(buffer, received);
    uint32_t index = 0;
    if (request.command->InterpreteResponse(context, &index) != TmlResponseOk)
        throw CBTError{4, "Incorrect response"};
    if constexpr (std::is_same_v<Record, S_AUX_STATE>)
    {
        record = context->aux;
    }
    else
    {
        // Only what the answer decoded reaches the caller, so that several
        // queries in one queue (pan, then tilt, then zoom) add up.
        const S_CAMERA_POSITION& before = request.position;
        const S_CAMERA_POSITION& after = context->position;
        int32_t S_CAMERA_POSITION::*fields[] = {
            &S_CAMERA_POSITION::pan,       &S_CAMERA_POSITION::tilt,      &S_CAMERA_POSITION::zoom,
            &S_CAMERA_POSITION::focus,     &S_CAMERA_POSITION::iris,      &S_CAMERA_POSITION::panSpeed,
            &S_CAMERA_POSITION::tiltSpeed, &S_CAMERA_POSITION::zoomSpeed, &S_CAMERA_POSITION::focusSpeed,
            &S_CAMERA_POSITION::irisSpeed, &S_CAMERA_POSITION::cameraId};
        // Suppose every request was made with pan 0. The pan answer turns that into 18000 and is
        // copied. For the tilt answer, pan is 0 both before and after, so the 18000 already in the
        // record survives.
        for (auto field : fields)
            if (after.*field != before.*field)
                record.*field = after.*field;
        if (after.deviceAddress != before.deviceAddress)
            record.deviceAddress = after.deviceAddress;
    }
}

void CDProtTelemetry::ReceiveResponse(S_COMMAND_REQUEST& request, S_AUX_STATE& aux)
{
    ReceiveFrame(request, aux);
}

void CDProtTelemetry::ReceiveResponse(S_COMMAND_REQUEST& request, S_CAMERA_POSITION& record)
{
    ReceiveFrame(request, record);
}

// Mode 0 is continuous motion, 2 to 4 move a single axis to an absolute position, and 7 and 9 move
// all three. The record is the caller's own, so the clamped speeds and the cleared focus remain
// visible there. The absolute commands are registered only for the extended flavour.
bool CDProtTelemetry::BuildSetCameraPos(S_CAMERA_POSITION& record, RequestQueue& queue)
{
    ClampSpeeds(record);
    switch (record.mode)
    {
    case 0:
    {
        // The base class is called for its effect on the context, and the separate frames it
        // queues are thrown away. If it fails, nothing is queued.
        RequestQueue discarded;
        if (!CSerialBinaryTelemetry::BuildSetCameraPos(record, discarded))
            return false;
        // The statuses now in the context make one frame carry every axis.
        queue.push_back(MakeRequest(ccSetPTZF, record));
        return true;
    }
    case 2:
    case 3:
    case 4:
        record.focus = 0;
        queue.push_back(MakeRequest(record.mode == 2   ? ccSetPan
                                    : record.mode == 3 ? ccSetTilt
                                                       : ccSetZoom,
                                    record));
        return true;
    case 7:
    case 9:
        record.focus = 0;
        for (int id : {ccSetPan, ccSetTilt, ccSetZoom})
            queue.push_back(MakeRequest(id, record));
        return true;
    default:
        return CSerialBinaryTelemetry::BuildSetCameraPos(record, queue);
    }
}

// Queues one command per output whose wanted state differs from the state in the context. With
// outputs 0101 on and a mask of 0110, the difference is 0011, so output 1 is switched off and
// output 2 on. If nothing differs, the queue stays empty and the result is still true.
bool CDProtTelemetry::BuildAuxOutputs(S_AUX_STATE& aux, RequestQueue& queue)
{
    uint16_t changed = static_cast<uint16_t>(aux.mask ^ GetContext(aux.deviceAddress)->auxOutputs);
    for (int n = 1; n <= 8; ++n)
    {
        if (!((changed >> (n - 1)) & 1))
            continue;
        S_AUX_STATE copy = aux;
        // In the copy, mask holds the output number from 1 to 8, no longer a bit mask. The on or
        // off decision below must therefore read the original aux.mask.
        copy.mask = static_cast<uint8_t>(n);
        queue.push_back(MakeRequest((aux.mask >> (n - 1)) & 1 ? ccAuxOn : ccAuxOff, copy));
    }
    return true;
}

bool CDProtTelemetry::GetCameraPos(S_CAMERA_POSITION& record)
{
    std::scoped_lock lock(PositionerLock());
    // Without feedback the record is left as it was and the call still succeeds, so true does not
    // prove that a position was read.
    if (!m_feedbackEnabled)
        return true;
    RequestQueue queue;
    // The extended flavour needs one query per axis, all made from the same starting record. The
    // single basic query has an answer template without position variables, so it brings back no
    // coordinates.
    if (m_extended)
        for (int id : {ccQueryPan, ccQueryTilt, ccQueryZoom})
            queue.push_back(MakeRequest(id, record));
    else
        queue.push_back(MakeRequest(ccQuery, record));
    return ProcessCommands(record, queue);
}

bool CDProtTelemetry::CreatePreset(S_CAMERA_POSITION& record)
{
    std::scoped_lock lock(PositionerLock());
    // The preset is simply the position read into the record. No index is allocated and nothing is
    // stored in the head.
    if (m_extended && !m_managed)
        return GetCameraPos(record);
    // Also notes the coordinates when the caller names a usable index. The result is ignored, as
    // the preset itself is still stored by number below.
    if (m_extended && record.hardwareIndex != 0 && record.hardwareIndex >= m_minIndex &&
        record.hardwareIndex <= m_maxIndex && !IsPresetIndexReserved(record.hardwareIndex) &&
        m_feedbackEnabled)
        GetCameraPos(record);
    if (!AllocatePresetIndex(record))
        return false;
    return CSerialBinaryTelemetry::CreatePreset(record);
}

bool CDProtTelemetry::SetPreset(S_CAMERA_POSITION& record)
{
    std::scoped_lock lock(PositionerLock());
    // A record without a hardware index is reached by its coordinates. The work is done on copies,
    // so the caller's record keeps its focus and zoom speed.
    if (m_extended && !m_managed && record.hardwareIndex == 0)
    {
        S_CAMERA_POSITION copy = record;
        copy.focus = 0;
        RequestQueue queue;
        queue.push_back(MakeRequest(ccSetPan, copy));
        queue.push_back(MakeRequest(ccSetTilt, copy));
        S_CAMERA_POSITION fast = copy;
        // The zoom speed must be raised before the zoom command is sent. Afterwards it is set to
        // half the range, (3 - 0) / 2 = 1, or later zooming would keep running at full speed.
        fast.zoomSpeed = m_speedLimits[2].max;
        queue.push_back(MakeRequest(ccSetZoomSpeed, fast));
        queue.push_back(MakeRequest(ccSetZoom, copy));
        S_CAMERA_POSITION normal = copy;
        normal.zoomSpeed = (m_speedLimits[2].max - m_speedLimits[2].min) / 2;
        queue.push_back(MakeRequest(ccSetZoomSpeed, normal));
        return ProcessCommands(copy, queue);
    }
    if (!IsPresetRegistered(record))
    {
        // With the index file in use, an unknown number is refused. Without it the list may be
        // incomplete, so the command is sent anyway after a warning.
        if (m_indexFileEnabled)
            return false;
        Log(3, "DProtTelemetry warning: preset index: %d not found for device: %d. Trying to set anyway.",
            record.presetIndex(), static_cast<int>(record.deviceAddress));
    }
    return CSerialBinaryTelemetry::SetPreset(record);
}

bool CDProtTelemetry::DeletePreset(S_CAMERA_POSITION& record)
{
    if (m_extended && !m_managed)
        return true;
    return DeletePresetFromCamHead(record);
}

bool CDProtTelemetry::DeletePresetFromCamHead(S_CAMERA_POSITION& record)
{
    std::scoped_lock lock(PositionerLock());
    if (IsPresetRegistered(record))
    {
        // The local entry goes first, so it is gone even if the command to the head then fails.
        DeletePresetIndex(record);
        return CSerialBinaryTelemetry::DeletePreset(record);
    }
    if (m_indexFileEnabled)
    {
        Log(3, "DeletePresetFromCamHead> Preset index not found PTU:%d NDX:%d",
            static_cast<int>(record.deviceAddress), record.presetIndex());
        return false;
    }
    Log(3, "DeletePresetFromCamHead> Preset index not found PTU:%d NDX:%d. Trying to delete anyway.",
        static_cast<int>(record.deviceAddress), record.presetIndex());
    return CSerialBinaryTelemetry::DeletePreset(record);
}

// All identifiers go out in one queue under one lock, so a pair such as on followed by auto is not
// split by another thread's frames.
bool CDProtTelemetry::SendSimple(uint32_t deviceAddress, std::initializer_list<int> ids)
{
    std::scoped_lock lock(PositionerLock());
    S_CAMERA_POSITION record;
    record.deviceAddress = deviceAddress;
    RequestQueue queue;
    for (int id : ids)
        queue.push_back(MakeRequest(id, record));
    return ProcessCommands(record, queue);
}

bool CDProtTelemetry::CameraMenuControl(const S_CAMERA_POSITION& record)
{
    std::scoped_lock lock(PositionerLock());
    int ptu = static_cast<int>(record.deviceAddress);
    S_CAMERA_POSITION copy = record;
    // The text is used as a format with a single integer argument, so each one passed in needs
    // exactly one %d.
    auto run = [&](const char* text, std::initializer_list<int> ids)
    {
        Log(3, text, ptu);
        RequestQueue queue;
        for (int id : ids)
            queue.push_back(MakeRequest(id, copy));
        return ProcessCommands(copy, queue);
    };
    switch (record.mode)
    {
    case 10:
        return run("Enter camera menu PTU:%d", {ccTest0});
    case 12:
        // A menu step is a short tilt or pan pulse, so each start must be followed by its stop or
        // the head would go on moving.
        return run("Camera menu up PTU:%d", {ccTiltUpStart, ccTiltUpStop});
    case 13:
        return run("Camera menu down PTU:%d", {ccTiltDownStart, ccTiltDownStop});
    case 14:
        return run("Left camera menu PTU:%d", {ccPanLeftStart, ccPanLeftStop});
    case 15:
        return run("Right camera menu PTU:%d", {ccPanRightStart, ccPanRightStop});
    case 16:
        return run("Select camera menu PTU:%d", {ccTest1, ccTest3});
    case 17:
        return run("Escape camera menu PTU:%d", {ccTest2, ccTest3});
    default:
        Log(3, "CameraMenuControl> Command NOT supported (%u)", static_cast<unsigned>(record.mode));
        m_lastError = 1;
        return false;
    }
}

bool CDProtTelemetry::CameraPatternControl(uint32_t deviceAddress, int action, int pattern)
{
    std::scoped_lock lock(PositionerLock());
    S_CAMERA_POSITION record;
    record.deviceAddress = deviceAddress;
    // The pattern number travels in the preset index, which the two start templates send. The stop
    // template has fixed zeros there, so for action 2 the number only appears in the log.
    record.presetIndex() = pattern;
    int id;
    const char* text;
    switch (action)
    {
    case 1:
        id = ccStartRecordingPattern;
        text = "Start recording pattern PTU:%d NDX:%d";
        break;
    case 2:
        id = ccStopRecordingPattern;
        text = "Stop recording pattern PTU:%d NDX:%d";
        break;
    case 3:
        id = ccStartPattern;
        text = "Start pattern PTU:%d NDX:%d";
        break;
    default:
        Log(3, "Wrong argument (CameraPatternControl)");
        m_lastError = 2;
        return false;
    }
    Log(3, text, static_cast<int>(deviceAddress), pattern);
    RequestQueue queue;
    queue.push_back(MakeRequest(id, record));
    return ProcessCommands(record, queue);
}

// Clears the old text first, then sends one request per character, at most 40. "AB" gives three
// requests: the clear, column 0 with 41h and column 1 with 42h. An empty text only clears.
bool CDProtTelemetry::SetCameraOverlay(const S_CAMERA_SETTINGS& settings)
{
    std::scoped_lock lock(PositionerLock());
    std::string text = settings.overlayText.substr(0, 40);
    S_CAMERA_POSITION record;
    record.deviceAddress = settings.deviceAddress;
    RequestQueue queue;
    queue.push_back(MakeRequest(ccClearCameraOverlay, record));
    for (size_t i = 0; i < text.size(); ++i)
    {
        S_CAMERA_POSITION ch = record;
        ch.presetIndex() = static_cast<int32_t>(i);
        // The tilt field is borrowed to carry the character. The cast to an unsigned byte keeps
        // codes above 127 from turning negative.
        ch.tilt = static_cast<uint8_t>(text[i]);
        queue.push_back(MakeRequest(ccSetCameraOverlay, ch));
    }
    return ProcessCommands(record, queue);
}

// Always returns false, so callers can log, set the error and leave in one statement.
bool CDProtTelemetry::WrongArgument(const char* text, int value)
{
    Log(3, text, value);
    m_lastError = 2;
    return false;
}

bool CDProtTelemetry::BackLightCompensation(const S_CAMERA_SETTINGS& s)
{
    if (s.backLightMode == 1)
        return SendSimple(s.deviceAddress, {ccBackLightOff});
    if (s.backLightMode == 3)
        return SendSimple(s.deviceAddress, {ccBackLightOn});
    return WrongArgument("BackLightCompensation error: Wrong argument (%d)", s.backLightMode);
}

bool CDProtTelemetry::WhiteBalance(const S_CAMERA_SETTINGS& s)
{
    if (s.whiteBalanceMode == 1)
        return SendSimple(s.deviceAddress, {ccWhiteBalanceOff});
    if (s.whiteBalanceMode == 3)
        return SendSimple(s.deviceAddress, {ccWhiteBalanceOn});
    return WrongArgument("WhiteBalance error: Wrong argument (%d)", s.whiteBalanceMode);
}

bool CDProtTelemetry::AutoFocus(const S_CAMERA_SETTINGS& s)
{
    if (s.autoFocusMode == 1)
        return SendSimple(s.deviceAddress, {ccAutoFocusOff});
    // Modes 2 and 3 are treated alike here and in AutoIris, whereas the back light and white
    // balance methods reject mode 2.
    if (s.autoFocusMode == 2 || s.autoFocusMode == 3)
        return SendSimple(s.deviceAddress, {ccAutoFocusOn, ccAutoFocusAuto});
    return WrongArgument("AutoFocus error: Wrong argument (%d)", s.autoFocusMode);
}

bool CDProtTelemetry::AutoIris(const S_CAMERA_SETTINGS& s)
{
    if (s.autoIrisMode == 1)
        return SendSimple(s.deviceAddress, {ccAutoIrisOff});
    if (s.autoIrisMode == 2 || s.autoIrisMode == 3)
        return SendSimple(s.deviceAddress, {ccAutoIrisOn, ccAutoIrisAuto});
    return WrongArgument("AutoIris error: Wrong argument (%d)", s.autoIrisMode);
}

bool CDProtTelemetry::SetZeroVector(const S_CAMERA_POSITION& record)
{
    return SendSimple(record.deviceAddress, {ccSetZeroPosition});
}

// This makes the head's current direction its new zero before reading the pan, so it is more than
// a query. `out` needs room for six values and is left untouched on failure. The lock covers both
// steps, so no other movement gets in between.
bool CDProtTelemetry::GetPanCalibration(S_CAMERA_POSITION& record, int32_t out[6])
{
    if (!m_extended)
        return false;
    std::scoped_lock lock(PositionerLock());
    if (!SetZeroVector(record) || !GetCameraPos(record))
        return false;
    int32_t p = record.pan;
    // The result holds the range and two reference points ten degrees, or 1000 steps, apart. The
    // second point is taken on the lower side if the upper one would pass 36000. A pan of 35500
    // gives 350 with 34500 and 0 with 35500, while 200 gives 0 with 200 and 10 with 1200.
    if (p + 1000 > 36000)
    {
        const int32_t values[6] = {0, 36000, 350, p - 1000, 0, p};
        std::copy(values, values + 6, out);
    }
    else
    {
        const int32_t values[6] = {0, 36000, 0, p, 10, p + 1000};
        std::copy(values, values + 6, out);
    }
    return true;
}
