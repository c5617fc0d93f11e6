// The catalogue: upgrade of the previous generation, T_FILES rows and the
// names of tags and fragments.
#include "storage/CMetaFileSystem2.h"

#include "storage/CStoreFile.h"
#include "storage/StorageErrors.h"
#include "tests/storage/support/FaultVfs.h"
#include "tests/storage/support/LoopFixture.h"
#include "tests/storage/support/RunningLoop.h"
#include "tests/support/Oracle.h"
#include "tests/support/Sqlite2Fixtures.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestLogger.h"

#include <gtest/gtest.h>

namespace
{
// Reads the database through the sqlite3 command line tool, so what the class wrote is checked
// without its own reading code. The query stands in double quotes for the shell, which leaves
// single quotes free for SQL literals but rules out double quotes inside it. Each result row comes
// back with its newline, hence the "\n" in the expected strings.
std::string Sql(const std::string& db, const std::string& query)
{
    return RunCommand("sqlite3 '" + db + "' \"" + query + "\"");
}

// A line counts once however often it holds the text, because the comparison adds 0 or 1.
size_t Count(const std::vector<std::string>& lines, const std::string& text)
{
    size_t n = 0;
    for (const auto& l : lines)
        n += l.find(text) != std::string::npos;
    return n;
}
} // namespace

