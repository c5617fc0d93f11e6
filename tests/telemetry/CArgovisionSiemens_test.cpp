// Multisec frames of the Argovision Siemens protocol: escaping, the XOR
// checksum, the bus prefix with its sequence number, the stop burst, the
// variable-length position report and the acknowledging drain.
#include "telemetry/CArgovisionSiemens.h"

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
using Argo = ScriptedProtocol<CArgovisionSiemens>;

// A Multisec frame from its unescaped body, computed independently of the
// protocol: XOR checksum over the body (and the sequence number on the
// bus), every body byte of 0xF0 and above escaped.
Bytes Frame(const Bytes& body, int seq = -1, uint8_t bus = 1)
{
    // A negative `seq` means a direct link without the bus prefix. On the bus the sequence number
    // seeds the checksum, but the bus address does not enter it.
    uint8_t sum = seq >= 0 ? static_cast<uint8_t>(seq) : 0;
    for (uint8_t b : body)
        sum ^= b;
    Bytes out = seq >= 0 ? Bytes{0xF8, bus, 0xF1, static_cast<uint8_t>(seq)} : Bytes{0xF0};
    // The checksum is appended before escaping because it can itself reach 0xF0. The prefix bytes
    // are already in `out` and stay unescaped.
    Bytes all = body;
    all.push_back(sum);
    for (uint8_t b : all)
    {
        if (b >= 0xF0)
        {
            out.push_back(0xFE);
            // Clearing the top bit loses nothing, since every escaped byte had it set: 0xFF
            // travels as FE 7F and 0xF3 as FE 73. An unescaped 0xFF after the prefix is therefore
            // the end mark.
            out.push_back(b & 0x7F);
        }
        else
            out.push_back(b);
    }
    out.push_back(0xFF);
    return out;
}

// The body of head `address` from controller 0.
Bytes Body(uint16_t address, Bytes command)
{
    // The head address goes high byte first, followed by two zero bytes for the controller;
    // `command` starts at the fifth byte.
    Bytes body = {static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address), 0x00, 0x00};
    body.insert(body.end(), command.begin(), command.end());
    return body;
}

S_CAMERA_POSITION Head(uint32_t address)
{
    S_CAMERA_POSITION r;
    r.deviceAddress = address;
    return r;
}

// Checks Frame and Body against bytes written out by hand, because the other tests build their
// expectations with them. In the first frame the checksum runs 01 ^ 03 = 02, ^ E0 = E2, ^ FF = 1D.
// In the second 01 ^ 03 ^ 02 cancels to 0, which leaves F3.
TEST(ArgovisionSiemens, KnownFrames)
{
    // Independent of the helper: the right pan at 0x7F travels as 0xFF,
    // escaped FE 7F, and the checksum counts it as 0xFF.
    EXPECT_EQ(Frame(Body(1, {0x03, 0xE0, 0x00, 0xFF})),
              (Bytes{0xF0, 0x00, 0x01, 0x00, 0x00, 0x03, 0xE0, 0x00, 0xFE, 0x7F, 0x1D, 0xFF}));
    // Preset 243 gives the checksum 0xF3: both escaped.
    EXPECT_EQ(Frame(Body(1, {0x03, 0x02, 0x00, 0xF3})),
              (Bytes{0xF0, 0x00, 0x01, 0x00, 0x00, 0x03, 0x02, 0x00, 0xFE, 0x73, 0xFE, 0x73, 0xFF}));
}

