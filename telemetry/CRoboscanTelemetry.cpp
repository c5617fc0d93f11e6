/*
 * Drives pan and tilt heads over a serial line by filling text templates into checksummed binary
 * frames and reading the answers back through the same variable names. Public calls build requests
 * and hand them to the base class, while the command class supplies addresses, angles and the
 * checksum. Continuous motion is compared with the state kept in the head's TelemetryContext, so
 * such a call queues a frame only on a change. Heads with a moving zoom or focus also enter a list
 * that a worker thread resends; m_listLock guards that list, and PositionerLock is held around the
 * exchanges.
 */
#include "telemetry/CRoboscanTelemetry.h"

#include "telemetry/FrameTable.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace
{
// These numbers share one space with the Tml values of CBinaryCommand, because DecodeVariable
// switches over both and passes the rest on. A new value must not collide with one of those.
enum : int
{
    RsAddrHi = 40,
    RsAddrLo,
    RsPanMsb,
    RsPanLsb,
    RsTiltMsb,
    RsTiltLsb,
    RsAddrHiInc,
    RsAddrLoInc,
    RsVlr,
};

// The address is 12 bits: its high byte is the low nibble of the byte it
// shares with the argument count. The "_INC" forms address the next head.
using F = FieldSource;
// A 16-bit word takes two rows, one with shift 8 and one with shift 0, so pan 0x1234 becomes the
// bytes 0x12 and 0x34. The same rows serve EncodeField and DecodeField, which keeps both
// directions in step.
const FieldVariable kFields[] = {
    {"ROBOSCAN_DEVADDR_HI", RsAddrHi, F::DeviceAddress, 8, 0, 0x0F},
    {"ROBOSCAN_DEVADDR_LO", RsAddrLo, F::DeviceAddress, 0},
    {"ROBOSCAN_PAN_MSB", RsPanMsb, F::Pan, 8}, {"ROBOSCAN_PAN_LSB", RsPanLsb, F::Pan, 0},
    {"ROBOSCAN_TILT_MSB", RsTiltMsb, F::Tilt, 8}, {"ROBOSCAN_TILT_LSB", RsTiltLsb, F::Tilt, 0},
    {"ROBOSCAN_DEVADDR_HI_INC", RsAddrHiInc, F::DeviceAddress, 8, 0, 0x0F, 1},
    {"ROBOSCAN_DEVADDR_LO_INC", RsAddrLoInc, F::DeviceAddress, 0, 0, 0xFF, 1},
};
} // namespace

CRoboscanCommand::CRoboscanCommand(const char* commandText, const char* responseText)
    : CBinaryCommand(commandText, responseText)
{
    // The names come from the table that also encodes them, so a row added to kFields needs no
    // second edit here.
    for (const FieldVariable& v : kFields)
        RegisterVariable(v.name, v.number);
    RegisterVariable("RS_VLR", RsVlr);
}

bool CRoboscanCommand::EncodeVariable(int number, uint32_t* value, bool* wildcard, TelemetryContext* c)
{
    if (EncodeField(kFields, number, *c, value))
        return true;
    if (number == RsVlr)
    {
        *value = 2;
        return true;
    }
    return CBinaryCommand::EncodeVariable(number, value, wildcard, c);
}

// Turns a received byte into the value for that position of the answer. Handing back the byte
// itself accepts whatever arrived; pan, tilt, zoom and focus are also stored in the context's
// position.
bool CRoboscanCommand::DecodeVariable(int number, uint32_t* value, bool* wildcard, TelemetryContext* c,
                                      int position)
{
    uint8_t b = 0;
    if (!ReceivedByte(c, position, &b))
        return false;
    S_CAMERA_POSITION& p = c->position;
    switch (number)
    {
    case RsAddrHi:
        // The high nibble shares its byte with the argument count (Gb).
        *value = b & 0x0F;
        return true;
    case RsAddrLo:
    case RsAddrHiInc:
    case RsAddrLoInc:
        *value = b; // taken, not compared
        return true;
    case RsPanMsb:
    case RsPanLsb:
    case RsTiltMsb:
    case RsTiltLsb:
        // The word is built up in the context byte by byte and stays raw; GetCameraPos converts it
        // once the answers are complete.
        DecodeField(kFields, number, b, *c);
        break;
    case TmlZoomValue:
        p.zoom = b;
        break;
    case TmlFocusValue:
        p.focus = b;
        break;
    default:
        return CBinaryCommand::DecodeVariable(number, value, wildcard, c, position);
    }
    *value = b;
    return true;
}

