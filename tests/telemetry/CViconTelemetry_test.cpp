// Vicon select and command frames as bit fields, the absolute position
// bytes and the position report, outputs, presets and the standard
// variant's missing position feedback.
#include "telemetry/CViconTelemetry.h"

#include "tests/telemetry/support/FrameCases.h"
#include "tests/telemetry/support/ScriptedProtocol.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;
using Vicon = ScriptedProtocol<CViconTelemetry>;

// Packs (bit count, value) fields, most significant bit first.
Bytes Pack(std::initializer_list<std::pair<int, unsigned>> fields)
{
    Bytes out;
    unsigned acc = 0;
    int bits = 0;
    // The bits collect in acc and leave as a byte at each eighth one, so fields may cross byte
    // borders. Bits left over at the end are dropped, so the widths of a call have to add up to a
    // multiple of 8.
    for (auto [n, v] : fields)
        for (int i = n - 1; i >= 0; --i)
        {
            // Just the low n bits of a value are taken; higher ones are cut off without notice.
            acc = acc << 1 | ((v >> i) & 1);
            if (++bits == 8)
            {
                out.push_back(static_cast<uint8_t>(acc));
                acc = 0;
                bits = 0;
            }
        }
    return out;
}

Bytes Select(unsigned address)
{
    // The address is split around a fixed 5: 0x25 gives the nibbles 8, 2, 5, 5 and so the bytes
    // 0x82 0x55.
    return Pack({{4, 8}, {4, address >> 4}, {4, 5}, {4, address & 15}});
}

