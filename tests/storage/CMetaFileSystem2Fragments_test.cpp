// The video fragment list of a running loop: built from the sector tables
// (wrapped rings, gaps), listed as stream-continuous pieces of a window and
// cut when sectors are reclaimed.
#include "storage/CMetaFileSystem2.h"

#include "storage/StorageErrors.h"
#include "tests/storage/support/LoopFixture.h"
#include "tests/storage/support/RunningLoop.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace
{
constexpr int64_t kSecond = 10000000;
constexpr int64_t kBase = 132592347670000000LL;

// A start of 0 lets the recording follow the one before it. The gap is counted in sectors left
// unused: 10 sectors, a gap of 4 and 5 more occupy 0 to 9 and 14 to 18.
FixtureRecording Rec(uint32_t sectors, uint32_t stream, int64_t start = 0, uint32_t gap = 0)
{
    FixtureRecording r;
    r.name = "r" + std::to_string(sectors);
    r.sectorCount = sectors;
    r.streamKey = stream;
    r.requestedStartTime = start;
    r.gapBefore = gap;
    return r;
}

// Both ends are inclusive. The comparison lets whole lists be checked at once, and the output
// operator makes a mismatch readable in the test log.
struct Range
{
    uint32_t first;
    uint32_t last;
    bool operator==(const Range& o) const { return first == o.first && last == o.last; }
};

std::ostream& operator<<(std::ostream& out, const Range& r)
{
    return out << r.first << ".." << r.last;
}

// Copies the bounds while holding the data set lock, so the result can be compared after the lock
// is released. The order of the list is kept, as the tests check that too.
std::vector<Range> Fragments(CMetaFileSystem2& fs)
{
    std::vector<Range> out;
    std::scoped_lock lock(fs.DataSetLock());
    for (const auto& f : fs.GetFragmentList())
        out.push_back({f->m_first, f->m_last});
    return out;
}

std::string Build(TempDir& dir, uint32_t firstSector, std::vector<FixtureRecording> recordings)
{
    LoopFixtureSpec spec;
    spec.sectorCount = 64;
    spec.firstSector = firstSector;
    spec.timePerSector = kSecond;
    spec.video = PatternPayload();
    spec.recordings = std::move(recordings);
    return LoopFixture::Build(dir.Path(), spec);
}
} // namespace