TEST(ArgovisionSiemens, Frames)
{
    // One speed serves all four axes, so a case shows that only the axis with a direction is sent.
    auto move = [](int32_t pan, int32_t tilt, int32_t zoom, int32_t focus, int32_t speed)
    {
        return [=](CArgovisionSiemens& t)
        {
            S_CAMERA_POSITION r = Head(1);
            r.pan = pan;
            r.tilt = tilt;
            r.zoom = zoom;
            r.focus = focus;
            r.panSpeed = r.tiltSpeed = r.zoomSpeed = r.focusSpeed = speed;
            return t.SetCameraPos(r);
        };
    };
    // Hands the case a fresh record for head 1 by reference, so it can fill in the fields its
    // command reads.
    auto withRecord = [](std::function<bool(CArgovisionSiemens&, S_CAMERA_POSITION&)> f)
    {
        return [f](CArgovisionSiemens& t)
        {
            S_CAMERA_POSITION r = Head(1);
            return f(t, r);
        };
    };
    // The menu code travels in the record's mode field.
    auto menu = [](uint8_t code)
    {
        return [code](CArgovisionSiemens& t)
        {
            S_CAMERA_POSITION r = Head(1);
            r.mode = code;
            return t.CameraMenuControl(r);
        };
    };
    // In the move cases the last byte holds the speed in its low seven bits and the direction in
    // the top one: tilt up at 5 is 0x85, down is 0x05. A speed of 500 is clamped to 127, hence
    // 0x7F. Each menu code is expected to send three frames in the order listed.
    const FrameCase<CArgovisionSiemens> cases[] = {
        {"pan right at 0x7F", move(1, 0, 0, 0, 0x7F), {Frame(Body(1, {0x03, 0xE0, 0x00, 0xFF}))}},
        {"pan left, speed clamped to 127", move(-1, 0, 0, 0, 500), {Frame(Body(1, {0x03, 0xE0, 0x00, 0x7F}))}},
        {"tilt up", move(0, 1, 0, 0, 5), {Frame(Body(1, {0x03, 0xE1, 0x00, 0x85}))}},
        {"tilt down", move(0, -1, 0, 0, 5), {Frame(Body(1, {0x03, 0xE1, 0x00, 0x05}))}},
        {"zoom wide", move(0, 0, -1, 0, 2), {Frame(Body(1, {0x03, 0xE2, 0x00, 0x82}))}},
        {"zoom tele", move(0, 0, 1, 0, 2), {Frame(Body(1, {0x03, 0xE2, 0x00, 0x02}))}},
        {"focus far", move(0, 0, 0, 1, 3), {Frame(Body(1, {0x03, 0xE3, 0x00, 0x83}))}},
        {"focus near", move(0, 0, 0, -1, 3), {Frame(Body(1, {0x03, 0xE3, 0x00, 0x03}))}},
        {"absolute, mode 7", withRecord([](CArgovisionSiemens& t, S_CAMERA_POSITION& r) {
             // Mode 7 sends the four values as absolute positions of 16 bits, high byte first: pan
             // 0x12F5 becomes 12 F5. The F5 and both FF bytes of the zoom also exercise the
             // escaping.
             r.mode = 7;
             r.pan = 0x12F5;
             r.tilt = 0x0102;
             r.zoom = 0xFFFF;
             r.focus = 3;
             return t.SetCameraPos(r);
         }),
         {Frame(Body(1, {0x03, 0x05, 0x12, 0xF5, 0x01, 0x02, 0xFF, 0xFF, 0x00, 0x03}))}},
        {"go to preset 243", withRecord([](CArgovisionSiemens& t, S_CAMERA_POSITION& r) {
             // The preset number is read from panSpeed here; 243 is 0xF3, which must be escaped.
             r.panSpeed = 243;
             return t.SetPreset(r);
         }),
         {Frame(Body(1, {0x03, 0x02, 0x00, 0xF3}))}},
        {"store preset takes the first free number", withRecord([](CArgovisionSiemens& t, S_CAMERA_POSITION& r) {
             // The record names no preset, so the number 1 in the expected frame is chosen by the
             // protocol.
             return t.CreatePreset(r);
         }),
         {Frame(Body(1, {0x03, 0x01, 0x00, 0x01}))}},
        {"zero position", withRecord([](CArgovisionSiemens& t, S_CAMERA_POSITION& r) { return t.SetZeroVector(r); }),
         {Frame(Body(1, {0x03, 0x08}))}},
        {"outputs 5 on head 0xF2, escaped", [](CArgovisionSiemens& t) { return t.SetAuxOutputs(0x05, 0xF2); },
         {Frame(Body(0xF2, {0x05, 0x01, 0x00, 0x05}))}},
        {"menu right", menu(16),
         {Frame(Body(1, {0x02, 175})), Frame(Body(1, {0x08, 0x05})), Frame(Body(1, {0x0B, 0x01, 0x00, 0x01}))}},
        {"menu escape is left", menu(17),
         {Frame(Body(1, {0x02, 174})), Frame(Body(1, {0x08, 0x04})), Frame(Body(1, {0x0B, 0x01, 0x00, 0x01}))}},
        {"menu exit", menu(11),
         {Frame(Body(1, {0x0B, 0x00})), Frame(Body(1, {0x0B, 0x00})), Frame(Body(1, {0x08, 0x00}))}},
    };
    RunFrameCases<CArgovisionSiemens>(cases, Feedback::Off, true);
}

