// Esprit heads: auto focus restored before a preset after a manual focus
// move, zoom-only moves without zoom, and the camera-option commands.
#include "telemetry/CEspritTelemetry.h"

#include "tests/telemetry/support/FrameSums.h"
#include "tests/telemetry/support/ScriptedProtocol.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;
using Esprit = ScriptedProtocol<CEspritTelemetry>;

TEST(Esprit, ManualFocusThenPresetRestoresAutoFocus)
{
    Esprit t(false, true, true, 0);
    // The script below holds no answers, so feedback is switched off before the first command.
    t.SetFeedbackDisabled(true);
    S_CAMERA_POSITION r;
    r.deviceAddress = 1;
    r.focus = 1;
    r.focusSpeed = 1;
    // The focus move takes two frames: 0x27 with data 1, then the motion frame with 0x80 in its
    // fourth byte. It also leaves the object in manual focus, the state that the preset has to
    // undo.
    t.Script().Expect(WithSum({0xFF, 0x01, 0x00, 0x27, 0x00, 0x01})).Expect(WithSum({0xFF, 0x01, 0x00, 0x80, 0x00, 0x00}));
    ASSERT_TRUE(t.SetCameraPos(r));
    S_CAMERA_POSITION p;
    p.deviceAddress = 1;
    // The six position bytes all differ, so a swapped axis or byte order shows up: pan 0x0102 must
    // arrive as 01 02 behind 0x4B.
    p.pan = 0x0102;
    p.tilt = 0x0304;
    p.zoom = 0x0506;
    t.Script()
        .Expect(WithSum({0xFF, 0x01, 0x00, 0x2B, 0x00, 0x00}))
        .Expect(WithSum({0xFF, 0x01, 0x00, 0x4B, 0x01, 0x02}))
        .Expect(WithSum({0xFF, 0x01, 0x00, 0x4D, 0x03, 0x04}))
        .Expect(WithSum({0xFF, 0x01, 0x00, 0x5F, 0x05, 0x06}));
    ASSERT_TRUE(t.SetPreset(p));
    EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
}

TEST(Esprit, ZoomOnlyMoveWithoutZoomSendsNothing)
{
    Esprit t(false, false, true, 0);
    t.SetFeedbackDisabled(true);
    S_CAMERA_POSITION r;
    r.deviceAddress = 1;
    // The request is accepted although no frame goes out, so the result alone does not tell a
    // caller that the camera moved.
    r.mode = 4;
    r.zoom = 100;
    EXPECT_TRUE(t.SetCameraPos(r));
    EXPECT_TRUE(t.Script().Sent().empty());
}

TEST(Esprit, CameraOptions)
{
    struct Case
    {
        const char* name;
        int backLight, whiteBalance, autoFocus, autoIris;
        std::vector<Bytes> frames;
    };
    const Case cases[] = {
        {"BackLightOn", 3, 0, 0, 0, {WithSum({0xFF, 0x01, 0x00, 0x31, 0x00, 0x02})}},
        {"WhiteBalanceOff", 0, 1, 0, 0, {WithSum({0xFF, 0x01, 0x00, 0x33, 0x00, 0x01})}},
        {"AutoFocusOn", 0, 0, 2, 0,
         {WithSum({0xFF, 0x01, 0x00, 0x2B, 0x00, 0x02}), WithSum({0xFF, 0x01, 0x00, 0x2B, 0x00, 0x00})}},
        {"AutoIrisOff", 0, 0, 0, 1, {WithSum({0xFF, 0x01, 0x00, 0x2D, 0x00, 0x01})}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new object for each row keeps focus state left by one row out of the next.
        Esprit t(true, true, true, 0);
        t.SetFeedbackDisabled(true);
        for (const Bytes& f : c.frames)
            t.Script().Expect(f);
        S_CAMERA_SETTINGS s;
        s.deviceAddress = 1;
        s.backLightMode = c.backLight;
        s.whiteBalanceMode = c.whiteBalance;
        s.autoFocusMode = c.autoFocus;
        s.autoIrisMode = c.autoIris;
        // The leftmost nonzero mode picks the call, so a row should set just one; a row of zeros
        // would fall through to AutoIris.
        bool ok = c.backLight ? t.BackLightCompensation(s)
                  : c.whiteBalance ? t.WhiteBalance(s)
                  : c.autoFocus ? t.AutoFocus(s)
                                : t.AutoIris(s);
        EXPECT_TRUE(ok);
        EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
    }
}

} // namespace
