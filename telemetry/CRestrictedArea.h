// The restricted-area filter between a request to move a camera and the
// positioner's own, unfiltered move. It is created inactive; inactive, it
// hands every request unchanged to the unfiltered move.
#pragma once

#include "telemetry/CVPositioner.h"

#include <map>
#include <mutex>

class CRestrictedArea
{
public:
    // Pan and tilt coordinates of the filter.
    static constexpr int32_t kMaxCoordinate = 4095;

    explicit CRestrictedArea(CRestrictedAreaCallback& callback) : m_callback(callback) {}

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

    bool IsActive() const { return m_active; }
    bool IsBusy() const { return m_busy; }

private:
    CRestrictedAreaCallback& m_callback;
    bool m_active = false;
    bool m_busy = false;
    std::mutex m_cacheLock;
    std::map<uint32_t, S_CAMERA_POSITION> m_cache; // guarded by m_cacheLock
};
