// WV-CS850 text frames, the movement and focus codes, preset digits, and
// the repetition of moving domes every 1500 ms on the scripted clock.
#include "telemetry/CWVCS850.h"

#include "tests/telemetry/support/FrameCases.h"
#include "tests/telemetry/support/ScriptedProtocol.h"
#include "tests/telemetry/support/TraceCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;
using Panasonic = ScriptedProtocol<CWVCS850>;

// STX "AD" address ";" text ETX.
Bytes Frame(const std::string& address, const std::string& text)
{
    // The separators stay in one string so that the octets between STX and ETX read as sent:
    // address 07 with text GC7:902A100 gives AD07;GC7:902A100.
    std::string body = "AD" + address + ";" + text;
    Bytes out = {0x02};
    out.insert(out.end(), body.begin(), body.end());
    out.push_back(0x03);
    return out;
}

// Each row pairs a call with the exact frames it must send. A position sends two frames, pan, tilt
// and zoom in the first and focus in the second, while a preset or test command sends one.
TEST(WVCS850, Frames)
{
    auto move = [](S_CAMERA_POSITION r, int32_t panSpeed, int32_t tiltSpeed)
    {
        r.panSpeed = panSpeed;
        r.tiltSpeed = tiltSpeed;
        // The position is captured by value because the returned callable runs after this lambda's
        // own parameter is gone.
        return [r](CWVCS850& t) { return t.SetCameraPos(r); };
    };
    auto preset = [](bool store, int32_t index)
    {
        return [=](CWVCS850& t)
        {
            S_CAMERA_POSITION r = Move(7, 0, 0, 0, 0);
            r.presetIndex() = index;
            r.hardwareIndex = 1;
            return store ? t.CreatePreset(r) : t.SetPreset(r);
        };
    };
    // The last two digits of the first frame are the pan and tilt speeds in hex. Speed 20 is held
    // to F, and speeds 5 and 3 become 00 when neither axis moves. Storing preset 5 ends in 069,
    // which is 105, and recalling it ends in 005.
    const FrameCase<CWVCS850> cases[] = {
        {"pan right 5, tilt up 3", move(Move(7, 1, 1, 0, 0), 5, 3),
         {Frame("07", "GC7:902AB53"), Frame("07", "GC7:904400A")}},
        {"everything stopped", move(Move(7, 0, 0, 0, 0), 5, 3),
         {Frame("07", "GC7:902A100"), Frame("07", "GC7:904400A")}},
        {"pan left at 20 is F", move(Move(7, -1, 0, 0, 0), 20, 0),
         {Frame("07", "GC7:902A8F0"), Frame("07", "GC7:904400A")}},
        {"left and down, zoom wide", move(Move(12, -1, -1, -1, 0), 1, 2),
         {Frame("12", "GC7:9026F12"), Frame("12", "GC7:904400A")}},
        {"zoom tele, focus near", move(Move(3, 0, 0, 1, -1), 0, 0),
         {Frame("03", "GC7:90221" "00"), Frame("03", "GC7:9044002")}},
        {"focus far", move(Move(3, 0, 0, 0, 1), 0, 0), {Frame("03", "GC7:902A100"), Frame("03", "GC7:9044006")}},
        {"store preset 5", preset(true, 5), {Frame("07", "GC7:9030069")}},
        {"go to preset 5", preset(false, 5), {Frame("07", "GC7:9030005")}},
        {"test command 0", [](CWVCS850& t) { S_CAMERA_POSITION r = Move(7, 0, 0, 0, 0); return t.RunTestCommand(r, 0); },
         {Frame("07", "GC7:903004D")}},
    };
    RunFrameCases<CWVCS850>(cases, Feedback::Awaited, false);
}

TEST(WVCS850, MovingDomesAreRepeatedEveryPeriod)
{
    Panasonic t(false);
    S_CAMERA_POSITION r = Move(7, 1, 1, 0, 0);
    r.panSpeed = 5;
    r.tiltSpeed = 3;
    Bytes move = Frame("07", "GC7:902AB53");
    // The focus frame is expected once only. The two repeats carry just the movement frame, so
    // four frames are due in all.
    t.Script().Expect(move).Expect(Frame("07", "GC7:904400A")).Expect(move).Expect(move);
    ASSERT_TRUE(t.SetCameraPos(r));
    EXPECT_EQ(t.MovingCount(), 1u);
    for (int i = 0; i < 2; ++i)
    {
        t.Script().SleepMs(CWVCS850::kRepeatPeriodMs);
        EXPECT_TRUE(t.RepeatCycle());
    }
    const auto& sent = t.Script().Sent();
    ASSERT_EQ(sent.size(), 4u);
    // Entries 2 and 3 are the two repeats, so their distance is the period itself on the virtual
    // clock.
    EXPECT_EQ(sent[3].atMs - sent[2].atMs, 1500u);
    // A stop sends both frames and takes the dome off the repeat list, after which RepeatCycle has
    // nothing to send and returns false.
    t.Script().Expect(Frame("07", "GC7:902A100")).Expect(Frame("07", "GC7:904400A"));
    ASSERT_TRUE(t.SetCameraPos(Move(7, 0, 0, 0, 0)));
    EXPECT_EQ(t.MovingCount(), 0u);
    EXPECT_FALSE(t.RepeatCycle());
    EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
}

TEST(WVCS850, PresetsQueriesAndModes)
{
    TraceCapture trace;
    Panasonic t(false);
    S_CAMERA_POSITION r = Move(7, 0, 0, 0, 0);
    r.presetIndex() = 9;
    EXPECT_FALSE(t.DeletePreset(r)); // never stored
    EXPECT_NE(trace.Find("Cannot delete preset: Preset index not found PTU:7 NDX:9"), "");
    r.mode = 1;
    EXPECT_FALSE(t.SetCameraPos(r));
    EXPECT_NE(trace.Find("Incorrect SetCameraPos mode (1)"), "");
    // The same query is answered first with ACK (0x06) and then with NAK (0x15), each 5 ms after
    // its frame. Only the first makes GetCameraPos succeed.
    t.Script().Expect(Frame("07", "RON:3")).Answer({0x06}, 5).Expect(Frame("07", "RON:3")).Answer({0x15}, 5);
    // A fresh position is used because r still carries the mode that was refused above.
    S_CAMERA_POSITION q = Move(7, 0, 0, 0, 0);
    EXPECT_TRUE(t.GetCameraPos(q));
    EXPECT_FALSE(t.GetCameraPos(q));
    EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
}

} // namespace
