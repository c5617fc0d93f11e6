// Line format, level filter, error list and value lines of the logger.
#include "base/CLCLogApp.h"
#include "base/CLCLogger.h"
#include "base/CLCNamedLogger.h"

#include "tests/support/TestLogger.h"

#include <gtest/gtest.h>

#include <regex>

namespace
{
const std::regex kLine(R"(^LOG00(\d\d|-\d) \d{4}\.\d\d\.\d\d_\d\d\.\d\d\.\d\d\.\d\d> ([DIWEFC?]) (.*)$)");
}

TEST(CLCLogger, LineLayoutAndLevels)
{
    struct Case
    {
        int level;
        const char* tag;
        const char* letter;
    };
    const Case cases[] = {{0, "LOG0000", "D"}, {1, "LOG0001", "I"}, {2, "LOG0002", "W"}, {3, "LOG0003", "E"},
                          {4, "LOG0004", "F"}, {5, "LOG0005", "C"}, {7, "LOG0007", "?"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.tag);
        CTestLogger log;
        log.Log(c.level, "WSAEventSelect: %d", 10038);
        auto lines = log.Lines();
        ASSERT_EQ(lines.size(), 1u);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[0], m, kLine)) << lines[0];
        EXPECT_EQ(lines[0].substr(0, 7), c.tag);
        EXPECT_EQ(m[2].str(), c.letter);
        EXPECT_EQ(m[3].str(), "WSAEventSelect: 10038");
    }
}

TEST(CLCLogger, HubKeepsAnUnclampedLevel)
{
    SPtr<CLCLogApp> hub(new CLCLogApp("unused.log", 1, false, true, 0, false));
    SPtr<CTestLogger> console(new CTestLogger);
    hub->AddConsole(console);
    hub->Log(-1, "dropped at level 0");
    EXPECT_EQ(hub->SetLevel(-1), 0);
    hub->Log(-1, "negative");
    auto lines = console->Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(0, 8), "LOG00-1 ");
    EXPECT_EQ(lines[0].substr(32), "? negative");
}

TEST(CLCLogger, MinimumLevelDropsWithoutTrace)
{
    CTestLogger log;
    EXPECT_EQ(log.SetLevel(9), 5);
    log.Log(4, "dropped");
    log.LogValueInt("rate", 25, 3);
    log.LogValueGroup("rate");
    log.LogReturn("READY");
    EXPECT_TRUE(log.GetErrorList().empty());
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"VAL0003 rate#25", "VAL0000 rate/", "RET0000 READY"}));
    log.Clear();
    log.LogValue("x", "y", 123);
    log.LogValue("x", "y", -5);
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"VAL0023 x#y", "VAL00-5 x#y"}));
}

TEST(CLCLogger, MessageLengthLimits)
{
    CTestLogger log;
    std::string exact(10239, 'x');
    log.Log(1, "%s", exact.c_str());
    log.Log(1, "%s", (exact + "yy").c_str());
    std::wstring wide(10240, L'w');
    log.LogW(1, L"%ls", wide.c_str());
    auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 2u); // the over-long wide message is dropped whole
    EXPECT_EQ(lines[0].substr(34), exact);
    EXPECT_EQ(lines[1].substr(34), exact);
    log.Clear();
    log.LogW(1, L"wide %ls", L"žluť");
    EXPECT_EQ(log.Lines().at(0).substr(34), "wide žluť");
}

TEST(CLCLogger, ErrorListKeepsTheLatest501)
{
    CTestLogger log;
    for (int i = 0; i < 600; ++i)
        log.Log(4, "failure %d", i);
    log.Log(3, "plain error");
    auto errors = log.GetErrorList();
    ASSERT_EQ(errors.size(), 501u);
    EXPECT_NE(errors.front().find("failure 99"), std::string::npos);
    EXPECT_NE(errors.back().find("failure 599"), std::string::npos);
    EXPECT_TRUE(std::regex_match(errors.back(), std::regex(R"(^\d{4}\.\d\d.*> F failure 599$)")));
}

TEST(CLCLogger, StreamsAndPercentSigns)
{
    CTestLogger log;
    std::wstringstream ws;
    ws << L"100% sure %s";
    log.LogStreamW(1, ws);
    std::stringstream ss;
    ss << "skip this|logged %d";
    std::string skip;
    std::getline(ss, skip, '|');
    log.LogInfoStream(ss);
    auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(34), "100% sure %s");
    EXPECT_EQ(lines[1].substr(34), "logged %d");
}

TEST(CLCNamedLogger, PrefixRules)
{
    struct Case
    {
        const char* name;
        const char* expected;
    };
    const Case cases[] = {{"rx1", "rx1 50% done"}, {"x", "50% done"}, {"tx ", "tx 50% done"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestLog().Clear();
        CLCNamedLogger named;
        named.SetName("%s", c.name);
        named.Log(2, "%d%% done", 50);
        auto lines = TestLog().Lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].substr(34), c.expected);
        EXPECT_EQ(lines[0].substr(32, 2), "W ");
    }
    TestLog().Clear();
    CLCNamedLogger quiet;
    quiet.SetLevel(3);
    quiet.Log(2, "filtered");
    quiet.LogInfo("info passes");
    ASSERT_EQ(TestLog().Lines().size(), 1u);
    EXPECT_EQ(TestLog().Lines()[0].substr(34), "[Unknown] info passes");
}
