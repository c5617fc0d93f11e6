// The telemetry's link operations over the scripted link: log prefixes,
// reopening, link state and repeated transmissions.
#include "telemetry/CSerialBinaryTelemetry.h"

#include "tests/telemetry/support/TestTelemetry.h"
#include "tests/telemetry/support/TraceCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{
// Runs a telemetry over a scripted link that records openings and sent bytes with their times, so
// log prefixes, retries and repeats can be checked without a device. The prefix and reopen tests
// are tables whose rows become separately named tests. The opening methods store their values, and
// Reopen and GetNetworkTarget depend on them, so the order of opening, failing and closing decides
// what these may still use. Capture works in the same way: what was sent between StartCapture and
// StopCapture is what RepeatCapture sends again.
struct PrefixCase
{
    const char* name;
    std::function<bool(CSerialBinaryTelemetry&)> open;
    const char* prefix;
    const char* opened;
};

// The stop-bit argument 0, 1 or 2 shows in the prefix as 1, 15 or 2, while the link receives it
// unchanged. The prefix also puts the data bits before the parity, whereas the opening call takes
// them last.
const PrefixCase kPrefixCases[] = {
    {"SerialOneStopBit", [](auto& t) { return t.OpenSerialLink(1, 9600, 'N', 0, 8); }, "COM:'1:9600:8:'N':1>",
     "serial 1 9600 N 0 8"},
    {"SerialOneAndAHalf", [](auto& t) { return t.OpenSerialLink(1, 9600, 'N', 1, 8); },
     "COM:'1:9600:8:'N':15>", "serial 1 9600 N 1 8"},
    {"SerialTwoStopBits", [](auto& t) { return t.OpenSerialLink(3, 4800, 'E', 2, 7); },
     "COM:'3:4800:7:'E':2>", "serial 3 4800 E 2 7"},
    {"Network", [](auto& t) { return t.OpenNetworkLink("192.0.2.1", 4001, 'N'); }, "NET:192.0.2.1:4001:'N'>",
     "net 192.0.2.1 4001 N"},
    {"NetworkWithMark", [](auto& t) { return t.OpenNetworkLink("239.1.2.3", 5000, 'M'); },
     "NET:239.1.2.3:5000:'M'>", "net 239.1.2.3 5000 M"},
};

class LogPrefix : public ::testing::TestWithParam<PrefixCase>
{
};

TEST_P(LogPrefix, NamesTheLink)
{
    const PrefixCase& c = GetParam();
    TraceCapture trace;
    CTestTelemetry t;
    EXPECT_EQ(t.GetLogPrefix(), "CVPositioner>");
    ASSERT_TRUE(c.open(t));
    EXPECT_EQ(t.GetLogPrefix(), c.prefix);
    EXPECT_EQ(t.GetLinkState(), LinkOpen);
    EXPECT_EQ(t.Script().Opens(), std::vector<std::string>{c.opened});
    // Every line of the telemetry begins with it.
    t.StopAll(1);
    // No command is registered here, so StopAll has nothing to send and logs an error, which gives
    // the test a line to read the prefix from.
    EXPECT_EQ(trace.Find("ERROR"), std::string(c.prefix) + " ERROR: Command not found");
}