// Appends the low 8 bits of the byte sum. CRC(0), which the templates here use, leaves out the
// start byte; CRC(1) would include it. With address 0x123, one argument, command 5 and preset byte
// 5 the sum is 0x11 + 0x23 + 0x05 + 0x05 = 0x3E.
bool CRoboscanCommand::ExecCRC(TelemetryContext*, TmlOp& op, CBitStream& s)
{
    // Left-over bits mean that the bit fields before the checksum do not fill whole bytes, so
    // there is nothing valid to sum.
    if (s.PendingBits() != 0)
        return false;
    uint8_t sum = 0;
    const auto& items = s.Items();
    for (size_t i = op.value == 1 ? 0 : 1; i < items.size(); ++i)
        sum = static_cast<uint8_t>(sum + items[i].byte);
    return s.PutByte(sum, false);
}

CRoboscanTelemetry::CRoboscanTelemetry(bool managed, bool startWorker)
{
    m_managed = managed;
    m_speedLimits[0] = {0, 255};
    m_speedLimits[1] = {0, 255};
    m_speedLimits[2] = {0, 1};
    m_speedLimits[3] = {0, 1};
    m_speedLimits[5] = {1, 64};
    // These are the device's signed angles, after SetCameraPos has taken off 18000 and 9000. The
    // caller's pan therefore runs from 0 to 36000 and the tilt from 0 to 13500.
    m_positionLimits[0] = {-18000, 18000};
    m_positionLimits[1] = {-9000, 4500};
    m_positionLimits[2] = {0, 255};
    m_positionLimits[3] = {0, 255};
    m_minIndex = 1;
    m_maxIndex = 64;
    const char* head = "PB(5Bh);Pb(4:%d);Pb(4:ROBOSCAN_DEVADDR_HI);PB(ROBOSCAN_DEVADDR_LO);";
    // The count must equal the number of bytes that follow the command byte. ccSetPTZF has 3,
    // because its eight 1-bit flags fill one byte and two speeds follow. With a one-digit count
    // the head expands to 66 characters, which fits the buffer.
    auto frame = [head](int arguments, const std::string& rest)
    {
        char text[96];
        std::snprintf(text, sizeof text, head, arguments);
        return std::string(text) + rest + ";CRC(0)";
    };
    // RegisterCommand is virtual, but during this constructor it resolves to this class's version,
    // so the commands are CRoboscanCommand objects.
    auto reg = [this](int id, const std::string& command, const char* answer = "")
    { RegisterCommand(id, command.c_str(), answer); };
    reg(ccSetPTZF, frame(3, "PB(1);Pb(1:FOCUS_FAR_STATUS);Pb(1:FOCUS_NEAR_STATUS);Pb(1:ZOOM_TELE_STATUS);"
                            "Pb(1:ZOOM_WIDE_STATUS);Pb(1:TILT_UP_STATUS);Pb(1:TILT_DOWN_STATUS);"
                            "Pb(1:PAN_LEFT_STATUS);Pb(1:PAN_RIGHT_STATUS);PB(PAN_SPEED);PB(TILT_SPEED)"));
    reg(ccSetPreset, frame(2, "PB(4);PB(PRESET_INDEX);PB(255)"));
    reg(ccTest0, frame(1, "PB(15);PB(PRESET_INDEX)"));
    reg(ccGoToPresetPosition, frame(1, "PB(5);PB(PRESET_INDEX)"));
    reg(ccTest1, frame(1, "PB(16);PB(PRESET_INDEX)"));
    reg(ccClearPreset, frame(2, "PB(6);PB(PRESET_INDEX);PB(2)"));
    reg(ccSetCameraPos, frame(8, "PB(13);PB(ROBOSCAN_PAN_MSB);PB(ROBOSCAN_PAN_LSB);PB(ROBOSCAN_TILT_MSB);"
                                 "PB(ROBOSCAN_TILT_LSB);PB(255);PB(255);PB(ZOOM_VALUE);PB(FOCUS_VALUE)"));
    // A full position takes two queries: this one answers with pan and tilt in 4 argument bytes,
    // ccTest2 with zoom and focus in 2.
    reg(ccGetCameraPos, frame(0, "PB(40)"),
        "GB(5Bh);Gb(4:4);Gb(4:ROBOSCAN_DEVADDR_HI);GB(ROBOSCAN_DEVADDR_LO);GB(40);GB(ROBOSCAN_PAN_MSB);"
        "GB(ROBOSCAN_PAN_LSB);GB(ROBOSCAN_TILT_MSB);GB(ROBOSCAN_TILT_LSB);CRC(0)");
    reg(ccTest2, frame(0, "PB(100)"),
        "GB(5Bh);Gb(4:2);Gb(4:ROBOSCAN_DEVADDR_HI);GB(ROBOSCAN_DEVADDR_LO);GB(100);GB(ZOOM_VALUE);GB(FOCUS_"
        "VALUE);"
        "CRC(0)");
    reg(ccTest3, frame(2, "PB(19);PB(2);PB(0)"));
    reg(ccTest4, frame(2, "PB(19);PB(2);PB(1)"));
    reg(ccAuxOn, frame(2, "PB(19);PB(3);PB(AUX_OUTPUT)"));
    reg(ccAuxOff, frame(2, "PB(19);PB(4);PB(AUX_OUTPUT)"));
    // Started last, because the worker sends ccSetPTZF and needs its frame registered.
    if (startWorker)
        m_workerStarted = m_thread.Start(this, &CRoboscanTelemetry::ProcessingLoop,
                                         "CRoboscanTelemetry::ProcessingLoop") == 0;
}

