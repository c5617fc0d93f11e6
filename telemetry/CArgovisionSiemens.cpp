/*
 * Builds and reads byte frames that start with 0xF0, end with 0xFF and carry an exclusive-or
 * checksum, with large bytes escaped in between. Opening a link runs PrepareDevice, which
 * registers the frames with a head that depends on the transmitter mode and the bus address; a
 * change of either registers them again. Flags in the device's context connect sending and
 * receiving: a request sets them through its command text, and Receive chooses by them how the
 * answer is read. Movements are sent only when they change, and a stop is sent four times.
 */
#include "telemetry/CArgovisionSiemens.h"

#include "telemetry/FrameTable.h"

#include <algorithm>
#include <cstdio>
#include <type_traits>

namespace
{
enum : int
{
    // The numbers must stay clear of those of the base class, because EncodeVariable looks in
    // kFields before it asks the base class.
    MsDevAddrHi = 40,
    MsDevAddrLo,
    MsPanHi,
    MsPanLo,
    MsTiltHi,
    MsTiltLo,
    MsZoomHi,
    MsZoomLo,
    MsFocusHi,
    MsFocusLo,
    MsTxAddrLo,
    // DecodeVariable passes numbers up to this one to DecodeField, so a new variable that is to be
    // read from answers belongs above this line.
    MsTxAddrHi,
    MsLlCamId,
    MsLhCamId,
    MsHlCamId,
    MsHhCamId,
    MsLlDisplayId,
    MsLhDisplayId,
    MsHlDisplayId,
    MsHhDisplayId,
    MsPresetIdLo,
    MsPresetIdHi,
    MsPresetIdLoDec,
    MsPresetIdHiDec,
    MsAuxOutputDec,
    // From here on the variables are not fields of a record: they stand for flag bits or the
    // sequence number, and EncodeVariable supplies their values.
    MsEsc,
    MsVlr,
    MsRa,
    MsSeqNum,
    MsSeqPause,
};

// Bits of the context's protocol flags.
constexpr uint32_t kEscFlag = 1;
// Set by the text of ccGetCameraPos; the next answer is then read by ReceiveFrame as an escaped
// frame.
constexpr uint32_t kVlrFlag = 2;
// Set by ccTest0; incoming frames are then read and acknowledged until the line falls silent.
constexpr uint32_t kRaFlag = 4;
// While set, MS_SEQ_NUM repeats its last value instead of advancing.
constexpr uint32_t kSeqPauseFlag = 8;

// Multisec frame bytes.
constexpr uint8_t kFrameStart = 0xF0;
constexpr uint8_t kFrameEnd = 0xFF;
// Announces a byte whose top bit was removed: 0xFF as a value travels as 0xFE 0x7F, so a plain
// 0xFF can only be the end.
constexpr uint8_t kEscape = 0xFE;
constexpr uint8_t kAck = 0xFC;

using F = FieldSource;
// The fourth column is a bit shift that picks the high or low byte of a 16-bit value; the digit
// variables have a decimal place in the fifth column instead.
const FieldVariable kFields[] = {
    {"MS_DEVADDR_HI", MsDevAddrHi, F::DeviceAddress, 8},
    {"MS_DEVADDR_LO", MsDevAddrLo, F::DeviceAddress, 0},
    {"MS_PAN_HI", MsPanHi, F::Pan, 8},
    {"MS_PAN_LO", MsPanLo, F::Pan, 0},
    {"MS_TILT_HI", MsTiltHi, F::Tilt, 8},
    {"MS_TILT_LO", MsTiltLo, F::Tilt, 0},
    {"MS_ZOOM_HI", MsZoomHi, F::Zoom, 8},
    {"MS_ZOOM_LO", MsZoomLo, F::Zoom, 0},
    {"MS_FOCUS_HI", MsFocusHi, F::Focus, 8},
    {"MS_FOCUS_LO", MsFocusLo, F::Focus, 0},
    {"MS_TXADDR_LO", MsTxAddrLo, F::TxAddress, 0},
    {"MS_TXADDR_HI", MsTxAddrHi, F::TxAddress, 8},
    {"MS_LL_CAMID", MsLlCamId, F::CameraId, 0, 1},
    {"MS_LH_CAMID", MsLhCamId, F::CameraId, 0, 10},
    {"MS_HL_CAMID", MsHlCamId, F::CameraId, 0, 100},
    {"MS_HH_CAMID", MsHhCamId, F::CameraId, 0, 1000},
    {"MS_LL_DISPLAYID", MsLlDisplayId, F::Index, 0, 1},
    {"MS_LH_DISPLAYID", MsLhDisplayId, F::Index, 0, 10},
    {"MS_HL_DISPLAYID", MsHlDisplayId, F::Index, 0, 100},
    {"MS_HH_DISPLAYID", MsHhDisplayId, F::Index, 0, 1000},
    {"MS_PRESETID_LO", MsPresetIdLo, F::Index, 0},
    {"MS_PRESETID_HI", MsPresetIdHi, F::Index, 8},
    {"MS_PRESETID_LO_DEC", MsPresetIdLoDec, F::Index, 0, 1},
    {"MS_PRESETID_HI_DEC", MsPresetIdHiDec, F::Index, 0, 10},
    {"MS_AUX_OUTPUT_DEC", MsAuxOutputDec, F::AuxOutput, 0, 1},
};

using C = CBinaryTelemetry;
// The answer of frames that name none of their own. It clears the flag for escaped frames first,
// so that a single acknowledge byte is expected.
const char kAckAnswer[] = "CF(MS_VLR);GB(0xFC)";

// The frames after the common head and before the common tail.
const FrameRow kFrames[] = {
    {C::ccQuery, "PB(3);PB(6);", "CF(MS_VLR);CF(MS_RA);GB(ANY_VALUE)"},
    {C::ccSetCameraPos, "PB(3);PB(5);PW(PAN_VALUE);PW(TILT_VALUE);PW(ZOOM_VALUE);PW(FOCUS_VALUE);"},
    {C::ccPanLeftStart, "PB(3);PB(0xE0);PB(0);PB(PAN_SPEED);"},
    {C::ccPanRightStart, "PB(3);PB(0xE0);PB(0);PB(PAN_SPEED);"},
    {C::ccPanStop, "PB(3);PB(0xE0);PB(0);PB(0);"},
    {C::ccTiltUpStart, "PB(3);PB(0xE1);PB(0);PB(TILT_SPEED);"},
    {C::ccTiltDownStart, "PB(3);PB(0xE1);PB(0);PB(TILT_SPEED);"},
    {C::ccTiltStop, "PB(3);PB(0xE1);PB(0);PB(0);"},
    {C::ccZoomTelephotoStart, "PB(3);PB(0xE2);PB(0);PB(ZOOM_SPEED);"},
    {C::ccZoomWideStart, "PB(3);PB(0xE2);PB(0);PB(ZOOM_SPEED);"},
    {C::ccZoomStop, "PB(3);PB(0xE2);PB(0);PB(0);"},
    {C::ccFocusFarStart, "PB(3);PB(0xE3);PB(0);PB(FOCUS_SPEED);"},
    {C::ccFocusNearStart, "PB(3);PB(0xE3);PB(0);PB(FOCUS_SPEED);"},
    {C::ccFocusStop, "PB(3);PB(0xE3);PB(0);PB(0);"},
    {C::ccSetPreset, "PB(3);PB(1);PB(0);PB(PRESET_INDEX);"},
    {C::ccGoToPresetPosition, "PB(3);PB(2);PB(0);PB(PRESET_INDEX);"},
    {C::ccSetZeroPosition, "PB(3);PB(8);"},
    {C::ccSetOutputs, "PB(5);PB(1);PB(0);PB(AUX_OUTPUT);"},
    {C::ccTest1, "PB(2);PB(PRESET_INDEX);", ""},
    {C::ccTest2, "PB(0Bh);PB(1);PB(0);PB(1);", ""},
    {C::ccTest3, "PB(0Bh);PB(0);", ""},
    {C::ccEnterCameraMenu, "PB(8);PB(1);", "GB(FCh)"},
    {C::ccExitCameraMenu, "PB(8);PB(0);", "GB(FCh)"},
    {C::ccSelectCameraMenu, "PB(8);PB(6);", ""},
    {C::ccUpCameraMenu, "PB(8);PB(2);", ""},
    {C::ccDownCameraMenu, "PB(8);PB(3);", ""},
    {C::ccLeftCameraMenu, "PB(8);PB(4);", ""},
    {C::ccRightCameraMenu, "PB(8);PB(5);", ""},
};

// The flag-only requests, registered without a frame prefix.
const FrameRow kFlagFrames[] = {
    {C::ccGetCameraPos, "SF(MS_VLR)",
     "GB(ANY_VALUE);GB(MS_DEVADDR_HI);GB(MS_DEVADDR_LO);GB(MS_TXADDR_HI);GB(MS_TXADDR_LO);GB(3);GB(7);"
     "GW(PAN_VALUE);GW(TILT_VALUE);GW(ZOOM_VALUE);GW(FOCUS_VALUE);CRC(1);GB(FFh);CF(MS_VLR)"},
    {C::ccTest0, "SF(MS_RA)", "GB(ANY_VALUE);CF(MS_RA)"},
    {C::ccTest5, "SF(MS_SEQ_PAUSE)", ""},
    {C::ccTest6, "CF(MS_SEQ_PAUSE)", ""},
};

// Menu keys sent as frame 52 with the key as its index.
constexpr int kMenuKey = C::ccTest1;
// Each arrow key step ends with kMenuMode1, while kMenuMode0 is sent twice before the menu is
// entered or left.
constexpr int kMenuMode1 = C::ccTest2;
constexpr int kMenuMode0 = C::ccTest3;
// The texts behind this id and the next two only change a flag, so such a request puts no byte on
// the line; it works through its place in the queue.
constexpr int kAnswerDrain = C::ccTest0;
constexpr int kSeqPause = C::ccTest5;
constexpr int kSeqResume = C::ccTest6;
} // namespace

