// The break index of a running loop: rebuilt from the sector records,
// loaded with the catalogue's break rows, written back only when writable,
// and trimmed as the oldest sector leaves.
#include "storage/CMetaFileSystem2.h"

#include "storage/StorageErrors.h"
#include "tests/storage/support/LoopFixture.h"
#include "tests/storage/support/RunningLoop.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace
{
// Builds loops of 64 sectors, mostly at one second per sector, and checks how LoadBreaks divides
// them into segments of continuous recording. A segment ends at a time gap, at a change of stream
// or at a break row of the catalogue. Segments copies the index under its lock into plain values,
// so that a test compares whole lists. The fixtures write no break rows themselves, which forces
// the index to be rebuilt from the sector records.
constexpr int64_t kSecond = 10000000;
constexpr int64_t kBase = 132592347670000000LL; // 2021-03-04 05:06:07 UTC

// A start of 0 lets the recording follow the one before it without a gap: after 10 sectors from
// kBase, the next starts at kBase + 10 s.
FixtureRecording Rec(const char* name, uint32_t sectors, uint32_t stream, int64_t start = 0)
{
    FixtureRecording r;
    r.name = name;
    r.sectorCount = sectors;
    r.streamKey = stream;
    r.requestedStartTime = start;
    return r;
}

// A comparable copy of one index entry. In the expected values the counter is one more than the
// number of sectors: sectors 0 to 9 give 11.
struct Segment
{
    uint32_t second;
    uint32_t first;
    uint32_t last;
    uint32_t counter;
    std::string name;
    bool operator==(const Segment& o) const
    {
        return second == o.second && first == o.first && last == o.last && counter == o.counter && name == o.name;
    }
};

std::ostream& operator<<(std::ostream& out, const Segment& s)
{
    return out << "{" << s.second << " " << s.first << ".." << s.last << " #" << s.counter << " " << s.name << "}";
}

std::vector<Segment> Segments(CMetaFileSystem2& fs)
{
    std::vector<Segment> out;
    // Held for the whole walk, including the making of names. A caller that already holds this
    // lock must let go of it before calling Segments.
    std::scoped_lock lock(fs.BreakIndexLock());
    for (const auto& [key, segment] : fs.GetBreakIndex())
        out.push_back({key.first, segment.firstSector, segment.lastSector, segment.sectorCounter,
                       fs.MakeFragmentName(static_cast<int64_t>(segment.startTime))});
    return out;
}

// The seconds since 1601 do not fit 32 bits, and the cast keeps the low part: kBase gives
// 13259234767 s, stored as 374332879. The index keys and the fragment names use the same reduced
// number.
uint32_t Sec(int64_t time)
{
    return static_cast<uint32_t>(time / kSecond);
}
} // namespace

