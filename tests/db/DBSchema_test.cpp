// Table and database copies, including a hostile source, and the text
// helpers of the schema upkeep.
#include "db/DBSchema.h"

#include "db/CDBLocalLink.h"
#include "db/CDBRecord.h"
#include "tests/db/DBTestUtil.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

// The schema holds one object of each kind plus a NULL and a percent sign, so a single copy shows
// whether tables, index, view, trigger and awkward values all arrive. The copy is read through a
// record on the memory link, the file through the sqlite3 tool.
TEST(DBSchema, CopyDatabaseOfAReadOnlyFileIntoMemory)
{
    TempDir dir;
    const std::string file = dir.File("settings.db");
    Sqlite3(file, "CREATE TABLE s (id INTEGER PRIMARY KEY AUTOINCREMENT, k TEXT, v TEXT);"
                  "INSERT INTO s (k, v) VALUES ('a', NULL);"
                  "INSERT INTO s (k, v) VALUES ('b', '50%');"
                  "CREATE TABLE e (x);"
                  "CREATE INDEX ik ON s (k);"
                  "CREATE VIEW vv AS SELECT k FROM s;"
                  "CREATE TRIGGER tr AFTER INSERT ON e BEGIN INSERT INTO s (k) VALUES ('t'); END;");
    // Write permission goes after the tool has filled the file and before the link opens it; done
    // earlier, the setup itself could fail.
    RunCommand("chmod 0444 '" + file + "'");
    CDBLocalLink source;
    ASSERT_TRUE(source.Open(file, true, 3000, kDBEngineV2));
    CDBLocalLink memory;
    ASSERT_TRUE(memory.Open(":memory:", false, 3000, kDBEngineV2));
    ASSERT_TRUE(CopyDatabase(&source, &memory));
    CDBRecord rec(&memory);
    // Query leaves the record on the first row, so fields can be read at once; Next is needed only
    // for the second row.
    ASSERT_EQ(rec.Query("SELECT id, k, v FROM s ORDER BY id;"), kDBOk);
    EXPECT_EQ(rec.GetField("k").AsString(), "a");
    // NULL must stay NULL and not turn into an empty string. The '50%' below would come out
    // changed if a value were ever used as a format text, which Query's first argument is.
    EXPECT_TRUE(rec.GetField("v").IsNull());
    ASSERT_TRUE(rec.Next());
    EXPECT_EQ(rec.GetField("v").AsString(), "50%");
    // The inner SELECT sorts the names before group_concat joins them. Leaving out tables keeps
    // exactly the index, the trigger and the view.
    ASSERT_EQ(rec.Query("SELECT group_concat(name) AS n FROM (SELECT name FROM sqlite_master "
                        "WHERE type <> 'table' ORDER BY name);"),
              kDBOk);
    EXPECT_EQ(rec.GetField("n").AsString(), "ik,tr,vv");
    // The trigger and the AUTOINCREMENT counter came along.
    ASSERT_EQ(rec.Query("INSERT INTO e VALUES (1);"), kDBOk);
    // The copied rows have ids 1 and 2, and the insert into e makes the trigger add one row to s,
    // which gets id 3.
    ASSERT_EQ(rec.Query("SELECT max(id) AS m FROM s;"), kDBOk);
    EXPECT_EQ(rec.GetField("m").AsInt(), 3);
    // The source file is untouched.
    EXPECT_EQ(Sqlite3(file, "SELECT count(*) FROM s;"), "2");
}

