// The binary telemetry: which frames each operation sends in which order,
// how answers are awaited and judged, and what the last error says,
// against the scripted link.
#include "telemetry/CBinaryTelemetry.h"

#include "tests/telemetry/support/TestTelemetry.h"
#include "tests/telemetry/support/TraceCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;
using CT = CBinaryTelemetry;

const char kPrefix[] = "COM:'1:9600:8:'N':1>";

// Every identifier sends one byte, its own number, and awaits nothing.
void RegisterOneByteCommands(CBinaryTelemetry& t)
{
    for (int id = 1; id < CT::ccCount; ++id)
        t.RegisterCommand(id, ("PB(" + std::to_string(id) + ")").c_str(), "");
}

struct AxisCase
{
    const char* name;
    uint8_t mode;
    int32_t pan, tilt, zoom, focus, iris;
    bool ok;
    std::vector<int> sent;
};

const AxisCase kAxisCases[] = {
    {"StopSendsBothStopsPerAxis",
     0,
     0,
     0,
     0,
     0,
     0,
     true,
     {CT::ccPanLeftStop, CT::ccPanRightStop, CT::ccTiltUpStop, CT::ccTiltDownStop, CT::ccZoomTelephotoStop,
      CT::ccZoomWideStop, CT::ccFocusNearStop, CT::ccFocusFarStop, CT::ccIrisOpenStop, CT::ccIrisCloseStop}},
    {"PanLeft", 0, -1, 2, 2, 2, 2, true, {CT::ccPanLeftStart}},
    {"PanRight", 0, 1, 2, 2, 2, 2, true, {CT::ccPanRightStart}},
    {"TiltDown", 0, 2, -1, 2, 2, 2, true, {CT::ccTiltDownStart}},
    {"TiltUp", 0, 2, 1, 2, 2, 2, true, {CT::ccTiltUpStart}},
    {"ZoomWide", 0, 2, 2, -1, 2, 2, true, {CT::ccZoomWideStart}},
    {"ZoomTele", 0, 2, 2, 1, 2, 2, true, {CT::ccZoomTelephotoStart}},
    {"FocusNear", 0, 2, 2, 2, -1, 2, true, {CT::ccFocusNearStart}},
    {"FocusFar", 0, 2, 2, 2, 1, 2, true, {CT::ccFocusFarStart}},
    {"IrisClose", 0, 2, 2, 2, 2, -1, true, {CT::ccIrisCloseStart}},
    {"IrisOpen", 0, 2, 2, 2, 2, 1, true, {CT::ccIrisOpenStart}},
    {"PanOfTwoSendsNothingForPan", 0, 2, 0, 2, 2, 2, true, {CT::ccTiltUpStop, CT::ccTiltDownStop}},
    {"IrisOutOfRangeStillMovesTheOthers",
     0,
     1,
     -1,
     0,
     0,
     5,
     true,
     {CT::ccPanRightStart, CT::ccTiltDownStart, CT::ccZoomTelephotoStop, CT::ccZoomWideStop,
      CT::ccFocusNearStop, CT::ccFocusFarStop}},
    {"AbsoluteMode1", 1, 100, 200, 300, 400, 0, true, {CT::ccSetCameraPos}},
    {"AbsoluteMode7", 7, 100, 200, 300, 400, 0, true, {CT::ccSetCameraPos}},
    {"WrongModeSendsNothing", 2, 0, 0, 0, 0, 0, false, {}},
};

class RequestOrder : public ::testing::TestWithParam<AxisCase>
{
};

