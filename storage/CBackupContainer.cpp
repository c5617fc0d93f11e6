// Choosing, validating and repairing copies of a loop's control files.
#include "storage/CBackupContainer.h"

#include "base/CLCLogger.h"
#include "storage/CStoreFile.h"
#include "base/LCTime.h"
#include "base/StringUtils.h"
#include "storage/StorageErrors.h"

#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
constexpr int64_t kCopyPiece = 1048576;

bool FileExists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
} // namespace

// Copies through one buffer until a read returns 0, the only way to success, so an empty source
// gives an empty destination and true. A short write fails too, since the loop does not resume
// inside a piece.
bool CopyFileWriteThrough(const std::string& source, const std::string& destination)
{
    CStoreFile in;
    if (!in.Open(source, CSimpleFile::modeRead | CSimpleFile::shareDenyNone | CSimpleFile::osSequentialScan))
        return false;
    CStoreFile out;
    if (!out.Open(destination, CSimpleFile::modeWrite | CSimpleFile::modeCreate | CSimpleFile::shareDenyWrite |
                                   CSimpleFile::osWriteThrough))
        return false;
    std::vector<uint8_t> piece(kCopyPiece);
    for (;;)
    {
        const int64_t got = in.Read(piece.data(), kCopyPiece);
        if (got == 0)
            return true;
        if (got < 0 || out.Write(piece.data(), got) != got)
        {
            // Both files are closed before the partial destination goes, so that a later Resolve()
            // cannot find a cut-off copy among its candidates.
            in.Close();
            out.Close();
            unlink(destination.c_str());
            return false;
        }
    }
}

// Works out paths and opens no file; Resolve() relies on them, so this comes first. With root
// "/bak/" and path "/data/loop1/fs.par" the mirror is "/bak/data/loop1/fs.par" and the snapshot
// "/bak/data/loop1/snapshot/fs.par".
int CBackupContainer::Init(const std::string& requestedPath, const std::optional<std::string>& backupRoot,
                           bool mayBeMissing, const std::string& relativeBase)
{
    if (requestedPath.empty())
        return kStorageFail;
    std::string path = requestedPath;
    if (path[0] != '/')
    {
        std::error_code ec;
        path = relativeBase.empty() ? std::filesystem::absolute(path, ec).string() : JoinPath(relativeBase, path);
    }
    m_requestedPath = path;
    const size_t slash = path.find_last_of('/');
    // For a file directly under "/" this is empty. Adding "/" and the name still gives the right
    // path, and ListBackups() opens "/" instead.
    m_directory = path.substr(0, slash);
    m_fileName = path.substr(slash + 1);
    m_mayBeMissing = mayBeMissing;
    m_hasRoot = backupRoot.has_value();
    if (m_hasRoot)
    {
        m_backupRoot = *backupRoot;
        // The directory begins with "/" already, so the root's trailing slashes go. The size test
        // keeps a root of "/" from becoming empty.
        while (m_backupRoot.size() > 1 && m_backupRoot.back() == '/')
            m_backupRoot.pop_back();
        m_backupDirectory = m_backupRoot + m_directory;
        m_mirrorPath = m_backupDirectory + "/" + m_fileName;
        m_snapshotDirectory = m_backupDirectory + "/snapshot";
        m_snapshotPath = m_snapshotDirectory + "/" + m_fileName;
    }
    else
    {
        m_backupRoot.clear();
        m_backupDirectory.clear();
        m_mirrorPath.clear();
        m_snapshotDirectory.clear();
        m_snapshotPath.clear();
    }
    return 0;
}

// ListBackups() parses this form back, so the two must change together. Second 1000 for
// "/data/loop1/fs.par" gives "/data/loop1/fs.par.1000.bck".
std::string CBackupContainer::MakeBackupName(uint32_t unixSeconds) const
{
    return StringFormat("%s/%s.%u.bck", m_directory.c_str(), m_fileName.c_str(), unixSeconds);
}

