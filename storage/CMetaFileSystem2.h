// One open loop directory of a recorder: the sector store "loop.dat", its
// control files ("fs.par", "loopcursor.par", "secdat.bin", "secref.bin"),
// the catalogue "fsdata.sdb" and the motion store "mddata.sdb".
//
// Opening order: SetLoopDirectory, SetLoopFile, CheckFileIntegrity (which
// resolves every control file through its backup container), then the
// start of the file system. A loop opened read-only never changes a byte
// of its directory: every file is opened for reading only, nothing is
// created, and an old catalogue is upgraded in an in-memory copy.
//
// Threads: the opening sequence runs on the opener's thread; ReadSectors
// and WriteSectorRun may be called from the worker and the writer and are
// serialised by the store lock.
#pragma once

#include "base/CLCThread.h"
#include "base/CSimpleFile.h"
#include "db/CDBLocalLink.h"
#include "storage/CBackupContainer.h"
#include "storage/CChainMgr2.h"
#include "storage/CDbFileBackupContainer.h"
#include "storage/CFileRecord.h"
#include "storage/CMemAllocWrapper.h"
#include "storage/CMotionMgr.h"
#include "storage/CObjCache.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

// One attribute of a recording (T_FILE_ATTRIBS).
struct FileAttribute
{
    int64_t creationTime = 0;
    std::string value;
};

// Splits "name (number)" as MakeFragmentName forms it. 0 or E_FAIL.
int ParseFragmentName(const std::string& text, std::string* name, uint32_t* number);

class CMetaFileSystem2 : public CLCThreadUser, public CMemAllocWrapperCallback
{
public:
    // "fs.par": four little-endian words.
    struct FsPar
    {
        uint32_t version = kFsParVersion;
        uint32_t sectorSize = 0;
        uint32_t sectorCount = 0;
        uint32_t pendingMarkOrder = 0;
    };
    static constexpr uint32_t kFsParVersion = 3;
    static constexpr int64_t kLoopCursorBytes = 512;
    static constexpr uint32_t kDefaultChunkKiB = 2048;
    enum State : int
    {
        kStopped = 0,
        kRunning = 1,
        kFailed = 2,
    };

    CMetaFileSystem2();
    ~CMetaFileSystem2() override;
    CMetaFileSystem2(const CMetaFileSystem2&) = delete;
    CMetaFileSystem2& operator=(const CMetaFileSystem2&) = delete;

    // Allocation failures of the wrappers are logged at level 5.
    void OnMemAllocError(const char* text) override;

    // --- The loop directory and the sector store ---------------------------
    // Stores the directory (made absolute), the backup root (none: no
    // mirror copies) and the writable flag. Returns 0.
    int SetLoopDirectory(const std::string& path, const std::optional<std::string>& backupRoot, bool writable);
    // Sets and checks the sector-store file. 0; -2 empty name; -6 cannot
    // open (or create); -17 preallocation without a size; -18 a file-system
    // call failed (the reason goes to `errorText` when given).
    int SetLoopFile(const std::string& name, bool preallocate, uint64_t size, bool mustExist,
                    std::string* errorText);
    // Resolves every control file through its backup container. 0 or E_FAIL.
    int CheckFileIntegrity(uint32_t newLoopSectorCount);
    // Loads "fs.par" once. 0, -6, -17 or -19.
    int ReadFsPar();
    // Writes the fs.par image. E_FAIL read-only, -6 not openable, else 0.
    int WriteFsPar();
    // Writes the cursor into the open "loopcursor.par". 0 or E_FAIL.
    int WriteLoopCursor();
    // 1 when the previous writer stopped cleanly, 0 when its open marker
    // ("~" + the store's name) is there.
    int WasClosedCleanly() const;
    // Opens the read handle (and, for a writable loop asked to write, the
    // write handle) of the sector store. 0 or -6.
    int OpenSectorStore(bool buffered, bool openForWriting);
    void CloseSectorStore();
    // Reads `count` whole sectors from `first`, unscrambling each with its
    // own index as the key unless `raw`. 0 or E_FAIL.
    int ReadSectors(uint32_t first, void* buffer, uint32_t count, bool raw, bool scrambled);
    // Writes `count` whole sectors in chunks; scrambles the caller's buffer
    // in place first when scramble-on-write is on. 0 or E_FAIL.
    int WriteSectorRun(uint32_t first, void* buffer, uint32_t count);
    // The sector size while running, else 0.
    uint32_t GetSectorSize() const;
    bool IsRunning() const { return m_state.load() == kRunning; }
    bool HasData() const;
    int GetState() const { return m_state.load(); }

