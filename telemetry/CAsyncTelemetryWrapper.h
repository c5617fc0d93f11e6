// The asynchronous front of a telemetry object: the camera-control window
// posts moves, preset calls and auxiliary switches, and a worker runs them
// one at a time and reports each result back, so the window never waits for
// a camera. When requests come faster than the link carries them, the
// oldest are dropped (and reported as type 0, failed) so that the camera
// follows the latest input.
#pragma once

#include "base/CLCThread.h"
#include "telemetry/TelemetryTypes.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

class CVPositioner;

// The kinds of request; a dropped request is reported as AsyncNone.
enum EAsyncTelemetryRequest : int32_t
{
    AsyncNone = 0,
    AsyncSetPreset = 1,
    AsyncSetCameraPos = 3,
    AsyncSetAuxState = 4,
};

// One queued request: the auxiliary record serves type 4, the position
// record types 1 and 3.
struct AsyncTelemetryRequest
{
    int32_t type = AsyncNone;
    S_AUX_STATE aux;
    S_CAMERA_POSITION position;
};
static_assert(sizeof(AsyncTelemetryRequest) == 72, "AsyncTelemetryRequest is a 72-byte record");

// Where results go: the camera-control window's message 2024, carrying the
// request type and the result (1 success, 0 failure).
constexpr int kAsyncTelemetryResultMessage = 2024;

// Receives the results. Called on the front's worker thread with the
// front's lock held, so that a target replaced by SetTargets is not called
// after SetTargets returns: an implementation only posts (an event to its
// window's thread) and returns at once.
class IAsyncTelemetryTarget
{
public:
    virtual ~IAsyncTelemetryTarget() = default;
    virtual void PostTelemetryResult(int32_t type, int32_t result) = 0;
};

class CAsyncTelemetryWrapper : public CLCThreadUser
{
public:
    CAsyncTelemetryWrapper() = default;
    // Stops a running worker.
    ~CAsyncTelemetryWrapper() override;
    CAsyncTelemetryWrapper(const CAsyncTelemetryWrapper&) = delete;
    CAsyncTelemetryWrapper& operator=(const CAsyncTelemetryWrapper&) = delete;

    // Each non-null argument replaces the stored one; neither is owned and
    // both must outlive the worker (stop it before deleting them).
    void SetTargets(CVPositioner* telemetry, IAsyncTelemetryTarget* target);
    // True when the worker was started or already runs.
    bool Start();
    // Ends the worker; true when it ended within 3000 ms. A telemetry
    // operation under way is never cut off: past the grace period the
    // overrun is recorded and Stop still waits for the operation to end,
    // so nothing the worker uses is freed under it.
    bool Stop();

    // Any thread; never waits for the camera.
    void PostSetPreset(const S_CAMERA_POSITION& position);
    void PostSetCameraPos(const S_CAMERA_POSITION& position);
    void PostAuxState(const S_AUX_STATE& aux);

    // Whether Stop was asked; a long telemetry operation may look at it.
    bool StopRequested();

    int ProcessingLoop() override;

    // More pending requests than this at the start of a pass drop the oldest.
    static constexpr size_t kMaxPending = 4;
    static constexpr int kStopTimeoutMs = 3000;

private:
    void Post(const AsyncTelemetryRequest& request);

    std::mutex m_lock;
    std::condition_variable m_wakeCondition;
    bool m_wake = false;                       // guarded by m_lock; the auto-reset wake event
    bool m_stopping = false;                   // guarded by m_lock
    std::deque<AsyncTelemetryRequest> m_queue; // guarded by m_lock; oldest first
    CVPositioner* m_telemetry = nullptr;       // guarded by m_lock
    IAsyncTelemetryTarget* m_target = nullptr; // guarded by m_lock
    CLCThread m_thread;
};
