// The loop directory on disk: setting the directory and the sector store,
// resolving the control files, "fs.par", the loop cursor, the open marker
// and whole-sector reads and writes of "loop.dat".
#include "storage/CMetaFileSystem2.h"

#include "base/CLCLogger.h"
#include "base/LCTime.h"
#include "base/StringUtils.h"
#include "storage/ScrambleBuffer.h"
#include "storage/StorageErrors.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

// The order is shared with the file index constants, with m_resolvedPaths and with the container
// array in CheckFileIntegrity. A change here has to be made in all of them.
const char* const CMetaFileSystem2::kControlFileNames[kControlFileCount] = {
    "fs.par", "loopcursor.par", "secdat.bin", "secref.bin", "fsdata.sdb", "mddata.sdb"};

namespace
{
bool PathExists(const std::string& path)
{
    // Any failure of stat, a denied directory included, counts as absent.
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}
} // namespace

CMetaFileSystem2::CMetaFileSystem2() : m_catalogueContainer(2)
{
    // The cursor file has a fixed size, so its container can be told at once. The sector tables
    // get their expected size only in CheckFileIntegrity, when the sector count is known.
    m_loopCursorContainer.SetExpectedSize(kLoopCursorBytes);
}

CMetaFileSystem2::~CMetaFileSystem2()
{
    // The worker goes first: nothing it uses may be closed under it.
    m_stopping = true;
    Stop();
    FreeWriteBuffer();
    m_motion.Close();
    m_chains.Clear();
    m_catalogue.Close();
    CloseSectorStore();
    // The cursor file is used under this lock by WriteLoopCursor and SyncLoopCursor, so it is
    // closed under it as well.
    std::scoped_lock lock(m_cursorFileLock);
    m_loopCursorFile.Close();
}

void CMetaFileSystem2::OnMemAllocError(const char* text)
{
    // The text is passed as an argument and not as the format, so a percent sign in a file name
    // does no harm.
    if (text)
        AppLog().Log(LogLevel::Critical, "%s", text);
}

std::string CMetaFileSystem2::StorePath() const
{
    return JoinPath(m_loopDirectory, m_loopFileName);
}

// Gives the plain path in the loop directory until CheckFileIntegrity has chosen a file, and
// afterwards the chosen one, which may be a backup. A name that is not a control file gives an
// empty string.
std::string CMetaFileSystem2::GetResolvedPath(const std::string& controlFile) const
{
    for (int i = 0; i < kControlFileCount; ++i)
        if (controlFile == kControlFileNames[i])
            return m_resolvedPaths[i].empty() ? JoinPath(m_loopDirectory, controlFile) : m_resolvedPaths[i];
    return std::string();
}

// Only records the settings and does not check that the directory exists. It must come before
// SetLoopFile, which builds its path and picks its open mode from them.
int CMetaFileSystem2::SetLoopDirectory(const std::string& path, const std::optional<std::string>& backupRoot,
                                       bool writable)
{
    std::error_code ec;
    // Made absolute so that a later change of the working directory does not move the loop. An
    // empty path stays empty, and a path that cannot be converted is kept as given.
    std::string absolute = path.empty() ? path : std::filesystem::absolute(path, ec).string();
    if (ec)
        absolute = path;
    m_loopDirectory = absolute;
    // Kept apart from the string, so that no backup root and an empty one remain different cases
    // for CheckFileIntegrity.
    m_hasBackupRoot = backupRoot.has_value();
    m_backupRoot = m_hasBackupRoot ? *backupRoot : std::string();
    m_writable = writable;
    m_directorySet = true;
    return 0;
}