TEST(Catalogue, WritableOpenUpgradesThePreviousGenerationInPlace)
{
    QB_REQUIRE_TOOLS("sqlite3");
    TempDir dir;
    LoopFixtureSpec spec = LoopFixture::Standard();
    spec.previousGeneration = true;
    ASSERT_EQ(LoopFixture::Build(dir.Path(), spec), "");
    // Clearing after the build leaves only the lines of the open in the log, which the count of
    // exactly 1 below relies on.
    TestLog().Clear();
    CMetaFileSystem2 fs;
    CDBLocalLink link;
    ASSERT_EQ(fs.OpenCatalogue(dir.File("fsdata.sdb"), link, true), 0);
    link.Close();
    EXPECT_EQ(Count(TestLog().Lines(), "Local filesystem database updated."), 1u);
    const std::string db = dir.File("fsdata.sdb");
    // The list is exact, so a helper table left behind by the upgrade fails the test. SQLite sorts
    // by byte value: 'S' (0x53) comes before '_' (0x5F), which puts T_FILES ahead of
    // T_FILE_ATTRIBS.
    EXPECT_EQ(Sql(db, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name;"),
              "T_BREAKS\nT_CAMERA_NAME\nT_CHAIN\nT_FILES\nT_FILE_ATTRIBS\nT_LOOP_INFO\nT_SCHEDULE\nT_TAGS\n");
    // Every recording must keep its own creation time through the upgrade; sqlite3 separates the
    // two columns with '|'.
    EXPECT_EQ(Sql(db, "SELECT FILE_ID, CREATION_TIME FROM T_FILES ORDER BY FILE_ID;"),
              "0|" + std::to_string(spec.recordings[0].creationTime) + "\n1|" +
                  std::to_string(spec.recordings[1].creationTime) + "\n2|" +
                  std::to_string(spec.recordings[2].creationTime) + "\n");
    // In LIKE the '_' matches one arbitrary character, so the pattern takes names of T plus at
    // least one more. SQLite's own automatic indexes start with "sqlite_" and stay out of the
    // list.
    EXPECT_EQ(Sql(db, "SELECT name FROM sqlite_master WHERE type='index' AND name LIKE 'T_%' ORDER BY name;"),
              "T_FILES_I1\nT_TAGS_I1\n");
}

TEST(Catalogue, FileRecordsRoundTripThroughTheCatalogue)
{
    QB_REQUIRE_TOOLS("sqlite3");
    TempDir dir;
    LoopFixtureSpec spec = LoopFixture::Standard();
    ASSERT_EQ(LoopFixture::Build(dir.Path(), spec), "");
    CMetaFileSystem2 fs;
    // Opened on the file system's own link, unlike the upgrade test, because the record calls
    // below are given no link.
    ASSERT_EQ(fs.OpenCatalogue(dir.File("fsdata.sdb"), fs.GetCatalogueLink(), true), 0);
    CFileRecord record;
    ASSERT_EQ(fs.GetFileRecord(2, record), 0);
    EXPECT_EQ(record.name, "Kamera vchod \xC5\xBE");
    EXPECT_EQ(record.sectorCount, 40u);
    EXPECT_EQ(record.startTime, spec.recordings[2].startTime);
    EXPECT_FALSE(record.locked);
    // The order of the two reads matters: recording 1 comes last, so it is the one held when the
    // row is changed from outside below.
    ASSERT_EQ(fs.GetFileRecord(1, record), 0);
    EXPECT_TRUE(record.locked);

    // The one-entry cache answers a second read without the catalogue.
    const std::string db = dir.File("fsdata.sdb");
    // The change goes past the file system. Getting the old description back afterwards proves
    // that the record came from memory.
    Sql(db, "UPDATE T_FILES SET FILE_DESC='outside' WHERE FILE_ID=1;");
    ASSERT_EQ(fs.GetFileRecord(1, record), 0);
    EXPECT_EQ(record.description, "Recording cam1_noon");

    // Values chosen to break careless storage: an apostrophe for SQL quoting, multi-byte UTF-8, a
    // period above the signed 32-bit maximum of 2147483647, and an end time whose final 1 a double
    // would lose, since doubles near 1.3e17 lie 16 apart.
    record.description = "it's \xC3\xA9t\xC3\xA9";
    record.expirationPeriod = 4000000000u;
    record.endTime = 132592347670000001LL;
    ASSERT_EQ(fs.WriteFileRecord(1, record), 0);
    // LOCKED is still 1 because the record was read as locked and written back whole.
    EXPECT_EQ(Sql(db, "SELECT FILE_DESC, EXPIRATION_PERIOD, END_TIME, LOCKED FROM T_FILES WHERE FILE_ID=1;"),
              "it's \xC3\xA9t\xC3\xA9|4000000000|132592347670000001|1\n");
    // After a write the read must give the new text, so the held record may not outlive its row.
    // The same goes for the deletion that follows, after which the read has to fail.
    ASSERT_EQ(fs.GetFileRecord(1, record), 0);
    EXPECT_EQ(record.description, "it's \xC3\xA9t\xC3\xA9");
    ASSERT_EQ(fs.DeleteFileRecord(1), 0);
    EXPECT_EQ(fs.GetFileRecord(1, record), kStorageFail);

    std::vector<FileAttribute> attributes;
    ASSERT_EQ(fs.GetFileAttributes(attributes, 0), 0);
    ASSERT_EQ(attributes.size(), 1u);
    EXPECT_EQ(attributes[0].value, "attr of 0");
    std::string camera;
    ASSERT_EQ(fs.GetCameraName(1, camera), 0);
    EXPECT_EQ(camera, "Entrance");
    EXPECT_EQ(fs.GetCameraName(2, camera), kStorageFail);
}

// Only the catalogue is opened here, the loop is not started. The fixture's rows carry ids 0 to 2
// too, yet the new entries are expected to get 0, 1 and 2, so a row in T_FILES does not by itself
// make an id taken.
TEST(Catalogue, NewRecordingsTakeTheSmallestFreeId)
{
    TempDir dir;
    LoopFixtureSpec spec = LoopFixture::Standard();
    ASSERT_EQ(LoopFixture::Build(dir.Path(), spec), "");
    CMetaFileSystem2 fs;
    ASSERT_EQ(fs.OpenCatalogue(dir.File("fsdata.sdb"), fs.GetCatalogueLink(), true), 0);
    uint32_t id = 99;
    // Without the running state the call is refused. SetState then supplies that state directly,
    // with no start of the loop.
    EXPECT_EQ(fs.CreateRecordingEntry("x", nullptr, nullptr, id, 0, 0, false), kStorageNotRunning);
    fs.SetState(CMetaFileSystem2::kRunning);
    for (uint32_t expect : {0u, 1u, 2u})
    {
        ASSERT_EQ(fs.CreateRecordingEntry("new", nullptr, nullptr, id, 5, 6, true), 0);
        EXPECT_EQ(id, expect);
    }
    fs.SetState(CMetaFileSystem2::kStopped);
    // The 5 passed above arrives as CREATION_TIME and the true as LOCKED; a new entry begins with
    // a length of 0 sectors.
    EXPECT_EQ(Sql(dir.File("fsdata.sdb"), "SELECT FILE_NAME, FILE_LEN_SECT, CREATION_TIME, LOCKED FROM T_FILES WHERE "
                                          "FILE_ID=2;"),
              "new|0|5|1\n");
}

TEST(Catalogue, TagAndFragmentNames)
{
    CMetaFileSystem2 fs;
    fs.SetLoopInfo("Hall", "", 7);
    EXPECT_EQ(fs.MakeTagName(1000, 2000, 42), "7_TAG#1000#2000#42");
    // The number before "_TAG" must be that of the loop, 7 here, and all three values must be
    // present: a missing field, an empty one and a foreign loop number are each refused.
    const struct
    {
        const char* text;
        bool ok;
        int64_t start, creation;
        uint32_t sector;
    } rows[] = {
        {"7_TAG#100#200#5", true, 100, 200, 5},
        {"7_TAG#100#200", false, 0, 0, 0},
        {"8_TAG#100#200#5", false, 0, 0, 0},
        {"7_TAG#100##5", false, 0, 0, 0},
        {"", false, 0, 0, 0},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.text);
        int64_t start = 0, creation = 0;
        uint32_t sector = 0;
        EXPECT_EQ(fs.ParseTagName(row.text, start, creation, sector), row.ok);
        if (row.ok)
        {
            EXPECT_EQ(start, row.start);
            EXPECT_EQ(creation, row.creation);
            EXPECT_EQ(sector, row.sector);
        }
    }
    // The number is the time in whole seconds, cut to 32 bits: 13000000000 - 3 * 4294967296 =
    // 115098112.
    const std::string fragment = fs.MakeFragmentName(13000000000LL * 10000000);
    EXPECT_EQ(fragment, "Hall (115098112)");
    std::string name;
    uint32_t number = 0;
    ASSERT_EQ(ParseFragmentName(fragment, &name, &number), 0);
    EXPECT_EQ(name, "Hall");
    EXPECT_EQ(number, 115098112u);
    // A bracket with no name before it is no fragment name, and neither is a text without a
    // bracket.
    EXPECT_EQ(ParseFragmentName("(12)", &name, &number), kStorageFail);
    EXPECT_EQ(ParseFragmentName("no bracket", nullptr, nullptr), kStorageFail);
    // The comparison ignores case and a trailing number, but a mere beginning of the name is not
    // enough.
    EXPECT_TRUE(fs.IsLoopName("hall (12)"));
    EXPECT_FALSE(fs.IsLoopName("Hal"));
}

