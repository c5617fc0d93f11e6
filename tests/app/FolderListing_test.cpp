// Reading folders for the resource views: the recording files of a folder
// in their groups, subfolders with their loop mark, unreadable folders and
// paging, over temporary folders; `ls -U` (directory order) is the oracle
// of the file system's order.
#include "app/FolderListing.h"

#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
namespace fs = std::filesystem;

// One byte is enough, because the tests here tell files apart by name and folder, not by content.
void Touch(const std::string& path)
{
    WriteFileText(path, "x");
}

// The names of a folder in the order the file system returns them.
std::vector<std::string> DirectoryOrder(const std::string& dir)
{
    // -U leaves the entries unsorted, -1 puts one name on a line, and -A adds dot names without
    // "." and "..". The quotes keep blanks in the path together, so dir itself must not contain a
    // single quote.
    std::istringstream lines(RunCommand("ls -U1A '" + dir + "'"));
    std::vector<std::string> names;
    for (std::string line; std::getline(lines, line);)
        names.push_back(line);
    return names;
}

// The sequence comes from order, and wanted is a plain membership filter. With order c, a, b and
// wanted {a, c} the result is c, a. A wanted name that is absent from order drops out silently.
std::vector<std::string> InOrder(const std::vector<std::string>& order, const std::set<std::string>& wanted)
{
    std::vector<std::string> out;
    for (const auto& name : order)
        if (wanted.count(name))
            out.push_back(name);
    return out;
}

// Joins the pages into one list, so callers can compare content without regard to paging. ok
// receives the return value of ListRecordingFiles, and pageSizes the length of each page in the
// order of arrival.
std::vector<std::string> ListAll(const std::string& dir, size_t page, bool* ok = nullptr,
                                 std::vector<size_t>* pageSizes = nullptr)
{
    std::vector<std::string> all;
    const bool result = ListRecordingFiles(dir, page,
                                           [&](std::vector<std::string>&& names)
                                           {
                                               if (pageSizes)
                                                   pageSizes->push_back(names.size());
                                               all.insert(all.end(), names.begin(), names.end());
                                               // True asks for the next page; PagesAndStop returns
                                               // false to end the listing early.
                                               return true;
                                           });
    if (ok)
        *ok = result;
    return all;
}

// The expected list is three runs, .rec, then .mkv, then .mbf, with the file system's own order
// kept inside each run.
TEST(FolderListing, GroupsByExtensionWithoutRegardToCase)
{
    QB_REQUIRE_TOOLS("ls");
    TempDir dir;
    // Four names must stay out: e.txt has another extension, f.mkv.bak ends in .bak, rec has no
    // dot, and i.mkvx merely begins like a known extension.
    for (const char* name : {"b.MKV", "a.rec", "c.Mbf", "d.REC", "e.txt", "f.mkv.bak", "g.Rec", "h.mbf",
                             "rec", "i.mkvx", "j.mKv"})
        Touch(dir.File(name));
    fs::create_directory(dir.File("folder.rec"));                    // a directory: never listed
    fs::create_symlink(dir.File("a.rec"), dir.File("link.mkv"));     // a link to a file: listed
    fs::create_symlink(dir.File("folder.rec"), dir.File("dir.mbf")); // a link to a directory: not listed
    fs::create_symlink(dir.File("gone"), dir.File("dangling.rec"));  // not a directory: listed
    // Read after the last entry is created, since adding an entry may change the order in which a
    // folder is returned.
    const auto order = DirectoryOrder(dir.Path());
    std::vector<std::string> expected = InOrder(order, {"a.rec", "d.REC", "g.Rec", "dangling.rec"});
    for (const auto& name : InOrder(order, {"b.MKV", "j.mKv", "link.mkv"}))
        expected.push_back(name);
    for (const auto& name : InOrder(order, {"c.Mbf", "h.mbf"}))
        expected.push_back(name);
    // Nine names are expected. Size 1 splits them all up, size 3 is too small for the four .rec
    // names, and 256 holds everything at once; the joined list must be the same for all three.
    for (size_t page : {1u, 3u, 256u})
    {
        SCOPED_TRACE(page);
        bool ok = false;
        EXPECT_EQ(ListAll(dir.Path(), page, &ok), expected);
        EXPECT_TRUE(ok);
    }
}

// 600 files in pages of 256 give 256 + 256 + 88. There are 300 files of either extension, so full
// pages also show that a page is not cut short where one group ends and the next begins.
TEST(FolderListing, PagesAndStop)
{
    TempDir dir;
    // Odd numbers become .rec and even ones .mkv, 300 of each.
    for (int i = 0; i < 600; ++i)
        Touch(dir.File("r" + std::to_string(i) + (i % 2 ? ".rec" : ".mkv")));
    std::vector<size_t> sizes;
    EXPECT_EQ(ListAll(dir.Path(), 256, nullptr, &sizes).size(), 600u);
    EXPECT_EQ(sizes, (std::vector<size_t>{256, 256, 88}));
    int pages = 0;
    // The callback returns true for page 1 (1 < 2) and false for page 2 (2 < 2), so four of the
    // six possible pages are not delivered. A stop asked for by the caller still counts as
    // success, and a trailing slash on the folder is accepted.
    EXPECT_TRUE(
        ListRecordingFiles(dir.Path() + "/", 100, [&](std::vector<std::string>&&) { return ++pages < 2; }));
    EXPECT_EQ(pages, 2);
}