// Decides whether the loop is new and, on request, gives an empty store its full size. The store
// is closed again on return; OpenSectorStore opens it for use.
int CMetaFileSystem2::SetLoopFile(const std::string& name, bool preallocate, uint64_t size, bool mustExist,
                                  std::string* errorText)
{
    if (name.empty())
        return kStorageBadArgument;
    m_loopFileName = name;
    const std::string path = StorePath();
    // The callers build the text before this closes the file, so it holds the error number of the
    // call that failed.
    auto fail = [&](CStoreFile& file, const std::string& text) {
        if (errorText)
            *errorText = text;
        file.Close();
        return kStorageSystemCallFailed;
    };

    CStoreFile file;
    // A read-only loop only looks at the store; a writable one takes it
    // for itself so that a second writer cannot open it.
    const bool opened = m_writable
                            ? file.Open(path, CSimpleFile::modeReadWrite | CSimpleFile::shareExclusive)
                            : file.Open(path, CSimpleFile::modeRead | CSimpleFile::shareDenyNone);
    if (!opened)
    {
        // CheckFileIntegrity reads this flag later to choose between the caller's sector count and
        // the stored one. A read-only loop never creates a store and stops here.
        m_isNew = true;
        if (mustExist || !m_writable)
            return kStorageNotFound;
        // modeNoTruncate matters because the first open may have failed for a reason other than a
        // missing file: existing contents are then kept.
        if (!file.Open(path, CSimpleFile::modeReadWrite | CSimpleFile::modeCreate | CSimpleFile::modeNoTruncate |
                                 CSimpleFile::shareExclusive))
            return kStorageNotFound;
    }
    else
    {
        m_isNew = false;
    }
    const int64_t length = file.GetLength();
    if (length < 0)
        return fail(file, StringFormat("GetFileSize failed! dwError=%u", static_cast<unsigned>(file.GetLastError())));
    // A store that already holds bytes is never resized or zeroed, whatever the caller asked for.
    if (length > 0)
        preallocate = false;
    if (!preallocate)
    {
        file.Close();
        return 0;
    }
    // An empty store can only be laid out with a known size.
    if (size == 0)
    {
        file.Close();
        return kStorageNotFormatted;
    }
    if (!file.SetLength(static_cast<int64_t>(size)))
        return fail(file, StringFormat("SetEndOfFile failed! dwError=%u", static_cast<unsigned>(file.GetLastError())));
    file.Flush();
    file.Close();
    if (!file.Open(path, CSimpleFile::modeReadWrite | CSimpleFile::shareExclusive | CSimpleFile::osNoBuffer))
        return fail(file, StringFormat("CreateFile failed! h=%u dwError=%u", 4294967295u,
                                       static_cast<unsigned>(file.GetLastError())));
    const std::vector<uint8_t> zeros(1024, 0);
    if (file.WriteAt(0, zeros.data(), 1024) != 1024)
        return fail(file, StringFormat("WriteFile failed! dwError=%u", static_cast<unsigned>(file.GetLastError())));
    file.Close();
    return 0;
}

