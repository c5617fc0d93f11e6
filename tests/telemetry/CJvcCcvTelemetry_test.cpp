// JVC CCV frames in both wirings, the seven-bit position words, the short
// one-byte position answer, and the sending of changes only.
#include "telemetry/CJvcCcvTelemetry.h"

#include "tests/telemetry/support/ScriptedProtocol.h"
#include "tests/telemetry/support/TraceCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;
using Jvc = ScriptedProtocol<CJvcCcvTelemetry>;

// The multi-drop frame of a point-to-point body for unit `address`.
Bytes Drop(uint8_t address, Bytes body)
{
    // The prefix carries the unit number and the body follows unchanged: pan left for unit 5
    // becomes B1 01 05 83 45 01 17. This is why one table of bodies serves both wirings.
    Bytes frame = {0xB1, 0x01, address};
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

S_CAMERA_POSITION Unit(uint32_t address)
{
    S_CAMERA_POSITION r;
    r.deviceAddress = address;
    return r;
}

struct FrameCase
{
    const char* name;
    std::function<bool(CJvcCcvTelemetry&)> run;
    std::vector<Bytes> bodies; // point-to-point frames, in order
};

TEST(JvcCcv, FramesOfBothWirings)
{
    auto move = [](int32_t pan, int32_t tilt, int32_t zoom, int32_t focus, int32_t iris, int32_t speed)
    {
        return [=](CJvcCcvTelemetry& t)
        {
            S_CAMERA_POSITION r = Unit(5);
            r.pan = pan;
            r.tilt = tilt;
            r.zoom = zoom;
            r.focus = focus;
            r.iris = iris;
            // One value feeds four speeds, and each row moves a single axis, so the clamp seen is
            // that of the moving axis. The iris has no speed, and its frames carry no speed byte.
            r.panSpeed = r.tiltSpeed = r.zoomSpeed = r.focusSpeed = speed;
            return t.SetCameraPos(r);
        };
    };
    auto absolute = [](uint8_t mode, int32_t value)
    {
        return [=](CJvcCcvTelemetry& t)
        {
            S_CAMERA_POSITION r = Unit(5);
            r.mode = mode;
            // All four axes get the same value, so the mode alone decides which of them are sent:
            // 7 and 9 send all, 2 pan, 5 focus.
            r.pan = r.tilt = r.zoom = r.focus = value;
            return t.SetCameraPos(r);
        };
    };
    // The low digit of the first byte counts the bytes after it: 82 has two, 83 three and 84 four.
    // Pan and tilt speeds are added to 10 hex and stop at 31, so 7 gives 17 and 40 gives 1F; zoom
    // and focus speeds go out plain and stop at 3. In the preset rows panSpeed holds the preset
    // number, and -1 leaves the choice to the object, which takes 1 when it has none. The menu
    // arrows send a movement and its stop straight after.
    const FrameCase cases[] = {
        {"pan left at 7", move(-1, 0, 0, 0, 0, 7), {{0x83, 0x45, 0x01, 0x17}}},
        {"pan right, speed above range", move(1, 0, 0, 0, 0, 40), {{0x83, 0x45, 0x00, 0x1F}}},
        {"tilt up", move(0, 1, 0, 0, 0, 2), {{0x83, 0x45, 0x03, 0x12}}},
        {"tilt down", move(0, -1, 0, 0, 0, 0), {{0x83, 0x45, 0x04, 0x10}}},
        {"zoom tele and wide speeds clamp to 3", move(0, 0, 1, 0, 0, 9), {{0x83, 0x45, 0x0C, 0x03}}},
        {"zoom wide", move(0, 0, -1, 0, 0, 1), {{0x83, 0x45, 0x0D, 0x01}}},
        {"focus far", move(0, 0, 0, 1, 0, 2), {{0x83, 0x45, 0x09, 0x02}}},
        {"focus near", move(0, 0, 0, -1, 0, 2), {{0x83, 0x45, 0x0A, 0x02}}},
        {"iris open", move(0, 0, 0, 0, 1, 0), {{0x82, 0x45, 0x06}}},
        {"iris close", move(0, 0, 0, 0, -1, 0), {{0x82, 0x45, 0x07}}},
        {"stop when still sends nothing", move(0, 0, 0, 0, 0, 0), {}},
        {"absolute 128 uses the byte form", absolute(7, 128),
         {{0x83, 0x43, 0x04, 0x00}, {0x83, 0x43, 0x05, 0x00}, {0x83, 0x43, 0x02, 0x00}, {0x83, 0x43, 0x03, 0x00}}},
        {"absolute 300 uses the word 02 2C", absolute(9, 300),
         {{0x84, 0x43, 0x04, 0x02, 0x2C}, {0x84, 0x43, 0x05, 0x02, 0x2C}, {0x84, 0x43, 0x02, 0x02, 0x2C},
          {0x84, 0x43, 0x03, 0x02, 0x2C}}},
        {"pan only, mode 2", absolute(2, 100), {{0x83, 0x43, 0x04, 100}}},
        {"focus only, mode 5", absolute(5, 17), {{0x83, 0x43, 0x03, 17}}},
        {"store preset", [](CJvcCcvTelemetry& t) { S_CAMERA_POSITION r = Unit(5); r.panSpeed = -1; return t.CreatePreset(r); },
         {{0x83, 0x45, 0x28, 0x01}}},
        {"go to preset", [](CJvcCcvTelemetry& t) { S_CAMERA_POSITION r = Unit(5); r.panSpeed = 9; return t.SetPreset(r); },
         {{0x83, 0x42, 0x00, 0x09}}},
        {"menu select", [](CJvcCcvTelemetry& t) { S_CAMERA_POSITION r = Unit(5); r.mode = 16; return t.CameraMenuControl(r); },
         {{0x82, 0x45, 0x2A}}},
        {"menu escape enters", [](CJvcCcvTelemetry& t) { S_CAMERA_POSITION r = Unit(5); r.mode = 17; return t.CameraMenuControl(r); },
         {{0x82, 0x45, 0x29}}},
        {"menu up", [](CJvcCcvTelemetry& t) { S_CAMERA_POSITION r = Unit(5); r.mode = 12; return t.CameraMenuControl(r); },
         {{0x83, 0x45, 0x03, 0x10}, {0x82, 0x45, 0x05}}},
        {"menu left", [](CJvcCcvTelemetry& t) { S_CAMERA_POSITION r = Unit(5); r.mode = 14; return t.CameraMenuControl(r); },
         {{0x83, 0x45, 0x01, 0x10}, {0x82, 0x45, 0x02}}},
    };
    for (bool multiDrop : {false, true})
        for (const FrameCase& c : cases)
        {
            SCOPED_TRACE(std::string(c.name) + (multiDrop ? " (multi-drop)" : " (point-to-point)"));
            // The object remembers the last movement and suppresses repeats, so each row needs a
            // new one. The row that expects no frame for a stop relies on an object that has not
            // moved yet.
            Jvc t(true, multiDrop);
            t.SetFeedbackDisabled(true);
            for (const Bytes& body : c.bodies)
                t.Script().Expect(multiDrop ? Drop(5, body) : body);
            EXPECT_TRUE(c.run(t)) << t.GetLastError();
            EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
        }
}

TEST(JvcCcv, AuxOutputsDriveThreeOutputsOfTheRequestsHead)
{
    for (bool multiDrop : {false, true})
    {
        SCOPED_TRACE(multiDrop);
        Jvc t(true, multiDrop);
        // A multi-drop acknowledgement names the unit that answers, here 6, while the
        // point-to-point one is the single byte A0. Feedback stays on in this test, so each of the
        // three frames needs its answer before the next is sent.
        const Bytes ack = multiDrop ? Bytes{0xA1, 0x01, 0x06} : Bytes{0xA0};
        auto frame = [&](uint8_t output, uint8_t on)
        {
            Bytes body = {0x83, 0x45, output, on};
            return multiDrop ? Drop(6, body) : body;
        };
        t.Script().Expect(frame(25, 1)).Answer(ack).Expect(frame(26, 0)).Answer(ack).Expect(frame(27, 1)).Answer(ack);
        // Bit 0 of the mask belongs to output 25, bit 1 to 26 and bit 2 to 27. The mask 0x05 is
        // binary 101, so 25 and 27 are switched on and 26 off; a cleared bit also sends a frame.
        EXPECT_TRUE(t.SetAuxOutputs(0x05, 6)) << t.GetLastError();
        EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
    }
}

TEST(JvcCcv, ContinuousMoveSendsOnlyChanges)
{
    Jvc t(true, false);
    t.SetFeedbackDisabled(true);
    S_CAMERA_POSITION r = Unit(1);
    r.pan = -1;
    r.panSpeed = 4;
    t.Script().Expect({0x83, 0x45, 0x01, 0x14});
    ASSERT_TRUE(t.SetCameraPos(r));
    ASSERT_TRUE(t.SetCameraPos(r)); // the same again: nothing
    // A new speed in the same direction counts as a change and is sent again, as 10 hex plus 5.
    r.panSpeed = 5;
    t.Script().Expect({0x83, 0x45, 0x01, 0x15});
    ASSERT_TRUE(t.SetCameraPos(r));
    // The stop is a two-byte pan command without a speed. It goes out once, and the second
    // identical request finds the axis already still.
    r.pan = 0;
    t.Script().Expect({0x82, 0x45, 0x02});
    ASSERT_TRUE(t.SetCameraPos(r));
    ASSERT_TRUE(t.SetCameraPos(r));
    EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
}

TEST(JvcCcv, PositionWords)
{
    struct Case
    {
        uint32_t position;
        uint32_t word;
    };
    // The low byte holds the lower seven bits and the rest moves up by one place. 300 is 2 * 128 +
    // 44, hence 02 2C; 35999 is 281 * 128 + 31, hence 119 and 1F.
    for (Case c : {Case{0, 0}, Case{127, 0x7F}, Case{128, 0x100}, Case{300, 0x022C}, Case{35999, 0x1191F}})
    {
        SCOPED_TRACE(c.position);
        EXPECT_EQ(CJvcCcvCommand::PositionWord(c.position), c.word);
        // WordPosition takes two bytes, so a word above 16 bits, such as the one for 35999, cannot
        // be turned back this way.
        if (c.word <= 0xFFFF)
        {
            EXPECT_EQ(CJvcCcvCommand::WordPosition(static_cast<uint8_t>(c.word >> 8), c.word & 0xFF),
                      static_cast<int32_t>(c.position));
        }
    }
}

// The error tells the failures apart: 3 for an answer that is missing or too short, 4 for one that
// is complete but does not match the query. The pan value is compared just for accepted answers.
struct AnswerCase
{
    const char* name;
    bool multiDrop;
    Bytes answer;
    bool ok;
    int32_t pan;
    int32_t error;
};

TEST(JvcCcv, PanAnswers)
{
    // An answer is the acknowledgement, then 83 or 84, 43, the axis, and a position of one or two
    // bytes. In the first row 02 2C is 2 * 128 + 44 = 300. With multi-drop wiring the
    // acknowledgement is A1 01 and the unit, so 09 in place of 03 marks a foreign answer.
    const AnswerCase cases[] = {
        {"point-to-point word", false, {0xA0, 0x84, 0x43, 0x04, 0x02, 0x2C}, true, 300, 0},
        {"point-to-point one byte", false, {0xA0, 0x83, 0x43, 0x04, 0x1F}, true, 31, 0},
        {"multi-drop word", true, {0xA1, 0x01, 0x03, 0x84, 0x43, 0x04, 0x00, 0x05}, true, 5, 0},
        {"multi-drop one byte", true, {0xA1, 0x01, 0x03, 0x83, 0x43, 0x04, 0x1F}, true, 31, 0},
        {"trailing bytes are drained", false, {0xA0, 0x84, 0x43, 0x04, 0x00, 0x07, 0x55, 0x66}, true, 7, 0},
        {"another unit's answer", true, {0xA1, 0x01, 0x09, 0x84, 0x43, 0x04, 0x00, 0x05}, false, 0, 4},
        {"tilt answer to a pan query", false, {0xA0, 0x84, 0x43, 0x05, 0x00, 0x05}, false, 0, 4},
        {"wrong acknowledgement", false, {0xA1, 0x84, 0x43, 0x04, 0x00, 0x05}, false, 0, 4},
        {"short head", false, {0xA0, 0x84, 0x43}, false, 0, 3},
        {"word without its low byte", false, {0xA0, 0x84, 0x43, 0x04, 0x00}, false, 0, 3},
        {"silence", true, {}, false, 0, 3},
    };
    for (const AnswerCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        Jvc t(true, c.multiDrop);
        // The first position query of a new object asks for pan, which is axis 04.
        Bytes query = {0x82, 0x03, 0x04};
        t.Script().Expect(c.multiDrop ? Drop(3, query) : query).Answer(c.answer, 10);
        S_CAMERA_POSITION r = Unit(3);
        // No accepted row expects 999, so a read that returned true without storing the pan would
        // be noticed.
        r.pan = 999;
        EXPECT_EQ(t.GetCameraPos(r), c.ok);
        EXPECT_EQ(t.GetLastError(), c.error);
        if (c.ok)
        {
            EXPECT_EQ(r.pan, c.pan);
        }
        EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
        // Bytes left in the input would be taken for the start of the next answer, after a refused
        // answer as well.
        EXPECT_EQ(t.Script().PendingInput(), 0u);
        // The flag of the varying answer never outlives its query.
        EXPECT_EQ(t.GetContext(3)->protocolFlags, 0u);
    }
}

TEST(JvcCcv, PositionReadsTakeTheAxesInTurn)
{
    Jvc t(true, false);
    // Each call queries one axis, in the order pan, tilt, zoom, focus, and the fifth call starts
    // again with pan.
    const uint8_t axes[] = {0x04, 0x05, 0x02, 0x03, 0x04};
    uint8_t value = 1;
    for (uint8_t axis : axes)
        t.Script().Expect({0x82, 0x03, axis}).Answer({0xA0, 0x84, 0x43, axis, 0x00, value++}, 5);
    // The same request is passed to all five calls, because each one fills in a single axis and
    // has to leave the others as they are.
    S_CAMERA_POSITION r = Unit(1);
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(t.GetCameraPos(r)) << i;
    // The answers count up from 1, so pan holds 5 from the second round, which replaced the 1 of
    // the first.
    EXPECT_EQ(r.pan, 5);
    EXPECT_EQ(r.tilt, 2);
    EXPECT_EQ(r.zoom, 3);
    EXPECT_EQ(r.focus, 4);
    EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
}

TEST(JvcCcv, SoftwarePresetReadsAllFourAxes)
{
    // With false as the first argument a preset is a set of positions kept on this side: creating
    // it sends four queries and no store frame.
    Jvc t(false, false);
    const uint8_t axes[] = {0x04, 0x05, 0x02, 0x03};
    uint8_t value = 10;
    for (uint8_t axis : axes)
        t.Script().Expect({0x82, 0x03, axis}).Answer({0xA0, 0x83, 0x43, axis, value++}, 5);
    S_CAMERA_POSITION r = Unit(1);
    ASSERT_TRUE(t.CreatePreset(r)) << t.GetLastError();
    EXPECT_EQ(r.pan, 10);
    EXPECT_EQ(r.tilt, 11);
    EXPECT_EQ(r.zoom, 12);
    EXPECT_EQ(r.focus, 13);
    // Going there drives the four axes.
    t.SetFeedbackDisabled(true);
    // The frames carry the values just read, in the same axis order. All are below 128 and fit the
    // one-byte form.
    t.Script().Expect({0x83, 0x43, 0x04, 10}).Expect({0x83, 0x43, 0x05, 11}).Expect({0x83, 0x43, 0x02, 12}).Expect(
        {0x83, 0x43, 0x03, 13});
    ASSERT_TRUE(t.SetPreset(r));
    EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
}

TEST(JvcCcv, RefusedMenuCodesAndUnknownPresets)
{
    TraceCapture trace;
    Jvc t(true, true);
    t.SetFeedbackDisabled(true);
    // Both codes are refused before anything is sent, with error 1.
    for (uint8_t code : {9, 18})
    {
        S_CAMERA_POSITION r = Unit(2);
        r.mode = code;
        EXPECT_FALSE(t.CameraMenuControl(r));
        EXPECT_EQ(t.GetLastError(), 1);
    }
    // Find hands back the whole trace line that contains the text, and an empty string when there
    // is none, which the checks below use.
    EXPECT_EQ(trace.Find("(18)"), "CameraMenuControl> Command NOT supported (18)");
    S_CAMERA_POSITION r = Unit(2);
    r.panSpeed = 7;
    EXPECT_TRUE(t.DeletePreset(r)); // nothing sent, true
    EXPECT_NE(trace.Find("preset index not found PTU:2 NDX:7"), "");
    // Going to a preset the object does not know is traced but still sent, since the camera may
    // hold a preset stored earlier. Deleting an unknown one sends nothing.
    t.Script().Expect(Drop(2, {0x83, 0x42, 0x00, 0x07}));
    EXPECT_TRUE(t.SetPreset(r));
    EXPECT_NE(trace.Find("preset index: 7 not found for device: 2"), "");
    EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
    EXPECT_EQ(t.GetProtocolName(), "JVC CCV Protocol");
}

TEST(JvcCcv, ModeOneIsNotRegistered)
{
    Jvc t(true, false);
    S_CAMERA_POSITION r = Unit(1);
    // Modes 2, 5, 7 and 9 are accepted in the frame table above, whereas mode 1 fails with error 1
    // before any byte goes out.
    r.mode = 1;
    EXPECT_FALSE(t.SetCameraPos(r));
    EXPECT_EQ(t.GetLastError(), 1);
    EXPECT_TRUE(t.Script().Sent().empty());
}

} // namespace
