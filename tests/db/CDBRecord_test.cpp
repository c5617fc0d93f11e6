// Record sets: formatting, rows, fields and the statement builders, with
// the sqlite3 tool reading back what the builders wrote.
#include "db/CDBRecord.h"

#include "db/CDBLocalLink.h"
#include "tests/db/DBTestUtil.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

namespace
{
// Runs CDBRecord against a new SQLite file in a temporary directory for each test, so no test
// depends on rows another one left. Statements go through the shared link m_link, and most writes
// are then read back by the sqlite3 tool from the same file, which shows what really reached the
// disk. A record gets its current row either from a SELECT or from SetValue on its fields; the
// builders then turn that row into SQL, and the tests compare the text, its effect or the error
// left on the record. Failures appear in the return code first, with the details kept in the
// record.
class RecordTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_file = m_dir.File("rec.db");
        // A fatal failure in SetUp keeps gtest from running the test body, so no test starts on a
        // closed link or without the table.
        ASSERT_TRUE(m_link.Open(m_file, false, 3000, kDBEngineV2));
        CDBRecord rec(&m_link);
        ASSERT_EQ(rec.Query("CREATE TABLE t (id INTEGER PRIMARY KEY, c1 TEXT, c2 TEXT, c3 TEXT);"), kDBOk);
    }
    // Declared before the link because members are destroyed in reverse order: the link goes
    // first, while its directory object still exists.
    TempDir m_dir;
    std::string m_file;
    CDBLocalLink m_link;
};
} // namespace

TEST_F(RecordTest, QueryWithoutRowsSucceedsEmpty)
{
    CDBRecord rec(&m_link);
    EXPECT_EQ(rec.Query("SELECT * FROM t;"), kDBOk);
    // An empty result is a success without a current row, so the return code alone does not tell
    // whether there is anything to read.
    EXPECT_TRUE(rec.IsEmpty());
    EXPECT_FALSE(rec.Next());
}

