// The command line: which arguments name recordings.
#include "app/CAppCmdLineInfo.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace
{
// Checks that the command line is split into switches, which are dropped, and recordings, which
// keep their order and become absolute paths. A leading dash makes a switch. A leading slash can
// start either, so the cases expect a path with a further slash, or one that exists, to be a
// recording.
TEST(AppCmdLineInfoTest, ArgumentsThatAreNotSwitchesAreRecordingsInOrder)
{
    TempDir dir;
    // Only this file is created; the other absolute path of that row must count as a recording
    // too.
    WriteFileText(dir.File("x.rec"), "x");
    // Relative names are appended to this unchanged, so "../b.rec" keeps its dots.
    const std::string here = std::filesystem::current_path().string() + "/";
    struct SRow
    {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> expected;
    } rows[] = {
        {"no arguments", {}, {}},
        {"one recording", {"a.rec"}, {here + "a.rec"}},
        {"a slash switch between two recordings", {"a.rec", "/nologo", "b.mkv"}, {here + "a.rec", here + "b.mkv"}},
        {"dash switches", {"-x", "c.rec", "--style", "d.rec"}, {here + "c.rec", here + "d.rec"}},
        {"absolute paths are recordings", {"/media/cam/a.rec", dir.File("x.rec")}, {"/media/cam/a.rec", dir.File("x.rec")}},
        {"a loop recording keeps its backslash", {"/loops/L1\\cam 1"}, {"/loops/L1\\cam 1"}},
        {"relative names are the working directory's", {"clips/a.rec", "../b.rec", "L1\\cam 1"},
         {here + "clips/a.rec", here + "../b.rec", here + "L1\\cam 1"}},
        {"six recordings", {"1", "2", "3", "4", "5", "6"}, {here + "1", here + "2", here + "3", here + "4", here + "5", here + "6"}},
        {"empty arguments are skipped", {"", "e.rec"}, {here + "e.rec"}},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        CAppCmdLineInfo info;
        info.Parse(row.args);
        EXPECT_EQ(info.Recordings(), row.expected);
        // The count leaves out switches too: "a.rec", "/nologo" and "b.mkv" give 2.
        EXPECT_EQ(info.Count(), static_cast<int>(row.expected.size()));
    }
}

TEST(AppCmdLineInfoTest, ASlashWordIsARecordingOnlyWhenItExists)
{
    // "/p" and "/tmp" look alike; only the existing folder tells them apart.
    EXPECT_TRUE(CAppCmdLineInfo::IsSwitch("/p"));
    EXPECT_TRUE(CAppCmdLineInfo::IsSwitch("-platform"));
    EXPECT_FALSE(CAppCmdLineInfo::IsSwitch("/tmp")); // exists
    EXPECT_FALSE(CAppCmdLineInfo::IsSwitch("/tmp/a.rec"));
    EXPECT_FALSE(CAppCmdLineInfo::IsSwitch("a.rec"));
}
} // namespace
