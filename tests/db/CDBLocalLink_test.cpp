// The local link: open, create, engine detection, SQLite 2 files that are
// not databases, read-only opens, busy waits against another process and the
// link lock against another thread, checked with the sqlite3 tool.
#include "db/CDBLocalLink.h"

#include "db/CDBRecord.h"
#include "platform/CEvent.h"
#include "tests/db/DBTestUtil.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestLogger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
// Guards g_hookLines, because log lines can come from a thread other than the one that checks
// them. It is not recursive, so neither function below may call the other while holding it.
std::mutex g_hookLock;
std::vector<std::string> g_hookLines;

// Copies the text into a string, so the caller's buffer need not outlive the call.
void CollectLog(int, const char* text)
{
    std::scoped_lock lock(g_hookLock);
    g_hookLines.emplace_back(text);
}

// Looks for a part of a line, which lets tests ignore times and counts around the text they
// expect.
bool HookSaw(const std::string& text)
{
    std::scoped_lock lock(g_hookLock);
    for (auto& l : g_hookLines)
        if (l.find(text) != std::string::npos)
            return true;
    return false;
}

class LinkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QB_REQUIRE_TOOLS("sqlite3");
        SetDBLogHook(CollectLog);
        std::scoped_lock lock(g_hookLock);
        // The lines are global and would otherwise carry over from one test to the next, where
        // HookSaw could find them.
        g_hookLines.clear();
    }
    void TearDown() override { SetDBLogHook(nullptr); }
    TempDir m_dir;
};
} // namespace

// The row is written through the link and read by another program, so an error that the link makes
// both ways cannot hide. No id is set, and the engine hands out 1. The apostrophe shows that
// Insert quotes its values.
TEST_F(LinkTest, CreatesWritesAndTheToolReadsBack)
{
    const std::string file = m_dir.File("new.db");
    CDBLocalLink link;
    ASSERT_TRUE(link.Open(file, false, 3000, kDBEngineV2));
    EXPECT_TRUE(link.IsConnected());
    EXPECT_EQ(link.GetPath(), file);
    CDBRecord rec(&link);
    ASSERT_EQ(rec.Query("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, n INTEGER);"), kDBOk);
    CDBRecord ins(&link, false, "t");
    ins.GetField("name").SetValue("it's");
    ins.GetField("n").SetValue("7");
    ASSERT_EQ(ins.Insert(false), kDBOk);
    EXPECT_EQ(ins.GetChanges(), 1);
    link.Close();
    EXPECT_FALSE(link.IsConnected());
    EXPECT_EQ(link.GetPath(), "");
    EXPECT_EQ(Sqlite3(file, "SELECT id, name, n FROM t;"), "1|it's|7");
}

TEST_F(LinkTest, ReadsWhatTheToolWrote)
{
    const std::string file = m_dir.File("tool.db");
    Sqlite3(file, "CREATE TABLE a (x, y); INSERT INTO a VALUES (1, 'one'); INSERT INTO a VALUES (2, NULL);");
    CDBLocalLink link;
    ASSERT_TRUE(link.Open(file, true, 3000, kDBEngineV2));
    CDBRecord rec(&link);
    // Query already stands on the first row, so its fields are read before any Next. Next then
    // moves to the second row, returns false after the last one, and leaves the record empty.
    ASSERT_EQ(rec.Query("SELECT x, y FROM a ORDER BY x;"), kDBOk);
    EXPECT_EQ(rec.GetField("X").AsInt(), 1);
    EXPECT_EQ(rec.GetField("y").AsString(), "one");
    ASSERT_TRUE(rec.Next());
    EXPECT_TRUE(rec.GetField("y").IsNull());
    EXPECT_FALSE(rec.Next());
    EXPECT_TRUE(rec.IsEmpty());
    // A read-only link refuses writes with the engine's code.
    EXPECT_NE(rec.Query("INSERT INTO a VALUES (3, 'three');"), kDBOk);
    EXPECT_EQ(rec.GetErrorCode(), 8); // SQLITE_READONLY
}

