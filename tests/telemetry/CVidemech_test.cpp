// Videmech frames: hex addresses and positions, the "G" movement frame,
// the top bits of tilt and focus and the zoom offset, answers and the
// four tries.
#include "telemetry/CVidemech.h"

#include "tests/telemetry/support/ScriptedProtocol.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;
using Videmech = ScriptedProtocol<CVidemech>;

// 0x0A, the text, 0x80 OR the XOR of all bytes before.
Bytes Frame(const std::string& text)
{
    // The text begins with the address and the length of the whole frame, both as two hex digits.
    // "01086i" has six characters, and with the start and check bytes that makes the 08. Its XOR
    // is 0x5C, so the check byte is 0xDC.
    Bytes out = {0x0A};
    out.insert(out.end(), text.begin(), text.end());
    uint8_t x = 0;
    for (uint8_t b : out)
        x ^= b;
    out.push_back(0x80 | x);
    return out;
}

S_CAMERA_POSITION Station(uint32_t address)
{
    S_CAMERA_POSITION r;
    r.deviceAddress = address;
    return r;
}

// Both frame and answer are texts without the start and check bytes, which Frame adds.
struct FrameCase
{
    const char* name;
    std::function<bool(CVidemech&)> run;
    std::string frame;
    std::string answer;
};

TEST(Videmech, Frames)
{
    auto move = [](S_CAMERA_POSITION r) { return [r](CVidemech& t) { return t.SetCameraPos(r); }; };
    S_CAMERA_POSITION right = Station(1);
    right.pan = 1;
    right.panSpeed = 0x20;
    S_CAMERA_POSITION mixed = Station(0x1A);
    mixed.tilt = -1;
    mixed.zoom = -1;
    mixed.focus = 1;
    mixed.iris = 1;
    mixed.zoomSpeed = 1;
    mixed.tiltSpeed = 5;
    S_CAMERA_POSITION absolute = Station(1);
    // In mode 7 the top four bits of tilt and focus are sent as ones, so 0x0123 becomes F123 and
    // focus 0 becomes F000. Zoom is sent 0x100 lower, so 0x0100 becomes 0000.
    absolute.mode = 7;
    absolute.tilt = 0x0123;
    absolute.zoom = 0x0100;
    absolute.pan = 0xBEEF;
    const FrameCase cases[] = {
        {"pan right at 0x20", move(right), "0112" "6G" "03" "88" "80" "2000", "0109" "EG0"},
        {"down, wide, far, iris opening", move(mixed), "1A12" "6G" "FC" "AA" "81" "0005", "1A09" "EG0"},
        {"absolute: tilt F123, zoom 0000", move(absolute), "0118" "6h" "BEEF" "F123" "0000" "F000", "0109" "Eh0"},
        {"hardware preset 0x21", [](CVidemech& t) { S_CAMERA_POSITION r = Station(1); r.panSpeed = 0x21; return t.SetPreset(r); },
         "010A" "6L" "21", "0109" "EL0"},
        {"menu up", [](CVidemech& t) { S_CAMERA_POSITION r = Station(1); r.mode = 12; return t.CameraMenuControl(r); },
         "0109" "6g1", "0109" "Eg0"},
        {"outputs 5", [](CVidemech& t) { return t.SetAuxOutputs(0x05, 2); }, "020C" "6f" "88" "85", "0209" "Ef0"},
    };
    for (const FrameCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The case's name decides the constructor flag, so a case that needs hardware presets has
        // to keep a name beginning with "hardware".
        Videmech t(std::string(c.name).starts_with("hardware"));
        t.Script().Expect(Frame(c.frame)).Answer(Frame(c.answer), 5);
        EXPECT_TRUE(c.run(t)) << t.GetLastError();
        EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
    }
}

TEST(Videmech, PositionReadUndoesTheOffsets)
{
    Videmech t(false);
    // Tilt and focus lose their top F again. Zoom gets 0x100 added within 16 bits, so FFFF wraps
    // round to 0x00FF, which is 255.
    t.Script().Expect(Frame("01086i")).Answer(Frame("0118Ei" "0ABC" "F123" "FFFF" "F456"), 5);
    S_CAMERA_POSITION r = Station(1);
    ASSERT_TRUE(t.GetCameraPos(r)) << t.GetLastError();
    EXPECT_EQ(r.pan, 0x0ABC);
    EXPECT_EQ(r.tilt, 0x0123);
    EXPECT_EQ(r.zoom, 255);
    EXPECT_EQ(r.focus, 0x0456);
    EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
}

TEST(Videmech, FailuresAreTriedFourTimes)
{
    Videmech t(false);
    Bytes query = Frame("01086i");
    // Frame computes a matching check byte, so the G among the hex digits is the one thing that
    // spoils this answer.
    Bytes notHex = Frame("0118Ei" "0ABC" "F1G3" "FFFF" "F456");
    // The four tries meet silence, the answer with the G, an answer with N in place of E, and
    // silence again. Each must lead to the same query.
    t.Script().Expect(query).Expect(query).Answer(notHex, 5).Expect(query).Answer(Frame("0118Ni0ABCF123FFFFF456"), 5).Expect(query);
    S_CAMERA_POSITION r = Station(1);
    EXPECT_FALSE(t.GetCameraPos(r));
    EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
    // Mode 17 has no menu command here, so the call fails with error 1 and no further query is
    // scripted.
    r.mode = 17;
    EXPECT_FALSE(t.CameraMenuControl(r));
    EXPECT_EQ(t.GetLastError(), 1);
}

} // namespace
