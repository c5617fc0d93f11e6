// Lookups of a running loop: file ids, recordings by name, sizes, segment
// times, reader cursors moved past the oldest sector, data-set ids, and
// the sector counts and tags loaded at start.
#include "storage/CMetaFileSystem2.h"

#include "storage/StorageErrors.h"
#include "tests/storage/support/LoopFixture.h"
#include "tests/storage/support/RunningLoop.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestLogger.h"

#include <gtest/gtest.h>

namespace
{
constexpr int64_t kSecond = 10000000;
// A whole number of seconds: divided by kSecond it gives 13259234767 with no remainder, so segment
// names built from it are exact.
constexpr int64_t kBase = 132592347670000000LL;

// Two recordings on a ring of 160 sectors, one second per sector. "front door" takes seconds 0 to
// 99 after kBase; the gap of 5 puts "yard" at seconds 105 to 124. The figures 105, 124 and 120
// used below all follow from this.
LoopFixtureSpec BigSectorSpec()
{
    LoopFixtureSpec spec;
    spec.sectorSize = 65536;
    spec.sectorCount = 160;
    spec.firstSector = 10;
    spec.timePerSector = kSecond;
    spec.video = PatternPayload();
    spec.writeBreaks = false;
    FixtureRecording a;
    a.name = "front door";
    a.sectorCount = 100;
    a.requestedStartTime = kBase;
    FixtureRecording b;
    b.name = "yard";
    b.sectorCount = 20;
    b.gapBefore = 5;
    spec.recordings = {a, b};
    FixtureTag tag;
    tag.startSector = 12;
    spec.tags = {tag};
    return spec;
}
} // namespace

TEST(CMetaFileSystem2Lookups, RecordingsBySizeAndName)
{
    TempDir dir;
    LoopFixtureSpec spec = BigSectorSpec();
    ASSERT_EQ(LoopFixture::Build(dir.Path(), spec), "");
    CMetaFileSystem2 fs;
    ASSERT_EQ(StartLoop(fs, dir.Path(), false), 0);
    // The segment names below are resolved through the break index, which this loads.
    ASSERT_EQ(fs.LoadBreaks(), 0);
    const std::string segmentA = "Hall (" + std::to_string(kBase / kSecond) + ")";
    // 105 is the 100 seconds of the first recording plus the gap of 5.
    const std::string segmentB = "Hall (" + std::to_string(kBase / kSecond + 105) + ")";
    struct Case
    {
        const char* name;
        std::string lookup;
        bool segments;
        int result;
        uint64_t size;
    };
    // A name shaped like a segment of this loop is not rejected when no segment can be used: the
    // size of the whole loop, 100 + 20 sectors, is returned. That happens both when segments are
    // not allowed and when the number is not in the index. "HALL" shows that the loop's name is
    // compared without regard to case.
    const Case cases[] = {
        {"a catalogued recording", "front door", true, 0, 6553600},
        {"another one", "yard", false, 0, 20 * 65536},
        {"a name the catalogue lacks", "garden", true, kStorageUnknownName, 0},
        {"a segment (its counter holds one more than its sectors)", segmentA, true, 0, 101 * 65536},
        {"a segment name of the loop with segments not allowed", segmentB, false, 0, 120 * 65536},
        {"a segment number the index lacks falls back to the loop", "HALL (12)", true, 0, 120 * 65536},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Reset for each case, so the failing lookup is seen to leave 0 rather than the size of
        // the case before it.
        uint64_t size = 0;
        EXPECT_EQ(fs.GetRecordingSize(c.lookup, c.segments, size), c.result);
        EXPECT_EQ(size, c.size);
    }
    // Starts at a value no recording here has, so the 1 below must have been written by the call.
    uint32_t id = 99;
    EXPECT_EQ(fs.GetFileIdByName("yard", id), 0);
    EXPECT_EQ(id, 1u);
    EXPECT_EQ(fs.GetFileIdByName("garden", id), kStorageUnknownName);

    uint64_t first = 0, last = 0;
    EXPECT_EQ(fs.GetFragmentTimes(segmentB, first, last), 0);
    EXPECT_EQ(first, static_cast<uint64_t>(kBase + 105 * kSecond));
    // The time of the last of 20 sectors: 105 + 19 = 124.
    EXPECT_EQ(last, static_cast<uint64_t>(kBase + 124 * kSecond));
    // Unlike GetRecordingSize, this lookup does not fall back to the whole loop for an unknown
    // segment number, and it does not accept a recording's name.
    EXPECT_EQ(fs.GetFragmentTimes("Hall (12)", first, last), kStorageFail);
    EXPECT_EQ(fs.GetFragmentTimes("yard", first, last), kStorageFail);
    // After a stop even a name that was found before gives the not-running code, so callers can
    // tell a stopped loop from an unknown name.
    fs.Stop();
    EXPECT_EQ(fs.GetFileIdByName("yard", id), kStorageNotRunning);
    uint64_t size = 0;
    EXPECT_EQ(fs.GetRecordingSize("yard", false, size), kStorageNotRunning);
}

