/*
 * Turns zoom and focus directions into short serial commands, each sent after a two-step camera
 * selection, and keeps moving cameras going. BuildSetCameraPos queues the commands and records the
 * moving camera in m_refresh; SetCameraPos then wakes the worker, whose RefreshCycle sends a
 * keep-alive to each camera in that list. The list is shared between callers and the worker under
 * m_listLock.
 */
#include "telemetry/CSanyoSSP.h"

#include "telemetry/FrameTable.h"

namespace
{
using C = CBinaryTelemetry;
constexpr int kSelect = C::ccTest0;
constexpr int kSelectSecond = C::ccTest1;
constexpr int kKeepAlive = C::ccTest2;
constexpr int kAfterZoomStop = C::ccAutoFocusOn;

const char kAck[] = "GB(0Ah)";
// Rows without an answer of their own get the kAck that the constructor passes to RegisterFrames.
const FrameRow kFrames[] = {
    {kSelect, "WT(250);PB(F1h);PB(0)PB(F4h);PB(DEVICE_ADDRESS)", "GB(FEh)"},
    {kSelectSecond, "PB(FDh)"},
    {kKeepAlive, "PB(1Fh)"},
    {C::ccZoomWideStart, "PB(11h)"},
    {C::ccZoomTelephotoStart, "PB(10h)"},
    {C::ccFocusFarStart, "PB(24h)"},
    {C::ccFocusNearStart, "PB(23h)"},
    {C::ccStopAll, "PB(1Eh)"},
    {kAfterZoomStop, "PB(20h)"},
    {C::ccBackLightOn, "PB(19h)"},
    {C::ccBackLightOff, "PB(1Ah)"},
    {C::ccPeakLightOn, "PB(1Bh)"},
    {C::ccPeakLightOff, "PB(1Ch)"},
};
} // namespace

CSanyoSSP::CSanyoSSP(bool startWorker)
    : m_worker([this] { return RefreshCycle(); }, kRefreshPeriodMs, "CSanyoSSP::CSanyoSSP",
               [this]() -> TelemetryClock& { return Clock(); })
{
    m_responseTimeoutMs = 100;
    RegisterFrames(*this, kFrames, {"", "", kAck});
    // Started last, since a refresh needs the registered frames.
    if (startWorker)
        m_worker.Start();
}

CSanyoSSP::~CSanyoSSP()
{
    // The worker reads the list and its lock, so it has to end before they are destroyed.
    m_worker.Stop("CSanyoSSP::~CSanyoSSP");
}

bool CSanyoSSP::SetCameraPos(const S_CAMERA_POSITION& record)
{
    if (!CSerialBinaryTelemetry::SetCameraPos(record))
        return false;
    m_worker.Wake();
    return true;
}

// Reports no alarms without asking the camera.
bool CSanyoSSP::QueryAlarm(uint16_t& word, uint8_t)
{
    word = 0;
    return true;
}

// The list is emptied before the link goes down, so that later periods find no camera to select.
void CSanyoSSP::CloseLink()
{
    {
        std::scoped_lock lock(m_listLock);
        m_refresh.clear();
    }
    CSerialBinaryTelemetry::CloseLink();
}

// Erasing before appending keeps one entry per camera, holding the latest record.
void CSanyoSSP::Refresh(const S_CAMERA_POSITION& record)
{
    std::scoped_lock lock(m_listLock);
    std::erase_if(m_refresh, [&](const S_CAMERA_POSITION& e) { return e.deviceAddress == record.deviceAddress; });
    m_refresh.push_back(record);
}

void CSanyoSSP::Unrefresh(uint32_t deviceAddress)
{
    std::scoped_lock lock(m_listLock);
    std::erase_if(m_refresh, [&](const S_CAMERA_POSITION& e) { return e.deviceAddress == deviceAddress; });
}

size_t CSanyoSSP::RefreshCount()
{
    std::scoped_lock lock(m_listLock);
    return m_refresh.size();
}

bool CSanyoSSP::BuildSetCameraPos(S_CAMERA_POSITION& record, RequestQueue& queue)
{
    // Only directions can be sent; a position request is refused before anything is queued.
    if (record.mode != 0)
    {
        Log(0, "Incorrect SetCameraPos mode (%d)", record.mode);
        return false;
    }
    TelemetryContext* c = GetContext(record.deviceAddress);
    auto add = [&](std::initializer_list<int> ids)
    {
        for (int id : ids)
            queue.push_back(MakeRequest(id, record));
    };
    // A start is queued on each call, even when the lens already moves that way, but a stop only
    // if the state says it moves. Zoom 1 sets state 6 and queues both selections and
    // ccZoomTelephotoStart; a following zoom 0 queues six requests, because kAfterZoomStop needs a
    // selection of its own.
    auto lens = [&](int32_t direction, int32_t& state, int32_t minus, int32_t plus, int minusId, int plusId,
                    std::initializer_list<int> stop)
    {
        if (direction == -1 || direction == 1)
        {
            state = direction == -1 ? minus : plus;
            Refresh(record);
            add({kSelect, kSelectSecond, direction == -1 ? minusId : plusId});
        }
        else if (direction == 0 && state != 0)
        {
            state = 0;
            Unrefresh(record.deviceAddress);
            add(stop);
        }
    };
    lens(record.zoom, c->zoomStatus, 5, 6, ccZoomWideStart, ccZoomTelephotoStart,
         {kSelect, kSelectSecond, ccStopAll, kSelect, kSelectSecond, kAfterZoomStop});
    lens(record.focus, c->focusStatus, 7, 8, ccFocusNearStart, ccFocusFarStart, {kSelect, kSelectSecond, ccStopAll});
    return true;
}

bool CSanyoSSP::RefreshCycle()
{
    return RepeatEach(m_worker, m_listLock, m_refresh,
                      [this](S_CAMERA_POSITION& entry)
                      {
                          // One lock spans all three requests, so no other command sent under it
                          // can slip in between the selection and the keep-alive.
                          std::scoped_lock lock(PositionerLock());
                          RequestQueue queue;
                          for (int id : {kSelect, kSelectSecond, kKeepAlive})
                              queue.push_back(MakeRequest(id, entry));
                          ProcessCommands(entry, queue);
                      });
}
