// Joystick device records to camera steering.
#include "telemetry/CJoystickDecoder.h"

#include <linux/joystick.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

// Feed copies records from the byte stream straight into js_event, so step and structure must have
// the same size.
static_assert(sizeof(js_event) == CJoystickDecoder::kRecordSize, "js_event is an 8-byte record");

// The shift keeps the upper five of 16 bits: 0 gives 32768 >> 11 = 16, centre; -18433 gives 6,
// left; 20480 gives 26, right.
int CJoystickDecoder::ClassifyX(int16_t value)
{
    const int bits = (static_cast<int>(value) + 32768) >> 11;
    if (bits <= 6)
        return -1;
    if (bits >= 26)
        return 1;
    return 0;
}

int CJoystickDecoder::ClassifyY(int16_t value)
{
    const int scaled = static_cast<int>(value) + 32768;
    if (scaled < 14336)
        return 1;
    if (scaled >= 53248)
        return -1;
    return 0;
}

bool CJoystickDecoder::Feed(const uint8_t* data, size_t size)
{
    m_pending.insert(m_pending.end(), data, data + size);
    size_t used = 0;
    while (m_pending.size() - used >= kRecordSize)
    {
        js_event event;
        std::memcpy(&event, m_pending.data() + used, sizeof event);
        used += kRecordSize;
        // The start-up records (JS_EVENT_INIT) carry the device's state.
        Apply(static_cast<uint8_t>(event.type & ~JS_EVENT_INIT), event.number, event.value);
    }
    // The tail of a cut record stays for the next call. Update runs once per call, so a press and
    // release within the same bytes report no change.
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(used));
    return Update();
}

bool CJoystickDecoder::Release()
{
    // A half-received record must go too, or the next device's bytes would be joined to it and
    // read out of step.
    m_pending.clear();
    m_x = m_y = 0;
    m_zoomIn = m_zoomOut = false;
    return Update();
}

void CJoystickDecoder::Apply(uint8_t type, uint8_t number, int16_t value)
{
    if (type == JS_EVENT_AXIS && number == 0)
        m_x = value;
    else if (type == JS_EVENT_AXIS && number == 1)
        m_y = value;
    else if (type == JS_EVENT_BUTTON && number == kZoomInButton)
        m_zoomIn = value != 0;
    else if (type == JS_EVENT_BUTTON && number == kZoomOutButton)
        m_zoomOut = value != 0;
}

bool CJoystickDecoder::Update()
{
    // Widening to int keeps the absolute value of -32768 in range. As the centre zone gives 0,
    // speeds begin at 562 or 625, not at 1.
    auto speedOf = [](int16_t v) { return std::min(1000, std::abs(static_cast<int>(v)) * 1000 / 32767); };
    JoystickSteering next;
    next.panDirection = ClassifyX(m_x);
    next.panSpeed = next.panDirection ? speedOf(m_x) : 0;
    next.tiltDirection = ClassifyY(m_y);
    next.tiltSpeed = next.tiltDirection ? speedOf(m_y) : 0;
    // Both buttons held cancel out.
    next.zoomDirection = m_zoomIn == m_zoomOut ? 0 : (m_zoomIn ? 1 : -1);
    next.zoomSpeed = next.zoomDirection ? kButtonSpeed : 0;
    if (next == m_steering)
        return false;
    m_steering = next;
    return true;
}