CMultisecCommand::CMultisecCommand(const char* commandText, const char* responseText)
    : CBinaryCommand(commandText, responseText)
{
    for (const FieldVariable& v : kFields)
        RegisterVariable(v.name, v.number);
    // Not in kFields, because it names a flag and not a value of the record.
    RegisterVariable("MS_ESC", MsEsc);
}

bool CMultisecCommand::EncodeVariable(int number, uint32_t* value, bool* wildcard, TelemetryContext* c)
{
    if (EncodeField(kFields, number, *c, value))
        return true;
    // Speeds carry the direction in bit 7: right, up, wide, far.
    auto speed = [&](int32_t speedValue, bool positive)
    {
        *value = (static_cast<uint32_t>(speedValue) & 0x7F) | (positive ? 0x80u : 0u);
        return true;
    };
    const S_CAMERA_POSITION& p = c->position;
    switch (number)
    {
    // The value is the bit mask that SF sets and CF clears in the protocol flags.
    case MsEsc:
        *value = kEscFlag;
        return true;
    // The frames for the two directions of an axis have the same text, so this bit alone tells
    // them apart, and the status in the context must be up to date before the frame is encoded.
    // Speed 30 gives 0x1E for pan left and 0x9E for pan right.
    case TmlPanSpeed:
        return speed(p.panSpeed, c->panStatus == 2);
    case TmlTiltSpeed:
        return speed(p.tiltSpeed, c->tiltStatus == 3);
    case TmlZoomSpeed:
        return speed(p.zoomSpeed, c->zoomStatus == 5);
    case TmlFocusSpeed:
        return speed(p.focusSpeed, c->focusStatus == 8);
    default:
        return CBinaryCommand::EncodeVariable(number, value, wildcard, c);
    }
}

