/*
 * Checks the helpers that turn export values into dialog text, resolve file names and keep
 * settings in a database. The formatting tests are tables: each row holds the arguments and the
 * exact result, and its name goes into the failure trace. The path test changes two pieces of
 * process-wide state, the current folder and the module folder override, and puts both back at its
 * end. The settings test runs in one order, reading from an empty table, then writing, then
 * reading back, because each stage relies on the rows the former one left.
 */
#include "export/DvdExportHelpers.h"

#include "base/StringUtils.h"
#include "db/CDBLocalLink.h"
#include "db/CDBRecord.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Durations count in units of 100 nanoseconds, so one second is ten million of them.
constexpr int64_t kSecond = 10000000;
}

TEST(DvdExportHelpersTest, FormatDuration)
{
    struct Case
    {
        const char* name;
        int64_t duration;
        bool withDays, fixed;
        const char* text;
    };
    // Rounding comes before the split into parts: 19.96 s gives 20s, and 59.5 s carries over into
    // a full minute. 90061 s is 86400 + 3600 + 60 + 1, hence 1d 1h 1m 1s, or 25h when days are not
    // wanted. In the INT64_MAX row, adding half a second to the raw value before dividing would
    // overflow.
    const Case cases[] = {
        {"zero is empty", 0, true, true, ""},
        {"negative is empty", -5 * kSecond, false, true, ""},
        {"under half a second, fixed", kSecond * 4 / 10, false, true, "00h 00m 00s"},
        {"to the nearest second: 500 pictures at 25", 19960 * kSecond / 1000, false, false, "20s "},
        {"a half second rounds up", 59 * kSecond + kSecond / 2, false, true, "00h 01m 00s"},
        {"short form leaves out zero parts", 3725 * kSecond, false, false, "1h 2m 5s "},
        {"short form with days", 90061 * kSecond, true, false, "1d 1h 1m 1s "},
        {"fixed with days shows zero days", 3725 * kSecond, true, true, "0d 01h 02m 05s"},
        {"fixed without days counts hours on", 90061 * kSecond, false, true, "25h 01m 01s"},
        {"largest duration", INT64_MAX, true, false, "10675199d 2h 48m 5s "},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FormatDuration(c.duration, c.withDays, c.fixed), c.text);
    }
}

TEST(DvdExportHelpersTest, FormatDvdSize)
{
    struct Case
    {
        const char* name;
        int64_t duration, bitRate;
        const char* text;
    };
    // The expected size is the payload plus a tenth: 3600 s at 4194304 bits per second is 1800 MB
    // of 1048576 bytes, shown as 1980 MB. A duration of zero or less gives no text, while a
    // negative rate still gives "0 MB". At a hundred hours the plain product of duration and rate,
    // about 1.5e19, no longer fits 64 signed bits.
    const Case cases[] = {
        {"one hour at 4 Mbit/s", 3600 * kSecond, 4194304, "1980 MB"},
        {"zero duration", 0, 4194304, ""},
        {"negative duration", -3600 * kSecond, 4194304, ""},
        {"negative rate", 3600 * kSecond, -1, "0 MB"},
        {"a hundred hours does not overflow", 360000 * kSecond, 4194304, "198000 MB"},
        {"the largest values are capped", INT64_MAX, INT64_MAX, "9223372036854775807 MB"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FormatDvdSize(c.duration, c.bitRate), c.text);
    }
}

TEST(DvdExportHelpersTest, RangeDuration)
{
    struct Case
    {
        const char* name;
        int64_t start, end, recStart, recEnd, duration;
    };
    // A start of 0 and an end of 0 or -1 stand for the recording's own limits, so 0 to 400 in a
    // recording from 100 counts 300. The last row's true difference is nearly twice INT64_MAX and
    // has to come back capped.
    const Case cases[] = {
        {"marked range", 150, 400, 100, 1000, 250},
        {"start 0 is the recording's start", 0, 400, 100, 1000, 300},
        {"end -1 is to the end", 150, -1, 100, 1000, 850},
        {"end 0 is to the end", 0, 0, 100, 1000, 900},
        {"end before start is empty", 500, 400, 100, 1000, 0},
        {"no overflow across the time line", INT64_MIN + 1, INT64_MAX, 0, 0, INT64_MAX},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RangeDuration(c.start, c.end, c.recStart, c.recEnd), c.duration);
    }
}

TEST(DvdExportHelpersTest, FormatDateTime)
{
    EXPECT_EQ(FormatDateTime(0), "");
    EXPECT_EQ(FormatDateTime(-1), "");
    // Only the presence of text is checked, which keeps the test independent of time zone and
    // layout.
    EXPECT_FALSE(FormatDateTime(133000000000000000).empty());
}