TEST(CMetaFileSystem2Breaks, RebuildFromSectorRecords)
{
    struct Case
    {
        const char* name;
        std::vector<FixtureRecording> recordings;
        uint32_t firstSector;
        std::vector<Segment> expected;
    };
    // In the first case sector 9 is at 9 s and sector 10 at 209 s, hence the gap of 200 s. In the
    // ring case 30 sectors from 50 fill 50 to 63 and go on at 0 to 15, so a segment's last sector
    // may be smaller than its first.
    const Case cases[] = {
        {"a gap of 200 s in one stream",
         {Rec("a", 10, 5, kBase), Rec("b", 10, 5, kBase + 209 * kSecond)},
         0,
         {{Sec(kBase), 0, 9, 11, "Hall (" + std::to_string(Sec(kBase)) + ")"},
          {Sec(kBase + 209 * kSecond), 10, 19, 11, "Hall (" + std::to_string(Sec(kBase + 209 * kSecond)) + ")"}}},
        {"a stream change without a gap",
         {Rec("a", 10, 1, kBase), Rec("b", 6, 2)},
         0,
         {{Sec(kBase), 0, 9, 11, "Hall (" + std::to_string(Sec(kBase)) + ")"},
          {Sec(kBase + 10 * kSecond), 10, 15, 7, "Hall (" + std::to_string(Sec(kBase + 10 * kSecond)) + ")"}}},
        {"one stream across the end of the ring",
         {Rec("a", 30, 1, kBase)},
         50,
         {{Sec(kBase), 50, 15, 31, "Hall (" + std::to_string(Sec(kBase)) + ")"}}},
        // The second segment goes back in time into the second the first
        // one started in: both keep their entries and their names.
        {"two segments starting in the same second",
         {Rec("a", 5, 1, kBase), Rec("b", 4, 2, kBase + kSecond / 2)},
         0,
         {{Sec(kBase), 0, 4, 6, "Hall (" + std::to_string(Sec(kBase)) + ")"},
          {Sec(kBase), 5, 8, 5, "Hall (" + std::to_string(Sec(kBase)) + ")"}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        LoopFixtureSpec spec;
        spec.sectorCount = 64;
        spec.firstSector = c.firstSector;
        spec.timePerSector = kSecond;
        spec.video = PatternPayload();
        spec.writeBreaks = false;
        spec.recordings = c.recordings;
        ASSERT_EQ(LoopFixture::Build(dir.Path(), spec), "");
        CMetaFileSystem2 fs;
        ASSERT_EQ(StartLoop(fs, dir.Path(), false), 0);
        ASSERT_EQ(fs.LoadBreaks(), 0);
        EXPECT_EQ(Segments(fs), c.expected);
        // Taken after Segments has returned, since that function takes the same lock.
        std::scoped_lock lock(fs.BreakIndexLock());
        EXPECT_EQ(fs.GetFirstBreakKey(), fs.GetBreakIndex().begin()->first);
    }
}

TEST(CMetaFileSystem2Breaks, RebuiltIndexIsWrittenOnlyToAWritableCatalogue)
{
    for (bool writable : {false, true})
    {
        SCOPED_TRACE(writable ? "writable" : "read-only");
        TempDir dir;
        LoopFixtureSpec spec;
        spec.sectorCount = 64;
        spec.timePerSector = kSecond;
        spec.video = PatternPayload();
        spec.writeBreaks = false;
        spec.recordings = {Rec("a", 10, 1, kBase), Rec("b", 6, 2)};
        ASSERT_EQ(LoopFixture::Build(dir.Path(), spec), "");
        {
            // The block destroys the file system before sqlite3 opens the catalogue, so that its
            // writes are finished and the database is released.
            CMetaFileSystem2 fs;
            ASSERT_EQ(StartLoop(fs, dir.Path(), writable), 0);
            ASSERT_EQ(fs.LoadBreaks(), 0);
        }
        // A row names the last sector of a segment and that sector's time: 10 and 6 sectors end at
        // 9 and 15. The newest segment gets its row too, although nothing follows it.
        const std::string rows =
            RunCommand("sqlite3 '" + dir.File("fsdata.sdb") + "' 'SELECT SECTOR_NO,BREAK_TIME FROM T_BREAKS ORDER BY 1;'");
        if (writable)
            EXPECT_EQ(rows, "9|" + std::to_string(kBase + 9 * kSecond) + "\n15|" +
                                std::to_string(kBase + 15 * kSecond) + "\n");
        else
            EXPECT_EQ(rows, "");
    }
}

TEST(CMetaFileSystem2Breaks, LoadHonoursTheCatalogueRows)
{
    TempDir dir;
    LoopFixtureSpec spec;
    spec.sectorCount = 64;
    spec.timePerSector = kSecond;
    spec.video = PatternPayload();
    spec.writeBreaks = false;
    spec.recordings = {Rec("a", 20, 1, kBase)};
    ASSERT_EQ(LoopFixture::Build(dir.Path(), spec), "");
    // A break after sector 2 although the times run on without a gap.
    RunCommand("sqlite3 '" + dir.File("fsdata.sdb") + "' \"INSERT INTO T_BREAKS VALUES(2,'0',0);\"");
    CMetaFileSystem2 fs;
    ASSERT_EQ(StartLoop(fs, dir.Path(), false), 0);
    ASSERT_EQ(fs.LoadBreaks(), 0);
    const std::vector<Segment> expected = {
        {Sec(kBase), 0, 2, 4, "Hall (" + std::to_string(Sec(kBase)) + ")"},
        {Sec(kBase + 3 * kSecond), 3, 19, 18, "Hall (" + std::to_string(Sec(kBase + 3 * kSecond)) + ")"}};
    EXPECT_EQ(Segments(fs), expected);
    EXPECT_EQ(fs.GetBreakSectors(), std::set<uint32_t>{2});
}

TEST(CMetaFileSystem2Breaks, EmptyLoopLoadsNothing)
{
    TempDir dir;
    LoopFixtureSpec spec;
    spec.sectorCount = 64;
    ASSERT_EQ(LoopFixture::Build(dir.Path(), spec), "");
    CMetaFileSystem2 fs;
    ASSERT_EQ(StartLoop(fs, dir.Path(), false), 0);
    // A loop without recordings is a success with an empty index, not an error.
    EXPECT_EQ(fs.LoadBreaks(), 0);
    EXPECT_TRUE(Segments(fs).empty());
}

TEST(CMetaFileSystem2Breaks, TrimOldestSegment)
{
    TempDir dir;
    LoopFixtureSpec spec;
    spec.sectorCount = 64;
    spec.timePerSector = kSecond;
    spec.video = PatternPayload();
    spec.writeBreaks = false;
    spec.recordings = {Rec("a", 3, 1, kBase), Rec("b", 4, 2)};
    ASSERT_EQ(LoopFixture::Build(dir.Path(), spec), "");
    CMetaFileSystem2 fs;
    ASSERT_EQ(StartLoop(fs, dir.Path(), false), 0);
    ASSERT_EQ(fs.LoadBreaks(), 0);
    ASSERT_EQ(Segments(fs).size(), 2u);
    // The sector must be the current first one of the oldest segment, or nothing changes. The
    // result is 0 in both cases, so a caller cannot tell from it whether something was trimmed.
    EXPECT_EQ(fs.TrimOldestSegment(5, true), 0) << "not the oldest segment's first sector";
    EXPECT_EQ(Segments(fs).front().first, 0u);
    // Sectors have to leave in order, as each call moves the first sector on by one: after 0 and 1
    // it is 2, the counter has gone from 4 to 2, and the first time is kBase + 2 s.
    EXPECT_EQ(fs.TrimOldestSegment(0, true), 0);
    EXPECT_EQ(fs.TrimOldestSegment(1, true), 0);
    {
        // The braces release the lock before Segments takes it again below.
        std::scoped_lock lock(fs.BreakIndexLock());
        const BreakSegment& oldest = fs.GetBreakIndex().begin()->second;
        EXPECT_EQ(oldest.firstSector, 2u);
        EXPECT_EQ(oldest.firstTime, static_cast<uint64_t>(kBase + 2 * kSecond));
        EXPECT_EQ(oldest.sectorCounter, 2u);
    }
    EXPECT_EQ(fs.TrimOldestSegment(2, true), 0) << "its last sector: the segment goes";
    const auto left = Segments(fs);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left.front().first, 3u);
    std::scoped_lock lock(fs.BreakIndexLock());
    // The stored first key must move on with the removal, or it would name a segment that is gone.
    EXPECT_EQ(fs.GetFirstBreakKey(), fs.GetBreakIndex().begin()->first);
}
