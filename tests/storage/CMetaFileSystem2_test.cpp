// The loop directory on disk: opening each fixture read-only without
// changing a byte, control-file checks, fs.par, sector reads and writes.
#include "storage/CMetaFileSystem2.h"

#include "storage/StorageErrors.h"
#include "tests/storage/support/LoopFixture.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestLogger.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace
{
// The opening sequence of a loop as far as the directory goes: check the
// control files, load fs.par, open the store, attach both record tables,
// open the catalogue and the motion store. 0 or the first failure.
int OpenLoop(CMetaFileSystem2& fs, const std::string& dir, bool writable)
{
    // The order of the calls below matters: paths come from the loop directory, and both record
    // tables are sized by the sector count that ReadFsPar loads.
    fs.SetLoopDirectory(dir, std::nullopt, writable);
    // The return value is dropped here, so a loop file that cannot be opened stops the sequence at
    // CheckFileIntegrity. LoopFileChecks shows that pairing on an empty directory.
    fs.SetLoopFile("loop.dat", false, 0, true, nullptr);
    if (int r = fs.CheckFileIntegrity(0))
        return r;
    if (int r = fs.ReadFsPar())
        return r;
    if (int r = fs.OpenSectorStore(false, true))
        return r;
    // Taken from fs.par, so this has to follow a successful ReadFsPar. Both tables get the same
    // count, and Attach tests that many records before it accepts a file.
    const uint32_t n = fs.GetFsPar().sectorCount;
    // GetResolvedPath may name a backup instead of the file in the loop directory, so the tables
    // and databases are not opened by a path built from dir. The third argument is false because
    // an existing loop must already have its tables; the cache tests pass true where the file is
    // still to be created.
    if (int r = fs.GetSectorDataCache().Attach(fs.GetResolvedPath("secdat.bin"), writable, false, n))
        return r;
    if (int r = fs.GetSectorRefCache().Attach(fs.GetResolvedPath("secref.bin"), writable, false, n))
        return r;
    if (int r = fs.OpenCatalogue(fs.GetResolvedPath("fsdata.sdb"), fs.GetCatalogueLink(), writable))
        return r;
    // A missing store still gives 0 when opened read-only, so callers that care must ask IsOpen as
    // well.
    return fs.GetMotionStore().Open(fs.GetResolvedPath("mddata.sdb"), 7, writable);
}

// Reads sectors with dd, so the expected bytes do not pass through the code under test. With bs
// set to the sector size, skip and count are in sectors: first 187 at 4096 bytes starts at byte
// 765952. If dd yields fewer bytes, the vector is shorter and the caller's comparison fails.
std::vector<uint8_t> DdSectors(const std::string& file, uint32_t sectorSize, uint32_t first, uint32_t count)
{
    TempDir out;
    RunCommand("dd if='" + file + "' of='" + out.File("slice") + "' bs=" + std::to_string(sectorSize) +
               " skip=" + std::to_string(first) + " count=" + std::to_string(count) + " status=none");
    std::ifstream f(out.File("slice"), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

struct FixtureCase
{
    const char* name;
    // Runs on the spec before the fixture is built; null keeps the standard one. As a plain
    // function pointer it accepts just lambdas that capture nothing.
    void (*adjust)(LoopFixtureSpec&);
    // Runs on the finished files, before the first hash is taken, so the damage itself is part of
    // the state that must survive. Null leaves the files as built.
    void (*damage)(const std::string& dir);
    bool opens;
};
} // namespace

TEST(CMetaFileSystem2, EachFixtureOpensReadOnlyWithoutChangingAByte)
{
    QB_REQUIRE_TOOLS("sha256sum", "ffmpeg");
    // The bad secref.bin case writes at byte 4 + 4 * 7 = 32, past the 4-byte header and seven
    // 4-byte records. Its bytes 0x10 0x27 are the reference count 10000 in little-endian order,
    // which CObjCache refuses at attach. A loop.dat cut to ten sectors still opens, because the
    // opening sequence does not need the sector data itself.
    const FixtureCase cases[] = {
        {"current catalogue", nullptr, nullptr, true},
        {"previous catalogue generation", [](LoopFixtureSpec& s) { s.previousGeneration = true; }, nullptr, true},
        {"scrambled sectors", [](LoopFixtureSpec& s) { s.scrambled = true; }, nullptr, true},
        {"no motion store", [](LoopFixtureSpec& s) { s.withMotionStore = false; }, nullptr, true},
        {"bad fs.par with a good backup", nullptr,
         [](const std::string& d) {
             // The backup has to be added while fs.par is still whole; the next step spoils just
             // the main file.
             LoopFixture::AddBackup(d, "fs.par", 1614834000);
             // A full fs.par is four 32-bit words, 16 bytes, so 15 is the longest length that is
             // still too short.
             LoopFixture::Truncate(d + "/fs.par", 15);
         },
         true},
        {"bad secref.bin without a backup", nullptr,
         [](const std::string& d) { LoopFixture::Overwrite(d + "/secref.bin", 4 + 4 * 7, {1, 0x10, 0x27, 0}); },
         false},
        {"short loopcursor.par without a backup", nullptr,
         [](const std::string& d) { LoopFixture::Truncate(d + "/loopcursor.par", 511); }, false},
        {"missing catalogue", nullptr, [](const std::string& d) { std::remove((d + "/fsdata.sdb").c_str()); }, false},
        {"truncated loop.dat", nullptr, [](const std::string& d) { LoopFixture::Truncate(d + "/loop.dat", 4096 * 10); },
         true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        LoopFixtureSpec spec = LoopFixture::Standard();
        if (c.adjust)
            c.adjust(spec);
        ASSERT_EQ(LoopFixture::Build(dir.Path(), spec), "");
        if (c.damage)
            c.damage(dir.Path());
        // Taken after the damage and before the file system object exists, so a repair made in
        // place would show up as a difference.
        const auto before = LoopFixture::HashFolder(dir.Path());
        {
            // The inner scope destroys the object before the folder is hashed again, so anything
            // written while closing is caught too.
            CMetaFileSystem2 fs;
            const int result = OpenLoop(fs, dir.Path(), false);
            // Compares success with expectation and not the exact code; the code is printed when
            // they disagree.
            EXPECT_EQ(result == 0, c.opens) << result;
            if (result == 0)
            {
                CFileRecord record;
                ASSERT_EQ(fs.GetFileRecord(1, record), 0);
                EXPECT_EQ(record.name, "cam1_noon");
                // File id 1 belongs to the recording at index 1 of the spec, so ids and spec
                // indexes can be compared directly.
                EXPECT_EQ(record.creationTime, spec.recordings[1].creationTime);
                EXPECT_EQ(fs.GetFileRecord(43, record), kStorageFail) << "rows without sectors are gone";
                // Opening succeeds with or without the motion store, and this is where the two
                // outcomes are told apart.
                EXPECT_EQ(fs.GetMotionStore().IsOpen(), spec.withMotionStore);
            }
        }
        EXPECT_EQ(LoopFixture::HashFolder(dir.Path()), before);
    }
}

TEST(CMetaFileSystem2, BackupUseIsLogged)
{
    TempDir dir;
    LoopFixtureSpec spec = LoopFixture::Standard();
    ASSERT_EQ(LoopFixture::Build(dir.Path(), spec), "");
    const std::string good = LoopFixture::AddBackup(dir.Path(), "fs.par", 100);
    LoopFixture::AddBackup(dir.Path(), "fs.par", 200, 15);
    CMetaFileSystem2 fs;
    ASSERT_EQ(OpenLoop(fs, dir.Path(), false), 0);
    EXPECT_EQ(fs.GetResolvedPath("fs.par"), good);
    EXPECT_TRUE(TestLog().Contains("FS> File " + dir.File("fs.par") + " requested, used " + good + " instead."));
}

TEST(CMetaFileSystem2, MissingMotionStoreIsNotCritical)
{
    TempDir dir;
    LoopFixtureSpec spec = LoopFixture::Standard();
    spec.withMotionStore = false;
    ASSERT_EQ(LoopFixture::Build(dir.Path(), spec), "");
    // The log is shared between tests, so it is emptied first; otherwise lines left by an earlier
    // missing store could satisfy the checks below.
    TestLog().Clear();
    CMetaFileSystem2 fs;
    ASSERT_EQ(OpenLoop(fs, dir.Path(), false), 0);
    EXPECT_TRUE(TestLog().Contains("File integrity: " + dir.File("mddata.sdb") + " cannot be open!"));
    EXPECT_TRUE(TestLog().Contains("W FS> Cannot validate file " + dir.File("mddata.sdb") + " or its backup!"));
    EXPECT_TRUE(TestLog().Contains("W FS> Filesystem will still be open, as this file is not critical."));
    EXPECT_FALSE(fs.GetMotionStore().IsOpen());
}

// A loop on read-only media: files without write permission, opened by an
// unprivileged user (the suite runs as root, which ignores permissions).
TEST(CMetaFileSystem2, ReadOnlyDirectoryOpensForAnUnprivilegedUser)
{
    // This test runs twice: the root process builds the loop and starts the test program again
    // with this variable set. The second process takes this branch, opens the given loop and
    // returns before the root check, which it could not pass.
    if (const char* loop = std::getenv("QB_READONLY_LOOP"))
    {
        CMetaFileSystem2 fs;
        EXPECT_EQ(OpenLoop(fs, loop, false), 0);
        return;
    }
    QB_REQUIRE_TOOLS("setpriv");
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to switch to an unprivileged user";
    TempDir dir;
    const std::string loop = dir.Path() + "/loop";
    LoopFixtureSpec spec = LoopFixture::Standard();
    spec.previousGeneration = true; // the upgrade must happen in memory
    ASSERT_EQ(LoopFixture::Build(loop, spec), "");
    // The temporary directory needs 755 so that another user can reach the loop inside it. Modes
    // 555 and 444 then deny both new files in the loop and writes to the existing ones, so a
    // journal or an upgrade on disk would fail.
    RunCommand("chmod 755 '" + dir.Path() + "' && chmod 555 '" + loop + "' && chmod 444 '" + loop + "'/*");
    const auto before = LoopFixture::HashFolder(loop);
    // Starts as a failure value, so a run that never sets it cannot pass.
    int status = -1;
    // The filter keeps the second process to this one test, and the changed user and group ids
    // make the permissions count. Standard error is folded into the output so that the child's
    // failures appear in the message below.
    const std::string output = RunCommand(
        "cd / && QB_READONLY_LOOP='" + loop + "' setpriv --reuid=65534 --regid=65534 --clear-groups /proc/" +
            std::to_string(getpid()) + "/exe --gtest_filter=CMetaFileSystem2.ReadOnlyDirectoryOpensForAnUnprivilegedUser 2>&1",
        &status);
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(LoopFixture::HashFolder(loop), before);
    RunCommand("chmod -R u+w '" + loop + "'");
}

TEST(CMetaFileSystem2, FsParChecks)
{
    // The words are version, sector size, sector count and a fourth that stays 0 here. A zero size
    // or count means not formatted, while a wrong version or a partial file means corrupt. An
    // empty file depends on the mode: not found when read-only, not formatted when writable.
    const struct
    {
        const char* name;
        std::vector<uint32_t> words; // empty: a file of `bytes` zero bytes
        // Used when words is empty; a row with words gives a 16-byte file whatever stands here.
        int bytes;
        bool writable;
        int result;
    } rows[] = {
        {"good", {3, 4096, 300, 0}, 0, false, 0},
        {"version 2", {2, 4096, 300, 0}, 0, false, kStorageFsParCorrupt},
        {"sector count 0", {3, 4096, 0, 0}, 0, false, kStorageNotFormatted},
        {"sector size 0", {3, 0, 300, 0}, 0, false, kStorageNotFormatted},
        {"two bytes", {}, 2, false, kStorageFsParCorrupt},
        {"empty, read-only", {}, 0, false, kStorageNotFound},
        {"empty, writable", {}, 0, true, kStorageNotFormatted},
        {"ten bytes", {}, 10, false, kStorageFsParCorrupt},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        TempDir dir;
        std::string bytes(row.words.empty() ? static_cast<size_t>(row.bytes) : 16, '\0');
        // Copies 16 bytes, so a row that has words must have four of them.
        if (!row.words.empty())
            std::memcpy(bytes.data(), row.words.data(), 16);
        WriteFileText(dir.File("fs.par"), bytes);
        CMetaFileSystem2 fs;
        fs.SetLoopDirectory(dir.Path(), std::nullopt, row.writable);
        EXPECT_EQ(fs.ReadFsPar(), row.result);
        if (row.writable)
        {
            // Even though the call reports an unformatted loop, it has replaced the empty file
            // with a header of version 3 and zeros. The tr call squeezes od's column padding,
            // which leaves one leading space.
            EXPECT_EQ(RunCommand("od -An -tu4 '" + dir.File("fs.par") + "' | tr -s ' '"), " 3 0 0 0\n");
        }
    }
}

TEST(CMetaFileSystem2, LoopFileChecks)
{
    TempDir dir;
    CMetaFileSystem2 readOnly;
    readOnly.SetLoopDirectory(dir.Path(), std::nullopt, false);
    EXPECT_EQ(readOnly.SetLoopFile("", false, 0, true, nullptr), kStorageBadArgument);
    // With no file present, the false in fourth place brings the error out here; no size is given
    // and the loop is read-only, so nothing may be made to fill the gap.
    EXPECT_EQ(readOnly.SetLoopFile("loop.dat", false, 0, false, nullptr), kStorageNotFound);
    EXPECT_FALSE(std::filesystem::exists(dir.File("loop.dat"))) << "a read-only loop creates nothing";
    EXPECT_TRUE(readOnly.IsNew());
    EXPECT_EQ(readOnly.CheckFileIntegrity(0), kStorageFail);
    EXPECT_TRUE(TestLog().Contains("FS> File integrity: " + dir.File("loop.dat") + " cannot be open!"));

    CMetaFileSystem2 writable;
    writable.SetLoopDirectory(dir.Path(), std::nullopt, true);
    // Creating with size 0 is refused as not formatted.
    EXPECT_EQ(writable.SetLoopFile("loop.dat", true, 0, false, nullptr), kStorageNotFormatted);
    // Clears the path so that the next call has to create the file itself, whatever the refused
    // call left behind.
    std::remove(dir.File("loop.dat").c_str());
    // A size of 1 << 20 gives a file of exactly 1048576 bytes, not rounded or extended by a
    // header.
    EXPECT_EQ(writable.SetLoopFile("loop.dat", true, 1 << 20, false, nullptr), 0);
    EXPECT_EQ(std::filesystem::file_size(dir.File("loop.dat")), 1u << 20);
    EXPECT_EQ(writable.SetLoopFile("loop.dat", false, 0, true, nullptr), 0);
    EXPECT_FALSE(writable.IsNew());
    EXPECT_EQ(writable.WasClosedCleanly(), 1);
    // The marker file is empty, so its presence beside loop.dat is enough to turn the answer from
    // 1 to 0.
    WriteFileText(dir.File("~loop.dat"), "");
    EXPECT_EQ(writable.WasClosedCleanly(), 0);
}

TEST(CMetaFileSystem2, SectorReadsMatchDdAndUnscramble)
{
    QB_REQUIRE_TOOLS("dd");
    // The two flags are separate: scrambled says how the sectors lie on disk, raw asks for them as
    // they lie. Plain sectors must match both dd and the payload, scrambled ones just the payload,
    // and raw scrambled ones just dd.
    const struct
    {
        const char* name;
        bool scrambled;
        bool raw;
    } rows[] = {{"plain", false, false}, {"scrambled", true, false}, {"scrambled, raw", true, true}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        TempDir dir;
        LoopFixtureSpec spec = LoopFixture::Standard();
        spec.scrambled = row.scrambled;
        ASSERT_EQ(LoopFixture::Build(dir.Path(), spec), "");
        CMetaFileSystem2 fs;
        ASSERT_EQ(OpenLoop(fs, dir.Path(), false), 0);
        // Three sectors of the first recording, which starts at sector 180.
        std::vector<uint8_t> buffer(3 * 4096);
        // Sector 187 is the eighth of the recording, since 187 - 180 = 7, so the payload
        // comparison starts at byte 7 * 4096 = 28672.
        ASSERT_EQ(fs.ReadSectors(187, buffer.data(), 3, row.raw, row.scrambled), 0);
        if (row.raw || !row.scrambled)
        {
            EXPECT_EQ(buffer, DdSectors(dir.File("loop.dat"), 4096, 187, 3));
        }
        const auto& payload = spec.recordings[0].payload;
        if (!row.raw)
        {
            EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), payload.begin() + 7 * 4096));
        }
        // The store has 300 sectors, so 299 is a valid start but the second sector would be number
        // 300. A run that crosses the end is refused as a whole.
        EXPECT_EQ(fs.ReadSectors(299, buffer.data(), 2, false, false), kStorageFail) << "past the end of the store";
    }
}