// Detection needs something to detect: it fails for a new or missing file and for an unknown
// format, though it accepts :memory:. A read-only open does not create a file with any of the
// engines. Each case has its own file name, so none finds a file that another one made.
TEST_F(LinkTest, OpenCases)
{
    struct Case
    {
        const char* name;
        const char* file; // "" for :memory:
        const char* content; // written first unless null
        bool readOnly;
        int engine;
        bool opens;
    };
    const std::string sqlite3File = "SQLite format 3";
    const Case cases[] = {
        {"memory, detect", "", nullptr, false, kDBEngineDetect, true},
        {"new file, version 2", "a.db", nullptr, false, kDBEngineV2, true},
        {"new file, version 3", "b.db", nullptr, false, kDBEngineV3, true},
        {"new file, version 31", "c.db", nullptr, false, kDBEngineV3Overlapped, true},
        {"new file, detect: empty file is unknown", "d.db", nullptr, false, kDBEngineDetect, false},
        {"missing read-only, version 2", "e.db", nullptr, true, kDBEngineV2, false},
        {"missing read-only, version 3", "f.db", nullptr, true, kDBEngineV3, false},
        {"missing read-only, version 31", "g.db", nullptr, true, kDBEngineV3Overlapped, false},
        {"missing read-only, detect", "h.db", nullptr, true, kDBEngineDetect, false},
        {"another format, detect", "i.db", "not a database at all", true, kDBEngineDetect, false},
        {"unknown engine version", "j.db", nullptr, false, 7, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string path = *c.file ? m_dir.File(c.file) : ":memory:";
        if (c.content)
            WriteFileText(path, c.content);
        CDBLocalLink link;
        EXPECT_EQ(link.Open(path, c.readOnly, 3000, c.engine), c.opens);
        EXPECT_EQ(link.IsConnected(), c.opens);
        if (!c.opens)
            continue;
        CDBRecord rec(&link);
        // One call runs both statements.
        EXPECT_EQ(rec.Query("CREATE TABLE t (x); INSERT INTO t VALUES (42);"), kDBOk);
        link.Close();
        // A memory database ends with its connection, so only real files can be checked from
        // outside.
        if (*c.file)
        {
            EXPECT_EQ(Sqlite3(path, "SELECT x FROM t;"), "42");
        }
    }
}

// There is no file to examine, and the successful open alone would not tell how the engine was
// chosen; the log line shows that the default was taken.
TEST_F(LinkTest, MemoryWithDetectionFallsBackToVersion2)
{
    CDBLocalLink link;
    ASSERT_TRUE(link.Open(":memory:", false, 3000, kDBEngineDetect));
    EXPECT_TRUE(HookSaw("Database version auto detect set to default - file not exists"));
}

TEST_F(LinkTest, SQLite2HeaderWithoutADatabaseIsRefused)
{
    const std::string file = m_dir.File("old.db");
    // The length is given as 47, the characters of the text without its terminator. The zero byte
    // is added as the 48th and the rest is filled with zeros up to 1024 bytes.
    std::string header("** This file contains an SQLite 2.1 database **", 47);
    header.push_back('\0');
    header.append(1024 - header.size(), '\0');
    WriteFileText(file, header);
    // The refusal comes from the file's header and not from the engine asked for, so a fixed
    // version and detection must give the same message.
    for (int engine : {kDBEngineV2, kDBEngineDetect, kDBEngineV3})
    {
        SCOPED_TRACE(engine);
        // Without this the message of an earlier pass would satisfy the check on the log.
        TestLog().Clear();
        CDBLocalLink link;
        EXPECT_FALSE(link.Open(file, true, 3000, engine));
        EXPECT_FALSE(link.IsConnected());
        std::string text = link.GetOpenErrorText();
        EXPECT_NE(text.find(file), std::string::npos) << text;
        EXPECT_NE(text.find("SQLite 2 database"), std::string::npos) << text;
        EXPECT_TRUE(TestLog().Contains("SQLite 2 database"));
    }
    // The file is left as it was.
    EXPECT_EQ(ReadFileText(file), header);
}

TEST_F(LinkTest, SecondConnectIsRefusedAndKeepsTheHandle)
{
    CDBLocalLink link;
    ASSERT_TRUE(link.Open(m_dir.File("one.db"), false, 3000, kDBEngineV2));
    DBConnectParams params;
    // params.path is a bare pointer, so the string has to live until Connect returns.
    const std::string other = m_dir.File("two.db");
    params.path = other.c_str();
    EXPECT_FALSE(link.Connect(params));
    EXPECT_TRUE(link.IsConnected());
    EXPECT_EQ(link.GetPath(), m_dir.File("one.db"));
}

// Reconnect works from the remembered path. Close clears that path, so a closed link cannot be
// reconnected and needs a new Open, while an open one may be reconnected at any time.
TEST_F(LinkTest, ReconnectAfterCloseHasNoPath)
{
    CDBLocalLink link;
    EXPECT_EQ(link.GetPath(), "");
    EXPECT_FALSE(link.Reconnect());
    ASSERT_TRUE(link.Open(m_dir.File("r.db"), false, 3000, kDBEngineV2));
    EXPECT_TRUE(link.Reconnect());
    EXPECT_TRUE(link.IsConnected());
    link.Close();
    EXPECT_FALSE(link.Reconnect());
    CDBRecord rec(&link);
    // A statement on a closed link fails with an error code of the link's own, and the record can
    // still be asked for the message.
    EXPECT_NE(rec.Query("SELECT 1;"), kDBOk);
    EXPECT_EQ(rec.GetErrorCode(), kDBNotConnected);
    EXPECT_EQ(rec.GetErrorMessage(), "Missing connection");
}

TEST_F(LinkTest, ChangeCountsFollowTheEngineGeneration)
{
    struct Case
    {
        int engine;
        int changesOfQueryAfterInsert;
    };
    // Generation 2 counts the rows changed by the last statement run (0 for
    // a query); generation 3 keeps the count of the last changing statement.
    for (Case c : {Case{kDBEngineV2, 0}, Case{kDBEngineV3, 2}})
    {
        SCOPED_TRACE(c.engine);
        CDBLocalLink link;
        ASSERT_TRUE(link.Open(":memory:", false, 3000, c.engine));
        CDBRecord rec(&link);
        ASSERT_EQ(rec.Query("CREATE TABLE t (x); INSERT INTO t VALUES (1); INSERT INTO t VALUES (2);"),
                  kDBOk);
        // Both rows match, so the count is 2. The SELECT after it separates the generations: 0 for
        // the older, still 2 for the newer.
        ASSERT_EQ(rec.Query("UPDATE t SET x = x + 1;"), kDBOk);
        EXPECT_EQ(rec.GetChanges(), 2);
        ASSERT_EQ(rec.Query("SELECT * FROM t;"), kDBOk);
        EXPECT_EQ(rec.GetChanges(), c.changesOfQueryAfterInsert);
    }
}

namespace
{
// Another process holding an exclusive lock until told to let go.
class ExclusiveHolder
{
public:
    // popen gives a pipe in one direction only, so the commands go through it and the answer comes
    // back through a named pipe. Opening a named pipe waits for the other end, which is why the
    // child has to be started before fopen.
    ExclusiveHolder(const TempDir& dir, const std::string& file)
    {
        const std::string fifo = dir.File("holder.out");
        RunCommand("mkfifo '" + fifo + "'");
        m_pipe = popen(("sqlite3 -batch '" + file + "' > '" + fifo + "'").c_str(), "w");
        fputs("BEGIN EXCLUSIVE;\nINSERT INTO t VALUES (99);\n.print locked\n", m_pipe);
        // Without the flush the commands would stay in the buffer and the fgets below would wait
        // for ever.
        fflush(m_pipe);
        // Blocks until the other process has the lock and says so.
        FILE* out = fopen(fifo.c_str(), "r");
        char line[64] = {};
        m_locked = out && fgets(line, sizeof line, out) && std::string(line) == "locked\n";
        m_out = out;
    }
    // COMMIT makes the row visible and frees the lock, and pclose waits until the process has
    // ended, so both are done when the destructor returns. The reading end is closed last, while
    // nobody writes to it any more.
    ~ExclusiveHolder()
    {
        fputs("COMMIT;\n.quit\n", m_pipe);
        pclose(m_pipe);
        if (m_out)
            fclose(m_out);
    }
    bool Locked() const { return m_locked; }

private:
    FILE* m_pipe = nullptr;
    FILE* m_out = nullptr;
    bool m_locked = false;
};
} // namespace

TEST_F(LinkTest, BusyDatabaseIsWaitedOutThenReportedBusy)
{
    const std::string file = m_dir.File("busy.db");
    Sqlite3(file, "CREATE TABLE t (x);");
    CDBLocalLink link;
    // Busy time-out 100 ms: the engine is answered for 3100 ms, then busy.
    ASSERT_TRUE(link.Open(file, false, 100, kDBEngineV2));
    {
        // The inner block matters: its end runs the destructor, and only then can the query
        // further down get through.
        ExclusiveHolder holder(m_dir, file);
        ASSERT_TRUE(holder.Locked());
        CDBRecord rec(&link);
        // Even a plain read is kept out, since the other process holds the lock exclusively.
        EXPECT_NE(rec.Query("SELECT COUNT(*) FROM t;"), kDBOk);
        EXPECT_EQ(rec.GetErrorCode(), kDBBusy);
        EXPECT_TRUE(HookSaw("BUSY ("));
        EXPECT_TRUE(HookSaw("BUSY TIMEOUT"));
        EXPECT_TRUE(HookSaw("SQLExec: database is locked(5)"));
    }
    // Once the other process has committed, its row is there.
    CDBRecord rec(&link);
    ASSERT_EQ(rec.Query("SELECT COUNT(*) AS n FROM t;"), kDBOk);
    // The single row is the 99 inserted by the other process.
    EXPECT_EQ(rec.GetField("n").AsInt(), 1);
}

namespace
{
// Makes the protected lock functions public so that tests can hold the lock themselves.
class LockableLink : public CDBLocalLink
{
public:
    using CDBLink::LockLink;
    using CDBLink::UnlockLink;
};
} // namespace

// The two events fix the order: the query starts only after the thread has the lock, and the
// thread keeps it until the query has given up. The thread also unlocks it, because the lock
// belongs to the thread that took it.
TEST_F(LinkTest, LockHeldByAnotherThreadGives1003)
{
    LockableLink link;
    ASSERT_TRUE(link.Open(m_dir.File("lock.db"), false, 0, kDBEngineV2)); // lock wait 3000 ms
    CEvent held, release;
    std::thread holder([&] {
        link.LockLink(1000);
        held.Set();
        release.Wait(-1);
        link.UnlockLink();
    });
    ASSERT_TRUE(held.Wait(-1));
    CDBRecord rec(&link);
    // Up to the join a failed check must not leave the test, since destroying a thread that is
    // still joinable ends the program; hence EXPECT and not ASSERT.
    EXPECT_NE(rec.Query("SELECT 1;"), kDBOk);
    EXPECT_EQ(rec.GetErrorCode(), kDBLockTimeout);
    EXPECT_EQ(rec.GetErrorMessage(), "Query failed");
    EXPECT_TRUE(HookSaw("QueryMsg: Cannot lock link object"));
    release.Set();
    holder.join();
    // The same record works again once the lock is free, so a lock time-out leaves nothing behind.
    EXPECT_EQ(rec.Query("SELECT 1;"), kDBOk);
}

TEST_F(LinkTest, OwnerThreadMayTakeTheLockAgain)
{
    LockableLink link;
    ASSERT_TRUE(link.Open(":memory:", false, 3000, kDBEngineV2));
    // Query takes the link lock itself, so it would block here if the lock did not let its owner
    // in a second time.
    ASSERT_TRUE(link.LockLink(0));
    CDBRecord rec(&link);
    EXPECT_EQ(rec.Query("SELECT 1 AS one;"), kDBOk);
    EXPECT_EQ(rec.GetField("one").AsInt(), 1);
    link.UnlockLink();
}

TEST_F(LinkTest, StatementLogNeverShowsProtectedValues)
{
    CDBLocalLink link;
    ASSERT_TRUE(link.Open(":memory:", false, 3000, kDBEngineV2));
    // A threshold of 0 gets every statement logged. The setting is not tied to the link, so it is
    // put back to -1 before the checks.
    SetDBSlowStatementThreshold(0);
    CDBRecord rec(&link);
    EXPECT_EQ(rec.Query("SELECT encrypt_aes('hunter2', 1);"), kDBOk);
    // A failing statement is run as well, because the error path writes log lines too.
    EXPECT_NE(rec.Query("SELECT encrypt_aes('hunter2', 1) FROM missing_table;"), kDBOk);
    SetDBSlowStatementThreshold(-1);
    // Proves that statements were logged at all; otherwise the next check would pass on an empty
    // log.
    EXPECT_TRUE(HookSaw("Q> "));
    EXPECT_FALSE(HookSaw("hunter2"));
}

TEST_F(LinkTest, CancelledOverlappedLinkRefusesStatementsUntilReconnected)
{
    CDBLocalLink link;
    // A file and not :memory:, so the row is still there after the reconnect.
    ASSERT_TRUE(link.Open(m_dir.File("ovl.db"), false, 3000, kDBEngineV3Overlapped));
    ASSERT_NE(link.GetCancelEvent(), nullptr);
    CDBRecord rec(&link);
    ASSERT_EQ(rec.Query("CREATE TABLE t (x); INSERT INTO t VALUES (1);"), kDBOk);
    // The event stays in force for the statements that follow: they fail with an I/O error until
    // Reconnect, after which the same record can be used again.
    link.GetCancelEvent()->Set();
    EXPECT_NE(rec.Query("SELECT x FROM t;"), kDBOk);
    EXPECT_EQ(rec.GetErrorCode(), kDBIoError);
    EXPECT_TRUE(HookSaw("SQLExec: Canceled due IO error"));
    ASSERT_TRUE(link.Reconnect());
    EXPECT_EQ(rec.Query("SELECT x FROM t;"), kDBOk);
    EXPECT_EQ(rec.GetField("x").AsInt(), 1);
}
