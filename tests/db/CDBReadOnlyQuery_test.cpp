// Queries taken from data run read-only: only one SELECT statement is run,
// and nothing a hostile text says changes the database (checked with the
// sqlite3 tool).
#include "db/CDBReadOnlyQuery.h"

#include "tests/db/DBTestUtil.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace
{

// Refused is for text that is not one SELECT, failed for a SELECT that the engine cannot finish. A
// missing table therefore fails, while a harmless-looking WITH is refused for its first word. The
// last case starts with SELECT but counts rows of an endless series, so getting an answer at all
// shows that such a query is stopped.
TEST(CDBReadOnlyQueryTest, OnlyOneSelectRunsAndNothingChanges)
{
    QB_REQUIRE_TOOLS("sqlite3");
    TempDir dir;
    const std::string path = dir.File("config.dat");
    ASSERT_EQ(
        Sqlite3(path,
                "CREATE TABLE D (V INTEGER, T TEXT); INSERT INTO D VALUES (1,'one'),(2,'two'),(3,NULL);"),
        "");
    // The dump holds the schema and all rows as text, so comparing it again at the end catches a
    // change by any of the cases.
    const std::string before = Sqlite3(path, ".dump");
    struct Case
    {
        const char* name;
        const char* sql;
        int result;
        size_t rows;
    } cases[] = {
        {"a select", "SELECT V, T FROM D ORDER BY V", kReadOnlyOk, 3},
        {"a select with a final semicolon and comment", "  /* list */ select V, T FROM D; -- end",
         kReadOnlyOk, 3},
        {"a delete", "DELETE FROM D", kReadOnlyRefused, 0},
        {"a select then a delete", "SELECT V, T FROM D; DELETE FROM D", kReadOnlyRefused, 0},
        {"a delete inside a WITH", "WITH x AS (SELECT 1) DELETE FROM D", kReadOnlyRefused, 0},
        {"a drop", "DROP TABLE D", kReadOnlyRefused, 0},
        {"an attach", "ATTACH 'other.dat' AS o", kReadOnlyRefused, 0},
        {"a pragma", "PRAGMA writable_schema=1", kReadOnlyRefused, 0},
        {"a missing table", "SELECT * FROM NOPE", kReadOnlyFailed, 0},
        {"a runaway query",
         "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c) SELECT x FROM c WHERE x<0",
         kReadOnlyRefused, 0},
        {"a runaway select",
         "SELECT (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c) "
         "SELECT count(*) FROM c WHERE x<0)",
         kReadOnlyFailed, 0},
    };
    // One object serves all cases, so a refused or failed text must leave it usable for the next.
    CDBReadOnlyQuery query(path);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<std::string>> rows;
        const int result = query.Select(c.sql, rows);
        EXPECT_EQ(result, c.result) << DBReadOnlyResultText(result);
        EXPECT_EQ(rows.size(), c.rows);
    }
    std::vector<std::vector<std::string>> rows;
    ASSERT_EQ(query.Select("SELECT V, T FROM D ORDER BY V", rows), kReadOnlyOk);
    EXPECT_EQ(rows[2], (std::vector<std::string>{"3", ""})) << "NULL reads as empty";
    EXPECT_EQ(Sqlite3(path, ".dump"), before);
    // SQLite creates a missing file when it opens for writing; here the open has to fail, which
    // shows up as a result of Select.
    CDBReadOnlyQuery missing(dir.File("missing.dat"));
    EXPECT_EQ(missing.Select("SELECT 1", rows), kReadOnlyNotOpen);
    EXPECT_FALSE(std::ifstream(dir.File("missing.dat")).good()) << "a read-only open creates nothing";
}
} // namespace
