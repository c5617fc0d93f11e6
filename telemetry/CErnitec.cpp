/*
 * Builds ERNA frames from command texts and keeps moving receivers moving by sending their
 * movement frame again. BuildSetCameraPos writes the directions into the receiver's context, keeps
 * the record in m_refresh while an axis moves, and queues a movement frame and a speed frame.
 * SetCameraPos then wakes the worker, whose RefreshCycle goes through m_refresh. That list has its
 * own lock, m_listLock, while sending is done under the positioner lock. A stopping move, StopAll
 * and CloseLink take receivers off the list.
 */
#include "telemetry/CErnitec.h"

#include "telemetry/FrameTable.h"

namespace
{
using C = CBinaryTelemetry;
// The identifier ccTest0 is borrowed for the speed frame, so in this protocol a ccTest0 request
// sends the pan and tilt speeds.
constexpr int kSpeeds = C::ccTest0;

// Eight direction bits, six output bits and two iris bits make exactly two bytes. The total must
// stay a multiple of eight, or ExecCRC refuses the frame.
const char kMotionBits[] = "Pb(1:FOCUS_FAR_STATUS);Pb(1:FOCUS_NEAR_STATUS);Pb(1:ZOOM_TELE_STATUS);Pb(1:ZOOM_WIDE_STATUS);"
                           "Pb(1:TILT_DOWN_STATUS);Pb(1:TILT_UP_STATUS);Pb(1:PAN_LEFT_STATUS);Pb(1:PAN_RIGHT_STATUS);"
                           "Pb(6:AUX_OUTPUT);Pb(1:IRIS_CLOSE_STATUS);Pb(1:IRIS_OPEN_STATUS);";
const FrameRow kFrames[] = {
    {C::ccStopAll, "PB(0x01);PB(0x00);PB(0x00);"},
    {C::ccSetPTZF, nullptr}, // the movement frame, below
    {kSpeeds, "PB(14);PB(PAN_SPEED);PB(TILT_SPEED);"},
    {C::ccSetPreset, "PB(5);PB(PRESET_INDEX);"},
    {C::ccGoToPresetPosition, "PB(2);PB(PRESET_INDEX);"},
    {C::ccEnterCameraMenu, "PB(5);PB(128);"},
    {C::ccSelectCameraMenu, "PB(1);PB(1);"},
    {C::ccUpCameraMenu, "PB(1);PB(0x08);PB(0x00);"},
    {C::ccDownCameraMenu, "PB(1);PB(0x04);PB(0x00);"},
    {C::ccLeftCameraMenu, "PB(1);PB(0x02);PB(0x00);"},
    {C::ccRightCameraMenu, "PB(1);PB(0x01);PB(0x00);"},
};
} // namespace

CErnitecCommand::CErnitecCommand(const char* commandText, const char* responseText)
    : CBinaryCommand(commandText, responseText)
{
}

bool CErnitecCommand::EncodeVariable(int number, uint32_t* value, bool* wildcard, TelemetryContext* c)
{
    // Receiver 1 is sent as 0 and receiver 5 as 4.
    if (number == TmlDeviceAddress)
    {
        *value = c->position.deviceAddress - 1;
        return true;
    }
    return CBinaryCommand::EncodeVariable(number, value, wildcard, c);
}

bool CErnitecCommand::ExecCRC(TelemetryContext*, TmlOp&, CBitStream& s)
{
    // The checksum covers whole bytes only, so leftover bits make the command fail.
    if (s.PendingBits() != 0)
        return false;
    uint8_t sum = 0;
    // Adds every byte put so far, the leading 0x02 included, and keeps the low eight bits. Storing
    // preset 3 on receiver 1 sums 2, 0, 5 and 3 to 0x0A. The CRC must therefore come last in the
    // command text.
    for (const auto& item : s.Items())
        sum = static_cast<uint8_t>(sum + item.byte);
    return s.PutByte(sum, false);
}