TEST(CMetaFileSystem2, SectorRunsAreWrittenInChunks)
{
    TempDir dir;
    LoopFixtureSpec spec;
    spec.sectorSize = 65536;
    spec.sectorCount = 100;
    ASSERT_EQ(LoopFixture::Build(dir.Path(), spec), "");
    CMetaFileSystem2 fs;
    ASSERT_EQ(OpenLoop(fs, dir.Path(), true), 0);
    std::vector<uint8_t> run(80 * 65536); // 5 MiB: two 2 MiB chunks and a 1 MiB remainder
    // i * 7 repeats every 256 bytes, so on its own it would make all sectors alike. Adding the
    // sector number shifts them apart: sector 0 starts with 0 and sector 32, the first of the
    // second chunk, with 32. A chunk written twice or in the wrong place is therefore noticed.
    for (size_t i = 0; i < run.size(); ++i)
        run[i] = static_cast<uint8_t>(i * 7 + i / 65536);
    // Comparing with a copy keeps the checks valid whether or not WriteSectorRun changes the
    // buffer it is given, which matters most once scrambling is on.
    const auto expected = run;
    ASSERT_EQ(fs.WriteSectorRun(10, run.data(), 80), 0);
    EXPECT_EQ(DdSectors(dir.File("loop.dat"), 65536, 10, 80), expected);
    // Switched on after the dd comparison, which needs plain bytes on disk. The scrambled run is
    // checked by reading it back with unscrambling instead.
    fs.SetScrambleOnWrite(true);
    ASSERT_EQ(fs.WriteSectorRun(2, run.data(), 3), 0);
    std::vector<uint8_t> back(3 * 65536);
    ASSERT_EQ(fs.ReadSectors(2, back.data(), 3, false, true), 0);
    EXPECT_TRUE(std::equal(back.begin(), back.end(), expected.begin()));
}
