// Schema upkeep and introspection of a link: UpgradeTable, EnsureObject,
// integrity check, primary keys, columns and the table of a result column.
#include "db/CDBLink.h"

#include "db/CDBLocalLink.h"
#include "db/CDBRecord.h"
#include "tests/db/DBTestUtil.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace
{
// Gives each test a fresh database file that is open in the link and is also changed and read by
// the sqlite3 tool. The tool uses a connection of its own, so it sees just what the link has
// committed, and the link has to notice schema changes made behind its back.
class SchemaTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_file = m_dir.File("schema.db");
        ASSERT_TRUE(m_link.Open(m_file, false, 3000, kDBEngineV2));
    }
    // Prints NULL as <null>, since the tool would otherwise show NULL and an empty string alike.
    std::string Tool(const std::string& sql) { return Sqlite3(m_file, ".nullvalue <null>\n" + sql); }
    // Members are destroyed in reverse order, so the link goes before the directory that holds its
    // file; keep m_dir declared ahead of m_link.
    TempDir m_dir;
    std::string m_file;
    CDBLocalLink m_link;
};
} // namespace

// Differences in letter case, in the amount or kind of white space and in a final semicolon do not
// count as a new definition. A rebuild happens only for the row that adds column c, and the stored
// row has to survive in either case.
TEST_F(SchemaTest, UpgradeTableComparesNormalisedText)
{
    struct Case
    {
        const char* name;
        const char* statement;
        bool changed;
    };
    const Case cases[] = {
        {"same text", "CREATE TABLE t (a INTEGER, b TEXT)", false},
        {"letter case", "create table T (A integer, B text)", false},
        {"doubled blanks", "CREATE TABLE t  (a INTEGER,  b TEXT)", false},
        {"tab and carriage return", "CREATE TABLE t (a\tINTEGER,\rb TEXT)", false},
        {"final semicolon", "CREATE TABLE t (a INTEGER, b TEXT);", false},
        {"new column", "CREATE TABLE t (a INTEGER, b TEXT, c TEXT)", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The table is made anew for each case, because an upgrade in one case would change what
        // the next one compares with.
        Sqlite3(m_file, "DROP TABLE IF EXISTS t; CREATE TABLE t (a INTEGER, b TEXT); INSERT INTO t VALUES (1, 'x');");
        // Starts as the opposite of the expected value, so a call that never writes the flag fails
        // the test.
        bool changed = !c.changed;
        EXPECT_TRUE(m_link.UpgradeTable(c.statement, true, &changed));
        EXPECT_EQ(changed, c.changed);
        EXPECT_EQ(Tool("SELECT a, b FROM t;"), "1|x");
    }
}

// Columns are carried over by name: b moves from fourth to third place and gone disappears, so a
// copy by position would put 'x' into b. A new column gets NULL or its default. The apostrophe and
// the percent sign would upset code that pasted values into SQL or into a format string.
TEST_F(SchemaTest, UpgradeTableKeepsRowsAndNulls)
{
    Tool("CREATE TABLE t (id INTEGER PRIMARY KEY, a TEXT, gone TEXT, b INTEGER);"
         "INSERT INTO t VALUES (1, 'one', 'x', NULL);"
         "INSERT INTO t VALUES (2, NULL, 'y', 20);"
         "INSERT INTO t VALUES (3, 'it''s 100%', NULL, 30);");
    bool changed = false;
    ASSERT_TRUE(m_link.UpgradeTable("CREATE TABLE t (id INTEGER PRIMARY KEY, a TEXT, b INTEGER, fresh TEXT, "
                                    "withdefault TEXT NOT NULL DEFAULT 'd')",
                                    true, &changed));
    EXPECT_TRUE(changed);
    // typeof(b) tells a real NULL from text that merely looks like one.
    EXPECT_EQ(Tool("SELECT id, a, b, fresh, withdefault, typeof(b) FROM t ORDER BY id;"),
              "1|one|<null>|<null>|d|null\n"
              "2|<null>|20|<null>|d|integer\n"
              "3|it's 100%|30|<null>|d|integer");
}

// Each statement fails at a different point. The first has unbalanced brackets and cannot be
// parsed; the second is valid, but '2' and '4' break the check b > '9'; the third wants a value
// for c, which has no default and no source in the old rows.
TEST_F(SchemaTest, UpgradeTableFailureKeepsTheOldTable)
{
    Tool("CREATE TABLE t (a TEXT, b TEXT); INSERT INTO t VALUES ('1', '2'); INSERT INTO t VALUES ('3', '4');");
    struct Case
    {
        const char* name;
        const char* statement;
    };
    const Case cases[] = {
        {"definition the engine refuses", "CREATE TABLE t (a TEXT, b TEXT, c NOSUCH(1) CHECK ()"},
        {"rows the new definition refuses", "CREATE TABLE t (a TEXT, b TEXT CHECK (b > '9'))"},
        {"rows that collide", "CREATE TABLE t (a TEXT, b TEXT, c TEXT NOT NULL)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        bool changed = true;
        EXPECT_FALSE(m_link.UpgradeTable(c.statement, true, &changed));
        EXPECT_FALSE(changed);
        EXPECT_EQ(Tool("SELECT a, b FROM t ORDER BY a;"), "1|2\n3|4");
        // The rows alone would not show a definition that was replaced halfway, so the stored text
        // is compared too.
        EXPECT_EQ(Tool("SELECT sql FROM sqlite_master WHERE name = 't';"), "CREATE TABLE t (a TEXT, b TEXT)");
    }
}

TEST_F(SchemaTest, UpgradeTableOtherPaths)
{
    bool changed = false;
    // A table that does not exist yet is created, and that counts as a change.
    EXPECT_TRUE(m_link.UpgradeTable("CREATE TABLE n (x)", true, &changed));
    EXPECT_TRUE(changed);
    // With the second argument false a differing definition is only reported, by the result false,
    // and the change flag stays false.
    EXPECT_FALSE(m_link.UpgradeTable("CREATE TABLE n (x, y)", false, &changed));
    EXPECT_FALSE(changed);
    EXPECT_FALSE(m_link.UpgradeTable("SELECT 1", true, &changed));
    // Trigger statements are accepted here as well, both CREATE and DROP, whereas a SELECT is
    // refused. The trigger needs table n from the first call.
    EXPECT_TRUE(m_link.UpgradeTable("CREATE TRIGGER trg AFTER INSERT ON n BEGIN SELECT 1; END;", true, &changed));
    EXPECT_EQ(Tool("SELECT name FROM sqlite_master WHERE type = 'trigger';"), "trg");
    EXPECT_TRUE(m_link.UpgradeTable("DROP TRIGGER trg;", true, &changed));
    EXPECT_EQ(Tool("SELECT count(*) FROM sqlite_master WHERE type = 'trigger';"), "0");
}

// The cases build on each other: every one starts from the index the one before it left, so their
// order matters. An index that differs only in letter case and semicolon is left alone and keeps
// its first spelling, and one that really differs is replaced only when apply is true.
TEST_F(SchemaTest, EnsureObjectCreatesOnceAndReplacesChanges)
{
    Tool("CREATE TABLE t (a, b);");
    struct Case
    {
        const char* name;
        const char* statement;
        bool apply;
        bool result;
        bool changed;
        const char* stored;
    };
    const Case cases[] = {
        {"new index", "CREATE INDEX ix ON t (a)", true, true, true, "CREATE INDEX ix ON t (a)"},
        {"same index again", "create index IX on t (a);", true, true, false, "CREATE INDEX ix ON t (a)"},
        {"changed, not applied", "CREATE INDEX ix ON t (b)", false, false, false, "CREATE INDEX ix ON t (a)"},
        {"changed index", "CREATE INDEX ix ON t (b)", true, true, true, "CREATE INDEX ix ON t (b)"},
        {"no create", "DROP INDEX ix", true, false, false, "CREATE INDEX ix ON t (b)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        bool changed = !c.changed;
        EXPECT_EQ(m_link.EnsureObject(c.statement, c.apply, &changed), c.result);
        EXPECT_EQ(changed, c.changed);
        EXPECT_EQ(Tool("SELECT sql FROM sqlite_master WHERE name = 'ix';"), c.stored);
    }
    // A view, then a trigger whose text holds the letters of "table".
    bool changed = false;
    EXPECT_TRUE(m_link.EnsureObject("CREATE VIEW v AS SELECT a FROM t", true, &changed));
    EXPECT_TRUE(changed);
    // Table t has no rows, so 0 is the right count; the query would fail if the view were missing.
    EXPECT_EQ(Tool("SELECT count(*) FROM v;"), "0");
    Tool("CREATE TABLE stable (x);");
    const char* trigger = "CREATE TRIGGER tr AFTER INSERT ON stable BEGIN SELECT 1; END";
    EXPECT_TRUE(m_link.EnsureObject(trigger, true, &changed));
    EXPECT_FALSE(m_link.EnsureObject(trigger, true, &changed)); // taken for a table: already there, refused
}

// The result is 0 for a sound database, and the error text is then left untouched, so a caller
// must go by the number and not by the text. A link that was never opened gives 1.
TEST_F(SchemaTest, IntegrityCheck)
{
    Tool("CREATE TABLE t (a); INSERT INTO t VALUES (1);");
    std::string errors = "untouched";
    EXPECT_EQ(m_link.CheckIntegrity(&errors), 0);
    EXPECT_EQ(errors, "untouched");
    CDBLocalLink closed;
    EXPECT_EQ(closed.CheckIntegrity(&errors), 1);
}

// Only a single INTEGER PRIMARY KEY column is named, the kind SQLite uses as the row id. A text
// key, a key of two columns and a missing table all give an empty string, so the result cannot
// tell these apart. Table and column names match in any letter case.
TEST_F(SchemaTest, PrimaryKeysAndColumns)
{
    Tool("CREATE TABLE a (id INTEGER PRIMARY KEY, v);"
         "CREATE TABLE b (k TEXT PRIMARY KEY, v);"
         "CREATE TABLE c (x INTEGER, y INTEGER, PRIMARY KEY (x, y));"
         "CREATE TABLE d (V1, V2);");
    struct Case
    {
        const char* table;
        const char* key;
    };
    for (Case c : {Case{"a", "id"}, Case{"A", "id"}, Case{"b", ""}, Case{"c", ""}, Case{"missing", ""}})
    {
        SCOPED_TRACE(c.table);
        EXPECT_EQ(m_link.GetPrimaryKey(c.table), c.key);
    }
    EXPECT_TRUE(m_link.TableExists("D"));
    EXPECT_FALSE(m_link.TableExists("e"));
    EXPECT_TRUE(m_link.ColumnExists("d", "v2"));
    EXPECT_FALSE(m_link.ColumnExists("d", "v3"));
}

// An alias leads back to its table: x gives t1, which has no column x. A name that is not in the
// result is looked for in the query's tables: b exists only in t1, while a is in both and
// therefore gives an empty string, as does a query that cannot run.
TEST_F(SchemaTest, FindColumnTable)
{
    Tool("CREATE TABLE t1 (a, b); CREATE TABLE t2 (a, c);");
    struct Case
    {
        const char* query;
        const char* column;
        const char* table;
    };
    const Case cases[] = {
        {"SELECT b FROM t1", "b", "t1"},
        {"SELECT t1.a, c FROM t1, t2", "C", "t2"},
        {"SELECT t1.a AS x FROM t1", "x", "t1"},
        {"SELECT count(*) FROM t1, t2", "a", ""},
        {"SELECT count(*) FROM t1, t2", "b", "t1"},
        {"SELECT * FROM nowhere", "a", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(m_link.FindColumnTable(c.query, c.column), c.table);
    }
}

// The texts are compared letter by letter. Column lists, values and conditions go in as they are
// passed: the caller supplies the brackets of an INSERT and does any quoting of values.
TEST_F(SchemaTest, QueryTexts)
{
    EXPECT_EQ(m_link.TablesQueryText(), "SELECT UPPER(NAME) AS NN FROM SQLITE_MASTER WHERE TYPE='table' ORDER BY NN ASC;");
    EXPECT_EQ(m_link.TableCountQueryText(), "SELECT COUNT(*) AS TC FROM SQLITE_MASTER WHERE TYPE='table';");
    EXPECT_EQ(m_link.TableInfoQueryText("t"), "PRAGMA TABLE_INFO(t);");
    EXPECT_EQ(m_link.IndexListQueryText("t"), "PRAGMA INDEX_LIST(t);");
    EXPECT_EQ(m_link.InsertQueryText("t", "(a)", "(1)"), "INSERT INTO 't' (a) VALUES (1);");
    EXPECT_EQ(m_link.UpdateQueryText("t", "a=1", "b=2"), "UPDATE t SET a=1 WHERE b=2;");
}
