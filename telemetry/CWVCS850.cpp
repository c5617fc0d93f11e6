/*
 * Turns position records into a dome's two movement frames and repeats them while the movement
 * lasts. BuildSetCameraPos queues both frames and files the record in m_moving; RepeatCycle
 * resends from that list. CWVCS850Command fills the template variables with ASCII digits packed
 * into one integer. m_listLock guards the list, and PositionerLock is held around the exchanges
 * that GetCameraPos and RepeatCycle start.
 */
#include "telemetry/CWVCS850.h"

#include "telemetry/FrameTable.h"

#include <algorithm>

namespace
{
// EncodeVariable switches on this number together with the base variables' numbers, so it must
// differ from all of those.
enum : int
{
    PresetIndexStore = 40,
};

using C = CBinaryTelemetry;
const FrameRow kFrames[] = {
    {C::ccSetPanTilt, "PS(GC7:902);PDW(PAN_STATUS)"},
    {C::ccSetZoomFocus, "PS(GC7:904);PDW(FOCUS_STATUS)"},
    {C::ccSetPreset, "PS(GC7:90300);PW(WVCS850_PRESET_INDEX_STORE)"},
    {C::ccGoToPresetPosition, "PS(GC7:90300);PW(PRESET_INDEX)"},
    {C::ccQuery, "PS(RON:3)", "GB(6)"},
    {C::ccTest0, "PS(GC7:903004D)"},
    {C::ccTest1, "PS(GC7:903004E)"},
};

uint32_t Hex(uint32_t digit)
{
    return static_cast<uint8_t>("0123456789ABCDEF"[digit & 0xF]);
}

// Two ASCII digits, high one first: 0x67 becomes 0x3637. Bits above the low byte are lost.
uint32_t HexPair(uint32_t value)
{
    return Hex(value >> 4) << 8 | Hex(value);
}

// The movement code of pan state and tilt state.
uint32_t DirectionCode(int32_t pan, int32_t tilt)
{
    // Index 0 takes every state not named here. Pan 1 with tilt 3 gives codes[2][1] = 9. The codes
    // all fit in four bits, which leaves the high nibble free for the zoom bits.
    int row = pan == 2 ? 1 : pan == 1 ? 2 : 0;
    int column = tilt == 3 ? 1 : tilt == 4 ? 2 : 0;
    static const uint32_t codes[3][3] = {{1, 10, 14}, {12, 11, 13}, {8, 9, 15}};
    return codes[row][column];
}
} // namespace

CWVCS850Command::CWVCS850Command(const char* commandText, const char* responseText)
    : CBinaryCommand(commandText, responseText)
{
    RegisterVariable("WVCS850_PRESET_INDEX_STORE", PresetIndexStore);
}

bool CWVCS850Command::EncodeVariable(int number, uint32_t* value, bool* wildcard, TelemetryContext* c)
{
    const S_CAMERA_POSITION& p = c->position;
    switch (number)
    {
    case TmlDeviceAddress:
        *value = ('0' + (p.deviceAddress / 10) % 10) << 8 | ('0' + p.deviceAddress % 10);
        return true;
    case TmlPresetIndex:
        *value = HexPair(static_cast<uint32_t>(p.presetIndex()));
        return true;
    // Index 3 gives 103, sent as "67", and 64 gives "A4"; a sum above 255 would lose its high
    // digits in HexPair.
    case PresetIndexStore:
        *value = HexPair(static_cast<uint32_t>(p.presetIndex() + 100));
        return true;
    case TmlPanStatus:
    {
        // Zoom shares the first two digits with the direction. With pan 1 at speed 5, tilt 3 at
        // speed 3 and zoom 0, the value reads "A953". An axis at rest sends speed 0 whatever the
        // record holds.
        uint32_t zoom = c->zoomStatus == 0 ? 0xA0 : c->zoomStatus == 5 ? 0x60 : c->zoomStatus == 6 ? 0x20 : 0x80;
        auto digit = [](bool moving, int32_t speed) { return moving ? Hex(static_cast<uint32_t>(std::clamp(speed, 0, 15))) : '0'; };
        *value = HexPair(DirectionCode(c->panStatus, c->tiltStatus) | zoom) << 16 |
                 digit(c->panStatus != 0, p.panSpeed) << 8 | digit(c->tiltStatus != 0, p.tiltSpeed);
        return true;
    }
    case TmlFocusStatus:
    {
        uint32_t focus = c->focusStatus == 0 ? 0xA : c->focusStatus == 7 ? 2 : c->focusStatus == 8 ? 6 : 8;
        *value = uint32_t{'4'} << 24 | uint32_t{'0'} << 16 | uint32_t{'0'} << 8 | Hex(focus);
        return true;
    }
    default:
        return CBinaryCommand::EncodeVariable(number, value, wildcard, c);
    }
}