// The worker uses the list, its lock and the condition variable, so it is stopped before these
// members go. Setting m_stopping under m_listLock keeps the worker from testing the flag just
// before the notification and then sleeping through it.
CRoboscanTelemetry::~CRoboscanTelemetry()
{
    {
        std::scoped_lock lock(m_listLock);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_workerStarted)
        m_thread.Stop("CRoboscanTelemetry::~CRoboscanTelemetry", 3000);
    m_repeat.clear();
}

void CRoboscanTelemetry::RegisterCommand(int id, const char* commandText, const char* responseText)
{
    AddCommand(id, std::make_unique<CRoboscanCommand>(commandText, responseText));
}

// The cast to int16_t restores the sign of the word before the offset is added: 0xB9B0 is -18000
// and gives 0, while 0 gives 18000.
int32_t CRoboscanTelemetry::PanFromWord(int32_t word)
{
    return static_cast<int16_t>(static_cast<uint16_t>(word)) + 18000;
}

// Works like PanFromWord with half the offset: 0xDCD8 is -9000 and gives 0.
int32_t CRoboscanTelemetry::TiltFromWord(int32_t word)
{
    return static_cast<int16_t>(static_cast<uint16_t>(word)) + 9000;
}

// An unmanaged preset is simply the current position, read into the record for the caller to keep.
// A managed one needs an index first, and nothing is sent when none can be allocated.
bool CRoboscanTelemetry::CreatePreset(S_CAMERA_POSITION& record)
{
    if (!m_managed)
        return GetCameraPos(record);
    std::scoped_lock lock(PositionerLock());
    if (!AllocatePresetIndex(record))
        return false;
    RequestQueue queue;
    queue.push_back(MakeRequest(ccSetPreset, record));
    queue.push_back(MakeRequest(ccTest0, record));
    Log(3, "Create preset PTU:%d CAMID:%d NDX:%d", static_cast<int>(record.deviceAddress), record.cameraId,
        record.presetIndex());
    return ProcessCommands(record, queue);
}

