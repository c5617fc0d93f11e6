// The joystick controls' state record and the owner interface that hears it.
#pragma once

#include <cstdint>

// Direction (-1, 0, +1) and speed per axis; a direction is 0 whenever its
// speed is 0. The horizontal joysticks and the jog control report in the pan
// pair and leave the others at 0. Ten signed 32-bit values, 40 bytes.
struct JoyState
{
    int32_t panDirection = 0; // -1 left, +1 right
    int32_t panSpeed = 0;
    int32_t tiltDirection = 0; // +1 up (knob above the centre), -1 down
    int32_t tiltSpeed = 0;
    int32_t zoomDirection = 0; // +1 knob above the centre
    int32_t zoomSpeed = 0;
    int32_t focusDirection = 0; // +1 knob above the centre
    int32_t focusSpeed = 0;
    int32_t reservedDirection = 0; // always 0
    int32_t reservedSpeed = 0;     // always 0

    bool operator==(const JoyState&) const = default;
};
static_assert(sizeof(JoyState) == 40);

// Implemented by the owner of a joystick control. Called on the GUI thread,
// synchronously inside the control's event handling, with the control's
// current state; the record is the control's and only valid for the call.
class CJoyBaseCallback
{
public:
    virtual ~CJoyBaseCallback() = default;
    virtual void OnJoyState(const JoyState& state) = 0;
};
