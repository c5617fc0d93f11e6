// Reading folders for the resource views: the recording files of a folder
// in the order the resource tree shows them, the subfolders of a folder
// with their loop-directory mark, and the mounted volumes that stand in for
// drives. Plain functions, safe on any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// Receives one page of results; false stops the listing.
template <class T> using ListingPage = std::function<bool(std::vector<T>&& page)>;

// The names of the entries of `folder` that are not directories and match
// "*.rec", "*.mkv" or "*.mbf" without regard to case: every ".rec" name
// first, then ".mkv", then ".mbf", each group in the order the file system
// returns them. Pages of at most `pageSize` names, in that order. False
// when the folder cannot be read (nothing is listed).
bool ListRecordingFiles(const std::string& folder, size_t pageSize, const ListingPage<std::string>& page);

struct SubfolderEntry
{
    std::string name;
    bool isLoop = false; // holds "loop.dat"
};
// The directories of `folder` but "." and "..", in the order the file
// system returns them. False when the folder cannot be read.
bool ListSubfolders(const std::string& folder, size_t pageSize, const ListingPage<SubfolderEntry>& page);

// Kinds of volume, as the browser's images number them.
enum EDriveType
{
    kDriveFixed = 3,
    kDriveCdRom = 4,
    kDriveNetwork = 5,
    kDriveRemovable = 6,
};
struct DriveEntry
{
    std::string root; // mount point, ending in "/"
    EDriveType type = kDriveFixed;
};
// Mounted volumes that hold files (no kernel pseudo file systems), in
// mount-point order.
std::vector<DriveEntry> ListDrives();
// The kind of a volume by its file-system type and device.
EDriveType DriveTypeOf(const std::string& fileSystemType, const std::string& device);
