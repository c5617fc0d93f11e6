/*
 * Speeds up a pan or tilt movement step by step for as long as it is held. BuildSetCameraPos notes
 * the direction and wakes a worker thread, whose ThreadLoop runs RampCycle, which calls Step for
 * each moving axis to send a faster frame. The ramp state is shared under m_rampLock, which Step
 * releases before taking PositionerLock, so the worker never waits for the head while holding it.
 */
#include "telemetry/CDProtTelemetryVS.h"

#include <algorithm>
#include <chrono>

CDProtTelemetryVS::CDProtTelemetryVS(bool extended, bool indexFileEnabled, bool managed, int32_t wait,
                                     bool startWorker)
    : CDProtTelemetry(extended, indexFileEnabled, managed, wait), m_panSpeed(m_speedLimits[0].min),
      m_tiltSpeed(m_speedLimits[1].min)
{
    // The preset numbers of earlier runs, so that going to them works.
    if (m_indexFileEnabled)
        LoadPresetIndex(m_indexFilePath);
    // Started last, because the worker may use the members as soon as it runs.
    if (startWorker)
        m_workerStarted = m_thread.Start(this, &CDProtTelemetryVS::ThreadLoop, "CDProtTelemetryVS") == 0;
}

CDProtTelemetryVS::~CDProtTelemetryVS()
{
    {
        std::scoped_lock lock(m_rampLock);
        // Set under the lock, so the worker cannot check its condition and then fall asleep just
        // after the flag changes.
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_workerStarted)
        m_thread.Stop("~CDProtTelemetryVS", 3000);
}

std::string CDProtTelemetryVS::GetProtocolName()
{
    return m_extended ? "PELCO \"D\" Extended Protocol VS" : "PELCO \"D\" Protocol VS";
}

bool CDProtTelemetryVS::BuildSetCameraPos(S_CAMERA_POSITION& record, RequestQueue& queue)
{
    bool wake = false;
    {
        std::scoped_lock lock(m_rampLock);
        if (record.mode == 0)
        {
            // The speed is copied before a stop resets it, so the next movement, not this frame,
            // begins at the minimum. Directions other than -1, 0 and 1 leave the ramp alone.
            record.panSpeed = m_panSpeed;
            record.tiltSpeed = m_tiltSpeed;
            if (record.pan == -1 || record.pan == 1)
            {
                m_panKey = record.pan == -1 ? ccPanLeftStart : ccPanRightStart;
                m_panRamping = wake = true;
            }
            else if (record.pan == 0)
            {
                m_panSpeed = m_speedLimits[0].min;
                m_panKey = ccStopAll;
                m_panRamping = false;
            }
            if (record.tilt == -1 || record.tilt == 1)
            {
                m_tiltKey = record.tilt == -1 ? ccTiltDownStart : ccTiltUpStart;
                m_tiltRamping = wake = true;
            }
            else if (record.tilt == 0)
            {
                m_tiltSpeed = m_speedLimits[1].min;
                m_tiltKey = ccStopAll;
                m_tiltRamping = false;
            }
            if (wake)
                m_wakePending = true;
        }
        m_last = record;
    }
    if (wake)
        m_wake.notify_all();
    return CDProtTelemetry::BuildSetCameraPos(record, queue);
}

// Adds 5 up to the limit: 0, 5, 10 and so on to 60, then 63. At the limit nothing more is sent.
// `speed` refers to a shared member, so it is touched only under m_rampLock.
void CDProtTelemetryVS::Step(int32_t& speed, const Limits& limits, int key, bool)
{
    S_CAMERA_POSITION record;
    {
        std::scoped_lock lock(m_rampLock);
        if (speed == limits.max)
            return;
        speed = std::min(std::max(speed + 5, limits.min), limits.max);
        record = m_last;
        record.panSpeed = m_panSpeed;
        record.tiltSpeed = m_tiltSpeed;
    }
    std::scoped_lock lock(PositionerLock());
    RequestQueue queue;
    queue.push_back(MakeRequest(key, record));
    ProcessCommands(record, queue);
}

int CDProtTelemetryVS::RampCycle(bool woken)
{
    bool pan, tilt;
    int panKey, tiltKey;
    {
        std::scoped_lock lock(m_rampLock);
        // A new key press restarts the interval at 300. Each cycle takes off 25 while it is above
        // 124, so it runs 275, 250 and on down to 100 and stays there. Without a moving axis, -1
        // tells ThreadLoop to sleep until woken.
        if (woken)
            m_waitMs = 300;
        pan = m_panRamping;
        tilt = m_tiltRamping;
        panKey = m_panKey;
        tiltKey = m_tiltKey;
        if (!pan && !tilt)
        {
            m_waitMs = -1;
            return m_waitMs;
        }
    }
    if (pan)
        Step(m_panSpeed, m_speedLimits[0], panKey, true);
    if (tilt)
        Step(m_tiltSpeed, m_speedLimits[1], tiltKey, false);
    std::scoped_lock lock(m_rampLock);
    if (m_waitMs > 124)
        m_waitMs -= 25;
    return m_waitMs;
}

int CDProtTelemetryVS::ThreadLoop()
{
    while (true)
    {
        bool woken = false;
        {
            std::unique_lock lock(m_rampLock);
            // The flag keeps a key press that arrives during RampCycle from being lost. A timeout
            // leaves it false, which counts as the next ramp step.
            auto ready = [this] { return m_stopping || m_wakePending; };
            if (m_waitMs < 0)
                m_wake.wait(lock, ready);
            else
                m_wake.wait_for(lock, std::chrono::milliseconds(m_waitMs), ready);
            if (m_stopping)
                return 0;
            woken = m_wakePending;
            m_wakePending = false;
        }
        RampCycle(woken);
    }
}