TEST(CMetaFileSystem2Lookups, CountsAndTagsLoadedAtStart)
{
    TempDir dir;
    LoopFixtureSpec spec = BigSectorSpec();
    ASSERT_EQ(LoopFixture::Build(dir.Path(), spec), "");
    // Sectors 20 .. 29 are held by a recording but no longer by the loop.
    for (uint32_t s = 20; s < 30; ++s)
        ASSERT_TRUE(LoopFixture::Overwrite(dir.File("secref.bin"), 4 + 4 * s + 3, {0}));
    CMetaFileSystem2 fs;
    ASSERT_EQ(StartLoop(fs, dir.Path(), false), 0);
    // The ten sectors cleared above still count as referenced, because a recording holds them.
    // That leaves 160 - 120 = 40.
    EXPECT_EQ(fs.GetUnreferencedSectorCount(), 160 - 120);
    // Here the same ten sectors are taken off the capacity.
    EXPECT_EQ(fs.GetUsableLoopCapacity(), 160 - 10);
    // The counter stays at -1 until CountLoopSectorsWithData has run. That call finds 120 - 10 =
    // 110 and stores it.
    EXPECT_EQ(fs.GetLoopSectorCounter(), -1);
    EXPECT_EQ(fs.GetTagStartSectors(), std::set<uint32_t>{12});
    uint32_t count = 0;
    EXPECT_EQ(fs.CountLoopSectorsWithData(count), 0);
    EXPECT_EQ(count, 110u);
    EXPECT_EQ(fs.GetLoopSectorCounter(), 110);
    std::string name, description;
    int loopId = 0;
    fs.GetLoopInfo(name, description, loopId);
    EXPECT_EQ(name, "Hall");
    EXPECT_EQ(description, "Main hall");
    EXPECT_EQ(loopId, 7);
}

