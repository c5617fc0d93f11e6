// Pelco-D frames and answers against the scripted link: the published
// checksum rule (sum of bytes 2 to 6 mod 256), the general and query
// answers, the per-request wait and the operations built on the commands.
#include "telemetry/CDProtTelemetry.h"

#include "tests/telemetry/support/FrameSums.h"
#include "tests/telemetry/support/ScriptedProtocol.h"
#include "tests/telemetry/support/TraceCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;
using Pelco = ScriptedProtocol<CDProtTelemetry>;

// The Pelco-D checksum computed independently of the telemetry.
S_CAMERA_POSITION Record(uint32_t address, uint8_t mode = 0)
{
    // Fields not set here keep the defaults of S_CAMERA_POSITION, and the expected frames count on
    // those being zero: the zoom and tilt row leaves panSpeed alone and expects 0x00 as its speed
    // byte.
    S_CAMERA_POSITION r;
    r.deviceAddress = address;
    r.mode = mode;
    return r;
}

// One request the device must put on the link and the reply it then reads. The order of the
// exchanges in a row is the order in which the frames must go out.
struct Exchange
{
    Bytes frame;
    Bytes answer; // empty: none arrives
};

// One row of PelcoFrames. The return value and the last error are checked separately because they
// can differ: in NoAnswer the lambda turns the expected error 3 into true, so the row has result
// true and lastError 3.
struct FrameCase
{
    const char* name;
    bool extended;
    // When false, the test disables feedback, and the rows that do so script no answers: a command
    // then succeeds without a reply.
    bool feedback;
    std::function<bool(Pelco&)> operation;
    // One operation may need several frames. SetAuxOutputs with mask 0x05 has bits 0 and 2 set, so
    // it sends command 0x09 for outputs 1 and 3 and nothing for output 2. An empty list means the
    // call must be refused before a frame goes out.
    std::vector<Exchange> exchanges;
    bool result;
    int lastError;
};