CErnitec::CErnitec(bool startWorker)
    : m_worker([this] { return RefreshCycle(); }, kRefreshPeriodMs, "CErnitec::CErnitec",
               [this]() -> TelemetryClock& { return Clock(); })
{
    m_speedLimits[0] = {0, 255};
    m_speedLimits[1] = {0, 255};
    m_speedLimits[5] = {1, 100};
    m_minIndex = 1;
    m_maxIndex = 100;
    m_managed = true;
    const std::string head = "PB(0x02);PB(DEVICE_ADDRESS);";
    for (const FrameRow& row : kFrames)
    {
        // The row without a text is the movement frame, made here from command byte 1 and the
        // motion bits.
        std::string body = row.request ? row.request : std::string("PB(1);") + kMotionBits;
        RegisterCommand(row.id, (head + body + "CRC(0)").c_str(), "");
    }
    // Outputs share the layout of the movement frame, so this frame carries the direction bits as
    // well. Its address comes from PAN_TILT_ID.
    RegisterCommand(ccSetOutputs, (std::string("PB(0x02);PB(PAN_TILT_ID);PB(1);") + kMotionBits + "CRC(0)").c_str(),
                    "");
    // Started last, because RefreshCycle needs the commands registered above.
    if (startWorker)
        m_worker.Start();
}

CErnitec::~CErnitec()
{
    // The worker has to stop before the members go, since its callback uses m_refresh, m_listLock
    // and the command table.
    m_worker.Stop("CErnitec::~CErnitec");
}

void CErnitec::RegisterCommand(int id, const char* commandText, const char* responseText)
{
    AddCommand(id, std::make_unique<CErnitecCommand>(commandText, responseText));
}

bool CErnitec::CreatePreset(S_CAMERA_POSITION& record)
{
    return CreateManagedPreset(record);
}

bool CErnitec::SetPreset(S_CAMERA_POSITION& record)
{
    std::scoped_lock lock(PositionerLock());
    // A missing registration is only logged; the preset request goes out regardless.
    if (!IsPresetRegistered(record))
        Log(3, "Ernitec2 warning: preset index not found PTU:%d NDX:%d. Trying to set anyway.",
            static_cast<int>(record.deviceAddress), record.presetIndex());
    return CSerialBinaryTelemetry::SetPreset(record);
}

bool CErnitec::SetCameraPos(const S_CAMERA_POSITION& record)
{
    if (!CSerialBinaryTelemetry::SetCameraPos(record))
        return false;
    // By now BuildSetCameraPos has listed a moving receiver; a wake-up before the base call could
    // find the list still empty.
    m_worker.Wake();
    return true;
}

