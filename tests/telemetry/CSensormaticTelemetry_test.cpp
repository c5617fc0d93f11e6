// Sensormatic frames and their zero-sum checksum, the change-only motion
// with its speed frame, outputs switched off first, the three overlay
// lines, the menu, patterns and position reads.
#include "telemetry/CSensormaticTelemetry.h"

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
using Sensormatic = ScriptedProtocol<CSensormaticTelemetry>;

// The frame with the byte that makes it sum to 0 modulo 256 from `from`.
Bytes Sum0(Bytes frame, size_t from = 0)
{
    // Compares the frames of the Sensormatic telemetry, byte for byte, with frames built here by
    // Sum0, which adds the zero-sum byte independently of the class under test. Most requests run
    // from a table of a name, an action and the expected frames, with feedback off. The position
    // tests leave feedback on and script the dome's answers as well, so they also fix the order of
    // query, answer and following frame.
    unsigned sum = 0;
    // The bytes before `from` stay in the frame but out of the sum; the position answers use 1 to
    // leave out the first of their two address bytes.
    for (size_t i = from; i < frame.size(); ++i)
        sum += frame[i];
    // Unsigned subtraction wraps, so the low byte is what is missing to a multiple of 256: 0x05 +
    // 0x81 = 0x86 leaves 0x7A.
    frame.push_back(static_cast<uint8_t>(0u - sum));
    return frame;
}

S_CAMERA_POSITION Dome(uint32_t address)
{
    S_CAMERA_POSITION r;
    r.deviceAddress = address;
    return r;
}

TEST(Sensormatic, ChecksumExample)
{
    EXPECT_EQ(Sum0({0x05, 0x81}), (Bytes{0x05, 0x81, 0x7A}));
}

