// The cancellable file layer: registration, plain use through SQLite, and
// reads and writes refused once the cancel event is set.
#include "db/OverlappedFileLayer.h"

#include "platform/CEvent.h"
#include "tests/db/DBTestUtil.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <vector>

namespace
{
// Closes the connection at the end of the scope, also when a failed ASSERT leaves the test early.
// sqlite3_close accepts null, and SQLite can hand out a handle even when opening fails, so the
// missing-file test needs this as well.
struct Db
{
    sqlite3* db = nullptr;
    ~Db() { sqlite3_close(db); }
};
} // namespace

TEST(OverlappedFileLayer, RegistersOnceUnderItsName)
{
    ASSERT_EQ(RegisterOverlappedFileLayer(), SQLITE_OK);
    sqlite3_vfs* first = sqlite3_vfs_find("win32OVL");
    ASSERT_NE(first, nullptr);
    // A repeated registration succeeds and keeps the same object, so each test can register
    // without knowing which one ran first.
    ASSERT_EQ(RegisterOverlappedFileLayer(), SQLITE_OK);
    EXPECT_EQ(sqlite3_vfs_find("win32OVL"), first);
    EXPECT_STREQ(GetOverlappedFileLayerName(), "win32OVL");
    EXPECT_NE(sqlite3_vfs_find(nullptr), first); // the system layer stays the default
}

TEST(OverlappedFileLayer, FilesWrittenThroughItAreOrdinaryDatabases)
{
    ASSERT_EQ(RegisterOverlappedFileLayer(), SQLITE_OK);
    TempDir dir;
    const std::string file = dir.File("ovl.db");
    {
        // The inner scope closes the connection before the sqlite3 tool reads the file.
        Db d;
        ASSERT_EQ(sqlite3_open_v2(file.c_str(), &d.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, "win32OVL"),
                  SQLITE_OK);
        // PERSIST leaves the journal file in place after the commit, so the tool must find it
        // finished and not roll it back. The 3000 rows of 100 bytes make about 300 KB, enough to
        // write many pages in one transaction.
        ASSERT_EQ(sqlite3_exec(d.db,
                               "PRAGMA journal_mode = PERSIST; CREATE TABLE t (x); BEGIN; "
                               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                               "INSERT INTO t SELECT randomblob(100) FROM n; COMMIT;",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
    }
    EXPECT_EQ(Sqlite3(file, "PRAGMA integrity_check; SELECT count(*) FROM t;"), "ok\n3000");
}

TEST(OverlappedFileLayer, MissingFileReadOnlyCannotOpen)
{
    ASSERT_EQ(RegisterOverlappedFileLayer(), SQLITE_OK);
    TempDir dir;
    Db d;
    EXPECT_EQ(sqlite3_open_v2(dir.File("none.db").c_str(), &d.db, SQLITE_OPEN_READONLY, "win32OVL"),
              SQLITE_CANTOPEN);
}

TEST(OverlappedFileLayer, CancelledTransfersFail)
{
    ASSERT_EQ(RegisterOverlappedFileLayer(), SQLITE_OK);
    TempDir dir;
    const std::string file = dir.File("c.db");
    Sqlite3(file, "CREATE TABLE t (x); INSERT INTO t VALUES (1);");
    Db d;
    ASSERT_EQ(sqlite3_open_v2(file.c_str(), &d.db, SQLITE_OPEN_READWRITE, "win32OVL"), SQLITE_OK);
    sqlite3_file* dbFile = nullptr;
    // The cancel event belongs to a single open file, not to the connection, so the test asks
    // SQLite for the file object behind "main".
    ASSERT_EQ(sqlite3_file_control(d.db, "main", SQLITE_FCNTL_FILE_POINTER, &dbFile), SQLITE_OK);
    ASSERT_NE(dbFile, nullptr);
    CEvent cancel;
    EXPECT_EQ(SetCancelEvent(dbFile, &cancel), 0);

    std::vector<char> buffer(100, 'x');
    // Calling the file's methods directly goes past SQLite's page cache, which could otherwise
    // answer without touching the file.
    EXPECT_EQ(dbFile->pMethods->xRead(dbFile, buffer.data(), 100, 0), SQLITE_OK);
    EXPECT_EQ(std::string(buffer.data(), 15), "SQLite format 3");
    // A read at the end of the file comes back short and zero-filled.
    sqlite3_int64 size = 0;
    ASSERT_EQ(dbFile->pMethods->xFileSize(dbFile, &size), SQLITE_OK);
    // Starting 50 bytes before the end, the first half of the buffer is filled from the file and
    // the rest lies beyond it. SQLite relies on that rest being zero.
    EXPECT_EQ(dbFile->pMethods->xRead(dbFile, buffer.data(), 100, size - 50), SQLITE_IOERR_SHORT_READ);
    EXPECT_EQ(buffer[99], 0);

    cancel.Set();
    EXPECT_EQ(dbFile->pMethods->xRead(dbFile, buffer.data(), 100, 0), SQLITE_IOERR_READ);
    // The buffer last held the file's tail, so a write that got through at offset 0 would replace
    // the header and the tool could not read the file below.
    EXPECT_EQ(dbFile->pMethods->xWrite(dbFile, buffer.data(), 100, 0), SQLITE_IOERR_WRITE);
    // The refusal also has to reach SQL: the insert can't be committed without file transfers, so
    // the statement must report an error.
    EXPECT_NE(sqlite3_exec(d.db, "PRAGMA cache_size = 0; INSERT INTO t VALUES (2);", nullptr, nullptr, nullptr),
              SQLITE_OK);
    cancel.Reset();
    // Cancelling is not final: once the event is reset, the same open file works again.
    EXPECT_EQ(dbFile->pMethods->xRead(dbFile, buffer.data(), 100, 0), SQLITE_OK);
    // The refused write changed nothing.
    EXPECT_EQ(Sqlite3(file, "SELECT group_concat(x) FROM t;"), "1");
}

TEST(OverlappedFileLayer, ForeignFilesAreNotTouched)
{
    Db d;
    ASSERT_EQ(sqlite3_open(":memory:", &d.db), SQLITE_OK);
    sqlite3_file* dbFile = nullptr;
    sqlite3_file_control(d.db, "main", SQLITE_FCNTL_FILE_POINTER, &dbFile);
    CEvent cancel;
    // The in-memory database was opened through the default layer, so its file object isn't one of
    // win32OVL's and must be refused. The result of the file control call is not asserted;
    // whatever pointer it leaves, the initial null included, has to give -1.
    EXPECT_EQ(SetCancelEvent(dbFile, &cancel), -1);
}