TEST(DBSchema, CopyDatabaseIntoAnEmptyDatabaseIsWhole)
{
    // The rows cross two source page sizes with two kinds of destination, since a copy that moves
    // whole pages and one that moves rows can differ in how they take a page size unlike the
    // destination's own.
    struct SRow
    {
        const char* name;
        int pageSize;  // of the source
        bool inMemory; // the destination
    } rows[] = {
        {"file into memory", 4096, true},
        {"small pages into memory", 1024, true},
        {"file into an empty file", 4096, false},
        {"small pages into an empty file", 1024, false},
    };
    for (const SRow& row : rows)
    {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const std::string file = dir.File("source.db");
        // The page size comes first because SQLite applies it only before the database has
        // content. The row put into q and deleted again leaves the table empty but its
        // AUTOINCREMENT counter at 1, a state that copying rows alone would lose.
        std::string script =
            "PRAGMA page_size=" + std::to_string(row.pageSize) +
            ";CREATE TABLE f (id INTEGER, name TEXT, PRIMARY KEY(id));"
            "CREATE TABLE q (n INTEGER PRIMARY KEY AUTOINCREMENT, t);"
            "CREATE INDEX fi ON f (name);"
            "CREATE TRIGGER ft AFTER DELETE ON f BEGIN INSERT INTO q (t) VALUES (old.name); END;"
            "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 3000) "
            "INSERT INTO f SELECT i, 'rec' || i FROM c;"
            "INSERT INTO q (t) VALUES ('a'); DELETE FROM q;";
        Sqlite3(file, script);
        // The dump is taken before the copy, as the reference for the comparison at the end.
        const std::string dump = Sqlite3(file, ".dump");
        CDBLocalLink source, destination;
        ASSERT_TRUE(source.Open(file, true, 3000, kDBEngineV2));
        const std::string target = row.inMemory ? ":memory:" : dir.File("copy.db");
        ASSERT_TRUE(destination.Open(target, false, 3000, kDBEngineV2));
        ASSERT_TRUE(CopyDatabase(&source, &destination));
        CDBRecord rec(&destination);
        ASSERT_EQ(rec.Query("SELECT count(*), sum(id), max(name) FROM f;"), kDBOk);
        EXPECT_EQ(rec.GetFieldAt(0).AsInt(), 3000);
        // The ids 1 to 3000 add up to 4501500, so a lost or doubled row shows here even if the
        // count happened to fit. The greatest name is rec999 and not rec3000 because names compare
        // as text, '9' after '3'.
        EXPECT_EQ(rec.GetFieldAt(1).AsInt64(), 3000 * 3001 / 2);
        EXPECT_EQ(rec.GetFieldAt(2).AsString(), "rec999");
        ASSERT_EQ(rec.Query("SELECT group_concat(name) FROM (SELECT name FROM sqlite_master ORDER BY name);"),
                  kDBOk);
        // No automatic index is listed: an INTEGER column as the whole primary key is the row
        // number itself, even when the key is declared after the columns.
        EXPECT_EQ(rec.GetFieldAt(0).AsString(), "f,fi,ft,q,sqlite_sequence");
        // The trigger works and the counter goes on from the source's.
        ASSERT_EQ(rec.Query("DELETE FROM f WHERE id = 7;"), kDBOk);
        ASSERT_EQ(rec.Query("SELECT n, t FROM q;"), kDBOk);
        // Since q is empty, a copy without the counter would number this row 1; the counter of 1
        // from the source makes it 2.
        EXPECT_EQ(rec.GetFieldAt(0).AsInt(), 2);
        EXPECT_EQ(rec.GetFieldAt(1).AsString(), "rec7");
        if (!row.inMemory)
        {
            // Row 7 goes back and q is emptied, so the contents equal the source's again before
            // the dumps are compared. The counter has moved from 1 to 2 and can't be put back this
            // way.
            ASSERT_EQ(rec.Query("INSERT INTO f VALUES (7, 'rec7'); DELETE FROM q;"), kDBOk);
            // The link is closed before the sqlite3 process opens the same file, so no connection
            // of this test still holds it.
            destination.Close();
            // sqlite3 reads the copy as it reads the source, counter aside.
            std::string copied = Sqlite3(target, ".dump");
            EXPECT_EQ(Sqlite3(target, "PRAGMA integrity_check;"), "ok");
            const std::string counter = "INSERT INTO sqlite_sequence VALUES('q',";
            // Both dumps are cut where the counter's line starts. If a dump lacks that line, find
            // gives npos and substr takes the whole text.
            EXPECT_EQ(copied.substr(0, copied.find(counter)), dump.substr(0, dump.find(counter)));
        }
    }
}

