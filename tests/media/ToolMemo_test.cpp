// The memo of ffmpeg's and ffprobe's answers: keys follow the command and
// the bytes read, and a kept answer is what the tool itself gives.
#include "tests/support/ToolMemo.h"

#include "tests/media/MediaTestUtil.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace
{
// Points the memo at a folder of the test's own for the test's lifetime.
class ToolMemoTest : public ::testing::Test
{
protected:
    void SetUp() override { setenv("QB_TOOL_MEMO_DIR", m_memo.Path().c_str(), 1); }
    void TearDown() override { unsetenv("QB_TOOL_MEMO_DIR"); }

    size_t Kept() const
    {
        size_t n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(m_memo.Path()))
            n += entry.is_regular_file() ? 1 : 0;
        return n;
    }

    TempDir m_memo;
    TempDir m_dir;
};
} // namespace

TEST_F(ToolMemoTest, KeysFollowTheToolTheCommandAndTheBytesRead)
{
    QB_REQUIRE_TOOLS("ffprobe");
    const std::string a = m_dir.File("a"), b = m_dir.File("b"), c = m_dir.File("c");
    WriteFileText(a, "one");
    WriteFileText(b, "one");
    WriteFileText(c, "onf");
    const std::string key = ToolMemoKey("ffprobe", "-show_frames", {a});
    ASSERT_FALSE(key.empty());
    struct Case
    {
        const char* m_name;
        std::string m_key;
        bool m_same;
    };
    const Case cases[] = {
        {"same bytes under another path", ToolMemoKey("ffprobe", "-show_frames", {b}), true},
        {"one byte changed", ToolMemoKey("ffprobe", "-show_frames", {c}), false},
        {"another command", ToolMemoKey("ffprobe", "-show_packets", {a}), false},
        {"another tool", ToolMemoKey("ffmpeg", "-show_frames", {a}), false},
        {"one more input", ToolMemoKey("ffprobe", "-show_frames", {a, b}), false},
        {"command and input split differently", ToolMemoKey("ffprobe", "-show_frames3:one", {}), false},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.m_name);
        ASSERT_FALSE(k.m_key.empty());
        EXPECT_EQ(k.m_same, k.m_key == key);
    }
    EXPECT_EQ("", ToolMemoKey("ffprobe", "-show_frames", {m_dir.File("missing")}));
    EXPECT_EQ("", ToolMemoKey("no-such-tool-here", "-show_frames", {a}));
    setenv("QB_TOOL_MEMO_DIR", "", 1);
    EXPECT_EQ("", ToolMemoKey("ffprobe", "-show_frames", {a}));
}

TEST_F(ToolMemoTest, AKeptAnswerIsReadBackWhole)
{
    std::string bytes;
    EXPECT_FALSE(ToolMemoGet("", &bytes));
    EXPECT_FALSE(ToolMemoGet("0123", &bytes));
    std::string answer(100000, '\0');
    for (size_t i = 0; i < answer.size(); ++i)
        answer[i] = static_cast<char>(i * 7);
    ToolMemoPut("0123", answer);
    ASSERT_TRUE(ToolMemoGet("0123", &bytes));
    EXPECT_EQ(answer, bytes);
    ToolMemoPut("", answer);
    EXPECT_EQ(1u, Kept());
}

// A generated clip made again from the memo equals ffmpeg's own, and
// ffprobe's answer about it equals a fresh one; commands that read files
// are run every time.
TEST_F(ToolMemoTest, AnswersFromTheMemoEqualTheToolsOwn)
{
    QB_REQUIRE_TOOLS("ffmpeg", "ffprobe");
    const std::string generate = "-f lavfi -i testsrc=size=176x144:rate=25 -frames:v 12 -threads 1 -c:v mpeg4 -f m4v '";
    // The same name in another folder, as another test process makes it.
    TempDir other;
    const std::string first = m_dir.File("clip.m4v"), second = other.File("clip.m4v");
    ASSERT_TRUE(RunFfmpeg(generate + first + "'"));
    const size_t kept = Kept();
    EXPECT_EQ(1u, kept);
    ASSERT_TRUE(RunFfmpeg(generate + second + "'"));
    EXPECT_EQ(kept, Kept());
    const auto frames = Probe(second, "frame");
    EXPECT_EQ(12u, frames.size());
    EXPECT_EQ(kept + 1, Kept());
    EXPECT_EQ(frames, Probe(first, "frame"));

    setenv("QB_TOOL_MEMO_DIR", "", 1);
    TempDir again;
    const std::string fresh = again.File("clip.m4v");
    ASSERT_TRUE(RunFfmpeg(generate + fresh + "'"));
    EXPECT_EQ(ReadFileText(fresh), ReadFileText(second));
    EXPECT_EQ(Probe(fresh, "frame"), frames);

    // Reading a file: not kept, whatever the command.
    setenv("QB_TOOL_MEMO_DIR", m_memo.Path().c_str(), 1);
    const size_t before = Kept();
    ASSERT_TRUE(RunFfmpeg("-i '" + first + "' -c copy -f m4v '" + m_dir.File("copy.m4v") + "'"));
    EXPECT_EQ(before, Kept());
    // A failing command leaves nothing behind.
    EXPECT_FALSE(RunFfmpeg("-f lavfi -i nosuchsource -frames:v 1 '" + m_dir.File("none.m4v") + "'"));
    EXPECT_EQ(before, Kept());
}

// ffmpeg picks the format by the output's extension: the same command
// writing another name is another answer.
TEST_F(ToolMemoTest, TheOutputsNameIsPartOfTheKey)
{
    QB_REQUIRE_TOOLS("ffmpeg", "ffprobe");
    const std::string generate = "-f lavfi -i testsrc=size=176x144:rate=25 -frames:v 3 -threads 1 -c:v mpeg4 '";
    const struct
    {
        const char* m_name;
        const char* m_format;
    } outputs[] = {{"clip.avi", "avi"}, {"clip.mkv", "matroska,webm"}, {"clip.avi", "avi"}};
    for (const auto& output : outputs)
    {
        SCOPED_TRACE(output.m_name);
        TempDir dir;
        const std::string file = dir.File(output.m_name);
        ASSERT_TRUE(RunFfmpeg(generate + file + "'"));
        EXPECT_EQ(std::string("format_name=") + output.m_format + "\n",
                  RunCommand("ffprobe -v error -show_entries format=format_name -of default=nw=1 '" + file + "'"));
    }
    EXPECT_EQ(2u, Kept());
}
