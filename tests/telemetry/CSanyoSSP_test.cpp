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
    script.Expect({0xF1, 0x00, 0xF4, address}).Answer({0xFE}, 5).Expect({0xFD}).Answer({0x0A}, 5).Expect({command}).Answer(
        {0x0A}, 5);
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
    // Refreshed every period with the keep-alive byte.
    ExpectCommand(t.Script(), 3, 0x1F);
    ExpectCommand(t.Script(), 3, 0x1F);
    for (int i = 0; i < 2; ++i)
    {
        t.Script().SleepMs(CSanyoSSP::kRefreshPeriodMs);
        EXPECT_TRUE(t.RefreshCycle());
    }
    // Stopping the zoom: stop, a second selection and 0x20.
    ExpectCommand(t.Script(), 3, 0x1E);
    ExpectCommand(t.Script(), 3, 0x20);
    ASSERT_TRUE(t.SetCameraPos(Lens(3, 0, 0)));
    EXPECT_EQ(t.RefreshCount(), 0u);
    EXPECT_FALSE(t.RefreshCycle());
    EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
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
