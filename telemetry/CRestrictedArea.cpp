#include "telemetry/CRestrictedArea.h"

#include <algorithm>
#include <cstdlib>

bool CRestrictedArea::Move(const S_CAMERA_POSITION& request)
{
    // Nothing in this system activates the filter or defines areas, so the
    // detour planning has nothing to act on: every request passes unchanged.
    return m_callback.MoveCamera(request);
}

bool CRestrictedArea::GetPosition(S_CAMERA_POSITION& record)
{
    {
        std::scoped_lock lock(m_cacheLock);
        auto it = m_cache.find(record.deviceAddress);
        if (it != m_cache.end())
        {
            record = it->second;
            return true;
        }
    }
    return m_callback.QueryCameraPosition(record);
}

void CRestrictedArea::RememberPosition(const S_CAMERA_POSITION& record)
{
    std::scoped_lock lock(m_cacheLock);
    m_cache[record.deviceAddress] = record;
}

void CRestrictedArea::ForgetPosition(uint32_t deviceAddress)
{
    std::scoped_lock lock(m_cacheLock);
    m_cache.erase(deviceAddress);
}

void CRestrictedArea::Step(const S_CAMERA_POSITION& direction, S_CAMERA_POSITION& waypoint, int32_t step)
{
    auto sign = [](int32_t v) { return v < 0 ? -1 : v > 0 ? 1 : 0; };
    auto limit = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, 0, kMaxCoordinate)); };
    waypoint.pan = limit(static_cast<int64_t>(waypoint.pan) + static_cast<int64_t>(step) * sign(direction.pan));
    waypoint.tilt = limit(static_cast<int64_t>(waypoint.tilt) + static_cast<int64_t>(step) * sign(direction.tilt));
}

bool CRestrictedArea::Reached(const S_CAMERA_POSITION& position, const S_CAMERA_POSITION& waypoint)
{
    return std::abs(static_cast<int64_t>(position.pan) - waypoint.pan) <= 4 &&
           std::abs(static_cast<int64_t>(position.tilt) - waypoint.tilt) <= 4;
}
