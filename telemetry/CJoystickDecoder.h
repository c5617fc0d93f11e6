// The records of a Linux joystick device (/dev/input/js*, struct js_event:
// time, value, type, number; 8 bytes each) turned into the steering of a
// camera: the X axis pans, the Y axis tilts (pushed away = up), the sixth
// and seventh buttons zoom in and out. The axes are classified as the
// camera control's joystick has always been: on the 0..65535 scale the
// upper five bits of X give left (0 to 6), centre (7 to 25) or right (26 to
// 31); Y below 14336 is up, 53248 and above down. The speed follows the
// deflection (0 to 1000); the buttons zoom at half speed.
//
// Bytes may arrive in any cut; a record counts once it is whole. Any
// thread, one at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct JoystickSteering
{
    int32_t panDirection = 0; // -1 left, +1 right
    int32_t panSpeed = 0;     // 0..1000
    int32_t tiltDirection = 0; // +1 up
    int32_t tiltSpeed = 0;
    int32_t zoomDirection = 0; // +1 in (telephoto)
    int32_t zoomSpeed = 0;

    bool operator==(const JoystickSteering&) const = default;
};

class CJoystickDecoder
{
public:
    static constexpr size_t kRecordSize = 8;
    static constexpr int kZoomInButton = 5;  // the sixth button
    static constexpr int kZoomOutButton = 6; // the seventh button
    static constexpr int32_t kButtonSpeed = 500;

    // Takes the bytes; true when the steering changed.
    bool Feed(const uint8_t* data, size_t size);
    // The device went away: everything let go. True when that changed the
    // steering.
    bool Release();
    const JoystickSteering& Steering() const { return m_steering; }
    // Bytes of a record not yet whole.
    size_t Pending() const { return m_pending.size(); }

    // The direction of an axis value (-32768..32767) on the classic scale:
    // X -1 left, +1 right; Y +1 up, -1 down.
    static int ClassifyX(int16_t value);
    static int ClassifyY(int16_t value);

private:
    void Apply(uint8_t type, uint8_t number, int16_t value);
    bool Update();

    std::vector<uint8_t> m_pending;
    int16_t m_x = 0;
    int16_t m_y = 0;
    bool m_zoomIn = false;
    bool m_zoomOut = false;
    JoystickSteering m_steering;
};
