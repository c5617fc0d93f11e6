// Record sets: formatting, rows, fields and the statement builders.
#include "db/CDBRecord.h"

#include "db/CDBLocalLink.h"

#include <gtest/gtest.h>

TEST(Record, MemoryRoundTrip)
{
    CDBLocalLink link;
    ASSERT_TRUE(link.Open(":memory:", false, 3000, kDBEngineV2));
    CDBRecord rec(&link);
    ASSERT_TRUE(rec.Query("CREATE TABLE t (a, b);"));
    ASSERT_TRUE(rec.Query("INSERT INTO t VALUES (%Q, %d);", "x'y", 5));
    ASSERT_TRUE(rec.Query("SELECT * FROM t;"));
    EXPECT_EQ(rec.GetField("a").AsString(), "x'y");
    EXPECT_EQ(rec.GetField("b").AsInt(), 5);
}
