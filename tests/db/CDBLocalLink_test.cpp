// The local link: open, create, engine detection and refusal of SQLite 2
// files, read-only opens, busy waits against another process and the
// link lock against another thread, checked with the sqlite3 tool.
#include "db/CDBLocalLink.h"

#include "db/CDBRecord.h"
#include "platform/CEvent.h"
#include "tests/db/DBTestUtil.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
std::mutex g_hookLock;
std::vector<std::string> g_hookLines;

void CollectLog(int, const char* text)
{
    std::scoped_lock lock(g_hookLock);
    g_hookLines.emplace_back(text);
}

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
        ASSERT_TRUE(HaveTool("sqlite3"));
        SetDBLogHook(CollectLog);
        std::scoped_lock lock(g_hookLock);
        g_hookLines.clear();
    }
    void TearDown() override { SetDBLogHook(nullptr); }
    TempDir m_dir;
};
} // namespace

TEST_F(LinkTest, CreatesWritesAndTheToolReadsBack)
{
    const std::string file = m_dir.File("new.db");
    CDBLocalLink link;
    ASSERT_TRUE(link.Open(file, false, 3000, kDBEngineV2));
    EXPECT_TRUE(link.IsConnected());
    EXPECT_EQ(link.GetPath(), file);
    CDBRecord rec(&link);
    ASSERT_TRUE(rec.Query("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, n INTEGER);"));
    CDBRecord ins(&link, false, "t");
    ins.GetField("name").SetValue("it's");
    ins.GetField("n").SetValue("7");
    ASSERT_TRUE(ins.Insert(false));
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
    ASSERT_TRUE(rec.Query("SELECT x, y FROM a ORDER BY x;"));
    EXPECT_EQ(rec.GetField("X").AsInt(), 1);
    EXPECT_EQ(rec.GetField("y").AsString(), "one");
    ASSERT_TRUE(rec.Next());
    EXPECT_TRUE(rec.GetField("y").IsNull());
    EXPECT_FALSE(rec.Next());
    EXPECT_TRUE(rec.IsEmpty());
    // A read-only link refuses writes with the engine's code.
    EXPECT_FALSE(rec.Query("INSERT INTO a VALUES (3, 'three');"));
    EXPECT_EQ(rec.GetErrorCode(), 8); // SQLITE_READONLY
}
