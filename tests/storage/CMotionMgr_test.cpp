// The motion store: creation, bookkeeping values and read-only opening.
#include "storage/CMotionMgr.h"

#include "storage/StorageErrors.h"
#include "tests/storage/support/LoopFixture.h"
#include "tests/support/Oracle.h"
#include "tests/support/Sqlite2Fixtures.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestLogger.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace
{
// The query is placed inside double quotes in a shell command, so it must not contain double
// quotes, dollar signs or backticks. The tool prints one row per line with columns separated by a
// bar, which is the form the expected strings use.
std::string Sql(const std::string& db, const std::string& query)
{
    return RunCommand("sqlite3 '" + db + "' \"" + query + "\"");
}
} // namespace

TEST(CMotionMgr, WritableOpenCreatesTheSchemaOnce)
{
    QB_REQUIRE_TOOLS("sqlite3");
    TempDir dir;
    const std::string db = dir.File("mddata.sdb");
    TestLog().Clear();
    {
        CMotionMgr motion;
        ASSERT_EQ(motion.Open(db, 12, true), 0);
        // The number given to Open becomes part of the name that prefixes the store's log lines.
        EXPECT_EQ(motion.GetName(), "[St::12]");
    }
    EXPECT_TRUE(TestLog().Contains("W [St::12] Local motion detection database updated."));
    EXPECT_TRUE(TestLog().Contains("I [St::12] Motion Manager - Database is closed."));
    EXPECT_EQ(Sql(db, "SELECT type, name FROM sqlite_master ORDER BY type, name;"),
              "index|hour_scope_index\nindex|minute_scope_index\nindex|motion_time_index\nindex|sector_no_index\n"
              "table|T_MOTION_DATA\ntable|T_MOTION_INFO\n");
    // A new store begins with its three bookkeeping rows present and zero, so readers find a value
    // before the first motion is stored.
    EXPECT_EQ(Sql(db, "SELECT ITEM_NAME, VALUE FROM T_MOTION_INFO ORDER BY ITEM_NAME;"),
              "LASTSTORE_TIMESTAMP|0\nLASTSTORE_TIMESTAMP_HOUR|0\nLASTSTORE_TIMESTAMP_MINUTE|0\n");
    // Cleared so that the update message from the first open cannot be mistaken for one from the
    // second.
    TestLog().Clear();
    CMotionMgr again;
    ASSERT_EQ(again.Open(db, 0, true), 0);
    EXPECT_FALSE(TestLog().Contains("Local motion detection database updated."));
}

TEST(CMotionMgr, ReadOnlyOpensChangeNothing)
{
    const struct
    {
        const char* name;
        const char* setup; // SQL run before, or null for no file at all
        // In the order of GetLastStoreTime's index: the last time, then the start of its minute,
        // then the start of its hour. 1614834367 is 7 seconds into the minute that starts at
        // 1614834360.
        uint32_t values[3];
        bool open;
    } rows[] = {
        {"fixture store", "", {1614834367, 1614834360, 0}, true},
        {"no T_MOTION_INFO", "DROP TABLE T_MOTION_INFO;", {0, 0, 0}, true},
        {"missing file", nullptr, {0, 0, 0}, false},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        TempDir dir;
        LoopFixtureSpec spec = LoopFixture::Standard();
        // A null setup removes the store from the fixture, while an empty one keeps it unchanged.
        spec.withMotionStore = row.setup != nullptr;
        ASSERT_EQ(LoopFixture::Build(dir.Path(), spec), "");
        // The null test must come first, because the second test reads the string's first
        // character.
        if (row.setup && *row.setup)
            Sql(dir.File("mddata.sdb"), row.setup);
        // Hashed after the setup SQL, which changes the file on purpose.
        const auto before = LoopFixture::HashFolder(dir.Path());
        {
            CMotionMgr motion;
            // Returns 0 in the missing-file row too; IsOpen is what separates an absent store from
            // an open one.
            ASSERT_EQ(motion.Open(dir.File("mddata.sdb"), 7, false), 0);
            EXPECT_EQ(motion.IsOpen(), row.open);
            // A store that is absent or has lost its info table answers with zeros and not with an
            // error.
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ(motion.GetLastStoreTime(i), row.values[i]) << i;
            motion.RemoveSector(181); // the worker does not run: nothing is queued
        }
        EXPECT_EQ(LoopFixture::HashFolder(dir.Path()), before);
        // In the missing-file row the read-only open must not have created the database. For the
        // other rows the second half is false, so the check passes.
        EXPECT_FALSE(std::filesystem::exists(dir.File("mddata.sdb")) && !row.setup);
    }
}

// A recorder's own motion store opens read-only and gives its bookkeeping
// values as the file holds them, and the file keeps its bytes. The same
// data in an SQLite 3 file gives the same values.
TEST(CMotionMgr, ARecordersStoreIsReadAsItLies)
{
    for (const SFixtureGeneration& generation : kFixtureGenerations)
    {
        SCOPED_TRACE(generation.name);
        TempDir dir;
        const std::string db = dir.File("mddata.sdb");
        ASSERT_TRUE(generation.make("mddata", db));
        // The file is fed through standard input so that the output does not contain its path,
        // just the digest.
        const std::string before = RunCommand("sha256sum < '" + db + "'");
        {
            CMotionMgr motion;
            ASSERT_EQ(motion.Open(db, 7, false), 0);
            EXPECT_TRUE(motion.IsOpen());
            // 1700011998 lies 18 seconds after the minute start 1700011980 and 1998 seconds after
            // the hour start 1700010000, so mixing up the three indexes would fail.
            EXPECT_EQ(motion.GetLastStoreTime(0), 1700011998u);
            EXPECT_EQ(motion.GetLastStoreTime(1), 1700011980u);
            EXPECT_EQ(motion.GetLastStoreTime(2), 1700010000u);
        }
        EXPECT_EQ(RunCommand("sha256sum < '" + db + "'"), before);
        // A journal left beside the database would mean that the read-only open had started a
        // write, even if the database's own bytes were unchanged.
        EXPECT_FALSE(std::filesystem::exists(db + "-journal"));
    }
}

TEST(CMotionMgr, CloseOfANeverOpenedStoreLogsNothing)
{
    TestLog().Clear();
    {
        CMotionMgr motion;
        EXPECT_EQ(motion.Open("", 3, false), kStorageFail);
        // Closing by hand and then leaving the scope covers both ways a store is closed, and
        // neither may log for a store that never opened.
        motion.Close();
    }
    EXPECT_TRUE(TestLog().Lines().empty());
}