// Picks, for each control file, the file that will really be used, the original or a backup, and
// stores its path for GetResolvedPath. Needs the directory and store name set and m_isNew decided
// by SetLoopFile. Every file except the motion database must resolve, or the whole check fails.
int CMetaFileSystem2::CheckFileIntegrity(uint32_t newLoopSectorCount)
{
    // Before any backup is validated, copied or deleted: a writable open
    // must leave a recorder's own databases and their backups as they are.
    if (m_writable && (RefuseSqlite2ForWriting(JoinPath(m_loopDirectory, kControlFileNames[kCatalogueFile]),
                                               "Loop catalogue") ||
                       RefuseSqlite2ForWriting(JoinPath(m_loopDirectory, kControlFileNames[kMotionFile]),
                                               "Motion detection database")))
        return kStorageReadOnly;
    {
        // Only a trial open: nothing is read, and the check stops before any control file is
        // touched if the store is out of reach.
        const std::string store = StorePath();
        CStoreFile file;
        const bool opened = m_writable
                                ? file.Open(store, CSimpleFile::modeReadWrite | CSimpleFile::shareDenyWrite)
                                : file.Open(store, CSimpleFile::modeRead | CSimpleFile::shareDenyNone);
        if (!opened)
        {
            AppLog().Log(LogLevel::Error, "FS> File integrity: %s cannot be open!", store.c_str());
            return kStorageFail;
        }
    }
    const std::optional<std::string> root =
        m_hasBackupRoot ? std::optional<std::string>(m_backupRoot) : std::nullopt;
    const std::string parent = std::filesystem::path(m_loopDirectory).parent_path().string();
    // Same order as kControlFileNames, since one index serves both.
    CBackupContainer* containers[kControlFileCount] = {&m_fsParContainer,      &m_loopCursorContainer,
                                                        &m_secDatContainer,     &m_secRefContainer,
                                                        &m_catalogueContainer, &m_motionContainer};
    for (int i = 0; i < kControlFileCount; ++i)
    {
        const std::string requested = JoinPath(m_loopDirectory, kControlFileNames[i]);
        CBackupContainer& container = *containers[i];
        container.Init(requested, root, m_isNew, parent);
        if (i == kSecDatFile || i == kSecRefFile)
        {
            // The stored count comes from the fs.par container, which has index 0 and so was
            // resolved earlier in this loop. A new loop has no stored count yet and takes the
            // caller's.
            const uint32_t count = m_isNew ? newLoopSectorCount : m_fsParContainer.GetSectorCount();
            if (i == kSecDatFile)
                m_secDatContainer.SetExpectedRecordCount(count);
            else
                m_secRefContainer.SetExpectedRecordCount(count);
        }
        std::string used;
        if (container.Resolve(used, m_writable) != 0)
        {
            // Without the motion database the loop can still be used, so its requested path is
            // kept and the loop goes on.
            if (i != kMotionFile)
            {
                AppLog().Log(LogLevel::Error, "FS> Cannot validate file %s or its backup!",
                             requested.c_str());
                return kStorageFail;
            }
            AppLog().Log(LogLevel::Warning, "FS> Cannot validate file %s or its backup!", requested.c_str());
            AppLog().Log(LogLevel::Warning,
                         "FS> Filesystem will still be open, as this file is not critical.");
            used = requested;
        }
        if (used != requested)
            AppLog().Log(LogLevel::Info, "FS> File %s requested, used %s instead.", requested.c_str(),
                         used.c_str());
        m_resolvedPaths[i] = used;
    }
    return 0;
}

// Loads the four words of fs.par once. A writable loop creates the file when it is missing and
// fills an empty one with a header, but the result is still kStorageNotFormatted until a sector
// size and count are stored.
int CMetaFileSystem2::ReadFsPar()
{
    if (m_fsParLoaded)
        return 0;
    const std::string path = GetResolvedPath(kControlFileNames[kFsParFile]);
    CStoreFile file;
    const bool opened = m_writable ? file.Open(path, CSimpleFile::modeReadWrite | CSimpleFile::modeCreate |
                                                         CSimpleFile::modeNoTruncate | CSimpleFile::shareDenyNone)
                                   : file.Open(path, CSimpleFile::modeRead | CSimpleFile::shareDenyNone);
    if (!opened)
        return kStorageNotFound;
    const int64_t length = file.GetLength();
    // One to three bytes cannot hold even the version word. A length of 0 is a different case: a
    // file just created.
    if (length < 0 || (length >= 1 && length <= 3))
        return kStorageFsParCorrupt;
    if (length >= 4)
    {
        uint32_t words[4] = {};
        // A file cut inside its 16 bytes is as corrupt as a short one.
        if (file.ReadAt(0, words, sizeof words) != static_cast<int64_t>(sizeof words))
            return kStorageFsParCorrupt;
        m_fsPar = {words[0], words[1], words[2], words[3]};
        if (m_fsPar.version != kFsParVersion)
            return kStorageFsParCorrupt;
    }
    else
    {
        // A read-only loop may not write the header, so an empty file counts as missing.
        if (!m_writable)
            return kStorageNotFound;
        m_fsPar.version = kFsParVersion;
        m_fsPar.sectorSize = 0;
        m_fsPar.sectorCount = 0;
        // Both dimensions are written as 0, so the check below reports the loop as not formatted.
        const uint32_t words[4] = {m_fsPar.version, 0, 0, m_fsPar.pendingMarkOrder};
        if (file.WriteAt(0, words, sizeof words) != static_cast<int64_t>(sizeof words))
            return kStorageNotFound;
    }
    // Returns before m_fsParLoaded is set, so the next call reads the file again and can pick up a
    // format stored meanwhile.
    if (m_fsPar.sectorSize == 0 || m_fsPar.sectorCount == 0)
        return kStorageNotFormatted;
    m_fsParLoaded = true;
    return 0;
}

