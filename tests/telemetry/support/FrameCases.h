// Table-driven protocol tests: an operation and the frames it must send,
// run each on a fresh protocol over a scripted link that answers nothing.
#pragma once

#include "telemetry/TelemetryTypes.h"
#include "tests/telemetry/support/ScriptedProtocol.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

template <class Protocol> struct FrameCase
{
    const char* name;
    std::function<bool(Protocol&)> run;
    std::vector<std::vector<uint8_t>> frames;
};

// Whether the protocol under test waits for answers.
enum class Feedback
{
    Awaited,
    Off,
};

// Each case on `ScriptedProtocol<Protocol>(args...)`: the operation
// succeeds and sends exactly the case's frames, in order.
template <class Protocol, class... Args>
void RunFrameCases(std::span<const FrameCase<Protocol>> cases, Feedback feedback, const Args&... args)
{
    for (const FrameCase<Protocol>& c : cases)
    {
        SCOPED_TRACE(c.name);
        ScriptedProtocol<Protocol> t(args...);
        if (feedback == Feedback::Off)
            t.SetFeedbackDisabled(true);
        for (const std::vector<uint8_t>& f : c.frames)
            t.Script().Expect(f);
        EXPECT_TRUE(c.run(t)) << t.GetLastError();
        EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
    }
}

// A head's movement: pan and tilt directions at one speed.
inline S_CAMERA_POSITION Move(uint32_t address, int32_t pan, int32_t tilt, int32_t speed)
{
    S_CAMERA_POSITION r;
    r.deviceAddress = address;
    r.pan = pan;
    r.tilt = tilt;
    r.panSpeed = r.tiltSpeed = speed;
    return r;
}

// A head's movement on all four axes, speeds left at zero.
inline S_CAMERA_POSITION Move(uint32_t address, int32_t pan, int32_t tilt, int32_t zoom, int32_t focus)
{
    S_CAMERA_POSITION r = Move(address, pan, tilt, 0);
    r.zoom = zoom;
    r.focus = focus;
    return r;
}
