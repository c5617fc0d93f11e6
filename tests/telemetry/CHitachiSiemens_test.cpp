// K550 frames: hex pairs, coded address digits, the inverted-sum
// checksum, camera settings, the overlay characters and the moves.
#include "telemetry/CHitachiSiemens.h"

#include "tests/telemetry/support/FrameCases.h"
#include "tests/telemetry/support/ScriptedProtocol.h"
#include "tests/telemetry/support/TraceCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;
using K550 = ScriptedProtocol<CHitachiSiemens>;

// STX, the pairs, ETX, NOT the sum of the pairs as two hex characters.
Bytes Frame(const std::string& address, const std::string& tail)
{
    // The address arrives already coded, as four pairs. The sum below covers these pairs, but not
    // the STX and ETX bytes around them.
    std::string pairs = "0F00" + address + tail; // PBH(15): decimal 15
    unsigned sum = 0;
    // The text is read two characters at a time as one hex byte; the bound i + 1 keeps a lone last
    // character out of the sum.
    for (size_t i = 0; i + 1 < pairs.size(); i += 2)
        sum += static_cast<unsigned>(std::stoi(pairs.substr(i, 2), nullptr, 16));
    char crc[3];
    // Pan left for address 1 has the pairs 0F, 09, 09, 09, 01, 4A and 03 besides zeros. They add
    // up to 78 hex, and the inverted low byte is 87, sent as the characters '8' and '7'. Without
    // the mask the inverted value would have more than two digits.
    std::snprintf(crc, sizeof crc, "%02X", ~sum & 0xFF);
    Bytes out = {0x02};
    out.insert(out.end(), pairs.begin(), pairs.end());
    out.push_back(0x03);
    out.push_back(static_cast<uint8_t>(crc[0]));
    out.push_back(static_cast<uint8_t>(crc[1]));
    return out;
}

TEST(HitachiSiemens, Frames)
{
    auto move = [](uint32_t address, int32_t pan, int32_t tilt, int32_t zoom)
    {
        // The inner lambda runs after move has returned, so it copies the arguments; references to
        // them would dangle.
        return [=](CHitachiSiemens& t)
        {
            S_CAMERA_POSITION r;
            r.deviceAddress = address;
            r.pan = pan;
            r.tilt = tilt;
            r.zoom = zoom;
            return t.SetCameraPos(r);
        };
    };
    auto setting = [](std::function<bool(CHitachiSiemens&, S_CAMERA_SETTINGS&)> f)
    {
        return [f](CHitachiSiemens& t)
        {
            S_CAMERA_SETTINGS s;
            s.deviceAddress = 1;
            return f(t, s);
        };
    };
    // An address is four decimal digits, each coded as the digit less one, with 0 coded as 9: 0001
    // becomes 09 09 09 00 and 1234 becomes 00 01 02 03. A move sends one frame for each moving
    // axis, and the stop frame when none moves.
    const FrameCase<CHitachiSiemens> cases[] = {
        {"pan left, address 1", move(1, -1, 0, 0), {Frame("09090900", "01004A00000003")}},
        {"pan right and tilt down, no stop", move(1234, 1, -1, 0),
         {Frame("00010203", "01004A00000004"), Frame("00010203", "01004A00000006")}},
        {"zoom tele", move(1, 0, 0, 1), {Frame("09090900", "01004A00000002")}},
        {"all stopped: the stop frame", move(1, 0, 0, 0), {Frame("09090900", "01004A00000000")}},
        {"white balance 2", setting([](CHitachiSiemens& t, S_CAMERA_SETTINGS& s) { s.whiteBalanceMode = 2; return t.WhiteBalance(s); }),
         {Frame("09090900", "01002901000000")}},
        {"back light 3", setting([](CHitachiSiemens& t, S_CAMERA_SETTINGS& s) { s.backLightMode = 3; return t.BackLightCompensation(s); }),
         {Frame("09090900", "0100240100007E")}},
        {"auto iris 1", setting([](CHitachiSiemens& t, S_CAMERA_SETTINGS& s) { s.autoIrisMode = 1; return t.AutoIris(s); }),
         {Frame("09090900", "01002101000001")}},
        {"peak light 3", setting([](CHitachiSiemens& t, S_CAMERA_SETTINGS& s) { s.peakLightMode = 3; return t.PeakLightCompensation(s); }),
         {Frame("09090900", "01002501000000")}},
    };
    RunFrameCases<CHitachiSiemens>(cases, Feedback::Awaited);
}

TEST(HitachiSiemens, OverlayCharacters)
{
    // The capital letters run on from 0F: 'Z' is 25 places further, at 28 hex. The digits follow
    // the rule of the address, '1' as 00 and '0' as 09.
    EXPECT_EQ(CHitachiSiemensCommand::CharacterCode('A'), 0x0F);
    EXPECT_EQ(CHitachiSiemensCommand::CharacterCode('Z'), 0x28);
    EXPECT_EQ(CHitachiSiemensCommand::CharacterCode('a'), 0x36);
    EXPECT_EQ(CHitachiSiemensCommand::CharacterCode(' '), 0x87);
    EXPECT_EQ(CHitachiSiemensCommand::CharacterCode('0'), 0x09);
    EXPECT_EQ(CHitachiSiemensCommand::CharacterCode('1'), 0x00);
    K550 t;
    t.Script().Expect(Frame("09090900", "01004301000001"));
    const std::string text = "Ab";
    // All 24 cells are written, with spaces after the text, so that a shorter text leaves nothing
    // of a longer one behind. The cells are numbered from 08 to 1F; the first frame here has the
    // tail 0100080100000F.
    for (int i = 0; i < 24; ++i)
    {
        char pair[16];
        // The expected code comes from CharacterCode itself, so this loop checks the framing and
        // the order, while the mapping rests on the fixed values above. The test i < 2 is the
        // length of the text and guards the index.
        uint8_t code = CHitachiSiemensCommand::CharacterCode(i < 2 ? static_cast<uint8_t>(text[i]) : ' ');
        std::snprintf(pair, sizeof pair, "0100%02X010000%02X", i + 8, code);
        t.Script().Expect(Frame("09090900", pair));
    }
    S_CAMERA_SETTINGS s;
    s.deviceAddress = 1;
    s.overlayText = text;
    EXPECT_TRUE(t.SetCameraOverlay(s));
    EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
}

TEST(HitachiSiemens, Refusals)
{
    TraceCapture trace;
    K550 t;
    S_CAMERA_POSITION r;
    r.deviceAddress = 1;
    // An unsupported mode gives error 1 and a trace line that names the mode, whereas the white
    // balance value 4 further down gives error 2.
    r.mode = 7;
    EXPECT_FALSE(t.SetCameraPos(r));
    EXPECT_EQ(t.GetLastError(), 1);
    EXPECT_NE(trace.Find("Command NOT supported (Incorrect SetCameraPos mode: 7)"), "");
    EXPECT_FALSE(t.GetCameraPos(r));
    S_CAMERA_SETTINGS s;
    s.whiteBalanceMode = 4;
    EXPECT_FALSE(t.WhiteBalance(s));
    EXPECT_EQ(t.GetLastError(), 2);
    S_AUX_STATE aux;
    EXPECT_FALSE(t.SetAuxState(aux));
    // Every refusal above has to come before the first byte is written.
    EXPECT_TRUE(t.Script().Sent().empty());
}

} // namespace
