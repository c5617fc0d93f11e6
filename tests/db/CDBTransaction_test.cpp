// Scoped transactions: commit on success, roll back failed or abandoned
// work, and do nothing after a failed begin.
#include "db/CDBTransaction.h"

#include "db/CDBLocalLink.h"
#include "db/CDBRecord.h"
#include "tests/db/DBTestUtil.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace
{
// Checks how a scoped transaction ends by inserting a row inside its scope and then reading the
// table with the sqlite3 tool. The tool opens the file on its own connection, so it sees only what
// was committed. The transaction and the records inside its scope share m_link, and therefore one
// SQLite transaction state.
class TransactionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_file = m_dir.File("tx.db");
        ASSERT_TRUE(m_link.Open(m_file, false, 3000, kDBEngineV2));
        CDBRecord rec(&m_link);
        ASSERT_EQ(rec.Query("CREATE TABLE t (x);"), kDBOk);
    }
    // group_concat over no rows gives NULL, which the tool prints as nothing, so an empty string
    // means that no row was committed.
    std::string Rows() { return Sqlite3(m_file, "SELECT group_concat(x) FROM t;"); }
    TempDir m_dir;
    std::string m_file;
    CDBLocalLink m_link;
};

enum class End
{
    Scope,
    SetFailed,
    Exception,
    ExplicitRollback,
    NoCommitAtEnd,
};
} // namespace

TEST_F(TransactionTest, EndingCases)
{
    struct Case
    {
        const char* name;
        End end;
        const char* txName;
        bool exclusive;
        const char* rows;
    };
    const Case cases[] = {
        {"scope end commits", End::Scope, nullptr, false, "1"},
        {"named, exclusive", End::Scope, "DeleteRecording", true, "1"},
        {"failed work rolls back", End::SetFailed, nullptr, false, ""},
        {"exception rolls back", End::Exception, "CutLoop", false, ""},
        {"explicit rollback", End::ExplicitRollback, nullptr, false, ""},
        {"commit at end not asked", End::NoCommitAtEnd, nullptr, false, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CDBRecord clear(&m_link);
        // Runs before the transaction begins and so commits by itself, giving each case an empty
        // table.
        ASSERT_EQ(clear.Query("DELETE FROM t;"), kDBOk);
        try
        {
            // The last argument is false only for NoCommitAtEnd, whose row is then lost although
            // nothing failed.
            CDBTransaction tx(&m_link, true, c.txName, c.exclusive, c.end != End::NoCommitAtEnd);
            ASSERT_TRUE(tx.IsBegun());
            CDBRecord rec(&m_link);
            ASSERT_EQ(rec.Query("INSERT INTO t VALUES (1);"), kDBOk);
            if (c.end == End::SetFailed)
                tx.SetFailed();
            if (c.end == End::ExplicitRollback)
            {
                // The destructor still runs after this, and the BEGIN further down shows that
                // nothing stays open.
                EXPECT_EQ(tx.Rollback(), kDBOk);
            }
            // Unwinding destroys tx while the exception is in flight, so the rollback has to come
            // from its destructor.
            if (c.end == End::Exception)
                throw std::runtime_error("abandoned");
        }
        catch (const std::runtime_error&)
        {
        }
        EXPECT_EQ(Rows(), c.rows);
        CDBRecord check(&m_link);
        // SQLite refuses BEGIN inside an open transaction, so success here proves that the scope
        // closed its own.
        ASSERT_EQ(check.Query("BEGIN; ROLLBACK;"), kDBOk) << "a transaction was left open";
    }
}

TEST_F(TransactionTest, FailedBeginDoesNothingAtItsEnd)
{
    CDBRecord outer(&m_link);
    ASSERT_EQ(outer.Query("BEGIN TRANSACTION;"), kDBOk);
    {
        // Its begin fails because the same connection already has a transaction open.
        CDBTransaction inner(&m_link);
        EXPECT_FALSE(inner.IsBegun());
        CDBRecord rec(&m_link);
        // Joins the outer transaction. Had inner committed or rolled back at its end, the outer
        // ROLLBACK below would find no transaction and fail.
        ASSERT_EQ(rec.Query("INSERT INTO t VALUES (2);"), kDBOk);
    }
    // The outer transaction is still open and still holds the row.
    ASSERT_EQ(outer.Query("ROLLBACK;"), kDBOk);
    EXPECT_EQ(Rows(), "");
}

TEST_F(TransactionTest, UnconnectedLinkIsIgnored)
{
    CDBLocalLink closed;
    CDBTransaction tx(&closed);
    EXPECT_FALSE(tx.IsBegun());
    EXPECT_NE(tx.Commit(), kDBOk);
}
