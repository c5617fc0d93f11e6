// Pelco-D with speed ramping: while the operator holds a pan or tilt
// direction, a worker re-sends the direction with the speed raised by 5 at
// each step (0, 5, ... 60, 63 with the Pelco-D limits): the first step at
// once, then after 275, 250, ... 125 ms and from then on every 100 ms.
#pragma once

#include "base/CLCThread.h"
#include "telemetry/CDProtTelemetry.h"

#include <condition_variable>
#include <mutex>

class CDProtTelemetryVS : public CDProtTelemetry, public CLCThreadUser
{
public:
    // `startWorker` false leaves the ramp to RampCycle (tests drive it on a
    // virtual clock).
    CDProtTelemetryVS(bool extended, bool indexFileEnabled, bool managed, int32_t wait, bool startWorker = true);
    ~CDProtTelemetryVS() override;

    std::string GetProtocolName() override;
    bool BuildSetCameraPos(S_CAMERA_POSITION& record, RequestQueue& queue) override;

    // One wake-up of the worker: `woken` for the wake event, false for a
    // time-out. Makes the due steps and answers the next wait in
    // milliseconds, -1 for none (until the next wake event).
    int RampCycle(bool woken);

    int ThreadLoop() override;

private:
    void Step(int32_t& speed, const Limits& limits, int key, bool pan);

    std::mutex m_rampLock;
    std::condition_variable m_wake;
    bool m_wakePending = false; // guarded by m_rampLock
    bool m_stopping = false;    // guarded by m_rampLock
    int32_t m_panSpeed;
    int32_t m_tiltSpeed;
    int m_panKey = ccStopAll;
    int m_tiltKey = ccStopAll;
    bool m_panRamping = false;
    bool m_tiltRamping = false;
    S_CAMERA_POSITION m_last;
    int m_waitMs = -1;
    CLCThread m_thread;
    bool m_workerStarted = false;
};