TEST(DBSchema, CopyDatabaseOfAnEmptySource)
{
    CDBLocalLink source, destination;
    ASSERT_TRUE(source.Open(":memory:", false, 3000, kDBEngineV2));
    ASSERT_TRUE(destination.Open(":memory:", false, 3000, kDBEngineV2));
    // A source without any object is a success, as there is nothing to copy, while a link that was
    // never opened is a failure. The two must stay distinguishable for callers.
    EXPECT_TRUE(CopyDatabase(&source, &destination));
    CDBLocalLink closed;
    EXPECT_FALSE(CopyDatabase(&closed, &destination));
}

TEST(DBSchema, HostileSourceIsCopiedWithoutHarm)
{
    TempDir dir;
    const std::string file = dir.File("hostile.db");
    const std::string target = dir.File("target.db");
    // Names with quotes and percent signs, a CREATE text with "%s" in it,
    // and values that look like SQL.
    Sqlite3(file, "CREATE TABLE \"x'); DROP TABLE keep; --\" (\"c\"\"1\" TEXT, \"%s\" TEXT);"
                  "INSERT INTO \"x'); DROP TABLE keep; --\" VALUES ('%s%n%x', ''');DROP TABLE keep;--');"
                  "CREATE TABLE \"t%s%s%s\" (v TEXT DEFAULT '%s %d %n');"
                  "INSERT INTO \"t%s%s%s\" VALUES ('ok');"
                  "CREATE TRIGGER \"tr\"\"%s\" AFTER INSERT ON \"t%s%s%s\" BEGIN SELECT '%s'; END;");
    // The table keep is the canary: the names and values in the source contain a DROP TABLE for
    // it, which would take effect if they were pasted into SQL unquoted.
    Sqlite3(target, "CREATE TABLE keep (x); INSERT INTO keep VALUES (1);");
    CDBLocalLink source, destination;
    ASSERT_TRUE(source.Open(file, true, 3000, kDBEngineV2));
    ASSERT_TRUE(destination.Open(target, false, 3000, kDBEngineV2));
    ASSERT_TRUE(CopyDatabase(&source, &destination));
    // CopyDatabase has already brought this table, so the second copy meets an existing one. The
    // single "ok" read below shows that its rows are replaced and not added to.
    ASSERT_TRUE(CopyTable(&source, &destination, "t%s%s%s", nullptr, true));
    destination.Close();
    EXPECT_EQ(Sqlite3(target, "SELECT x FROM keep;"), "1");
    // A doubled quote inside a quoted name stands for one, so the first column is called c"1. The
    // tool separates the two values with a bar.
    EXPECT_EQ(Sqlite3(target, "SELECT \"c\"\"1\", \"%s\" FROM \"x'); DROP TABLE keep; --\";"),
              "%s%n%x|');DROP TABLE keep;--");
    EXPECT_EQ(Sqlite3(target, "SELECT v FROM \"t%s%s%s\";"), "ok");
    // One line of output means the trigger exists exactly once after both copies.
    EXPECT_EQ(Sqlite3(target, "SELECT name FROM sqlite_master WHERE type = 'trigger';"), "tr\"%s");
}