TEST(ArgovisionSiemens, StopBurstKeepsOneSequenceNumber)
{
    for (bool bus : {false, true})
    {
        SCOPED_TRACE(bus);
        Argo t(true);
        // With feedback off no acknowledgements have to be scripted.
        t.SetFeedbackDisabled(true);
        if (bus)
        {
            t.SetParameters("MultisecBusAddr=7");
            t.SetTxAddress(3);
        }
        // Without the bus the sequence number is dropped, so the same steps serve both runs.
        auto frame = [&](Bytes command, int seq) { return bus ? Frame(Body(1, command), seq, 7) : Frame(Body(1, command)); };
        S_CAMERA_POSITION r = Head(1);
        r.pan = -1;
        r.panSpeed = 4;
        t.Script().Expect(frame({0x03, 0xE0, 0x00, 0x04}, 1));
        ASSERT_TRUE(t.SetCameraPos(r));
        r.pan = 0;
        Bytes stop = frame({0x03, 0xE0, 0x00, 0x00}, 2);
        // A stop is sent four times, and on the bus all four copies carry sequence number 2: the
        // number belongs to the command, not to each transmission.
        t.Script().Expect(stop).Expect(stop).Expect(stop).Expect(stop);
        ASSERT_TRUE(t.SetCameraPos(r));
        ASSERT_TRUE(t.SetCameraPos(r)); // stopped already: nothing
        r.tilt = 1;
        r.tiltSpeed = 1;
        // Number 3 shows that the burst used up one number and the ignored second stop none.
        t.Script().Expect(frame({0x03, 0xE1, 0x00, 0x81}, 3));
        ASSERT_TRUE(t.SetCameraPos(r));
        EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
    }
}

TEST(ArgovisionSiemens, FramesExistOnceALinkOpens)
{
    CArgovisionSiemens t(true);
    // The query command is missing until a link opens, while ccGetCameraPos is there from
    // construction. Code that looks up a command earlier must expect a null result.
    EXPECT_EQ(t.FindCommand(CBinaryTelemetry::ccQuery), nullptr);
    EXPECT_NE(t.FindCommand(CBinaryTelemetry::ccGetCameraPos), nullptr);
    auto link = std::make_unique<CScriptedLink>();
    t.SetLink(std::move(link));
    ASSERT_TRUE(t.OpenSerialLink(1, 9600, 'N', 0, 8));
    EXPECT_NE(t.FindCommand(CBinaryTelemetry::ccQuery), nullptr);
    EXPECT_EQ(t.TransmitterMode(), 2u);
}

struct ReportCase
{
    const char* name;
    Bytes answer; // after the acknowledgement of the query
    // Also decides how many queries are scripted; the four values below are compared only when it
    // is true.
    bool ok;
    int32_t pan, tilt, zoom, focus;
};

