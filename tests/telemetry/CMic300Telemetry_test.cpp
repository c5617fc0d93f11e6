// MIC300 frames: hex addresses and lengths, the XOR checksum, the status
// frame, position answers, the motion filter, retries and the extended
// parameters.
#include "telemetry/CMic300Telemetry.h"

#include "tests/telemetry/support/FrameCases.h"
#include "tests/telemetry/support/ScriptedProtocol.h"
#include "tests/telemetry/support/TraceCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;
using Mic = ScriptedProtocol<CMic300Telemetry>;

// A frame from its text after the line feed: XOR of all bytes, XOR 0x80.
Bytes Frame(const std::string& text)
{
    Bytes out = {0x0A};
    out.insert(out.end(), text.begin(), text.end());
    uint8_t sum = 0;
    // The line feed is part of the sum. For the two bytes 0A and 30 the XOR is 3A, and with 80 it
    // becomes BA, the value that the checksum test expects.
    for (uint8_t b : out)
        sum ^= b;
    out.push_back(sum ^ 0x80);
    return out;
}

S_CAMERA_POSITION Dome(uint32_t address)
{
    S_CAMERA_POSITION r;
    r.deviceAddress = address;
    return r;
}

TEST(Mic300, ChecksumOfLineFeedAndZero)
{
    CMic300Telemetry t(true);
    // A command is compiled from its text first and then built against a context. CRC(0) adds the
    // third byte, calculated over the two before it.
    CMic300Command command(t, "PB(0Ah);PB(30h);CRC(0)", "");
    ASSERT_TRUE(command.CompileCommand());
    TelemetryContext c;
    ASSERT_TRUE(command.BuildCommand(&c));
    ASSERT_EQ(command.RequestStream().Size(), 3u);
    EXPECT_EQ(command.RequestStream().Items()[2].byte, 0xBA);
    // A frame that does not end on a byte boundary has no checksum.
    CMic300Command odd(t, "PB(0Ah);Pb(4:1);CRC(0)", "");
    // The text itself is valid, so compiling succeeds. The four extra bits are noticed when the
    // checksum is due, and then building fails.
    ASSERT_TRUE(odd.CompileCommand());
    EXPECT_FALSE(odd.BuildCommand(&c));
}

TEST(Mic300, Frames)
{
    // The request is copied into the lambda, so later changes to the local variable do not reach
    // the table.
    auto move = [](S_CAMERA_POSITION r) { return [r](CMic300Telemetry& t) { return t.SetCameraPos(r); }; };
    S_CAMERA_POSITION left = Dome(5);
    left.pan = -1;
    left.panSpeed = 0x40;
    left.tiltSpeed = 0x300; // clamped to 255
    S_CAMERA_POSITION all = Dome(5);
    all.pan = 1;
    all.tilt = 1;
    all.zoom = -1;
    all.focus = 1;
    all.zoomSpeed = 1;
    S_CAMERA_POSITION irisOpen = Dome(5);
    irisOpen.iris = 1;
    S_CAMERA_POSITION absolute = Dome(0x1F);
    absolute.mode = 1;
    absolute.pan = 0xABC;
    absolute.tilt = 0x123;
    absolute.zoom = 5000; // clamped to 4095
    S_CAMERA_SETTINGS wiperOn;
    wiperOn.deviceAddress = 5;
    wiperOn.wiperMode = 3;
    S_CAMERA_SETTINGS lampOn;
    lampOn.deviceAddress = 5;
    lampOn.lampMode = 3;
    S_CAMERA_SETTINGS autoFocus;
    autoFocus.deviceAddress = 5;
    autoFocus.autoFocusMode = 2;
    S_CAMERA_SETTINGS autoIris;
    autoIris.deviceAddress = 5;
    autoIris.autoIrisMode = 3;
    // Behind the address come the length in two hex digits, '2', a letter and the data. In the
    // status frame G the last two pairs are the pan and tilt speeds: 0x40 and the clamped 0x300
    // give 40FF. Auto iris sets both the opening value 20 and the closing value 10, hence 30. Auto
    // focus clears the lowest bit of 81, and the wiper adds 40 to make C1. The absolute frame N
    // has three hex digits each for pan, tilt and zoom, so 5000 ends as FFF. Preset 64 is sent as
    // hex 40.
    const FrameCase<CMic300Telemetry> cases[] = {
        {"nothing moving", [](CMic300Telemetry& t) { S_CAMERA_SETTINGS s; s.deviceAddress = 5; return t.SetWiper(s); },
         {Frame("05122G0000810000")}},
        {"pan left", move(left), {Frame("05122G020081" "40FF")}},
        {"every axis", move(all), {Frame("05122G" "FB" "02" "81" "0000")}},
        {"iris opening", move(irisOpen), {Frame("05122G00" "20" "81" "0000")}},
        {"absolute to pan ABC", move(absolute), {Frame("1F142N" "ABC" "123" "FFF" "000")}},
        {"wiper on", [wiperOn](CMic300Telemetry& t) { return t.SetWiper(wiperOn); }, {Frame("05122G0000C10000")}},
        {"lamp on", [lampOn](CMic300Telemetry& t) { return t.SetLamp(lampOn); }, {Frame("05122G0000990000")}},
        {"auto focus", [autoFocus](CMic300Telemetry& t) { return t.AutoFocus(autoFocus); }, {Frame("05122G0000800000")}},
        {"auto iris", [autoIris](CMic300Telemetry& t) { return t.AutoIris(autoIris); }, {Frame("05122G0030810000")}},
        {"store preset", [](CMic300Telemetry& t) { S_CAMERA_POSITION r = Dome(5); return t.CreatePreset(r); },
         {Frame("050A2M01")}},
        {"go to preset 64", [](CMic300Telemetry& t) { S_CAMERA_POSITION r = Dome(5); r.panSpeed = 64; return t.SetPreset(r); },
         {Frame("050A2L40")}},
    };
    RunFrameCases<CMic300Telemetry>(cases, Feedback::Off, true);
}

