// Loading and saving the settings records.
#include "app/SettingsRecords.h"

#include "app/CSettingsDatabase.h"
#include "db/CDBLocalLink.h"
#include "db/CDBRecord.h"
#include "tests/app/SettingsDbTestUtil.h"
#include "tests/support/Oracle.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace
{
// Each test gets a new settings database with its seeded rows, left open on m_link for the load
// and save functions under test. Sqlite() changes or reads the same file from outside, which
// separates what was stored from what the loading code makes of it. Most tests follow one path:
// check the seeded or missing value, write, then load into a fresh record so that nothing left in
// memory can pass for a stored value.
class SettingsRecordsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QB_REQUIRE_TOOLS("sqlite3");
        m_path = m_dir.File("config.dat");
        CSettingsDatabase db(m_link, m_notifier);
        ASSERT_TRUE(db.OpenSettingsDatabase(m_path));
        ASSERT_FALSE(db.IsMemoryDatabase());
    }

    TempDir m_dir;
    std::string m_path;
    CRecordingNotifier m_notifier;
    CDBLocalLink m_link;
};

TEST_F(SettingsRecordsTest, MainSettingsRoundTrip)
{
    // Loaded before anything is saved, so these are the values a new database is seeded with.
    SMainSettings defaults;
    ASSERT_TRUE(LoadMainSettings(&m_link, defaults));
    EXPECT_EQ(defaults.layoutType, 2);
    EXPECT_EQ(defaults.lastLayoutType, 1);
    EXPECT_EQ(defaults.audioSamplingRate, 32000);
    EXPECT_EQ(defaults.displayFlags[5], 4);
    EXPECT_EQ(defaults.language, L"English");
    EXPECT_TRUE(defaults.enableListener);

    SMainSettings s;
    s.enableListener = false;
    s.keepAspectRatio = 1;
    s.audioSamplingRate = 16000;
    s.layoutType = 6;
    s.lastLayoutType = 3;
    s.topDisplay = 1003;
    // A different value for each display makes a swapped or shifted column show up when the record
    // is loaded back.
    for (int i = 0; i < kSettingsDisplays; ++i)
    {
        s.displayFlags[i] = 10 + i;
        s.displaySource[i] = i;
    }
    s.paintTheme = PaintThemeToSetting(EPaintTheme::Studio2005Style2);
    s.language = L"\u010ce\u0161tina";
    // The apostrophe would end an SQL text that is not quoted properly; the characters outside
    // ASCII here and in the language check the conversion to UTF-8 and back.
    s.lastLoopLocation = L"/srv/loops/it's";
    s.recentDirectory = L"/home/op/\u65e5\u672c";
    // Marks a column that the save does not list. The save replaces the whole row, so the 99 must
    // be gone afterwards and the default 4 back. In the query below, quote() turns a NULL into the
    // word NULL; without it the || chain would make the whole result NULL.
    Sqlite(m_path, "UPDATE T_SETTINGS SET DISPLAY_FLAGS_9=99;");
    SaveMainSettings(&m_link, s);

    SMainSettings back;
    ASSERT_TRUE(LoadMainSettings(&m_link, back));
    EXPECT_EQ(back.enableListener, false);
    EXPECT_EQ(back.keepAspectRatio, 1);
    EXPECT_EQ(back.audioSamplingRate, 16000);
    EXPECT_EQ(back.layoutType, 6);
    EXPECT_EQ(back.lastLayoutType, 3);
    EXPECT_EQ(back.topDisplay, 1003);
    for (int i = 0; i < kSettingsDisplays; ++i)
    {
        EXPECT_EQ(back.displayFlags[i], 10 + i);
        EXPECT_EQ(back.displaySource[i], i);
    }
    EXPECT_EQ(back.paintTheme, 297542);
    EXPECT_EQ(back.language, s.language);
    EXPECT_EQ(back.lastLoopLocation, s.lastLoopLocation);
    EXPECT_EQ(back.recentDirectory, s.recentDirectory);
    // The outside view: SAP values kept, UTF-8 texts, the columns the
    // replace does not list back at their defaults.
    EXPECT_EQ(Sqlite(m_path, "SELECT SAP_ADDR||'|'||SAP_PORT||'|'||LANGUAGE||'|'||DISPLAY_FLAGS_9||'|'||"
                             "quote(DISPLAY_SOURCE_7)||'|'||hex(LANGUAGE) FROM T_SETTINGS WHERE ID=1;"),
              "224.2.127.254|9875|\xc4\x8c" "e\xc5\xa1tina|4|NULL|C48C65C5A174696E61");
    EXPECT_EQ(ReadLanguage(&m_link), s.language);
}

