// The restricted-area filter: inactive, it passes every request through
// once and unchanged; active, it plans detours round areas (a table of
// named geometry cases), steps continuous moves short of areas and drives
// waypoints against a simulated head, by hand and on its worker.
#include "telemetry/CRestrictedArea.h"

#include "telemetry/TelemetryClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace
{
using Points = std::vector<std::pair<int32_t, int32_t>>;

// Puts a restricted-area filter between move requests and a fake head and checks what reaches the
// head. One fake records requests and counts position queries; the other jumps at once to absolute
// targets, so its reported position follows the moves it was sent. The geometry tests call the
// planning methods directly on a filter that was not activated. The driving tests activate it
// first, then call Move, and where the move is not finished there, they run Pass by hand or leave
// that to the worker. Points are pan and tilt pairs, with tilt growing upwards.
class RecordingCallback : public CRestrictedAreaCallback
{
public:
    bool MoveCamera(const S_CAMERA_POSITION& r) override
    {
        moves.push_back(r);
        return answer;
    }
    bool QueryCameraPosition(S_CAMERA_POSITION& r) override
    {
        ++queries;
        // Differs from the 12 that the cache test stores, so a queried answer cannot pass for a
        // cached one.
        r.pan = 77;
        return true;
    }
    std::vector<S_CAMERA_POSITION> moves;
    int queries = 0;
    bool answer = true;
};

// A head that is wherever it was last sent (absolute moves only), and
// tells the test when it moves. Any thread.
class SimulatedHead : public CRestrictedAreaCallback
{
public:
    SimulatedHead(int32_t pan, int32_t tilt) : m_pan(pan), m_tilt(tilt) {}
    bool MoveCamera(const S_CAMERA_POSITION& r) override
    {
        std::scoped_lock lock(m_lock);
        // Modes 7 and 1 carry a position to jump to. A request in another mode, such as the stop
        // before an absolute move, is counted but leaves the position as it was.
        if (r.mode == 7 || r.mode == 1)
        {
            m_pan = r.pan;
            m_tilt = r.tilt;
            m_targets.push_back({r.pan, r.tilt});
        }
        else
            ++m_others;
        // Notified with the lock held, after the target is stored, so a woken waiter sees the new
        // target when it tests its condition.
        m_changed.notify_all();
        return true;
    }
    bool QueryCameraPosition(S_CAMERA_POSITION& r) override
    {
        std::scoped_lock lock(m_lock);
        r.pan = m_pan;
        r.tilt = m_tilt;
        return true;
    }
    Points Targets()
    {
        std::scoped_lock lock(m_lock);
        // Returns a copy made under the lock, so a test can compare it while a worker may still be
        // adding targets.
        return m_targets;
    }
    int Others()
    {
        std::scoped_lock lock(m_lock);
        return m_others;
    }
    // Waits until the head was sent to (pan, tilt); false after a bound
    // far beyond any real run.
    bool WaitFor(int32_t pan, int32_t tilt)
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(60), [&] {
            // The empty check must come first, because back() on an empty vector is undefined.
            // Just the latest target counts, not one the head has already left.
            return !m_targets.empty() && m_targets.back() == std::pair{pan, tilt};
        });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int32_t m_pan;
    int32_t m_tilt;
    Points m_targets;
    int m_others = 0;
};

class NoWaitClock : public TelemetryClock
{
public:
    uint64_t NowMs() override { return now; }
    // Advances the time instead of waiting, so a test can read the length of a pause from now and
    // does not slow down.
    void SleepMs(int ms) override { now += static_cast<uint64_t>(ms); }
    uint64_t now = 0;
};

// The defaults give an absolute move (mode 7) for device 1, the device most tests here set their
// areas for.
S_CAMERA_POSITION At(int32_t pan, int32_t tilt, uint8_t mode = 7, uint32_t device = 1)
{
    S_CAMERA_POSITION r;
    r.pan = pan;
    r.tilt = tilt;
    r.mode = mode;
    r.deviceAddress = device;
    return r;
}

