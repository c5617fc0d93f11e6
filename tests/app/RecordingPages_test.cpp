// The recording-information and tag pages' texts and decisions: times and
// spans as text (local times against GNU date under a TZ with daylight
// saving, on both sides of 1970 and 2038), the range a status shows, where
// a tag may seek, which rows stand, the grid's column widths, and tags read
// back from a snapshot's embedded audit trail.
#include "app/RecordingPages.h"

#include "audit/CAuditTrailReader.h"
#include "audit/XAuditTrail.h"
#include "tests/support/Oracle.h"
#include "tests/support/Sqlite2Fixtures.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <string>

namespace
{
// Sets TZ for the test and restores it afterwards.
class ScopedTz
{
public:
    // Puts the process in the zone `tz` until the object dies. The former value is copied into
    // m_old before setenv runs, because the pointer getenv returned may no longer be valid once
    // the environment changes.
    explicit ScopedTz(const char* tz)
    {
        const char* old = getenv("TZ");
        m_had = old != nullptr;
        if (m_had)
            m_old = old;
        setenv("TZ", tz, 1);
        // The C library keeps its own zone data. tzset makes it read TZ again, since a call such
        // as localtime_r need not do so by itself.
        tzset();
    }
    ~ScopedTz()
    {
        // An unset TZ and an empty one are different states: unset means the system's default
        // zone. m_had tells them apart, so a variable that was absent is removed again instead of
        // being left behind empty.
        if (m_had)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool m_had = false;
    std::string m_old;
};

// The expected text comes from the date command, independent of the code under test. The command
// sets its own zone and the C locale, so neither ScopedTz nor the caller's locale changes the
// answer. The line end that date prints is cut off, as FormatPageTime returns none.
std::string DateOracle(int64_t t)
{
    int status = 0;
    std::string out =
        RunCommand("LC_ALL=C TZ=Europe/Prague date -d @" + std::to_string(t) + " '+%c'", &status);
    EXPECT_EQ(status, 0);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

TEST(RecordingPagesTest, PageTimesAreLocalTimesInTheCForm)
{
    QB_REQUIRE_TOOLS("date");
    // FormatPageTime takes no zone argument and uses that of the process, so the process must be
    // in the zone the oracle names.
    ScopedTz tz("Europe/Prague");
    // The winter row is 23:06:40 on 14 December 2012 in UTC and 00:06:40 on the 15th in Prague, so
    // using UTC would show the wrong day. The summer row is midnight UTC on 1 July 2013, shown as
    // 02:00:00. The two seconds around 2147483648 catch a time squeezed into a signed 32-bit
    // value.
    struct Row
    {
        const char* name;
        int64_t time;
    } rows[] = {
        {"first second", 1},
        {"winter", 1355526400},
        {"summer time", 1372636800},
        {"last signed 32-bit second", 2147483647},
        {"after 2038", 2147483648},
        {"in 2100", 4118119200},
        {"last unsigned 32-bit second", 4294967295},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(FormatPageTime(row.time), DateOracle(row.time));
    }
    // Zero means no time here, not the start of 1970, so the first second that gets a text is 1,
    // as in the first row above.
    EXPECT_EQ(FormatPageTime(0), "");
    EXPECT_EQ(FormatPageTime(-86400), "") << "a begin of 0 or less is left empty";
}

TEST(RecordingPagesTest, SpansCountWholeDays)
{
    // 90061 is 86400 + 3600 + 60 + 1, one of each unit. Days are never folded into months or
    // years: 4294967295 seconds are 49710 whole days with 23295 seconds left, which is 06:28:15. A
    // span of zero or less gives an empty text, not "0 day(s) 00:00:00".
    struct Row
    {
        const char* name;
        int64_t seconds;
        const char* text;
    } rows[] = {
        {"a day, an hour, a minute and a second", 90061, "1 day(s) 01:01:01"},
        {"under a minute", 59, "0 day(s) 00:00:59"},
        {"a whole day", 86400, "1 day(s) 00:00:00"},
        {"more days than a month", 400 * 86400 + 3599, "400 day(s) 00:59:59"},
        {"a span longer than 68 years", int64_t(4294967295), "49710 day(s) 06:28:15"},
        {"none", 0, ""},
        {"negative", -5, ""},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(FormatSpan(row.seconds), row.text);
    }
}

// Builds a status with a recording's own range and, optionally, a group's range. Begin and end are
// unsigned 32-bit seconds, so they reach past 2038. The two texts are fixed, and the information
// test looks for them in the description and file fields.
PlaybackStatus Status(uint32_t begin, uint32_t end, bool inSync = false, uint32_t setBegin = 0,
                      uint32_t setEnd = 0)
{
    PlaybackStatus s;
    s.received.begin_ut = begin;
    s.received.end_ut = end;
    s.inSyncPlayback = inSync;
    s.setBegin = setBegin;
    s.setEnd = setEnd;
    s.infoText = "gate \xC3\xA9";
    s.statusText = "/r/gate.rec";
    return s;
}

TEST(RecordingPagesTest, TheInformationTextsShowTheRecordingsOrTheGroupsRange)
{
    ScopedTz tz("Europe/Prague");
    // The group row shows which range wins: the recording itself lasts 60 seconds, but in
    // synchronous playback the set's 1355529600 - 1355520000 = 9600 seconds count, which is
    // 02:40:00. With a begin of 0 the start stays empty while the duration is still worked out. An
    // end before the begin leaves the duration empty, yet both times are shown.
    struct Row
    {
        const char* name;
        PlaybackStatus status;
        int64_t from, to;
        const char* duration;
    } rows[] = {
        {"recording", Status(1355526400, 1355526400 + 90061), 1355526400, 1355526400 + 90061,
         "1 day(s) 01:01:01"},
        {"group's common range", Status(1355526400, 1355526460, true, 1355520000, 1355529600), 1355520000,
         1355529600, "0 day(s) 02:40:00"},
        {"begin of 0", Status(0, 3600), 0, 3600, "0 day(s) 01:00:00"},
        {"after 2038", Status(4118119200u, 4118119200u + 61), 4118119200, 4118119200 + 61,
         "0 day(s) 00:01:01"},
        {"across 2038", Status(2147483000u, 2147484000u), 2147483000, 2147484000, "0 day(s) 00:16:40"},
        {"end before begin", Status(1355526400, 1355526000), 1355526400, 1355526000, ""},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        const SRecInfoTexts texts = RecInfoTexts(row.status);
        // The expected times go through FormatPageTime too, so these checks cover which seconds
        // were picked. The form of the text is checked against date in the test above.
        EXPECT_EQ(texts.from, FormatPageTime(row.from));
        EXPECT_EQ(texts.to, FormatPageTime(row.to));
        EXPECT_EQ(texts.from.empty(), row.from <= 0);
        EXPECT_FALSE(texts.to.empty());
        EXPECT_EQ(texts.duration, row.duration);
        // The description holds a two-byte UTF-8 letter and must come through byte for byte.
        EXPECT_EQ(texts.description, "gate \xC3\xA9");
        EXPECT_EQ(texts.file, "/r/gate.rec");
    }
}

TEST(RecordingPagesTest, ATagSeeksOnlyInsideTheRangeShown)
{
    // The rows below hold references to these three statuses, so they have to live as long as the
    // table.
    const PlaybackStatus alone = Status(1000, 2000);
    const PlaybackStatus grouped = Status(1000, 2000, true, 500, 3000);
    const PlaybackStatus late = Status(4118119200u, 4118119200u + 600);
    // The range is half open: with 1000 to 2000 a tag at 1000 seeks and one at 2000 does not. For
    // the grouped status 600 lies before the recording's own begin but inside 500 to 3000, so it
    // seeks. In the wrap row the tag is 4118119260 - 4294967296 = -176848036. Cut to 32 bits it
    // would look like 4118119260 and fall inside the range, so the comparison has to be made in 64
    // bits.
    struct Row
    {
        const char* name;
        const PlaybackStatus& status;
        int64_t time;
        ETagSeek expected;
    } rows[] = {
        {"before the begin", alone, 999, ETagSeek::BeforeBegin},
        {"at the begin", alone, 1000, ETagSeek::Seek},
        {"just before the end", alone, 1999, ETagSeek::Seek},
        {"at the end", alone, 2000, ETagSeek::AtOrAfterEnd},
        {"before 1970", alone, -86400, ETagSeek::BeforeBegin},
        {"inside the group's range only", grouped, 600, ETagSeek::Seek},
        {"at the group's end", grouped, 3000, ETagSeek::AtOrAfterEnd},
        {"after 2038", late, 4118119200 + 60, ETagSeek::Seek},
        {"before a range after 2038", late, 2147483647, ETagSeek::BeforeBegin},
        {"a 32-bit wrap of the tag", late, 4118119200 + 60 - 4294967296, ETagSeek::BeforeBegin},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(CheckTagSeek(row.status, row.time), row.expected);
    }
}

TEST(RecordingPagesTest, TheRowsAreReadOnlyWhenTheFileChanges)
{
    // A path missing from this map makes the reader return 1, a failed read. A path with an empty
    // list returns 0, a good read that found no tags. CTagRows must answer the two differently.
    std::map<std::string, std::vector<SRecordingTag>> audit = {
        {"/r/a.mkv", {{100, 200, "door"}, {300, 400, "gate"}}},
        {"/r/c.mkv", {}},
    };
    std::vector<std::string> reads;
    auto reader = [&](const std::string& path, std::vector<SRecordingTag>& tags)
    {
        reads.push_back(path);
        auto it = audit.find(path);
        if (it == audit.end())
            return 1;
        tags = it->second;
        return 0;
    };
    CTagRows rows;
    using O = CTagRows::EOutcome;
    // A status: a read asked for is made and its answer given back, as the
    // page's worker does.
    auto status = [](const char* file)
    {
        PlaybackStatus s;
        s.statusText = file;
        return s;
    };
    // Refresh never reads by itself: it answers Read and leaves the path in Path(). The read is
    // then made here, and Loaded turns its result into the final outcome. Other outcomes are
    // returned untouched, with no read made.
    auto refresh = [&](const PlaybackStatus* s)
    {
        const O outcome = rows.Refresh(s);
        if (outcome != O::Read)
            return outcome;
        EXPECT_TRUE(rows.Rows().empty()) << "no rows while reading";
        std::vector<SRecordingTag> tags;
        const int result = reader(rows.Path(), tags);
        return rows.Loaded(rows.Path(), result, std::move(tags));
    };
    // The steps run in order on one CTagRows, so the state a step expects is what the one before
    // left. A failed read is remembered, and /r/b.rec is not tried again on its next status. After
    // a Clear from PlayerChanged the path is forgotten, so the same file is read anew. A good read
    // without tags gives Fill with 0 rows, whereas a failed read, an empty path or no status gives
    // Clear.
    struct Step
    {
        const char* name;
        std::function<O()> step;
        O outcome;
        size_t rows;
        std::vector<std::string> reads;
    } steps[] = {
        {"a file with tags",
         [&]
         {
             auto s = status("/r/a.mkv");
             return refresh(&s);
         },
         O::Fill,
         2,
         {"/r/a.mkv"}},
        {"the same file again",
         [&]
         {
             auto s = status("/r/a.mkv");
             return refresh(&s);
         },
         O::Keep,
         2,
         {}},
        {"a file without audit data",
         [&]
         {
             auto s = status("/r/b.rec");
             return refresh(&s);
         },
         O::Clear,
         0,
         {"/r/b.rec"}},
        {"that file again is not read again",
         [&]
         {
             auto s = status("/r/b.rec");
             return refresh(&s);
         },
         O::Keep,
         0,
         {}},
        {"the first file comes back",
         [&]
         {
             auto s = status("/r/a.mkv");
             return refresh(&s);
         },
         O::Fill,
         2,
         {"/r/a.mkv"}},
        {"a player showing a recording", [&] { return rows.PlayerChanged(true, 2); }, O::Keep, 2, {}},
        {"a player showing a set", [&] { return rows.PlayerChanged(true, 3); }, O::Keep, 2, {}},
        {"a live stream", [&] { return rows.PlayerChanged(true, 1); }, O::Clear, 0, {}},
        {"the file after a change of player",
         [&]
         {
             auto s = status("/r/a.mkv");
             return refresh(&s);
         },
         O::Fill,
         2,
         {"/r/a.mkv"}},
        {"a player not connected", [&] { return rows.PlayerChanged(true, 0); }, O::Clear, 0, {}},
        {"audit data without tags",
         [&]
         {
             auto s = status("/r/c.mkv");
             return refresh(&s);
         },
         O::Fill,
         0,
         {"/r/c.mkv"}},
        {"no file",
         [&]
         {
             auto s = status("");
             return refresh(&s);
         },
         O::Clear,
         0,
         {}},
        {"no status", [&] { return refresh(nullptr); }, O::Clear, 0, {}},
        {"no player", [&] { return rows.PlayerChanged(false, 2); }, O::Clear, 0, {}},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.name);
        // The list is emptied before the step runs, so it then holds just the reads that step
        // caused.
        reads.clear();
        EXPECT_EQ(step.step(), step.outcome);
        EXPECT_EQ(rows.Rows().size(), step.rows);
        EXPECT_EQ(reads, step.reads);
    }
}

// The audit data is read off the GUI thread: an answer that comes back after
// the display moved to another recording is not shown.
TEST(RecordingPagesTest, ALateReadForAnotherFileIsDropped)
{
    CTagRows rows;
    using O = CTagRows::EOutcome;
    PlaybackStatus a, b;
    a.statusText = "/r/a.mkv";
    b.statusText = "/r/b.mkv";
    EXPECT_EQ(rows.Refresh(&a), O::Read);
    // The answer for this file is still outstanding. Keep here stops a stream of statuses from
    // starting the same read again and again.
    EXPECT_EQ(rows.Refresh(&a), O::Keep) << "asked once per recording, not per status";
    EXPECT_EQ(rows.Refresh(&b), O::Read);
    // Loaded compares the path of the answer with the one asked for last. The answer for a.mkv is
    // dropped although it succeeded, and the wait for b.mkv goes on.
    EXPECT_EQ(rows.Loaded("/r/a.mkv", 0, {{1, 2, "late"}}), O::Keep);
    EXPECT_TRUE(rows.Rows().empty());
    EXPECT_EQ(rows.Loaded("/r/b.mkv", 0, {{3, 4, "door"}}), O::Fill);
    ASSERT_EQ(rows.Rows().size(), 1u);
    EXPECT_EQ(rows.Rows()[0].description, "door");
    EXPECT_EQ(rows.Loaded("/r/b.mkv", 5, {}), O::Clear) << "a failed read empties the grid";
}

TEST(RecordingPagesTest, ColumnWidthsShareTheFirstFifthMeasured)
{
    // TagColumnWidths takes this by reference and stores the shared width in it, so the value
    // passes from row to row and the order of the table matters.
    int fixed = 0;
    EXPECT_FALSE(TagColumnWidths(0, 0, 16, fixed).has_value()) << "an all-zero client area changes nothing";
    EXPECT_EQ(fixed, 0);
    // Two time columns and the 16 passed in come off the width: 600 - 2 * 120 - 16 = 344. The time
    // column is the smaller of a fifth of the width and the shared value, so 1000 gives 120, not
    // 200. A width of 0 must leave the shared value at 0, or the first real width could no longer
    // fix it.
    struct Row
    {
        const char* name;
        int width, height;
        int time, description, fixed;
    } rows[] = {
        {"no width yet", 0, 80, 0, -16, 0},
        {"the first width fixes the shared one", 600, 80, 120, 344, 120},
        {"narrower: a fifth", 400, 80, 80, 224, 120},
        {"wider: the shared width", 1000, 80, 120, 744, 120},
        {"a fifth rounds down", 604, 80, 120, 348, 120},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        auto widths = TagColumnWidths(row.width, row.height, 16, fixed);
        ASSERT_TRUE(widths.has_value());
        EXPECT_EQ(widths->time, row.time);
        EXPECT_EQ(widths->description, row.description);
        EXPECT_EQ(fixed, row.fixed);
    }
}

TEST(RecordingPagesTest, TagsComeBackFromASnapshotsTrailInStoredOrder)
{
    QB_REQUIRE_TOOLS("ffmpeg");
    TempDir dir;
    const std::string jpeg = dir.File("snap.jpg");
    int status = 0;
    RunCommand("ffmpeg -v error -f lavfi -i testsrc=size=64x48 -frames:v 1 -y '" + jpeg + "'", &status);
    ASSERT_EQ(status, 0);
    // The tags are deliberately out of time order, so a reader that sorted them would fail.
    const std::vector<SRecordingTag> stored = {
        {2147483648, 4118119200, "after 2038"},
        {0, 59, "the first minute of 1970 \xC3\xA9"},
        {1355526400, 1355526460, "winter"},
    };
    {
        XAuditTrail trail;
        trail.m_data.m_file.m_fileName.SetValueUtf8("snap.jpg");
        for (const SRecordingTag& tag : stored)
        {
            XAuditVideo* item = trail.m_data.m_tags.AddItem();
            // A tag's begin is written to the video begin and its end to the material end. Reading
            // back must take the two from these same fields.
            item->m_videoBegin.SetValue(tag.begin);
            item->m_materialEnd.SetValue(tag.end);
            item->m_description.SetValueUtf8(tag.description);
        }
        // This has to follow the last change to the tags and come before the write, so that the
        // stored checksum belongs to the finished contents.
        trail.UpdateChecksum(false);
        ASSERT_TRUE(trail.WriteToFile(jpeg));
    }
    CAuditTrailReader reader(&ReadMatroskaAuditTrail);
    std::vector<SRecordingTag> tags;
    ASSERT_EQ(ReadAuditTags(reader, jpeg, tags), 0);
    ASSERT_EQ(tags.size(), stored.size());
    for (size_t i = 0; i < tags.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(tags[i].begin, stored[i].begin);
        EXPECT_EQ(tags[i].end, stored[i].end);
        EXPECT_EQ(tags[i].description, stored[i].description);
    }
    // Each path that cannot be read must give a result other than 0, whatever its extension. Which
    // code it is stays open.
    EXPECT_NE(ReadAuditTags(reader, dir.File("missing.jpg"), tags), 0);
    EXPECT_NE(ReadAuditTags(reader, dir.File("missing.mkv"), tags), 0);
    EXPECT_NE(ReadAuditTags(reader, "/r/gate.rec", tags), 0);
}

// A recording without a trail of its own takes its tags from the audit
// database a recorder keeps above it (an SQLite 2 file of a real
// recorder): one tag per alarm of the file's trigger, in stored order; a
// file without trigger has data and no tags.
TEST(RecordingPagesTest, TagsComeFromTheRecordersAuditDatabaseAboveTheRecording)
{
    // Just the database is copied here. None of the recordings named below exists in the folder,
    // so the answers must come from the database and the path alone.
    TempDir dir;
    ASSERT_TRUE(CopySqlite2Fixture("ActivityLog.dat", dir.File("ActivityLog.dat")));
    CAuditTrailReader reader(&ReadMatroskaAuditTrail);
    // The last two rows share a file name and differ in the folder: cam1 is known and has no tags,
    // cam9 gives result 2. The match therefore has to use more than the bare file name.
    struct Case
    {
        const char* recording;
        int result;
        std::vector<std::string> descriptions;
    };
    const Case cases[] = {
        {"rec_0001.mkv", 0, {"Motion zone 2", "Door forced"}},
        {"cam1/rec_0003.mkv", 0, {}},
        {"cam9/rec_0003.mkv", 2, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.recording);
        // The list starts with an old tag, so a successful read must replace the contents and not
        // append to them.
        std::vector<SRecordingTag> tags = {{1, 2, "stale"}};
        ASSERT_EQ(ReadAuditTags(reader, dir.File(c.recording), tags), c.result);
        if (c.result != 0)
            continue;
        std::vector<std::string> descriptions;
        for (const SRecordingTag& tag : tags)
        {
            descriptions.push_back(tag.description);
            // An alarm row carries no material times of its own.
            EXPECT_EQ(tag.begin, 0);
            EXPECT_EQ(tag.end, 0);
        }
        EXPECT_EQ(descriptions, c.descriptions);
    }
}
} // namespace