// A folder that cannot be read must give false and no names, for recordings and subfolders alike,
// so callers can tell it from an empty folder.
TEST(FolderListing, UnreadableFoldersListNothing)
{
    TempDir dir;
    fs::create_directory(dir.File("locked"));
    // With a recording inside, an empty result for this folder comes from the missing permission
    // and not from an empty folder.
    Touch(dir.File("locked/a.rec"));
    Touch(dir.File("plain.rec"));
    struct Row
    {
        const char* name;
        std::string folder;
    };
    std::vector<Row> rows = {{"missing folder", dir.File("missing")},
                             // A file where a folder is expected cannot be read as one, even by root.
                             {"a file", dir.File("plain.rec")}};
    // Root reads a folder whatever its mode bits say, so this row would fail for root.
    if (geteuid() != 0)
    {
        chmod(dir.File("locked").c_str(), 0);
        rows.push_back({"no permission", dir.File("locked")});
    }
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // Starts as true, so the check below passes only if the listing reported the failure.
        bool ok = true;
        EXPECT_TRUE(ListAll(row.folder, 10, &ok).empty());
        EXPECT_FALSE(ok);
        std::vector<SubfolderEntry> subfolders;
        EXPECT_FALSE(ListSubfolders(row.folder, 10,
                                    [&](std::vector<SubfolderEntry>&& p)
                                    {
                                        subfolders.insert(subfolders.end(), p.begin(), p.end());
                                        return true;
                                    }));
        EXPECT_TRUE(subfolders.empty());
    }
    // Deleting the file inside needs write and search permission on its folder, so the mode is put
    // back for the clean-up. The checks above are EXPECT, not ASSERT, so a failed one does not
    // skip this line.
    chmod(dir.File("locked").c_str(), 0755);
}

// A subfolder is a loop when it holds a file named exactly loop.dat.
TEST(FolderListing, SubfoldersWithLoopMark)
{
    TempDir dir;
    fs::create_directory(dir.File("plain"));
    fs::create_directory(dir.File("loop"));
    Touch(dir.File("loop/loop.dat"));
    fs::create_directory(dir.File("LOOP2"));
    Touch(dir.File("LOOP2/LOOP.DAT")); // the name is exact: not a loop
    Touch(dir.File("file.rec"));
    // A link to a folder is listed under the link's own name, and the mark is looked up through
    // it, so "linked" counts as a loop too.
    fs::create_symlink(dir.File("loop"), dir.File("linked"));
    std::vector<SubfolderEntry> all;
    // Four subfolders with a page size of 2 need more than one page, so the order is checked
    // across a page boundary.
    ASSERT_TRUE(ListSubfolders(dir.Path(), 2,
                               [&](std::vector<SubfolderEntry>&& p)
                               {
                                   all.insert(all.end(), p.begin(), p.end());
                                   return true;
                               }));
    std::vector<std::string> names;
    std::set<std::string> loops;
    for (const auto& e : all)
    {
        names.push_back(e.name);
        if (e.isLoop)
            loops.insert(e.name);
    }
    // file.rec is missing from the wanted names because a plain file is not a subfolder.
    EXPECT_EQ(names, InOrder(DirectoryOrder(dir.Path()), {"plain", "loop", "LOOP2", "linked"}));
    EXPECT_EQ(loops, (std::set<std::string>{"loop", "linked"}));
}

TEST(FolderListing, DriveTypes)
{
    struct Row
    {
        const char* type;
        const char* device;
        EDriveType expected;
    };
    // The network rows have no local device at all, and the last two name a device that is not
    // expected to exist or is not a path. Those two must still come out as fixed drives.
    const Row rows[] = {{"iso9660", "/dev/sr0", kDriveCdRom},       {"udf", "/dev/sr0", kDriveCdRom},
                        {"nfs4", "server:/export", kDriveNetwork},  {"cifs", "//server/share", kDriveNetwork},
                        {"ext4", "/dev/nonexistent9", kDriveFixed}, {"overlay", "overlay", kDriveFixed}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.type);
        EXPECT_EQ(DriveTypeOf(row.type, row.device), row.expected);
    }
    bool root = false;
    // The drives depend on the machine that runs the test, so the loop checks rules that hold
    // anywhere instead of a fixed list.
    for (const DriveEntry& drive : ListDrives())
    {
        EXPECT_EQ(drive.root.back(), '/');
        // rfind with position 0 can match at the start alone, so a result of 0 means that the root
        // begins with /proc.
        EXPECT_NE(drive.root.rfind("/proc", 0), 0u);
        root = root || drive.root == "/";
    }
    EXPECT_TRUE(root);
}
} // namespace
