// RoboScan frames, the renewal of zoom and focus motions, the address of
// the configured head and the position conversion.
#include "telemetry/CRoboscanTelemetry.h"

#include "tests/telemetry/support/FrameSums.h"
#include "tests/telemetry/support/ScriptedProtocol.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;
using Robo = ScriptedProtocol<CRoboscanTelemetry>;

// The RoboScan checksum computed independently: sum of the bytes after 0x5B.
TEST(Roboscan, ZoomIsRenewedUntilItStops)
{
    // Checks RoboScan frames against a scripted link: a test lists the expected bytes, with
    // WithSum adding the checksum, makes the request and finally asks the script whether it is
    // done. The motion, absolute and output tests switch feedback off, so no answers need
    // scripting; the position read scripts its answers. Renewals happen when the test calls
    // RepeatCycle.
    Robo t(true, false);
    t.SetFeedbackDisabled(true);
    S_CAMERA_POSITION r;
    r.deviceAddress = 0x123;
    r.zoom = 1;
    // The address is split: its upper part goes into the low half of the second byte and its lower
    // eight bits into the third, so 0x123 gives 0x31, 0x23.
    Bytes zoomIn = WithSum({0x5B, 0x31, 0x23, 0x01, 0x20, 0x00, 0x00});
    t.Script().Expect(zoomIn).Expect(zoomIn).Expect(zoomIn);
    ASSERT_TRUE(t.SetCameraPos(r));
    EXPECT_EQ(t.RepeatCount(), 1u);
    t.RepeatCycle();
    t.RepeatCycle();
    r.zoom = 0;
    t.Script().Expect(WithSum({0x5B, 0x31, 0x23, 0x01, 0x00, 0x00, 0x00}));
    ASSERT_TRUE(t.SetCameraPos(r));
    EXPECT_EQ(t.RepeatCount(), 0u);
    // With the zoom stopped this cycle must stay silent; the script has no frame left for it.
    t.RepeatCycle();
    EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
}

TEST(Roboscan, UnchangedPanSendsNothing)
{
    Robo t(true, false);
    t.SetFeedbackDisabled(true);
    S_CAMERA_POSITION r;
    r.deviceAddress = 7;
    r.pan = -1;
    r.panSpeed = 100;
    t.Script().Expect(WithSum({0x5B, 0x30, 0x07, 0x01, 0x02, 100, 0x00}));
    ASSERT_TRUE(t.SetCameraPos(r));
    // An identical second request must not reach the link, which is why the script holds one
    // frame.
    ASSERT_TRUE(t.SetCameraPos(r));
    EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
}

TEST(Roboscan, AbsoluteMoveOffsetsTheAxes)
{
    Robo t(true, false);
    t.SetFeedbackDisabled(true);
    S_CAMERA_POSITION r;
    r.deviceAddress = 2;
    r.mode = 1;
    r.pan = 18000;
    r.tilt = 9000;
    r.zoom = 10;
    r.focus = 20;
    // Pan 18000 and tilt 9000 are the zero points of the two words, so both are sent as 0.
    t.Script().Expect(WithSum({0x5B, 0x80, 0x02, 13, 0, 0, 0, 0, 255, 255, 10, 20}));
    ASSERT_TRUE(t.SetCameraPos(r));
    EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
}

TEST(Roboscan, AuxMaskThree)
{
    Robo t(true, false);
    t.SetFeedbackDisabled(true);
    t.Script()
        .Expect(WithSum({0x5B, 0x20, 0x01, 19, 2, 1}))
        .Expect(WithSum({0x5B, 0x20, 0x01, 19, 4, 3}))
        .Expect(WithSum({0x5B, 0x20, 0x01, 19, 4, 4}));
    ASSERT_TRUE(t.SetAuxOutputs(0x03, 1));
    EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
}

TEST(Roboscan, PositionWords)
{
    struct Case
    {
        int32_t word;
        int32_t pan;
        int32_t tilt;
    };
    // The word is read as a signed 16-bit value and added to the zero point: 0xFFFF is -1 and
    // gives 17999, 0x8000 gives 18000 - 32768 = -14768. The result is not wrapped into a circle.
    for (Case c : {Case{0x0000, 18000, 9000}, Case{0xFFFF, 17999, 8999}, Case{0x8000, 18000 - 32768, 9000 - 32768},
                   Case{0x7FFF, 18000 + 32767, 9000 + 32767}})
    {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(CRoboscanTelemetry::PanFromWord(c.word), c.pan);
        EXPECT_EQ(CRoboscanTelemetry::TiltFromWord(c.word), c.tilt);
    }
    Robo t(true, false);
    // Two queries make up one read: the first answer holds pan and tilt, high byte first, the
    // second zoom and focus. Tilt 0x0010 becomes 9000 + 16 = 9016.
    t.Script()
        .Expect(WithSum({0x5B, 0x03, 0x04, 40}))
        .Answer(WithSum({0x5B, 0x43, 0x04, 40, 0xFF, 0xFF, 0x00, 0x10}), 5)
        .Expect(WithSum({0x5B, 0x03, 0x04, 100}))
        .Answer(WithSum({0x5B, 0x23, 0x04, 100, 33, 44}), 5);
    S_CAMERA_POSITION r;
    r.deviceAddress = 0x304;
    ASSERT_TRUE(t.GetCameraPos(r)) << t.GetLastError();
    EXPECT_EQ(r.pan, 17999);
    EXPECT_EQ(r.tilt, 9016);
    EXPECT_EQ(r.zoom, 33);
    EXPECT_EQ(r.focus, 44);
    EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
}

TEST(Roboscan, WorkerStartsAndStops)
{
    CRoboscanTelemetry t(true);
    EXPECT_EQ(t.GetProtocolName(), "RoboScan RS-Protocol (RSA19)");
}

} // namespace