// Failure paths by counting: the upgrade of a previous-generation catalogue
// runs with the Nth read, write, sync or deletion of its files failing, for
// N = 1, 2, ... until a run passes without one. After each, the loop opens
// (which finishes the upgrade), every recording keeps its creation time and
// the consistency check finds nothing wrong.
TEST(Catalogue, EveryFailingFileOperationDuringTheUpgradeLosesNothing)
{
    FaultVfs vfs;
    for (uint64_t n = 1;; ++n)
    {
        SCOPED_TRACE("failing operation " + std::to_string(n));
        TempDir dir;
        LoopFixtureSpec spec;
        spec.sectorCount = 40;
        spec.previousGeneration = true;
        spec.withMotionStore = false;
        for (uint32_t r = 0; r < 3; ++r)
        {
            FixtureRecording rec;
            rec.name = "rec" + std::to_string(r);
            rec.sectorCount = 6;
            // Three different times, 1000, 2000 and 3000 units before the base, so that a swapped
            // or defaulted value shows up.
            rec.creationTime = 132592347670000000LL - 1000 * (r + 1);
            spec.recordings.push_back(rec);
        }
        ASSERT_EQ(LoopFixture::Build(dir.Path(), spec), "");
        // Armed only after the fixture is built, so n counts operations of the open and close
        // alone.
        CStoreFaults::Arm(CStoreFaults::kAll, n);
        {
            CMetaFileSystem2 fs;
            CDBLocalLink link;
            // The result is ignored on purpose: depending on n the open may fail or succeed, and
            // only the state it leaves behind matters.
            fs.OpenCatalogue(dir.File("fsdata.sdb"), link, true);
            link.Close();
        }
        // Read after the inner scope, so operations in the destructors count as well, and before
        // Disarm, so the answer does not hang on what Disarm does to the counter.
        const bool failed = CStoreFaults::Failed() > 0;
        CStoreFaults::Disarm();

        CMetaFileSystem2 fs;
        ASSERT_EQ(StartLoop(fs, dir.Path(), true), 0);
        for (const auto& rec : spec.recordings)
        {
            CFileRecord record;
            ASSERT_EQ(fs.GetFileRecord(rec.fileId, record), 0) << rec.name;
            EXPECT_EQ(record.name, rec.name);
            EXPECT_EQ(record.creationTime, rec.creationTime) << rec.name;
        }
        // The old table has to be gone by now, whichever operation failed.
        EXPECT_FALSE(fs.GetCatalogueLink().TableExists("T_FILE_CREATION"));
        std::vector<std::string> report;
        EXPECT_EQ(fs.CheckFileSystem(report, false, false, true, nullptr), 0) << (report.empty() ? "" : report[0]);
        fs.Stop();
        // The exit comes after the checks, so the run without a failure is verified like the
        // others.
        if (!failed)
            break;
    }
}