bool CMultisecCommand::PutEscaped(TelemetryContext* c, CBitStream& s, uint32_t byte, bool wildcard)
{
    // ExecPW passes its whole word for the low byte, so the upper bits are cut off here.
    byte &= 0xFF;
    // Works only between SF(MS_ESC) and CF(MS_ESC), which keeps the start and end bytes plain.
    // 0xF3 goes out as 0xFE 0x73.
    if ((c->protocolFlags & kEscFlag) && byte >= 0xF0)
        return s.PutByte(kEscape, wildcard) && s.PutByte(byte & 0x7F, wildcard);
    return s.PutByte(byte, wildcard);
}

bool CMultisecCommand::ExecPB(TelemetryContext* c, TmlOp& op, CBitStream& s)
{
    uint32_t value = 0;
    bool wildcard = false;
    if (!PutValue(c, op, &value, &wildcard))
        return false;
    // Bytes go through PutEscaped and not straight into the stream; a value from 0xF0 upwards
    // could otherwise pass for a start or an end of frame.
    return PutEscaped(c, s, value, wildcard);
}

bool CMultisecCommand::ExecPW(TelemetryContext* c, TmlOp& op, CBitStream& s)
{
    uint32_t value = 0;
    bool wildcard = false;
    if (!PutValue(c, op, &value, &wildcard))
        return false;
    // High byte first, each half escaped for itself: 0x12F5 becomes 0x12 0xFE 0x75.
    return PutEscaped(c, s, value >> 8, wildcard) && PutEscaped(c, s, value, wildcard);
}