INSTANTIATE_TEST_SUITE_P(Cases, LogPrefix, ::testing::ValuesIn(kPrefixCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The attempts field counts the openings made by Reopen, without the first one, and paused is the
// total wait in milliseconds.
struct ReopenCase
{
    const char* name;
    bool serial;
    int failures;
    int retries;
    int pauseMs;
    bool result;
    int attempts;
    uint64_t paused;
};

// Pauses fall between attempts, not after the last: two retries of 50 ms make three attempts and
// 100 ms, whether the third succeeds or fails.
const ReopenCase kReopenCases[] = {
    {"NoRetryTriesOnce", true, 0, 0, 0, true, 1, 0},
    {"NoRetryFailsOnce", true, 1, 0, 0, false, 1, 0},
    {"SecondRetrySucceeds", true, 2, 2, 50, true, 3, 100},
    {"EveryAttemptFails", true, 5, 2, 50, false, 3, 100},
    {"NetworkRetries", false, 1, 3, 0, true, 2, 0},
};

class Reopen : public ::testing::TestWithParam<ReopenCase>
{
};

TEST_P(Reopen, TriesRetriesPlusOneTimes)
{
    const ReopenCase& c = GetParam();
    CTestTelemetry t;
    ASSERT_TRUE(c.serial ? t.OpenSerialLink(2, 19200, 'O', 2, 7)
                         : t.OpenNetworkLink("198.51.100.4", 4001, 'E'));
    // Set after the first opening, which has to succeed so that there are values to reopen with.
    t.Script().FailOpens(c.failures);
    uint64_t before = t.Script().NowMs();
    EXPECT_EQ(t.Reopen(c.retries, c.pauseMs), c.result);
    auto opens = t.Script().Opens();
    ASSERT_EQ(opens.size(), static_cast<size_t>(1 + c.attempts));
    for (size_t i = 1; i < opens.size(); ++i)
        EXPECT_EQ(opens[i], opens[0]) << "the remembered values";
    EXPECT_EQ(t.Script().NowMs() - before, c.paused);
    EXPECT_EQ(t.GetLinkState(), c.result ? LinkOpen : LinkOpenFailed);
}

INSTANTIATE_TEST_SUITE_P(Cases, Reopen, ::testing::ValuesIn(kReopenCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Reopen, FailedOpeningLeavesNoLinkAndNothingToReopen)
{
    CTestTelemetry t;
    ASSERT_TRUE(t.OpenDefault());
    // The failing call replaces a working link: the old one is closed and its values are dropped
    // as well, so Reopen has nothing to try and the count of openings stays the same.
    t.Script().FailOpens(1);
    EXPECT_FALSE(t.OpenNetworkLink("192.0.2.9", 1, 'N'));
    EXPECT_EQ(t.GetLinkState(), LinkOpenFailed);
    EXPECT_FALSE(t.Script().IsOpen());
    size_t opens = t.Script().Opens().size();
    EXPECT_FALSE(t.Reopen(3, 0));
    EXPECT_EQ(t.Script().Opens().size(), opens);
    std::string host;
    int port = 0;
    char mode = 0;
    EXPECT_FALSE(t.GetNetworkTarget(host, port, mode));
}

TEST(Reopen, NetworkTargetIsRemembered)
{
    CTestTelemetry t;
    ASSERT_TRUE(t.OpenNetworkLink("192.0.2.1", 4001, 'S'));
    std::string host;
    int port = 0;
    char mode = 0;
    ASSERT_TRUE(t.GetNetworkTarget(host, port, mode));
    EXPECT_EQ(host, "192.0.2.1");
    EXPECT_EQ(port, 4001);
    EXPECT_EQ(mode, 'S');
    // Closing also forgets the target, so after it the query reports failure.
    t.CloseLink();
    EXPECT_EQ(t.GetLinkState(), LinkNone);
    EXPECT_FALSE(t.GetNetworkTarget(host, port, mode));
}

TEST(Capture, RepeatsTheRecordedTransmission)
{
    TraceCapture trace;
    CTestTelemetry t;
    // The command consists of the byte 0xE0 and the device address, so stopping device 4 sends
    // 0xE0, 4.
    t.RegisterCommand(CBinaryTelemetry::ccStopAll, "PB(0xE0);PB(DEVICE_ADDRESS)", "");
    ASSERT_TRUE(t.OpenDefault());
    // The two values are the number of repeats and the delay between them in milliseconds.
    t.SetParameters("MultipleStop=3,50");
    ASSERT_TRUE(t.StartCapture());
    t.Script().Expect({0xE0, 4});
    t.StopAll(4);
    t.StopCapture();
    t.Script().Expect({0xE0, 4}).Expect({0xE0, 4}).Expect({0xE0, 4});
    uint64_t start = t.Script().NowMs();
    ASSERT_TRUE(t.RepeatCapture());
    EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
    const auto& sent = t.Script().Sent();
    ASSERT_EQ(sent.size(), 4u);
    // The entry at index 0 is the original transmission. The first repeat goes out at once and the
    // delay comes before each later one, giving 0, 50 and 100 ms.
    EXPECT_EQ(sent[1].atMs, start);
    EXPECT_EQ(sent[2].atMs, start + 50);
    EXPECT_EQ(sent[3].atMs, start + 100);
    EXPECT_EQ(trace.Find("Repeating"), "Repeating transmitted data 3 times, each with 50 ms delay");
}

TEST(Capture, EmptyOrNoRepeatsSendNothing)
{
    TraceCapture trace;
    CTestTelemetry t;
    ASSERT_TRUE(t.OpenDefault());
    EXPECT_TRUE(t.RepeatCapture()); // repeat count 0: no line either
    EXPECT_TRUE(trace.Lines().empty());
    t.SetParameters("MultipleStop=2,10");
    // Repeats are now configured but nothing was sent during the capture; an empty buffer counts
    // as success and sends nothing.
    ASSERT_TRUE(t.StartCapture());
    EXPECT_TRUE(t.RepeatCapture());
    EXPECT_TRUE(t.Script().Sent().empty());
    t.ClearCapture();
    EXPECT_TRUE(t.CaptureBuffer().empty());
}

TEST(LinkTrace, FollowsTheLogLevel)
{
    CTestTelemetry t;
    // Level 3 switches the link's own trace on, and going back to 2 switches it off again.
    t.SetLogLevel(3);
    EXPECT_TRUE(t.Link().GetTrace());
    t.SetLogLevel(2);
    EXPECT_FALSE(t.Link().GetTrace());
}

} // namespace