void CBackupContainer::ListBackups()
{
    m_backups.clear();
    DIR* dir = opendir(m_directory.empty() ? "/" : m_directory.c_str());
    if (!dir)
        return;
    const std::string prefix = m_fileName + ".";
    const std::string suffix = ".bck";
    while (const dirent* entry = readdir(dir))
    {
        const std::string name = entry->d_name;
        // The length test keeps prefix and suffix from overlapping. For a file "fs", the name
        // "fs.bck" matches both "fs." and ".bck", yet its middle part would have 6 - 3 - 4
        // characters, less than none.
        if (name.size() < prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        const std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
        // The map sorts by this number, so its last entry is the newest backup. Text without a
        // leading number gives 0 and sorts as the oldest.
        const uint32_t number = static_cast<uint32_t>(std::strtoul(middle.c_str(), nullptr, 10));
        m_backups[number] = m_directory + "/" + name;
    }
    closedir(dir);
}

void CBackupContainer::DeleteBackups(const std::string* keep)
{
    for (const auto& [number, path] : m_backups)
        if (!keep || path != *keep)
            unlink(path.c_str());
}

void CBackupContainer::DeleteSnapshot()
{
    if (!m_snapshotPath.empty())
        unlink(m_snapshotPath.c_str());
}

// Copies m_usedPath, so Resolve() must have recorded its choice before. The snapshot goes only
// once the new mirror is complete. Without a root there is nothing to do, which counts as success.
bool CBackupContainer::RefreshMirror()
{
    if (!m_hasRoot)
        return true;
    CreateDirectoryPath(m_backupDirectory);
    if (!CopyFileWriteThrough(m_usedPath, m_mirrorPath))
        return false;
    DeleteSnapshot();
    return true;
}

// Takes the first good copy in a fixed order: backups from the newest, the requested file, the
// snapshot, the mirror. A backup comes before the requested file because a fresh one is written
// when that file cannot be, and is then the copy in use.
int CBackupContainer::Resolve(std::string& usedPath, bool writable)
{
    const std::string fresh = MakeBackupName(static_cast<uint32_t>(FileTimeToUnixTime(GetSystemFileTime())));
    m_backups.clear();
    auto use = [&](const std::string& path) {
        m_usedPath = path;
        usedPath = path;
        return 0;
    };
    // Returned before any copy is looked at: for such a file absence is a valid state, and nothing
    // is restored.
    if (m_mayBeMissing && !FileExists(m_requestedPath))
        return use(m_requestedPath);

    ListBackups();
    for (auto it = m_backups.rbegin(); it != m_backups.rend(); ++it)
    {
        if (!Validate(it->second, writable))
            continue;
        if (!writable)
            return use(it->second);
        // If the requested file can be rewritten, the backups are no longer needed and go. If not,
        // this backup becomes the file in use and just the others are deleted.
        if (CopyFileWriteThrough(it->second, m_requestedPath))
        {
            DeleteBackups(nullptr);
            use(m_requestedPath);
        }
        else
        {
            const std::string keep = it->second;
            DeleteBackups(&keep);
            use(keep);
        }
        RefreshMirror();
        return 0;
    }
    if (writable)
        DeleteBackups(nullptr);

    if (Validate(m_requestedPath, writable))
    {
        use(m_requestedPath);
        if (writable)
            RefreshMirror();
        return 0;
    }
    // Good for reading but not for writing: a copy under the fresh name takes its place, and the
    // next Resolve() meets it as a backup.
    if (writable && Validate(m_requestedPath, false) && CopyFileWriteThrough(m_requestedPath, fresh))
    {
        use(fresh);
        RefreshMirror();
        return 0;
    }
    if (!m_hasRoot)
        return kStorageFail;
    if (Validate(m_snapshotPath, false))
    {
        if (!writable)
            return use(m_snapshotPath);
        for (const std::string& target : {m_requestedPath, fresh})
        {
            if (CopyFileWriteThrough(m_snapshotPath, target))
            {
                use(target);
                // The snapshot stays until the mirror has the same content, so a failed copy here
                // leaves it for the next resolve.
                if (CopyFileWriteThrough(target, m_mirrorPath))
                    DeleteSnapshot();
                return 0;
            }
        }
    }
    if (!Validate(m_mirrorPath, false))
    {
        AppLog().Log(LogLevel::Error, "BCK> File %s nor its backup from %s can be validated.",
                     m_requestedPath.c_str(), m_mirrorPath.c_str());
        return kStorageFail;
    }
    if (!writable)
        return use(m_mirrorPath);
    for (const std::string& target : {m_requestedPath, fresh})
    {
        if (CopyFileWriteThrough(m_mirrorPath, target))
        {
            DeleteSnapshot();
            return use(target);
        }
    }
    AppLog().Log(
        LogLevel::Error,
        "BCK> File %s can neither be vailidated in original location, nor can be copied from the backup.",
        m_requestedPath.c_str());
    return kStorageFail;
}

int64_t CBackupContainer::OpenedLength(const std::string& path, bool writable, bool* opened)
{
    CStoreFile file;
    *opened = file.Open(path, (writable ? CSimpleFile::modeReadWrite : CSimpleFile::modeRead) |
                                  CSimpleFile::shareDenyNone);
    return *opened ? file.GetLength() : -1;
}

bool CFileBackupContainer::Validate(const std::string& path, bool writable)
{
    bool opened = false;
    OpenedLength(path, writable, &opened);
    if (!opened)
        AppLog().Log(LogLevel::Error, "File integrity: %s cannot be open!", path.c_str());
    return opened;
}

bool CFileBySizeBackupContainer::Validate(const std::string& path, bool writable)
{
    bool opened = false;
    const int64_t length = OpenedLength(path, writable, &opened);
    if (!opened)
    {
        AppLog().Log(LogLevel::Error, "File integrity: %s cannot be open!", path.c_str());
        return false;
    }
    // The expected size starts at 0, so before SetExpectedSize() is called only an empty file
    // passes.
    if (length != m_expectedSize)
    {
        AppLog().Log(LogLevel::Error, "File integrity: %s has incorrect length - is %d, should be %d",
                     path.c_str(), static_cast<int>(length), static_cast<int>(m_expectedSize));
        return false;
    }
    return true;
}

bool CFS_PAR_BackupContainer::Validate(const std::string& path, bool writable)
{
    CStoreFile file;
    if (!file.Open(path, (writable ? CSimpleFile::modeReadWrite : CSimpleFile::modeRead) | CSimpleFile::shareDenyNone))
    {
        AppLog().Log(LogLevel::Error, "FS> File integrity: %s cannot be open!", path.c_str());
        return false;
    }
    const int64_t length = file.GetLength();
    if (length != kFsParBytes)
    {
        AppLog().Log(LogLevel::Error, "FS> File integrity: %s has incorrent length - is %d, should be %d",
                     path.c_str(), static_cast<int>(length), static_cast<int>(kFsParBytes));
        return false;
    }
    uint32_t words[4];
    if (file.ReadAt(0, words, kFsParBytes) != kFsParBytes)
    {
        AppLog().Log(LogLevel::Error, "FS> File integrity: %s cannot be read", path.c_str());
        return false;
    }
    // The third 32-bit word, bytes 8 to 11. It is set only here, so a rejected candidate leaves
    // the earlier count in place.
    m_sectorCount = words[2];
    return true;
}

template <class T>
bool CObjCacheBackupContainer<T>::Validate(const std::string& path, bool writable)
{
    // Dropped first, so that no failing path leaves the result of an earlier candidate behind.
    m_validation.reset();
    bool opened = false;
    const int64_t length = OpenedLength(path, writable, &opened);
    if (!opened || (m_recordCount != 0 && static_cast<uint64_t>(length) != CObjCache<T>::FileLengthFor(m_recordCount)))
    {
        AppLog().Log(LogLevel::Error, "FS> File integrity: %s not validated, because it cannot be attached!",
                     path.c_str());
        return false;
    }
    const int result = m_cache.Attach(path, false, false, m_recordCount);
    // Detached before the result is looked at, so that on both paths the cache is free for the
    // next candidate.
    m_cache.Detach();
    if (result != 0)
    {
        AppLog().Log(LogLevel::Error, "FS> File integrity: %s not validated, because it is corrupted!",
                     path.c_str());
        return false;
    }
    // With a record count of 0 nothing is kept, and GetValidation() is empty even after a success.
    if (m_recordCount != 0)
        m_validation = m_cache.GetLastValidation();
    return true;
}

template class CObjCacheBackupContainer<CSectorData>;
template class CObjCacheBackupContainer<CSectorRef>;
