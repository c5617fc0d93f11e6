// The consistency check: its report for each kind of damage, repair of a
// writable loop, and a read-only loop that is checked without a byte
// changing.
#include "storage/CMetaFileSystem2.h"

#include "storage/StorageErrors.h"
#include "tests/storage/support/LoopFixture.h"
#include "tests/storage/support/RunningLoop.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
// Times count 10000000 units to the second, that is 100 ns each.
constexpr int64_t kSecond = 10000000;
constexpr int64_t kBase = 132592347670000000LL;

// Two recordings back to back: "a" on sectors 0 .. 9, "b" on 10 .. 17.
LoopFixtureSpec CleanSpec()
{
    LoopFixtureSpec spec;
    spec.sectorCount = 200;
    spec.timePerSector = kSecond;
    spec.video = PatternPayload();
    FixtureRecording a;
    a.name = "a";
    a.description = "first";
    a.sectorCount = 10;
    a.requestedStartTime = kBase;
    // Copying takes over the description as well. The zero start time below asks for no time of
    // its own, so "b" carries on where "a" ends.
    FixtureRecording b = a;
    b.name = "b";
    b.sectorCount = 8;
    b.requestedStartTime = 0;
    spec.recordings = {a, b};
    return spec;
}

// Least significant byte first whatever the host's byte order: 0x0102 becomes 02 01 followed by
// six zeros.
std::vector<uint8_t> Le64(uint64_t v)
{
    std::vector<uint8_t> out(8);
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<uint8_t>(v >> (8 * i));
    return out;
}

// An entry of secref.bin is 4 bytes long after a 4-byte header, with the count in its bytes 1 and
// 2, low byte first. For sector 12 that is 4 + 48 + 1 = 53, so bytes 53 and 54 change and the rest
// of the entry stays.
void SetRefCount(const std::string& dir, uint32_t sector, uint16_t count)
{
    LoopFixture::Overwrite(dir + "/secref.bin", 4 + 4 * sector + 1,
                           {static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8)});
}

// An entry of secdat.bin is 25 bytes long after a 4-byte header, and the time fills its last 8
// bytes, 17 to 24. For sector 2 the write starts at 4 + 50 + 17 = 71.
void SetTime(const std::string& dir, uint32_t sector, uint64_t time)
{
    LoopFixture::Overwrite(dir + "/secdat.bin", 4 + 25 * sector + 17, Le64(time));
}

// Compares whole lines, leading spaces included, so the expected texts must match the report
// exactly.
size_t CountLines(const std::vector<std::string>& report, const std::string& line)
{
    return static_cast<size_t>(std::count(report.begin(), report.end(), line));
}

bool Has(const std::vector<std::string>& report, const std::string& line)
{
    return CountLines(report, line) > 0;
}
} // namespace