// The unmanaged branch drives to the position in the record and leaves the caller's record in mode
// 1. In the managed branch an unregistered index only causes a log entry.
bool CRoboscanTelemetry::SetPreset(S_CAMERA_POSITION& record)
{
    if (!m_managed)
    {
        record.mode = 1;
        return SetCameraPos(record);
    }
    std::scoped_lock lock(PositionerLock());
    if (!IsPresetRegistered(record))
        Log(3, "RoboscanTelemetry warning: preset index: %d not found for device: %d. Trying to set anyway.",
            record.presetIndex(), static_cast<int>(record.deviceAddress));
    RequestQueue queue;
    queue.push_back(MakeRequest(ccGoToPresetPosition, record));
    queue.push_back(MakeRequest(ccTest1, record));
    Log(3, "Set preset PTU:%d CAMID:%d NDX:%d", static_cast<int>(record.deviceAddress), record.cameraId,
        record.presetIndex());
    return ProcessCommands(record, queue);
}

bool CRoboscanTelemetry::DeletePreset(S_CAMERA_POSITION& record)
{
    if (!m_managed)
        return true;
    DeletePresetIndex(record);
    return CSerialBinaryTelemetry::DeletePreset(record);
}

// With feedback off this returns true and leaves the record untouched, so success alone does not
// prove that a position was read.
bool CRoboscanTelemetry::GetCameraPos(S_CAMERA_POSITION& record)
{
    if (!m_feedbackEnabled)
        return true;
    std::scoped_lock lock(PositionerLock());
    RequestQueue queue;
    queue.push_back(MakeRequest(ccGetCameraPos, record));
    queue.push_back(MakeRequest(ccTest2, record));
    if (!ProcessCommands(record, queue))
        return false;
    // The words are converted once, after both queries have succeeded; a second conversion would
    // add the offsets twice.
    record.pan = PanFromWord(record.pan);
    record.tilt = TiltFromWord(record.tilt);
    return true;
}

// In mode 0 pan and tilt are directions (-1, 0, 1) and must pass unchanged. Other modes carry
// angles, which are shifted on a copy: pan 0 becomes -18000.
bool CRoboscanTelemetry::SetCameraPos(const S_CAMERA_POSITION& record)
{
    S_CAMERA_POSITION copy = record;
    if (copy.mode != 0)
    {
        copy.pan -= 18000;
        copy.tilt -= 9000;
    }
    if (!CSerialBinaryTelemetry::SetCameraPos(copy))
        return false;
    {
        std::scoped_lock lock(m_listLock);
        // The flag outlives the notification, so a worker busy in RepeatCycle still finds it at
        // its next wait.
        m_wakePending = true;
    }
    m_wake.notify_all();
    return true;
}

// Keeps one entry per head: a newer record replaces the older one in place.
void CRoboscanTelemetry::Repeat(const S_CAMERA_POSITION& record)
{
    std::scoped_lock lock(m_listLock);
    for (S_CAMERA_POSITION& entry : m_repeat)
        if (entry.deviceAddress == record.deviceAddress)
        {
            entry = record;
            return;
        }
    m_repeat.push_back(record);
}

void CRoboscanTelemetry::Unrepeat(uint32_t deviceAddress)
{
    std::scoped_lock lock(m_listLock);
    std::erase_if(m_repeat, [&](const S_CAMERA_POSITION& e) { return e.deviceAddress == deviceAddress; });
}

size_t CRoboscanTelemetry::RepeatCount()
{
    std::scoped_lock lock(m_listLock);
    return m_repeat.size();
}

// Queues at most one frame, since a single frame holds all axes, and none when speeds and
// directions match the context.
bool CRoboscanTelemetry::BuildSetCameraPos(S_CAMERA_POSITION& record, RequestQueue& queue)
{
    if (record.mode != 0)
        return CSerialBinaryTelemetry::BuildSetCameraPos(record, queue);
    ClampSpeeds(record);
    TelemetryContext* c = GetContext(record.deviceAddress);
    const int32_t speeds[4] = {record.panSpeed, record.tiltSpeed, record.zoomSpeed, record.focusSpeed};
    bool changed = !std::equal(speeds, speeds + 4, c->data);
    std::copy(speeds, speeds + 4, c->data);
    // Maps -1 and 1 to the given status codes and 0 to 0; other values keep the present status.
    // Pan 1 after pan -1 moves the status from 1 to 2 and sets changed.
    auto direction = [&](int32_t value, int32_t& status, int32_t minus, int32_t plus)
    {
        int32_t next = value == -1 ? minus : value == 1 ? plus : value == 0 ? 0 : status;
        if (next != status)
            changed = true;
        status = next;
    };
    direction(record.pan, c->panStatus, 1, 2);
    direction(record.tilt, c->tiltStatus, 4, 3);
    // Runs after the speeds, pan and tilt, because a change there must also reach the stored
    // record: with zoom already at 6 and a new pan direction, changed is set and Repeat takes the
    // new record.
    auto lens = [&](int32_t value, int32_t& status, int32_t minus, int32_t plus)
    {
        if (value == -1 || value == 1)
        {
            int32_t next = value == -1 ? minus : plus;
            if (next != status || changed)
                Repeat(record);
            if (next != status)
                changed = true;
            status = next;
        }
        else if (value == 0 && status != 0)
        {
            Unrepeat(record.deviceAddress);
            status = 0;
            changed = true;
        }
    };
    lens(record.zoom, c->zoomStatus, 5, 6);
    lens(record.focus, c->focusStatus, 7, 8);
    if (changed)
        queue.push_back(MakeRequest(ccSetPTZF, record));
    return true;
}

