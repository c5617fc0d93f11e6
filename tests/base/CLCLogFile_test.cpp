// The numbered, rotating log files the application log writes, read back
// from disk.
#include "base/CLCLogApp.h"
#include "base/CLCLogFile.h"
#include "base/StringUtils.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <regex>

namespace
{
// Each test runs a CLCLogApp or CLCLogSmartFile in its own temporary folder, then checks the files
// by name and content. Files written beforehand decide which number the log opens on, so they must
// exist before the log object is created. The pruning tests set their limits first, log one long
// line to force a rotation, and wait for housekeeping before looking at the folder. Helpers here
// cut the text at CR LF pairs only.
std::vector<std::string> SplitCrLf(const std::string& text)
{
    std::vector<std::string> lines;
    size_t pos = 0;
    // Text that ends in CR LF leaves pos equal to the size, so no empty last element is added:
    // "a\r\nb\r\n" gives two lines, and empty text gives none.
    while (pos < text.size())
    {
        size_t end = text.find("\r\n", pos);
        if (end == std::string::npos)
        {
            lines.push_back(text.substr(pos));
            break;
        }
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 2;
    }
    return lines;
}
} // namespace

TEST(CLCLogApp, WritesExactLinesToTheNumberedFile)
{
    TempDir dir;
    SPtr<CLCLogApp> hub(new CLCLogApp("tavPlayer.log", 1, false, true, 0, false));
    hub->OpenLogFile(dir.Path(), nullptr);
    hub->LogInfo("WSAEventSelect: %d", 10038);
    hub->Log(3, "second %s", "line");
    hub->LogValueInt("rate", 25, 3); // value lines never reach the file
    hub = nullptr;

    std::string text = ReadFileText(dir.File("tavPlayer0000000.log"));
    auto lines = SplitCrLf(text);
    ASSERT_EQ(lines.size(), 3u) << text;
    // The banner carries its own '\n' ahead of the CR LF that ends the line. The splitter cuts at
    // pairs only, so the lone newline stays in the element.
    EXPECT_EQ(lines[0], "----------[ LOG OPENED  ]-------------\n");
    std::regex body(R"(^\d{4}\.\d\d\.\d\d_\d\d\.\d\d\.\d\d\.\d\d> (I|E) (.*)$)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[1], m, body)) << lines[1];
    EXPECT_EQ(m[2].str(), "WSAEventSelect: 10038");
    ASSERT_TRUE(std::regex_match(lines[2], m, body));
    EXPECT_EQ(m[1].str(), "E");
    // The splitter also accepts a last line without an ending, so the final CR LF needs this check
    // of its own.
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
}

TEST(CLCLogSmartFile, NamesAndRestart)
{
    EXPECT_EQ(CLCLogSmartFile::NumberedName("/p/tavPlayer.log", 3), "/p/tavPlayer0000003.log");
    // The dot in the folder name "p.d" is not an extension, so the number goes at the end of the
    // name.
    EXPECT_EQ(CLCLogSmartFile::NumberedName("/p.d/log", 12), "/p.d/log0000012");
    TempDir dir;
    // Number 4 is written before number 2, so going on with the most recently written file would
    // not lead to the expected 4.
    WriteFileText(dir.File("tavPlayer0000004.log"), "old\r\n");
    WriteFileText(dir.File("tavPlayer0000002.log"), "older\r\n");
    {
        CLCLogSmartFile f(dir.File("tavPlayer.log"), false);
        EXPECT_EQ(f.GetCurrentNumber(), 4);
        f.LogInfo("appended");
    }
    std::string text = ReadFileText(dir.File("tavPlayer0000004.log"));
    EXPECT_EQ(text.rfind("old\r\n", 0), 0u);
    EXPECT_NE(text.find("appended"), std::string::npos);
}

TEST(CLCLogSmartFile, RotatesPastTheLimitAndPrunes)
{
    TempDir dir;
    for (int i = 0; i < 12; ++i)
        WriteFileText(dir.File(CLCLogSmartFile::NumberedName("tavPlayer.log", static_cast<uint32_t>(i))), "x\r\n");
    std::string base = dir.File("tavPlayer.log");
    {
        CLCLogSmartFile f(base, false);
        f.SetFirstDelay(0);
        f.SetLimits(200, 10);
        EXPECT_EQ(f.GetCurrentNumber(), 11);
        std::string msg(150, 'm');
        f.LogInfo("%s", msg.c_str()); // passes 200 bytes: rotation after it
        EXPECT_EQ(f.GetCurrentNumber(), 12);
        f.SetHousekeeping(true);
        EXPECT_TRUE(f.WaitHousekeeping(10000));
        f.LogInfo("next");
    }
    std::string eleven = ReadFileText(dir.File("tavPlayer0000011.log"));
    // The rotated file ends with a trailer holding its own number, directly after the line that
    // passed the limit.
    EXPECT_NE(eleven.find(std::string(150, 'm') + "\r\neog0000011\r\n"), std::string::npos);
    auto files = CLCLogSmartFile::ListNumbered(base);
    // Rotation left thirteen files, 0 to 12. Keeping ten removes 0, 1 and 2, so the sorted list
    // runs from 3 to 12.
    ASSERT_EQ(files.size(), 10u);
    EXPECT_EQ(files.front(), dir.File("tavPlayer0000003.log"));
    EXPECT_EQ(files.back(), dir.File("tavPlayer0000012.log"));
    EXPECT_NE(ReadFileText(files.back()).find("next"), std::string::npos);
}

TEST(CLCLogSmartFile, PruningAfterTheNumberWrapsKeepsTheOpenFile)
{
    TempDir dir;
    std::string base = dir.File("tavPlayer.log");
    // 9999999 is the largest seven-digit number, so the file after it is 0. By number alone the
    // newest file would then look like the oldest.
    for (uint32_t n : {9999990u, 9999991u, 9999992u, 9999999u})
        WriteFileText(CLCLogSmartFile::NumberedName(base, n), "x\r\n");
    {
        CLCLogSmartFile f(base, false);
        f.SetFirstDelay(0);
        f.SetLimits(100, 2);
        f.LogInfo("%s", std::string(120, 'w').c_str()); // wraps to file 0
        ASSERT_EQ(f.GetCurrentNumber(), 0);
        f.SetHousekeeping(true);
        EXPECT_TRUE(f.WaitHousekeeping(10000));
        f.LogInfo("still written");
    }
    // With five files and a limit of two, pruning in plain number order would delete file 0 first,
    // and this name would no longer hold the line.
    EXPECT_NE(ReadFileText(CLCLogSmartFile::NumberedName(base, 0)).find("still written"), std::string::npos);
}

TEST(CLCLogSmartFile, UnwritableFileMovesToTheNextNumber)
{
    // A folder in the way cannot be opened by anyone, root included.
    TempDir dir;
    std::string base = dir.File("tavPlayer.log");
    CreateDirectoryPath(CLCLogSmartFile::NumberedName(base, 0));
    CLCLogSmartFile f(base, false);
    f.LogInfo("lands in one");
    EXPECT_EQ(f.GetCurrentNumber(), 1);
    // The log object is still alive here, so the line has to be readable from disk before any
    // destructor runs.
    EXPECT_NE(ReadFileText(CLCLogSmartFile::NumberedName(base, 1)).find("lands in one"), std::string::npos);
}
