// BBV frames (XOR checksum, 0xBF trailer), the 10-bit position answer and
// the position-keyed preset scheme with its table file.
#include "telemetry/CBBVTelemetry.h"

#include "tests/support/TempDir.h"
#include "tests/telemetry/support/ScriptedProtocol.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;

// The BBV checksum computed independently: XOR of every byte before it.
Bytes WithXor(Bytes frame)
{
    uint8_t x = 0;
    for (uint8_t b : frame)
        x ^= b;
    frame.push_back(x);
    return frame;
}

Bytes Command(uint8_t address, uint8_t c1, uint8_t c2, uint8_t d1, uint8_t d2)
{
    return WithXor({0xB0, address, c1, c2, d1, d2, 0xBF});
}

Bytes PositionAnswer(uint8_t address, int pan, int tilt, int zoom, int focus)
{
    Bytes a = {0xB0, address};
    for (int v : {pan, tilt, zoom, focus})
    {
        a.push_back(static_cast<uint8_t>(v >> 7));
        a.push_back(static_cast<uint8_t>(v & 0x7F));
    }
    a.push_back(0xBF);
    return WithXor(a);
}

// A BBV telemetry whose table files live in a folder of the test.
class Bbv : public ScriptedProtocol<CBBVTelemetry>
{
public:
    explicit Bbv(const TempDir& dir) { m_indexFilePath = dir.File("presets"); }
};

S_CAMERA_POSITION Record(uint32_t address)
{
    S_CAMERA_POSITION r;
    r.deviceAddress = address;
    return r;
}

struct FrameCase
{
    const char* name;
    std::function<bool(CBBVTelemetry&)> operation;
    std::vector<Bytes> frames;
};

const FrameCase kFrameCases[] = {
    {"StopAll", [](CBBVTelemetry& t) { t.StopAll(1); return t.GetLastError() == 0; },
     {{0xB0, 0x01, 0x00, 0x00, 0x00, 0x00, 0xBF, 0x0E}}},
    {"PanLeft",
     [](CBBVTelemetry& t)
     {
         S_CAMERA_POSITION r = Record(1);
         r.pan = -1;
         r.panSpeed = 0x40;
         r.tiltSpeed = 99; // clamped to 64
         return t.SetCameraPos(r);
     },
     {Command(1, 0x00, 0x04, 0x40, 0x40)}},
    {"FocusFarBeforeFocusNear",
     [](CBBVTelemetry& t)
     {
         S_CAMERA_POSITION r = Record(2);
         r.focus = 1;
         return t.SetCameraPos(r);
     },
     {Command(2, 0x02, 0x00, 0x00, 0x00)}},
    {"ZoomWideIrisClose",
     [](CBBVTelemetry& t)
     {
         S_CAMERA_POSITION r = Record(2);
         r.zoom = -1;
         r.iris = -1;
         return t.SetCameraPos(r);
     },
     {Command(2, 0x08, 0x40, 0x00, 0x00)}},
    {"AuxOnGoesToTheRequestedHead", [](CBBVTelemetry& t) { return t.SetAuxOutputs(0x02, 3); },
     {Command(3, 0x00, 0x09, 0x00, 0x02)}},
    {"CreatePresetWithoutFeedback",
     [](CBBVTelemetry& t)
     {
         S_CAMERA_POSITION r = Record(1);
         return t.CreatePreset(r) && r.presetIndex() == 1;
     },
     {Command(1, 0x00, 0x03, 0x00, 0x01)}},
};

class BbvFrames : public ::testing::TestWithParam<FrameCase>
{
};

TEST_P(BbvFrames, SendsTheFrame)
{
    const FrameCase& c = GetParam();
    TempDir dir;
    Bbv t(dir);
    t.SetFeedbackDisabled(true);
    for (const Bytes& f : c.frames)
        t.Script().Expect(f);
    EXPECT_TRUE(c.operation(t));
    EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
}

