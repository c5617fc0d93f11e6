// Speed ramping of the variable-speed Pelco-D: the worker's cycles are
// driven by the test on the scripted link's virtual clock.
#include "telemetry/CDProtTelemetryVS.h"

#include "tests/telemetry/support/FrameSums.h"
#include "tests/telemetry/support/ScriptedProtocol.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;
using Vs = ScriptedProtocol<CDProtTelemetryVS>;

// Runs worker cycles as the worker would: the first for the wake event,
// the next ones after each answered wait, until the wait stays at 100 ms
// for `extra` cycles.
std::vector<int> Cycles(Vs& t, int count)
{
    std::vector<int> waits;
    int wait = t.RampCycle(true);
    waits.push_back(wait);
    for (int i = 1; i < count; ++i)
    {
        t.Script().SleepMs(wait);
        wait = t.RampCycle(false);
        waits.push_back(wait);
    }
    return waits;
}

TEST(PelcoRamp, HeldDirectionRampsToTheMaximum)
{
    Vs t(false, false, true, 0, false);
    t.SetFeedbackDisabled(true);
    S_CAMERA_POSITION r;
    r.deviceAddress = 1;
    r.pan = -1;
    r.panSpeed = 40; // the ramp chooses the speed
    t.Script().Expect(WithSum({0xFF, 0x01, 0x00, 0x04, 0x00, 0x00}));
    for (int speed : {5, 10, 15, 20, 25, 30, 35, 40, 45, 50, 55, 60, 63})
        t.Script().Expect(WithSum({0xFF, 0x01, 0x00, 0x04, static_cast<uint8_t>(speed), 0x00}));
    ASSERT_TRUE(t.SetCameraPos(r));
    uint64_t start = t.Script().NowMs();
    std::vector<int> waits = Cycles(t, 16);
    EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
    EXPECT_EQ(waits, (std::vector<int>{275, 250, 225, 200, 175, 150, 125, 100, 100, 100, 100, 100, 100, 100,
                                       100, 100}));
    const auto& sent = t.Script().Sent();
    ASSERT_EQ(sent.size(), 14u);
    EXPECT_EQ(sent[1].atMs, start); // the first step at once
    EXPECT_EQ(sent[2].atMs, start + 275);
    EXPECT_EQ(sent[3].atMs, start + 275 + 250);

    // A stop resets the speed: the next start begins at 0 again.
    r.pan = 0;
    t.Script().Expect(WithSum({0xFF, 0x01, 0x00, 0x00, 0x3F, 0x00}));
    ASSERT_TRUE(t.SetCameraPos(r));
    EXPECT_EQ(t.RampCycle(false), -1);
    r.pan = 1;
    t.Script().Expect(WithSum({0xFF, 0x01, 0x00, 0x02, 0x00, 0x00}));
    t.Script().Expect(WithSum({0xFF, 0x01, 0x00, 0x02, 0x05, 0x00}));
    ASSERT_TRUE(t.SetCameraPos(r));
    t.RampCycle(true);
    EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
}

TEST(PelcoRamp, TiltRampsBesidePan)
{
    Vs t(false, false, true, 0, false);
    t.SetFeedbackDisabled(true);
    S_CAMERA_POSITION r;
    r.deviceAddress = 2;
    r.tilt = 1;
    t.Script().Expect(WithSum({0xFF, 0x02, 0x00, 0x08, 0x00, 0x00}));
    t.Script().Expect(WithSum({0xFF, 0x02, 0x00, 0x08, 0x00, 0x05}));
    t.Script().Expect(WithSum({0xFF, 0x02, 0x00, 0x08, 0x00, 0x0A}));
    ASSERT_TRUE(t.SetCameraPos(r));
    Cycles(t, 2);
    EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
    EXPECT_EQ(t.GetProtocolName(), "PELCO \"D\" Protocol VS");
}

TEST(PelcoRamp, WorkerStartsAndStops)
{
    // Built with its worker, destroyed at once: the worker ends cleanly.
    CDProtTelemetryVS t(true, false, true, -1);
    EXPECT_EQ(t.GetProtocolName(), "PELCO \"D\" Extended Protocol VS");
}

TEST(PelcoRamp, IndexFileIsLoadedSoPresetsCanBeReached)
{
    std::string path = CPresetManager::PresetIndexFilePath("presets");
    ASSERT_FALSE(path.empty());
    std::ofstream(path) << "T00010005\n";
    {
        Vs t(false, true, true, 0, false);
        t.SetFeedbackDisabled(true);
        S_CAMERA_POSITION r;
        r.deviceAddress = 1;
        r.presetIndex() = 5;
        t.Script().Expect(WithSum({0xFF, 0x01, 0x00, 0x07, 0x00, 0x05}));
        EXPECT_TRUE(t.SetPreset(r));
        r.presetIndex() = 6; // not in the file
        EXPECT_FALSE(t.SetPreset(r));
        EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
    }
    std::remove(path.c_str());
}

} // namespace
