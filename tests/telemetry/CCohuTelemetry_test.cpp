// COHU iDome frames, the nibble checksum, decimal and nibble positions,
// answers of other heads skipped and retries against a silent camera.
#include "telemetry/CCohuTelemetry.h"

#include "tests/telemetry/support/FrameCases.h"
#include "tests/telemetry/support/ScriptedProtocol.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;
using Cohu = ScriptedProtocol<CCohuTelemetry>;

// 0xF8, address, text, 0x80 | low nibble of the XOR after `skip` bytes.
Bytes Frame(Bytes head, const std::string& text, size_t skip = 1)
{
    head.insert(head.end(), text.begin(), text.end());
    uint8_t x = 0;
    // `skip` leaves the leading bytes out of the checksum: 1 passes over the 0xF8 of a command, 2
    // passes over the 0x06 and 0xF8 of an answer. The address is covered in both.
    for (size_t i = skip; i < head.size(); ++i)
        x ^= head[i];
    head.push_back(0x80 | (x & 0x0F));
    return head;
}

Bytes Command(uint8_t address, const std::string& text)
{
    return Frame({0xF8, address}, text);
}

Bytes Answer(uint8_t address, const std::string& text)
{
    return Frame({0x06, 0xF8, address}, text, 2);
}

TEST(Cohu, ChecksumExample)
{
    // Worked by hand: 0x01 ^ 0x50 ('P') ^ 0x4C ('L') = 0x1D, the low nibble is 0x0D, and with 0x80
    // set the last byte is 0x8D.
    EXPECT_EQ(Command(1, "PL"), (Bytes{0xF8, 0x01, 'P', 'L', 0x8D}));
}

TEST(Cohu, Frames)
{
    // Builds a relative move for one table row. In these cases 2 leaves an axis alone and sends
    // nothing, 0 sends its stop command twice, and the sign of 1 or -1 picks the direction. The
    // inner lambda captures by copy because it runs after this call has returned.
    auto move = [](int32_t pan, int32_t tilt, int32_t zoom, int32_t focus, int32_t iris)
    {
        return [=](CCohuTelemetry& t)
        {
            S_CAMERA_POSITION r;
            r.deviceAddress = 1;
            r.pan = pan;
            r.tilt = tilt;
            r.zoom = zoom;
            r.focus = focus;
            r.iris = iris;
            return t.SetCameraPos(r);
        };
    };
    // Sets only pan, tilt and zoom, so focus and iris keep the defaults of the structure; the zoom
    // frame expected below ends in 000 for the focus.
    auto absolute = [](int32_t pan, int32_t tilt, int32_t zoom)
    {
        return [=](CCohuTelemetry& t)
        {
            S_CAMERA_POSITION r;
            r.deviceAddress = 1;
            r.pan = pan;
            r.tilt = tilt;
            r.zoom = zoom;
            return t.SetPreset(r); // a preset is an absolute move
        };
    };
    // In the absolute case pan and tilt go as four decimal digits each, so 1234 and 56 become
    // "12340056". Zoom goes as one character per nibble, 0x30 plus the nibble: 0xABC becomes 0x3A,
    // 0x3B, 0x3C, which is ":;<".
    const FrameCase<CCohuTelemetry> cases[] = {
        {"pan left", move(-1, 2, 2, 2, 2), {Command(1, "PL")}},
        {"tilt 0 sends both tilt stops", move(2, 0, 2, 2, 2), {Command(1, "TS"), Command(1, "TS")}},
        {"right and up", move(1, 1, 2, 2, 2), {Command(1, "PR"), Command(1, "TU")}},
        {"stop everything", move(0, 0, 0, 0, 0),
         {Command(1, "PS"), Command(1, "PS"), Command(1, "TS"), Command(1, "TS"), Command(1, "ZS"), Command(1, "ZS"),
          Command(1, "FS"), Command(1, "FS"), Command(1, "IS"), Command(1, "IS")}},
        {"zoom in, focus near, iris open", move(2, 2, 1, -1, 1),
         {Command(1, "ZI"), Command(1, "FN"), Command(1, "IO")}},
        {"absolute 1234, 56, zoom ABC", absolute(1234, 56, 0xABC),
         {Command(1, "cp12340056"), Command(1, "v:;<000")}},
        {"stop all", [](CCohuTelemetry& t) { t.StopAll(1); return true; }, {Command(1, "PSTSZSFSIS")}},
    };
    RunFrameCases<CCohuTelemetry>(cases, Feedback::Off);
}

struct ReadCase
{
    const char* name;
    // A successful case plays all of these after a single request. A failing case uses only the
    // first entry and repeats it for each of the four tries, so the list must never be empty.
    std::vector<Bytes> panTilt; // answers to the pan/tilt read
    bool ok;
    int32_t pan, tilt, zoom, focus;
};

TEST(Cohu, PositionReads)
{
    Bytes good = Answer(1, "cP12340056");
    Bytes zoomFocus = Answer(1, "V:;<123");
    Bytes other = Answer(2, "cP99999999");
    Bytes bad = good;
    // Flips one bit of the checksum byte and leaves the text intact, so the checksum is the only
    // reason to refuse this answer.
    bad.back() ^= 1;
    const ReadCase cases[] = {
        {"pan 1234, tilt 56, zoom ABC, focus 123", {good}, true, 1234, 56, 0xABC, 0x123},
        {"another head's answer first", {other, good}, true, 1234, 56, 0xABC, 0x123},
        {"bad checksum, four tries", {bad}, false, 0, 0, 0, 0},
        {"silence, four tries", {{}}, false, 0, 0, 0, 0},
    };
    for (const ReadCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        Cohu t;
        if (c.ok)
        {
            t.Script().Expect(Command(1, "cPS"));
            for (const Bytes& a : c.panTilt)
                t.Script().Answer(a, 5);
            // Zoom and focus come from a second request, sent once pan and tilt have been read.
            // The failing cases script no "V?", since the read gives up before it.
            t.Script().Expect(Command(1, "V?")).Answer(zoomFocus, 5);
        }
        else
            for (int i = 0; i < 4; ++i)
                t.Script().Expect(Command(1, "cPS")).Answer(c.panTilt[0], 5);
        S_CAMERA_POSITION r;
        r.deviceAddress = 1;
        EXPECT_EQ(t.GetCameraPos(r), c.ok);
        if (c.ok)
        {
            EXPECT_EQ(r.pan, c.pan);
            EXPECT_EQ(r.tilt, c.tilt);
            EXPECT_EQ(r.zoom, c.zoom);
            EXPECT_EQ(r.focus, c.focus);
        }
        EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
    }
}

TEST(Cohu, AlarmWordAndOutputs)
{
    Cohu t;
    // The answer text ends in the character 0x37, and the word expected from it is 0x07, its low
    // nibble.
    t.Script().Expect(Command(3, "L?")).Answer(Answer(3, "L1A2X\x37"), 5);
    uint16_t word = 0;
    ASSERT_TRUE(t.QueryAlarm(word, 3)) << t.GetLastError();
    EXPECT_EQ(word, 0x07);
    // No frame is scripted for this call: the protocol is expected to refuse it.
    EXPECT_FALSE(t.SetAuxOutputs(1, 3));
    EXPECT_EQ(t.GetProtocolName(), "COHU 392x iDome Communication Protocol");
    EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
}

} // namespace