TEST_P(RequestOrder, PerAxis)
{
    const AxisCase& c = GetParam();
    TraceCapture trace;
    CTestTelemetry t;
    RegisterOneByteCommands(t);
    ASSERT_TRUE(t.OpenDefault());
    for (int id : c.sent)
        t.Script().Expect({static_cast<uint8_t>(id)});
    S_CAMERA_POSITION r;
    r.mode = c.mode;
    r.pan = c.pan;
    r.tilt = c.tilt;
    r.zoom = c.zoom;
    r.focus = c.focus;
    r.iris = c.iris;
    r.deviceAddress = 3;
    EXPECT_EQ(t.SetCameraPos(r), c.ok);
    EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
    if (!c.ok)
    {
        auto line = trace.Find("Incorrect SetCameraPos mode");
        EXPECT_EQ(line, std::string(kPrefix) + " Incorrect SetCameraPos mode (2)");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RequestOrder, ::testing::ValuesIn(kAxisCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RequestOrder, MovementStatesReachTheContext)
{
    CTestTelemetry t;
    RegisterOneByteCommands(t);
    ASSERT_TRUE(t.OpenDefault());
    S_CAMERA_POSITION r;
    r.pan = -1;
    r.tilt = 1;
    r.zoom = -1;
    r.focus = 1;
    r.iris = -1;
    r.deviceAddress = 4;
    for (int id : {CT::ccPanLeftStart, CT::ccTiltUpStart, CT::ccZoomWideStart, CT::ccFocusFarStart,
                   CT::ccIrisCloseStart})
        t.Script().Expect({static_cast<uint8_t>(id)});
    ASSERT_TRUE(t.SetCameraPos(r));
    TelemetryContext* c = t.GetContext(4);
    EXPECT_EQ(c->panStatus, 1);
    EXPECT_EQ(c->tiltStatus, 3);
    EXPECT_EQ(c->zoomStatus, 5);
    EXPECT_EQ(c->focusStatus, 8);
    EXPECT_EQ(c->irisStatus, 10);
}

TEST(RequestOrder, SpeedsAndPositionsAreClamped)
{
    CTestTelemetry t;
    t.RegisterCommand(CT::ccPanLeftStart, "PB(PAN_SPEED)", "");
    t.RegisterCommand(CT::ccSetCameraPos, "PW(PAN_VALUE);PW(TILT_VALUE)", "");
    t.m_speedLimits[0] = {1, 63};
    t.m_positionLimits[0] = {0, 35999};
    t.m_positionLimits[1] = {100, 200};
    ASSERT_TRUE(t.OpenDefault());
    S_CAMERA_POSITION r;
    r.pan = -1;
    r.tilt = r.zoom = r.focus = r.iris = 2;
    r.panSpeed = 100;
    t.Script().Expect({63});
    ASSERT_TRUE(t.SetCameraPos(r));
    r.mode = 1;
    r.pan = 40000;
    r.tilt = 5;
    t.Script().Expect({0x8C, 0x9F, 0x00, 100});
    ASSERT_TRUE(t.SetCameraPos(r));
    EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
}

// StopAll to head 5 sends A0 05 and wants A1 05 back.
class Answers : public ::testing::Test
{
protected:
    void SetUp() override
    {
        t.RegisterCommand(CT::ccStopAll, "PB(0xA0);PB(DEVICE_ADDRESS)", "GB(0xA1);GB(5)");
        ASSERT_TRUE(t.OpenDefault());
    }
    TraceCapture trace;
    CTestTelemetry t;
};

TEST_F(Answers, MatchingAnswerSucceeds)
{
    t.Script().Expect({0xA0, 5}).Answer({0xA1, 5}, 20);
    t.StopAll(5);
    EXPECT_EQ(t.GetLastError(), 0);
    EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
}

TEST_F(Answers, FeedbackDisabledAwaitsNothing)
{
    ASSERT_TRUE(t.SetFeedbackDisabled(true));
    t.Script().Expect({0xA0, 5});
    uint64_t before = t.Script().NowMs();
    t.StopAll(5);
    EXPECT_EQ(t.GetLastError(), 0);
    EXPECT_EQ(t.Script().NowMs(), before);
}

TEST_F(Answers, SilenceIsCodeThree)
{
    t.Script().Expect({0xA0, 5});
    t.StopAll(5);
    EXPECT_EQ(t.GetLastError(), 3);
    auto lines = trace.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().text, std::string(kPrefix) + " ERROR: Cannot receive response");
    EXPECT_EQ(lines.back().level, 4);
}

struct AnswerCase
{
    const char* name;
    bool skipOtherHeads;
    std::vector<std::pair<Bytes, int>> answers; // bytes, milliseconds after the frame
    int lastError;
    std::vector<uint32_t> asked;
};

const AnswerCase kAnswerCases[] = {
    {"OtherHeadFailsUnlessSkipped", false, {{{0xA1, 3}, 10}, {{0xA1, 5}, 20}}, 4, {1}},
    {"OtherHeadSkipped", true, {{{0xA1, 3}, 10}, {{0xA1, 5}, 20}}, 0, {1}},
    {"WrongFirstByteNeverSkipped", true, {{{0xA2, 5}, 10}, {{0xA1, 5}, 20}}, 4, {0}},
    {"LastReadWaitsAtLeast100ms", true, {{{0xA1, 3}, 450}, {{0xA1, 5}, 530}}, 0, {1}},
    {"AnswerLaterThanTheLastReadIsLost", true, {{{0xA1, 3}, 450}, {{0xA1, 5}, 560}}, 3, {1}},
    {"TimeUsedUpBySkippedFrames", true, {{{0xA1, 3}, 200}, {{0xA1, 3}, 500}, {{0xA1, 5}, 510}}, 4, {1, 1}},
};

class AnswerTiming : public ::testing::TestWithParam<AnswerCase>
{
};

TEST_P(AnswerTiming, DecidesTheResult)
{
    const AnswerCase& c = GetParam();
    CTestTelemetry t;
    t.RegisterCommand(CT::ccStopAll, "PB(0xA0);PB(DEVICE_ADDRESS)", "GB(0xA1);GB(5)");
    t.skipOtherHeads = c.skipOtherHeads;
    ASSERT_TRUE(t.OpenDefault());
    t.Script().Expect({0xA0, 5});
    for (const auto& [bytes, after] : c.answers)
        t.Script().Answer(bytes, after);
    t.StopAll(5);
    EXPECT_EQ(t.GetLastError(), c.lastError);
    EXPECT_EQ(t.asked, c.asked);
}

INSTANTIATE_TEST_SUITE_P(Cases, AnswerTiming, ::testing::ValuesIn(kAnswerCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProcessCommands, NullRequestStopsTheQueueAndFreesIt)
{
    TraceCapture trace;
    CTestTelemetry t;
    RegisterOneByteCommands(t);
    ASSERT_TRUE(t.OpenDefault());
    S_CAMERA_POSITION r;
    RequestQueue queue;
    queue.push_back(t.MakeRequest(CT::ccStopAll, r));
    queue.push_back(t.MakeRequest(CT::ccUnnamed39 + 100, r));
    queue.push_back(t.MakeRequest(CT::ccPanRightStart, r));
    ASSERT_EQ(queue[1], nullptr);
    EXPECT_EQ(trace.Find("not registered"), "Command ccUnknown not registered");
    t.Script().Expect({CT::ccStopAll});
    EXPECT_FALSE(t.ProcessCommands(r, queue));
    EXPECT_EQ(t.GetLastError(), 1);
    EXPECT_TRUE(queue.empty());
    EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
    EXPECT_EQ(trace.Find("ERROR"), std::string(kPrefix) + " ERROR: Command not found");
}

TEST(ProcessCommands, KeptQueueRunsAgain)
{
    CTestTelemetry t;
    RegisterOneByteCommands(t);
    ASSERT_TRUE(t.OpenDefault());
    t.m_freeRequests = false;
    S_CAMERA_POSITION r;
    RequestQueue queue;
    queue.push_back(t.MakeRequest(CT::ccStopAll, r));
    t.Script().Expect({CT::ccStopAll}).Expect({CT::ccStopAll});
    EXPECT_TRUE(t.ProcessCommands(r, queue));
    EXPECT_EQ(queue.size(), 1u);
    EXPECT_TRUE(t.ProcessCommands(r, queue));
    EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
}

struct SizeCase
{
    const char* name;
    size_t commandBytes;
    size_t responseBytes;
    bool answered;
    int lastError;
    const char* error;
};

const SizeCase kSizeCases[] = {
    {"FrameOfTheLimitIsSent", 4096, 0, false, 0, nullptr},
    {"FrameAboveTheLimitIsNot", 4097, 0, false, 4, "Wrong command size"},
    {"AnswerOfTheLimitIsRead", 1, 4096, true, 0, nullptr},
    {"AnswerAboveTheLimitIsRefusedUnread", 1, 4097, true, 4, "Wrong response size"},
};

class FrameLimits : public ::testing::TestWithParam<SizeCase>
{
};

TEST_P(FrameLimits, HoldAt4096Bytes)
{
    const SizeCase& c = GetParam();
    TraceCapture trace;
    CTestTelemetry t;
    std::string command = "PS(" + std::string(c.commandBytes, 'A') + ")";
    std::string response = c.responseBytes ? "GS(" + std::string(c.responseBytes, 'B') + ")" : "";
    t.RegisterCommand(CT::ccTest0, command.c_str(), response.c_str());
    ASSERT_TRUE(t.OpenDefault());
    if (c.commandBytes <= 4096)
    {
        t.Script().Expect(Bytes(c.commandBytes, 'A'));
        if (c.answered)
            t.Script().Answer(Bytes(c.responseBytes, 'B'), 10);
    }
    S_CAMERA_POSITION r;
    EXPECT_EQ(t.RunTestCommand(r, 0), c.lastError == 0);
    EXPECT_EQ(t.GetLastError(), c.lastError);
    if (c.error)
    {
        EXPECT_EQ(trace.Find("ERROR"), std::string(kPrefix) + " ERROR: " + c.error);
        // Nothing of a refused answer was read.
        EXPECT_EQ(t.Script().PendingInput(), c.answered ? c.responseBytes : 0u);
    }
    else
    {
        EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FrameLimits, ::testing::ValuesIn(kSizeCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct AuxCase
{
    const char* name;
    bool on;
    uint8_t mask;
    uint8_t cached;
    uint8_t result;
};

const AuxCase kAuxCases[] = {
    {"OnAddsToTheOutputs", true, 0x05, 0x02, 0x07},
    {"OffRemovesFromTheOutputs", false, 0x02, 0x07, 0x05},
    {"OffOfNothingChangesNothing", false, 0x80, 0x01, 0x01},
};

class AuxState : public ::testing::TestWithParam<AuxCase>
{
};

TEST_P(AuxState, SwitchesEveryOutputInOrder)
{
    const AuxCase& c = GetParam();
    CTestTelemetry t;
    t.RegisterCommand(CT::ccAuxOn, "PB(1);PB(AUX_OUTPUT);PB(PAN_TILT_ID)", "");
    t.RegisterCommand(CT::ccAuxOff, "PB(0);PB(AUX_OUTPUT);PB(PAN_TILT_ID)", "");
    ASSERT_TRUE(t.OpenDefault());
    t.SetAuxOutputsCache(6, c.cached);
    for (int n = 1; n <= 8; ++n)
        // AUX_OUTPUT is the record's second byte, the word being set; the
        // base puts the output number into the switch byte.
        t.Script().Expect({static_cast<uint8_t>((c.result >> (n - 1)) & 1), c.result, 6});
    S_AUX_STATE aux;
    aux.switchOn = c.on;
    aux.mask = c.mask;
    aux.deviceAddress = 6;
    EXPECT_TRUE(t.SetAuxState(aux));
    EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
    S_AUX_STATE now;
    now.deviceAddress = 6;
    ASSERT_TRUE(t.GetAuxState(now));
    EXPECT_EQ(now.mask, c.result);
    EXPECT_EQ(now.switchOn, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, AuxState, ::testing::ValuesIn(kAuxCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AuxState, WiperModeThreeSwitchesItsMaskOn)
{
    CTestTelemetry t;
    t.RegisterCommand(CT::ccAuxOn, "PB(1);PB(AUX_OUTPUT)", "");
    t.RegisterCommand(CT::ccAuxOff, "PB(0);PB(AUX_OUTPUT)", "");
    ASSERT_TRUE(t.OpenDefault());
    t.SetFeedbackDisabled(true);
    S_CAMERA_SETTINGS s;
    s.deviceAddress = 2;
    s.wiperMode = 3;
    s.wiperMask = 0x04;
    ASSERT_TRUE(t.SetWiper(s));
    uint16_t word = 0;
    t.GetAuxOutputsCache(2, word);
    EXPECT_EQ(word, 0x04);
    s.wiperMode = 2;
    ASSERT_TRUE(t.SetWiper(s));
    t.GetAuxOutputsCache(2, word);
    EXPECT_EQ(word, 0x00);
}

TEST(AuxState, FailedSwitchKeepsTheCache)
{
    CTestTelemetry t;
    t.RegisterCommand(CT::ccAuxOn, "PB(1)", "GB(1)");
    t.RegisterCommand(CT::ccAuxOff, "PB(0)", "GB(1)");
    ASSERT_TRUE(t.OpenDefault());
    t.SetAuxOutputsCache(2, 0x10);
    t.Script().Expect({0});
    EXPECT_FALSE(t.SetAuxOutputs(0x01, 2));
    EXPECT_EQ(t.GetLastError(), 3);
    uint16_t word = 0;
    t.GetAuxOutputsCache(2, word);
    EXPECT_EQ(word, 0x10);
}

TEST(Alarm, AnswerFillsTheInputs)
{
    CTestTelemetry t;
    t.RegisterCommand(CT::ccQueryAlarm, "PB(0x51);PB(PAN_TILT_ID)", "GB(0x52);GB(AUX_OUTPUT)");
    ASSERT_TRUE(t.OpenDefault());
    t.Script().Expect({0x51, 9}).Answer({0x52, 0x81}, 5);
    CAlarmInputs inputs;
    inputs.Set(5, 1);
    ASSERT_TRUE(t.QueryAlarmInputs(inputs, 9));
    EXPECT_EQ(inputs.Get(0), 0x81);
    EXPECT_EQ(inputs.Get(1), 0);
    EXPECT_EQ(inputs.Get(5), 0);
    t.Script().Expect({0x51, 9});
    EXPECT_EQ(t.GetAlarmWord(9), 0);
    EXPECT_FALSE(inputs.Set(16, 1));
}

TEST(TestCommands, NumbersOutsideZeroToNineSendNothing)
{
    CTestTelemetry t;
    RegisterOneByteCommands(t);
    ASSERT_TRUE(t.OpenDefault());
    S_CAMERA_POSITION r;
    EXPECT_FALSE(t.RunTestCommand(r, -1));
    EXPECT_FALSE(t.RunTestCommand(r, 10));
    t.Script().Expect({CT::ccTest0}).Expect({CT::ccTest9});
    EXPECT_TRUE(t.RunTestCommand(r, 0));
    EXPECT_TRUE(t.RunTestCommand(r, 9));
    EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
}

TEST(Presets, OperationsLogWithThePrefix)
{
    TraceCapture trace;
    CTestTelemetry t;
    RegisterOneByteCommands(t);
    ASSERT_TRUE(t.OpenDefault());
    S_CAMERA_POSITION r;
    r.deviceAddress = 5;
    r.cameraId = 7;
    r.presetIndex() = 3;
    t.Script().Expect({CT::ccSetPreset}).Expect({CT::ccGoToPresetPosition}).Expect({CT::ccClearPreset});
    EXPECT_TRUE(t.CreatePreset(r));
    EXPECT_TRUE(t.SetPreset(r));
    EXPECT_TRUE(t.DeletePreset(r));
    EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
    EXPECT_EQ(trace.Find("Create preset"), std::string(kPrefix) + " Create preset PTU:5 CAMID:7 NDX:3");
    EXPECT_EQ(trace.Find("Set preset"), std::string(kPrefix) + " Set preset PTU:5 CAMID:7 NDX:3");
}

TEST(Unsupported, OperationsSetLastErrorOne)
{
    TraceCapture trace;
    CTestTelemetry t;
    S_CAMERA_POSITION r;
    S_CAMERA_SETTINGS s;
    const std::pair<const char*, std::function<bool()>> cases[] = {
        {"CameraMenuControl", [&] { return t.CameraMenuControl(r); }},
        {"CameraPatternControl", [&] { return t.CameraPatternControl(1, 1, 1); }},
        {"SetZeroVector", [&] { return t.SetZeroVector(r); }},
        {"SingleConnect", [&] { return t.SingleConnect(1); }},
        {"SingleDisconnect", [&] { return t.SingleDisconnect(1); }},
        {"MultipleConnect", [&] { return t.MultipleConnect(1); }},
        {"MultipleDisconnect", [&] { return t.MultipleDisconnect(1); }},
        {"SetCameraOverlay", [&] { return t.SetCameraOverlay(s); }},
        {"SetDisplayOverlay", [&] { return t.SetDisplayOverlay(s); }},
        {"PeakLightCompensation", [&] { return t.PeakLightCompensation(s); }},
        {"BackLightCompensation", [&] { return t.BackLightCompensation(s); }},
        {"WhiteBalance", [&] { return t.WhiteBalance(s); }},
        {"AutoFocus", [&] { return t.AutoFocus(s); }},
        {"AutoIris", [&] { return t.AutoIris(s); }},
        {"SetMultiplexetLayout", [&] { return t.SetMultiplexetLayout(1); }},
        {"MultiplexerLayoutListRequest", [&] { return t.MultiplexerLayoutListRequest(1); }},
        {"ExecuteTestCommand", [&] { return t.ExecuteTestCommand(1, 2); }},
    };
    for (const auto& [name, call] : cases)
    {
        SCOPED_TRACE(name);
        trace.Clear();
        EXPECT_FALSE(call());
        EXPECT_EQ(t.GetLastError(), 1);
        auto lines = trace.Lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].text, std::string("Command NOT supported (") + name + ")");
        EXPECT_EQ(lines[0].level, 3);
    }
}

TEST(ExtParams, DefaultHasNone)
{
    CTestTelemetry t;
    ITelemetryExtParams<void>& ext = t;
    int32_t count = 5;
    const S_EXT_PARAM_INFO* table = reinterpret_cast<const S_EXT_PARAM_INFO*>(1);
    EXPECT_EQ(ext.ListParameters(&count, &table), 1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(table, nullptr);
    const S_EXT_PARAM_CATEGORY* list = nullptr;
    EXPECT_EQ(ext.ListCategories(&count, &list), 1);
    EXPECT_EQ(ext.GetValues(1, 0, nullptr), 1);
    EXPECT_EQ(ext.SetValues(1, 0, nullptr), 1);
    S_EXT_PARAM_VALUE item;
    EXPECT_THROW(ext.GetValues(1, 1, &item), CamApiResult);
    EXPECT_THROW(ext.SetValues(1, 2, &item), CamApiResult);
    EXPECT_THROW(ext.ListParameters(nullptr, &table), CamApiResult);
    EXPECT_THROW(ext.ListCategories(&count, nullptr), CamApiResult);
}

struct ParamCase
{
    const char* name;
    const char* text;
    int32_t count;
    int32_t delay;
};

const ParamCase kParamCases[] = {
    {"CountAndDelay", "MultipleStop=3,50", 3, 50},
    {"DelayOnly", "MultipleStop=50", 0, 50},
    {"AmongOthers", "Speed=4;MultipleStop = 2,10;Mode=1", 2, 10},
    {"KeyAtTheEndHasNoValue", "Speed=4;MultipleStop", 0, 0},
    {"Absent", "Speed=4", 0, 0},
};

class Parameters : public ::testing::TestWithParam<ParamCase>
{
};

TEST_P(Parameters, MultipleStop)
{
    const ParamCase& c = GetParam();
    CTestTelemetry t;
    t.SetParameters(c.text);
    EXPECT_EQ(t.m_repeatCount, c.count);
    EXPECT_EQ(t.m_repeatDelayMs, c.delay);
}

INSTANTIATE_TEST_SUITE_P(Cases, Parameters, ::testing::ValuesIn(kParamCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Parameters, ProtocolKeys)
{
    EXPECT_EQ(CBinaryTelemetry::GetParamValue("A=1;Wait=250;B=x", "Wait"), "250");
    EXPECT_EQ(CBinaryTelemetry::GetParamInt("A=1;Wait=250;B=x", "Wait"), 250);
    EXPECT_EQ(CBinaryTelemetry::GetParamValue("A=1", "Wait"), "");
}

TEST(CommandNames, UnnamedAndOutOfRangePrintAsUnknown)
{
    const std::pair<int, const char*> cases[] = {
        {0, "ccUnknown"},       {1, "ccStopAll"},  {39, "ccUnknown"},       {44, "ccSetCameraPos"},
        {45, "ccGetCameraPos"}, {62, "ccUnknown"}, {73, "ccBackLightMode"}, {117, "ccNightMode"},
        {118, "ccUnknown"},     {-1, "ccUnknown"}, {60, "ccTest9"},         {66, "ccWait"},
    };
    for (const auto& [id, name] : cases)
        EXPECT_STREQ(CBinaryTelemetry::CommandName(id), name) << id;
}

TEST(Registration, FailedCompilationLeavesTheIdentifierFree)
{
    TraceCapture trace;
    CTestTelemetry t;
    t.RegisterCommand(CT::ccPanRightStop, "PB(1)", "");
    t.RegisterCommand(CT::ccPanRightStop, "XX(1)", "");
    t.RegisterCommand(CT::ccTiltUpStop, "PB(1)", "YY(2)");
    EXPECT_EQ(t.m_registeredCount, 3u);
    EXPECT_EQ(t.m_failedCount, 2u);
    EXPECT_NE(t.FindCommand(CT::ccPanRightStop), nullptr);
    EXPECT_EQ(t.FindCommand(CT::ccTiltUpStop), nullptr);
    EXPECT_EQ(trace.Find("(TML command"), "Command ccPanRightStop compilation FAILED (TML command error)");
    EXPECT_EQ(trace.Find("(TML response"), "Command ccTiltUpStop compilation FAILED (TML response error)");
}

TEST(Registration, LevelAndTransmitAddressReachEveryCommand)
{
    CTestTelemetry t;
    RegisterOneByteCommands(t);
    t.SetLogLevel(1);
    t.SetTxAddress(42);
    EXPECT_EQ(t.GetLogLevel(), 1);
    EXPECT_EQ(t.FindCommand(CT::ccStopAll)->GetLogLevel(), 1);
    EXPECT_EQ(t.FindCommand(CT::ccNightMode)->GetTxAddress(), 42u);
}

TEST(Logging, LevelAboveTheObjectsIsSkippedAndLongTextCut)
{
    TraceCapture trace;
    CTestTelemetry t;
    t.SetLogLevel(2);
    t.Log(3, "skipped");
    t.Log(2, "%s", std::string(5000, 'x').c_str());
    auto lines = trace.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text.size(), CLoggingDevice::kMaxMessage);
}

} // namespace