// Outputs are sent as 0xE0 plus the mask. Going from 3 to 5 first sends the outputs common to
// both, 3 & 5 = 1 as 0xE1, and then 0xE5; asking for 5 again sends nothing. The preset requests
// carry the preset number in panSpeed.
TEST(Sensormatic, Frames)
{
    auto moves = [](std::vector<S_CAMERA_POSITION> rs)
    {
        // Captures the requests by value, because the returned function runs long after this call
        // has ended and its parameter is gone.
        return [rs](CSensormaticTelemetry& t)
        {
            bool ok = true;
            // The call stands before `ok` in the condition, so a failed request does not keep the
            // later ones from being sent.
            for (const S_CAMERA_POSITION& r : rs)
                ok = t.SetCameraPos(r) && ok;
            return ok;
        };
    };
    auto pan = [](int32_t direction, int32_t speed)
    {
        S_CAMERA_POSITION r = Dome(5);
        r.pan = direction;
        r.panSpeed = speed;
        return r;
    };
    auto menu = [](uint8_t code)
    {
        return [code](CSensormaticTelemetry& t)
        {
            S_CAMERA_POSITION r = Dome(5);
            r.mode = code;
            return t.CameraMenuControl(r);
        };
    };
    S_CAMERA_POSITION absolute = Dome(5);
    absolute.mode = 7;
    absolute.pan = 0x1234;
    // The neighbouring pan shows the byte order: 0x1234 is sent as 0x12, 0x34, and the clamped
    // tilt as 0xFF, 0xFF.
    absolute.tilt = 70000; // clamped to 65535
    absolute.zoom = 2;
    absolute.iris = 9;
    S_CAMERA_POSITION zoomIn = Dome(5);
    zoomIn.zoom = 1;
    S_CAMERA_SETTINGS overlay;
    overlay.deviceAddress = 5;
    // Thirty characters are two more than a line holds, so the first row takes 28, the second
    // takes "XY" and the third is sent blank.
    overlay.overlayText = "ABCDEFGHIJKLMNOPQRSTUVWXYZ12XY";
    auto line = [](uint8_t row, std::string text)
    {
        Bytes f = {0x05, 0xDE, row, 0x00, 28};
        // Cuts or pads the text to the length announced in the header, so a short or empty line
        // overwrites the whole row with spaces.
        text.resize(28, ' ');
        f.insert(f.end(), text.begin(), text.end());
        return Sum0(f);
    };
    // A change of pan sends its motion code and then a speed frame, 0x8F for speeds 0 and 1 and
    // 0x8D for speed 2. Reversing from left (0x81) to right (0x82) puts the stop 0x83 between
    // them. The motion is compared by direction alone: going from speed 0 to 2 in the same
    // direction sends nothing more. A stop is followed by 0x8F even when the request still says
    // speed 2.
    const FrameCase<CSensormaticTelemetry> cases[] = {
        {"pan left, slow", moves({pan(-1, 1)}), {Sum0({0x05, 0x81}), Sum0({0x05, 0x8F})}},
        {"pan left then right: stop first, fast", moves({pan(-1, 2), pan(1, 2)}),
         {Sum0({0x05, 0x81}), Sum0({0x05, 0x8D}), Sum0({0x05, 0x83}), Sum0({0x05, 0x82}), Sum0({0x05, 0x8D})}},
        {"unchanged request: nothing", moves({pan(1, 0), pan(1, 2)}), {Sum0({0x05, 0x82}), Sum0({0x05, 0x8F})}},
        {"stop pan", moves({pan(1, 2), pan(0, 2)}),
         {Sum0({0x05, 0x82}), Sum0({0x05, 0x8D}), Sum0({0x05, 0x83}), Sum0({0x05, 0x8F})}},
        {"zoom in", moves({zoomIn}), {Sum0({0x05, 0x8A}), Sum0({0x05, 0x8F})}},
        {"absolute", moves({absolute}),
         {Sum0({0x05, 0xA6, 0x12, 0x34, 0xFF, 0xFF, 0x00, 0x02, 0x00, 0x00, 0x09, 0x00})}},
        {"store preset 7", [](CSensormaticTelemetry& t) { S_CAMERA_POSITION r = Dome(5); r.panSpeed = 7; r.hardwareIndex = 1; return t.CreatePreset(r); },
         {Sum0({0x05, 0xC7, 0x01, 0x07})}},
        {"go to preset 95", [](CSensormaticTelemetry& t) { S_CAMERA_POSITION r = Dome(5); r.panSpeed = 95; return t.SetPreset(r); },
         {Sum0({0x05, 0xC7, 0x02, 95})}},
        {"outputs 3 then 5: off first", [](CSensormaticTelemetry& t) { return t.SetAuxOutputs(3, 5) && t.SetAuxOutputs(5, 5) && t.SetAuxOutputs(5, 5); },
         {Sum0({0x05, 0xE3}), Sum0({0x05, 0xE1}), Sum0({0x05, 0xE5})}},
        {"overlay of 30 characters", [overlay](CSensormaticTelemetry& t) { return t.SetCameraOverlay(overlay); },
         {line(4, "ABCDEFGHIJKLMNOPQRSTUVWXYZ12"), line(5, "XY"), line(10, "")}},
        {"menu enter", menu(10), {Sum0({0x05, 0xCC, 0x01})}},
        {"menu up", menu(12), {Sum0({0x05, 0x84}), Sum0({0x05, 0x86})}},
        {"menu select", menu(16), {Sum0({0x05, 0x88}), Sum0({0x05, 0x89})}},
        {"menu escape sends nothing", menu(17), {}},
        {"record pattern 3", [](CSensormaticTelemetry& t) { return t.CameraPatternControl(5, 1, 3); },
         {Sum0({0x05, 0xA3})}},
        {"stop recording", [](CSensormaticTelemetry& t) { return t.CameraPatternControl(5, 2, 3); },
         {Sum0({0x05, 0xB8}), Sum0({0x05, 0xA3})}},
        {"run pattern 2", [](CSensormaticTelemetry& t) { return t.CameraPatternControl(5, 3, 2); },
         {Sum0({0x05, 0xB2})}},
    };
    RunFrameCases<CSensormaticTelemetry>(cases, Feedback::Off, true, false);
}

