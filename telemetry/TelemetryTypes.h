// The records every camera operation and protocol shares: the camera
// position handed to each positioning operation, the auxiliary-output
// record, the camera-feature settings and the alarm-input set.
#pragma once

#include <array>
#include <cstdint>
#include <string>

// Position or movement request for one camera head; also carries the preset
// index of preset operations.
struct S_CAMERA_POSITION
{
    int32_t reserved = 0;
    // 0 continuous movement (directions), 1 and 7 absolute positioning.
    uint8_t mode = 0;
    uint8_t spare1[3] = {};
    // Mode 0: -1, 0, +1 directions; absolute modes: positions.
    int32_t pan = 0;
    int32_t tilt = 0;
    int32_t zoom = 0;
    int32_t focus = 0;
    int32_t iris = 0;
    // Pan speed in mode 0, the preset index (-1 none) in preset operations.
    int32_t panSpeed = 0;
    int32_t tiltSpeed = 0;
    int32_t zoomSpeed = 0;
    int32_t focusSpeed = 0;
    int32_t irisSpeed = 0;
    int32_t cameraId = 0;
    // The head's address on the link; most protocols use the low byte.
    uint32_t deviceAddress = 0;
    // Nonzero: the caller fixes the preset number (some protocols read the
    // byte as that number); zero: the preset manager allocates one.
    uint8_t hardwareIndex = 0;
    uint8_t spare2[3] = {};

    int32_t& presetIndex() { return panSpeed; }
    int32_t presetIndex() const { return panSpeed; }
};
static_assert(sizeof(S_CAMERA_POSITION) == 60, "S_CAMERA_POSITION is a 60-byte record");

// Auxiliary-output request: in requests built for single outputs the switch
// byte carries the output number 1 to 8; bit n-1 of the mask stands for
// output n.
struct S_AUX_STATE
{
    uint8_t switchOn = 0;
    uint8_t mask = 0;
    uint8_t spare[2] = {};
    uint32_t deviceAddress = 0;
};
static_assert(sizeof(S_AUX_STATE) == 8, "S_AUX_STATE is an 8-byte record");

// Settings of the camera-feature operations. Each protocol maps the modes
// to its off, on and auto commands; a feature mode of 3 means on.
struct S_CAMERA_SETTINGS
{
    uint32_t deviceAddress = 0;
    int32_t value1 = 0;
    int32_t value2 = 0;
    std::string overlayText;
    std::string text2;
    int32_t autoFocusMode = 0;
    int32_t autoIrisMode = 0;
    int32_t peakLightMode = 0;
    int32_t backLightMode = 0;
    int32_t whiteBalanceMode = 0;
    int32_t wiperMode = 0;
    int32_t wiperMask = 0;
    int32_t washerMode = 0;
    int32_t washerMask = 0;
    int32_t lampMode = 0;
    int32_t lampMask = 0;
};

// The 16 alarm inputs that QueryAlarmInputs fills, numbered 0 to 15.
class CAlarmInputs
{
public:
    static constexpr int kCount = 16;
    void Clear() { m_entries.fill(0); }
    // False, changing nothing, for a number above 15.
    bool Set(int number, int value)
    {
        if (number < 0 || number >= kCount)
            return false;
        m_entries[static_cast<size_t>(number)] = static_cast<uint8_t>(value);
        return true;
    }
    uint8_t Get(int number) const
    {
        return number >= 0 && number < kCount ? m_entries[static_cast<size_t>(number)] : 0;
    }

private:
    std::array<uint8_t, kCount> m_entries{};
};
