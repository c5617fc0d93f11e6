/*
 * Filters camera moves so that a head is steered around rectangular pan/tilt areas, on top of
 * plain geometry helpers that work in whole units. Move stops the head, reads its position and
 * plans a queue of waypoints; a clear absolute path is sent directly, while detours and continuous
 * movements are stored per device. The worker then refreshes positions and advances the stored
 * queues, sending one target at a time. Areas, moves and cached positions each have their own
 * lock, and the code copies what it needs out of a lock before it calls the callback. Activate has
 * to come before Move for filtering to happen.
 */
#include "telemetry/CRestrictedArea.h"

#include "telemetry/TelemetryClock.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

namespace
{
// Pan and tilt only, so the geometry ignores speeds, zoom and mode. The equality is needed to
// merge duplicate crossings and to spot a path that only touches an area.
struct Point
{
    int32_t pan;
    int32_t tilt;
    bool operator==(const Point&) const = default;
};

Point At(const S_CAMERA_POSITION& p)
{
    return {p.pan, p.tilt};
}

// The squared distance is enough for ordering by nearness and avoids a square root. Widening
// before the subtraction keeps the difference itself from overflowing 32 bits.
int64_t Distance2(Point a, Point b)
{
    int64_t dp = int64_t{a.pan} - b.pan, dt = int64_t{a.tilt} - b.tilt;
    return dp * dp + dt * dt;
}

// Inclusive at both ends, and the bounds may come in either order, since a path can run towards
// smaller coordinates.
bool Between(int64_t v, int64_t a, int64_t b)
{
    return std::min(a, b) <= v && v <= std::max(a, b);
}

// Takes 64 bits so that a sum can be formed past the range first and clamped afterwards: -5
// becomes 0 and 4100 becomes 4095.
int32_t Limit(int64_t v)
{
    return static_cast<int32_t>(std::clamp<int64_t>(v, 0, CRestrictedArea::kMaxCoordinate));
}

// Where the straight path from `s` to `t` meets the area's edges, nearest
// to `s` first, equal neighbours merged.
std::vector<Point> Crossings(const RestrictedAreaRect& a, Point s, Point t)
{
    std::vector<Point> points;
    // A candidate counts only if it lies on the edge's own stretch and within the box spanned by
    // the path's ends. The second test drops points on the extended line beyond `s` or `t`.
    auto onVertical = [&](int32_t edge, int64_t tilt)
    {
        if (a.Bottom() <= tilt && tilt <= a.Top() && Between(edge, s.pan, t.pan) && Between(tilt, s.tilt, t.tilt))
            points.push_back({edge, static_cast<int32_t>(tilt)});
    };
    auto onHorizontal = [&](int32_t edge, int64_t pan)
    {
        if (a.Left() <= pan && pan <= a.Right() && Between(edge, s.tilt, t.tilt) && Between(pan, s.pan, t.pan))
            points.push_back({static_cast<int32_t>(pan), edge});
    };
    // Without movement there is no path to cross anything, even when the point lies on an edge.
    if (s == t)
        return points;
    // Axis-parallel paths are handled apart because the general case divides by the pan difference
    // and by the slope, either of which would be zero here. Edges parallel to the path are not
    // tested.
    if (s.tilt == t.tilt)
    {
        onVertical(a.Left(), s.tilt);
        onVertical(a.Right(), s.tilt);
    }
    else if (s.pan == t.pan)
    {
        onHorizontal(a.Top(), s.pan);
        onHorizontal(a.Bottom(), s.pan);
    }
    else
    {
        // The line is tilt = slope * pan + offset. From (0,0) to (400,200) with an area of left
        // 100, right 300, bottom 20, top 100, the slope is 0.5: the left edge gives (100,50) and
        // the top edge (200,100), while the right edge gives tilt 150 and the bottom edge pan 40,
        // both off the area.
        double slope = static_cast<double>(int64_t{t.tilt} - s.tilt) / static_cast<double>(int64_t{t.pan} - s.pan);
        double offset = s.tilt - s.pan * slope;
        for (int32_t edge : {a.Left(), a.Right()})
            onVertical(edge, static_cast<int64_t>(std::trunc(slope * edge + offset)));
        for (int32_t edge : {a.Top(), a.Bottom()})
            onHorizontal(edge, static_cast<int64_t>(std::trunc((edge - offset) / slope)));
    }
    // Callers take the first point as the entry and the last as the exit, so the order matters. A
    // path through a corner finds it on two edges, and the merge below makes that one point, which
    // then reads as a mere touch.
    std::stable_sort(points.begin(), points.end(),
                     [s](Point x, Point y) { return Distance2(s, x) < Distance2(s, y); });
    points.erase(std::unique(points.begin(), points.end()), points.end());
    return points;
}

// The corners to pass going round the area from `entry` to `exit`, both on
// its boundary, the shorter way (clockwise from the top-left corner on a
// tie). Positions along the boundary run clockwise from the top-left
// corner, so a walk's length is a difference of positions.
std::vector<Point> Round(const RestrictedAreaRect& a, Point entry, Point exit)
{
    int64_t w = int64_t{a.Right()} - a.Left(), h = int64_t{a.Top()} - a.Bottom();
    int64_t perimeter = 2 * (w + h);
    // An area without width or height has no way round, and a zero perimeter would make the modulo
    // below divide by zero.
    if (w <= 0 || h <= 0)
        return {};
    // Maps a boundary point to its clockwise distance from the top-left corner. The tests run in
    // the order top, right, bottom, and whatever remains is taken as the left edge, so the point
    // must really be on the boundary.
    auto along = [&](Point p) -> int64_t
    {
        if (p.tilt == a.Top())
            return p.pan - int64_t{a.Left()};
        if (p.pan == a.Right())
            return w + (int64_t{a.Top()} - p.tilt);
        if (p.tilt == a.Bottom())
            return w + h + (int64_t{a.Right()} - p.pan);
        return 2 * w + h + (p.tilt - int64_t{a.Bottom()});
    };
    const Point corners[4] = {{a.Left(), a.Top()}, {a.Right(), a.Top()}, {a.Right(), a.Bottom()}, {a.Left(), a.Bottom()}};
    const int64_t cornerAt[4] = {0, w, w + h, 2 * w + h};
    // The remainder of a negative number is negative in C++, so the perimeter is added and reduced
    // again to land in 0..perimeter-1.
    auto mod = [perimeter](int64_t v) { return ((v % perimeter) + perimeter) % perimeter; };
    int64_t from = along(entry), to = along(exit);
    int64_t clockwise = mod(to - from);
    // With left 100, right 200, bottom 200, top 300 the perimeter is 400. Entering at (100,220)
    // and leaving at (200,220) gives positions 320 and 180: 260 clockwise against 140 the other
    // way, so the walk goes counterclockwise past (100,200) at 20 and (200,200) at 120. At tilt
    // 250 both ways are 200 long and clockwise wins.
    bool forward = clockwise <= perimeter - clockwise;
    int64_t length = forward ? clockwise : perimeter - clockwise;
    std::vector<std::pair<int64_t, Point>> passed;
    for (int i = 0; i < 4; ++i)
    {
        int64_t d = forward ? mod(cornerAt[i] - from) : mod(from - cornerAt[i]);
        // Strict bounds leave out a corner that is itself the entry or the exit.
        if (d > 0 && d < length)
            passed.push_back({d, corners[i]});
    }
    // The corners were gathered in fixed clockwise order, so they are sorted by walking distance
    // to be passed in the right sequence in either direction.
    std::sort(passed.begin(), passed.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    std::vector<Point> out;
    for (const auto& p : passed)
        out.push_back(p.second);
    return out;
}
} // namespace

RestrictedAreaRect RestrictedAreaRect::Make(int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    RestrictedAreaRect r;
    r.first.pan = left;
    r.first.tilt = top;
    r.second.pan = right;
    r.second.tilt = bottom;
    return r;
}

// Ends the worker while the members it uses still exist.
CRestrictedArea::~CRestrictedArea()
{
    Stop();
}

bool CRestrictedArea::Activate(bool invertPan, bool invertTilt, bool startWorker)
{
    {
        std::scoped_lock lock(m_movesLock);
        m_invertPan = invertPan;
        m_invertTilt = invertTilt;
        // Cleared before the thread starts, as the loop would otherwise see the flag of an earlier
        // Stop and return at once.
        m_stopping = false;
        m_active = true;
    }
    // A repeated call only updates the settings; it does not start a second worker.
    if (startWorker && !m_workerStarted)
        m_workerStarted =
            m_thread.Start(this, &CRestrictedArea::ProcessingLoop, "CRestrictedArea::ProcessingLoop") == 0;
    return !startWorker || m_workerStarted;
}

// Raises the flag under the lock and then notifies, so the worker cannot miss it between its test
// and its wait. The moves are cleared after the thread was told to end, and the areas stay set for
// a later Activate.
void CRestrictedArea::Stop()
{
    {
        std::scoped_lock lock(m_movesLock);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_workerStarted)
        m_thread.Stop("CRestrictedArea::Stop", 3000);
    m_workerStarted = false;
    std::scoped_lock lock(m_movesLock);
    m_active = false;
    m_moves.clear();
}

bool CRestrictedArea::IsActive() const
{
    std::scoped_lock lock(m_movesLock);
    return m_active;
}

// Replaces the device's whole list. Waypoints already planned are kept as they are; a continuous
// movement picks up the new areas at its next step.
void CRestrictedArea::SetAreas(uint32_t deviceAddress, std::vector<RestrictedAreaRect> areas)
{
    std::scoped_lock lock(m_areasLock);
    m_areas[deviceAddress] = std::move(areas);
}

// Returns a copy without the disabled areas, so the geometry runs without holding the lock. An
// unknown device gives an empty list.
std::vector<RestrictedAreaRect> CRestrictedArea::Areas(uint32_t deviceAddress)
{
    std::scoped_lock lock(m_areasLock);
    std::vector<RestrictedAreaRect> enabled;
    auto it = m_areas.find(deviceAddress);
    if (it != m_areas.end())
        for (const RestrictedAreaRect& a : it->second)
            if (a.enabled)
                enabled.push_back(a);
    return enabled;
}

// Each filtered request first halts the head and discards the device's old move and cached
// position, so the plan starts from a fresh query and the worker does not go on with the old
// queue. Modes 0, 1, 2, 3 and 7 are planned; others go to the unfiltered move after the halt.
bool CRestrictedArea::Move(const S_CAMERA_POSITION& request)
{
    if (!IsActive())
        return m_callback.MoveCamera(request);
    S_CAMERA_POSITION stop = request;
    stop.mode = 0;
    stop.pan = stop.tilt = stop.zoom = stop.focus = stop.iris = 0;
    m_callback.MoveCamera(stop);
    DropMove(request.deviceAddress);
    ForgetPosition(request.deviceAddress);
    bool clear = false;
    switch (request.mode)
    {
    case 0:
        return ContinuousMove(request);
    case 1:
    case 7:
        if (!AbsoluteMove(request, clear))
            return false;
        break;
    case 2:
    case 3:
    {
        // A single-axis request needs the current position to become a full target: mode 2 keeps
        // the present tilt and mode 3 the present pan, so the path can be checked in both axes.
        S_CAMERA_POSITION target = request;
        if (!m_callback.QueryCameraPosition(target))
            return false;
        (m_clock ? *m_clock : SystemTelemetryClock()).SleepMs(250);
        target.deviceAddress = request.deviceAddress;
        if (request.mode == 2)
            target.pan = request.pan;
        else
            target.tilt = request.tilt;
        target.mode = 7;
        if (!AbsoluteMove(target, clear))
            return false;
        break;
    }
    default:
        return m_callback.MoveCamera(request);
    }
    // On a clear path the original request is sent, not the composed target, so a single-axis move
    // stays one. Otherwise the move is already stored and the worker sends its waypoints.
    return clear ? m_callback.MoveCamera(request) : true;
}

// Called with the previous waypoint as `from`, not the measured position, so the tolerance of
// Reached does not add up from step to step.
S_CAMERA_POSITION CRestrictedArea::NextStep(const S_CAMERA_POSITION& direction, const S_CAMERA_POSITION& from)
{
    S_CAMERA_POSITION next = from;
    Step(direction, next, m_stepSize);
    int32_t step = 0;
    if (AreaInTheWay(from.deviceAddress, from, next, step))
    {
        next = from;
        Step(direction, next, step);
    }
    // A step stops at the first edge it meets.
    Point f = At(from);
    std::vector<Point> stops;
    for (const RestrictedAreaRect& a : Areas(from.deviceAddress))
    {
        // Leaving an edge is free; ending inside or passing through is not.
        std::vector<Point> points = Crossings(a, f, At(next));
        // With an area spanning pan 150 to 400, a level step from 100 to 200 ends inside and is
        // cut back to 150. A narrow area from 150 to 180 would be jumped over; its two crossing
        // points reveal that, and the step again ends at 150. The next step in the same direction
        // yields 150 once more, so the head holds at the edge.
        if (!points.empty() && (a.Inside(next.pan, next.tilt) || points.size() > 1))
            stops.push_back(points.front());
    }
    if (!stops.empty())
    {
        Point stop = *std::min_element(stops.begin(), stops.end(),
                                       [f](Point x, Point y) { return Distance2(f, x) < Distance2(f, y); });
        next.pan = stop.pan;
        next.tilt = stop.tilt;
    }
    next.mode = 7;
    return next;
}

// Turns a direction into a first absolute step that the worker keeps renewing. Only the signs of
// pan and tilt steer it, because Step ignores their size and the speeds are overwritten.
bool CRestrictedArea::ContinuousMove(const S_CAMERA_POSITION& request)
{
    uint32_t device = request.deviceAddress;
    // With neither axis moving there is nothing to steer around, so the request, perhaps only zoom
    // or focus, goes straight through.
    if (request.pan == 0 && request.tilt == 0)
    {
        ForgetPosition(device);
        DropMove(device);
        return m_callback.MoveCamera(request);
    }
    ActiveMove move;
    move.request = request;
    if (m_invertPan)
        move.request.pan = -move.request.pan;
    if (m_invertTilt)
        move.request.tilt = -move.request.tilt;
    move.request.panSpeed = move.request.tiltSpeed = m_maxSpeed;
    S_CAMERA_POSITION current;
    if (!QueryAndRemember(device, current))
        return false;
    RestrictedWaypoint first;
    first.target = current;
    first.target.panSpeed = first.target.tiltSpeed = m_maxSpeed;
    Step(move.request, first.target, m_stepSize);
    first.target.mode = 7;
    // Stays set on the last waypoint when PlanDetour puts corners before it, so the movement
    // resumes once the detour is done.
    first.continuous = true;
    move.waypoints.push_back(first);
    if (!PlanDetour(device, current, move.waypoints))
    {
        int32_t step = 0;
        // No edge is crossed here, but a corner lies in the box of the step. The step is rebuilt
        // from the current position with the length to that corner, 50 to 100 units with the
        // present step size.
        if (AreaInTheWay(device, current, first.target, step))
        {
            move.waypoints.front().target = current;
            move.waypoints.front().target.panSpeed = move.waypoints.front().target.tiltSpeed = m_maxSpeed;
            move.waypoints.front().target.mode = 7;
            Step(move.request, move.waypoints.front().target, step);
        }
    }
    StoreMove(device, std::move(move));
    return true;
}

bool CRestrictedArea::QueryAndRemember(uint32_t device, S_CAMERA_POSITION& current)
{
    current.deviceAddress = device;
    if (!m_callback.QueryCameraPosition(current))
        return false;
    // Set again after the query, so the cache key is the requested device whatever the callback
    // left in the record.
    current.deviceAddress = device;
    RememberPosition(current);
    return true;
}

// Only plans: `clear` tells Move to send the request itself, and a detour is stored for the worker
// instead. False means that the position could not be read, and then nothing is planned.
bool CRestrictedArea::AbsoluteMove(const S_CAMERA_POSITION& target, bool& clear)
{
    uint32_t device = target.deviceAddress;
    S_CAMERA_POSITION current;
    if (!QueryAndRemember(device, current))
        return false;
    ActiveMove move;
    move.request = target;
    RestrictedWaypoint wp;
    wp.target = target;
    wp.target.mode = 7;
    move.waypoints.push_back(wp);
    clear = !PlanDetour(device, current, move.waypoints);
    if (!clear)
        StoreMove(device, std::move(move));
    return true;
}

bool CRestrictedArea::AreaInTheWay(uint32_t deviceAddress, const S_CAMERA_POSITION& from,
                                   const S_CAMERA_POSITION& to, int32_t& step)
{
    std::vector<Point> corners;
    for (const RestrictedAreaRect& a : Areas(deviceAddress))
        for (Point c : {Point{a.Left(), a.Top()}, Point{a.Right(), a.Top()}, Point{a.Right(), a.Bottom()},
                        Point{a.Left(), a.Bottom()}})
            if (Between(c.pan, from.pan, to.pan) && Between(c.tilt, from.tilt, to.tilt))
                corners.push_back(c);
    if (corners.empty())
        return false;
    Point f = At(from);
    auto nearest = *std::min_element(corners.begin(), corners.end(),
                                     [f](Point x, Point y) { return Distance2(f, x) < Distance2(f, y); });
    // Step moves both axes by the same amount, so the larger distance is the one that brings the
    // head level with the corner: 70 in pan and 20 in tilt give 70. A corner 12 units away gives
    // 50, and one at the start itself would otherwise give a step of zero.
    int64_t d = std::max(std::llabs(int64_t{nearest.pan} - f.pan), std::llabs(int64_t{nearest.tilt} - f.tilt));
    step = static_cast<int32_t>(std::max<int64_t>(d, 50));
    return true;
}

// The queue is replaced only at the end, so a false result leaves it untouched. The start is led
// out first, then the straight path from there is checked against the areas.
bool CRestrictedArea::PlanDetour(uint32_t deviceAddress, const S_CAMERA_POSITION& start, WaypointQueue& queue)
{
    if (queue.empty())
        return false;
    // One copy serves the whole plan. The crossings below point into it, so it must not change
    // while they are in use.
    const std::vector<RestrictedAreaRect> areas = Areas(deviceAddress);
    if (areas.empty())
        return false;
    RestrictedWaypoint last = queue.back();
    Point target = At(last.target);
    Point from = At(start);
    std::vector<Point> lead;
    bool changed = false;

    // A start inside an area leaves by the nearest edge, 5 units beyond it.
    for (const RestrictedAreaRect& a : areas)
    {
        if (!a.Inside(from.pan, from.tilt))
            continue;
        // The margin exceeds the 4 units that Reached allows, so a head counted as arrived is
        // really past the edge, which itself still belongs to the area.
        constexpr int kMargin = 5;
        struct Way
        {
            int64_t distance;
            Point out;
        };
        Way ways[4] = {
            {int64_t{from.pan} - a.Left(), {Limit(int64_t{a.Left()} - kMargin), from.tilt}},
            {int64_t{a.Right()} - from.pan, {Limit(int64_t{a.Right()} + kMargin), from.tilt}},
            {int64_t{from.tilt} - a.Bottom(), {from.pan, Limit(int64_t{a.Bottom()} - kMargin)}},
            {int64_t{a.Top()} - from.tilt, {from.pan, Limit(int64_t{a.Top()} + kMargin)}},
        };
        std::stable_sort(std::begin(ways), std::end(ways),
                         [](const Way& x, const Way& y) { return x.distance < y.distance; });
        // Limiting can pull a way out back inside: for an area from pan 0 to 300 and a head at 10,
        // the left exit becomes 0, still inside, so the next nearest edge is tried.
        for (const Way& w : ways)
            if (!a.Inside(w.out.pan, w.out.tilt))
            {
                lead.push_back(w.out);
                from = w.out;
                changed = true;
                break;
            }
        break;
    }

    struct Crossing
    {
        const RestrictedAreaRect* area;
        Point entry;
        Point exit;
        int64_t distance;
    };
    std::vector<Crossing> crossings;
    for (const RestrictedAreaRect& a : areas)
    {
        std::vector<Point> points = Crossings(a, from, target);
        if (points.empty())
            continue;
        // Crossing points inside another area are that area's business.
        bool covered = std::all_of(points.begin(), points.end(),
                                   [&](Point p)
                                   {
                                       return std::any_of(areas.begin(), areas.end(), [&](const RestrictedAreaRect& o)
                                                          { return &o != &a && o.Inside(p.pan, p.tilt); });
                                   });
        if (covered)
            continue;
        crossings.push_back({&a, points.front(), points.back(), Distance2(from, points.front())});
    }
    // Areas are taken in the order the path meets them, so the corners join up into one route.
    std::stable_sort(crossings.begin(), crossings.end(),
                     [](const Crossing& x, const Crossing& y) { return x.distance < y.distance; });
    for (const Crossing& c : crossings)
    {
        // The path ends at this area, so areas further along no longer matter and no corners are
        // added for it.
        if (c.area->Inside(target.pan, target.tilt))
        {
            // Stop at the edge where the path enters.
            target = c.entry;
            changed = true;
            break;
        }
        if (c.entry == c.exit)
            continue; // the path only touches the area
        std::vector<Point> corners = Round(*c.area, c.entry, c.exit);
        lead.insert(lead.end(), corners.begin(), corners.end());
    }
    // Both conditions are needed: a target moved to an edge changes the plan without adding any
    // waypoint.
    if (lead.empty() && !changed)
        return false;

    WaypointQueue planned(queue.begin(), queue.end() - 1);
    for (Point p : lead)
    {
        RestrictedWaypoint wp;
        // The added points inherit speeds and the other axes from the final target and differ only
        // in place and mode.
        wp.target = last.target;
        wp.target.pan = p.pan;
        wp.target.tilt = p.tilt;
        wp.target.mode = 7;
        wp.continuous = false;
        planned.push_back(wp);
    }
    last.target.pan = target.pan;
    last.target.tilt = target.tilt;
    planned.push_back(last);
    // Consecutive waypoints to the same place are one.
    WaypointQueue merged;
    for (const RestrictedWaypoint& wp : planned)
    {
        if (!merged.empty() && merged.back().target.pan == wp.target.pan &&
            merged.back().target.tilt == wp.target.tilt && merged.back().target.mode == wp.target.mode)
        {
            // The later waypoint wins, so a final one that coincides with a corner keeps its
            // continuous flag.
            merged.back() = wp;
            continue;
        }
        merged.push_back(wp);
    }
    queue.swap(merged);
    return true;
}

// Replaces any earlier move of the device. The pending flag, set under the lock, keeps the wake
// from being lost while the worker is busy in Pass.
void CRestrictedArea::StoreMove(uint32_t deviceAddress, ActiveMove move)
{
    {
        std::scoped_lock lock(m_movesLock);
        m_moves[deviceAddress] = std::move(move);
        m_wakePending = true;
    }
    m_wake.notify_all();
}

void CRestrictedArea::DropMove(uint32_t deviceAddress)
{
    std::scoped_lock lock(m_movesLock);
    m_moves.erase(deviceAddress);
}

bool CRestrictedArea::HasMove(uint32_t deviceAddress)
{
    std::scoped_lock lock(m_movesLock);
    return m_moves.count(deviceAddress) != 0;
}

WaypointQueue CRestrictedArea::Waypoints(uint32_t deviceAddress)
{
    std::scoped_lock lock(m_movesLock);
    auto it = m_moves.find(deviceAddress);
    return it == m_moves.end() ? WaypointQueue() : it->second.waypoints;
}

// The device list is copied first, so the queries run without the moves lock. A failed query
// leaves the cached position as it was.
void CRestrictedArea::Pass()
{
    std::vector<uint32_t> devices;
    {
        std::scoped_lock lock(m_movesLock);
        for (const auto& entry : m_moves)
            devices.push_back(entry.first);
    }
    for (uint32_t device : devices)
    {
        S_CAMERA_POSITION position;
        position.deviceAddress = device;
        if (m_callback.QueryCameraPosition(position))
        {
            position.deviceAddress = device;
            RememberPosition(position);
        }
    }
    for (uint32_t device : devices)
        AdvanceMove(device);
}

// Does at most one thing per call: send the front waypoint, renew it or remove it. A renewed or
// following waypoint is therefore sent by a later pass at the earliest.
void CRestrictedArea::AdvanceMove(uint32_t deviceAddress)
{
    S_CAMERA_POSITION position;
    position.deviceAddress = deviceAddress;
    bool empty = false;
    {
        std::scoped_lock lock(m_movesLock);
        auto it = m_moves.find(deviceAddress);
        if (it == m_moves.end())
            return;
        empty = it->second.waypoints.empty();
        if (empty)
            m_moves.erase(it);
    }
    if (empty)
    {
        ForgetPosition(deviceAddress);
        return;
    }
    // May call back into the positioner, so no lock is held. That is why the move is looked up
    // again below: it may have been dropped or replaced meanwhile.
    if (!GetPosition(position))
        return;
    S_CAMERA_POSITION send;
    bool sending = false;
    bool finished = false;
    {
        std::scoped_lock lock(m_movesLock);
        auto it = m_moves.find(deviceAddress);
        if (it == m_moves.end() || it->second.waypoints.empty())
            return;
        RestrictedWaypoint& wp = it->second.waypoints.front();
        if (!Reached(position, wp.target))
        {
            // A target is sent once; later passes only wait for the head to arrive.
            if (!wp.sent)
            {
                wp.sent = true;
                // Copied so that the callback can run after the lock is released, when the queue
                // may already have changed.
                send = wp.target;
                sending = true;
            }
        }
        else if (wp.continuous)
        {
            wp.target = NextStep(it->second.request, wp.target);
            wp.sent = false;
        }
        else
        {
            it->second.waypoints.pop_front();
            if (it->second.waypoints.empty())
            {
                m_moves.erase(it);
                finished = true;
            }
        }
    }
    if (finished)
        ForgetPosition(deviceAddress);
    if (sending)
        m_callback.MoveCamera(send);
}

// Waits without a limit while idle and in periods of 250 ms while moves exist. Stopping is tested
// before anything else after each wait.
int CRestrictedArea::ProcessingLoop()
{
    bool timed = false;
    while (true)
    {
        {
            std::unique_lock lock(m_movesLock);
            auto ready = [this] { return m_stopping || m_wakePending; };
            bool woken = timed ? m_wake.wait_for(lock, std::chrono::milliseconds(250), ready)
                               : (m_wake.wait(lock, ready), true);
            if (m_stopping)
            {
                m_active = false;
                return 0;
            }
            if (woken)
            {
                // A wake only starts the period, so the first pass comes 250 ms after a move is
                // stored, and a further wake begins the period anew.
                m_wakePending = false;
                timed = true;
                continue;
            }
            // The last move is finished or dropped, so the loop goes back to the untimed wait
            // until StoreMove wakes it.
            if (m_moves.empty())
            {
                timed = false;
                continue;
            }
        }
        Pass();
    }
}

// A hit overwrites the whole record, not just pan and tilt. On a miss the queried position is not
// put in the cache.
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

// An axis whose direction is zero gets no step. At pan 4050 a step of 100 to the right ends at
// 4095.
void CRestrictedArea::Step(const S_CAMERA_POSITION& direction, S_CAMERA_POSITION& waypoint, int32_t step)
{
    auto sign = [](int32_t v) { return v < 0 ? -1 : v > 0 ? 1 : 0; };
    waypoint.pan = Limit(static_cast<int64_t>(waypoint.pan) + static_cast<int64_t>(step) * sign(direction.pan));
    waypoint.tilt = Limit(static_cast<int64_t>(waypoint.tilt) + static_cast<int64_t>(step) * sign(direction.tilt));
}

// Both axes must be close: for a waypoint at pan 1000, a head at 1004 has arrived in pan and one
// at 1005 has not.
bool CRestrictedArea::Reached(const S_CAMERA_POSITION& position, const S_CAMERA_POSITION& waypoint)
{
    return std::abs(static_cast<int64_t>(position.pan) - waypoint.pan) <= 4 &&
           std::abs(static_cast<int64_t>(position.tilt) - waypoint.tilt) <= 4;
}