TEST(Mic300, StatusFrameOfDeviceFive)
{
    Bytes f = Frame("05122G0000810000");
    EXPECT_EQ((Bytes(f.begin(), f.begin() + 5)), (Bytes{0x0A, '0', '5', '1', '2'}));
    // The length field 12 is hexadecimal for 18 and counts the whole frame: the line feed, 16
    // characters and the checksum.
    EXPECT_EQ(f.size(), 18u);
}

TEST(Mic300, MotionFilterSendsChangesOnly)
{
    Mic t(true);
    t.SetFeedbackDisabled(true);
    S_CAMERA_POSITION r = Dome(5);
    r.tilt = 1;
    // Tilting up sets 08 in the first data pair. The identical request that follows sends nothing.
    t.Script().Expect(Frame("05122G08008100" "00"));
    ASSERT_TRUE(t.SetCameraPos(r));
    ASSERT_TRUE(t.SetCameraPos(r));
    r.iris = -1; // the iris alone changes
    // The frame carries the whole state, so the unchanged tilt 08 is repeated beside the new iris
    // value 10.
    t.Script().Expect(Frame("05122G08" "10" "8100" "00"));
    ASSERT_TRUE(t.SetCameraPos(r));
    // The value 7 is none of -1, 0 and 1, so the iris keeps its last state. As the tilt has not
    // changed either, there is nothing to send.
    r.iris = 7; // left alone
    ASSERT_TRUE(t.SetCameraPos(r));
    EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
}

struct AnswerCase
{
    const char* name;
    std::vector<Bytes> answers; // one per try
    bool ok;
    int32_t pan, tilt, zoom;
};

TEST(Mic300, PositionAnswers)
{
    // The answer lists tilt before pan, the reverse of the absolute move frame: 123 is the tilt,
    // ABC the pan and 7FF the zoom.
    Bytes good = Frame("05146O0XX123ABC7FF");
    Bytes otherDome = Frame("07146O0XX123ABC7FF");
    // Frame calculates a matching checksum for this text too, so it is the digit check that must
    // refuse the G.
    Bytes notHex = Frame("05146O0XX12GABC7FF");
    Bytes badSum = good;
    // Flipping one bit spoils the checksum and leaves every digit valid, the opposite case to the
    // one above.
    badSum.back() ^= 1;
    const AnswerCase cases[] = {
        {"tilt 123, pan ABC, zoom 7FF", {good}, true, 0xABC, 0x123, 0x7FF},
        {"another dome's answer first", {otherDome, good}, true, 0xABC, 0x123, 0x7FF},
        {"not a hex digit, three tries", {notHex, notHex, notHex}, false, 0, 0, 0},
        {"wrong checksum, three tries", {badSum, badSum, badSum}, false, 0, 0, 0},
        {"silence, three tries", {{}, {}, {}}, false, 0, 0, 0},
    };
    for (const AnswerCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        Mic t(true);
        Bytes query = Frame("05086O");
        // An answer from another dome is skipped within the same try, so the accepted rows expect
        // one query followed by all their answers. In the failing rows each answer uses up a try,
        // and the query is repeated three times; an empty answer stands for silence.
        if (c.ok)
        {
            t.Script().Expect(query);
            for (const Bytes& a : c.answers)
                t.Script().Answer(a, 5);
        }
        else
            for (const Bytes& a : c.answers)
                t.Script().Expect(query).Answer(a, 5);
        S_CAMERA_POSITION r = Dome(5);
        EXPECT_EQ(t.GetCameraPos(r), c.ok);
        if (c.ok)
        {
            EXPECT_EQ(r.pan, c.pan);
            EXPECT_EQ(r.tilt, c.tilt);
            EXPECT_EQ(r.zoom, c.zoom);
        }
        EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
    }
}