int CMetaFileSystem2::WriteFsPar()
{
    if (!m_writable)
        return kStorageFail;
    CStoreFile file;
    if (!file.Open(GetResolvedPath(kControlFileNames[kFsParFile]),
                   CSimpleFile::modeWrite | CSimpleFile::modeCreate | CSimpleFile::shareDenyNone))
        return kStorageNotFound;
    // The word order must match the one ReadFsPar expects: version, sector size, sector count,
    // pending mark order.
    const uint32_t words[4] = {m_fsPar.version, m_fsPar.sectorSize, m_fsPar.sectorCount, m_fsPar.pendingMarkOrder};
    return file.WriteAt(0, words, sizeof words) == static_cast<int64_t>(sizeof words) ? 0 : kStorageFail;
}

// Writes the oldest sector and the newest durable one to the cursor file. This reaches only the
// file; SyncLoopCursor flushes it.
int CMetaFileSystem2::WriteLoopCursor()
{
    if (!m_writable)
        return kStorageFail;
    std::scoped_lock lock(m_cursorFileLock);
    // Sectors past the durable one are still on their way to the disk: the
    // cursor stops before them. A durable sector outside the loop (the loop
    // emptied or wrapped over it since) leaves no durable part to describe.
    const uint32_t count = m_fsPar.sectorCount;
    // Zero for both means an empty loop, as in HasData, and is what gets written when no durable
    // part is left.
    uint32_t oldest = 0;
    uint32_t newest = 0;
    if (count != 0 && HasData() && m_durableNewest)
    {
        // Both distances are counted from the oldest sector around the ring; adding count first
        // keeps the unsigned subtraction from wrapping. With 100 sectors, oldest 90 and newest 10,
        // the span is 20. A durable sector 5 lies at 15, inside, and is written as the newest; a
        // durable sector 50 lies at 60, outside, and zeros are written.
        const uint32_t span = (m_newestSector + count - m_oldestSector) % count;
        const uint32_t durable = (*m_durableNewest + count - m_oldestSector) % count;
        if (durable <= span)
        {
            oldest = m_oldestSector;
            newest = *m_durableNewest;
        }
    }
    // Bytes after the two numbers stay zero, which gives the file the exact size its container
    // expects.
    uint8_t image[kLoopCursorBytes] = {};
    std::memcpy(image, &oldest, 4);
    std::memcpy(image + 4, &newest, 4);
    if (!m_loopCursorFile.IsOpen() || m_loopCursorFile.WriteAt(0, image, sizeof image) != kLoopCursorBytes)
        return kStorageFail;
    return 0;
}

// Declares everything up to the newest sector to be on disk, so a caller that has written sectors
// must have synchronised the store first. An empty loop clears the mark.
void CMetaFileSystem2::SetDurableNewest()
{
    std::scoped_lock lock(m_cursorFileLock);
    m_durableNewest = HasData() ? std::optional<uint32_t>(m_newestSector) : std::nullopt;
}

int CMetaFileSystem2::SyncLoopCursor()
{
    // A read-only loop has nothing to flush, so this counts as success, whereas WriteLoopCursor
    // refuses it.
    if (!m_writable)
        return 0;
    std::scoped_lock lock(m_cursorFileLock);
    if (m_loopCursorFile.IsOpen() && !m_loopCursorFile.Flush())
        return kStorageFail;
    return 0;
}

