// The restricted-area filter between a request to move a camera and the
// positioner's own, unfiltered move. Active, it keeps a head out of
// rectangular pan/tilt areas: a continuous movement becomes short absolute
// steps that stop short of an area, and an absolute move whose straight
// path would cross an area becomes a chain of waypoints around the area's
// edges, driven by a worker that watches the head's position. It is created
// inactive; inactive, it hands every request unchanged to the unfiltered
// move.
//
// Threads: Move runs on the positioner's caller (under its lock); the
// worker calls the positioner back. No callback is made while one of the
// filter's own locks is held, so the two never wait on each other.
#pragma once

#include "base/CLCThread.h"
#include "telemetry/CVPositioner.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class TelemetryClock;

// One area: a point is inside when the area is enabled and
// left <= pan <= right, bottom <= tilt <= top.
struct RestrictedAreaRect
{
    bool enabled = true;
    // Its pan is the left edge, its tilt the top edge.
    S_CAMERA_POSITION first;
    // Its pan is the right edge, its tilt the bottom edge.
    S_CAMERA_POSITION second;
    std::string name;
    std::string description;

    int32_t Left() const { return first.pan; }
    int32_t Top() const { return first.tilt; }
    int32_t Right() const { return second.pan; }
    int32_t Bottom() const { return second.tilt; }
    bool Inside(int32_t pan, int32_t tilt) const
    {
        return enabled && Left() <= pan && pan <= Right() && Bottom() <= tilt && tilt <= Top();
    }
    static RestrictedAreaRect Make(int32_t left, int32_t top, int32_t right, int32_t bottom);
};

struct RestrictedWaypoint
{
    S_CAMERA_POSITION target;
    bool sent = false;
    // A step of a continuous movement, renewed when reached.
    bool continuous = false;
};
using WaypointQueue = std::deque<RestrictedWaypoint>;

class CRestrictedArea : public CLCThreadUser
{
public:
    // Pan and tilt coordinates of the filter.
    static constexpr int32_t kMaxCoordinate = 4095;

    explicit CRestrictedArea(CRestrictedAreaCallback& callback) : m_callback(callback) {}
    ~CRestrictedArea() override;
    CRestrictedArea(const CRestrictedArea&) = delete;
    CRestrictedArea& operator=(const CRestrictedArea&) = delete;

    // Starts the worker (unless `startWorker` is false: tests drive Pass
    // themselves) and filters from then on.
    bool Activate(bool invertPan, bool invertTilt, bool startWorker = true);
    // Stops the worker (3000 ms) and passes requests through again.
    void Stop();
    void SetAreas(uint32_t deviceAddress, std::vector<RestrictedAreaRect> areas);
    // The clock of the pause before a single-axis move; null: the system's.
    void SetClock(TelemetryClock* clock) { m_clock = clock; }

    // The filtered move.
    bool Move(const S_CAMERA_POSITION& request);
    // The cached position of the record's head when there is one, else the
    // unfiltered query.
    bool GetPosition(S_CAMERA_POSITION& record);
    void RememberPosition(const S_CAMERA_POSITION& record);
    void ForgetPosition(uint32_t deviceAddress);
    // Moves the waypoint by `step` in the signs of the direction's pan and
    // tilt, each result limited to 0..4095.
    static void Step(const S_CAMERA_POSITION& direction, S_CAMERA_POSITION& waypoint, int32_t step);
    // A waypoint counts as reached when pan and tilt are within 4 units.
    static bool Reached(const S_CAMERA_POSITION& position, const S_CAMERA_POSITION& waypoint);

    // Whether an area of the head has a corner in the rectangle spanned by
    // the two points; `step` is then the larger of the pan and tilt
    // distances to the nearest such corner, at least 50.
    bool AreaInTheWay(uint32_t deviceAddress, const S_CAMERA_POSITION& from, const S_CAMERA_POSITION& to,
                      int32_t& step);
    // Plans the way from `start` to the queue's last waypoint around the
    // head's areas: inserts the corners to pass before the target, moves a
    // target inside an area to where the path enters it, and leads a start
    // inside an area out by its nearest edge. True when the queue changed.
    bool PlanDetour(uint32_t deviceAddress, const S_CAMERA_POSITION& start, WaypointQueue& queue);

    // One pass of the worker: refresh the positions of heads with active
    // moves and advance each move.
    void Pass();
    int ProcessingLoop() override;

    bool IsActive() const;
    bool IsBusy() const { return m_busy; }
    bool HasMove(uint32_t deviceAddress);
    WaypointQueue Waypoints(uint32_t deviceAddress);

private:
    struct ActiveMove
    {
        WaypointQueue waypoints;
        S_CAMERA_POSITION request;
    };
    bool ContinuousMove(const S_CAMERA_POSITION& direction);
    bool AbsoluteMove(const S_CAMERA_POSITION& target, bool& clear);
    // The head's position from the unfiltered query, kept in the cache.
    bool QueryAndRemember(uint32_t device, S_CAMERA_POSITION& current);
    void StoreMove(uint32_t deviceAddress, ActiveMove move);
    void DropMove(uint32_t deviceAddress);
    void AdvanceMove(uint32_t deviceAddress);
    // The next step of a continuous movement from `from`: stepSize in the
    // move's directions, shorter when an area is in the way, and never
    // past the edge where the step would enter an area.
    S_CAMERA_POSITION NextStep(const S_CAMERA_POSITION& direction, const S_CAMERA_POSITION& from);
    std::vector<RestrictedAreaRect> Areas(uint32_t deviceAddress);
    void Wake();

    CRestrictedAreaCallback& m_callback;
    TelemetryClock* m_clock = nullptr;

    std::mutex m_areasLock;
    std::map<uint32_t, std::vector<RestrictedAreaRect>> m_areas; // guarded by m_areasLock

    mutable std::mutex m_movesLock;
    std::map<uint32_t, ActiveMove> m_moves; // guarded by m_movesLock
    bool m_active = false;                  // guarded by m_movesLock
    bool m_wakePending = false;             // guarded by m_movesLock
    bool m_stopping = false;                // guarded by m_movesLock
    std::condition_variable m_wake;

    bool m_busy = false;
    int32_t m_stepSize = 100;
    int32_t m_maxSpeed = 2147483647;
    bool m_invertPan = false;
    bool m_invertTilt = false;

    std::mutex m_cacheLock;
    std::map<uint32_t, S_CAMERA_POSITION> m_cache; // guarded by m_cacheLock

    CLCThread m_thread;
    bool m_workerStarted = false;
};
