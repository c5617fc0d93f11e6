// Siemens CCBC1225 strings: camera selection by number when the head
// changes, menu keys with their end, and the 24 overlay characters.
#include "telemetry/CSiemens1225.h"

#include "tests/telemetry/support/ScriptedProtocol.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;
using Siemens = ScriptedProtocol<CSiemens1225>;

Bytes Text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

S_CAMERA_POSITION Menu(uint32_t address, int32_t camera, uint8_t mode)
{
    S_CAMERA_POSITION r;
    r.deviceAddress = address;
    r.cameraId = camera;
    r.mode = mode;
    return r;
}

TEST(Siemens1225, MenuKeysSelectTheCameraOnce)
{
    Siemens t;
    // The camera number goes out as one decimal digit per frame with leading zeros: 1234 puts 1,
    // 2, 3 and 4 into the frames 9A to 9D, and 95 to 99 stay 00.
    Bytes select1234 = Text(":WFDC006:WFD9500:WFD9600:WFD9700:WFD9800:WFD9900:WFD9A01:WFD9B02:WFD9C03:WFD9D04");
    t.Script().Expect(select1234).Expect(Text(":WF02120")).Expect(Text(":WF02100"));
    uint64_t start = t.Script().NowMs();
    ASSERT_TRUE(t.CameraMenuControl(Menu(3, 1234, 12)));
    EXPECT_EQ(t.Script().Sent().back().atMs - start, 100u); // the key's end after 100 ms
    t.Script().Expect(Text(":WF02180")).Expect(Text(":WF02100"));
    ASSERT_TRUE(t.CameraMenuControl(Menu(3, 1234, 14))); // same head: no selection
    EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
}

TEST(Siemens1225, MenuCodes)
{
    struct Case
    {
        uint8_t mode;
        const char* key; // empty: refused
    };
    for (Case c : {Case{10, ":WF02110"}, Case{13, ":WF02140"}, Case{15, ":WF02110"}, Case{16, ":WF02110"},
                   Case{17, ":WF02180"}, Case{11, ""}, Case{9, ""}})
    {
        SCOPED_TRACE(c.mode);
        Siemens t;
        // An empty key means refusal. Nothing is scripted then, so the script counts as done
        // without a frame.
        bool accepted = c.key[0] != 0;
        if (accepted)
            t.Script().Expect(Text(c.key)).Expect(Text(":WF02100"));
        EXPECT_EQ(t.CameraMenuControl(Menu(0, 5, c.mode)), accepted); // head 0: selected already
        EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
    }
}

TEST(Siemens1225, OverlayOfTwentyFourCharacters)
{
    // The two texts cover both sides of 24: "AB" is filled up with 22 spaces, the 30 x are cut to
    // 24.
    for (const std::string& text : {std::string("AB"), std::string(30, 'x')})
    {
        SCOPED_TRACE(text);
        Siemens t;
        t.Script().Expect(Text(":WFDC006:WFD9500:WFD9600:WFD9700:WFD9800:WFD9900:WFD9A00:WFD9B00:WFD9C00:WFD9D00"));
        t.Script().Expect(Text(":WF04201"));
        std::string padded = text.substr(0, 24);
        padded.resize(24, ' ');
        for (int i = 0; i < 24; ++i)
        {
            char frame[16];
            // The position counts up from 69, which is hex 45, to 92, hex 5C. For "AB" the first
            // frame is :WF04541, as 'A' is hex 41. The cast to unsigned char keeps a negative char
            // from printing as eight hex digits.
            std::snprintf(frame, sizeof frame, ":WF0%02X%02X", 69 + i, static_cast<unsigned char>(padded[i]));
            t.Script().Expect(Text(frame));
        }
        S_CAMERA_SETTINGS s;
        s.deviceAddress = 7;
        s.overlayText = text;
        EXPECT_TRUE(t.SetCameraOverlay(s));
        EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
    }
}

TEST(Siemens1225, NoMovement)
{
    Siemens t;
    S_CAMERA_POSITION r = Menu(1, 1, 0);
    // A pan request must fail with error 1 instead of being dropped silently. No frame is scripted
    // for it.
    r.pan = 1;
    EXPECT_FALSE(t.SetCameraPos(r));
    EXPECT_EQ(t.GetLastError(), 1);
    EXPECT_EQ(t.GetProtocolName(), "Siemens CCBC1225");
}

} // namespace