// Sums the values as they were before escaping, so the result does not depend on how many escape
// bytes were put in.
uint8_t CMultisecCommand::Checksum(const CBitStream& s, size_t start, bool escaped)
{
    const auto& items = s.Items();
    uint8_t sum = 0;
    for (size_t i = start; i < items.size(); ++i)
    {
        uint8_t b = items[i].byte;
        // The pair 0xFE 0x73 counts as the one value 0xF3. A last 0xFE without a follower counts
        // as itself, which keeps the index inside the items.
        if (escaped && b == kEscape && i + 1 < items.size())
            b = items[++i].byte | 0x80;
        sum ^= b;
    }
    return sum;
}

size_t CMultisecCommand::ChecksumStart(const CBitStream& s, const TmlOp&) const
{
    const auto& items = s.Items();
    // Searches backwards for the latest start byte and returns the place after it. An escaped
    // value cannot be mistaken for it, since its second byte is below 0x80. Without a start byte
    // the whole stream is summed.
    for (size_t i = items.size(); i > 0; --i)
        if (items[i - 1].byte == kFrameStart)
            return i;
    return 0;
}

bool CMultisecCommand::ExecCRC(TelemetryContext* c, TmlOp& op, CBitStream& s)
{
    // The sum is taken over whole bytes, so a half-filled byte makes the command fail.
    if (s.PendingBits() != 0)
        return false;
    bool escaped = (c->protocolFlags & kEscFlag) != 0;
    // The checksum may itself need escaping: the values 0x01 and 0xF3 give 0xF2, sent as 0xFE
    // 0x72. That is why the frame tail has CRC(0) before CF(MS_ESC).
    return PutEscaped(c, s, Checksum(s, ChecksumStart(s, op), escaped), false);
}

CArgovisionSiemensCommand::CArgovisionSiemensCommand(const char* commandText, const char* responseText)
    : CMultisecCommand(commandText, responseText)
{
    // These names must be known to each command object, because the frame texts refer to them.
    RegisterVariable("MS_VLR", MsVlr);
    RegisterVariable("MS_RA", MsRa);
    RegisterVariable("MS_SEQ_NUM", MsSeqNum);
    RegisterVariable("MS_SEQ_PAUSE", MsSeqPause);
}

bool CArgovisionSiemensCommand::EncodeVariable(int number, uint32_t* value, bool* wildcard, TelemetryContext* c)
{
    switch (number)
    {
    case MsVlr:
        *value = kVlrFlag;
        return true;
    case MsRa:
        *value = kRaFlag;
        return true;
    case MsSeqPause:
        *value = kSeqPauseFlag;
        return true;
    // Encoding has a side effect: the number advances before it is used, so from 0 the frames
    // carry 1, 2, 3, 0. Encoding a frame again gives it a new number unless the pause flag is set.
    case MsSeqNum:
        // The two-bit sequence number lives in DATA0.
        if ((c->protocolFlags & kSeqPauseFlag) == 0)
            c->data[0] = (c->data[0] + 1) & 3;
        *value = static_cast<uint32_t>(c->data[0]) & 3;
        return true;
    default:
        return CMultisecCommand::EncodeVariable(number, value, wildcard, c);
    }
}

bool CArgovisionSiemensCommand::DecodeVariable(int number, uint32_t* value, bool* wildcard, TelemetryContext* c,
                                               int position)
{
    uint8_t b = 0;
    // Fails when no byte was received at this position.
    if (!ReceivedByte(c, position, &b))
        return false;
    // Addresses and positions; the index and digit variables are not decoded.
    if (number > MsTxAddrHi || !DecodeField(kFields, number, b, *c))
        return CMultisecCommand::DecodeVariable(number, value, wildcard, c, position);
    *value = b;
    return true;
}