    // --- The catalogue ------------------------------------------------------
    // Opens "fsdata.sdb" on `link` and brings it to the current schema; for
    // a read-only loop the changes are made in an in-memory copy. 0 or E_FAIL.
    int OpenCatalogue(const std::string& path, CDBLocalLink& link, bool writable);
    int GetFileRecord(uint32_t id, CFileRecord& record);
    int WriteFileRecord(uint32_t id, const CFileRecord& record);
    int DeleteFileRecord(uint32_t id);
    // 0; -15 not running; the write's code (the maps keep the entry).
    int CreateRecordingEntry(const std::string& name, const std::string* description, const std::string* indexType,
                             uint32_t& id, int64_t creationTime, uint32_t expirationPeriod, bool locked);
    int GetCameraName(uint32_t cameraId, std::string& name);
    int GetFileAttributes(std::vector<FileAttribute>& attributes, uint32_t fileId);
    int RemoveBreak(uint32_t sector);
    void OnSectorReused(uint32_t sector);
    void GetLoopInfo(std::string& name, std::string& description, int& id) const;
    bool IsLoopName(const std::string& text) const;
    std::string MakeTagName(int64_t startTime, int64_t creationTime, uint32_t startSector) const;
    bool ParseTagName(const std::string& text, int64_t& startTime, int64_t& creationTime, uint32_t& startSector) const;
    // "%s (%u)": the loop name and the low 32 bits of the start second.
    std::string MakeFragmentName(int64_t segmentStartTime) const;

    // --- Accessors for the run-time parts and tests -------------------------
    const std::string& GetLoopDirectory() const { return m_loopDirectory; }
    const std::string& GetLoopFileName() const { return m_loopFileName; }
    bool IsWritable() const { return m_writable; }
    bool IsNew() const { return m_isNew; }
    const FsPar& GetFsPar() const { return m_fsPar; }
    // The path CheckFileIntegrity chose for a control file, by its name.
    std::string GetResolvedPath(const std::string& controlFile) const;
    CDBLocalLink& GetCatalogueLink() { return m_catalogue; }
    CObjCache<CSectorData>& GetSectorDataCache() { return m_sectorData; }
    CObjCache<CSectorRef>& GetSectorRefCache() { return m_sectorRefs; }
    CChainMgr2& GetChainManager() { return m_chains; }
    CMotionMgr& GetMotionStore() { return m_motion; }
    void SetLoopInfo(const std::string& name, const std::string& description, int id);
    void SetLoopCursor(uint32_t oldest, uint32_t newest);
    void SetScrambleOnWrite(bool on) { m_scrambleOnWrite = on; }
    void SetChunkSizeKiB(int kib) { m_chunkKiB = kib; }
    void SetState(int state) { m_state.store(state); }

protected:
    // The control files in the order they are checked.
    enum ControlFile
    {
        kFsParFile = 0,
        kLoopCursorFile,
        kSecDatFile,
        kSecRefFile,
        kCatalogueFile,
        kMotionFile,
        kControlFileCount,
    };
    static const char* const kControlFileNames[kControlFileCount];

    std::string StorePath() const;
    bool WriteAllAt(int64_t offset, const uint8_t* data, int64_t count, const char* failText);

    // Containers of the control files and the paths they resolved.
    CFS_PAR_BackupContainer m_fsParContainer;
    CFileBySizeBackupContainer m_loopCursorContainer;
    CObjCacheBackupContainer<CSectorData> m_secDatContainer;
    CObjCacheBackupContainer<CSectorRef> m_secRefContainer;
    CDbFileBackupContainer m_catalogueContainer;
    CFileBackupContainer m_motionContainer;
    std::string m_resolvedPaths[kControlFileCount];

    std::recursive_mutex m_fsLock; // the file-system lock: catalogue state below
    // One-entry cache of the last T_FILES row read; guarded by m_fsLock.
    bool m_fileRecordCacheValid = false;
    uint32_t m_fileRecordCacheId = 0;
    CFileRecord m_fileRecordCache;
    std::map<uint32_t, SPtr<CFileInfo>> m_filesById;     // guarded by m_fsLock
    std::multimap<std::string, uint32_t> m_filesByName;  // guarded by m_fsLock
    std::set<uint32_t> m_breakSectors;                   // guarded by m_fsLock
    std::mutex m_tagSectorsLock;
    std::set<uint32_t> m_tagStartSectors; // guarded by m_tagSectorsLock

    CChainMgr2 m_chains;
    CMotionMgr m_motion;
    std::atomic<int> m_cleanClose{1};
    bool m_directorySet = false;
    FsPar m_fsPar;
    bool m_fsParLoaded = false;
    bool m_scrambleOnWrite = false;
    int m_chunkKiB = kDefaultChunkKiB;
    std::string m_loopName;
    std::string m_loopDescription;
    int m_loopId = 0;
    uint32_t m_oldestSector = 0;
    uint32_t m_newestSector = 0;
    CObjCache<CSectorData> m_sectorData;
    CObjCache<CSectorRef> m_sectorRefs;
    std::string m_loopDirectory;
    std::string m_backupRoot;
    bool m_hasBackupRoot = false;
    bool m_writable = false;
    bool m_isNew = true;
    std::string m_loopFileName;
    std::mutex m_storeLock;  // one read or chunk write of the store at a time
    CSimpleFile m_writeFile; // guarded by m_storeLock once the store is open
    CSimpleFile m_readFile;  // guarded by m_storeLock once the store is open
    std::mutex m_cursorFileLock;
    CSimpleFile m_loopCursorFile; // guarded by m_cursorFileLock
    std::atomic<int> m_state{kStopped};
    CDBLocalLink m_catalogue;
    CVAMemAllocWrapper m_vaAlloc{this};
    CMallocMemAllocWrapper m_heapAlloc{this};
};