TEST_F(SettingsRecordsTest, OverlayRoundTrip)
{
    OverlaySettings seeded;
    ASSERT_TRUE(LoadOverlaySettings(&m_link, seeded));
    EXPECT_EQ(seeded.tag, 7);
    EXPECT_EQ(seeded.fontSize, 2);
    EXPECT_EQ(seeded.yPos, 800);
    EXPECT_EQ(seeded.showSourceName, 1);
    EXPECT_EQ(seeded.showSourceOperator, 0);

    OverlaySettings o;
    o.fontFace = 3;
    o.fontSize = 4;
    // A negative position is stored and loaded as it is; these functions do not limit it to the
    // picture.
    o.xPos = -5;
    o.yPos = 600;
    o.showSourceOperator = 1;
    o.showPreset = 1;
    o.showUserText = 1;
    o.singleLine = 1;
    SaveOverlaySettings(&m_link, o);
    // The second save must replace the row and not add another, which the count of 1 below
    // confirms.
    SaveOverlaySettings(&m_link, o);
    OverlaySettings back;
    ASSERT_TRUE(LoadOverlaySettings(&m_link, back));
    EXPECT_TRUE(OverlaySettingsEqual(back, o));
    EXPECT_EQ(back.tag, 7);
    EXPECT_EQ(back.reserved, 0);
    EXPECT_EQ(Sqlite(m_path, "SELECT count(*)||'|'||group_concat(OVL_XPOS||','||OVL_SINGLE_LINE) FROM T_OVERLAY;"),
              "1|-5,1");
}

TEST(OverlaySettingsTest, EqualityIgnoresTagAndReserved)
{
    // Both records start out equal and `change` touches one field of the second, so each row shows
    // whether that single field takes part in the comparison.
    const struct
    {
        const char* name;
        void (*change)(OverlaySettings&);
        bool equal;
    } cases[] = {
        {"Same", [](OverlaySettings&) {}, true},
        {"Tag", [](OverlaySettings& o) { o.tag = 9; }, true},
        {"Reserved", [](OverlaySettings& o) { o.reserved = 9; }, true},
        {"FontFace", [](OverlaySettings& o) { o.fontFace = 9; }, false},
        {"YPos", [](OverlaySettings& o) { o.yPos = 9; }, false},
        {"ShowUserText", [](OverlaySettings& o) { o.showUserText = 1; }, false},
        {"SingleLine", [](OverlaySettings& o) { o.singleLine = 1; }, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        OverlaySettings a;
        OverlaySettings b;
        c.change(b);
        EXPECT_EQ(OverlaySettingsEqual(a, b), c.equal);
    }
}

TEST(SettingsLayoutTest, StoredLayouts)
{
    // A 5 in either place clears both values. Another value out of range clears only itself: 7/2
    // gives 0/2 and 4/-1 gives 4/0. With layout 1, a last layout of 0 or 1 becomes 2, so that the
    // two differ.
    const struct
    {
        int layout, last, applyLayout, applyLast;
    } cases[] = {
        {2, 1, 2, 1}, {1, 1, 1, 2}, {1, 0, 1, 2}, {1, 3, 1, 3}, {5, 2, 0, 0}, {2, 5, 0, 0},
        {6, 3, 6, 3}, {0, 0, 0, 0}, {7, 2, 0, 2}, {4, -1, 4, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.layout) + "/" + std::to_string(c.last));
        // No row expects -1, so an output the function leaves unwritten fails the test.
        int layout = -1, last = -1;
        ResolveStoredLayouts(c.layout, c.last, layout, last);
        EXPECT_EQ(layout, c.applyLayout);
        EXPECT_EQ(last, c.applyLast);
    }
}

TEST(SettingsThemeTest, StoredThemes)
{
    // 29754 alone is no theme: the Studio 2005 styles are stored with a further digit, 297541 and
    // 297542, and 297540 falls back to the default like other unknown numbers.
    const struct
    {
        int stored;
        EPaintTheme theme;
    } cases[] = {
        {29750, EPaintTheme::Office2000},         {29751, EPaintTheme::OfficeXP},
        {29752, EPaintTheme::Office2003},         {297541, EPaintTheme::Studio2005Style1},
        {297542, EPaintTheme::Studio2005Style2},  {29754, EPaintTheme::Default},
        {297540, EPaintTheme::Default},           {0, EPaintTheme::Default},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(PaintThemeFromSetting(c.stored), c.theme);
        // Several stored numbers lead to Default, so the way back to a number is checked only for
        // the other themes.
        if (c.theme != EPaintTheme::Default)
        {
            EXPECT_EQ(PaintThemeToSetting(c.theme), c.stored);
        }
    }
}