Points PointsOf(const WaypointQueue& q)
{
    Points out;
    for (const RestrictedWaypoint& wp : q)
        out.push_back({wp.target.pan, wp.target.tilt});
    return out;
}

// The arguments are left, top, right and bottom: kArea covers pan 1000 to 2000 and tilt 1000 to
// 2000, kSecond pan 3000 to 3500 at the same height.
const RestrictedAreaRect kArea = RestrictedAreaRect::Make(1000, 2000, 2000, 1000);
const RestrictedAreaRect kSecond = RestrictedAreaRect::Make(3000, 2000, 3500, 1000);

TEST(RestrictedArea, InactivePassesEveryModeThroughOnce)
{
    for (uint8_t mode : {0, 1, 2, 3, 7, 9})
        for (bool answer : {true, false})
        {
            SCOPED_TRACE(mode);
            RecordingCallback cb;
            cb.answer = answer;
            CRestrictedArea area(cb);
            // The area belongs to device 3, the device of the request below, so it is the missing
            // activation and not a different address that lets the request through.
            area.SetAreas(3, {kArea});
            EXPECT_FALSE(area.IsActive());
            S_CAMERA_POSITION r;
            r.mode = mode;
            r.pan = 4000;
            r.tilt = -1;
            r.deviceAddress = 3;
            EXPECT_EQ(area.Move(r), answer);
            ASSERT_EQ(cb.moves.size(), 1u); // no stop first
            EXPECT_EQ(std::memcmp(&cb.moves[0], &r, sizeof r), 0);
        }
}

TEST(RestrictedArea, StepStaysInRange)
{
    struct Case
    {
        int32_t pan, tilt, dirPan, dirTilt, step, wantPan, wantTilt;
    };
    // The results are held within 0 to 4095: 4050 + 100 ends at 4095 and 10 - 100 at 0. A zero
    // direction leaves its axis alone, and a negative step runs against the direction, so 10 - 50
    // ends at 0.
    const Case cases[] = {
        {100, 100, 1, -1, 100, 200, 0},  {4050, 10, 1, -1, 100, 4095, 0}, {0, 4095, -5, 3, 100, 0, 4095},
        {500, 500, 0, 0, 100, 500, 500}, {10, 10, 1, 1, -50, 0, 0},
    };
    for (const Case& c : cases)
    {
        S_CAMERA_POSITION dir, wp;
        dir.pan = c.dirPan;
        dir.tilt = c.dirTilt;
        wp.pan = c.pan;
        wp.tilt = c.tilt;
        CRestrictedArea::Step(dir, wp, c.step);
        EXPECT_EQ(wp.pan, c.wantPan);
        EXPECT_EQ(wp.tilt, c.wantTilt);
    }
}

TEST(RestrictedArea, FourUnitsAwayIsReached)
{
    S_CAMERA_POSITION at, wp;
    wp.pan = 100;
    wp.tilt = 100;
    // The limit of 4 is inclusive and applies to each axis separately: (96, 104) is 4 off on both
    // axes and still reached, although the straight distance is more than 5.
    for (auto [pan, tilt, reached] : {std::tuple{104, 100, true}, {96, 104, true}, {105, 100, false},
                                      {100, 95, false}})
    {
        at.pan = pan;
        at.tilt = tilt;
        EXPECT_EQ(CRestrictedArea::Reached(at, wp), reached) << pan << "," << tilt;
    }
}

TEST(RestrictedArea, CachedPositionBeforeQuery)
{
    RecordingCallback cb;
    CRestrictedArea area(cb);
    S_CAMERA_POSITION r;
    r.deviceAddress = 2;
    ASSERT_TRUE(area.GetPosition(r));
    EXPECT_EQ(cb.queries, 1);
    r.pan = 12;
    // From here the filter answers for device 2 by itself, so the query count stays at 1 until
    // ForgetPosition makes it ask the head again.
    area.RememberPosition(r);
    S_CAMERA_POSITION q;
    q.deviceAddress = 2;
    ASSERT_TRUE(area.GetPosition(q));
    EXPECT_EQ(q.pan, 12);
    EXPECT_EQ(cb.queries, 1);
    area.ForgetPosition(2);
    ASSERT_TRUE(area.GetPosition(q));
    EXPECT_EQ(cb.queries, 2);
}

