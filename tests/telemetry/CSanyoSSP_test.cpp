// Sanyo SSP lens commands after a camera selection, their
// acknowledgements, the stop sequences and the 100 ms refresh.
#include "telemetry/CSanyoSSP.h"

#include "tests/telemetry/support/ScriptedProtocol.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;
using Sanyo = ScriptedProtocol<CSanyoSSP>;

S_CAMERA_POSITION Lens(uint32_t address, int32_t zoom, int32_t focus)
{
    S_CAMERA_POSITION r;
    r.deviceAddress = address;
    r.zoom = zoom;
    r.focus = focus;
    return r;
}

// The selection and the command, each answered.
void ExpectCommand(CScriptedLink& script, uint8_t address, uint8_t command)
{
    script.Expect({0xF1, 0x00, 0xF4, address})
        .Answer({0xFE}, 5)
        .Expect({0xFD})
        .Answer({0x0A}, 5)
        .Expect({command})
        .Answer({0x0A}, 5);
}

TEST(SanyoSSP, ZoomInExchange)
{
    Sanyo t(false);
    ExpectCommand(t.Script(), 4, 0x10);
    uint64_t start = t.Script().NowMs();
    ASSERT_TRUE(t.SetCameraPos(Lens(4, 1, 0))) << t.GetLastError();
    ASSERT_FALSE(t.Script().Sent().empty());
    EXPECT_EQ(t.Script().Sent()[0].atMs - start, 250u); // the pause before the selection
    EXPECT_EQ(t.RefreshCount(), 1u);
    EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
}

TEST(SanyoSSP, LensCommands)
{
    struct Case
    {
        const char* name;
        int32_t zoom, focus;
        std::vector<uint8_t> commands; // each after a selection
    };
    const Case cases[] = {
        {"zoom wide", -1, 2, {0x11}},
        {"zoom tele", 1, 2, {0x10}},
        {"focus far", 2, 1, {0x24}},
        {"focus near and zoom wide", -1, -1, {0x11, 0x23}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Sanyo t(false);
        for (uint8_t command : c.commands)
            ExpectCommand(t.Script(), 2, command);
        EXPECT_TRUE(t.SetCameraPos(Lens(2, c.zoom, c.focus)));
        EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
    }
}

TEST(SanyoSSP, StopsAndRefresh)
{
    Sanyo t(false);
    ExpectCommand(t.Script(), 3, 0x10);
    ASSERT_TRUE(t.SetCameraPos(Lens(3, 1, 0)));
    const uint64_t woken = t.Script().NowMs();
    // Refreshed one period after the wake and one period after each pass,
    // with the keep-alive byte.
    ExpectCommand(t.Script(), 3, 0x1F);
    ExpectCommand(t.Script(), 3, 0x1F);
    const size_t before = t.Script().Sent().size();
    t.Worker().RunUntil(woken + 2 * CSanyoSSP::kRefreshPeriodMs + 2 * 265);
    const auto& sent = t.Script().Sent();
    ASSERT_EQ(sent.size(), before + 6);
    EXPECT_EQ(sent[before].atMs, woken + CSanyoSSP::kRefreshPeriodMs + 250);
    EXPECT_EQ(sent[before + 3].atMs, sent[before + 2].atMs + 5 + CSanyoSSP::kRefreshPeriodMs + 250);
    // Stopping the zoom: stop, a second selection and 0x20; nothing is
    // refreshed afterwards.
    ExpectCommand(t.Script(), 3, 0x1E);
    ExpectCommand(t.Script(), 3, 0x20);
    ASSERT_TRUE(t.SetCameraPos(Lens(3, 0, 0)));
    EXPECT_EQ(t.RefreshCount(), 0u);
    t.Worker().RunUntil(t.Script().NowMs() + 10 * CSanyoSSP::kRefreshPeriodMs);
    EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
}

// A refresh pass (the selection's 250 ms pause and three answered bytes)
// outlasts the period: the next pass still waits a period after it, so a
// stop asked at any time goes out after at most the pass in progress
// instead of behind a backlog of passes.
TEST(SanyoSSP, ZoomStopIsNotHeldOffByRefreshes)
{
    const int askAfter[] = {0, 99, 100, 250, 364, 365, 500, 1000, 2000};
    for (int after : askAfter)
    {
        SCOPED_TRACE(after);
        Sanyo t(false);
        ExpectCommand(t.Script(), 5, 0x10);
        ASSERT_TRUE(t.SetCameraPos(Lens(5, 1, 0)));
        const uint64_t woken = t.Script().NowMs();
        const uint64_t asked = woken + static_cast<uint64_t>(after);
        // Passes start one period after the wake and every pass length
        // (265 ms) plus a period after that.
        constexpr uint64_t kPass = 265;
        int passes = 0;
        for (uint64_t start = woken + CSanyoSSP::kRefreshPeriodMs; start <= asked;
             start += kPass + CSanyoSSP::kRefreshPeriodMs)
            ++passes;
        for (int i = 0; i < passes; ++i)
            ExpectCommand(t.Script(), 5, 0x1F);
        t.Worker().RunUntil(asked);
        const uint64_t granted = t.Script().NowMs();
        EXPECT_LE(granted, asked + kPass);
        ExpectCommand(t.Script(), 5, 0x1E);
        ExpectCommand(t.Script(), 5, 0x20);
        const size_t before = t.Script().Sent().size();
        ASSERT_TRUE(t.SetCameraPos(Lens(5, 0, 0)));
        ASSERT_LT(before, t.Script().Sent().size());
        EXPECT_EQ(t.Script().Sent()[before].atMs, granted + 250);
        t.Worker().RunUntil(t.Script().NowMs() + 10 * CSanyoSSP::kRefreshPeriodMs);
        EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
    }
}

TEST(SanyoSSP, OtherRequests)
{
    Sanyo t(false);
    S_CAMERA_POSITION pan;
    pan.pan = 1;
    EXPECT_TRUE(t.SetCameraPos(pan)); // nothing to do
    S_CAMERA_POSITION absolute = Lens(1, 5, 5);
    absolute.mode = 7;
    EXPECT_FALSE(t.SetCameraPos(absolute));
    ExpectCommand(t.Script(), 1, 0x10);
    t.Script().Expect({0xF1, 0x00, 0xF4, 0x01}); // silent camera
    EXPECT_TRUE(t.SetCameraPos(Lens(1, 1, 0)));
    EXPECT_TRUE(t.Script().Sent().size() == 3u);
    EXPECT_FALSE(t.SetCameraPos(Lens(1, 0, 0)));
    EXPECT_EQ(t.GetLastError(), 3);
    EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
}

} // namespace