// Uses fixed places instead of searching. In mode 3 a request starts with 0xF8, the bus address
// and 0xF1, so index 3 is the sequence number. CRC(1) marks the position answer, which begins with
// 0xF0 in every mode.
size_t CArgovisionSiemensCommand::ChecksumStart(const CBitStream&, const TmlOp& op) const
{
    // After the 0xF0, or in transmitter mode 3 from the sequence number.
    return op.value == 0 && GetTxAddress() == 3 ? 3 : 1;
}

CArgovisionSiemens::CArgovisionSiemens(bool managed)
{
    m_managed = managed;
    // Bit 7 of a speed byte holds the direction, which leaves 0 to 127 for pan, tilt, zoom and
    // focus.
    for (int axis = 0; axis < 4; ++axis)
        m_speedLimits[axis] = {0, 127};
    m_speedLimits[5] = {1, 255};
    m_minIndex = 1;
    // The preset frames have a fixed zero as high byte, so the index must fit into one byte.
    m_maxIndex = 255;
    // These texts do not depend on mode or address and are registered once; the real frames wait
    // for PrepareDevice.
    RegisterFrames(*this, kFlagFrames, {});
}

void CArgovisionSiemens::RegisterCommand(int id, const char* commandText, const char* responseText)
{
    // PrepareDevice registers the same ids again when the head changes, so a later registration
    // has to take the place of the earlier one.
    AddCommand(id, std::make_unique<CArgovisionSiemensCommand>(commandText, responseText));
}

// Must run before a frame can be sent, and again whenever the mode or the bus address changes,
// since both are written into the command texts. It is entered with PositionerLock already held by
// SetTxAddress and SetParameters, so that lock has to be recursive.
bool CArgovisionSiemens::PrepareDevice()
{
    std::scoped_lock lock(PositionerLock());
    std::string prefix = "PB(0xf0);";
    if (m_txMode == 3)
    {
        char text[64];
        // Bus address 5 makes the head 0xF8 0x05 0xF1 and the sequence number. Even the longest
        // 32-bit number fits into the 64 characters.
        std::snprintf(text, sizeof text, "PB(0xf8);PB(%d);PB(0xf1);PB(MS_SEQ_NUM);", m_busAddress);
        prefix = text;
        std::snprintf(text, sizeof text, "PB(0xf9);PB(%d);", m_busAddress);
        RegisterCommand(ccTest4, text, "");
    }
    // A frame is this head, its row of kFrames and the tail. Escaping begins after the head's
    // control bytes and ends before the closing 0xFF.
    RegisterFrames(*this, kFrames,
                   {prefix + "SF(MS_ESC);PB(MS_DEVADDR_HI);PB(MS_DEVADDR_LO);PB(MS_TXADDR_HI);PB(MS_TXADDR_LO);",
                    "CRC(0);CF(MS_ESC);PB(0xFF)", kAckAnswer});
    m_prepared = true;
    // The mode is passed back unchanged, so SetTxAddress takes its other branch and goes on to the
    // base class instead of calling here again.
    SetTxAddress(m_txMode);
    return true;
}

bool CArgovisionSiemens::OpenNetworkLink(const std::string& host, int port, char mode)
{
    // Frames are registered only once the link is open; if opening fails, the result is false and
    // nothing is prepared.
    return CSerialBinaryTelemetry::OpenNetworkLink(host, port, mode) && PrepareDevice();
}

bool CArgovisionSiemens::OpenSerialLink(int port, int speed, char parity, int stopBits, int dataBits)
{
    return CSerialBinaryTelemetry::OpenSerialLink(port, speed, parity, stopBits, dataBits) && PrepareDevice();
}

void CArgovisionSiemens::SetTxAddress(uint32_t address)
{
    std::scoped_lock lock(PositionerLock());
    bool changed = address != m_txMode;
    m_txMode = address;
    // Moving from mode 1 to mode 3 on a prepared device stores 3 and rebuilds the frames;
    // PrepareDevice then comes back here with an equal address and reaches the base class. Before
    // the first opening the mode is stored and handed on at once.
    if (changed && m_prepared)
        PrepareDevice(); // the prefix depends on the mode
    else
        CSerialBinaryTelemetry::SetTxAddress(address);
}