bool CErnitec::CameraMenuControl(const S_CAMERA_POSITION& record)
{
    struct Menu
    {
        int code;
        int id;
        const char* text;
    };
    // The record's mode selects the row. Mode 11 has none, so like any other unlisted mode it is
    // refused with last error 1.
    static const Menu kMenus[] = {
        {10, ccEnterCameraMenu, "Enter camera menu PTU:%d"}, {12, ccUpCameraMenu, "Camera menu up PTU:%d"},
        {13, ccDownCameraMenu, "Camera menu down PTU:%d"},   {14, ccLeftCameraMenu, "Left camera menu PTU:%d"},
        {15, ccRightCameraMenu, "Right camera menu PTU:%d"}, {16, ccSelectCameraMenu, "Select camera menu PTU:%d"},
    };
    for (const Menu& m : kMenus)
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

void CErnitec::StopAll(uint8_t deviceAddress)
{
    std::scoped_lock lock(PositionerLock());
    S_CAMERA_POSITION record;
    record.deviceAddress = deviceAddress;
    RequestQueue queue;
    queue.push_back(MakeRequest(ccStopAll, record));
    queue.push_back(MakeRequest(kSpeeds, record));
    ProcessCommands(record, queue);
    // Without this the next RefreshCycle would send the movement frame again after the stop.
    Unrefresh(deviceAddress);
}

bool CErnitec::QueryAlarm(uint16_t& word, uint8_t)
{
    // Receivers never answer, so the word is reported as zero without asking.
    word = 0;
    return true;
}

void CErnitec::CloseLink()
{
    {
        // The list is emptied first so that a later refresh finds nothing to send. The inner block
        // releases m_listLock before the base class closes the link.
        std::scoped_lock lock(m_listLock);
        m_refresh.clear();
    }
    CSerialBinaryTelemetry::CloseLink();
}

void CErnitec::Unrefresh(uint32_t deviceAddress)
{
    std::scoped_lock lock(m_listLock);
    std::erase_if(m_refresh, [&](const S_CAMERA_POSITION& e) { return e.deviceAddress == deviceAddress; });
}

size_t CErnitec::RefreshCount()
{
    std::scoped_lock lock(m_listLock);
    return m_refresh.size();
}

bool CErnitec::BuildSetCameraPos(S_CAMERA_POSITION& record, RequestQueue& queue)
{
    ClampSpeeds(record);
    if (record.mode != 0)
        return CSerialBinaryTelemetry::BuildSetCameraPos(record, queue);
    TelemetryContext* c = GetContext(record.deviceAddress);
    bool moving = false;
    // Sets one axis: -1 and 1 choose its two direction codes, and any other value stops it and
    // clears its speed. Pan -1 with tilt 0 gives panStatus 1, tiltStatus 0 and tiltSpeed 0, and
    // the receiver counts as moving.
    auto axis = [&](int32_t direction, int32_t& state, int32_t minus, int32_t plus, int32_t* speed)
    {
        if (direction == -1 || direction == 1)
        {
            state = direction == -1 ? minus : plus;
            moving = true;
        }
        else
        {
            state = 0;
            if (speed)
                *speed = 0;
        }
    };
    axis(record.pan, c->panStatus, 1, 2, &record.panSpeed);
    axis(record.tilt, c->tiltStatus, 4, 3, &record.tiltSpeed);
    // Zoom, focus and iris pass no speed, as the speed frame holds only pan and tilt.
    axis(record.zoom, c->zoomStatus, 5, 6, nullptr);
    axis(record.focus, c->focusStatus, 7, 8, nullptr);
    axis(record.iris, c->irisStatus, 10, 9, nullptr);
    {
        std::scoped_lock lock(m_listLock);
        // Removing the old entry first keeps at most one per receiver, with the latest directions.
        // When no axis moves, nothing is put back and the repetition ends.
        std::erase_if(m_refresh, [&](const S_CAMERA_POSITION& e) { return e.deviceAddress == record.deviceAddress; });
        if (moving)
            m_refresh.push_back(record);
    }
    // The movement frame also carries the output bits, so the mask is loaded from the stored
    // outputs to keep a move from switching them.
    c->aux.mask = static_cast<uint8_t>(c->auxOutputs);
    queue.push_back(MakeRequest(ccSetPTZF, record));
    queue.push_back(MakeRequest(kSpeeds, record));
    return true;
}

bool CErnitec::BuildAuxOutputs(S_AUX_STATE& aux, RequestQueue& queue)
{
    queue.push_back(MakeRequest(ccSetOutputs, aux));
    return true;
}

bool CErnitec::RefreshCycle()
{
    return RepeatEach(m_worker, m_listLock, m_refresh,
                      [this](S_CAMERA_POSITION& entry)
                      {
                          // Locked for each entry and not for the whole round, so other commands
                          // can get in between two receivers. Only the movement frame is repeated,
                          // not the speeds.
                          std::scoped_lock lock(PositionerLock());
                          RequestQueue queue;
                          queue.push_back(MakeRequest(ccSetPTZF, entry));
                          ProcessCommands(entry, queue);
                      });
}