// A recorder's own SQLite 2 catalogue or motion store is read here, never
// written: a loop that holds one is refused for writing, with a message
// that says so, and nothing in the folder changes, backups included.
TEST(Catalogue, ARecordersSqlite2DatabaseIsNeverOpenedForWriting)
{
    const struct
    {
        const char* file;
        const char* message;
    } rows[] = {
        {"fsdata.sdb", "Loop catalogue"},
        {"mddata.sdb", "Motion detection database"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.file);
        TempDir dir;
        LoopFixtureSpec spec = LoopFixture::Standard();
        spec.video = PatternPayload();
        ASSERT_EQ(LoopFixture::Build(dir.Path(), spec), "");
        // Takes the place of the fixture's own file of that name, so each row tests one foreign
        // database in an otherwise normal loop.
        ASSERT_TRUE(CopySqlite2Fixture(row.file, dir.File(row.file)));
        // A backup of it too: a writable open validates, copies and deletes backups.
        ASSERT_FALSE(LoopFixture::AddBackup(dir.Path(), row.file, 1600000000).empty());
        // Hashed once the fixture, the copied database and its backup are all in place; anything
        // that changes from here on is the doing of the refused start.
        const auto before = LoopFixture::HashFolder(dir.Path());
        TestLog().Clear();
        {
            // The scope ends before the second hash, so Stop and the destructor must leave the
            // folder alone too.
            CMetaFileSystem2 fs;
            EXPECT_EQ(StartLoop(fs, dir.Path(), true), kStorageReadOnly);
            fs.Stop();
        }
        EXPECT_TRUE(
            TestLog().Contains(std::string(row.message) + " " + dir.File(row.file) +
                               " is an SQLite 2 database of a recorder: these files are read-only here"));
        EXPECT_EQ(LoopFixture::HashFolder(dir.Path()), before);
    }
}