// The changed field is PlanDetour's result. Where it is false the queue still holds just the
// target; where the target lies inside an area, the queue ends at that area's edge instead.
struct DetourCase
{
    const char* name;
    std::vector<RestrictedAreaRect> areas;
    std::pair<int32_t, int32_t> start;
    std::pair<int32_t, int32_t> target;
    bool changed;
    Points waypoints; // the whole queue after planning, target last
};

// Takes the area by value, so the shared constant stays enabled for the other cases.
RestrictedAreaRect Disabled(RestrictedAreaRect a)
{
    a.enabled = false;
    return a;
}

TEST(RestrictedArea, PlanDetourGeometry)
{
    // The shorter way round wins. On the steep slope the line meets tilt 1000 near pan 1571 and
    // tilt 2000 near 1714, so the right side costs about 429 + 286 and the left 571 + 714. A start
    // inside leaves through the nearest edge and ends 5 units beyond it: from pan 1100 the left
    // edge is 100 away, giving 995. When the second area holds the target, the stop (3000, 1500)
    // lies on the original level line, not on the leg from (2000, 2000), which would meet that
    // edge near tilt 1583.
    const DetourCase cases[] = {
        {"clear path beside the area", {kArea}, {500, 500}, {3000, 500}, false, {{3000, 500}}},
        {"no areas", {}, {500, 1500}, {2500, 1500}, false, {{2500, 1500}}},
        {"disabled area is ignored", {Disabled(kArea)}, {500, 1500}, {2500, 1500}, false, {{2500, 1500}}},
        {"through the middle: equal ways, over the top", {kArea}, {500, 1500}, {2500, 1500}, true,
         {{1000, 2000}, {2000, 2000}, {2500, 1500}}},
        {"near the bottom: under it", {kArea}, {500, 1200}, {2500, 1200}, true,
         {{1000, 1000}, {2000, 1000}, {2500, 1200}}},
        {"right to left near the top", {kArea}, {2500, 1900}, {500, 1900}, true,
         {{2000, 2000}, {1000, 2000}, {500, 1900}}},
        {"upward near the left: round the left side", {kArea}, {1200, 500}, {1200, 2500}, true,
         {{1000, 1000}, {1000, 2000}, {1200, 2500}}},
        {"diagonal corner to corner", {kArea}, {500, 500}, {2500, 2500}, true, {{1000, 2000}, {2500, 2500}}},
        {"steep slope, crossings truncated", {kArea}, {1500, 500}, {1800, 2600}, true,
         {{2000, 1000}, {2000, 2000}, {1800, 2600}}},
        {"cutting the corner only touches", {kArea}, {1500, 2500}, {2500, 1500}, false, {{2500, 1500}}},
        {"along the top edge", {kArea}, {500, 2000}, {2500, 2000}, false, {{2500, 2000}}},
        {"target inside stops at the entry edge", {kArea}, {500, 1500}, {1500, 1500}, true, {{1000, 1500}}},
        {"target inside from below", {kArea}, {1500, 200}, {1500, 1600}, true, {{1500, 1000}}},
        {"start inside leaves by the nearest edge", {kArea}, {1100, 1500}, {500, 1500}, true,
         {{995, 1500}, {500, 1500}}},
        {"start inside, then round the area", {kArea}, {1950, 1900}, {1500, 2500}, true,
         {{2005, 1900}, {2000, 2000}, {1500, 2500}}},
        {"two areas in a row", {kArea, kSecond}, {500, 1500}, {4000, 1500}, true,
         {{1000, 2000}, {2000, 2000}, {3000, 2000}, {3500, 2000}, {4000, 1500}}},
        {"second area holds the target", {kArea, kSecond}, {500, 1500}, {3200, 1500}, true,
         {{1000, 2000}, {2000, 2000}, {3000, 1500}}},
    };
    for (const DetourCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        RecordingCallback cb;
        CRestrictedArea area(cb);
        area.SetAreas(1, c.areas);
        // The queue starts with the target alone; PlanDetour edits it in place and puts the
        // corners ahead of the target.
        WaypointQueue queue;
        RestrictedWaypoint wp;
        wp.target = At(c.target.first, c.target.second);
        queue.push_back(wp);
        EXPECT_EQ(area.PlanDetour(1, At(c.start.first, c.start.second), queue), c.changed);
        EXPECT_EQ(PointsOf(queue), c.waypoints);
        // Planned points must be absolute moves like the target, or the head would not go to them
        // as positions.
        for (const RestrictedWaypoint& w : queue)
            EXPECT_EQ(w.target.mode, 7);
    }
}