// Frames with a literal seventh byte pin the checksum by hand, the others get it from WithSum. For
// the first row 0x01 + 0x00 + 0x04 + 0x20 + 0x00 = 0x25; the leading 0xFF is not counted. The
// general answer has four bytes: 0xFF, the address, the alarm byte and a checksum that depends on
// the command sent.
const FrameCase kFrameCases[] = {
    {"PanLeftAtSpeed0x20", false, true,
     [](Pelco& t)
     {
         S_CAMERA_POSITION r = Record(1);
         r.pan = -1;
         r.panSpeed = 0x20;
         return t.SetCameraPos(r);
     },
     {{{0xFF, 0x01, 0x00, 0x04, 0x20, 0x00, 0x25}, {0xFF, 0x01, 0x00, 0x25}}}, true, 0},
    {"GeneralAnswerCarriesAlarmByte", false, true,
     [](Pelco& t)
     {
         // The answer's checksum is the command's sum plus the alarm byte: 0x25 + 0x03 = 0x28. A
         // set alarm byte does not make the command fail.
         S_CAMERA_POSITION r = Record(1);
         r.pan = -1;
         r.panSpeed = 0x20;
         return t.SetCameraPos(r);
     },
     {{{0xFF, 0x01, 0x00, 0x04, 0x20, 0x00, 0x25}, {0xFF, 0x01, 0x03, 0x28}}}, true, 0},
    {"WrongFirstByteIsCorrected", false, true,
     [](Pelco& t)
     {
         // The answer starts with 0x7F in place of 0xFF, while address, alarm byte and checksum
         // are right. It must still be accepted, with no error left behind.
         S_CAMERA_POSITION r = Record(1);
         r.pan = -1;
         r.panSpeed = 0x20;
         return t.SetCameraPos(r);
     },
     {{{0xFF, 0x01, 0x00, 0x04, 0x20, 0x00, 0x25}, {0x7F, 0x01, 0x00, 0x25}}}, true, 0},
    {"AnswerFromAnotherHeadFails", false, true,
     [](Pelco& t)
     {
         // The checksum 0x25 fits the command, so the address 3 in place of 1 is what makes this
         // answer fail with error 4.
         S_CAMERA_POSITION r = Record(1);
         r.pan = -1;
         r.panSpeed = 0x20;
         return t.SetCameraPos(r);
     },
     {{{0xFF, 0x01, 0x00, 0x04, 0x20, 0x00, 0x25}, {0xFF, 0x03, 0x00, 0x25}}}, false, 4},
    {"NoAnswer", false, true, [](Pelco& t) { t.StopAll(1); return t.GetLastError() == 3; },
     {{{0xFF, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01}, {}}}, true, 3},
    {"GoToPreset5OnAddress2", false, true,
     [](Pelco& t)
     {
         S_CAMERA_POSITION r = Record(2);
         r.presetIndex() = 5;
         return t.SetPreset(r);
     },
     {{{0xFF, 0x02, 0x00, 0x07, 0x00, 0x05, 0x0E}, {0xFF, 0x02, 0x00, 0x0E}}}, true, 0},
    {"TiltUpAndZoomTeleInOneFrame", false, false,
     [](Pelco& t)
     {
         // Both movements share the second command byte: tilt up 0x08 and zoom tele 0x20 combine
         // to 0x28. The tilt speed goes into the last data byte.
         S_CAMERA_POSITION r = Record(1);
         r.tilt = 1;
         r.zoom = 1;
         r.tiltSpeed = 0x3F;
         return t.SetCameraPos(r);
     },
     {{WithSum({0xFF, 0x01, 0x00, 0x28, 0x00, 0x3F}), {}}}, true, 0},
    {"FocusNearAndIrisCloseInCommandOne", false, false,
     [](Pelco& t)
     {
         // These two live in the first command byte: focus near 0x01 and iris close 0x04 give
         // 0x05, and the second command byte stays 0.
         S_CAMERA_POSITION r = Record(1);
         r.focus = -1;
         r.iris = -1;
         return t.SetCameraPos(r);
     },
     {{WithSum({0xFF, 0x01, 0x05, 0x00, 0x00, 0x00}), {}}}, true, 0},
    {"SpeedsAreClamped", false, false,
     [](Pelco& t)
     {
         // Speeds are limited to 0 to 0x3F before they enter the frame, so 200 becomes 0x3F and -5
         // becomes 0x00 instead of wrapping to a large byte.
         S_CAMERA_POSITION r = Record(1);
         r.pan = 1;
         r.panSpeed = 200;
         r.tiltSpeed = -5;
         return t.SetCameraPos(r);
     },
     {{WithSum({0xFF, 0x01, 0x00, 0x02, 0x3F, 0x00}), {}}}, true, 0},
    {"AuxOutputsOnlyChangedOnes", false, false, [](Pelco& t) { return t.SetAuxOutputs(0x05, 1); },
     {{WithSum({0xFF, 0x01, 0x00, 0x09, 0x00, 0x01}), {}}, {WithSum({0xFF, 0x01, 0x00, 0x09, 0x00, 0x03}), {}}},
     true, 0},
    {"AbsolutePositionExtended", true, true,
     [](Pelco& t)
     {
         // Mode 7 sends one frame per axis, with the value split high byte first: 18000 is 0x4650,
         // 100 is 0x0064. Focus 77 produces no frame. Feedback is on here, yet no answer is
         // scripted and the call succeeds, so these frames do not depend on a reply.
         S_CAMERA_POSITION r = Record(1, 7);
         r.pan = 18000;
         r.tilt = 100;
         r.zoom = 0x1234;
         r.focus = 77;
         return t.SetCameraPos(r);
     },
     {{{0xFF, 0x01, 0x00, 0x4B, 0x46, 0x50, 0xE2}, {}},
      {{0xFF, 0x01, 0x00, 0x4D, 0x00, 0x64, 0xB2}, {}},
      {{0xFF, 0x01, 0x00, 0x4F, 0x12, 0x34, 0x96}, {}}},
     true, 0},
    {"AbsolutePositionNotInStandard", false, true, [](Pelco& t) { return t.SetCameraPos(Record(1, 7)); }, {},
     false, 1},
    {"MenuSelectThenRelease", false, false,
     [](Pelco& t)
     {
         // Action 16 sends 0x02 in the first command byte and then an all-zero command to release
         // it; without the second frame the selection would stay held.
         S_CAMERA_POSITION r = Record(4, 16);
         return t.CameraMenuControl(r);
     },
     {{WithSum({0xFF, 0x04, 0x02, 0x00, 0x00, 0x00}), {}}, {WithSum({0xFF, 0x04, 0x00, 0x00, 0x00, 0x00}), {}}},
     true, 0},
    {"EnterMenuIsPreset95", false, false, [](Pelco& t) { return t.CameraMenuControl(Record(1, 10)); },
     {{WithSum({0xFF, 0x01, 0x00, 0x03, 0x00, 95}), {}}}, true, 0},
    {"UnknownMenuAction", false, false, [](Pelco& t) { return t.CameraMenuControl(Record(1, 11)); }, {}, false,
     1},
    {"RunPattern", false, false, [](Pelco& t) { return t.CameraPatternControl(1, 3, 2); },
     {{WithSum({0xFF, 0x01, 0x00, 0x23, 0x00, 0x02}), {}}}, true, 0},
    {"WrongPatternAction", false, false, [](Pelco& t) { return t.CameraPatternControl(1, 4, 2); }, {}, false, 2},
    {"ZeroPositionExtended", true, false, [](Pelco& t) { return t.SetZeroVector(Record(9)); },
     {{WithSum({0xFF, 0x09, 0x00, 0x49, 0x00, 0x00}), {}}}, true, 0},
    {"FeatureNotRegistered", false, false,
     [](Pelco& t)
     {
         // Nothing is sent in this row or the next, and the last error tells the two refusals
         // apart: 1 for a feature that is not registered, 2 for an argument that is not accepted.
         S_CAMERA_SETTINGS s;
         s.deviceAddress = 1;
         s.backLightMode = 3;
         return t.BackLightCompensation(s);
     },
     {}, false, 1},
    {"FeatureWrongArgument", false, false,
     [](Pelco& t)
     {
         S_CAMERA_SETTINGS s;
         s.autoIrisMode = 7;
         return t.AutoIris(s);
     },
     {}, false, 2},
};

