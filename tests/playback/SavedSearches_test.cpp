// Saved searches in a settings database with the program's three tables,
// read back by the sqlite3 program.
#include "playback/SavedSearches.h"

#include "db/CDBLocalLink.h"
#include "db/CDBRecord.h"
#include "db/DBDefs.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace
{
// Deleting a row of T_SEARCH_FILE is enough to drop a whole search: the trigger removes its
// criteria and folders first. The REFERENCES clauses do not do this, as they name no cascade.
const char* const kSchema[] = {
    "CREATE TABLE T_SEARCH_FILE (SF_ID INTEGER PRIMARY KEY, SF_NAME TEXT UNIQUE)",
    "CREATE TABLE T_SEARCH_MKV (SM_ID INTEGER REFERENCES T_SEARCH_FILE(SF_ID), SM_CAMERA_ID INTEGER, "
    "SM_CAMERA_NAME TEXT, SM_TIME_START INTEGER, SM_TIME_END INTEGER, SM_PATTERN TEXT)",
    "CREATE TABLE T_SEARCH_DIRECTORY (SD_ID INTEGER REFERENCES T_SEARCH_FILE(SF_ID), SD_DIRECTORY TEXT)",
    "CREATE TRIGGER T_SEARCH_FILE1 BEFORE DELETE ON T_SEARCH_FILE BEGIN "
    "DELETE FROM T_SEARCH_MKV WHERE SM_ID = old.SF_ID; DELETE FROM T_SEARCH_DIRECTORY WHERE SD_ID = "
    "old.SF_ID; END",
};

// Each test gets its own directory and database file. The code under test writes through the link,
// and the checks read the file from a separate sqlite3 process, so they see only what was really
// committed.
class SavedSearchesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QB_REQUIRE_TOOLS("sqlite3");
        m_path = m_dir.File("config.dat");
        ASSERT_TRUE(m_link.Open(m_path, false, 3000, 2));
        CDBRecord record(&m_link);
        // Query takes a format string, so the statement is passed as an argument to "%s"; a
        // percent sign inside it is then left alone.
        for (const char* statement : kSchema)
            ASSERT_EQ(record.Query("%s", statement), kDBOk) << statement;
    }
    // The query is placed between double quotes on the command line, so it must not contain double
    // quotes itself; single quotes are fine. The tool separates columns with "|" and ends each row
    // with a newline, which is the form the expected strings take.
    std::string Sql(const std::string& query)
    {
        int status = 0;
        std::string out = RunCommand("sqlite3 '" + m_path + "' \"" + query + "\"", &status);
        EXPECT_EQ(status, 0);
        return out;
    }
    // The apostrophes in the camera name would break a statement that pasted the text in
    // unescaped. The times are one day apart in units of 100 ns (86400 * 10000000 = 864000000000),
    // and the upper-case pattern differs from the default "*.mkv", so a load that fell back to
    // defaults would show.
    static CSearchMKV::TaskMKV Task(const std::string& name, std::vector<std::string> folders)
    {
        CSearchMKV::TaskMKV task;
        task.name = name;
        task.cameraId = 12;
        task.cameraName = "Gate 'north'";
        task.start = 133500000000000000ULL;
        task.end = 133500864000000000ULL;
        task.pattern = "*.MKV";
        task.folders = std::move(folders);
        return task;
    }

    // Members are destroyed in reverse order, so the link is closed before the directory holding
    // its file goes away.
    TempDir m_dir;
    std::string m_path;
    CDBLocalLink m_link;
};
} // namespace

TEST_F(SavedSearchesTest, SavedRowsAreWhatTheToolReads)
{
    ASSERT_EQ(SaveSearch(m_link, Task("Yard \u00e9", {"/video/cam1", "/video/cam2"})), kDBOk);
    EXPECT_EQ(Sql("select SF_NAME from T_SEARCH_FILE"), "Yard \u00e9\n");
    EXPECT_EQ(Sql("select SM_CAMERA_ID,SM_CAMERA_NAME,SM_TIME_START,SM_TIME_END,SM_PATTERN from T_SEARCH_MKV "
                  "join T_SEARCH_FILE on SM_ID=SF_ID"),
              "12|Gate 'north'|133500000000000000|133500864000000000|*.MKV\n");
    // Ordering by rowid gives the order of insertion, so this also checks that folders are stored
    // in the order the task lists them.
    EXPECT_EQ(Sql("select SD_DIRECTORY from T_SEARCH_DIRECTORY join T_SEARCH_FILE on SD_ID=SF_ID order by "
                  "T_SEARCH_DIRECTORY.rowid"),
              "/video/cam1\n/video/cam2\n");
}

TEST_F(SavedSearchesTest, SavingUnderAnExistingNameReplacesIt)
{
    ASSERT_EQ(SaveSearch(m_link, Task("A", {"/old1", "/old2"})), kDBOk);
    // The second save has fewer folders than the first, so a leftover folder of the old search
    // would appear as an extra row.
    ASSERT_EQ(SaveSearch(m_link, Task("A", {"/new"})), kDBOk);
    EXPECT_EQ(Sql("select count(*) from T_SEARCH_FILE"), "1\n");
    EXPECT_EQ(Sql("select count(*) from T_SEARCH_MKV"), "1\n");
    EXPECT_EQ(Sql("select SD_DIRECTORY from T_SEARCH_DIRECTORY"), "/new\n");
}

