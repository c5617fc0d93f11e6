// Reading folders for the resource views.
#include "app/FolderListing.h"

#include "storage/CMFCRecordings.h"

#include <QStorageInfo>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <set>
#include <strings.h>
#include <sys/stat.h>

namespace
{
// Lets unique_ptr close the folder on every way out, the early returns included.
struct DirCloser
{
    void operator()(DIR* dir) const { closedir(dir); }
};

// Lets callers append an entry's name directly. An empty folder name becomes "/", the root.
std::string WithSlash(const std::string& folder)
{
    return !folder.empty() && folder.back() == '/' ? folder : folder + "/";
}

// True when the entry is a directory, following symbolic links.
bool IsDirectory(const std::string& folder, const dirent* entry)
{
    if (entry->d_type == DT_DIR)
        return true;
    // Some file systems report no type, and a link says nothing about its target; just these two
    // cases cost a stat() call.
    if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN)
        return false;
    struct stat st
    {
    };
    // stat() follows the link. A broken link fails here and counts as no directory.
    return stat((folder + entry->d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// 0 ".rec", 1 ".mkv", 2 ".mbf", -1 none; without regard to case.
int RecordingGroup(const char* name)
{
    // Compares the last four characters: "clip.MKV" has its dot at index 4 of 8 and gives 1. A
    // name shorter than four cannot hold dot and extension.
    const size_t length = std::strlen(name);
    if (length < 4 || name[length - 4] != '.')
        return -1;
    static const char* const kExtensions[] = {"rec", "mkv", "mbf"};
    for (int i = 0; i < 3; ++i)
        if (strcasecmp(name + length - 3, kExtensions[i]) == 0)
            return i;
    return -1;
}

// Hands the collected entries to the receiver and returns its answer, where false means stop. With
// nothing collected the receiver is not called, so an empty folder produces no page.
template <class T> bool Flush(std::vector<T>& pending, const ListingPage<T>& page)
{
    if (pending.empty())
        return true;
    // The swap leaves `pending` empty and ready for the next page.
    std::vector<T> out;
    out.swap(pending);
    return page(std::move(out));
}
} // namespace

// False means that the folder could not be opened. A receiver that stops the listing early still
// gets true.
bool ListRecordingFiles(const std::string& folderIn, size_t pageSize, const ListingPage<std::string>& page)
{
    const std::string folder = WithSlash(folderIn);
    std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
    if (!dir)
        return false;
    // A size of 0 would otherwise count as full at once; it is treated as pages of one.
    pageSize = std::max<size_t>(pageSize, 1);
    // ".rec" names go out as they are found; the others wait for the end.
    std::vector<std::string> pending;
    // Index 0 holds the ".mkv" names and 1 the ".mbf" names, that is, the group less one.
    std::vector<std::string> later[2];
    while (const dirent* entry = readdir(dir.get()))
    {
        const int group = RecordingGroup(entry->d_name);
        // The name is tested first, so that the possible stat() is spent only on names with a
        // recording's extension.
        if (group < 0 || IsDirectory(folder, entry))
            continue;
        if (group > 0)
        {
            later[group - 1].emplace_back(entry->d_name);
            continue;
        }
        pending.emplace_back(entry->d_name);
        if (pending.size() >= pageSize && !Flush(pending, page))
            return true;
    }
    // Goes on filling the page the ".rec" names began, so one page may hold several kinds. Within
    // a kind the names keep the folder's own order, unsorted.
    for (auto& group : later)
        for (std::string& name : group)
        {
            pending.push_back(std::move(name));
            if (pending.size() >= pageSize && !Flush(pending, page))
                return true;
        }
    // The last, partly filled page. Its answer no longer matters, as nothing follows.
    Flush(pending, page);
    return true;
}

// Pages and return value work as in ListRecordingFiles.
bool ListSubfolders(const std::string& folderIn, size_t pageSize, const ListingPage<SubfolderEntry>& page)
{
    const std::string folder = WithSlash(folderIn);
    std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
    if (!dir)
        return false;
    pageSize = std::max<size_t>(pageSize, 1);
    std::vector<SubfolderEntry> pending;
    while (const dirent* entry = readdir(dir.get()))
    {
        // "." and ".." are directories too and would lead a tree view back to itself or its
        // parent.
        if (!std::strcmp(entry->d_name, ".") || !std::strcmp(entry->d_name, "..") ||
            !IsDirectory(folder, entry))
            continue;
        pending.push_back({entry->d_name, CMFCRecordings::IsLoopDirectoryIn(folder, entry->d_name)});
        if (pending.size() >= pageSize && !Flush(pending, page))
            return true;
    }
    Flush(pending, page);
    return true;
}

// The file system type decides first; the device is looked at only if that type is neither optical
// nor a network one.
EDriveType DriveTypeOf(const std::string& type, const std::string& device)
{
    static const std::set<std::string> kOptical = {"iso9660", "udf"};
    static const std::set<std::string> kNetwork = {"nfs",        "nfs4", "cifs", "smb3", "smbfs", "sshfs",
                                                   "fuse.sshfs", "9p",   "afs",  "ceph", "davfs"};
    if (kOptical.count(type))
        return kDriveCdRom;
    if (kNetwork.count(type))
        return kDriveNetwork;
    // /dev/sdb1 -> /sys/block/sdb/removable
    if (device.rfind("/dev/", 0) == 0)
    {
        std::string name = device.substr(5);
        while (!name.empty() && std::isdigit(static_cast<unsigned char>(name.back())))
            name.pop_back();
        // The kernel keeps this flag for the whole disk, hence the partition number cut off above.
        // If the file cannot be read, the drive counts as fixed.
        std::ifstream flag("/sys/block/" + name + "/removable");
        int removable = 0;
        if (flag >> removable && removable == 1)
            return kDriveRemovable;
    }
    return kDriveFixed;
}

std::vector<DriveEntry> ListDrives()
{
    // File systems without a disk of their own behind them, or mounted images, which would only
    // clutter the list of drives.
    static const std::set<std::string> kPseudo = {
        "proc",        "sysfs",   "devtmpfs", "devpts",    "cgroup",   "cgroup2",    "securityfs", "pstore",
        "debugfs",     "tracefs", "mqueue",   "hugetlbfs", "bpf",      "fusectl",    "configfs",   "autofs",
        "binfmt_misc", "tmpfs",   "ramfs",    "nsfs",      "efivarfs", "rpc_pipefs", "squashfs"};
    std::vector<DriveEntry> drives;
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes())
    {
        if (!volume.isValid() || !volume.isReady())
            continue;
        const std::string type = volume.fileSystemType().toStdString();
        if (kPseudo.count(type))
            continue;
        drives.push_back(
            {WithSlash(volume.rootPath().toStdString()), DriveTypeOf(type, volume.device().toStdString())});
    }
    // Sorting also brings equal roots together, which std::unique needs: it drops only neighbours.
    // A root mounted more than once is thus listed once.
    std::sort(drives.begin(), drives.end(),
              [](const DriveEntry& a, const DriveEntry& b) { return a.root < b.root; });
    drives.erase(std::unique(drives.begin(), drives.end(),
                             [](const DriveEntry& a, const DriveEntry& b) { return a.root == b.root; }),
                 drives.end());
    return drives;
}