// Bit 1 picks ccTest4 whatever bit 0 is, bit 0 alone picks ccTest3, and neither bit queues nothing
// for this pair. Outputs 3 and 4 get one request each. Mask 6 thus queues ccTest4, output 3 on and
// output 4 off.
bool CRoboscanTelemetry::BuildAuxOutputs(S_AUX_STATE& aux, RequestQueue& queue)
{
    if ((aux.mask & 3) == 1)
        queue.push_back(MakeRequest(ccTest3, aux));
    else if (aux.mask & 2)
        queue.push_back(MakeRequest(ccTest4, aux));
    for (int output : {3, 4})
    {
        S_AUX_STATE copy = aux;
        copy.mask = static_cast<uint8_t>(output);
        queue.push_back(MakeRequest((aux.mask >> (output - 1)) & 1 ? ccAuxOn : ccAuxOff, copy));
    }
    return true;
}

bool CRoboscanTelemetry::ProcessCommands(S_AUX_STATE& aux, RequestQueue& queue)
{
    std::scoped_lock lock(PositionerLock());
    // EncodeVariable takes the address from the context, so it has to be there before the frames
    // are encoded.
    GetContext(aux.deviceAddress)->position.deviceAddress = aux.deviceAddress;
    return CSerialBinaryTelemetry::ProcessCommands(aux, queue);
}

// Works on a copy so that m_listLock is free during the serial exchanges, and tests m_stopping
// before each head so that shutdown need not wait for the whole list. A failed renewal is ignored;
// the list entry stays for the next round.
void CRoboscanTelemetry::RepeatCycle()
{
    std::deque<S_CAMERA_POSITION> copy;
    {
        std::scoped_lock lock(m_listLock);
        copy = m_repeat;
    }
    for (S_CAMERA_POSITION& entry : copy)
    {
        {
            std::scoped_lock lock(m_listLock);
            if (m_stopping)
                return;
        }
        std::scoped_lock lock(PositionerLock());
        RequestQueue queue;
        queue.push_back(MakeRequest(ccSetPTZF, entry));
        ProcessCommands(entry, queue);
    }
}

// Sleeps without limit while nothing moves and in one-second periods otherwise. A wake-up only
// starts a fresh period: after a command at 0 ms the first renewal is due at 1000 ms, unless
// another wake-up restarts the wait. A period that ends with an empty list returns to the
// unlimited sleep.
int CRoboscanTelemetry::ProcessingLoop()
{
    bool timed = false;
    while (true)
    {
        {
            std::unique_lock lock(m_listLock);
            auto ready = [this] { return m_stopping || m_wakePending; };
            // The untimed wait returns nothing, so the comma expression supplies true. wait_for
            // gives false only when the second has passed with neither flag set.
            bool woken = timed ? m_wake.wait_for(lock, std::chrono::milliseconds(1000), ready)
                               : (m_wake.wait(lock, ready), true);
            if (m_stopping)
                return 0;
            if (woken)
            {
                m_wakePending = false;
                timed = true;
                continue;
            }
            if (m_repeat.empty())
            {
                timed = false;
                continue;
            }
        }
        // m_listLock is released by now; RepeatCycle locks it again, and a std::mutex must not be
        // locked twice by one thread.
        RepeatCycle();
    }
}