TEST_F(SavedSearchesTest, AFailedSaveKeepsTheOldSearch)
{
    ASSERT_EQ(SaveSearch(m_link, Task("A", {"/kept"})), kDBOk);
    // The snapshot covers every column of the three tables, ids included, so a partly undone save
    // cannot pass as unchanged.
    const std::string before = Sql("select * from T_SEARCH_FILE; select * from T_SEARCH_MKV; "
                                   "select * from T_SEARCH_DIRECTORY");
    // Each statement of the save fails in turn.
    struct Row
    {
        const char* name;
        const char* trigger;
    };
    // The last row's trigger fires only for '/bad', so '/new' has already been inserted when the
    // save fails. By then the old search has been deleted and the new name and criteria written,
    // and all of it must be rolled back.
    const Row rows[] = {
        {"delete", "CREATE TRIGGER fail BEFORE DELETE ON T_SEARCH_FILE BEGIN SELECT RAISE(ABORT,'x'); END"},
        {"insert name",
         "CREATE TRIGGER fail BEFORE INSERT ON T_SEARCH_FILE BEGIN SELECT RAISE(ABORT,'x'); END"},
        {"insert criteria",
         "CREATE TRIGGER fail BEFORE INSERT ON T_SEARCH_MKV BEGIN SELECT RAISE(ABORT,'x'); END"},
        {"second folder",
         "CREATE TRIGGER fail BEFORE INSERT ON T_SEARCH_DIRECTORY WHEN new.SD_DIRECTORY='/bad' "
         "BEGIN SELECT RAISE(ABORT,'x'); END"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        CDBRecord record(&m_link);
        // The trigger is dropped again after the save, which frees the name "fail" for the next
        // row and leaves each row with a single failing statement.
        ASSERT_EQ(record.Query("%s", row.trigger), kDBOk);
        EXPECT_NE(SaveSearch(m_link, Task("A", {"/new", "/bad"})), kDBOk);
        ASSERT_EQ(record.Query("DROP TRIGGER fail"), kDBOk);
        EXPECT_EQ(
            Sql("select * from T_SEARCH_FILE; select * from T_SEARCH_MKV; select * from T_SEARCH_DIRECTORY"),
            before);
    }
}

TEST_F(SavedSearchesTest, LoadListAndDelete)
{
    // "/z" before "/a" is deliberately not alphabetical: the loaded folders must keep the saved
    // order.
    const CSearchMKV::TaskMKV saved = Task("B", {"/z", "/a"});
    ASSERT_EQ(SaveSearch(m_link, saved), kDBOk);
    ASSERT_EQ(SaveSearch(m_link, Task("C", {})), kDBOk);

    CSearchMKV::TaskMKV loaded;
    // The mask has no column in the database. It is set to a wrong value here to show that loading
    // puts the default back rather than leaving what the caller had.
    loaded.attributeMask = 1;
    LoadSearch(m_link, loaded, "B");
    EXPECT_EQ(loaded.name, "B");
    EXPECT_EQ(loaded.cameraId, saved.cameraId);
    EXPECT_EQ(loaded.cameraName, saved.cameraName);
    EXPECT_EQ(loaded.start, saved.start);
    EXPECT_EQ(loaded.end, saved.end);
    EXPECT_EQ(loaded.pattern, saved.pattern);
    EXPECT_EQ(loaded.folders, saved.folders);
    EXPECT_EQ(loaded.attributeMask, CSearchMKV::kDefaultAttributeMask);

    // The same object is reused with the values of "B" still in it. For a name that is not found,
    // only the name is kept and the rest returns to defaults.
    LoadSearch(m_link, loaded, "unknown");
    EXPECT_EQ(loaded.name, "unknown");
    EXPECT_EQ(loaded.cameraId, 0u);
    EXPECT_TRUE(loaded.folders.empty());
    EXPECT_EQ(loaded.pattern, "*.mkv");

    std::vector<std::string> names;
    // The callback's result steers the listing: true asks for the next name, false ends it, so the
    // second listing stops after one of the two names.
    ListSavedSearches(m_link,
                      [&](const std::string& name)
                      {
                          names.push_back(name);
                          return true;
                      });
    EXPECT_EQ(names, (std::vector<std::string>{"B", "C"}));
    names.clear();
    ListSavedSearches(m_link,
                      [&](const std::string& name)
                      {
                          names.push_back(name);
                          return false;
                      });
    EXPECT_EQ(names.size(), 1u);

    EXPECT_EQ(DeleteSavedSearch(m_link, "B"), kDBOk);
    EXPECT_EQ(Sql("select SF_NAME from T_SEARCH_FILE"), "C\n");
    // Search "C" was saved without folders, so none may remain once those of "B" are gone.
    EXPECT_EQ(Sql("select count(*) from T_SEARCH_DIRECTORY"), "0\n");
}