TEST(Sensormatic, WrongArguments)
{
    // Created before the calls so that it catches the line they log.
    TraceCapture trace;
    Sensormatic t(true, false);
    S_CAMERA_POSITION r = Dome(5);
    // Not one of the menu codes, so the call fails with error 2 before anything is sent.
    r.mode = 9;
    EXPECT_FALSE(t.CameraMenuControl(r));
    EXPECT_EQ(t.GetLastError(), 2);
    EXPECT_FALSE(t.CameraPatternControl(5, 4, 1));
    EXPECT_NE(trace.Find("Wrong argument (CameraPatternControl)"), "");
    // Starts away from 0, so the check below proves that QueryAlarm wrote the word although it
    // asked the dome nothing.
    uint16_t word = 7;
    EXPECT_TRUE(t.QueryAlarm(word, 5));
    EXPECT_EQ(word, 0);
    EXPECT_TRUE(t.Script().Sent().empty());
}

// The position fields are compared just where ok is true; in the failing cases their zeros are
// fillers.
struct ReadCase
{
    const char* name;
    std::vector<Bytes> answers; // to the query
    bool ok;
    int32_t pan, tilt, zoom, iris;
};

TEST(Sensormatic, PositionReads)
{
    // Address twice, iris, any, tilt, zoom, any word, pan, checksum from 1.
    Bytes good = Sum0({0x05, 0x05, 0x33, 0x99, 0x01, 0x02, 0x03, 0x04, 0xAA, 0xBB, 0x12, 0x34}, 1);
    // Same layout with a correct checksum but address 6, so the address alone makes the read skip
    // it and wait for the next answer.
    Bytes other = Sum0({0x06, 0x06, 0x33, 0x99, 0x01, 0x02, 0x03, 0x04, 0xAA, 0xBB, 0x12, 0x34}, 1);
    Bytes bad = good;
    // Flipping one bit of the last byte breaks the zero sum and leaves the data as it was.
    bad.back() ^= 0x10;
    const ReadCase cases[] = {
        {"position", {good}, true, 0x1234, 0x0102, 0x0304, 0x33},
        {"another dome's answer is skipped", {other, good}, true, 0x1234, 0x0102, 0x0304, 0x33},
        {"bad checksum", {bad}, false, 0, 0, 0, 0},
        {"short", {Bytes(good.begin(), good.begin() + 5)}, false, 0, 0, 0, 0},
    };
    for (const ReadCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        Sensormatic t(true, false);
        t.Script().Expect(Sum0({0x05, 0xA5}));
        for (const Bytes& a : c.answers)
            t.Script().Answer(a, 5);
        // A good read is followed by the frame 0x97. After a bad or short answer it must not
        // appear, so it is expected in the successful cases alone.
        if (c.ok)
            t.Script().Expect(Sum0({0x05, 0x97}));
        S_CAMERA_POSITION r = Dome(5);
        EXPECT_EQ(t.GetCameraPos(r), c.ok);
        if (c.ok)
        {
            EXPECT_EQ(r.pan, c.pan);
            EXPECT_EQ(r.tilt, c.tilt);
            EXPECT_EQ(r.zoom, c.zoom);
            EXPECT_EQ(r.iris, c.iris);
        }
        EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
    }
}

TEST(Sensormatic, SingleAxisMoveKeepsTheReadAxes)
{
    Sensormatic t(true, false);
    Bytes answer = Sum0({0x05, 0x05, 0x07, 0x00, 0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x12, 0x34}, 1);
    // A move of one axis needs the others, so the position is read first and sent back with the
    // tilt replaced: 0x0102 becomes 0x0200, while pan 0x1234, zoom 0x0304 and iris 0x07 return
    // unchanged. With feedback on, the dome confirms the move with its address byte.
    t.Script()
        .Expect(Sum0({0x05, 0xA5}))
        .Answer(answer, 5)
        .Expect(Sum0({0x05, 0x97}))
        .Expect(Sum0({0x05, 0xA6, 0x12, 0x34, 0x02, 0x00, 0x03, 0x04, 0x00, 0x00, 0x07, 0x00}))
        .Answer({0x05}, 5);
    S_CAMERA_POSITION r = Dome(5);
    r.mode = 3; // tilt only
    r.tilt = 0x200;
    EXPECT_TRUE(t.SetCameraPos(r)) << t.GetLastError();
    EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
}

} // namespace
