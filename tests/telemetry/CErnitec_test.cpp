// Ernitec ERNA frames with their additive checksum, the address minus
// one, and the once-a-second refresh of moving receivers.
#include "telemetry/CErnitec.h"

#include "tests/telemetry/support/FrameCases.h"
#include "tests/telemetry/support/ScriptedProtocol.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;
using Ernitec = ScriptedProtocol<CErnitec>;

// The leading 0x02 counts too, unlike the first byte of a Pelco frame: 0x02 + 0x00 + 0x01 + 0x01 +
// 0x00 = 0x04. The sum wraps at 256.
Bytes Sum(Bytes frame)
{
    uint8_t sum = 0;
    for (uint8_t b : frame)
        sum = static_cast<uint8_t>(sum + b);
    frame.push_back(sum);
    return frame;
}

// A move takes two frames: 0x01 with the direction and lens bits, then 0x0E with the pan and tilt
// speeds. An axis at rest gets speed 0, so pan right at 0x40 sends 0x40, 0x00. Output mask 0x05 is
// shifted left by two and sent as 0x14, and the preset to go to is taken from panSpeed.
TEST(Ernitec, Frames)
{
    // The record is copied into the returned function, since the parameter no longer exists when
    // the case runs.
    auto move = [](S_CAMERA_POSITION r) { return [r](CErnitec& t) { return t.SetCameraPos(r); }; };
    S_CAMERA_POSITION lens = Move(2, 0, 0, 0);
    lens.zoom = 1;
    lens.focus = -1;
    lens.iris = 1;
    const FrameCase<CErnitec> cases[] = {
        {"pan right at 0x40", move(Move(1, 1, 0, 0x40)), {{0x02, 0x00, 0x01, 0x01, 0x00, 0x04}, {0x02, 0x00, 0x0E, 0x40, 0x00, 0x50}}},
        {"left and up", move(Move(1, -1, 1, 7)), {Sum({0x02, 0x00, 0x01, 0x06, 0x00}), Sum({0x02, 0x00, 0x0E, 7, 7})}},
        {"zoom tele, focus near, iris open", move(lens), {Sum({0x02, 0x01, 0x01, 0x60, 0x01}), Sum({0x02, 0x01, 0x0E, 0, 0})}},
        {"outputs 5", [](CErnitec& t) { return t.SetAuxOutputs(0x05, 3); }, {Sum({0x02, 0x03, 0x01, 0x00, 0x05 << 2})}},
        {"store preset", [](CErnitec& t) { S_CAMERA_POSITION r = Move(1, 0, 0, 0); return t.CreatePreset(r); },
         {Sum({0x02, 0x00, 0x05, 0x01})}},
        {"go to preset 9", [](CErnitec& t) { S_CAMERA_POSITION r = Move(1, 0, 0, 0); r.panSpeed = 9; return t.SetPreset(r); },
         {Sum({0x02, 0x00, 0x02, 0x09})}},
        {"menu enter", [](CErnitec& t) { S_CAMERA_POSITION r = Move(1, 0, 0, 0); r.mode = 10; return t.CameraMenuControl(r); },
         {Sum({0x02, 0x00, 0x05, 128})}},
        {"menu left", [](CErnitec& t) { S_CAMERA_POSITION r = Move(1, 0, 0, 0); r.mode = 14; return t.CameraMenuControl(r); },
         {Sum({0x02, 0x00, 0x01, 0x02, 0x00})}},
        {"stop all", [](CErnitec& t) { t.StopAll(1); return true; }, {Sum({0x02, 0x00, 0x01, 0x00, 0x00}), Sum({0x02, 0x00, 0x0E, 0, 0})}},
    };
    RunFrameCases<CErnitec>(cases, Feedback::Awaited, false);
}

TEST(Ernitec, MovingReceiversAreRefreshedEverySecond)
{
    Ernitec t(false);
    Bytes right1 = {0x02, 0x00, 0x01, 0x01, 0x00, 0x04};
    Bytes down2 = Sum({0x02, 0x01, 0x01, 0x08, 0x00});
    t.Script().Expect(right1).Expect({0x02, 0x00, 0x0E, 0x40, 0x00, 0x50});
    ASSERT_TRUE(t.SetCameraPos(Move(1, 1, 0, 0x40)));
    t.Script().Expect(down2).Expect(Sum({0x02, 0x01, 0x0E, 0, 3}));
    ASSERT_TRUE(t.SetCameraPos(Move(2, 0, -1, 3)));
    EXPECT_EQ(t.RefreshCount(), 2u);
    // A refresh repeats the direction frame of each moving receiver, in the order 1, 2 here, but
    // not its speed frame.
    t.Script().Expect(right1).Expect(down2).Expect(right1).Expect(down2);
    for (int i = 0; i < 2; ++i)
    {
        t.Script().SleepMs(CErnitec::kRefreshPeriodMs);
        EXPECT_TRUE(t.RefreshCycle());
    }
    const auto& sent = t.Script().Sent();
    ASSERT_EQ(sent.size(), 8u);
    // The two moves sent frames 0 to 3, so 4 and 6 are receiver 1's refreshes in two successive
    // cycles.
    EXPECT_EQ(sent[6].atMs - sent[4].atMs, 1000u);
    t.Script().Expect(Sum({0x02, 0x00, 0x01, 0x00, 0x00})).Expect(Sum({0x02, 0x00, 0x0E, 0, 0}));
    // A move without direction takes its receiver off the refresh list, as StopAll does for
    // receiver 2. The requested speed 0x40 goes out as 0. With the list empty, RefreshCycle
    // returns false.
    ASSERT_TRUE(t.SetCameraPos(Move(1, 0, 0, 0x40)));
    t.Script().Expect(Sum({0x02, 0x01, 0x01, 0x00, 0x00})).Expect(Sum({0x02, 0x01, 0x0E, 0, 0}));
    t.StopAll(2);
    EXPECT_EQ(t.RefreshCount(), 0u);
    EXPECT_FALSE(t.RefreshCycle());
    EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
}

// Nothing here reaches the link: the position query fails, deleting a preset is accepted without a
// frame, and menu action 11 is refused with error 1.
TEST(Ernitec, PositionsAndPresets)
{
    Ernitec t(false);
    S_CAMERA_POSITION r = Move(1, 0, 0, 0);
    EXPECT_FALSE(t.GetCameraPos(r));
    EXPECT_TRUE(t.DeletePreset(r));
    r.mode = 11;
    EXPECT_FALSE(t.CameraMenuControl(r));
    EXPECT_EQ(t.GetLastError(), 1);
    EXPECT_EQ(t.GetProtocolName(), "Ernitec - ERNA");
    EXPECT_TRUE(t.Script().Sent().empty());
}

} // namespace
