// Tonna heads: speed codes, the combined position frame, repeated moves
// suppressed, three waits after each command and retried position queries.
#include "telemetry/CDProtTonna.h"

#include "tests/telemetry/support/FrameSums.h"
#include "tests/telemetry/support/ScriptedProtocol.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;
using Tonna = ScriptedProtocol<CDProtTonna>;

// Speeds 1 and 2 have codes of their own, 3 and 9 both give 0x3F, and 0 is treated as 1. The tilt
// speed is coded as well, although the head is not told to tilt, hence the fixed 0x15 at the end.
TEST(Tonna, SpeedCodesAndRepeatedMoveSuppressed)
{
    struct Case
    {
        int speed;
        uint8_t code;
    };
    for (Case c : {Case{1, 0x15}, Case{2, 0x16}, Case{3, 0x3F}, Case{9, 0x3F}, Case{0, 0x15}})
    {
        SCOPED_TRACE(c.speed);
        // The device remembers its last move, so each row needs a new one: speeds 3 and 9 lead to
        // the same frame.
        Tonna t(true, true, 0);
        t.SetFeedbackDisabled(true);
        S_CAMERA_POSITION r;
        r.deviceAddress = 1;
        r.pan = 1;
        r.panSpeed = c.speed;
        r.tiltSpeed = 1;
        t.Script().Expect(WithSum({0xFF, 0x01, 0x00, 0x02, c.code, 0x15}));
        EXPECT_TRUE(t.SetCameraPos(r));
        EXPECT_TRUE(t.SetCameraPos(r)); // the same move again: nothing sent
        EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
    }
}

// SetPreset uses the coordinates in the record here, not a preset index. Pan, tilt and zoom follow
// command 0x73 as three values, high byte first; 8000 is 0x1F40.
TEST(Tonna, GoingToAStoredPresetSendsOneElevenByteFrame)
{
    Tonna t(false, true, 0);
    t.SetFeedbackDisabled(true);
    S_CAMERA_POSITION r;
    r.deviceAddress = 3;
    r.pan = 0x1234;
    r.tilt = 8000;
    r.zoom = 0x0102;
    t.Script().Expect(WithSum({0xFF, 0x03, 0x00, 0x73, 0x12, 0x34, 0x1F, 0x40, 0x01, 0x02}));
    EXPECT_TRUE(t.SetPreset(r));
    EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
}

TEST(Tonna, EveryCommandIsFollowedByThreeWaits)
{
    Tonna t(true, true, -1);
    t.SetFeedbackDisabled(true);
    t.Script().Expect(WithSum({0xFF, 0x01, 0x00, 0x00, 0x00, 0x00}));
    uint64_t start = t.Script().NowMs();
    t.StopAll(1);
    // With -1 a single wait is 250 ms, so three make 750.
    EXPECT_EQ(t.Script().NowMs() - start, 750u);
    EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
}

// A query is tried at most 16 times: 15 silent attempts still succeed, 16 fail. When pan gets no
// answer, tilt and zoom are not asked for. Feedback stays enabled, as the position comes from the
// answers.
TEST(Tonna, PositionQueryIsRetried)
{
    struct Case
    {
        const char* name;
        int silent; // attempts that get no answer
        bool result;
    };
    for (Case c : {Case{"FirstAnswers", 0, true}, Case{"ThirdAnswers", 2, true}, Case{"LastAnswers", 15, true},
                   Case{"NoneAnswers", 16, false}})
    {
        SCOPED_TRACE(c.name);
        Tonna t(true, true, 0);
        Bytes panQuery = WithSum({0xFF, 0x01, 0x00, 0x51, 0x00, 0x00});
        for (int i = 0; i < c.silent; ++i)
            t.Script().Expect(panQuery);
        if (c.result)
            t.Script()
                .Expect(panQuery)
                .Answer(WithSum({0xFF, 0x01, 0x00, 0x59, 0x46, 0x50}), 5)
                .Expect(WithSum({0xFF, 0x01, 0x00, 0x53, 0x00, 0x00}))
                .Answer(WithSum({0xFF, 0x01, 0x00, 0x5B, 0x00, 0x20}), 5)
                .Expect(WithSum({0xFF, 0x01, 0x00, 0x55, 0x00, 0x00}))
                .Answer(WithSum({0xFF, 0x01, 0x00, 0x5D, 0x00, 0x30}), 5);
        S_CAMERA_POSITION r;
        r.deviceAddress = 1;
        EXPECT_EQ(t.GetCameraPos(r), c.result);
        EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
        if (c.result)
        {
            EXPECT_EQ(r.pan, 18000);
            EXPECT_EQ(r.tilt, 0x20);
            EXPECT_EQ(r.zoom, 0x30);
        }
    }
}

} // namespace
