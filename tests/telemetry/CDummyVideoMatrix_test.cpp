// The simulated telemetry device: stored positions, presets numbered by a
// counter that never goes back, the refusals of an unsupported device.
#include "telemetry/CDummyVideoMatrix.h"

#include "tests/telemetry/support/TraceCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace
{
// Mode 1 marks a record as one that was stored: the device gives it back with the position, while
// a camera it does not know comes back with mode 0.
S_CAMERA_POSITION At(int32_t camera, int32_t pan, int32_t tilt, int32_t zoom, int32_t focus)
{
    S_CAMERA_POSITION r;
    r.mode = 1;
    r.cameraId = camera;
    r.pan = pan;
    r.tilt = tilt;
    r.zoom = zoom;
    r.focus = focus;
    return r;
}

// Carries no position. It serves as the request for preset operations and, with number 0, as the
// record to be filled by GetCameraPos.
S_CAMERA_POSITION Preset(int32_t camera, int32_t number)
{
    S_CAMERA_POSITION r;
    r.cameraId = camera;
    r.presetIndex() = number;
    return r;
}
} // namespace

// The constructor's argument selects the behaviour: 0 refuses operations, 1 simulates a working
// device.
TEST(CDummyVideoMatrix, NamesItsSupportMarker)
{
    EXPECT_EQ(CDummyVideoMatrix(0).GetProtocolName(), "DUMMY::UNSUPPORTED");
    EXPECT_EQ(CDummyVideoMatrix(1).GetProtocolName(), "DUMMY::OK");
    EXPECT_EQ(CDummyVideoMatrix(2).GetProtocolName(), "Unknown");
}

// Asking for a camera that was never positioned succeeds. The record is overwritten rather than
// merged: address 5, preset 9 and mode 1 all become 0, so a caller must not expect its other
// fields to survive the call.
TEST(CDummyVideoMatrix, UnknownCameraIsZeroedButKeepsItsIdentifier)
{
    TraceCapture trace;
    CDummyVideoMatrix d(1);
    S_CAMERA_POSITION r = At(7, 11, 12, 13, 14);
    r.deviceAddress = 5;
    r.presetIndex() = 9;
    ASSERT_TRUE(d.GetCameraPos(r));
    EXPECT_EQ(r.cameraId, 7);
    EXPECT_EQ(r.pan, 0);
    EXPECT_EQ(r.focus, 0);
    EXPECT_EQ(r.deviceAddress, 0u);
    EXPECT_EQ(r.presetIndex(), 0);
    EXPECT_EQ(r.mode, 0);
    EXPECT_NE(trace.Find("GetCameraPos(CAMID: 7, P: 0, T: 0, Z: 0, F: 0)"), "");
}

// Camera 2 is stored last, so a device with a single shared position would answer pan 5 here
// instead of 100.
TEST(CDummyVideoMatrix, PositionIsKeptPerCamera)
{
    TraceCapture trace;
    CDummyVideoMatrix d(1);
    ASSERT_TRUE(d.SetCameraPos(At(1, 100, -20, 3, 4)));
    ASSERT_TRUE(d.SetCameraPos(At(2, 5, 6, 7, 8)));
    S_CAMERA_POSITION r = Preset(1, 0);
    ASSERT_TRUE(d.GetCameraPos(r));
    EXPECT_EQ(r.pan, 100);
    EXPECT_EQ(r.tilt, -20);
    EXPECT_EQ(r.mode, 1);
    EXPECT_NE(trace.Find("SetCameraPos(CAMID: 1, P: 100, T: -20, Z: 3, F: 4)"), "");
}

// Each row runs a preset story on a fresh device and checks the last
// answer, the preset number of its last record and camera 1's stored pan.
struct PresetCase
{
    const char* name;
    // Runs the steps and leaves the record of its last call in the second argument, from which the
    // test reads lastNumber.
    std::function<bool(CDummyVideoMatrix&, S_CAMERA_POSITION&)> story;
    bool answer;
    int32_t lastNumber;
    // Read back from the device after the story. It is 0 in stories that never position camera 1.
    int32_t pan1;
    // Text that must appear in the trace, or null when the row does not check it.
    const char* logLine;
};