TEST(ArgovisionSiemens, PositionReports)
{
    // After 03 07 come pan, tilt, zoom and focus, 16 bits each. F5 and FF are escaped, so the
    // length of the frame depends on the values it carries.
    Bytes good = Frame(Body(1, {0x03, 0x07, 0x00, 0xF5, 0x01, 0x02, 0x03, 0x04, 0x00, 0xFF}));
    Bytes badSum = good;
    // The last byte is the end mark 0xFF and the one before it the checksum, here 0x0B and thus
    // not escaped. Flipping its lowest bit gives 0x0A and leaves the framing intact.
    badSum[badSum.size() - 2] ^= 0x01;
    Bytes noisy = {0x11, 0x22};
    noisy.insert(noisy.end(), good.begin(), good.end());
    const ReportCase cases[] = {
        {"escaped values, an escaped 0xFF among them", good, true, 0xF5, 0x0102, 0x0304, 0xFF},
        {"noise before the frame", noisy, true, 0xF5, 0x0102, 0x0304, 0xFF},
        {"wrong checksum", badSum, false, 0, 0, 0, 0},
        {"cut short", Bytes(good.begin(), good.begin() + 6), false, 0, 0, 0, 0},
        {"no frame start", {0x01, 0x02, 0x03}, false, 0, 0, 0, 0},
    };
    Bytes query = Frame(Body(1, {0x03, 0x06}));
    for (const ReportCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        Argo t(true);
        // A good report ends the exchange after one query. A bad one makes the protocol ask again,
        // four times in all, before GetCameraPos fails.
        int tries = c.ok ? 1 : 4;
        for (int i = 0; i < tries; ++i)
        {
            // The unit acknowledges the query with 0xFC before its report, so the parser has to
            // get past that byte first.
            Bytes answer = {0xFC};
            answer.insert(answer.end(), c.answer.begin(), c.answer.end());
            t.Script().Expect(query).Answer(answer, 5);
        }
        S_CAMERA_POSITION r = Head(1);
        EXPECT_EQ(t.GetCameraPos(r), c.ok);
        if (c.ok)
        {
            EXPECT_EQ(r.pan, c.pan);
            EXPECT_EQ(r.tilt, c.tilt);
            EXPECT_EQ(r.zoom, c.zoom);
            EXPECT_EQ(r.focus, c.focus);
            EXPECT_EQ(r.deviceAddress, 1u);
        }
        EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
        // Whether the query succeeded or failed, no flag may stay set in the context of head 1.
        EXPECT_EQ(t.GetContext(1)->protocolFlags, 0u);
    }
}

TEST(ArgovisionSiemens, SilentUnitIsAskedFourTimes)
{
    Argo t(true);
    Bytes query = Frame(Body(4, {0x03, 0x06}));
    // No answers are scripted, so the four queries are the first one and its three repetitions;
    // after them the last error is 3.
    for (int i = 0; i < 4; ++i)
        t.Script().Expect(query);
    S_CAMERA_POSITION r = Head(4);
    EXPECT_FALSE(t.GetCameraPos(r));
    EXPECT_EQ(t.GetLastError(), 3);
    EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
}

TEST(ArgovisionSiemens, DrainAcknowledgesEachFrame)
{
    Argo t(true);
    // The bytes are already waiting when the drain starts. The stray 0x12 before the frame start
    // earns no reply, so a single 0xFC is expected for the one frame.
    t.Script().Inject({0x12, 0xF0, 0x05, 0xFF}, t.Script().NowMs());
    t.Script().Expect({0xFC});
    S_CAMERA_POSITION r = Head(1);
    EXPECT_TRUE(t.RunTestCommand(r, 0)); // the drain request
    EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
}

TEST(ArgovisionSiemens, RefusedMenuAndWrongModes)
{
    // Must exist before the calls whose trace lines are looked up below.
    TraceCapture trace;
    Argo t(true);
    S_CAMERA_POSITION r = Head(1);
    r.mode = 9;
    EXPECT_FALSE(t.CameraMenuControl(r));
    EXPECT_EQ(t.GetLastError(), 1);
    // Mode 1 is not accepted for a move here; the refusal is traced with the mode number.
    r.mode = 1;
    EXPECT_FALSE(t.SetCameraPos(r));
    EXPECT_NE(trace.Find("CArgovisionSiemens> Incorrect SetCameraPos mode (1)"), "");
    // A value that is not a number leaves the bus address at 1, while 12 is taken over and traced.
    t.SetParameters("MultisecBusAddr=x");
    EXPECT_EQ(t.BusAddress(), 1);
    t.SetParameters("MultisecBusAddr=12");
    EXPECT_EQ(t.BusAddress(), 12);
    EXPECT_NE(trace.Find("Setting bus address to 12 for Argovision Siemens CCBC1225"), "");
    // Neither the refused commands nor the parameter changes may put anything on the link.
    EXPECT_TRUE(t.Script().Sent().empty());
}

} // namespace