TEST(CMetaFileSystem2Fragments, BuildFromTheSectorTables)
{
    struct Case
    {
        const char* name;
        uint32_t firstSector;
        std::vector<FixtureRecording> recordings;
        std::vector<Range> expected;
    };
    // Sector numbers wrap at 64: 50 sectors from 40 on fill 40 to 63, which is 24, and the
    // remaining 26 go to 0 to 25. The gap rows measure from the last sector before the gap: with
    // two sectors that one lies at 1 s, so a start at 71 s again makes 70 s.
    const Case cases[] = {
        {"a ring wrapped at the end of the store", 40, {Rec(50, 1, kBase)}, {{40, 63}, {0, 25}}},
        {"unused sectors between recordings", 0, {Rec(10, 1, kBase), Rec(5, 1, 0, 4)}, {{0, 9}, {14, 18}}},
        {"one sector before a 70 s gap is dropped", 0, {Rec(1, 1, kBase), Rec(5, 1, kBase + 70 * kSecond)},
         {{1, 5}}},
        {"two sectors before a 70 s gap are kept", 0, {Rec(2, 1, kBase), Rec(5, 1, kBase + 71 * kSecond)},
         {{0, 1}, {2, 6}}},
        // Sectors 10 .. 29 hold 0 .. 9 s and 40 .. 49 s, then the writer
        // went back to 20 s at sector 30: the fragment of 10 .. 29 is split
        // where its times pass 20 s, and everything comes out in time order.
        {"a run older than the fragment before it", 10,
         {Rec(10, 1, kBase), Rec(10, 1, kBase + 40 * kSecond), Rec(44, 1, kBase + 20 * kSecond)},
         {{10, 19}, {30, 63}, {20, 29}, {0, 9}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ASSERT_EQ(Build(dir, c.firstSector, c.recordings), "");
        CMetaFileSystem2 fs;
        ASSERT_EQ(StartLoop(fs, dir.Path(), false), 0);
        ASSERT_EQ(fs.BuildVideoFragments(), 0);
        EXPECT_EQ(Fragments(fs), c.expected);
    }
}

TEST(CMetaFileSystem2Fragments, SpansOfAWindow)
{
    TempDir dir;
    ASSERT_EQ(Build(dir, 0, {Rec(10, 7, kBase), Rec(6, 9)}), "");
    CMetaFileSystem2 fs;
    ASSERT_EQ(StartLoop(fs, dir.Path(), false), 0);
    ASSERT_EQ(fs.BuildVideoFragments(), 0);
    struct Case
    {
        const char* name;
        uint64_t start;
        uint64_t end;
        std::vector<std::vector<uint64_t>> spans; // size, start, end, stream key
    };
    const uint64_t b = kBase;
    const uint64_t s = kSecond;
    // A span begins at the first sector later than the window's start, and zeros leave the window
    // open. The size counts the steps from its first to its last sector: 1 s to 9 s gives 8 *
    // 4096, not 9.
    const Case cases[] = {
        {"the whole list from the first sector after its start, split where the stream changes", 0, 0,
         {{8 * 4096, b + s, b + 9 * s, 7}, {5 * 4096, b + 10 * s, b + 15 * s, 9}}},
        {"a window inside the first stream", b + 2 * s, b + 6 * s, {{3 * 4096, b + 3 * s, b + 6 * s, 7}}},
        {"a window starting on a sector's time", b + 3 * s + 1, 0,
         {{5 * 4096, b + 4 * s, b + 9 * s, 7}, {5 * 4096, b + 10 * s, b + 15 * s, 9}}},
        {"a window after the list", b + 100 * s, b + 200 * s, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::list<VideoFragmentSpan> spans;
        ASSERT_EQ(fs.GetVideoFragments(spans, c.start, c.end), 0);
        std::vector<std::vector<uint64_t>> got;
        for (const auto& span : spans)
            got.push_back({span.size, span.start, span.end, span.streamKey});
        EXPECT_EQ(got, c.spans);
    }
    // Fragments are still in the list at this point, so the empty answer comes from the state
    // alone, and it is not reported as an error.
    fs.SetState(CMetaFileSystem2::kFailed);
    std::list<VideoFragmentSpan> none;
    EXPECT_EQ(fs.GetVideoFragments(none, 0, 0), 0);
    EXPECT_TRUE(none.empty()) << "a file system that does not run has no sector size";
}

TEST(CMetaFileSystem2Fragments, ReclaimedSectorsLeaveTheList)
{
    struct Case
    {
        const char* name;
        std::vector<uint32_t> removed;
        std::vector<Range> expected;
        uint32_t cursorAfter; // the data-set cursor started on sector 0
    };
    // The layout is 0 to 2 and, after 7 unused sectors, 10 to 12. A cursor whose sector goes away
    // moves to the next one left, in the next fragment if need be; a removal elsewhere leaves it
    // at 0, even when its fragment is split.
    const Case cases[] = {
        {"the first sector", {0}, {{1, 2}, {10, 12}}, 1},
        {"the middle sector", {1}, {{0, 0}, {2, 2}, {10, 12}}, 0},
        {"the last sector", {2}, {{0, 1}, {10, 12}}, 0},
        {"a whole fragment", {0, 1, 2}, {{10, 12}}, 10},
        {"a sector in no fragment", {5}, {{0, 2}, {10, 12}}, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ASSERT_EQ(Build(dir, 0, {Rec(3, 1, kBase), Rec(3, 1, 0, 7)}), "");
        CMetaFileSystem2 fs;
        ASSERT_EQ(StartLoop(fs, dir.Path(), false), 0);
        ASSERT_EQ(fs.BuildVideoFragments(), 0);
        int32_t id = 0;
        ASSERT_EQ(fs.AddDataSetCursor(id), 0);
        // The first cursor gets the id -1, which is also the key it is looked up by below.
        EXPECT_EQ(id, -1);
        // Read before the removal, to be compared with the fragment's start time afterwards.
        const uint64_t firstStart = fs.GetSectorTime(0);
        for (uint32_t sector : c.removed)
            fs.RemoveSectorFromFragments(sector);
        // Fragments takes the data set lock itself, so this comes before the test locks it for the
        // cursor.
        EXPECT_EQ(Fragments(fs), c.expected);
        std::scoped_lock lock(fs.DataSetLock());
        const DataSetCursor& cursor = fs.GetDataSetCursors().at(-1);
        EXPECT_EQ(cursor.position, c.cursorAfter);
        // The cursor also refers to an entry of the fragment list. After a split or the removal of
        // a whole fragment that entry must be the one that really contains the position.
        EXPECT_EQ((*cursor.fragment)->m_first <= cursor.position && cursor.position <= (*cursor.fragment)->m_last,
                  true);
        if (c.removed == std::vector<uint32_t>{0})
        {
            // Only the first sector moves on to 1; the start time remains that of the removed
            // sector 0.
            EXPECT_EQ(fs.GetFragmentList().front()->m_start, firstStart) << "the start time stays";
        }
    }
}