TEST(CDummyVideoMatrix, Presets)
{
    const PresetCase cases[] = {
        {"create takes the stored position and number 1",
         [](CDummyVideoMatrix& d, S_CAMERA_POSITION& r)
         {
             // The requested number 55 is ignored and replaced by the counter's 1. The position
             // comes from what the device stored for the camera, as the log line with 10, 20, 30,
             // 40 shows, since the request carries none.
             d.SetCameraPos(At(1, 10, 20, 30, 40));
             r = Preset(1, 55);
             return d.CreatePreset(r);
         },
         true, 1, 10, "CreatePreset(CAMID: 1, NDX: 1, P: 10, T: 20, Z: 30, F: 40)"},
        {"two cameras get 1 and 2",
         [](CDummyVideoMatrix& d, S_CAMERA_POSITION& r)
         {
             // The counter belongs to the device, not to a camera, so camera 2's first preset is
             // number 2. Neither camera has been positioned, and the preset holds zeros.
             S_CAMERA_POSITION first = Preset(1, 0);
             d.CreatePreset(first);
             r = Preset(2, 0);
             return d.CreatePreset(r);
         },
         true, 2, 0, "CreatePreset(CAMID: 2, NDX: 2, P: 0, T: 0, Z: 0, F: 0)"},
        {"go to a preset moves the camera",
         [](CDummyVideoMatrix& d, S_CAMERA_POSITION& r)
         {
             // The preset is a copy taken at creation. The later move to 99 must not change it,
             // and SetPreset must also write it back as the camera's current position, which the
             // stored pan of 10 confirms.
             d.SetCameraPos(At(1, 10, 20, 30, 40));
             S_CAMERA_POSITION p = Preset(1, 0);
             d.CreatePreset(p);
             d.SetCameraPos(At(1, 99, 98, 97, 96));
             r = Preset(1, 1);
             return d.SetPreset(r);
         },
         true, 1, 10, "SetPreset(CAMID: 1, NDX: 1, P: 10, T: 20, Z: 30, F: 40)"},
        {"a preset of another camera is not found",
         [](CDummyVideoMatrix& d, S_CAMERA_POSITION& r)
         {
             // Preset 1 exists but belongs to camera 2. The lookup needs both camera and number to
             // match, and a miss leaves camera 1's position alone.
             S_CAMERA_POSITION p = Preset(2, 0);
             d.CreatePreset(p);
             r = Preset(1, 1);
             return d.SetPreset(r);
         },
         false, 1, 0, nullptr},
        {"go to after delete fails",
         [](CDummyVideoMatrix& d, S_CAMERA_POSITION& r)
         {
             // If the delete itself fails, the story returns true, which contradicts the expected
             // false and so fails the row. The log line checked is that of the delete, because the
             // last call finds no preset.
             S_CAMERA_POSITION p = Preset(1, 0);
             d.CreatePreset(p);
             S_CAMERA_POSITION del = Preset(1, 1);
             if (!d.DeletePreset(del))
                 return true;
             r = Preset(1, 1);
             return d.SetPreset(r);
         },
         false, 1, 0, "DeletePreset(CAMID: 1, NDX: 1, P: 0, T: 0, Z: 0, F: 0)"},
        {"deleting twice fails",
         [](CDummyVideoMatrix& d, S_CAMERA_POSITION& r)
         {
             S_CAMERA_POSITION p = Preset(1, 0);
             d.CreatePreset(p);
             S_CAMERA_POSITION del = Preset(1, 1);
             d.DeletePreset(del);
             r = Preset(1, 1);
             return d.DeletePreset(r);
         },
         false, 1, 0, nullptr},
        {"numbers are not reused after delete",
         [](CDummyVideoMatrix& d, S_CAMERA_POSITION& r)
         {
             // The deleted preset held number 1, but the next one gets 2, so an old number held by
             // a client cannot come to mean a different preset.
             S_CAMERA_POSITION p = Preset(1, 0);
             d.CreatePreset(p);
             S_CAMERA_POSITION del = Preset(1, 1);
             d.DeletePreset(del);
             r = Preset(1, 0);
             return d.CreatePreset(r);
         },
         true, 2, 0, nullptr},
    };
    for (const PresetCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        TraceCapture trace;
        // A new device per row restarts the counter at 1, on which the numbers in the table
        // depend.
        CDummyVideoMatrix d(1);
        S_CAMERA_POSITION r;
        EXPECT_EQ(c.story(d, r), c.answer);
        EXPECT_EQ(r.presetIndex(), c.lastNumber);
        S_CAMERA_POSITION where = Preset(1, 0);
        ASSERT_TRUE(d.GetCameraPos(where));
        EXPECT_EQ(where.pan, c.pan1);
        if (c.logLine)
        {
            std::string line = trace.Find(c.logLine);
            EXPECT_NE(line, "") << c.logLine;
        }
    }
}