TEST(CMetaFileSystem2Check, ReportsForEachDamage)
{
    struct Case
    {
        const char* name;
        // A plain function pointer: the lambdas below capture nothing and so convert to it, and
        // nullptr leaves the loop undamaged.
        void (*damage)(const std::string& dir);
        bool force;
        int result;
        std::vector<std::string> lines; // each must appear in the report
        size_t reportSize;              // 0: not checked
    };
    // Sector numbers in the reports follow from the clean layout. Sector 2 is the third of "a",
    // hence relative number 2; sector 14 lies in "b", which begins at 10, hence chain entry 4.
    const Case cases[] = {
        {"clean loop, not forced", nullptr, false, 0, {}, 0},
        {"clean loop, forced", nullptr, true, 0, {}, 0},
        {"third sector of a recording without references",
         [](const std::string& d) { SetRefCount(d, 2, 0); },
         true,
         kStorageCheckFoundErrors,
         {"---", "Error: File contains a sector with reference counter < 1", "     ID = 0", "     name = \"a\"",
          "     Size = 10", "     Relative sector number = 2",
          "FAT not consistent with chain files. Errors encountered: 1"},
         8},
        {"a sector counted twice",
         [](const std::string& d) { SetRefCount(d, 12, 2); },
         true,
         kStorageCheckFoundErrors,
         {"---", "FAT not consistent with chain files. Errors encountered: 1"},
         2},
        // Right after the newest sector: the walk stops at the first sector
        // never written.
        {"an orphaned loop sector only", [](const std::string& d) {
             // Sector 18 directly follows the last sector of "b". Its count bytes stay 0, and the
             // finding is reported while the check still returns 0.
             LoopFixture::Overwrite(d + "/secref.bin", 4 + 4 * 18, {1, 0, 0, 1});
         },
         true, 0, {"---", "Error: There are 1 \"loop\" sectors not within a loop file"}, 2},
        {"an uninitialised sector inside the loop",
         [](const std::string& d) {
             // Clears the whole 25-byte entry, not just its time. The damage is then noticed
             // twice, by the walk over the loop and by the chain of "b".
             LoopFixture::Overwrite(d + "/secdat.bin", 4 + 25 * 14, std::vector<uint8_t>(25, 0));
         },
         true,
         kStorageCheckFoundErrors,
         {"Error: There is an uninitialized sector in loop file", "     Absolute sector number = 14",
          "Error: Chain entry of file points to uninitialized sector",
          "     First chain entry pointing to unused sector = 4"},
         0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        LoopFixtureSpec spec = CleanSpec();
        ASSERT_EQ(LoopFixture::Build(dir.Path(), spec), "");
        if (c.damage)
            c.damage(dir.Path());
        CMetaFileSystem2 fs;
        ASSERT_EQ(StartLoop(fs, dir.Path(), false), 0);
        // The stale line proves that the check empties the report first; otherwise the clean cases
        // would not end with an empty one.
        std::vector<std::string> report = {"left over"};
        EXPECT_EQ(fs.CheckFileSystem(report, false, false, c.force, nullptr), c.result);
        for (const auto& line : c.lines)
            EXPECT_TRUE(Has(report, line)) << line;
        if (c.lines.empty())
        {
            EXPECT_TRUE(report.empty());
        }
        if (c.reportSize)
        {
            EXPECT_EQ(report.size(), c.reportSize);
        }
    }
}

TEST(CMetaFileSystem2Check, TimeErrorsInTheLoop)
{
    TempDir dir;
    LoopFixtureSpec spec = CleanSpec();
    // Together 310 sectors, so both recordings fit into the 400 and the changed sectors 2 to 300
    // reach into the second one.
    spec.recordings[0].sectorCount = 150;
    spec.recordings[1].sectorCount = 160;
    spec.sectorCount = 400;
    ASSERT_EQ(LoopFixture::Build(dir.Path(), spec), "");
    // Every other sector of the 300 after the first goes back by 10 s.
    for (uint32_t k = 0; k < 150; ++k)
        SetTime(dir.Path(), 2 + 2 * k, static_cast<uint64_t>(kBase + (2 + 2 * k) * kSecond - 10 * kSecond));
    CMetaFileSystem2 fs;
    ASSERT_EQ(StartLoop(fs, dir.Path(), false), 0);
    std::vector<std::string> report;
    EXPECT_EQ(fs.CheckFileSystem(report, false, false, true, nullptr), kStorageCheckFoundErrors);
    // Of the 150 errors the first 100 are listed one by one; after that a single notice stands for
    // the rest, and only the total counts them all.
    EXPECT_EQ(CountLines(report, "Error: Time in loop doesn't increase monotonously"), 100u);
    EXPECT_EQ(CountLines(report, "More time errors in loop, fixing all of them..."), 1u);
    EXPECT_TRUE(Has(report, "Total time errors in loop fixed = 150"));
    EXPECT_TRUE(Has(report, "     Index of sector with wrong time = 2"));
    EXPECT_TRUE(Has(report, "     Difference = 9000 msec"));
    EXPECT_EQ(CountLines(report, "Error: Time in file doesn't increase monotonously"), 2u) << "one per recording";
}

TEST(CMetaFileSystem2Check, RepairOnlyChangesAWritableLoop)
{
    for (bool writable : {false, true})
    {
        SCOPED_TRACE(writable ? "writable" : "read-only");
        TempDir dir;
        LoopFixtureSpec spec = CleanSpec();
        ASSERT_EQ(LoopFixture::Build(dir.Path(), spec), "");
        // Two kinds of damage at once: a recording sector without references and an orphan behind
        // the newest sector.
        SetRefCount(dir.Path(), 2, 0);
        LoopFixture::Overwrite(dir.File("secref.bin"), 4 + 4 * 18, {1, 0, 0, 1});
        // Taken after the damage, as this is the state a read-only check has to preserve.
        const auto before = LoopFixture::HashFolder(dir.Path());
        std::vector<std::string> report;
        {
            CMetaFileSystem2 fs;
            ASSERT_EQ(StartLoop(fs, dir.Path(), writable), 0);
            // The third argument asks for the repair. Errors were found either way, so the result
            // is the same whether or not they could be corrected.
            EXPECT_EQ(fs.CheckFileSystem(report, false, true, true, nullptr), kStorageCheckFoundErrors);
        }
        // Comparing with the flag checks both directions: the repair lines must appear for the
        // writable loop and must be absent for the read-only one.
        EXPECT_EQ(Has(report, "Fixed: file shrunken"), writable);
        EXPECT_EQ(Has(report, "Errors corrected"), writable);
        EXPECT_EQ(Has(report, "Errors fixed!"), writable);
        EXPECT_TRUE(Has(report, "     Relative sector number = 2"));
        if (!writable)
        {
            EXPECT_EQ(LoopFixture::HashFolder(dir.Path()), before);
            continue;
        }
        // Sector 2 lost its reference, so "a" is cut down to the two sectors before it, 0 and 1.
        EXPECT_EQ(RunCommand("sqlite3 '" + dir.File("fsdata.sdb") + "' 'SELECT FILE_LEN_SECT FROM T_FILES WHERE FILE_ID=0;'"),
                  "2\n");
        // A second check of the repaired loop finds nothing.
        CMetaFileSystem2 again;
        ASSERT_EQ(StartLoop(again, dir.Path(), true), 0);
        std::vector<std::string> second;
        // Run without repair, so an empty report means that the first check really cleared both
        // damages, the orphan included.
        EXPECT_EQ(again.CheckFileSystem(second, false, false, true, nullptr), 0);
        EXPECT_TRUE(second.empty()) << (second.empty() ? "" : second.front());
    }
}
