// NTCIP camera control end to end against a scripted camera. The frames the
// camera expects and the answers it gives are built here by a small BER
// writer and a bitwise FCS of this test's own, not by the codecs under test.
#include "telemetry/CNTCIPTelemetry.h"

#include "tests/telemetry/support/ScriptedProtocol.h"
#include "tests/telemetry/support/TraceCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;
using Ntcip = ScriptedProtocol<CNTCIPTelemetry>;

// --- An independent BER writer -------------------------------------------

Bytes Tlv(uint8_t tag, const Bytes& content)
{
    // The length takes its shortest form: 5 octets give 05, 200 give 81 C8, 300 give 82 01 2C. Two
    // length octets are the most written here, so content must stay below 65536 octets.
    Bytes out{tag};
    const size_t n = content.size();
    if (n < 0x80)
        out.push_back(static_cast<uint8_t>(n));
    else if (n < 0x100)
        out.insert(out.end(), {0x81, static_cast<uint8_t>(n)});
    else
        out.insert(out.end(), {0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes Int(int64_t v)
{
    Bytes be;
    for (int shift = 56; shift >= 0; shift -= 8)
        be.push_back(static_cast<uint8_t>(static_cast<uint64_t>(v) >> shift));
    // Shortest two's complement: drop leading octets that only repeat the sign.
    size_t i = 0;
    // The bound keeps at least one octet, so 0 ends as a single 00. 35999 is 8C 9F but keeps one
    // leading 00, as 8C at the front would read as negative; -5 shrinks to FB.
    while (i + 1 < be.size() && ((be[i] == 0x00 && !(be[i + 1] & 0x80)) || (be[i] == 0xFF && (be[i + 1] & 0x80))))
        ++i;
    return Tlv(0x02, Bytes(be.begin() + static_cast<long>(i), be.end()));
}

Bytes Octets(const Bytes& b)
{
    return Tlv(0x04, b);
}

const Bytes kNull{0x05, 0x00};

// 1.3.6.1.4.1.1206.4.2.7 followed by `arcs` (each below 128).
Bytes Cctv(std::initializer_list<uint8_t> arcs)
{
    // The first octet packs 1.3 as 40 * 1 + 3 = 0x2B. 1206 needs two groups of seven bits, 89 36,
    // where the high bit of 89 says that another octet follows.
    Bytes body{0x2B, 0x06, 0x01, 0x04, 0x01, 0x89, 0x36, 0x04, 0x02, 0x07};
    body.insert(body.end(), arcs.begin(), arcs.end());
    return Tlv(0x06, body);
}

struct Bind
{
    Bytes name;  // encoded OBJECT IDENTIFIER
    Bytes value; // encoded value
};

// A whole message: version 0, community, a PDU of `pduTag` (0xA0 get,
// 0xA2 get-response, 0xA3 set).
Bytes Message(const std::string& community, uint8_t pduTag, int64_t requestId, int64_t errorStatus,
              const std::vector<Bind>& binds)
{
    Bytes list;
    for (const Bind& b : binds)
    {
        Bytes one = Tlv(0x30, Cat({b.name, b.value}));
        list.insert(list.end(), one.begin(), one.end());
    }
    // The message is built from the inside out, since every enclosing length depends on finished
    // content. The third integer is the error index, left at 0 even in answers with an error
    // status.
    Bytes pdu = Tlv(pduTag, Cat({Int(requestId), Int(errorStatus), Int(0), Tlv(0x30, list)}));
    return Tlv(0x30, Cat({Int(0), Octets(Bytes(community.begin(), community.end())), pdu}));
}

// FCS-16 of RFC 1662, bit by bit.
uint16_t Fcs(const Bytes& text)
{
    // The start value, the reflected polynomial 0x8408 and the final inversion belong together;
    // changing one of them gives a different checksum.
    uint16_t fcs = 0xFFFF;
    for (uint8_t b : text)
    {
        fcs ^= b;
        for (int bit = 0; bit < 8; ++bit)
            fcs = (fcs & 1) ? static_cast<uint16_t>((fcs >> 1) ^ 0x8408) : static_cast<uint16_t>(fcs >> 1);
    }
    return static_cast<uint16_t>(~fcs);
}

// The station's address octets: 1 -> 85, 33 -> 05, 100 -> 03 11.
Bytes Station(uint32_t address)
{
    switch (address)
    {
    case 1:
        return {0x85};
    case 2:
        return {0x89};
    case 33:
        return {0x05};
    case 100:
        return {0x03, 0x11};
    }
    ADD_FAILURE() << "no station octets for " << address;
    return {};
}

Bytes Frame(const Bytes& address, const Bytes& payload)
{
    Bytes text = Cat({address, {0x13, 0xC1}, payload});
    // The checksum is taken over the text before stuffing and goes out low octet first.
    const uint16_t fcs = Fcs(text);
    text.push_back(static_cast<uint8_t>(fcs & 0xFF));
    text.push_back(static_cast<uint8_t>(fcs >> 8));
    Bytes out{0x7E};
    // The checksum octets are stuffed too, so 7E appears only as the two flags: a 7E inside
    // becomes 7D 5E, and a 7D becomes 7D 5D.
    for (uint8_t b : text)
    {
        if (b == 0x7E || b == 0x7D)
            out.insert(out.end(), {0x7D, static_cast<uint8_t>(b ^ 0x20)});
        else
            out.push_back(b);
    }
    out.push_back(0x7E);
    return out;
}

// --- The camera's side ----------------------------------------------------

constexpr uint8_t kGet = 0xA0;
constexpr uint8_t kResponse = 0xA2;
constexpr uint8_t kSet = 0xA3;
const std::string kCommunity = "wobrix";

// Plays the camera by counting request ids in step with the client, both starting at 1.
// Expectations must therefore be built in the order in which the client sends, and a new client
// needs a new Camera. One extra or missing message would shift the ids of all later ones.
struct Camera
{
    CScriptedLink& script;
    uint32_t address = 1;
    std::string community = kCommunity;
    int64_t requestId = 0; // of the last request expected

    Bytes Request(uint8_t tag, const std::vector<Bind>& binds)
    {
        return Frame(Station(address), Message(community, tag, ++requestId, 0, binds));
    }
    Bytes Reply(const std::vector<Bind>& binds, int64_t errorStatus = 0)
    {
        // Takes the id of the latest Request, so it has to be called after the request it answers.
        return Frame(Station(address), Message(community, kResponse, requestId, errorStatus, binds));
    }
    // A request that the camera answers by echoing its bindings.
    void Echo(uint8_t tag, const std::vector<Bind>& binds)
    {
        // Expect(Request(...)) is evaluated before the argument of Answer, an order C++17
        // guarantees for chained calls, so Reply already sees the new id.
        script.Expect(Request(tag, binds)).Answer(Reply(binds), 20);
    }
};

std::vector<Bind> Motions(std::initializer_list<Bytes> values)
{
    std::vector<Bind> binds;
    // Values go to 4.1 up to 4.5 in the order pan, tilt, zoom, focus, iris. No axis can be skipped
    // here; a case that leaves one out spells out its bindings.
    uint8_t arc = 1;
    for (const Bytes& v : values)
        binds.push_back({Cctv({4, arc++}), Octets(v)});
    return binds;
}

// Both lists run in the order pan, tilt, zoom, focus, iris and may hold at most five values.
// Fields not listed keep the record's defaults.
S_CAMERA_POSITION Move(uint8_t mode, std::initializer_list<int32_t> axes, std::initializer_list<int32_t> speeds = {})
{
    S_CAMERA_POSITION r;
    r.mode = mode;
    r.deviceAddress = 1;
    int32_t* a[5] = {&r.pan, &r.tilt, &r.zoom, &r.focus, &r.iris};
    int32_t* s[5] = {&r.panSpeed, &r.tiltSpeed, &r.zoomSpeed, &r.focusSpeed, &r.irisSpeed};
    int i = 0;
    for (int32_t v : axes)
        *a[i++] = v;
    i = 0;
    for (int32_t v : speeds)
        *s[i++] = v;
    return r;
}

TEST(CNTCIPTelemetry, Moves)
{
    // In mode 0 an axis at rest is sent as the single octet 0, and a moving one as 3 followed by a
    // signed speed.
    const Bytes stop{0};
    struct Case
    {
        const char* name;
        S_CAMERA_POSITION record;
        std::vector<Bind> binds;
    };
    // Speed 10 to the left is -10, or F6, and 200 is cut to 127, or 7F. The iris has the opposite
    // sign: opening at 10 sends F6, closing sends 0A. In mode 7 a value is 2, then 5 (0x85 for
    // tilt), then two position octets, high first for pan, tilt and zoom, low first for focus and
    // iris. Pan 40000 is cut to 35999, or 8C 9F, and zoom 70000 to 65535.
    const Case cases[] = {
        {"pan left at 10", Move(0, {-1, 0, 0, 0, 0}, {10}), Motions({{3, 0xF6}, stop, stop, stop, stop})},
        {"pan right at 200 is clamped", Move(0, {1, 0, 0, 0, 0}, {200}), Motions({{3, 0x7F}, stop, stop, stop, stop})},
        {"tilt up and zoom in", Move(0, {0, 1, 1, 0, 0}, {0, 20, 5}), Motions({stop, {3, 20}, {3, 5}, stop, stop})},
        {"focus near", Move(0, {0, 0, 0, -1, 0}, {0, 0, 0, 1}), Motions({stop, stop, stop, {3, 0xFF}, stop})},
        {"iris open at 10", Move(0, {0, 0, 0, 0, 1}, {0, 0, 0, 0, 10}), Motions({stop, stop, stop, stop, {3, 0xF6}})},
        {"iris close at 10", Move(0, {0, 0, 0, 0, -1}, {0, 0, 0, 0, 10}), Motions({stop, stop, stop, stop, {3, 10}})},
        {"pan value 2 binds no pan", Move(0, {2, 0, 0, 0, 0}),
         {{Cctv({4, 2}), Octets(stop)}, {Cctv({4, 3}), Octets(stop)}, {Cctv({4, 4}), Octets(stop)},
          {Cctv({4, 5}), Octets(stop)}}},
        {"absolute 0x1234", Move(7, {0x1234, 0x1234, 0x1234, 0x1234, 0x1234}),
         Motions({{2, 5, 0x12, 0x34}, {2, 0x85, 0x12, 0x34}, {2, 5, 0x12, 0x34}, {2, 5, 0x34, 0x12}, {2, 5, 0x34, 0x12}})},
        {"absolute home binds every axis", Move(7, {0, 0, 0, 0, 0}),
         Motions({{2, 5, 0, 0}, {2, 0x85, 0, 0}, {2, 5, 0, 0}, {2, 5, 0, 0}, {2, 5, 0, 0}})},
        {"absolute pan 40000 is clamped", Move(7, {40000, 0, 70000, 0, 0}),
         Motions({{2, 5, 0x8C, 0x9F}, {2, 0x85, 0, 0}, {2, 5, 0xFF, 0xFF}, {2, 5, 0, 0}, {2, 5, 0, 0}})},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Ntcip t;
        Camera cam{t.Script()};
        cam.Echo(kSet, c.binds);
        EXPECT_TRUE(t.SetCameraPos(c.record)) << t.GetLastError();
        EXPECT_EQ(t.GetLastError(), 0);
        EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
    }
}

TEST(CNTCIPTelemetry, WrongModeSendsNothing)
{
    TraceCapture trace;
    Ntcip t;
    EXPECT_FALSE(t.SetCameraPos(Move(2, {1, 0, 0, 0, 0})));
    EXPECT_NE(trace.Find("Incorrect SetCameraPos mode (2)"), "");
    EXPECT_TRUE(t.Script().Sent().empty());
}

TEST(CNTCIPTelemetry, PositionOfEachStation)
{
    for (uint32_t address : {1u, 33u, 100u})
    {
        SCOPED_TRACE(address);
        Ntcip t;
        Camera cam{t.Script(), address};
        std::vector<Bind> ask, answer;
        // 35999 and 65535 have the top bit of their 16 bits set, so each travels with a leading 00
        // and has to come back positive.
        const int32_t values[5] = {35999, 9000, 65535, 0, 300};
        for (uint8_t arc = 6; arc <= 10; ++arc)
        {
            // Positions are read from 4.6 to 4.10, five arcs above the motion objects 4.1 to 4.5,
            // in the same axis order.
            ask.push_back({Cctv({4, arc}), kNull});
            answer.push_back({Cctv({4, arc}), Int(values[arc - 6])});
        }
        t.Script().Expect(cam.Request(kGet, ask)).Answer(cam.Reply(answer), 30);
        S_CAMERA_POSITION r;
        r.deviceAddress = address;
        ASSERT_TRUE(t.GetCameraPos(r)) << t.GetLastError();
        EXPECT_EQ(r.pan, 35999);
        EXPECT_EQ(r.tilt, 9000);
        EXPECT_EQ(r.zoom, 65535);
        EXPECT_EQ(r.focus, 0);
        EXPECT_EQ(r.iris, 300);
        EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
    }
}

TEST(CNTCIPTelemetry, StopAll)
{
    for (uint32_t address : {1u, 100u})
    {
        SCOPED_TRACE(address);
        Ntcip t;
        Camera cam{t.Script(), address};
        const Bytes stop{0};
        cam.Echo(kSet, Motions({stop, stop, stop, stop, stop}));
        t.StopAll(static_cast<uint8_t>(address));
        EXPECT_EQ(t.GetLastError(), 0);
        EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
    }
}

TEST(CNTCIPTelemetry, CameraPresets)
{
    TraceCapture trace;
    Ntcip t;
    Camera cam{t.Script()};
    // An index of -1 asks for a new number, which CreatePreset writes into the record; the other
    // values used here name the preset to recall or delete.
    auto preset = [](int32_t index)
    {
        S_CAMERA_POSITION r;
        r.deviceAddress = 1;
        r.presetIndex() = index;
        return r;
    };
    // Stored without awaiting an answer; each new preset gets its own number.
    t.Script().Expect(cam.Request(kSet, {{Cctv({3, 2}), Int(1)}}));
    // Object 3.2 takes the number to store, 3.1 further down the number to recall. No answer is
    // scripted for either, so the calls must succeed without one.
    t.Script().Expect(cam.Request(kSet, {{Cctv({3, 2}), Int(2)}}));
    S_CAMERA_POSITION first = preset(-1), second = preset(-1);
    ASSERT_TRUE(t.CreatePreset(first));
    ASSERT_TRUE(t.CreatePreset(second));
    EXPECT_EQ(first.presetIndex(), 1);
    EXPECT_EQ(second.presetIndex(), 2);

    t.Script().Expect(cam.Request(kSet, {{Cctv({3, 1}), Int(2)}}));
    S_CAMERA_POSITION go = preset(2);
    EXPECT_TRUE(t.SetPreset(go));
    // This check has to come before the recall of 200, whose warning contains the same words.
    EXPECT_EQ(trace.Find("not found"), "");

    // An unknown number is tried anyway.
    t.Script().Expect(cam.Request(kSet, {{Cctv({3, 1}), Int(200)}}));
    S_CAMERA_POSITION unknown = preset(200);
    EXPECT_TRUE(t.SetPreset(unknown));
    EXPECT_NE(trace.Find("CNTCIPTelemetry warning: preset index: 200 not found for device: 1. Trying to set anyway."),
              "");

    // Deleting sends nothing and frees the number for the next preset.
    S_CAMERA_POSITION gone = preset(1);
    EXPECT_TRUE(t.DeletePreset(gone));
    // The freed 1 is handed out ahead of the unused 3. This is the fifth request; had the deletion
    // sent a message, the ids would no longer match.
    t.Script().Expect(cam.Request(kSet, {{Cctv({3, 2}), Int(1)}}));
    S_CAMERA_POSITION again = preset(-1);
    ASSERT_TRUE(t.CreatePreset(again));
    EXPECT_EQ(again.presetIndex(), 1);
    EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
}

TEST(CNTCIPTelemetry, ProgramPresets)
{
    // With false, the camera's own preset objects are not used: creating a preset reads the
    // current position, and recalling it sends that position as an absolute move.
    Ntcip t(false);
    Camera cam{t.Script()};
    std::vector<Bind> ask, answer;
    for (uint8_t arc = 6; arc <= 10; ++arc)
    {
        ask.push_back({Cctv({4, arc}), kNull});
        // Pan is 0x0102 so that its two octets differ and a swap would show in the recall below.
        answer.push_back({Cctv({4, arc}), Int(arc == 6 ? 0x0102 : 0)});
    }
    t.Script().Expect(cam.Request(kGet, ask)).Answer(cam.Reply(answer), 10);
    S_CAMERA_POSITION shot;
    shot.deviceAddress = 1;
    ASSERT_TRUE(t.CreatePreset(shot));
    EXPECT_EQ(shot.pan, 0x0102);
    cam.Echo(kSet, Motions({{2, 5, 1, 2}, {2, 0x85, 0, 0}, {2, 5, 0, 0}, {2, 5, 0, 0}, {2, 5, 0, 0}}));
    ASSERT_TRUE(t.SetPreset(shot));
    EXPECT_TRUE(t.DeletePreset(shot));
    EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
}

TEST(CNTCIPTelemetry, CameraMenu)
{
    struct Case
    {
        uint8_t mode;
        uint8_t arc;
        uint8_t value;
    };
    // Modes 10 and 11 write to object 11.1, modes 12 and 13 to 11.2. The value goes out as an
    // octet string of one octet, not as an INTEGER.
    const Case cases[] = {{10, 1, 30}, {11, 1, 0}, {12, 2, 2}, {13, 2, 1}};
    Ntcip t;
    Camera cam{t.Script()};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(static_cast<int>(c.mode));
        t.Script().Expect(cam.Request(kSet, {{Cctv({11, c.arc}), Octets({c.value})}}));
        S_CAMERA_POSITION r;
        r.deviceAddress = 1;
        r.mode = c.mode;
        EXPECT_TRUE(t.CameraMenuControl(r));
    }
    for (uint8_t mode = 14; mode <= 17; ++mode)
    {
        S_CAMERA_POSITION r;
        r.deviceAddress = 1;
        r.mode = mode;
        EXPECT_FALSE(t.CameraMenuControl(r)) << static_cast<int>(mode);
    }
    EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
}

TEST(CNTCIPTelemetry, AuxiliaryOutputs)
{
    Ntcip t;
    Camera cam{t.Script()};
    t.Script().Expect(cam.Request(kGet, {{Cctv({5, 2}), kNull}})).Answer(cam.Reply({{Cctv({5, 2}), Octets({0x05})}}), 10);
    S_AUX_STATE aux;
    aux.deviceAddress = 1;
    aux.switchOn = 1;
    ASSERT_TRUE(t.GetAuxState(aux));
    EXPECT_EQ(aux.switchOn, 0);
    EXPECT_EQ(aux.mask, 0x05);
    // Switching two outputs one after the other keeps the first change.
    cam.Echo(kSet, {{Cctv({5, 1}), Octets({0x07, 0x80})}});
    // The query left 05. Switching on mask 02 gives 05 | 02 = 07, and switching off mask 01 then
    // gives 07 & ~01 = 06. Starting again from the 05 read from the camera would give 04 and lose
    // the first change.
    cam.Echo(kSet, {{Cctv({5, 1}), Octets({0x06, 0x80})}});
    S_AUX_STATE on{1, 0x02, {}, 1};
    S_AUX_STATE off{0, 0x01, {}, 1};
    EXPECT_TRUE(t.SetAuxState(on));
    EXPECT_TRUE(t.SetAuxState(off));
    EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
}

TEST(CNTCIPTelemetry, CommunityFromSettings)
{
    NtcipSettings settings;
    settings.cameraCommunity = "site-7";
    Ntcip t(true, settings.cameraCommunity);
    Camera cam{t.Script()};
    cam.community = "site-7";
    cam.Echo(kSet, Motions({{0}, {0}, {0}, {0}, {0}}));
    t.StopAll(1);
    EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
}

TEST(CNTCIPTelemetry, FailedExchanges)
{
    const Bytes stop{0};
    const std::vector<Bind> binds = Motions({stop, stop, stop, stop, stop});
    struct Case
    {
        const char* name;
        // The camera's answer to the stop request (request-id 1), if any.
        std::vector<Bytes> answer;
        // 3 stands for no complete answer received, 4 for a complete one that was refused.
        int lastError;
        const char* log;
    };
    const Bytes good = Frame(Station(1), Message(kCommunity, kResponse, 1, 0, binds));
    Bytes badFcs = good;
    badFcs[badFcs.size() - 2] ^= 0x40;
    // The malformed message has a correct frame and checksum but opens with 31 instead of the
    // SEQUENCE tag 30, so the refusal has to come from decoding the message. The last row starts
    // with 30 but contains two flags; it counts as received and is refused by the parser, hence 4
    // and not 3.
    const Case cases[] = {
        {"silent camera", {}, 3, "ERROR: Cannot receive response"},
        {"no closing flag", {Bytes(good.begin(), good.end() - 1)}, 3, "[NOT COMPLETE ANSWER] Lack of stop delimiter"},
        {"device error", {Frame(Station(1), Message(kCommunity, kResponse, 1, 5, binds))}, 4,
         "Remote device answered an error 5"},
        {"another station", {Frame(Station(2), Message(kCommunity, kResponse, 1, 0, binds))}, 4,
         "wrong camera address: 137"},
        {"bad FCS", {badFcs}, 4, "wrong camera address: 0"},
        {"malformed message", {Frame(Station(1), {0x31, 0x03, 0x02, 0x01, 0x00})}, 4, ""},
        {"not a frame", {{0x30, 0x7E, 0x7E}}, 4, "Cannot decode PMPP frame"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TraceCapture trace;
        Ntcip t;
        t.SetLogLevel(4);
        Camera cam{t.Script()};
        t.Script().Expect(cam.Request(kSet, binds));
        for (const Bytes& a : c.answer)
            t.Script().Answer(a, 15);
        EXPECT_FALSE(t.SetCameraPos(Move(0, {0, 0, 0, 0, 0})));
        EXPECT_EQ(t.GetLastError(), c.lastError);
        if (*c.log)
        {
            EXPECT_NE(trace.Find(c.log), "") << c.log;
        }
        EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
    }
}

TEST(CNTCIPTelemetry, AnswerTraceHidesCommunity)
{
    TraceCapture trace;
    Ntcip t;
    Camera cam{t.Script()};
    cam.Echo(kSet, Motions({{0}, {0}, {0}, {0}, {0}}));
    t.StopAll(1);
    const std::string line = trace.Find("CNTCIPTelemetry::ReceiveResponce> Receive ");
    // The two checks below depend on this one, because a line that was not logged would not show
    // the community either.
    ASSERT_NE(line, "");
    // Tag and length stay readable while each of the six community octets becomes **. The octets
    // 77 6F 62 72 69 78 are wobrix in hex.
    EXPECT_NE(line.find("04 06 ** ** ** ** ** ** "), std::string::npos) << line;
    EXPECT_EQ(line.find("77 6F 62 72 69 78"), std::string::npos) << line;
}

TEST(CNTCIPTelemetry, BareMessagesWithoutFraming)
{
    // No community is given, so the default one is expected. The last argument turns framing off,
    // which is why the script uses bare messages here.
    Ntcip t(true, std::nullopt, false);
    const Bytes stop{0};
    const std::vector<Bind> binds = Motions({stop, stop, stop, stop, stop});
    t.Script()
        .Expect(Message(kCommunity, kSet, 1, 0, binds))
        .Answer(Message(kCommunity, kResponse, 1, 0, binds), 10);
    t.StopAll(1);
    EXPECT_EQ(t.GetLastError(), 0);
    EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
}

TEST(CNTCIPTelemetry, QueriesWithoutTheirValuesFail)
{
    std::vector<Bind> ask;
    for (uint8_t arc = 6; arc <= 10; ++arc)
        ask.push_back({Cctv({4, arc}), kNull});
    struct Case
    {
        const char* name;
        bool outputs;
        std::vector<Bind> answer;
    };
    // Each answer is well formed and has error status 0, yet the call must fail with 4 because the
    // value asked for is missing. The outputs count only as an octet string with at least one
    // octet.
    const Case cases[] = {
        {"position answer without bindings", false, {}},
        {"outputs answer without bindings", true, {}},
        {"outputs answer with an empty string", true, {{Cctv({5, 2}), Octets({})}}},
        {"outputs answer with a number", true, {{Cctv({5, 2}), Int(5)}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Ntcip t;
        Camera cam{t.Script()};
        const std::vector<Bind> request = c.outputs ? std::vector<Bind>{{Cctv({5, 2}), kNull}} : ask;
        t.Script().Expect(cam.Request(kGet, request)).Answer(cam.Reply(c.answer), 10);
        S_CAMERA_POSITION r;
        r.deviceAddress = 1;
        // 77 is a marker: a failed position query must leave the old value in the record.
        r.pan = 77;
        S_AUX_STATE aux;
        aux.deviceAddress = 1;
        EXPECT_FALSE(c.outputs ? t.GetAuxState(aux) : t.GetCameraPos(r));
        EXPECT_EQ(t.GetLastError(), 4);
        EXPECT_EQ(r.pan, 77);
        EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
    }
}

TEST(CNTCIPTelemetry, ExchangeRefusals)
{
    Ntcip t;
    NTCIPParamMap empty;
    int status = 0;
    EXPECT_FALSE(t.ProcessCommand(empty, &status, ntcipSetRequest, 1, true));
    NTCIPParamMap one;
    one[NTCIPObjects::Cctv({4, 1})].bytes = {0};
    // Kind 3 is refused like the empty map, before a message is numbered: the next exchange still
    // carries id 1.
    EXPECT_FALSE(t.ProcessCommand(one, &status, 3, 1, true));
    EXPECT_TRUE(t.Script().Sent().empty());

    // Address 0 keeps the station of the last exchange.
    Camera cam{t.Script(), 100};
    cam.Echo(kSet, Motions({{0}, {0}, {0}, {0}, {0}}));
    t.StopAll(100);
    // The frame is for station 100 although the call passes 0. No answer is scripted, since the
    // final false tells ProcessCommand not to wait for one.
    t.Script().Expect(cam.Request(kSet, {{Cctv({4, 1}), Octets({0})}}));
    EXPECT_TRUE(t.ProcessCommand(one, &status, ntcipSetRequest, 0, false));
    // 0xA1 is the get-next request. The value arrives as 02 01 FB and replaces the default entry
    // in the map.
    t.Script().Expect(cam.Request(0xA1, {{Cctv({4, 6}), kNull}})).Answer(cam.Reply({{Cctv({4, 6}), Int(-5)}}), 10);
    NTCIPParamMap next;
    next[NTCIPObjects::Cctv({4, 6})] = NTCIPParam();
    EXPECT_TRUE(t.ProcessCommand(next, &status, ntcipGetNextRequest, 100, true));
    EXPECT_EQ(next[NTCIPObjects::Cctv({4, 6})].number, -5);
    EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
}

TEST(CNTCIPTelemetry, LinkTracesHideTheCommunity)
{
    Ntcip t(true, std::string("site-7"));
    // The scripted link was put in after construction and opened since.
    EXPECT_EQ(t.Script().TraceSecret(), "site-7");
}
} // namespace
