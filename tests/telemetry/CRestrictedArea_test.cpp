// The restricted-area filter as this system uses it: inactive, passing
// every request through once and unchanged; its step and reach rules.
#include "telemetry/CRestrictedArea.h"

#include <gtest/gtest.h>

#include <cstring>
#include <tuple>
#include <vector>

namespace
{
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
        r.pan = 77;
        return true;
    }
    std::vector<S_CAMERA_POSITION> moves;
    int queries = 0;
    bool answer = true;
};

TEST(RestrictedArea, InactivePassesEveryModeThroughOnce)
{
    for (uint8_t mode : {0, 1, 2, 3, 7, 9})
        for (bool answer : {true, false})
        {
            SCOPED_TRACE(mode);
            RecordingCallback cb;
            cb.answer = answer;
            CRestrictedArea area(cb);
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

} // namespace