void CArgovisionSiemens::SetParameters(const std::string& parameters)
{
    std::string value = GetParamValue(parameters, "MultisecBusAddr");
    uint32_t number = 0;
    // Only plain decimal digits are accepted. A missing, signed or hexadecimal value leaves the
    // present address as it is.
    if (value.empty() || !std::all_of(value.begin(), value.end(), [](char ch) { return ch >= '0' && ch <= '9'; }) ||
        !CBinaryCommand::ParseNumber(value, &number))
        return;
    std::scoped_lock lock(PositionerLock());
    Log(0, "%s Setting bus address to %d for %s", m_logPrefix.c_str(), static_cast<int>(number),
        GetProtocolName().c_str());
    m_busAddress = static_cast<int32_t>(number);
    // The address is part of the registered texts, so storing it is not enough once they exist.
    // Before that, PrepareDevice picks it up when the link opens.
    if (m_prepared)
        PrepareDevice();
}

bool CArgovisionSiemens::CreatePreset(S_CAMERA_POSITION& record)
{
    std::scoped_lock lock(PositionerLock());
    // Without managed presets the preset is the position itself, read from the device into the
    // caller's record.
    if (!m_managed)
        return GetCameraPos(record);
    return CreateManagedPreset(record);
}

bool CArgovisionSiemens::SetPreset(S_CAMERA_POSITION& record)
{
    std::scoped_lock lock(PositionerLock());
    if (!m_managed)
    {
        // Mode 7 makes BuildSetCameraPos send the stored position as an absolute one. The caller's
        // record keeps this mode afterwards.
        record.mode = 7;
        return SetCameraPos(record);
    }
    return SetManagedPreset(
        record, "CArgovisionSiemens warning: preset index: %d not found for device: %d. Trying to set anyway.");
}

bool CArgovisionSiemens::DeletePreset(S_CAMERA_POSITION& record)
{
    std::scoped_lock lock(PositionerLock());
    // An unmanaged preset has no index to give up. In neither case is a frame sent.
    if (m_managed)
        DeletePresetIndex(record);
    return true;
}

bool CArgovisionSiemens::GetCameraPos(S_CAMERA_POSITION& record)
{
    // Without feedback nothing is asked: the position is reported as zero and the call succeeds.
    if (!m_feedbackEnabled)
    {
        record.pan = record.tilt = record.zoom = record.focus = record.iris = 0;
        return true;
    }
    std::scoped_lock lock(PositionerLock());
    bool ok = false;
    // Up to four tries, each with a new queue, until one exchange succeeds.
    for (int attempt = 0; attempt < 4 && !ok; ++attempt)
    {
        RequestQueue queue;
        queue.push_back(MakeRequest(ccQuery, record));
        // The query accepts one byte of any value as its answer. This second request sends
        // nothing; it sets the flag that makes Receive read the position frame that follows.
        queue.push_back(MakeRequest(ccGetCameraPos, record));
        ok = ProcessCommands(record, queue);
    }
    return ok;
}

bool CArgovisionSiemens::SetZeroVector(const S_CAMERA_POSITION& record)
{
    std::scoped_lock lock(PositionerLock());
    // ProcessCommands takes a record it may write to, so it gets a copy of the constant one.
    S_CAMERA_POSITION copy = record;
    RequestQueue queue;
    queue.push_back(MakeRequest(ccSetZeroPosition, copy));
    return ProcessCommands(copy, queue);
}