// The extended command frame: direction bits, function bits, lens bits,
// output field, then the rest.
Bytes Command(unsigned direction, unsigned function, unsigned lens, unsigned outputs, Bytes rest)
{
    // The fields fill exactly three bytes. Direction 8 gives 0x40 in the first, lens 16 | 4 gives
    // 0x28 in the second and outputs 0x20 gives 0x40 in the third. A zero byte and the four bytes
    // of rest make eight in all.
    Bytes out = Pack({{1, 0}, {4, direction}, {3, function}, {1, 0}, {6, lens}, {2, 0}, {6, outputs}, {1, 0}});
    out.push_back(0);
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

Bytes Speeds(unsigned pan, unsigned tilt)
{
    // Each speed has 11 bits, split into the upper four and the lower seven so that the top bit of
    // both bytes stays clear: 2047 becomes 0x0F 0x7F and 300 becomes 0x02 0x2C.
    return Pack({{4, 0}, {4, pan >> 7}, {1, 0}, {7, pan & 127}, {4, 0}, {4, tilt >> 7}, {1, 0}, {7, tilt & 127}});
}

TEST(Vicon, ExtendedFrames)
{
    auto move = [](int32_t pan, int32_t tilt, int32_t zoom, int32_t focus, int32_t speed)
    {
        // The inner function runs after move has returned, so it has to capture the numbers by
        // value.
        return [=](CViconTelemetry& t)
        {
            S_CAMERA_POSITION r;
            r.deviceAddress = 0x25;
            r.pan = pan;
            r.tilt = tilt;
            r.zoom = zoom;
            r.focus = focus;
            r.panSpeed = r.tiltSpeed = speed;
            return t.SetCameraPos(r);
        };
    };
    // The direction bits are 8 left, 4 right, 2 up and 1 down. Outputs are mirrored into their
    // six-bit field: output 1 is the top bit, so mask 0x01 becomes 0x20 and 0x23 becomes 0x31.
    // Menu up needs two commands, each with its own select frame, as the second one stops the
    // movement.
    const FrameCase<CViconTelemetry> cases[] = {
        {"pan left, speed 2047", move(-1, 0, 0, 0, 2047), {Select(0x25), Command(8, 0, 0, 0, Speeds(2047, 2047))}},
        {"right and up, zoom tele, focus near", move(1, 1, 1, -1, 300),
         {Select(0x25), Command(4 | 2, 0, 16 | 4, 0, Speeds(300, 300))}},
        {"down, zoom wide, focus far", move(0, -1, -1, 1, 0), {Select(0x25), Command(1, 0, 32 | 8, 0, Speeds(0, 0))}},
        {"absolute 4095, 1023, 2047", [](CViconTelemetry& t) {
             S_CAMERA_POSITION r;
             r.deviceAddress = 0x25;
             // Mode 7 makes pan, tilt and zoom positions instead of directions. The values are the
             // largest that the position report below also yields, so the packed position bits are
             // ones.
             r.mode = 7;
             r.pan = 4095;
             r.tilt = 1023;
             r.zoom = 2047;
             return t.SetCameraPos(r);
         },
         {Select(0x25), {0, 0, 0, 0, 0x17, 0x7F, 0x7F, 0x7F, 0x7F, 0x7E}}},
        {"output 1", [](CViconTelemetry& t) { return t.SetAuxOutputs(0x01, 0x25); },
         {Select(0x25), Command(0, 0, 0, 0x20, {0, 0, 0, 0})}},
        {"outputs 1, 2, 6", [](CViconTelemetry& t) { return t.SetAuxOutputs(0x23, 0x25); },
         {Select(0x25), Command(0, 0, 0, 0x31, {0, 0, 0, 0})}},
        {"menu enter stores preset 94", [](CViconTelemetry& t) { S_CAMERA_POSITION r; r.deviceAddress = 0x25; r.mode = 10; return t.CameraMenuControl(r); },
         {Select(0x25), Command(0, 0, 0, 0, {0x11, 94, 0, 0})}},
        {"menu select", [](CViconTelemetry& t) { S_CAMERA_POSITION r; r.deviceAddress = 0x25; r.mode = 16; return t.CameraMenuControl(r); },
         {Select(0x25), Command(0, 4, 0, 0, Speeds(0, 0))}},
        {"menu escape", [](CViconTelemetry& t) { S_CAMERA_POSITION r; r.deviceAddress = 0x25; r.mode = 17; return t.CameraMenuControl(r); },
         {Select(0x25), Command(0, 2, 0, 0, Speeds(0, 0))}},
        {"menu up moves and stops", [](CViconTelemetry& t) { S_CAMERA_POSITION r; r.deviceAddress = 0x25; r.mode = 12; return t.CameraMenuControl(r); },
         {Select(0x25), Command(2, 0, 0, 0, Speeds(0, 0)), Select(0x25), Command(0, 0, 0, 0, Speeds(0, 0))}},
        {"auto iris on", [](CViconTelemetry& t) { S_CAMERA_SETTINGS s; s.deviceAddress = 0x25; s.autoIrisMode = 3; return t.AutoIris(s); },
         {Select(0x25), Command(0, 2, 0, 0, Speeds(0, 0))}},
        {"store preset 5", [](CViconTelemetry& t) { S_CAMERA_POSITION r; r.deviceAddress = 0x25; r.panSpeed = 5; r.hardwareIndex = 1; return t.CreatePreset(r); },
         {Select(0x25), Command(0, 0, 0, 0, {0x11, 5, 0, 0})}},
    };
    // The cases list frames that go out and no answers, so they run with feedback off.
    RunFrameCases<CViconTelemetry>(cases, Feedback::Off, true, true);
}

TEST(Vicon, GoToPresetWaitsTwoSeconds)
{
    Vicon t(true, true);
    t.SetFeedbackDisabled(true);
    // Recalling a preset uses 0x10 where storing uses 0x11, and the last two bytes are 0x7F
    // instead of 0.
    t.Script().Expect(Select(1)).Expect(Command(0, 0, 0, 0, {0x10, 5, 0x7F, 0x7F}));
    S_CAMERA_POSITION r;
    r.deviceAddress = 1;
    // The preset number travels in panSpeed, not in a field of its own.
    r.panSpeed = 5;
    uint64_t before = t.Script().NowMs();
    ASSERT_TRUE(t.SetPreset(r));
    // The time is read from the script's clock, and the whole wait falls inside SetPreset, so the
    // caller is held until it is over.
    EXPECT_EQ(t.Script().NowMs() - before, 2000u);
    EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
}

TEST(Vicon, OutputsAbove6AreRefused)
{
    Vicon t(true, true);
    t.SetFeedbackDisabled(true);
    // Mask 0x40 is a seventh output, but the frame has room for six. Both ways of setting outputs
    // have to refuse it before even the select frame is sent.
    EXPECT_FALSE(t.SetAuxOutputs(0x40, 1));
    S_AUX_STATE aux;
    aux.switchOn = 1;
    aux.mask = 0x40;
    aux.deviceAddress = 1;
    EXPECT_FALSE(t.SetAuxState(aux));
    EXPECT_TRUE(t.Script().Sent().empty());
    S_AUX_STATE state;
    state.deviceAddress = 1;
    // No exchange is scripted for this read, and the refused output must not be reported as
    // switched on.
    ASSERT_TRUE(t.GetAuxState(state));
    EXPECT_EQ(state.mask, 0);
}

// The four positions are compared when ok is true; for a failed read they are just placeholders.
struct ReportCase
{
    const char* name;
    Bytes report; // the answer to the poll
    bool ok;
    int32_t pan, tilt, zoom, focus;
};

TEST(Vicon, PositionReports)
{
    // Pan is spread over three bytes. For 1234 the upper seven bits are 38 in byte 4, the next
    // three are 4 in bits 4 to 6 of byte 5, and the lower two are 2 in bits 3 and 4 of byte 8: 38
    // * 32 + 4 * 4 + 2 = 1234. The zeros case fills bytes 1 to 3 to show that they do not change
    // the positions.
    const ReportCase cases[] = {
        {"all ones", {0x43, 0, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F}, true, 4095, 1023, 2047, 0xFFFF},
        {"zeros", {0x43, 1, 2, 3, 0, 0, 0, 0, 0, 0, 0}, true, 0, 0, 0, 0},
        {"pan 1234", {0x43, 0, 0, 0, 1234 >> 5, ((1234 >> 2) & 7) << 4, 0, 0, (1234 & 3) << 3, 0, 0}, true, 1234, 0, 0, 0},
        {"wrong first byte", {0x44, 0, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F}, false, 0, 0, 0, 0},
        {"short", {0x43, 0, 0}, false, 0, 0, 0, 0},
    };
    for (const ReportCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        Vicon t(true, true);
        // A bad report makes the whole exchange start again from the select frame, once, before
        // the call fails.
        int tries = c.ok ? 1 : 2;
        // One try has three steps: select, the command that asks for the position, and a poll. The
        // poll for address 3 is 0x80 0x03, the select frame 0x80 0x53 with 0 in place of the 5,
        // and the report answers it.
        for (int i = 0; i < tries; ++i)
            t.Script()
                .Expect(Select(3))
                .Answer({0x41, 0x00}, 5)
                .Expect({0, 0, 0, 0, 0x13, 0x04, 0, 0})
                .Answer({0x00}, 5)
                .Expect(Pack({{4, 8}, {4, 0}, {8, 3}}))
                .Answer(c.report, 5);
        S_CAMERA_POSITION r;
        r.deviceAddress = 3;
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

TEST(Vicon, StandardVariant)
{
    Vicon t(false, true);
    EXPECT_EQ(t.GetProtocolName(), "Vicon RS-422 Receiver Protocol");
    t.SetFeedbackDisabled(true);
    // The standard select frame has 1 where the extended one has 5, so address 2 gives 0x80 0x12.
    Bytes select = Pack({{4, 8}, {4, 0}, {4, 1}, {4, 2}});
    t.Script().Expect(select).Expect(select); // no position feedback: two tries
    S_CAMERA_POSITION r;
    r.deviceAddress = 2;
    EXPECT_FALSE(t.GetCameraPos(r));
    EXPECT_EQ(t.GetLastError(), 1);
    r.pan = 1;
    // The standard command ends after four bytes and carries no speeds. Pan right is direction 4,
    // so the first byte is 0x20 and the rest are zero.
    t.Script().Expect(select).Expect(Pack({{1, 0}, {4, 4}, {3, 0}, {1, 0}, {6, 0}, {2, 0}, {6, 0}, {1, 0}, {8, 0}}));
    EXPECT_TRUE(t.SetCameraPos(r));
    EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
}

} // namespace