// While the loop runs the answer is the remembered one. Otherwise it depends on the marker file
// beside the store: for "loop.dat", an existing "~loop.dat" means it was not closed cleanly and
// gives 0. With no store name set the answer is 1.
int CMetaFileSystem2::WasClosedCleanly() const
{
    if (IsRunning())
        return m_cleanClose.load();
    if (m_loopFileName.empty())
        return 1;
    return PathExists(JoinPath(m_loopDirectory, "~" + m_loopFileName)) ? 0 : 1;
}

// Uses separate handles for reading and writing. The read handle is always opened, the write
// handle only when the loop is writable and the caller asks for it.
int CMetaFileSystem2::OpenSectorStore(bool buffered, bool openForWriting)
{
    std::scoped_lock lock(m_storeLock);
    const std::string path = StorePath();
    // Closing both first lets the call serve as a reopen, for example to change from reading to
    // writing.
    m_writeFile.Close();
    m_readFile.Close();
    const bool wantWrite = m_writable && openForWriting;
    if (wantWrite)
    {
        // The store is written through the page cache: the writer's own
        // buffer already batches whole runs, and unbuffered I/O would bind
        // every caller to the file system's alignment.
        (void)buffered;
        m_writeFile.Open(path, CSimpleFile::modeReadWrite | CSimpleFile::shareDenyWrite);
    }
    m_readFile.Open(path, CSimpleFile::modeRead | CSimpleFile::shareDenyNone | CSimpleFile::osSequentialScan);
    // The open calls above are not checked one by one. If a wanted handle is missing, both are
    // closed, so the store is never left half open.
    if (!m_readFile.IsOpen() || (wantWrite && !m_writeFile.IsOpen()))
    {
        AppLog().Log(LogLevel::Info, "FS> Cannot open record file!");
        m_writeFile.Close();
        m_readFile.Close();
        return kStorageNotFound;
    }
    return 0;
}

void CMetaFileSystem2::CloseSectorStore()
{
    // Waits for a read or write in progress, since these hold the same lock for their whole
    // duration.
    std::scoped_lock lock(m_storeLock);
    m_writeFile.Close();
    m_readFile.Close();
}

int CMetaFileSystem2::ReadSectors(uint32_t first, void* buffer, uint32_t count, bool raw, bool scrambled)
{
    std::scoped_lock lock(m_storeLock);
    const uint64_t sectorSize = m_fsPar.sectorSize;
    // sectorSize is 64 bits wide, so the product does not wrap at 4 GiB: sector 70000 of 65536
    // bytes starts at 4587520000.
    const int64_t offset = static_cast<int64_t>(first * sectorSize);
    const int64_t total = static_cast<int64_t>(count * sectorSize);
    // A short read fails as a whole, though part of the buffer may already be overwritten.
    if (!m_readFile.IsOpen() || sectorSize == 0 || m_readFile.ReadAt(offset, buffer, total) != total)
        return kStorageFail;
    if (scrambled && !raw)
    {
        auto* bytes = static_cast<uint8_t*>(buffer);
        // Each sector is treated by its own number, so first has to be its real place in the
        // store. The call is the same as in WriteSectorRun: applying it a second time restores the
        // bytes.
        for (uint32_t k = 0; k < count; ++k)
            ScrambleBuffer(first + k, bytes + k * sectorSize, sectorSize);
    }
    return 0;
}

// The caller must hold m_storeLock. failText is a format that takes two ints, the bytes tried and
// the bytes written; a failed write is logged as 0 written.
bool CMetaFileSystem2::WriteAllAt(int64_t offset, const uint8_t* data, int64_t count, const char* failText)
{
    const int64_t written = m_writeFile.WriteAt(offset, data, count);
    if (written == count)
        return true;
    AppLog().Log(LogLevel::Error, failText, static_cast<int>(count),
                 static_cast<int>(written < 0 ? 0 : written));
    return false;
}

int CMetaFileSystem2::SyncSectorStore()
{
    std::scoped_lock lock(m_storeLock);
    // A store not open for writing has nothing pending and counts as synchronised.
    if (!m_writeFile.IsOpen() || m_writeFile.Flush())
        return 0;
    AppLog().Log(LogLevel::Error, "FS> Cannot synchronise %s (error %d)", StorePath().c_str(), m_writeFile.GetLastError());
    return kStorageFail;
}

