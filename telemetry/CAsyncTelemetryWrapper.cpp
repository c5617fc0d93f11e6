// The asynchronous telemetry front's queue and worker.
#include "telemetry/CAsyncTelemetryWrapper.h"

#include "telemetry/CVPositioner.h"

// The worker uses the lock, the queue and the target pointers, so it has to end here, before those
// members are destroyed.
CAsyncTelemetryWrapper::~CAsyncTelemetryWrapper()
{
    Stop();
}

// A change applies from the worker's next look at the fields: a request already running finishes
// on the old telemetry object, but its result goes to the new target.
void CAsyncTelemetryWrapper::SetTargets(CVPositioner* telemetry, IAsyncTelemetryTarget* target)
{
    std::scoped_lock lock(m_lock);
    if (telemetry)
        m_telemetry = telemetry;
    if (target)
        m_target = target;
}

bool CAsyncTelemetryWrapper::Start()
{
    if (m_thread.IsRunning(0))
        return true;
    {
        std::scoped_lock lock(m_lock);
        // A flag left over from an earlier Stop would make ProcessingLoop return at once, so it is
        // cleared before the thread starts.
        m_stopping = false;
    }
    // Held without a counted holder: a Stop that overruns waits for the
    // body instead of leaving it the telemetry and window it points at.
    int started = m_thread.StartHeld(nullptr, this, &CAsyncTelemetryWrapper::ProcessingLoop, nullptr);
    return started == 0 || started == -3;
}

bool CAsyncTelemetryWrapper::Stop()
{
    {
        std::scoped_lock lock(m_lock);
        // Set under the lock so that the worker cannot miss it between testing its wait condition
        // and falling asleep. Requests still waiting stay in m_queue, and a later Start takes them
        // up.
        m_stopping = true;
    }
    m_wakeCondition.notify_all();
    return m_thread.Stop("CAsyncTelemetryWrapper::Stop", kStopTimeoutMs) != -1;
}

bool CAsyncTelemetryWrapper::StopRequested()
{
    std::scoped_lock lock(m_lock);
    return m_stopping;
}

void CAsyncTelemetryWrapper::Post(const AsyncTelemetryRequest& request)
{
    {
        std::scoped_lock lock(m_lock);
        m_queue.push_back(request);
        m_wake = true;
    }
    m_wakeCondition.notify_one();
}

void CAsyncTelemetryWrapper::PostSetPreset(const S_CAMERA_POSITION& position)
{
    AsyncTelemetryRequest request;
    request.type = AsyncSetPreset;
    request.position = position;
    Post(request);
}

void CAsyncTelemetryWrapper::PostSetCameraPos(const S_CAMERA_POSITION& position)
{
    AsyncTelemetryRequest request;
    request.type = AsyncSetCameraPos;
    request.position = position;
    Post(request);
}

void CAsyncTelemetryWrapper::PostAuxState(const S_AUX_STATE& aux)
{
    AsyncTelemetryRequest request;
    request.type = AsyncSetAuxState;
    request.aux = aux;
    Post(request);
}

int CAsyncTelemetryWrapper::ProcessingLoop()
{
    for (;;)
    {
        AsyncTelemetryRequest request;
        CVPositioner* telemetry;
        {
            std::unique_lock lock(m_lock);
            m_wakeCondition.wait(lock, [this] { return m_wake || m_stopping; });
            if (m_stopping)
                return 0;
            // Several posts before the worker wakes leave just one flag, so a pass takes one
            // request and raises the flag again below while others remain.
            m_wake = false;
            if (m_queue.empty())
                continue;
            // With 6 requests waiting and no new ones, two passes drop the two oldest and the
            // remaining 4 run in order.
            if (m_queue.size() > kMaxPending)
                request.type = AsyncNone; // dropped: reported as failed
            else
                request = m_queue.front();
            m_queue.pop_front();
            if (!m_queue.empty())
                m_wake = true;
            // Without a target the request just popped is discarded and not run.
            if (!m_target)
                continue;
            // Copied so that the operation runs without the lock and Post does not wait for the
            // camera.
            telemetry = m_telemetry;
        }

        bool ok;
        switch (request.type)
        {
        case AsyncNone:
            ok = false;
            break;
        case AsyncSetPreset:
            ok = telemetry && telemetry->SetPreset(request.position);
            break;
        case AsyncSetCameraPos:
            ok = telemetry && telemetry->SetCameraPos(request.position);
            break;
        case AsyncSetAuxState:
            ok = telemetry && telemetry->SetAuxState(request.aux);
            break;
        default:
            continue;
        }

        std::scoped_lock lock(m_lock);
        if (m_target)
            m_target->PostTelemetryResult(request.type, ok ? 1 : 0);
    }
}