TEST(RestrictedArea, AreaInTheWay)
{
    struct Case
    {
        const char* name;
        std::pair<int32_t, int32_t> from, to;
        bool found;
        int32_t step;
    };
    // An area counts when one of its corners lies in the rectangle spanned by the two points. The
    // step is the larger axis distance to the nearest such corner, but at least 50: from (949,
    // 990) to (1000, 1000) it is 51 and 10, giving 51, while from (980, 980) it is 20 and 20,
    // giving 50.
    const Case cases[] = {
        {"corner in the way", {500, 500}, {1200, 1200}, true, 500},
        {"nearest of two corners", {500, 1500}, {2500, 2500}, true, 500},
        {"close corner gives at least 50", {980, 980}, {1080, 1080}, true, 50},
        {"51 units stays 51", {949, 990}, {1100, 1100}, true, 51},
        {"no corner in the rectangle", {500, 500}, {900, 900}, false, 0},
        {"level path past the side", {700, 1500}, {900, 1500}, false, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RecordingCallback cb;
        CRestrictedArea area(cb);
        area.SetAreas(1, {kArea});
        int32_t step = 0;
        EXPECT_EQ(area.AreaInTheWay(1, At(c.from.first, c.from.second), At(c.to.first, c.to.second), step), c.found);
        // Without a hit the step has no agreed value, so it is not compared.
        if (c.found)
        {
            EXPECT_EQ(step, c.step);
        }
    }
}

TEST(RestrictedArea, AbsoluteMoveWithClearPathGoesStraight)
{
    SimulatedHead head(500, 500);
    CRestrictedArea area(head);
    area.SetAreas(1, {kArea});
    // With the last argument false the test does not rely on a worker; here the move has to be
    // complete when Move returns.
    ASSERT_TRUE(area.Activate(false, false, false));
    ASSERT_TRUE(area.Move(At(3000, 500, 1)));
    EXPECT_EQ(head.Others(), 1); // the stop first
    EXPECT_EQ(head.Targets(), (Points{{3000, 500}}));
    // A clear path leaves nothing queued, so no pass is needed to finish it.
    EXPECT_FALSE(area.HasMove(1));
}

// Runs worker passes by hand until the move is done (bounded).
int DriveToEnd(CRestrictedArea& area, uint32_t device)
{
    // The bound keeps a move that never finishes from hanging the test; a result of 100 tells the
    // caller that it was reached.
    int passes = 0;
    while (area.HasMove(device) && passes < 100)
    {
        area.Pass();
        ++passes;
    }
    return passes;
}

TEST(RestrictedArea, AbsoluteMoveAcrossAnAreaFollowsItsWaypoints)
{
    SimulatedHead head(500, 1500);
    CRestrictedArea area(head);
    area.SetAreas(1, {kArea});
    ASSERT_TRUE(area.Activate(false, false, false));
    ASSERT_TRUE(area.Move(At(2500, 1500, 7)));
    EXPECT_TRUE(head.Targets().empty()); // the worker drives it
    EXPECT_LT(DriveToEnd(area, 1), 100);
    EXPECT_EQ(head.Targets(), (Points{{1000, 2000}, {2000, 2000}, {2500, 1500}}));
}

TEST(RestrictedArea, SingleAxisMovePausesAndKeepsTheOtherAxis)
{
    SimulatedHead head(500, 1500);
    NoWaitClock clock;
    CRestrictedArea area(head);
    // The clock has to be in place before Move, because the pause is taken inside that call.
    area.SetClock(&clock);
    area.SetAreas(1, {kArea});
    ASSERT_TRUE(area.Activate(false, false, false));
    ASSERT_TRUE(area.Move(At(2500, 0, 2))); // pan only
    EXPECT_EQ(clock.now, 250u);
    DriveToEnd(area, 1);
    // The final tilt of 1500 is the head's own. The 0 in the request must be ignored, or the
    // target would be (2500, 0) and the path a different one.
    EXPECT_EQ(head.Targets(), (Points{{1000, 2000}, {2000, 2000}, {2500, 1500}}));
}

TEST(RestrictedArea, ContinuousMoveStopsAtTheEdge)
{
    SimulatedHead head(700, 1500);
    CRestrictedArea area(head);
    area.SetAreas(1, {kArea});
    ASSERT_TRUE(area.Activate(false, false, false));
    // In mode 0 pan and tilt are directions, not positions: this asks for a steady move to the
    // right from pan 700.
    S_CAMERA_POSITION right = At(1, 0, 0);
    ASSERT_TRUE(area.Move(right));
    // Three steps of 100 bring the head from 700 to the edge at 1000. The remaining passes show
    // that it is held there, since a further target would lengthen the list.
    for (int i = 0; i < 20; ++i)
        area.Pass();
    EXPECT_EQ(head.Targets(), (Points{{800, 1500}, {900, 1500}, {1000, 1500}}));
    // Away from the area it moves again, first off the edge; a stop ends
    // the move.
    ASSERT_TRUE(area.Move(At(-1, 0, 0)));
    for (int i = 0; i < 3; ++i)
        area.Pass();
    EXPECT_EQ(head.Targets(), (Points{{800, 1500}, {900, 1500}, {1000, 1500}, {995, 1500}, {900, 1500}}));
    // A zero direction on both axes is the stop, and it clears the move at once, without another
    // pass.
    ASSERT_TRUE(area.Move(At(0, 0, 0)));
    EXPECT_FALSE(area.HasMove(1));
}

TEST(RestrictedArea, InvertedPanStepsTheOtherWay)
{
    SimulatedHead head(700, 1500);
    CRestrictedArea area(head);
    // The first argument reverses pan: the same request to the right now goes from 700 to 600. No
    // areas are set, so nothing else can bend the step.
    ASSERT_TRUE(area.Activate(true, false, false));
    ASSERT_TRUE(area.Move(At(1, 0, 0)));
    area.Pass();
    EXPECT_EQ(head.Targets(), (Points{{600, 1500}}));
}

TEST(RestrictedArea, WorkerDrivesTheDetour)
{
    // Declared before the filter, so it is destroyed after the filter whose worker calls it.
    SimulatedHead head(500, 1500);
    CRestrictedArea area(head);
    area.SetAreas(1, {kArea});
    ASSERT_TRUE(area.Activate(false, false, true));
    ASSERT_TRUE(area.Move(At(2500, 1500, 7)));
    // The last waypoint is the sign that the detour is complete; the test itself never calls Pass
    // here.
    ASSERT_TRUE(head.WaitFor(2500, 1500));
    area.Stop();
    EXPECT_FALSE(area.IsActive());
    EXPECT_EQ(head.Targets(), (Points{{1000, 2000}, {2000, 2000}, {2500, 1500}}));
}

} // namespace