namespace
{
// Starts writing a run to the disk now, while the writer fills the buffer
// again, instead of all of it at the next sync. Only a start: the sync at
// the durable point is what makes the run durable.
void StartWriteback(int fd, int64_t offset, int64_t count)
{
    if (fd >= 0)
        ::sync_file_range(fd, offset, count, SYNC_FILE_RANGE_WRITE);
}
} // namespace

// The buffer is scrambled in place, so afterwards it no longer holds the plain sectors. Passing
// the same buffer again unchanged would turn them back and store them plain.
int CMetaFileSystem2::WriteSectorRun(uint32_t first, void* buffer, uint32_t count)
{
    std::scoped_lock lock(m_storeLock);
    const uint64_t sectorSize = m_fsPar.sectorSize;
    if (!m_writeFile.IsOpen() || sectorSize == 0)
        return kStorageFail;
    auto* bytes = static_cast<uint8_t*>(buffer);
    if (m_scrambleOnWrite)
        for (uint32_t k = 0; k < count; ++k)
            ScrambleBuffer(first + k, bytes + k * sectorSize, sectorSize);
    const int64_t offset = static_cast<int64_t>(first * sectorSize);
    const int64_t total = static_cast<int64_t>(count * sectorSize);
    if (m_chunkKiB >= 1)
    {
        const int64_t chunk = static_cast<int64_t>(m_chunkKiB) * 1024;
        int64_t done = 0;
        // Whole chunks first, then the rest: with 64 KiB chunks a run of 163840 bytes goes out as
        // two writes of 65536 and a tail of 32768. The first failure ends the run, with the
        // earlier chunks already written.
        for (; done + chunk <= total; done += chunk)
            if (!WriteAllAt(offset + done, bytes + done, chunk, "Chunk writing failed (tried %d, written %d)"))
                return kStorageFail;
        if (done < total &&
            !WriteAllAt(offset + done, bytes + done, total - done, "Buffer tail writing failed (tried %d, written %d)"))
            return kStorageFail;
        StartWriteback(m_writeFile.GetFd(), offset, total);
        return 0;
    }
    // Only the unchunked path is timed. The difference is in 100 ns units, so 12000000 is over one
    // second and is logged as 1200 ms.
    const int64_t started = GetPreciseSystemTime();
    if (!WriteAllAt(offset, bytes, total, "File writing failed (tried %d, written %d)"))
        return kStorageFail;
    const int64_t took = GetPreciseSystemTime() - started;
    if (took > kFileTimePerSecond)
        AppLog().Log(LogLevel::Warning, "File writing is slow (took %lld ms, written %d KB, file %s)",
                     static_cast<long long>(took / 10000), static_cast<int>(total / 1024),
                     StorePath().c_str());
    StartWriteback(m_writeFile.GetFd(), offset, total);
    return 0;
}

uint32_t CMetaFileSystem2::GetSectorSize() const
{
    // Gives 0 unless the loop is running, even if fs.par has already been read.
    return m_state.load() == kRunning ? m_fsPar.sectorSize : 0;
}

bool CMetaFileSystem2::HasData() const
{
    // The pair 0 and 0 stands for an empty loop; one number other than 0 is enough to mean data.
    return m_oldestSector != 0 || m_newestSector != 0;
}

void CMetaFileSystem2::SetLoopCursor(uint32_t oldest, uint32_t newest)
{
    m_oldestSector = oldest;
    m_newestSector = newest;
    // Must follow the two assignments, as it takes the new newest sector as the durable one: the
    // given cursor is taken to describe sectors already on disk.
    SetDurableNewest();
}

void CMetaFileSystem2::SetLoopInfo(const std::string& name, const std::string& description, int id)
{
    // All three values change under one lock, so a reader that takes it does not see a new name
    // with an old id.
    std::scoped_lock lock(m_fsLock);
    m_loopName = name;
    m_loopDescription = description;
    m_loopId = id;
}