bool CArgovisionSiemens::CameraMenuControl(const S_CAMERA_POSITION& record)
{
    int code = record.mode;
    // Codes refused here never reach the switch, whose default branch would treat them as "right".
    if (RefuseMenuAction(code))
        return false;
    std::scoped_lock lock(PositionerLock());
    S_CAMERA_POSITION copy = record;
    RequestQueue queue;
    // A step is a frame, or the menu key frame with the key as its index.
    struct Step
    {
        int id;
        // Used only when the id is kMenuKey.
        int key;
    };
    auto add = [&](std::initializer_list<Step> steps)
    {
        for (Step s : steps)
        {
            // One copy serves all steps and its index is overwritten by the next key, so a request
            // has to be made right after its key is set.
            if (s.id == kMenuKey)
                copy.presetIndex() = s.key;
            queue.push_back(MakeRequest(s.id, copy));
        }
    };
    const char* text = nullptr;
    switch (code)
    {
    case 10:
        // The order matters: the menu is closed first, then mode and menu are switched on, and the
        // keys follow. The drains between them read and acknowledge what the device sends before
        // the next key goes out.
        add({{kMenuMode0, 0}, {kMenuMode0, 0}, {ccExitCameraMenu, 0}, {kMenuMode1, 0}, {ccEnterCameraMenu, 0},
             {kAnswerDrain, 0}, {kMenuKey, 52}, {kMenuKey, 223}, {kAnswerDrain, 0}, {kMenuKey, 13},
             {ccSelectCameraMenu, 0}, {kMenuKey, 223}, {kAnswerDrain, 0}});
        text = "Enter camera menu PTU:%d";
        break;
    case 11:
        add({{kMenuMode0, 0}, {kMenuMode0, 0}, {ccExitCameraMenu, 0}});
        break;
    case 12:
        add({{kMenuKey, 172}, {ccUpCameraMenu, 0}, {kMenuMode1, 0}});
        text = "Camera menu up PTU:%d";
        break;
    case 13:
        add({{kMenuKey, 173}, {ccDownCameraMenu, 0}, {kMenuMode1, 0}});
        text = "Camera menu down PTU:%d";
        break;
    // Both codes move left.
    case 14:
    case 17:
        add({{kMenuKey, 174}, {ccLeftCameraMenu, 0}, {kMenuMode1, 0}});
        text = "Left camera menu PTU:%d";
        break;
    default:
        add({{kMenuKey, 175}, {ccRightCameraMenu, 0}, {kMenuMode1, 0}});
        text = "Right camera menu PTU:%d";
        break;
    }
    // Leaving the menu, code 11, sets no text and is not logged.
    if (text)
        Log(3, text, static_cast<int>(record.deviceAddress));
    return ProcessCommands(copy, queue);
}

bool CArgovisionSiemens::BuildSetCameraPos(S_CAMERA_POSITION& record, RequestQueue& queue)
{
    ClampSpeeds(record);
    // An absolute position is sent every time, without a comparison with the last one.
    if (record.mode == 7)
    {
        queue.push_back(MakeRequest(ccSetCameraPos, record));
        return true;
    }
    if (record.mode != 0)
    {
        Log(0, "CArgovisionSiemens> Incorrect SetCameraPos mode (%d)", record.mode);
        return false;
    }
    // Only changes are sent; the last speeds of pan, tilt, zoom and focus
    // are kept in the context's protocol words. The iris is not driven.
    TelemetryContext* c = GetContext(record.deviceAddress);
    int32_t* last = c->protocolWords1;
    // A row gives the wanted direction, the state it is compared with, the states and frames for
    // minus and plus, the stop frame, and the speed with its last value. Pan -1 thus means state 1
    // and ccPanLeftStart.
    QueueMotionChanges(
        record, queue,
        {{record.pan, c->panStatus, 1, 2, ccPanLeftStart, ccPanRightStart, ccPanStop, record.panSpeed, &last[0]},
         {record.tilt, c->tiltStatus, 4, 3, ccTiltDownStart, ccTiltUpStart, ccTiltStop, record.tiltSpeed, &last[1]},
         {record.zoom, c->zoomStatus, 5, 6, ccZoomWideStart, ccZoomTelephotoStart, ccZoomStop, record.zoomSpeed,
          &last[2]},
         {record.focus, c->focusStatus, 7, 8, ccFocusNearStart, ccFocusFarStart, ccFocusStop, record.focusSpeed,
          &last[3]}},
        [&](int stopFrame)
        {
            // Four identical stops under one sequence number.
            queue.push_back(MakeRequest(stopFrame, record));
            // If the first stop carries number 2, the pause makes the other three carry 2 as well.
            // After the resume the next frame gets 3; without the resume all later frames would
            // keep the same number.
            queue.push_back(MakeRequest(kSeqPause, record));
            for (int n = 0; n < 3; ++n)
                queue.push_back(MakeRequest(stopFrame, record));
            queue.push_back(MakeRequest(kSeqResume, record));
        });
    return true;
}

bool CArgovisionSiemens::BuildAuxOutputs(S_AUX_STATE& aux, RequestQueue& queue)
{
    queue.push_back(MakeRequest(ccSetOutputs, aux));
    return true;
}

bool CArgovisionSiemens::ProcessCommands(S_AUX_STATE& aux, RequestQueue& queue)
{
    std::scoped_lock lock(PositionerLock());
    // An auxiliary request brings no camera position, so the address is put into the context's
    // position before the frames, whose head contains the device address, are encoded.
    GetContext(aux.deviceAddress)->position.deviceAddress = aux.deviceAddress;
    return CSerialBinaryTelemetry::ProcessCommands(aux, queue);
}

