// Cutting time ranges of a written loop into recordings and tagging them,
// checked through the file system and the catalogue read by sqlite3.
#include "storage/CMetaFileSystem2.h"
#include "storage/LoopCutRequest.h"
#include "storage/StorageErrors.h"
#include "tests/storage/support/WriteLoop.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestLogger.h"

#include <gtest/gtest.h>

namespace
{
constexpr uint64_t kSecond = 10000000;

// The SQL stands in double quotes for the shell, so it may hold single-quoted literals but no
// double quotes.
std::string Sql(const WriteLoop& loop, const std::string& sql)
{
    return RunCommand("sqlite3 '" + loop.Dir() + "/fsdata.sdb' \"" + sql + "\"");
}

// Writes one sector per time.
void WriteAt(WriteLoop& loop, const std::vector<uint64_t>& times)
{
    // The counter lives on across calls and tests, so each sector gets a payload number of its
    // own. A failed ASSERT leaves only this helper; the calling test carries on.
    static uint32_t k = 0;
    for (uint64_t t : times)
        ASSERT_EQ(loop.Fs().WriteSector(SectorPayload(k++, loop.SectorSize()).data(), t), 0);
}

// The first time is included: a count of 3 gives first, first + step and first + 2 * step.
std::vector<uint64_t> TimesFrom(uint64_t first, uint32_t count, uint64_t step = WriteLoop::kTimeStep)
{
    std::vector<uint64_t> times;
    for (uint32_t i = 0; i < count; ++i)
        times.push_back(first + i * step);
    return times;
}

TEST(CutLoop, RangesBecomeRecordings)
{
    const uint64_t t0 = WriteLoop::kBase;
    struct Row
    {
        const char* name;
        std::vector<uint64_t> times;
        uint64_t start;
        uint64_t end;
        uint8_t split;
        int result;
        std::string listing; // FILE_NAME|FILE_LEN_SECT|START_TIME|END_TIME rows
    };
    const auto twenty = TimesFrom(t0, 20);
    // The first list is taken by value, so appending to it leaves the shared one untouched for the
    // other rows.
    auto with = [&](std::vector<uint64_t> a, const std::vector<uint64_t>& b)
    {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const uint64_t last = twenty.back();
    // The rows come in pairs around two limits. A sector after the range still joins at 5 s but
    // not at 15 s, and a gap splits the cut at 40 s but not at 20 s. When it splits, the first
    // piece keeps the plain name and the second is called "fragment 2".
    const Row rows[] = {
        {"start after end", twenty, t0 + kSecond, t0, 0, kStorageBadArgument, ""},
        {"no recorded sector in the range", twenty, t0 + 1000 * kSecond, t0 + 2000 * kSecond, 0,
         kStorageNothingToDo, ""},
        {"a sector 5 s after the range joins it", with(twenty, {last + 5 * kSecond}), t0, last, 0, 0,
         "Cut|21|" + std::to_string(t0) + "|" + std::to_string(last + 5 * kSecond) + "\n"},
        {"a sector 15 s after the range does not", with(twenty, {last + 15 * kSecond}), t0, last, 0, 0,
         "Cut|20|" + std::to_string(t0) + "|" + std::to_string(last) + "\n"},
        {"a 40 s gap splits", with(twenty, TimesFrom(last + 40 * kSecond, 10)), t0, last + 60 * kSecond, 1, 0,
         "Cut|20|" + std::to_string(t0) + "|" + std::to_string(last) + "\nCut (fragment 2)|10|" +
             std::to_string(last + 40 * kSecond) + "|" +
             std::to_string(last + 40 * kSecond + 9 * WriteLoop::kTimeStep) + "\n"},
        {"a 20 s gap does not", with(twenty, TimesFrom(last + 20 * kSecond, 10)), t0, last + 60 * kSecond, 1,
         0,
         "Cut|30|" + std::to_string(t0) + "|" +
             std::to_string(last + 20 * kSecond + 9 * WriteLoop::kTimeStep) + "\n"},
        {"less than a second makes nothing", twenty, t0, t0 + 3 * WriteLoop::kTimeStep, 0,
         kStorageNothingToDo, ""},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // Each row gets a fresh loop, so ids and lengths cannot be influenced by the cuts of
        // earlier rows.
        WriteLoop loop(64);
        ASSERT_TRUE(loop.Ok()) << loop.Error();
        WriteAt(loop, row.times);
        LoopCutRequest cut;
        cut.startTime = row.start;
        cut.endTime = row.end;
        cut.name = "Cut";
        cut.force = 1;
        cut.splitAtGaps = row.split;
        EXPECT_EQ(loop.Fs().CutLoop(cut), row.result);
        // A cut that finds nothing still runs to its end and logs its count of zero, whereas the
        // refused argument is not expected to.
        if (row.result == kStorageNothingToDo)
        {
            EXPECT_TRUE(TestLog().Contains("FS> 0 recordings created in"));
        }
        // The loop is stopped before another process reads its catalogue.
        loop.Fs().Stop();
        EXPECT_EQ(
            Sql(loop, "SELECT FILE_NAME,FILE_LEN_SECT,START_TIME,END_TIME FROM T_FILES ORDER BY FILE_ID;"),
            row.listing);
    }
}

TEST(CutLoop, TheReserveRefusesUnreferencedSectors)
{
    WriteLoop loop(64);
    ASSERT_TRUE(loop.Ok()) << loop.Error();
    CMetaFileSystem2& fs = loop.Fs();
    WriteAt(loop, TimesFrom(WriteLoop::kBase, 20));
    LoopCutRequest kept;
    kept.startTime = loop.TimeOf(0);
    kept.endTime = loop.TimeOf(9);
    kept.name = "Kept";
    kept.force = 1;
    ASSERT_EQ(fs.CutLoop(kept), 0);
    // The sector just after the range joins it.
    EXPECT_EQ(kept.sectorsTaken, 11u);

    // Larger than the whole loop of 64 sectors, so no reserve this size can be met and a sector
    // that no recording holds yet is refused.
    fs.SetSectorReserve(1000);
    LoopCutRequest cut;
    cut.startTime = loop.TimeOf(0);
    cut.endTime = loop.TimeOf(19);
    cut.name = "Wide";
    // The range covers 20 sectors. The 11 already held by "Kept" go into the new recording and do
    // not count as taken; of the other 9 the first refusal is left out, which gives 8. The
    // recording is still created, with 11 sectors.
    EXPECT_EQ(fs.CutLoop(cut), 2);
    EXPECT_EQ(cut.sectorsTaken, 0u);
    EXPECT_EQ(cut.sectorsRefused, 8u) << "the first refused sector is not counted";
    fs.Stop();
    EXPECT_EQ(Sql(loop, "SELECT FILE_NAME,FILE_LEN_SECT FROM T_FILES ORDER BY FILE_ID;"),
              "Kept|11\nWide|11\n");
}

TEST(AddTag, TagsLandOnTheirSectors)
{
    // Sectors 1..15, then the ring goes on at sector 0 a minute later: two
    // fragments.
    const uint64_t t0 = WriteLoop::kBase;
    const uint64_t late = t0 + 60 * kSecond;
    struct Row
    {
        const char* name;
        uint64_t start;
        uint64_t end;
        int result;
        std::string row; // TAG_START_SECTOR_NO|TAG_START_TIME
    };
    // In the first row the sixth sector, number 6, is the last one that starts at or before the
    // tag, and the tag keeps its own time, one unit later. In the second row sector and time both
    // move to the start of the later fragment. The rejected tags must leave no row at all.
    const Row rows[] = {
        {"inside a fragment", t0 + 5 * WriteLoop::kTimeStep + 1, late, 0,
         "6|" + std::to_string(t0 + 5 * WriteLoop::kTimeStep + 1) + "\n"},
        {"in the gap: moved to the later fragment", t0 + 30 * kSecond, late + kSecond, 0,
         "0|" + std::to_string(late) + "\n"},
        {"before the data", t0 - 100 * kSecond, t0 - 50 * kSecond, kStorageFail, ""},
        {"after the newest data", late + 100 * kSecond, late + 200 * kSecond, kStorageFail, ""},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        WriteLoop loop(16);
        ASSERT_TRUE(loop.Ok()) << loop.Error();
        auto times = TimesFrom(t0, 15);
        // The sixteenth write: the ring has 16 sectors and began at 1, so this one lands on sector
        // 0.
        times.push_back(late);
        WriteAt(loop, times);
        TagRequest tag;
        tag.startTime = row.start;
        tag.endTime = row.end;
        tag.description = "Door";
        EXPECT_EQ(loop.Fs().AddTag(tag), row.result);
        loop.Fs().Stop();
        EXPECT_EQ(Sql(loop, "SELECT TAG_START_SECTOR_NO,TAG_START_TIME FROM T_TAGS;"), row.row);
    }
}

TEST(AddTag, SameStartGetsDistinctIdsAndAFailedInsertIsReported)
{
    WriteLoop loop(32);
    ASSERT_TRUE(loop.Ok()) << loop.Error();
    WriteAt(loop, TimesFrom(WriteLoop::kBase, 20));
    TagRequest tag;
    tag.startTime = loop.TimeOf(3);
    tag.endTime = loop.TimeOf(8);
    tag.description = "Twice";
    ASSERT_EQ(loop.Fs().AddTag(tag), 0);
    // The same request again is no duplicate: it adds a second row, and the id may not be derived
    // from the times alone.
    ASSERT_EQ(loop.Fs().AddTag(tag), 0);
    EXPECT_EQ(Sql(loop, "SELECT COUNT(DISTINCT TAG_ID), COUNT(*) FROM T_TAGS;"), "2|2\n");

    // The trigger is planted from outside while the loop runs and aborts every insert into T_TAGS.
    // AddTag has to pass that failure on instead of reporting success.
    Sql(loop, "CREATE TRIGGER no_tags BEFORE INSERT ON T_TAGS BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    EXPECT_EQ(loop.Fs().AddTag(tag), kStorageFail);
}
} // namespace