TEST(CDummyVideoMatrix, UnsupportedRefusesEveryPositionOperation)
{
    using Op = std::function<bool(CDummyVideoMatrix&, S_CAMERA_POSITION&)>;
    const std::pair<const char*, Op> ops[] = {
        {"GetCameraPos", [](CDummyVideoMatrix& d, S_CAMERA_POSITION& r) { return d.GetCameraPos(r); }},
        {"SetCameraPos", [](CDummyVideoMatrix& d, S_CAMERA_POSITION& r) { return d.SetCameraPos(r); }},
        {"CreatePreset", [](CDummyVideoMatrix& d, S_CAMERA_POSITION& r) { return d.CreatePreset(r); }},
        {"SetPreset", [](CDummyVideoMatrix& d, S_CAMERA_POSITION& r) { return d.SetPreset(r); }},
        {"DeletePreset", [](CDummyVideoMatrix& d, S_CAMERA_POSITION& r) { return d.DeletePreset(r); }},
        {"GetAuxState",
         [](CDummyVideoMatrix& d, S_CAMERA_POSITION&)
         {
             S_AUX_STATE aux;
             return d.GetAuxState(aux);
         }},
        {"AutoIris",
         [](CDummyVideoMatrix& d, S_CAMERA_POSITION&) { return d.AutoIris(S_CAMERA_SETTINGS()); }},
    };
    for (const auto& [name, op] : ops)
    {
        SCOPED_TRACE(name);
        CDummyVideoMatrix d(0);
        S_CAMERA_POSITION r = At(1, 1, 1, 1, 1);
        // The error starts at 0, which shows that the 1 found afterwards was set by the refused
        // operation itself. This is also why each row builds its own device.
        EXPECT_EQ(d.GetLastError(), 0);
        EXPECT_FALSE(op(d, r));
        EXPECT_EQ(d.GetLastError(), 1);
    }
}

// The operations a simulated device does not model are accepted but
// leave "not supported" as the last error; stopping works.
TEST(CDummyVideoMatrix, IgnoredOperationsAnswerTrueWithLastError1)
{
    // The operations below capture these locals by reference, so they share one device and one
    // settings record, unlike the rows of the test above.
    CDummyVideoMatrix d(1);
    S_CAMERA_SETTINGS lamp;
    lamp.lampMode = 3;
    lamp.lampMask = 1;
    S_AUX_STATE aux;
    uint16_t word = 0;
    const std::pair<const char*, std::function<bool()>> ops[] = {
        {"SetAuxState", [&] { return d.SetAuxState(aux); }},
        {"SetAuxOutputs", [&] { return d.SetAuxOutputs(1, 1); }},
        {"QueryAlarm", [&] { return d.QueryAlarm(word, 1); }},
        {"SingleConnect", [&] { return d.SingleConnect(1); }},
        {"SetWiper", [&] { return d.SetWiper(lamp); }},
        {"SetLamp", [&] { return d.SetLamp(lamp); }},
        {"WhiteBalance", [&] { return d.WhiteBalance(lamp); }},
    };
    for (const auto& [name, op] : ops)
    {
        SCOPED_TRACE(name);
        // Stopping resets the last error to 0. Without it the 1 left by the previous row would let
        // an operation pass that sets no error at all.
        d.StopAll(1);
        EXPECT_EQ(d.GetLastError(), 0);
        EXPECT_TRUE(op());
        EXPECT_EQ(d.GetLastError(), 1);
    }
    EXPECT_TRUE(d.IsReady());
    S_CAMERA_POSITION r;
    EXPECT_FALSE(d.RunTestCommand(r, 0)); // no command is registered
}
