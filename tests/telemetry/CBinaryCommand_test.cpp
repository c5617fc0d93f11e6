// The TML compiler and its execution: templates compile to the statements
// they stand for, requests build to the expected bytes, and answers are
// checked and decoded with the documented result codes.
#include "telemetry/CBinaryCommand.h"

#include "tests/telemetry/support/CScriptedLink.h"
#include "tests/telemetry/support/TraceCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;

Bytes Chars(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// One compiled statement as the tests name it.
struct Op
{
    std::string text;
    bool literal;
    int32_t sizeBits;
    uint32_t value;
};

struct CompileCase
{
    const char* name;
    const char* text;
    bool ok;
    std::vector<Op> ops;
    const char* logged; // part of the compile message, or null
};

const CompileCase kCompileCases[] = {
    {"TwoBytes",
     "PB(FFh);PB(DEVICE_ADDRESS)",
     true,
     {{"FFh", true, 8, 0xFF}, {"DEVICE_ADDRESS", false, 8, 0}},
     nullptr},
    {"BlanksAndSemicolonsIrrelevant",
     "PB ( FFh ) PB(DEVICE_ADDRESS)",
     true,
     {{"FFh", true, 8, 0xFF}, {"DEVICE_ADDRESS", false, 8, 0}},
     nullptr},
    {"FiveBitLiteral", "Pb(5h:00h)", true, {{"00h", true, 5, 0}}, nullptr},
    {"OneBitLiteral", "Pb(1:0)", true, {{"0", true, 1, 0}}, nullptr},
    {"BitsWithoutCount", "Pb(7)", true, {{"7", true, 0, 7}}, nullptr},
    {"CountAndVariable", "Pb(1:IRIS_CLOSE_STATUS)", true, {{"IRIS_CLOSE_STATUS", false, 1, 0}}, nullptr},
    {"BareHexPrefixIsAName", "PB(0x)", true, {{"0x", false, 8, 0}}, nullptr},
    {"SignIsAName", "PB(-1)", true, {{"-1", false, 8, 0}}, nullptr},
    {"QuotedBlankLosesItsBlank", "PB(' ')", true, {{"''", false, 8, 0}}, nullptr},
    {"CharacterLiteral", "PB('G')", true, {{"'G'", true, 8, 'G'}}, nullptr},
    {"PrefixAndSuffixHexAgree",
     "PB(0xB1);PB(B1h)",
     true,
     {{"0xB1", true, 8, 0xB1}, {"B1h", true, 8, 0xB1}},
     nullptr},
    {"NinthHexDigitPushesFirstOut", "PDW(123456789h)", true, {{"123456789h", true, 32, 0x23456789}}, nullptr},
    {"HexSizesCountCharacters",
     "PDWH(1);PWH(1);PBH(1)",
     true,
     {{"1", true, 64, 1}, {"1", true, 32, 1}, {"1", true, 16, 1}},
     nullptr},
    {"StringKeepsEveryCharacter", "PS(GC7:903004E)", true, {{"GC7:903004E", false, 88, 0}}, nullptr},
    {"OverlayHasNoSize", "PO()", true, {{"", false, -1, 0}}, nullptr},
    {"ByteCountOfAVariable", "GBS(4:DATA0)", true, {{"DATA0", false, 32, 0}}, nullptr},
    {"ByteCountWithoutNameAddsNothing", "GBS(4)", true, {}, nullptr},
    {"ChecksumsAndFlags",
     "CRC(0);CRCW(1);SF(3);CF(1);WT(100)",
     true,
     {{"0", true, 8, 0}, {"1", true, 16, 1}, {"3", true, 0, 3}, {"1", true, 0, 1}, {"100", true, 0, 100}},
     nullptr},
    {"UnfinishedTailIgnored", "PB(1);PB(2", true, {{"1", true, 8, 1}}, nullptr},
    {"Empty", "", true, {}, nullptr},
    {"UnknownMnemonicStops", "XX(1);PB(1)", false, {}, "Compilation error: Unknown mnemonic XX"},
    {"JunkJoinsTheMnemonic", "PB(1) junk PB(2)", false, {{"1", true, 8, 1}}, "Unknown mnemonic junkPB"},
    {"MnemonicsAreCaseSensitive", "pb(1)", false, {}, "Unknown mnemonic pb"},
    {"SmallBIsBits", "Pb(8:65);PB(65)", true, {{"65", true, 8, 65}, {"65", true, 8, 65}}, nullptr},
};

class TmlCompile : public ::testing::TestWithParam<CompileCase>
{
};

TEST_P(TmlCompile, GivesTheStatements)
{
    const CompileCase& c = GetParam();
    TraceCapture trace;
    CBinaryCommand command(c.text, nullptr);
    EXPECT_EQ(command.CompileCommand(), c.ok);
    const auto& ops = command.CommandOps();
    ASSERT_EQ(ops.size(), c.ops.size());
    for (size_t i = 0; i < ops.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(ops[i].text, c.ops[i].text);
        EXPECT_EQ(ops[i].literal, c.ops[i].literal);
        EXPECT_EQ(ops[i].sizeBits, c.ops[i].sizeBits);
        EXPECT_EQ(ops[i].value, c.ops[i].value);
    }
    if (c.logged)
    {
        auto lines = trace.Lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, 0);
        EXPECT_NE(lines[0].text.find(c.logged), std::string::npos) << lines[0].text;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TmlCompile, ::testing::ValuesIn(kCompileCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TmlCompile, KeepsTheStrippedTemplate)
{
    CBinaryCommand command("PB ( 1 ) ; PS(a b)", "GB( 2 )");
    ASSERT_TRUE(command.CompileCommand());
    ASSERT_TRUE(command.CompileResponse());
    EXPECT_EQ(command.CommandText(), "PB(1)PS(ab)");
    EXPECT_EQ(command.ResponseText(), "GB(2)");
}

TEST(TmlCompile, SmallAndLargeBAreDifferentStatements)
{
    CBinaryCommand command("Pb(8:65)", "PB(65)");
    ASSERT_TRUE(command.CompileCommand());
    ASSERT_TRUE(command.CompileResponse());
    EXPECT_NE(command.CommandOps()[0].executor, command.ResponseOps()[0].executor);
}

TEST(TmlCompile, ResponseBitsAddUp)
{
    CBinaryCommand command(nullptr, "GB(1);GW(2);GS(AB);Gb(4:1);Gb(4:2);GDW(ANY_VALUE)");
    ASSERT_TRUE(command.CompileResponse());
    EXPECT_EQ(command.GetResponseBits(), 8 + 16 + 16 + 4 + 4 + 32);
}

struct BuildCase
{
    const char* name;
    const char* text;
    std::function<void(TelemetryContext&)> setup;
    bool ok;
    Bytes frame;
};

const BuildCase kBuildCases[] = {
    {"NibblesMakeOneByte", "Pb(4:2);Pb(4:5)", nullptr, true, {0x25}},
    {"HexNibblesMakeTwoCharacters", "Pbh(4:2);Pbh(4:5)", nullptr, true, Chars("25")},
    {"ByteWhileBitsPendingFails", "Pb(4:2);PB(1)", nullptr, false, {}},
    {"OneForcedBit", "Pb(1h:FFh);Pb(7:0)", nullptr, true, {0x80}},
    {"CountAboveEightPutsZeroBits", "Pb(12:FFFh);Pb(4:Fh)", nullptr, true, {0x00, 0x0F}},
    {"PendingBitsAreNotSent", "PB(1);Pb(4:Fh)", nullptr, true, {0x01}},
    {"WordHighByteFirst", "PW(0x1234)", nullptr, true, {0x12, 0x34}},
    {"DoubleWord", "PDW(1)", nullptr, true, {0, 0, 0, 1}},
    {"TwoDecimalDigits", "PWD(123)", nullptr, true, Chars("23")},
    {"FourDecimalDigits", "PDWD(7)", nullptr, true, Chars("0007")},
    {"LastDecimalDigit", "PBD(95)", nullptr, true, Chars("5")},
    {"EightHexCharacters", "PDWH(1)", nullptr, true, Chars("00000001")},
    {"EightHexCharactersOfALargeValue", "PDWH(0x12345678)", nullptr, true, Chars("12345678")},
    {"ByteAsHex", "PBH(0xAB);PWH(0xBEEF)", nullptr, true, Chars("ABBEEF")},
    {"ByteCountLiteral", "PBS(3:66051)", nullptr, true, {1, 2, 3}},
    {"ByteCountZeroWritesNothing", "PBS(0:5)", nullptr, true, {}},
    {"ByteCountOfAVariableFails", "PBS(2:DATA0)", nullptr, false, {}},
    {"StringCharacters", "PS(81010435)", nullptr, true, Chars("81010435")},
    {"BareHexPrefixFailsWhenRun", "PB(0x)", nullptr, false, {}},
    {"SignFailsWhenRun", "PB(-1)", nullptr, false, {}},
    {"QuotedBlankFailsWhenRun", "PB(' ')", nullptr, false, {}},
    {"EmptyTemplateEmptyFrame", "", nullptr, true, {}},
    {"OverlayWithoutTextWritesNothing", "PB(1);PO();PB(2)", nullptr, true, {1, 2}},
    {"OverlayText",
     "PO();PB(OVERLAY_SIZE)",
     [](TelemetryContext& c) { c.overlayText = "AB"; },
     true,
     {'A', 'B', 2}},
    {"DeviceAndSpeeds",
     "PB(DEVICE_ADDRESS);PB(PAN_SPEED);PB(TILT_SPEED);PW(PRESET_INDEX)",
     [](TelemetryContext& c)
     {
         c.position.deviceAddress = 0x105;
         c.position.panSpeed = 0x20;
         c.position.tiltSpeed = 0x21;
     },
     true,
     {0x05, 0x20, 0x21, 0x00, 0x20}},
    {"MotionBitsFromStatuses",
     "Pb(5:0);Pb(1:IRIS_CLOSE_STATUS);Pb(1:IRIS_OPEN_STATUS);Pb(1:FOCUS_NEAR_STATUS);"
     "Pb(1:FOCUS_FAR_STATUS);Pb(1:ZOOM_WIDE_STATUS);Pb(1:ZOOM_TELE_STATUS);Pb(1:TILT_DOWN_STATUS);"
     "Pb(1:TILT_UP_STATUS);Pb(1:PAN_LEFT_STATUS);Pb(1:PAN_RIGHT_STATUS);Pb(1:0)",
     [](TelemetryContext& c)
     {
         c.panStatus = 1;
         c.tiltStatus = 4;
         c.irisStatus = 10;
     },
     true,
     {0x04, 0x14}},
    {"PositionsAndAux",
     "PW(PAN_VALUE);PW(TILT_VALUE);PB(AUX_OUTPUT);PB(PAN_TILT_ID);PB(CAMERA_ID)",
     [](TelemetryContext& c)
     {
         c.position.pan = 18000;
         c.position.tilt = 0x0102;
         c.aux.mask = 3;
         c.aux.deviceAddress = 9;
         c.position.cameraId = 77;
     },
     true,
     {0x46, 0x50, 0x01, 0x02, 3, 9, 77}},
    {"StatusNumbersAndData",
     "PB(PAN_STATUS);PB(IRIS_STATUS);PB(DATA0);PB(DATA4);PB(TX_ADDRESS);PB(ANY_VALUE)",
     [](TelemetryContext& c)
     {
         c.panStatus = 2;
         c.irisStatus = 9;
         c.data[0] = 0x40;
         c.data[4] = 0x44;
         c.txAddress = 0x33;
     },
     true,
     {2, 9, 0x40, 0x44, 0x33, 0}},
    {"UnknownVariableFails", "PB(NO_SUCH_VARIABLE)", nullptr, false, {}},
};

class TmlBuild : public ::testing::TestWithParam<BuildCase>
{
};

TEST_P(TmlBuild, GivesTheFrame)
{
    const BuildCase& c = GetParam();
    CBinaryCommand command(c.text, nullptr);
    ASSERT_TRUE(command.CompileCommand());
    TelemetryContext context;
    if (c.setup)
        c.setup(context);
    ASSERT_EQ(command.BuildCommand(&context), c.ok);
    if (c.ok)
    {
        EXPECT_EQ(command.RequestStream().Bytes(), c.frame);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TmlBuild, ::testing::ValuesIn(kBuildCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TmlBuild, NoContextFails)
{
    CBinaryCommand command("PB(1)", nullptr);
    ASSERT_TRUE(command.CompileCommand());
    EXPECT_FALSE(command.BuildCommand(nullptr));
}

TEST(TmlBuild, FlagsAreSetAndCleared)
{
    CBinaryCommand command("SF(3);CF(1)", nullptr);
    ASSERT_TRUE(command.CompileCommand());
    TelemetryContext context;
    ASSERT_TRUE(command.BuildCommand(&context));
    EXPECT_EQ(context.protocolFlags, 2u);
}

TEST(TmlBuild, OverlayBecomesTheStatementText)
{
    CBinaryCommand command("PO()", nullptr);
    ASSERT_TRUE(command.CompileCommand());
    TelemetryContext context;
    context.overlayText = "AB";
    ASSERT_TRUE(command.BuildCommand(&context));
    EXPECT_EQ(command.CommandOps()[0].text, "AB");
}

TEST(TmlBuild, WaitPausesOnTheCommandsClock)
{
    CScriptedLink clock;
    CBinaryCommand command("PB(1);WT(250);PB(2)", nullptr);
    command.SetClock(&clock);
    ASSERT_TRUE(command.CompileCommand());
    TelemetryContext context;
    uint64_t before = clock.NowMs();
    ASSERT_TRUE(command.BuildCommand(&context));
    EXPECT_EQ(clock.NowMs() - before, 250u);
}

TEST(TmlBuild, HugeBitCountFailsInsteadOfGrowing)
{
    CBinaryCommand command("Pb(7FFFFFFFh:0)", nullptr);
    ASSERT_TRUE(command.CompileCommand());
    TelemetryContext context;
    EXPECT_FALSE(command.BuildCommand(&context));
}

struct ResponseCase
{
    const char* name;
    const char* text;
    Bytes received;
    int code;
    uint32_t index;
    std::function<void(const TelemetryContext&)> check;
};

const ResponseCase kResponseCases[] = {
    {"ByteMatches", "GB(0x41)", {0x41}, TmlResponseOk, 0, nullptr},
    {"ByteDiffers", "GB(0x41)", {0x42}, TmlResponseByte, 0, nullptr},
    {"SecondByteDiffers", "GB(0xFF);GB(1)", {0xFF, 0x02}, TmlResponseByte, 1, nullptr},
    {"TooLong", "GB(0x41)", {0x41, 0x41}, TmlResponseLength, 0, nullptr},
    {"TooShort", "GB(0x41);GB(0x42)", {0x41}, TmlResponseLength, 0, nullptr},
    {"PendingBitsCount", "Gb(4:1)", {0x10}, TmlResponseLength, 0, nullptr},
    {"BitsMatch", "Gb(4:1);Gb(4:2)", {0x12}, TmlResponseOk, 0, nullptr},
    {"DeviceAddressDecoded",
     "GB(DEVICE_ADDRESS)",
     {0x07},
     TmlResponseOk,
     0,
     [](const TelemetryContext& c) { EXPECT_EQ(c.position.deviceAddress, 7u); }},
    {"PanWordDecoded",
     "GW(PAN_VALUE)",
     {0x12, 0x34},
     TmlResponseOk,
     0,
     [](const TelemetryContext& c) { EXPECT_EQ(c.position.pan, 0x1234); }},
    {"StatusDecoded",
     "GB(PAN_LEFT_STATUS);GB(IRIS_CLOSE_STATUS)",
     {0x01, 0x01},
     TmlResponseOk,
     0,
     [](const TelemetryContext& c)
     {
         EXPECT_EQ(c.panStatus, 1);
         EXPECT_EQ(c.irisStatus, 10);
     }},
    {"StatusOtherThanOneDiffers",
     "GB(TILT_UP_STATUS)",
     {0x05},
     TmlResponseByte,
     0,
     [](const TelemetryContext& c) { EXPECT_EQ(c.tiltStatus, 3); }},
    {"ZeroStatusLeavesTheState",
     "GB(ZOOM_WIDE_STATUS)",
     {0x00},
     TmlResponseOk,
     0,
     [](const TelemetryContext& c) { EXPECT_EQ(c.zoomStatus, 0); }},
    {"OneByteWildcardMatchesAnything", "GB(0xFF);GB(ANY_VALUE)", {0xFF, 0x9C}, TmlResponseOk, 0, nullptr},
    {"WordWildcardMatchesOnlyByChance", "GW(ANY_VALUE)", {0x12, 0x34}, TmlResponseByte, 0, nullptr},
    {"GetBeyondTheAnswer", "GB(1);GB(DEVICE_ADDRESS)", {0x01}, TmlResponseOpFailed, 0, nullptr},
    {"UndecodableVariable", "GB(ZOOM_SPEED)", {0x01}, TmlResponseOpFailed, 0, nullptr},
    {"UnknownVariable", "GB(NO_SUCH_VARIABLE)", {0x01}, TmlResponseOpFailed, 0, nullptr},
    {"WordAtTheLastByteReadsNothingStale",
     "GB(1);GW(TILT_VALUE)",
     {0x01, 0x05},
     TmlResponseLength,
     0,
     [](const TelemetryContext& c) { EXPECT_EQ(c.position.tilt, 0x0500); }},
    {"StringMatches", "GS(OK);GB(0Dh)", {'O', 'K', 0x0D}, TmlResponseOk, 0, nullptr},
    {"EmptyTemplateEmptyAnswer", "", {}, TmlResponseOk, 0, nullptr},
};

class TmlResponse : public ::testing::TestWithParam<ResponseCase>
{
};

TEST_P(TmlResponse, GivesTheCode)
{
    const ResponseCase& c = GetParam();
    TraceCapture trace;
    CBinaryCommand command(nullptr, c.text);
    ASSERT_TRUE(command.CompileResponse());
    TelemetryContext context;
    // Stale bytes beyond the answer must never be read.
    std::fill(std::begin(context.response), std::end(context.response), 0xEE);
    ASSERT_TRUE(context.SetResponse(c.received.data(), static_cast<int>(c.received.size())));
    uint32_t index = 99;
    EXPECT_EQ(command.InterpreteResponse(&context, &index), c.code);
    if (c.code == TmlResponseByte)
    {
        EXPECT_EQ(index, c.index);
        char expected[80];
        std::snprintf(expected, sizeof expected, "InterpreteResponse error ([%u] = 0x%02X but expected",
                      c.index, c.received[c.index]);
        EXPECT_FALSE(trace.Find(expected).empty());
    }
    if (c.check)
        c.check(context);
}

INSTANTIATE_TEST_SUITE_P(Cases, TmlResponse, ::testing::ValuesIn(kResponseCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TmlResponse, NoContextIsCodeOne)
{
    CBinaryCommand command(nullptr, "GB(1)");
    ASSERT_TRUE(command.CompileResponse());
    uint32_t index = 0;
    EXPECT_EQ(command.InterpreteResponse(nullptr, &index), TmlResponseNoContext);
}

TEST(TmlResponse, MismatchLineNamesBothBytes)
{
    TraceCapture trace;
    CBinaryCommand command(nullptr, "GB(0x41)");
    ASSERT_TRUE(command.CompileResponse());
    TelemetryContext context;
    uint8_t answer = 0x42;
    context.SetResponse(&answer, 1);
    uint32_t index = 0;
    ASSERT_EQ(command.InterpreteResponse(&context, &index), TmlResponseByte);
    EXPECT_EQ(trace.Find("InterpreteResponse"), "InterpreteResponse error ([0] = 0x42 but expected 0x41)");
}

TEST(TelemetryContext, RefusesAFrameAboveTheLimit)
{
    TelemetryContext context;
    std::vector<uint8_t> big(TelemetryContext::kMaxFrame + 1, 0x55);
    EXPECT_FALSE(context.SetResponse(big.data(), static_cast<int>(big.size())));
    EXPECT_EQ(context.responseLength, 0);
    EXPECT_TRUE(context.SetResponse(big.data(), TelemetryContext::kMaxFrame));
    EXPECT_EQ(context.responseLength, TelemetryContext::kMaxFrame);
}

} // namespace
