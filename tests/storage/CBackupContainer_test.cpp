// Backup containers: which copy of a control file is used, what a writable
// resolve repairs, and what each kind of container accepts.
#include "storage/CBackupContainer.h"

#include "storage/StorageErrors.h"
#include "tests/storage/support/LoopFixture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestLogger.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace
{
// Plants good, truncated and missing control files in temporary folders, then calls Init and
// Resolve to see which one is accepted. Init takes the primary path and an optional backup root;
// Resolve hands the chosen path back through its first argument, and its flag tells whether files
// on disk may be changed. What counts as good depends on the container: an exact length, intact
// records of an expected count, or just a file that can be opened, with expected sizes and counts
// set before Resolve. Results are checked by path, log line and content, and Md5 gets its digest
// from the shell, independently of the storage code.
std::string Md5(const std::string& path)
{
    return RunCommand("md5sum < '" + path + "' | cut -d' ' -f1");
}

bool Exists(const std::string& path)
{
    return std::filesystem::exists(path);
}

// Builds a 16-byte image that passes validation. The sector count is copied in host byte order to
// bytes 8 to 11, so on a little-endian machine 300 is stored as 2C 01 00 00.
std::string FsPar(uint32_t sectors)
{
    std::string s(16, '\0');
    s[0] = 3;
    // Read low byte first, 00 10 in bytes 4 and 5 is 0x1000, which is 4096.
    s[5] = 0x10; // 4096-byte sectors
    std::memcpy(&s[8], &sectors, 4);
    return s;
}
} // namespace

TEST(CBackupContainer, ReadOnlyTakesTheNewestGoodBackupAndChangesNothing)
{
    TempDir dir;
    WriteFileText(dir.File("fs.par"), "bad");
    WriteFileText(dir.File("fs.par.100.bck"), FsPar(300));
    // The newest backup is one byte short, so the choice has to fall back to the older 100 instead
    // of going by the number in the name alone.
    WriteFileText(dir.File("fs.par.200.bck"), FsPar(500).substr(0, 15));
    // The folder is hashed before Resolve, so the last check catches a repair, a deletion or a new
    // file made by a read-only call.
    const auto before = LoopFixture::HashFolder(dir.Path());
    CFS_PAR_BackupContainer container;
    ASSERT_EQ(container.Init(dir.File("fs.par"), std::nullopt, false), 0);
    std::string used;
    ASSERT_EQ(container.Resolve(used, false), 0);
    EXPECT_EQ(used, dir.File("fs.par.100.bck"));
    EXPECT_EQ(container.GetSectorCount(), 300u);
    EXPECT_TRUE(TestLog().Contains("FS> File integrity: " + dir.File("fs.par.200.bck") +
                                   " has incorrent length - is 15, should be 16"));
    EXPECT_EQ(LoopFixture::HashFolder(dir.Path()), before);
}

TEST(CBackupContainer, WritableCopiesTheGoodBackupOverThePrimary)
{
    TempDir dir;
    WriteFileText(dir.File("fs.par"), "bad");
    WriteFileText(dir.File("fs.par.100.bck"), FsPar(300));
    WriteFileText(dir.File("fs.par.200.bck"), FsPar(500).substr(0, 15));
    // The digest is taken now because a writable Resolve removes this backup.
    const std::string good = Md5(dir.File("fs.par.100.bck"));
    CFS_PAR_BackupContainer container;
    ASSERT_EQ(container.Init(dir.File("fs.par"), std::nullopt, false), 0);
    std::string used;
    ASSERT_EQ(container.Resolve(used, true), 0);
    EXPECT_EQ(used, dir.File("fs.par"));
    EXPECT_EQ(Md5(dir.File("fs.par")), good);
    // Both backups go after the repair: the one that was copied and the damaged newer one.
    EXPECT_FALSE(Exists(dir.File("fs.par.100.bck")));
    EXPECT_FALSE(Exists(dir.File("fs.par.200.bck")));
}