CWVCS850::CWVCS850(bool startWorker)
    : m_worker([this] { return RepeatCycle(); }, kRepeatPeriodMs, "CWVCS850::CWVCS850",
               [this]() -> TelemetryClock& { return Clock(); })
{
    m_managed = true;
    m_speedLimits[0] = {0, 15};
    m_speedLimits[1] = {0, 15};
    m_speedLimits[2] = {0, 3};
    m_speedLimits[3] = {0, 3};
    m_speedLimits[5] = {3, 64};
    m_minIndex = 3;
    m_maxIndex = 64;
    // Even from the constructor this reaches the RegisterCommand of this class, so the commands
    // know the store variable. The worker starts only afterwards, when its frames exist.
    RegisterFrames(*this, kFrames, {"PB(2);PS(AD);PW(DEVICE_ADDRESS);PB(3Bh);", ";PB(3)", ""});
    if (startWorker)
        m_worker.Start();
}

CWVCS850::~CWVCS850()
{
    // RepeatCycle uses this object, so the worker is stopped before the list is emptied and the
    // members are destroyed.
    m_worker.Stop("CWVCS850::~CWVCS850");
    std::scoped_lock lock(m_listLock);
    m_moving.clear();
}

void CWVCS850::RegisterCommand(int id, const char* commandText, const char* responseText)
{
    AddCommand(id, std::make_unique<CWVCS850Command>(commandText, responseText));
}

bool CWVCS850::CreatePreset(S_CAMERA_POSITION& record)
{
    return CreateManagedPreset(record);
}

bool CWVCS850::SetPreset(S_CAMERA_POSITION& record)
{
    return SetManagedPreset(record, "Warning: preset index: %d not found for device: %d. Trying to set anyway.");
}

bool CWVCS850::DeletePreset(S_CAMERA_POSITION& record)
{
    return DeleteRegisteredPreset(record);
}

bool CWVCS850::GetCameraPos(S_CAMERA_POSITION& record)
{
    std::scoped_lock lock(PositionerLock());
    S_CAMERA_POSITION copy = record;
    RequestQueue queue;
    queue.push_back(MakeRequest(ccQuery, copy));
    return ProcessCommands(copy, queue);
}

bool CWVCS850::QueryAlarm(uint16_t& word, uint8_t)
{
    word = 0;
    return true;
}

void CWVCS850::CloseLink()
{
    {
        // The list is emptied before the link closes, and its lock is released before the base
        // class is called.
        std::scoped_lock lock(m_listLock);
        m_moving.clear();
    }
    CSerialBinaryTelemetry::CloseLink();
}

bool CWVCS850::BuildSetCameraPos(S_CAMERA_POSITION& record, RequestQueue& queue)
{
    if (record.mode != 0)
    {
        Log(0, "Incorrect SetCameraPos mode (%d)", record.mode);
        return false;
    }
    ClampSpeeds(record);
    SetMotionStates(record);
    queue.push_back(MakeRequest(ccSetPanTilt, record));
    queue.push_back(MakeRequest(ccSetZoomFocus, record));
    bool moving = record.pan != 0 || record.tilt != 0 || record.zoom != 0 || record.focus != 0;
    {
        std::scoped_lock lock(m_listLock);
        // Removing the old entry first keeps at most one per device address: a new movement
        // replaces the one being repeated, and a record with all four axes at 0 just ends it.
        std::erase_if(m_moving, [&](const S_CAMERA_POSITION& e) { return e.deviceAddress == record.deviceAddress; });
        if (moving)
            m_moving.push_back(record);
    }
    if (moving)
        m_worker.Wake();
    return true;
}

size_t CWVCS850::MovingCount()
{
    std::scoped_lock lock(m_listLock);
    return m_moving.size();
}

bool CWVCS850::RepeatCycle()
{
    return RepeatEach(m_worker, m_listLock, m_moving,
                      [this](S_CAMERA_POSITION& entry)
                      {
                          std::scoped_lock lock(PositionerLock());
                          RequestQueue queue;
                          // Zoom travels in the pan/tilt frame, so it triggers that one; a
                          // movement of focus alone repeats just the other frame.
                          if (entry.pan != 0 || entry.tilt != 0 || entry.zoom != 0)
                              queue.push_back(MakeRequest(ccSetPanTilt, entry));
                          if (entry.focus != 0)
                              queue.push_back(MakeRequest(ccSetZoomFocus, entry));
                          ProcessCommands(entry, queue);
                      });
}