struct ParamCase
{
    const char* name;
    S_EXT_PARAM_VALUE item;
    bool accepted;
    std::vector<std::string> frames;
    uint32_t flags; // after the call
};

TEST(Mic300, ExtendedParameterSets)
{
    // The defaults serve kinds that need no text or boolean. The wrong kinds in the table are
    // passed on purpose, to show that they are refused.
    auto item = [](const char* name, int32_t kind, const char* text = nullptr, bool boolean = false)
    {
        S_EXT_PARAM_VALUE v;
        v.name = name;
        v.kind = kind;
        v.enumerator = text;
        v.boolean = boolean;
        return v;
    };
    // Starting from a nonzero word shows whether a set leaves the neighbouring settings alone.
    const uint32_t start = 1u << 6; // backlight disabled
    // Each setting has its own field in the flags: backlight from bit 6, digital zoom from bit 8,
    // white balance from bit 10, frame integration from bit 13. White balance manual turns 0x40
    // into 0x1040. Enabling the backlight must replace its field, giving 0x80; merely adding the
    // new value would give 0xC0. Refused rows send no frame and keep the starting flags.
    const ParamCase cases[] = {
        {"backlight enabled", item("Miscellaneous.02Backlight", ExtParamEnumerator, "Enabled"), true,
         {"05142r8101043302FF"}, 2u << 6},
        {"backlight disabled", item("Miscellaneous.02Backlight", ExtParamNone, "Disabled"), true,
         {"05142r8101043303FF"}, 1u << 6},
        {"backlight unknown is refused", item("Miscellaneous.02Backlight", ExtParamEnumerator, "Unknown"), false, {},
         start},
        {"backlight text not in the list", item("Miscellaneous.02Backlight", ExtParamEnumerator, "On"), false, {},
         start},
        {"white balance manual", item("Miscellaneous.04WhiteBalance", ExtParamEnumerator, "Manual"), true,
         {"05142r8101043505FF"}, start | (4u << 10)},
        {"white balance outdoor", item("Miscellaneous.04WhiteBalance", ExtParamEnumerator, "Outdoor"), true,
         {"05142r8101043502FF"}, start | (3u << 10)},
        {"digital zoom enabled", item("Miscellaneous.03DigitalZoom", ExtParamEnumerator, "Enabled"), true,
         {"05142r8101040602FF"}, start | (2u << 8)},
        {"frame integration 6 FPS", item("Miscellaneous.01FrameIntegration", ExtParamEnumerator, "6 FPS"), true,
         {"05122G0080810000"}, start | (2u << 13)},
        {"continuous wipe on", item("Miscellaneous.05ContinousWipe", ExtParamBoolean, nullptr, true), true,
         {"05122G0000C10000"}, start | 4u},
        {"privacy masks whole screen", item("Privacy.07SetWhole", ExtParamTrigger), true, {"050A2MEB"}, start},
        {"self test", item("Reset.01SelfTest", ExtParamNone), true, {"050A2W10"}, start},
        {"self test as an enumerator", item("Reset.01SelfTest", ExtParamEnumerator, "Enabled"), false, {}, start},
        {"trigger given a boolean", item("Privacy.01ShowCursor", ExtParamBoolean), false, {}, start},
        {"unknown name", item("Miscellaneous.99Nothing", ExtParamEnumerator, "Enabled"), false, {}, start},
    };
    for (const ParamCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        Mic t(true);
        t.SetFeedbackDisabled(true);
        // The context of dome 5 has to be prepared before the call, since SetValues works from the
        // flags stored there.
        t.GetContext(5)->protocolFlags = start;
        for (const std::string& f : c.frames)
            t.Script().Expect(Frame(f));
        bool accepted = true;
        try
        {
            // SetValues reports a refusal by throwing a CamApiResult and not by a return value.
            // Catching it here lets the flags and the script be checked for refused rows too.
            t.SetValues(5, 1, &c.item);
        }
        catch (CamApiResult)
        {
            accepted = false;
        }
        EXPECT_EQ(accepted, c.accepted);
        EXPECT_EQ(t.GetContext(5)->protocolFlags, c.flags);
        EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
    }
}

