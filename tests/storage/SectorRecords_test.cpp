// Validity of the two per-sector records.
#include "storage/SectorRecords.h"

#include "base/LCTime.h"

#include <gtest/gtest.h>

// Checks the IsValid rules of the two records kept per sector, and the helpers that read their
// flags and compare their streams. The validity tests run a table: each row fills a fresh record
// and compares IsValid with the expected answer, so values on both sides of a limit sit next to
// each other. For CSectorData, mark 0 passes even with time -1, while mark 1 needs a date from
// 1951 to 2099.
TEST(CSectorData, Validity)
{
    const struct
    {
        const char* name;
        uint8_t mark;
        int64_t time;
        bool valid;
    } rows[] = {
        {"never written, any time", 0, -1, true},
        {"written in 2021", 1, UnixTimeToFileTime(MakeUnixTime(2021, 3, 4, 5, 6, 7)), true},
        {"written at the end of 1950", 1, UnixTimeToFileTime(MakeUnixTime(1950, 12, 31, 23, 59, 59)), false},
        {"written at the start of 1951", 1, UnixTimeToFileTime(MakeUnixTime(1951, 1, 1, 0, 0, 0)), true},
        {"written at the end of 2099", 1, UnixTimeToFileTime(MakeUnixTime(2099, 12, 31, 23, 59, 59)), true},
        {"written in 2100", 1, UnixTimeToFileTime(MakeUnixTime(2100, 1, 1, 0, 0, 0)), false},
        {"time that is no date", 1, -5, false},
        {"mark 2 with a good time", 2, UnixTimeToFileTime(MakeUnixTime(2021, 1, 1, 0, 0, 0)), false},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        CSectorData d;
        d.m_written = row.mark;
        d.m_time = static_cast<uint64_t>(row.time);
        EXPECT_EQ(d.IsValid(), row.valid);
    }
}

// The limits lie between neighbouring rows: 9999 references pass and 10000 fail, flags 3 pass and
// 4 fails.
TEST(CSectorRef, ValidityAndFlags)
{
    const struct
    {
        const char* name;
        uint8_t mark;
        uint16_t refs;
        uint8_t flags;
        bool valid;
    } rows[] = {
        {"empty", 0, 0, 0, true},        {"9999 references, flags 3", 1, 9999, 3, true},
        {"10000 references", 1, 10000, 0, false}, {"flag bit 2", 1, 0, 4, false},
        {"mark 2", 2, 0, 0, false},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        CSectorRef r;
        r.m_written = row.mark;
        r.m_refCount = row.refs;
        r.m_flags = row.flags;
        EXPECT_EQ(r.IsValid(), row.valid);
    }
    CSectorRef r;
    r.m_flags = 3;
    r.m_refCount = 2;
    EXPECT_TRUE(r.IsInUse());
    EXPECT_TRUE(r.IsScrambled());
    EXPECT_TRUE(r.IsReferenced());
}

TEST(CSectorData, SameStreamComparesAllSixteenBytes)
{
    CSectorData a, b;
    for (int i = 0; i < 16; ++i)
        a.m_streamId[i] = b.m_streamId[i] = static_cast<uint8_t>(i);
    EXPECT_TRUE(a.IsSameStream(b));
    // Turns the last byte from 15 into 14; a comparison that stopped after fifteen bytes would
    // still report the same stream.
    b.m_streamId[15] ^= 1;
    EXPECT_FALSE(a.IsSameStream(b));
}