TEST(CBackupContainer, PrimaryAndCopiesUnderABackupRoot)
{
    // In the second row both copies are good, which fixes the order: the snapshot is preferred to
    // the mirror.
    const struct
    {
        const char* name;
        bool primaryGood, snapshotGood, mirrorGood, writable;
        const char* expectUsed; // "primary", "snapshot", "mirror", or "" for failure
    } rows[] = {
        {"good primary", true, false, false, false, "primary"},
        {"bad primary, good snapshot", false, true, true, false, "snapshot"},
        {"bad primary, good mirror", false, false, true, false, "mirror"},
        {"nothing good", false, false, false, false, ""},
        {"writable restores from the mirror", false, false, true, true, "primary"},
        {"writable restores from the snapshot", false, true, false, true, "primary"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        TempDir dir, root;
        const std::string loop = dir.Path() + "/loop1";
        std::filesystem::create_directories(loop);
        const std::string good(512, 'x');
        // The five bytes of the bad primary fail the expected size of 512; the content plays no
        // part in these rows.
        WriteFileText(loop + "/loopcursor.par", row.primaryGood ? good : "short");
        // The mirror repeats the whole absolute loop path below the root, so joining the two
        // strings is enough.
        const std::string mirrorDir = root.Path() + loop;
        std::filesystem::create_directories(mirrorDir + "/snapshot");
        if (row.mirrorGood)
            WriteFileText(mirrorDir + "/loopcursor.par", good);
        if (row.snapshotGood)
            WriteFileText(mirrorDir + "/snapshot/loopcursor.par", good);
        CFileBySizeBackupContainer container;
        container.SetExpectedSize(512);
        ASSERT_EQ(container.Init(loop + "/loopcursor.par", root.Path(), false), 0);
        EXPECT_EQ(container.GetMirrorPath(), mirrorDir + "/loopcursor.par");
        std::string used;
        const int result = container.Resolve(used, row.writable);
        const std::string expect = row.expectUsed;
        if (expect.empty())
        {
            EXPECT_EQ(result, kStorageFail);
            EXPECT_TRUE(TestLog().Contains("BCK> File " + loop + "/loopcursor.par nor its backup from " + mirrorDir +
                                           "/loopcursor.par can be validated."));
            // After a failure there is no chosen file to compare, so the remaining checks are
            // skipped.
            continue;
        }
        ASSERT_EQ(result, 0);
        if (expect == "primary")
            EXPECT_EQ(used, loop + "/loopcursor.par");
        else if (expect == "snapshot")
            EXPECT_EQ(used, mirrorDir + "/snapshot/loopcursor.par");
        else
            EXPECT_EQ(used, mirrorDir + "/loopcursor.par");
        EXPECT_EQ(ReadFileText(used), good);
        // A writable resolve must also leave a good mirror. In the snapshot row no mirror file
        // existed before, so it has to be created from the good data.
        if (row.writable)
            EXPECT_EQ(ReadFileText(mirrorDir + "/loopcursor.par"), good);
    }
}

TEST(CBackupContainer, CorruptedRecordFileIsRefused)
{
    TempDir dir;
    // The length is right for 10 records, so the first Resolve gets past the size and fails on the
    // content.
    std::string bytes(CObjCache<CSectorData>::FileLengthFor(10), '\0');
    // Records are 25 bytes long after a 4-byte header, so record 3 starts at byte 4 + 75 = 79.
    bytes[4 + 3 * 25] = 2; // record 3: written mark 2
    WriteFileText(dir.File("secdat.bin"), bytes);
    CObjCacheBackupContainer<CSectorData> container;
    container.SetExpectedRecordCount(10);
    ASSERT_EQ(container.Init(dir.File("secdat.bin"), std::nullopt, false), 0);
    std::string used;
    EXPECT_EQ(container.Resolve(used, false), kStorageFail);
    EXPECT_TRUE(TestLog().Contains("FS> File integrity: " + dir.File("secdat.bin") +
                                   " not validated, because it is corrupted!"));
    container.SetExpectedRecordCount(20000); // length no longer fits
    EXPECT_EQ(container.Resolve(used, false), kStorageFail);
    EXPECT_TRUE(TestLog().Contains("FS> File integrity: " + dir.File("secdat.bin") +
                                   " not validated, because it cannot be attached!"));
}

TEST(CBackupContainer, MissingFiles)
{
    TempDir dir;
    CFileBackupContainer container;
    ASSERT_EQ(container.Init(dir.File("mddata.sdb"), std::nullopt, false), 0);
    std::string used;
    EXPECT_EQ(container.Resolve(used, false), kStorageFail);
    EXPECT_TRUE(TestLog().Contains("File integrity: " + dir.File("mddata.sdb") + " cannot be open!"));
    // A new loop may lack its control files: the primary path is used.
    ASSERT_EQ(container.Init(dir.File("mddata.sdb"), std::nullopt, true), 0);
    ASSERT_EQ(container.Resolve(used, false), 0);
    EXPECT_EQ(used, dir.File("mddata.sdb"));
    // An empty path is already refused by Init, before there is anything to resolve.
    EXPECT_EQ(container.Init("", std::nullopt, false), kStorageFail);
}

TEST(CBackupContainer, RelativePathsAndBackupNames)
{
    CFileBackupContainer container;
    // The last argument is a base folder put in front of a relative path.
    ASSERT_EQ(container.Init("loop1/fs.par", std::nullopt, false, "/data/loops/"), 0);
    EXPECT_EQ(container.GetRequestedPath(), "/data/loops/loop1/fs.par");
    EXPECT_EQ(container.MakeBackupName(1614834367), "/data/loops/loop1/fs.par.1614834367.bck");
    // An absolute path ignores the base. The root's trailing slash must not be doubled in the
    // mirror path, and the snapshot folder goes just before the file name.
    ASSERT_EQ(container.Init("/abs/loop1/fs.par", std::string("/backup/"), false, "/data/"), 0);
    EXPECT_EQ(container.GetRequestedPath(), "/abs/loop1/fs.par");
    EXPECT_EQ(container.GetMirrorPath(), "/backup/abs/loop1/fs.par");
    EXPECT_EQ(container.GetSnapshotPath(), "/backup/abs/loop1/snapshot/fs.par");
}

TEST(CopyFileWriteThrough, CopiesAcrossPiecesAndRefusesMissingSource)
{
    TempDir dir;
    // The odd 17 bytes make the copy end on a partial piece rather than on a round length.
    std::string big(3 * 1048576 + 17, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 13);
    WriteFileText(dir.File("a"), big);
    ASSERT_TRUE(CopyFileWriteThrough(dir.File("a"), dir.File("b")));
    EXPECT_EQ(Md5(dir.File("a")), Md5(dir.File("b")));
    EXPECT_FALSE(CopyFileWriteThrough(dir.File("none"), dir.File("c")));
    // A failed copy must not leave an empty destination behind.
    EXPECT_FALSE(Exists(dir.File("c")));
}