INSTANTIATE_TEST_SUITE_P(Cases, BbvFrames, ::testing::ValuesIn(kFrameCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BbvQuery, AnswerBeginningWithB0IsDecoded)
{
    TempDir dir;
    Bbv t(dir);
    EXPECT_EQ(t.GetProtocolName(), "\"BBV\" Extended Protocol");
    Bytes answer = WithXor({0xB0, 0x01, 0x03, 0x10, 0x00, 0x7F, 0x01, 0x00, 0x00, 0x05, 0xBF});
    EXPECT_EQ(answer, PositionAnswer(1, 400, 127, 128, 5));
    t.Script().Expect(Command(1, 0x00, 0x03, 0x00, 0x63)).Answer(answer, 5);
    S_CAMERA_POSITION r = Record(1);
    ASSERT_TRUE(t.GetCameraPos(r)) << t.GetLastError();
    EXPECT_EQ(r.pan, 1600);
    EXPECT_EQ(r.tilt, 508);
    EXPECT_EQ(r.zoom, 512);
    EXPECT_EQ(r.focus, 20);
}

TEST(BbvQuery, WrongChecksumFails)
{
    TempDir dir;
    Bbv t(dir);
    Bytes answer = PositionAnswer(1, 400, 127, 128, 5);
    answer.back() ^= 1;
    t.Script().Expect(Command(1, 0x00, 0x03, 0x00, 0x63)).Answer(answer, 5);
    S_CAMERA_POSITION r = Record(1);
    EXPECT_FALSE(t.GetCameraPos(r));
    EXPECT_EQ(t.GetLastError(), 4);
}

struct PresetCase
{
    const char* name;
    const char* table; // the table file before
    int pan, tilt, zoom; // position the head answers (10-bit)
    bool result;
    int number;     // number sent, 0 none
    int storedZoom; // zoom of the new entry (times 4 plus raises)
    const char* after;
};

const PresetCase kPresetCases[] = {
    {"FirstGetsOne", "", 10, 20, 30, true, 1, 120, "1 1 40 80 120 0\n"},
    {"FillsTheFirstGap", "1 1 0 0 0 0\n1 2 4 0 0 0\n1 5 8 0 0 0\n", 10, 20, 30, true, 3, 120,
     "1 1 0 0 0 0\n1 2 4 0 0 0\n1 3 40 80 120 0\n1 5 8 0 0 0\n"},
    {"SamePositionRaisesZoom", "1 1 40 80 120 0\n1 2 40 80 121 0\n", 10, 20, 30, true, 3, 122,
     "1 1 40 80 120 0\n1 2 40 80 121 0\n1 3 40 80 122 0\n"},
    {"OtherHeadsAreApart", "2 1 40 80 120 0\n", 10, 20, 30, true, 1, 120, "1 1 40 80 120 0\n2 1 40 80 120 0\n"},
};

class BbvPresets : public ::testing::TestWithParam<PresetCase>
{
};

TEST_P(BbvPresets, NumbersAndStores)
{
    const PresetCase& c = GetParam();
    TempDir dir;
    WriteFileText(dir.File("presets.bbv"), c.table);
    {
        Bbv t(dir);
        ASSERT_TRUE(t.LoadPresetIndex(dir.File("presets")));
        t.Script().Expect(Command(1, 0x00, 0x03, 0x00, 0x63)).Answer(PositionAnswer(1, c.pan, c.tilt, c.zoom, 0), 5);
        if (c.number)
            t.Script().Expect(Command(1, 0x00, 0x03, 0x00, static_cast<uint8_t>(c.number)));
        S_CAMERA_POSITION r = Record(1);
        EXPECT_EQ(t.CreatePreset(r), c.result);
        EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
        if (c.result)
        {
            EXPECT_EQ(r.zoom, c.storedZoom);
            EXPECT_EQ(r.pan, c.pan * 4);
        }
    }
    EXPECT_EQ(ReadFileText(dir.File("presets.bbv")), c.after);
}

INSTANTIATE_TEST_SUITE_P(Cases, BbvPresets, ::testing::ValuesIn(kPresetCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BbvPresets, FullTableRefusesCreation)
{
    TempDir dir;
    std::string table;
    for (int n = 1; n <= 32; ++n)
        table += "1 " + std::to_string(n) + " " + std::to_string(n) + " 0 0 0\n";
    WriteFileText(dir.File("presets.bbv"), table);
    Bbv t(dir);
    ASSERT_TRUE(t.LoadPresetIndex(dir.File("presets")));
    t.Script().Expect(Command(1, 0x00, 0x03, 0x00, 0x63)).Answer(PositionAnswer(1, 100, 0, 0, 0), 5);
    S_CAMERA_POSITION r = Record(1);
    EXPECT_FALSE(t.CreatePreset(r));
    EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
}

TEST(BbvPresets, SetAndDeleteFindThePresetByPosition)
{
    TempDir dir;
    WriteFileText(dir.File("presets.bbv"), "1 4 40 80 120 12\n");
    Bbv t(dir);
    ASSERT_TRUE(t.LoadPresetIndex(dir.File("presets")));
    S_CAMERA_POSITION r = Record(1);
    r.pan = 40;
    r.tilt = 80;
    r.zoom = 120;
    t.Script().Expect(Command(1, 0x00, 0x07, 0x00, 0x04));
    ASSERT_TRUE(t.SetPreset(r));
    EXPECT_EQ(r.focus, 12);
    t.Script().Expect(Command(1, 0x00, 0x05, 0x00, 0x04));
    ASSERT_TRUE(t.DeletePreset(r));
    EXPECT_TRUE(t.Presets().at(1).empty());
    EXPECT_FALSE(t.SetPreset(r)); // gone
    EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
}

TEST(BbvPresetFile, ParserStopsAtGarbageAndSkipsBadDevices)
{
    struct Case
    {
        const char* name;
        const char* text;
        const char* formatted;
    };
    const Case cases[] = {
        {"Empty", "", ""},
        {"Two", "3 1 2 3 4 5\n1 9 -1 0 0 0\n", "1 9 -1 0 0 0\n3 1 2 3 4 5\n"},
        {"TruncatedGroup", "1 1 2 3 4 5\n1 2 3", "1 1 2 3 4 5\n"},
        {"Garbage", "1 1 2 3 4 5\nx 1 1 1 1 1\n1 2 0 0 0 0\n", "1 1 2 3 4 5\n"},
        {"DeviceTooLarge", "256 1 0 0 0 0\n1 1 0 0 0 0\n", "1 1 0 0 0 0\n"},
        {"ValueTooLarge", "1 1 99999999999 0 0 0\n", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CBBVTelemetry::PresetTable table;
        CBBVTelemetry::ParsePresetTable(c.text, table);
        EXPECT_EQ(CBBVTelemetry::FormatPresetTable(table), c.formatted);
    }
}

} // namespace