TEST(DvdExportHelpersTest, ResolveFilePathPrefersTheProgramFolder)
{
    TempDir program, work;
    ::mkdir(program.File("menus").c_str(), 0777);
    WriteFileText(program.File("menus/back.png"), "p");
    WriteFileText(work.File("only-here.png"), "w");
    // The folder of the running test binary is replaced by the temporary one, so the lookup beside
    // the program can be steered.
    SetModuleFolderOverride(program.Path());
    char saved[4096];
    ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(::chdir(work.Path().c_str()), 0);
    struct Case
    {
        const char* name;
        std::string in;
        bool resolved;
        std::string out;
    };
    // The name is passed by reference: success replaces it with the full path, and failure has to
    // leave it exactly as it was given.
    const Case cases[] = {
        {"beside the program only", "menus/back.png", true, program.File("menus/back.png")},
        {"dot segments are folded", "./menus/../menus/back.png", true, program.File("menus/back.png")},
        {"from the current folder", "only-here.png", true, work.File("only-here.png")},
        {"missing everywhere", "nowhere.png", false, "nowhere.png"},
        {"one character is left alone", "a", false, "a"},
        {"a drive name is left alone", "c:menus/back.png", false, "c:menus/back.png"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string name = c.in;
        EXPECT_EQ(ResolveFilePath(name), c.resolved);
        EXPECT_EQ(name, c.out);
    }
    // This lookup tries the program folder alone, so a file that exists just in the current folder
    // is not found.
    std::string beside = "only-here.png";
    EXPECT_FALSE(ResolveRelativeToExe(beside));
    // Later tests in the same process would otherwise run in a folder that is deleted with its
    // TempDir.
    EXPECT_EQ(::chdir(saved), 0);
    SetModuleFolderOverride("");
}

TEST(DvdExportHelpersTest, PixelsToPoints)
{
    struct Case
    {
        const char* name;
        int pixels, dpi, points;
    };
    // Points are the magnitude of the pixels times 72 / dpi: 17 at 96 dpi is 12.75 and becomes 13.
    // INT_MIN has no positive counterpart in int, so the magnitude and the product need a wider
    // type; 2147483648 * 72 / 96 is 1610612736.
    const Case cases[] = {
        {"96 dpi", 16, 96, 12},
        {"rounded up", 17, 96, 13},
        {"negative height", -16, 96, 12},
        {"no dpi", 16, 0, 0},
        {"smallest int", INT_MIN, 96, 1610612736},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PixelsToPoints(c.pixels, c.dpi), c.points);
    }
}

TEST(DvdExportHelpersTest, SettingsRowsKeepDefaultsWhenMissing)
{
    TempDir dir;
    CDBLocalLink link;
    ASSERT_TRUE(link.Open(dir.File("config.dat"), false, 3000, kDBEngineV2));
    CDBRecord record(&link);
    ASSERT_EQ(record.Query("CREATE TABLE T_SETTINGS2 (ST2_NAME TEXT PRIMARY KEY, ST2_VALUE TEXT);"), kDBOk);

    std::string text = "default";
    int32_t number = 7;
    uint8_t flag = 1;
    char array[8] = "dflt";
    // The last argument chooses the direction: false reads the row into the variable, true writes
    // the variable to the row. With no row yet, a read returns false and the default stays.
    EXPECT_FALSE(SettingsString(record, "dvd_folder", text, false));
    EXPECT_FALSE(SettingsInt(record, "dvd_bitrate", number, false));
    EXPECT_FALSE(SettingsBool(record, "dvd_burn", flag, false));
    EXPECT_FALSE(SettingsCharArray(record, "dvd_label", array, sizeof array, false));
    EXPECT_EQ(text, "default");
    EXPECT_EQ(number, 7);
    EXPECT_EQ(flag, 1);
    EXPECT_STREQ(array, "dflt");

    // The apostrophe would end an SQL literal if it were not escaped or bound, and the two-byte
    // letters show that UTF-8 survives the round trip.
    std::string quoted = "it's \xC3\xA9t\xC3\xA9";
    int32_t negative = -42;
    uint8_t off = 0;
    char longer[8] = "ABCDEFG";
    longer[7] = 'H'; // unterminated: saved up to capacity - 1
    EXPECT_TRUE(SettingsString(record, "dvd_folder", quoted, true));
    EXPECT_TRUE(SettingsInt(record, "dvd_bitrate", negative, true));
    EXPECT_TRUE(SettingsBool(record, "dvd_burn", off, true));
    EXPECT_TRUE(SettingsCharArray(record, "dvd_label", longer, sizeof longer, true));
    EXPECT_TRUE(SettingsString(record, "dvd_folder", text, false));
    EXPECT_TRUE(SettingsInt(record, "dvd_bitrate", number, false));
    EXPECT_TRUE(SettingsBool(record, "dvd_burn", flag, false));
    // The seven saved characters and their terminator fill the eight bytes exactly.
    EXPECT_TRUE(SettingsCharArray(record, "dvd_label", array, sizeof array, false));
    EXPECT_EQ(text, quoted);
    EXPECT_EQ(number, -42);
    EXPECT_EQ(flag, 0);
    EXPECT_STREQ(array, "ABCDEFG");

    // A text that would not fit leaves the array alone.
    char small[4] = "abc";
    EXPECT_FALSE(SettingsCharArray(record, "dvd_label", small, sizeof small, false));
    EXPECT_STREQ(small, "abc");
}
