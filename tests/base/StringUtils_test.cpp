// String conversions (against iconv), formatting, splitting and paths.
#include "base/StringUtils.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>

// Exercises the string helpers one group at a time: conversions between encodings, formatting,
// splitting, directory creation, duration text and identifiers. Conversions are compared with
// iconv's output and then taken back to the start; the other tests use fixed expected values. The
// tests share no state, and those that touch files work in their own temporary folder.
TEST(StringUtils, UnicodeConversionsAgreeWithIconv)
{
    const char* samples[] = {"plain ASCII", "Příliš žluťoučký kůň", "Ελληνικά", "日本語のテキスト",
                             "emoji \xF0\x9F\x8E\xA5 camera", "Кириллица"};
    TempDir dir;
    for (const char* s : samples)
    {
        SCOPED_TRACE(s);
        WriteFileText(dir.File("in.txt"), s);
        // Naming UTF-16LE keeps iconv from writing a byte order mark, and od -v prints repeated
        // lines in full instead of a star.
        std::string expected =
            RunCommand("iconv -f UTF-8 -t UTF-16LE " + dir.File("in.txt") + " | od -An -tx1 -v | tr -d ' \\n'");
        std::u16string u16 = Utf8ToUtf16(s);
        std::string hex;
        // Low byte first, to match the little-endian dump: 'p' (U+0070) gives "7000".
        for (char16_t c : u16)
        {
            char b[8];
            std::snprintf(b, sizeof b, "%02x%02x", c & 0xFF, c >> 8);
            hex += b;
        }
        EXPECT_EQ(hex, expected);
        EXPECT_EQ(Utf16ToUtf8(u16), s);
        EXPECT_EQ(WStringToUtf8String(Utf8StringToWString(s)), s);
    }
    // Every letter here has a single byte in code page 1250, so nine letters give nine bytes.
    std::string latin2 = WideToMultiByte(L"žluťoučký", 1250);
    EXPECT_EQ(latin2.size(), 9u);
    EXPECT_EQ(MultiByteToWString(latin2.data(), latin2.size(), 1250), L"žluťoučký");
}

TEST(StringUtils, MalformedInputGivesEmpty)
{
    EXPECT_EQ(Utf8StringToWString("bad \xC3"), L"");
    EXPECT_EQ(Utf8StringToWString("\xED\xA0\x80"), L""); // encoded surrogate
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "");
    EXPECT_EQ(MultiByteToWString(nullptr, 5, 1252), L"");
}

TEST(StringUtils, FormatStringBufferSizes)
{
    std::string out;
    std::string five(5000, 'a');
    FormatString(out, "%s", five.c_str());
    EXPECT_EQ(out, five);
    std::string huge(100000, 'b');
    FormatString(out, "%s", huge.c_str());
    // Longer output is cut to 81916 characters plus three dots, 81919 in all.
    EXPECT_EQ(out.size(), 81919u);
    EXPECT_EQ(out.substr(81916), "...");
    EXPECT_EQ(out.substr(0, 81916), huge.substr(0, 81916));
}

TEST(StringUtils, SplitAndReplace)
{
    std::vector<std::string> tokens;
    EXPECT_EQ(SplitString(tokens, ",one,,two,", ","), 2u);
    EXPECT_EQ(tokens, (std::vector<std::string>{"one", "two"}));
    std::string s = "a%b%c";
    // The replacement contains the searched text, so the search must go on behind what it
    // inserted.
    StringReplaceAll(s, "%", "%%");
    EXPECT_EQ(s, "a%%b%%c");
}

TEST(StringUtils, CreateDirectoryPath)
{
    TempDir dir;
    EXPECT_TRUE(CreateDirectoryPath(dir.File("a/b/c/")));
    struct stat st;
    EXPECT_EQ(stat(dir.File("a/b/c").c_str(), &st), 0);
    EXPECT_TRUE(CreateDirectoryPath(dir.File("a/b/")));
    WriteFileText(dir.File("file"), "x");
    errno = 0;
    EXPECT_FALSE(CreateDirectoryPath(dir.File("file/sub")));
    EXPECT_FALSE(CreateDirectoryPath(dir.File("file")));
    EXPECT_EQ(errno, EEXIST);
}

TEST(StringUtils, DurationText)
{
    struct Case
    {
        int64_t seconds;
        const char* text;
    };
    // 3725 is 3600 + 2 * 60 + 5. Zero units are left out, and each unit printed keeps its trailing
    // space.
    const Case cases[] = {{0, ""}, {60, "1m "}, {3725, "1h 2m 5s "}, {90061, "1d 1h 1m 1s "}};
    for (const auto& c : cases)
        EXPECT_EQ(DurationToText(c.seconds * 10000000), c.text);
    EXPECT_EQ(DurationToText(9999999), "");
}

TEST(StringUtils, ModuleFolderAndUuid)
{
    std::string folder = GetModuleFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    std::string uuid = CreateUuidString();
    // A UUID's text has 36 characters; one extra at each end makes 38 and moves the version digit
    // from index 14 to 15.
    EXPECT_EQ(uuid.size(), 38u);
    EXPECT_EQ(uuid[15], '4');
    EXPECT_NE(uuid, CreateUuidString());
}