TEST(DBSchema, CopyTableConditions)
{
    TempDir dir;
    const std::string file = dir.File("cond.db");
    Sqlite3(file, "CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1); INSERT INTO t VALUES (5);");
    struct Case
    {
        const char* name;
        const char* condition;
        bool ok;
        // The destination's rows afterwards. A refused condition must leave "old" in place, so
        // these cases check both the result and that nothing was replaced.
        const char* rows;
    };
    // A semicolon counts as a separator only outside quotes. "1) OR (1" needs a check of its own:
    // put between parentheses it reads (1) OR (1), which is valid SQL that the engine would
    // accept. "1 --" would turn whatever follows the condition into a comment.
    const Case cases[] = {
        {"all rows", nullptr, true, "1,5"},
        {"expression", "x > 2", true, "5"},
        {"text with a semicolon inside quotes", "x <> ';'", true, "1,5"},
        {"second statement", "1; DROP TABLE t", false, "old"},
        {"closing the parenthesis", "1) OR (1", false, "old"},
        {"comment", "1 --", false, "old"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string target = dir.File("out.db");
        // The cases share one target file, so the table of the previous case is dropped first. The
        // text 'old' fits an INTEGER column because SQLite keeps text it can't convert.
        Sqlite3(target, "DROP TABLE IF EXISTS t; CREATE TABLE t (x INTEGER); INSERT INTO t VALUES ('old');");
        CDBLocalLink source, destination;
        ASSERT_TRUE(source.Open(file, true, 3000, kDBEngineV2));
        ASSERT_TRUE(destination.Open(target, false, 3000, kDBEngineV2));
        EXPECT_EQ(CopyTable(&source, &destination, "t", c.condition, false), c.ok);
        destination.Close();
        EXPECT_EQ(Sqlite3(target, "SELECT group_concat(x) FROM t;"), c.rows);
        // Two rows in the source show that the second statement of the DROP case did not run there
        // either.
        EXPECT_EQ(Sqlite3(file, "SELECT count(*) FROM t;"), "2");
    }
}

TEST(DBSchema, FailedCopyKeepsTheDestinationTable)
{
    TempDir dir;
    const std::string target = dir.File("keep.db");
    Sqlite3(target, "CREATE TABLE t (x); INSERT INTO t VALUES ('old');");
    CDBLocalLink source, destination;
    ASSERT_TRUE(source.Open(":memory:", false, 3000, kDBEngineV2));
    ASSERT_TRUE(destination.Open(target, false, 3000, kDBEngineV2));
    // A source row that its own definition refuses once checks are on again.
    CDBRecord make(&source);
    ASSERT_EQ(make.Query("CREATE TABLE t (x CHECK (x < 2)); INSERT INTO t VALUES (1);"), kDBOk);
    ASSERT_EQ(make.Query("PRAGMA ignore_check_constraints = 1; INSERT INTO t VALUES (7);"), kDBOk);
    EXPECT_FALSE(CopyTable(&source, &destination, "t", nullptr, false));
    destination.Close();
    // Row 1 meets the check and row 7 doesn't, so a copy may already have written something when
    // it fails. Finding just "old" means the replaced table and its row came back whole.
    EXPECT_EQ(Sqlite3(target, "SELECT group_concat(x) FROM t;"), "old");
}

TEST(DBSchema, TextHelpers)
{
    std::string s = "MiXeD ÄB";
    ToLower(s);
    // Only the ASCII letters are lowered. The bytes of the umlaut stay as they are, so a
    // multi-byte character is not broken.
    EXPECT_EQ(s, "mixed Äb");
    EXPECT_EQ(TrimLeft(" \t\r\nx y \n"), "x y \n");
    EXPECT_EQ(TrimRight(" \t\r\nx y \n"), " \t\r\nx y");
    EXPECT_EQ(TrimLeft(" \t\n"), "");
    // Every trailing hyphen goes, not just one, and the leading ones stay.
    EXPECT_EQ(TrimRight("--x--", "-"), "--x");
    // Quotes are added for a keyword, a space, a leading digit and an empty name, and a quote
    // inside the name is doubled. A plain name stays bare.
    struct Case
    {
        const char* name;
        const char* quoted;
    };
    for (Case c : {Case{"plain_1", "plain_1"}, Case{"order", "\"order\""}, Case{"a b", "\"a b\""},
                   Case{"q\"uote", "\"q\"\"uote\""}, Case{"1st", "\"1st\""}, Case{"", "\"\""}})
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QuoteIdentifier(c.name), c.quoted);
    }
}
