// The engine's application log as the program's log callback sees it.
#include "receiver/RcvLogForwarder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace
{
struct Line
{
    uint32_t kind;
    uint32_t level;
    std::string tag;
    std::string text;
};

std::vector<Line> g_lines;

void Collect(uint32_t kind, uint32_t level, const char* tag, const char* text)
{
    g_lines.push_back({kind, level, tag, text});
}
} // namespace

TEST(RcvLogForwarder, TagsTextsAndFoldsRepeatsWithinFiveSeconds)
{
    g_lines.clear();
    SPtr<CRcvLogForwarder> log(new CRcvLogForwarder(7, Collect));
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    log->SetClock([&now] { return now; });

    log->Log(3, "disk %d slow", 2);
    log->Log(3, "disk %d slow", 2); // folded
    now += std::chrono::seconds(4);
    log->Log(3, "disk %d slow", 2); // folded: within 5 s of the first
    log->Log(4, "other");           // ends the run: the count comes first
    now += std::chrono::seconds(1);
    log->Log(4, "other"); // folded
    now += std::chrono::seconds(5);
    log->Log(4, "other"); // 5 s after the last one forwarded: forwarded again, count first
    log->Silence();
    log->Log(5, "after deletion");

    const std::vector<Line> expected = {
        {0, 3, "LOG0003", "RCV7 disk 2 slow"}, {0, 3, "LOG0003", "RCV7 last message repeated 2 times"},
        {0, 4, "LOG0004", "RCV7 other"},       {0, 4, "LOG0004", "RCV7 last message repeated 1 times"},
        {0, 4, "LOG0004", "RCV7 other"},
    };
    ASSERT_EQ(g_lines.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(g_lines[i].kind, expected[i].kind);
        EXPECT_EQ(g_lines[i].level, expected[i].level);
        EXPECT_EQ(g_lines[i].tag, expected[i].tag);
        EXPECT_EQ(g_lines[i].text, expected[i].text);
    }
}

TEST(RcvLogForwarder, WithoutACallbackLinesAreDropped)
{
    SPtr<CRcvLogForwarder> log(new CRcvLogForwarder(1, nullptr));
    log->Log(4, "nowhere");
    SUCCEED();
}
