// The joystick records of a Linux joystick device as camera steering.
#include "telemetry/CJoystickDecoder.h"

#include <gtest/gtest.h>

#include <linux/joystick.h>

#include <cstring>
#include <vector>

namespace
{

struct AxisCase
{
    const char* name;
    int16_t value;
    int x, y;
};

TEST(JoystickDecoder, AxesAreClassifiedOnTheClassicScale)
{
    // The rows sit on both sides of each threshold. The centre runs from -18432 to 20479 inclusive
    // and is not symmetrical about zero. Y has the opposite sign of X: a low value is left on one
    // axis and up on the other.
    const AxisCase cases[] = {
        {"Lowest", -32768, -1, 1},    {"FullLow", -32767, -1, 1},  {"LastLeft", -18433, -1, 1},
        {"FirstCentre", -18432, 0, 0}, {"Centre", 0, 0, 0},         {"LastCentre", 20479, 0, 0},
        {"FirstRight", 20480, 1, -1},  {"FullHigh", 32767, 1, -1},
    };
    for (const AxisCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CJoystickDecoder::ClassifyX(c.value), c.x);
        EXPECT_EQ(CJoystickDecoder::ClassifyY(c.value), c.y);
    }
}

std::vector<uint8_t> Records(std::initializer_list<js_event> events)
{
    std::vector<uint8_t> bytes;
    for (const js_event& e : events)
    {
        // The record is copied in the memory layout of the host, which is how a read from the
        // device delivers it.
        const auto* p = reinterpret_cast<const uint8_t*>(&e);
        bytes.insert(bytes.end(), p, p + sizeof e);
    }
    return bytes;
}

TEST(JoystickDecoder, RecordsInAnyCutGiveTheSameSteering)
{
    const std::vector<uint8_t> bytes = Records({
        {0, 0, JS_EVENT_AXIS | JS_EVENT_INIT, 0},
        {0, 0, JS_EVENT_AXIS | JS_EVENT_INIT, 1},
        {5, -16384, JS_EVENT_AXIS, 0},  // halfway left: centre on the classic scale
        {6, -30000, JS_EVENT_AXIS, 0},  // far left
        {7, 32767, JS_EVENT_AXIS, 1},   // pulled back: down
        {8, 1, JS_EVENT_BUTTON, 6},     // zoom out
        {9, 1, JS_EVENT_BUTTON, 2},     // a button of no meaning
        {10, 0, JS_EVENT_AXIS, 2},      // a third axis of no meaning
    });
    JoystickSteering expected;
    expected.panDirection = -1;
    // The last record of an axis counts, so -30000 replaces -16384. The speed is scaled to 1000 at
    // full deflection and truncated: 30000000 / 32767 gives 915.
    expected.panSpeed = 30000 * 1000 / 32767;
    expected.tiltDirection = -1;
    expected.tiltSpeed = 1000;
    expected.zoomDirection = -1;
    expected.zoomSpeed = CJoystickDecoder::kButtonSpeed;
    // The eight records of 8 bytes make 64 bytes. Cuts of 1, 3, 7 and 9 split records, 8 matches
    // them and 64 delivers everything at once.
    for (size_t cut : {1u, 3u, 7u, 8u, 9u, 64u})
    {
        SCOPED_TRACE(cut);
        CJoystickDecoder decoder;
        for (size_t at = 0; at < bytes.size(); at += cut)
            decoder.Feed(bytes.data() + at, std::min(cut, bytes.size() - at));
        EXPECT_EQ(decoder.Steering(), expected);
        EXPECT_EQ(decoder.Pending(), 0u);
        // Release reports true because there was steering to drop, and leaves the default state
        // behind.
        EXPECT_TRUE(decoder.Release());
        EXPECT_EQ(decoder.Steering(), JoystickSteering());
    }
}

TEST(JoystickDecoder, BothZoomButtonsCancelAndHalfARecordWaits)
{
    CJoystickDecoder decoder;
    std::vector<uint8_t> bytes = Records({{0, 1, JS_EVENT_BUTTON, 5}, {0, 1, JS_EVENT_BUTTON, 6}});
    EXPECT_TRUE(decoder.Feed(bytes.data(), 8));
    EXPECT_EQ(decoder.Steering().zoomDirection, 1);
    // Five bytes are no whole record: they are kept and the steering stays as it was. The next
    // three complete the second button's record.
    EXPECT_FALSE(decoder.Feed(bytes.data() + 8, 5));
    EXPECT_EQ(decoder.Pending(), 5u);
    EXPECT_TRUE(decoder.Feed(bytes.data() + 13, 3));
    EXPECT_EQ(decoder.Steering().zoomDirection, 0);
    EXPECT_EQ(decoder.Steering().zoomSpeed, 0);
    // The buttons had already cancelled each other, so there is no movement left to release.
    EXPECT_FALSE(decoder.Release());
}

} // namespace