TEST_F(SettingsRecordsTest, NamedValues)
{
    EXPECT_EQ(LoadNamedInt(&m_link, "avi_cluster_count", -1), -1);
    EXPECT_EQ(LoadNamedInt(&m_link, "avi_time_reset", 2000), 2000);
    Sqlite(m_path, "INSERT INTO T_SETTINGS2 VALUES('avi_cluster_count','12'),('avi_time_reset','0');");
    EXPECT_EQ(LoadNamedInt(&m_link, "avi_cluster_count", -1), 12);
    // A stored 0 is a value like others and must not be mistaken for a missing row, which would
    // give the fallback of 2000.
    EXPECT_EQ(LoadNamedInt(&m_link, "avi_time_reset", 2000), 0);
}

TEST_F(SettingsRecordsTest, ProcessValuesFromAFreshDatabase)
{
    Sqlite(m_path, "UPDATE T_SETTINGS SET LAST_LOOP_LOCATION='/srv/loop';"
                   "INSERT INTO T_SETTINGS2 VALUES('avi_time_reset','500');");
    SSettingsValues values;
    // A leftover value, to show that loading without a stored row sets the field to -1 and does
    // not keep what was there.
    values.aviClusterCount = 77;
    SMainSettings main;
    // The folder is passed with its closing slash, as file names are appended to it directly. It
    // holds no intro clip, hence the empty path below.
    LoadSettingsValues(&m_link, m_dir.Path() + "/", values, main);
    EXPECT_EQ(values.introVideoPath, "");
    EXPECT_EQ(values.lastLoopLocation, L"/srv/loop");
    EXPECT_EQ(values.audioSamplingRate, 32000);
    EXPECT_EQ(values.aviClusterCount, -1);
    EXPECT_EQ(values.aviTimeReset, 500);
    EXPECT_EQ(values.overlay.tag, 7);
    EXPECT_EQ(values.overlay.xPos, 50);
    EXPECT_EQ(main.layoutType, 2);
}

TEST_F(SettingsRecordsTest, SourceIdsKeptOnlyWhenTheyExist)
{
    Sqlite(m_path, "INSERT INTO T_SOURCE(SOURCE_ID) VALUES(12);");
    // An id is looked up in T_SOURCE; one without a row, such as 13, comes back as 0.
    EXPECT_EQ(KeepExistingSourceId(&m_link, 12), 12);
    EXPECT_EQ(KeepExistingSourceId(&m_link, 13), 0);
}

TEST_F(SettingsRecordsTest, IntroVideo)
{
    TempDir program;
    const std::string folder = program.Path() + "/";
    // The order of choice is the configured file if it exists, then intro.avi, then intro.mkv. A
    // configured name whose file is missing does not end the search: "gone.mkv" gives way to
    // intro.avi.
    const struct
    {
        const char* name;
        const char* configured; // 'player_intro', or null for no row
        std::vector<std::string> files; // created beside the program
        std::string expected;           // relative to the program folder, "" for none
    } cases[] = {
        {"NothingConfiguredNoFiles", nullptr, {}, ""},
        {"ConfiguredMissingIntroAviExists", "gone.mkv", {"intro.avi"}, "intro.avi"},
        {"ConfiguredExists", "welcome.mkv", {"welcome.mkv", "intro.avi"}, "welcome.mkv"},
        {"IntroMkvOnly", nullptr, {"intro.mkv"}, "intro.mkv"},
        {"AviBeforeMkv", nullptr, {"intro.mkv", "intro.avi"}, "intro.avi"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Sqlite(m_path, "DELETE FROM T_SETTINGS2;");
        if (c.configured)
            Sqlite(m_path, std::string("INSERT INTO T_SETTINGS2 VALUES('player_intro','") + c.configured + "');");
        // Removes what earlier rows created. A file name added to the table has to be added here
        // too, or it would leak into the rows after it.
        for (const char* f : {"intro.avi", "intro.mkv", "welcome.mkv"})
            unlink((folder + f).c_str());
        for (const auto& f : c.files)
            WriteFileText(folder + f, "x");
        EXPECT_EQ(ResolveIntroVideo(&m_link, folder), c.expected.empty() ? "" : folder + c.expected);
    }
    // An absolute name is taken as it is.
    WriteFileText(m_dir.File("abs.avi"), "x");
    // Both intro files of the last row still lie in the program folder, so this also shows that
    // the configured file goes first. The expected path carries no folder prefix.
    Sqlite(m_path, "DELETE FROM T_SETTINGS2;INSERT INTO T_SETTINGS2 VALUES('player_intro','" + m_dir.File("abs.avi") +
                       "');");
    EXPECT_EQ(ResolveIntroVideo(&m_link, folder), m_dir.File("abs.avi"));
}
} // namespace