// An order to change the scrambled flags is kept in fs.par and carried out when a writable loop
// starts. Flag bytes 3 and 1 differ in the bit worth 2, which is the one set or cleared.
TEST(CMetaFileSystem2Lookups, PendingMarkOrder)
{
    struct Case
    {
        const char* name;
        bool writable;
        uint32_t order;
        int result;
        const char* secrefFlags; // od of the flag byte of sector 10
        const char* fsParAfter;  // od of fs.par's fourth word
    };
    const Case cases[] = {
        {"read-only loop: the order waits", false, 2, 0, "3", "2"},
        {"clear every scrambled flag", true, 2, 0, "1", "0"},
        {"set every scrambled flag", true, 1, 0, "3", "0"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        LoopFixtureSpec spec = BigSectorSpec();
        spec.pendingMarkOrder = c.order;
        // The store starts in the state opposite to the one the order asks for, so a start that
        // ignored the order would fail the test.
        spec.scrambled = c.order == 2;
        ASSERT_EQ(LoopFixture::Build(dir.Path(), spec), "");
        {
            // The inner block destroys the file system before the files are examined from outside.
            CMetaFileSystem2 fs;
            EXPECT_EQ(StartLoop(fs, dir.Path(), c.writable), c.result);
            if (!c.writable)
            {
                EXPECT_EQ(fs.ApplyPendingMarkOrder(), kStorageReadOnly);
            }
        }
        // Reads one number from a file with the od tool. The second character of the type chooses
        // the length: "u1" reads one byte, "u4" four. od pads its numbers with blanks on the left,
        // so those are removed and the text is cut at the next blank or newline.
        auto od = [&](const std::string& file, int offset, const char* type) {
            std::string text = RunCommand("od -An -t " + std::string(type) + " -j " + std::to_string(offset) +
                                          " -N " + (type[1] == '1' ? "1" : "4") + " '" + dir.File(file) + "'");
            text.erase(0, text.find_first_not_of(' '));
            return text.substr(0, text.find_first_of(" \n"));
        };
        // An entry takes 4 bytes after a 4-byte header, with the flag in its last byte. For sector
        // 10 that is 4 + 40 + 3 = 47.
        EXPECT_EQ(od("secref.bin", 4 + 4 * 10 + 3, "u1"), c.secrefFlags);
        // The order's word becomes 0 once it has been carried out. The read-only start leaves the
        // 2 in place for a later writable one.
        EXPECT_EQ(od("fs.par", 12, "u4"), c.fsParAfter);
    }
}

// Negative ids are reader cursors and are handed out downwards from -1. Ids from 0 up are
// recordings of the catalogue, which here holds 0 and 1, so 2 is the first one unknown.
TEST(CMetaFileSystem2Lookups, FileIds)
{
    TempDir dir;
    LoopFixtureSpec spec = BigSectorSpec();
    ASSERT_EQ(LoopFixture::Build(dir.Path(), spec), "");
    CMetaFileSystem2 fs;
    ASSERT_EQ(StartLoop(fs, dir.Path(), false), 0);
    ASSERT_EQ(fs.BuildVideoFragments(), 0);
    int32_t first = 0, second = 0;
    ASSERT_EQ(fs.AddDataSetCursor(first), 0);
    ASSERT_EQ(fs.AddDataSetCursor(second), 0);
    EXPECT_EQ(first, -1);
    EXPECT_EQ(second, -2);
    {
        std::scoped_lock lock(fs.FileSystemLock());
        // Indexing creates the entry. Id -3 was not handed out by AddDataSetCursor and is still
        // accepted below, so presence among the cursors is what counts.
        fs.GetReadCursors()[-3] = ReadCursor{};
    }
    struct Case
    {
        int32_t id;
        int result;
        const char* logged;
    };
    const Case cases[] = {
        {-1, 0, nullptr},
        {-3, 0, nullptr},
        {-4, kStorageUnknownId, "FS> Incorrect file ID[-4]"},
        {1, 0, nullptr},
        {2, kStorageUnknownId, "FS> Incorrect file entry for ID[2]"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.id);
        // Cleared for each case; otherwise the message of an earlier failure would break the check
        // that a good id logs nothing.
        TestLog().Clear();
        EXPECT_EQ(fs.CheckFileId(c.id), c.result);
        if (c.logged)
            EXPECT_TRUE(TestLog().Contains(std::string("I ") + c.logged));
        else
            EXPECT_TRUE(TestLog().Lines().empty());
    }
}

// Sector 5 is dropped and 6 becomes the oldest. A begin of 5 moves to 6, and the ordinal goes down
// with it, 4 to 3, if the dropped sector was in use; if not, it stays 4. A position behind the new
// oldest, such as 4, is raised to 6, while 7 is left alone. An ordinal of 0 stays 0 instead of
// wrapping round.
TEST(CMetaFileSystem2Lookups, ReadersMovePastTheOldestSector)
{
    TempDir dir;
    LoopFixtureSpec spec;
    spec.sectorCount = 10;
    spec.video = PatternPayload();
    ASSERT_EQ(LoopFixture::Build(dir.Path(), spec), "");
    CMetaFileSystem2 fs;
    ASSERT_EQ(StartLoop(fs, dir.Path(), false), 0);
    fs.SetLoopCursor(5, 3);
    struct Case
    {
        const char* name;
        ReadCursor before;
        bool inUse;
        uint32_t position, ordinal, begin;
    };
    const Case cases[] = {
        {"begin in the freed part", {7, 0, 4, 3, 5, 0}, true, 7, 3, 6},
        {"begin freed, dropped sector not in use", {7, 0, 4, 3, 5, 0}, false, 7, 4, 6},
        {"position in the freed part", {4, 0, 2, 3, 6, 0}, true, 6, 2, 6},
        {"position beyond the new oldest", {7, 0, 2, 3, 6, 0}, true, 7, 2, 6},
        {"ordinal 0 stays", {5, 0, 0, 3, 5, 0}, true, 6, 0, 6},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        {
            std::scoped_lock lock(fs.FileSystemLock());
            // Overwrites the same cursor for each case, so nothing carries over from the one
            // before.
            fs.GetReadCursors()[-1] = c.before;
        }
        EXPECT_EQ(fs.MoveCursorsPastOldest(6, c.inUse), 0);
        // Held to the end of the loop body because the reference below points into the shared
        // cursors.
        std::scoped_lock lock(fs.FileSystemLock());
        const ReadCursor& after = fs.GetReadCursors()[-1];
        EXPECT_EQ(after.position, c.position);
        EXPECT_EQ(after.ordinal, c.ordinal);
        EXPECT_EQ(after.begin, c.begin);
    }
}
