// Backup containers of the control files of a loop directory. Each knows
// where copies of its file may lie -- time-stamped backups beside it
// ("<name>.<seconds since 1970>.bck"), a mirror under an optional backup
// root and a snapshot copy beside the mirror -- how to tell a good copy
// from a bad one, and which copy to use. A read-only resolve only chooses;
// a writable one also repairs the primary file and refreshes the mirror.
//
// Threads: a container is used by the one thread that opens the loop.
#pragma once

#include "storage/CObjCache.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

// Copies in 1 MiB pieces with write-through. False when an open fails, or
// (after deleting the destination) when a read or write fails.
bool CopyFileWriteThrough(const std::string& source, const std::string& destination);

class CBackupContainer
{
public:
    CBackupContainer() = default;
    virtual ~CBackupContainer() = default;
    CBackupContainer(const CBackupContainer&) = delete;
    CBackupContainer& operator=(const CBackupContainer&) = delete;

    // E_FAIL without a path, else 0. A relative path is taken relative to
    // `relativeBase` (the loop directory's parent for the file system's
    // containers; the current directory when empty).
    int Init(const std::string& requestedPath, const std::optional<std::string>& backupRoot, bool mayBeMissing,
             const std::string& relativeBase = std::string());
    // 0 with the path of the copy to use, or E_FAIL when no good copy exists.
    int Resolve(std::string& usedPath, bool writable);
    // Deletes every listed time-stamped backup except `keep`.
    void DeleteBackups(const std::string* keep);
    void DeleteSnapshot();

    // True when the file at `path` is a good copy.
    virtual bool Validate(const std::string& path, bool writable) = 0;

    const std::string& GetRequestedPath() const { return m_requestedPath; }
    const std::string& GetUsedPath() const { return m_usedPath; }
    const std::string& GetMirrorPath() const { return m_mirrorPath; }
    const std::string& GetSnapshotPath() const { return m_snapshotPath; }
    // The name a time-stamped backup made at `unixSeconds` would get.
    std::string MakeBackupName(uint32_t unixSeconds) const;

protected:
    // Opens the file as every validation does: read, or read-write when
    // writable, sharing reads and writes, existing file only. -1 on failure.
    static int64_t OpenedLength(const std::string& path, bool writable, bool* opened);

private:
    void ListBackups();
    bool RefreshMirror();

    std::string m_requestedPath;
    std::string m_usedPath;
    std::string m_fileName;
    std::string m_directory; // everything before the last "/"
    std::string m_backupDirectory;
    std::string m_mirrorPath;
    std::string m_snapshotDirectory;
    std::string m_snapshotPath;
    std::string m_backupRoot;
    bool m_hasRoot = false;
    bool m_mayBeMissing = false;
    std::map<uint32_t, std::string> m_backups; // number to path
};

// Good when the file opens.
class CFileBackupContainer : public CBackupContainer
{
public:
    bool Validate(const std::string& path, bool writable) override;
};

// Good when the file opens and has the expected length.
class CFileBySizeBackupContainer : public CBackupContainer
{
public:
    void SetExpectedSize(int64_t size) { m_expectedSize = size; }
    bool Validate(const std::string& path, bool writable) override;

private:
    int64_t m_expectedSize = 0;
};

// "fs.par": good when exactly 16 bytes can be read; keeps the sector count
// of the last one accepted.
class CFS_PAR_BackupContainer : public CBackupContainer
{
public:
    static constexpr int64_t kFsParBytes = 16;
    bool Validate(const std::string& path, bool writable) override;
    uint32_t GetSectorCount() const { return m_sectorCount; }

private:
    uint32_t m_sectorCount = 0;
};

// "secdat.bin" / "secref.bin": good when the length fits the expected
// record count (0: no length test) and every record is valid.
template <class T>
class CObjCacheBackupContainer : public CBackupContainer
{
public:
    void SetExpectedRecordCount(uint32_t count) { m_recordCount = count; }
    bool Validate(const std::string& path, bool writable) override;
    // What the last validation saw of the file it passed; empty when the
    // last one failed. The file system hands it to its own cache's attach,
    // so that a loop's sector tables are read once when it opens.
    const std::optional<SObjCacheValidation>& GetValidation() const { return m_validation; }

private:
    uint32_t m_recordCount = 0;
    CObjCache<T> m_cache;
    std::optional<SObjCacheValidation> m_validation;
};

extern template class CObjCacheBackupContainer<CSectorData>;
extern template class CObjCacheBackupContainer<CSectorRef>;