void CArgovisionSiemens::ReceiveResponse(S_COMMAND_REQUEST& request, S_AUX_STATE& aux)
{
    Receive(request, aux);
}

void CArgovisionSiemens::ReceiveResponse(S_COMMAND_REQUEST& request, S_CAMERA_POSITION& record)
{
    Receive(request, record);
}

// Decides by the flags that the request's text has just set; the escaped frame goes before the
// drain. With neither flag set, the base class reads the answer.
template <class Record> void CArgovisionSiemens::Receive(S_COMMAND_REQUEST& request, Record& record)
{
    TelemetryContext* c = GetContext(record.deviceAddress);
    if (c->protocolFlags & kVlrFlag)
    {
        // Cleared before reading, so an exception cannot leave the flag set for the next answer.
        c->protocolFlags &= ~kVlrFlag;
        ReceiveFrame(request, record);
    }
    else if (c->protocolFlags & kRaFlag)
    {
        c->protocolFlags &= ~kRaFlag;
        DrainAndAcknowledge();
    }
    else
        CSerialBinaryTelemetry::ReceiveResponse(request, record);
}

template <class Record> void CArgovisionSiemens::ReceiveFrame(S_COMMAND_REQUEST& request, Record& record)
{
    // Error 3 stands for an answer that did not come, error 4 for one that is wrong or for a
    // failed send.
    if (request.command->GetResponseBits() / 8 > 32775)
        throw CBTError{4, "Wrong response size"};
    uint8_t b = 0;
    // Skips bytes left over from earlier exchanges. The timeout applies to each byte, not to the
    // whole wait.
    do
    {
        if (!ReceiveByte(&b, m_responseTimeoutMs))
            throw CBTError{3, "Can not receive response"};
    } while (b != kFrameStart);
    uint8_t frame[TelemetryContext::kMaxFrame];
    int length = 0;
    // The start byte is stored too: the answer's text begins with one byte of any value, and its
    // checksum starts at index 1.
    frame[length++] = kFrameStart;
    bool escaped = false;
    while (true)
    {
        if (!ReceiveByte(&b, m_responseTimeoutMs))
            throw CBTError{3, "Can not receive response"};
        if (!escaped && b == kEscape)
        {
            // The escape byte itself is not stored, so the answer is interpreted with its real
            // values at their fixed positions.
            escaped = true;
            continue;
        }
        // An escaped 0xFF is a value, not the end of the frame.
        bool end = !escaped && b == kFrameEnd;
        // After an escape, 0x7F becomes 0xFF again and is kept as data. The closing 0xFF is stored
        // as well, because the answer's text expects it.
        frame[length++] = escaped ? static_cast<uint8_t>(b | 0x80) : b;
        escaped = false;
        if (end)
            break;
        // Checked after each stored byte except the last, so there is always room for the next
        // one.
        if (length >= TelemetryContext::kMaxFrame)
            throw CBTError{4, "Incorrect response"};
    }
    TelemetryContext* c = GetContext(record.deviceAddress);
    c->SetResponse(frame, length);
    // The record goes into the context first, so fields that the answer does not contain keep
    // their values when it is copied back.
    if constexpr (std::is_same_v<Record, S_AUX_STATE>)
        c->aux = record;
    else
        c->position = record;
    uint32_t index = 0;
    // A mismatch throws before the copy back, so the caller's record stays unchanged.
    if (request.command->InterpreteResponse(c, &index) != TmlResponseOk)
        throw CBTError{4, "Incorrect response"};
    if constexpr (std::is_same_v<Record, S_AUX_STATE>)
        record = c->aux;
    else
        record = c->position;
}

void CArgovisionSiemens::DrainAndAcknowledge()
{
    uint8_t b = 0;
    // Silence for one timeout is the normal end, not an error.
    while (ReceiveByte(&b, m_responseTimeoutMs))
    {
        if (b != kFrameStart)
            continue;
        // No unescaping is needed to find the end, since an escaped value never shows up as 0xFF.
        do
        {
            // A frame that breaks off is not acknowledged.
            if (!ReceiveByte(&b, m_responseTimeoutMs))
                return;
        } while (b != kFrameEnd);
        const uint8_t ack = kAck;
        // Each complete frame gets its own acknowledge byte before the next one is read.
        if (Send(&ack, 1) != 1)
            throw CBTError{4, "Can not send command"};
    }
}