TEST(Mic300, ExtendedParameterGetsAndLists)
{
    TraceCapture trace;
    Mic t(true);
    S_EXT_PARAM_VALUE v;
    v.name = "Miscellaneous.01FrameIntegration";
    // Dome 9 has no flags set yet, and a field value of 0 reads as Unknown. That text can be read
    // but, as the table above shows, not set.
    ASSERT_EQ(t.GetValues(9, 1, &v), 1);
    EXPECT_EQ(v.kind, ExtParamEnumerator);
    EXPECT_STREQ(v.enumerator, "Unknown");
    // The value is read from the flags alone: 4 in the field from bit 10 is Manual, the same code
    // that setting it stores.
    t.GetContext(9)->protocolFlags = 4u << 10;
    v.name = "Miscellaneous.04WhiteBalance";
    ASSERT_EQ(t.GetValues(9, 1, &v), 1);
    EXPECT_STREQ(v.enumerator, "Manual");
    t.GetContext(9)->protocolFlags = 7u << 10; // no text for 7
    // A field value without a text raises an exception instead of returning an empty or stale
    // enumerator.
    EXPECT_THROW(t.GetValues(9, 1, &v), CamApiResult);
    S_EXT_PARAM_VALUE wrong;
    // This parameter is a trigger, so asking for it as an enumerator is refused, and the trace
    // names the parameter.
    wrong.name = "Reset.01SelfTest";
    wrong.kind = ExtParamEnumerator;
    EXPECT_THROW(t.GetValues(9, 1, &wrong), CamApiResult);
    EXPECT_EQ(trace.Find("expected boolean"), "extended parameter Reset.01SelfTest expected boolean");

    int32_t count = 0;
    const S_EXT_PARAM_INFO* table = nullptr;
    // The call fills in the count and points table at entries the test does not free. Entries are
    // checked by index, so a change in their order fails here.
    ASSERT_EQ(t.ListParameters(&count, &table), 1);
    ASSERT_EQ(count, 20);
    EXPECT_STREQ(table[17].name, "Miscellaneous.05ContinousWipe");
    EXPECT_EQ(table[18].flags, 0x10100u);
    const S_EXT_PARAM_CATEGORY* categories = nullptr;
    ASSERT_EQ(t.ListCategories(&count, &categories), 1);
    ASSERT_EQ(count, 3);
    EXPECT_STREQ(categories[0].description, "Private zones management");
    // Gets and lists are served from stored data, without a query to the dome.
    EXPECT_TRUE(t.Script().Sent().empty());
}

TEST(Mic300, FailedEnumeratorSetRestoresTheFlags)
{
    Mic t(true);
    // The backlight is recorded as disabled before the attempt to enable it.
    t.GetContext(5)->protocolFlags = 1u << 6;
    // Feedback is on here, so the digit after the length is 6, where the same command without
    // feedback has 2.
    Bytes frame = Frame("05146r8101043302FF");
    for (int i = 0; i < 3; ++i)
        t.Script().Expect(frame); // silent dome, three tries
    S_EXT_PARAM_VALUE v;
    v.name = "Miscellaneous.02Backlight";
    v.kind = ExtParamEnumerator;
    v.enumerator = "Enabled";
    EXPECT_THROW(t.SetValues(5, 1, &v), CamApiResult);
    // The dome never confirmed the change, so the old value must be back. Otherwise a later get
    // would report Enabled for a setting that was not acknowledged.
    EXPECT_EQ(t.GetContext(5)->protocolFlags, 1u << 6);
    EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
}

} // namespace