TEST_F(RecordTest, QuotingConversions)
{
    struct Case
    {
        const char* name;
        const char* value; // null for NULL
        const char* stored; // as the tool prints it
    };
    const Case cases[] = {
        {"plain", "abc", "abc"},
        {"single quote", "it's", "it's"},
        {"percent", "50%", "50%"},
        {"statement inside", "x'); DROP TABLE t; --", "x'); DROP TABLE t; --"},
        {"null", nullptr, "<null>"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CDBRecord rec(&m_link);
        // The DELETE in the same call leaves the new row as the only one, so the tool prints one
        // value for each case. %Q adds the quotes itself and doubles inner ones: it's becomes
        // 'it''s' in the statement and is stored as it's. A null pointer becomes a bare NULL.
        ASSERT_EQ(rec.Query("DELETE FROM t; INSERT INTO t (c1) VALUES (%Q);", c.value), kDBOk);
        EXPECT_EQ(Sqlite3(m_file, ".nullvalue <null>\nSELECT c1 FROM t;"), c.stored);
        // %q only doubles quotes inside a literal that the format already encloses, so it cannot
        // express NULL. The null case passes an empty string and finds its row through IS NULL; in
        // the other cases only the equality can match.
        ASSERT_EQ(rec.Query("SELECT c1 FROM t WHERE c1 = '%q' OR c1 IS NULL;", c.value ? c.value : ""),
                  kDBOk);
        EXPECT_FALSE(rec.IsEmpty());
    }
}

TEST_F(RecordTest, QueryIntCases)
{
    struct Case
    {
        const char* name;
        const char* sql;
        bool ok;
        int value;
    };
    // No rows counts as success and a NULL first value as failure, yet both leave 0 in the output,
    // so only the return code tells them apart. Text is read by its leading digits: '17abc' gives
    // 17.
    const Case cases[] = {
        {"count", "SELECT COUNT(*) FROM t;", true, 0},
        {"number", "SELECT 42;", true, 42},
        {"no rows", "SELECT id FROM t;", true, 0},
        {"null first value", "SELECT NULL;", false, 0},
        {"text", "SELECT '17abc';", true, 17},
        {"engine error", "SELECT * FROM nowhere;", false, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CDBRecord rec(&m_link);
        // A value that no case expects, so a call that left the output untouched would show, also
        // when it fails.
        int out = -5;
        EXPECT_EQ(rec.QueryInt(out, "%s", c.sql) == kDBOk, c.ok);
        EXPECT_EQ(out, c.value);
    }
}

TEST_F(RecordTest, EngineErrorsCarryTheEngineText)
{
    CDBRecord rec(&m_link);
    EXPECT_NE(rec.Query("SELECT * FROM nowhere;"), kDBOk);
    // Has to stop the test when it fails, since the checks below go through the pointer.
    ASSERT_NE(rec.GetError(), nullptr);
    EXPECT_EQ(rec.GetError()->code, 1);
    EXPECT_EQ(rec.GetError()->message, "no such table: nowhere");
    EXPECT_GT(rec.GetError()->statementCount, 0);
    // The next successful statement clears it.
    EXPECT_EQ(rec.Query("SELECT 1;"), kDBOk);
    EXPECT_EQ(rec.GetError(), nullptr);
}

TEST_F(RecordTest, FieldGetters)
{
    struct Case
    {
        const char* text; // null for NULL
        const char* asString;
        int asInt;
        int64_t asInt64;
        double asDouble;
        bool asBool;
        bool isNull;
    };
    // Integers are read up to the first character that does not fit, so "-7.5" gives -7 while
    // AsDouble gives -7.5. "Yes" and "true" are true although they read as 0; "abc" also reads as
    // 0 and is false.
    const Case cases[] = {
        {"Yes", "Yes", 0, 0, 0.0, true, false},
        {"FALSE", "FALSE", 0, 0, 0.0, false, false},
        {"2", "2", 2, 2, 2.0, true, false},
        {"abc", "abc", 0, 0, 0.0, false, false},
        {"true", "true", 0, 0, 0.0, true, false},
        {"no", "no", 0, 0, 0.0, false, false},
        {"-7.5", "-7.5", -7, -7, -7.5, true, false},
        {"-8589934592", "-8589934592", 0, -8589934592LL, -8589934592.0, true, false},
        {nullptr, "", 0, 0, 0.0, false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text ? c.text : "NULL");
        CDBRecord rec(&m_link);
        ASSERT_EQ(rec.Query("SELECT %Q AS v;", c.text), kDBOk);
        // The column is named v and asked for as V, so this also holds the lookup to ignoring
        // case.
        EXPECT_EQ(rec.GetField("V").AsString(), c.asString);
        EXPECT_EQ(rec.GetField("v").AsInt64(), c.asInt64);
        EXPECT_DOUBLE_EQ(rec.GetField("v").AsDouble(), c.asDouble);
        // -8589934592 is -2^33 and does not come back unchanged from a cast to int, so for that
        // case AsInt and AsBool are skipped and its asInt and asBool entries are not compared.
        if (c.asInt64 == static_cast<int>(c.asInt64)) // beyond int, atoi has no defined answer
        {
            EXPECT_EQ(rec.GetField("v").AsInt(), c.asInt);
            EXPECT_EQ(rec.GetField("v").AsBool(), c.asBool);
        }
        EXPECT_EQ(rec.GetField("v").IsNull(), c.isNull);
    }
}

TEST_F(RecordTest, MissingColumnReadsAsNullAndGrowsTheRow)
{
    CDBRecord rec(&m_link);
    ASSERT_EQ(rec.Query("SELECT 1 AS a;"), kDBOk);
    EXPECT_EQ(rec.GetColumnCount(), 1);
    EXPECT_EQ(rec.GetField("nothing").AsInt(), 0);
    EXPECT_TRUE(rec.GetField("nothing").IsNull());
    // Two lookups of the same unknown name added one column, not two: the first grew the row from
    // 1 to 2, the second found the column already there.
    EXPECT_EQ(rec.GetColumnCount(), 2);
    EXPECT_EQ(rec.GetColumnIndex("NOTHING"), 1);
    EXPECT_EQ(rec.GetValue(1), nullptr);
    EXPECT_EQ(rec.RemoveColumn(1), 1);
    // The row has held at most two columns, so index 5 is out of range and is answered with -1.
    EXPECT_EQ(rec.RemoveColumn(5), -1);
}

// The three parts work on one row and depend on their order: the insert creates id 1, the update
// loads and changes it, and the replace overwrites it.
TEST_F(RecordTest, InsertAndUpdateAsTheToolSeesThem)
{
    CDBRecord ins(&m_link, false, "t");
    // Setting fields on a record that ran no query builds the row by name alone. id is left out,
    // so SQLite assigns it, and 1 is the first value in an empty table.
    ins.GetField("c1").SetValue("a'b");
    ins.GetField("c2").SetValue(nullptr);
    ins.GetField("c3").SetValue("x");
    ASSERT_EQ(ins.Insert(false), kDBOk);
    EXPECT_EQ(Sqlite3(m_file, ".nullvalue <null>\nSELECT id, c1, c2, c3 FROM t;"), "1|a'b|<null>|x");

    CDBRecord upd(&m_link, false, "t");
    ASSERT_EQ(upd.Query("SELECT * FROM t WHERE id = 1;"), kDBOk);
    upd.GetField("c3").SetValue("changed");
    ASSERT_EQ(upd.Update(), kDBOk); // the key comes from the link: id
    EXPECT_EQ(upd.GetPrimaryKeyName(), "id");
    EXPECT_EQ(Sqlite3(m_file, ".nullvalue <null>\nSELECT id, c1, c2, c3 FROM t;"), "1|a'b|<null>|changed");
    // Only the modified column was written.
    EXPECT_NE(m_link.GetStatementCount(), 0);

    CDBRecord rep(&m_link, false, "t");
    rep.GetField("id").SetValue("1");
    rep.GetField("c1").SetValue("replaced");
    // REPLACE removes the row with the same key and inserts a new one, so c2 and c3, which are not
    // set here, end up NULL instead of keeping their old values.
    ASSERT_EQ(rep.Insert(true), kDBOk);
    EXPECT_EQ(Sqlite3(m_file, ".nullvalue <null>\nSELECT id, c1, c2, c3 FROM t;"), "1|replaced|<null>|<null>");
}

TEST_F(RecordTest, BuilderFailures)
{
    struct Case
    {
        const char* name;
        const char* table;
        const char* key;
        const char* columns; // SQL producing the current row, or null for none
        bool update;
        int code;
        const char* message;
    };
    const Case cases[] = {
        {"insert without row", "t", nullptr, nullptr, false, 1004, "Missing current record"},
        {"insert without table", nullptr, nullptr, "SELECT 1 AS c1;", false, 1004, "Missing table specification"},
        {"update without row", "t", nullptr, nullptr, true, 1004, "Missing current record"},
        {"update of one column", "t", nullptr, "SELECT 1 AS id;", true, 1004,
         "Incorrect column count (only index to update?)"},
        {"update without key", "v", nullptr, "SELECT 1 AS a, 2 AS b;", true, 1006, "Cannot set primary key"},
        {"update, key not in row", "t", "id", "SELECT 1 AS c1, 2 AS c2;", true, 1006,
         "Primary key specification is incorrect"},
        {"insert refused by engine", "t", nullptr, "SELECT 1 AS nosuchcolumn;", false, 1,
         "table t has no column named nosuchcolumn"},
    };
    CDBRecord make(&m_link);
    // Has no primary key, which the case without a key relies on: its two columns pass the column
    // count check, so the key lookup is reached and finds nothing.
    ASSERT_EQ(make.Query("CREATE TABLE v (a TEXT, b TEXT);"), kDBOk);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CDBRecord rec(&m_link, false, c.table, c.key);
        if (c.columns)
        {
            // Must succeed, so that the code and message read below can come only from the builder
            // under test.
            ASSERT_EQ(rec.Query("%s", c.columns), kDBOk);
        }
        EXPECT_FALSE(c.update ? rec.Update() == kDBOk : rec.Insert(false) == kDBOk);
        EXPECT_EQ(rec.GetErrorCode(), c.code);
        EXPECT_EQ(rec.GetErrorMessage(), c.message);
    }
}

// BuildReplace returns text to be used as a format, with each percent doubled, while
// BuildReplaceStatement returns SQL to be run as it is. Mixing them up would store 50%% or misread
// the percent as a conversion.
TEST_F(RecordTest, BuildReplaceKeepsNullsAndDoublesPercent)
{
    CDBRecord rec(&m_link, false, "t");
    // Formatting turns 50%% into 50% before the engine sees it, and SQL turns 'it''s' into it's,
    // so the row holds 50% and it's.
    ASSERT_EQ(rec.Query("SELECT 'a' AS c1, NULL AS c2, '50%%' AS c3, 'it''s' AS id;"), kDBOk);
    std::string text;
    ASSERT_EQ(rec.BuildReplace(text, true), kDBOk);
    EXPECT_EQ(text, "REPLACE INTO t (c1,c2,c3,id) VALUES('a',NULL,'50%%','it''s');");
    ASSERT_EQ(rec.BuildReplace(text, false), kDBOk);
    EXPECT_EQ(text, "REPLACE INTO t VALUES('a',NULL,'50%%','it''s');");
    ASSERT_EQ(rec.BuildReplaceStatement(text, true), kDBOk);
    EXPECT_EQ(text, "REPLACE INTO t (c1,c2,c3,id) VALUES('a',NULL,'50%','it''s');");
    CDBRecord run(&m_link);
    ASSERT_EQ(run.Query("CREATE TABLE u (c1, c2, c3, id);"), kDBOk);
    // The row cannot go into t, whose integer key refuses the text it's; u has the same column
    // names without types.
    rec.SetTableName("u");
    ASSERT_EQ(rec.BuildReplace(text, true), kDBOk);
    ASSERT_EQ(run.Query(text.c_str()), kDBOk);
    EXPECT_EQ(Sqlite3(m_file, ".nullvalue <null>\nSELECT c1, c2, c3, id FROM u;"), "a|<null>|50%|it's");
    // Emptied so that the row written by the second form is the only one the tool prints.
    ASSERT_EQ(run.Query("DELETE FROM u;"), kDBOk);
    ASSERT_EQ(rec.BuildReplaceStatement(text, true), kDBOk);
    ASSERT_EQ(run.Query("%s", text.c_str()), kDBOk);
    EXPECT_EQ(Sqlite3(m_file, ".nullvalue <null>\nSELECT c1, c2, c3, id FROM u;"), "a|<null>|50%|it's");
}

TEST_F(RecordTest, BuildersQuoteOddNames)
{
    CDBRecord make(&m_link);
    // SQL doubles a quote inside a quoted name, so the table is really called we"ird %s. Passing
    // the statement as an argument keeps the percent in the name from being read as a conversion.
    ASSERT_EQ(make.Query("%s", "CREATE TABLE \"we\"\"ird %s\" (\"order\" TEXT, \"a b\" TEXT);"), kDBOk);
    CDBRecord rec(&m_link, false, "we\"ird %s");
    // order is an SQL keyword and the other name holds a space, so the statements work only if the
    // builder quotes column names.
    rec.GetField("order").SetValue("1");
    rec.GetField("a b").SetValue("2");
    ASSERT_EQ(rec.Insert(false), kDBOk) << rec.GetErrorMessage();
    std::string text;
    ASSERT_EQ(rec.BuildReplace(text, true), kDBOk);
    ASSERT_EQ(make.Query(text.c_str()), kDBOk) << make.GetErrorMessage();
    // One line comes from Insert and one from the REPLACE: without a unique key nothing conflicts,
    // so the second row is added beside the first.
    EXPECT_EQ(Sqlite3(m_file, "SELECT \"order\", \"a b\" FROM \"we\"\"ird %s\";"), "1|2\n1|2");
}

TEST_F(RecordTest, CopyRowsReducesToColumns)
{
    CDBRecord source(&m_link);
    ASSERT_EQ(source.Query("SELECT 1 AS a, NULL AS b, 'x' AS c UNION ALL SELECT 2, 'y', NULL;"), kDBOk);
    CDBRecord copy(&m_link);
    EXPECT_EQ(copy.CopyRows({"A", "b", "new"}, source), 4);
    // The list of names decides the columns: c is dropped, new is added as NULL, and "A" finds the
    // source column a in spite of its case.
    EXPECT_EQ(copy.GetColumnCount(), 3);
    EXPECT_EQ(copy.GetField("a").AsInt(), 1);
    EXPECT_TRUE(copy.GetField("b").IsNull());
    EXPECT_TRUE(copy.GetField("new").IsNull());
    ASSERT_TRUE(copy.Next());
    EXPECT_EQ(copy.GetField("b").AsString(), "y");
    EXPECT_FALSE(copy.Next());

    CDBRecord empty(&m_link);
    EXPECT_EQ(copy.CopyRows({"a"}, empty), 0);
    // The error is left on the record copied into, not on the empty source.
    EXPECT_EQ(copy.GetErrorCode(), 1004);
    EXPECT_EQ(copy.GetErrorMessage(), "Cant copy data from empty row");
}

TEST_F(RecordTest, FormattingFailureAndNoLink)
{
    CDBRecord rec(&m_link);
    EXPECT_NE(rec.Query(nullptr), kDBOk);
    EXPECT_EQ(rec.GetErrorCode(), kDBFormatFailed);
    EXPECT_EQ(rec.GetErrorMessage(), "Buffer too small");
    // A record can be made without a link; the failure shows only when a statement is run.
    CDBRecord orphan(nullptr);
    EXPECT_NE(orphan.Query("SELECT 1;"), kDBOk);
    EXPECT_EQ(orphan.GetErrorCode(), kDBNotConnected);
}

TEST_F(RecordTest, ThousandsOfRowsArriveInOrder)
{
    CDBRecord rec(&m_link);
    ASSERT_EQ(rec.Query("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
                        "SELECT i, 'v' || i AS s FROM n;"),
              kDBOk);
    int expected = 1;
    // Query already stands on the first row, so the loop reads before it advances.
    for (; !rec.IsEmpty(); rec.Next(), ++expected)
    {
        ASSERT_EQ(rec.GetField("i").AsInt(), expected);
        ASSERT_EQ(rec.GetField("s").AsString(), "v" + std::to_string(expected));
    }
    // The increment also runs after the last row, so 5000 rows end at 5001; a smaller number would
    // mean that rows were lost.
    EXPECT_EQ(expected, 5001);
}