class PelcoFrames : public ::testing::TestWithParam<FrameCase>
{
};

// The script is filled before the operation runs, because requests are sent and answers read
// inside that one call. Each row gets its own device, so no stored output state, preset or error
// carries over from another row.
TEST_P(PelcoFrames, SendsAndChecks)
{
    const FrameCase& c = GetParam();
    Pelco t(c.extended, false, true, -1);
    t.SetFeedbackDisabled(!c.feedback);
    for (const Exchange& e : c.exchanges)
    {
        t.Script().Expect(e.frame);
        if (!e.answer.empty())
            t.Script().Answer(e.answer, 5);
    }
    EXPECT_EQ(c.operation(t), c.result);
    EXPECT_EQ(t.GetLastError(), c.lastError);
    EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
}

// The row's name becomes part of the test's name. GoogleTest requires such names to be unique and
// made of letters and digits, so a new row must not have spaces or punctuation in its name.
INSTANTIATE_TEST_SUITE_P(Cases, PelcoFrames, ::testing::ValuesIn(kFrameCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The extended protocol asks for pan, tilt and zoom in turn with 0x51, 0x53 and 0x55, and each
// answer carries the query's code plus 8. The two data bytes are joined high byte first: 0x4650 is
// 18000, 0x0010 is 16 and 0x0102 is 258.
TEST(PelcoQuery, ExtendedQueriesDecodeTheAxes)
{
    Pelco t(true, false, true, -1);
    t.Script()
        .Expect({0xFF, 0x01, 0x00, 0x51, 0x00, 0x00, 0x52})
        .Answer({0xFF, 0x01, 0x00, 0x59, 0x46, 0x50, 0xF0}, 5)
        .Expect({0xFF, 0x01, 0x00, 0x53, 0x00, 0x00, 0x54})
        .Answer(WithSum({0xFF, 0x01, 0x00, 0x5B, 0x00, 0x10}), 5)
        .Expect({0xFF, 0x01, 0x00, 0x55, 0x00, 0x00, 0x56})
        .Answer(WithSum({0xFF, 0x01, 0x00, 0x5D, 0x01, 0x02}), 5);
    S_CAMERA_POSITION r = Record(1);
    ASSERT_TRUE(t.GetCameraPos(r));
    EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
    EXPECT_EQ(r.pan, 18000);
    EXPECT_EQ(r.tilt, 16);
    EXPECT_EQ(r.zoom, 258);
}

TEST(PelcoQuery, WrongQueryChecksumFails)
{
    Pelco t(true, false, true, 0);
    // The right checksum would be 0x01 + 0x59 + 0x46 + 0x50 = 0xF0. With 0xF1 the whole position
    // query fails, so no tilt or zoom query is scripted.
    t.Script().Expect({0xFF, 0x01, 0x00, 0x51, 0x00, 0x00, 0x52}).Answer({0xFF, 0x01, 0x00, 0x59, 0x46, 0x50, 0xF1}, 5);
    S_CAMERA_POSITION r = Record(1);
    EXPECT_FALSE(t.GetCameraPos(r));
    EXPECT_EQ(t.GetLastError(), 4);
}

TEST(PelcoQuery, StatusAnswerChecksumContinuesTheCommandSum)
{
    Pelco t(false, false, true, 0);
    Bytes answer = {0xFF, 0x01};
    // The sum starts from the query's own checksum 0x46 plus the address in the answer, then takes
    // in the 15 status bytes 0x10 to 0x1E: 71 + 345 = 416, which is 0xA0 as a byte.
    unsigned sum = 0x46 + 0x01;
    for (int i = 0; i < 15; ++i)
    {
        answer.push_back(static_cast<uint8_t>(0x10 + i));
        sum += 0x10 + i;
    }
    answer.push_back(static_cast<uint8_t>(sum));
    t.Script().Expect({0xFF, 0x01, 0x00, 0x45, 0x00, 0x00, 0x46}).Answer(answer, 5);
    S_CAMERA_POSITION r = Record(1);
    EXPECT_TRUE(t.GetCameraPos(r));
    // The next query repeats the bytes the head answered at indexes 4 and 5.
    answer.back() = static_cast<uint8_t>(sum - 0x46 + WithSum({0xFF, 0x01, 0x00, 0x45, 0x12, 0x13}).back());
    // Those two bytes are 0x12 and 0x13, so the query's sum grows from 0x46 to 0x6B. The status
    // bytes are unchanged, but the answer's checksum must follow the query and moves from 0xA0 to
    // 0xC5.
    t.Script().Expect(WithSum({0xFF, 0x01, 0x00, 0x45, 0x12, 0x13})).Answer(answer, 5);
    EXPECT_TRUE(t.GetCameraPos(r));
    EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
}

TEST(PelcoWait, EveryRequestIsFollowedByTheWait)
{
    struct Case
    {
        int32_t wait;
        uint64_t gap;
    };
    // A wait of -1 selects the default of 100 ms, while 0 really means no wait. Menu action 12
    // sends two frames, so one wait separates them and a second follows the last: 40 ms gives 80
    // ms in total.
    for (Case c : {Case{-1, 100}, Case{0, 0}, Case{40, 40}})
    {
        SCOPED_TRACE(c.wait);
        Pelco t(false, false, true, c.wait);
        t.SetFeedbackDisabled(true);
        t.Script().Expect(WithSum({0xFF, 0x01, 0x00, 0x10, 0x00, 0x00})).Expect(WithSum({0xFF, 0x01, 0x00, 0x00, 0x00, 0x00}));
        uint64_t start = t.Script().NowMs();
        ASSERT_TRUE(t.CameraMenuControl(Record(1, 12)));
        ASSERT_EQ(t.Script().Sent().size(), 2u);
        EXPECT_EQ(t.Script().Sent()[1].atMs - t.Script().Sent()[0].atMs, c.gap);
        EXPECT_EQ(t.Script().NowMs() - start, 2 * c.gap);
    }
}

TEST(PelcoOverlay, FortyCharactersAfterOneClear)
{
    Pelco t(false, false, true, 0);
    t.SetFeedbackDisabled(true);
    S_CAMERA_SETTINGS s;
    s.deviceAddress = 1;
    // Text beyond 40 characters is cut off without an error. Each character travels in its own
    // frame with its column, 0 to 39, in the first data byte, which makes 41 frames with the
    // clear.
    s.overlayText = std::string(50, 'A');
    t.Script().Expect(WithSum({0xFF, 0x01, 0x00, 0x17, 0x00, 0x00}));
    for (uint8_t i = 0; i < 40; ++i)
        t.Script().Expect(WithSum({0xFF, 0x01, 0x00, 0x15, i, 'A'}));
    EXPECT_TRUE(t.SetCameraOverlay(s));
    EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
}

TEST(PelcoPresets, RegisteredIndexesGuardSetAndDelete)
{
    TraceCapture trace;
    Pelco t(false, false, true, 0);
    t.SetFeedbackDisabled(true);
    S_CAMERA_POSITION r = Record(1);
    t.Script().Expect(WithSum({0xFF, 0x01, 0x00, 0x03, 0x00, 0x01}));
    ASSERT_TRUE(t.CreatePreset(r));
    // The device picks the index and writes it back into the caller's record; the delete below
    // relies on that.
    EXPECT_EQ(r.presetIndex(), 1);
    // Not registered and no index file: sent anyway, with a warning.
    S_CAMERA_POSITION other = Record(1);
    other.presetIndex() = 7;
    t.Script().Expect(WithSum({0xFF, 0x01, 0x00, 0x07, 0x00, 0x07}));
    EXPECT_TRUE(t.SetPreset(other));
    EXPECT_EQ(trace.Find("warning"),
              "DProtTelemetry warning: preset index: 7 not found for device: 1. Trying to set anyway.");
    t.Script().Expect(WithSum({0xFF, 0x01, 0x00, 0x05, 0x00, 0x01}));
    EXPECT_TRUE(t.DeletePreset(r));
    EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
}

TEST(PelcoPresets, IndexFileRefusesUnknownPresets)
{
    // The second argument turns the index file on. Preset 7 is not registered, so both calls are
    // refused before a frame is sent, whereas the test above sends the same preset with a warning.
    Pelco t(false, true, true, 0);
    t.m_indexFilePath.clear();
    t.SetFeedbackDisabled(true);
    S_CAMERA_POSITION r = Record(1);
    r.presetIndex() = 7;
    EXPECT_FALSE(t.SetPreset(r));
    EXPECT_FALSE(t.DeletePreset(r));
    EXPECT_TRUE(t.Script().Sent().empty());
}

TEST(PelcoNames, ProtocolNames)
{
    EXPECT_EQ(Pelco(false, false, true, -1).GetProtocolName(), "PELCO \"D\" Protocol");
    EXPECT_EQ(Pelco(true, false, true, -1).GetProtocolName(), "PELCO \"D\" Extended Protocol");
}

} // namespace
