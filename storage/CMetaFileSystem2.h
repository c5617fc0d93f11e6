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
//
// At run time (Start .. Stop) the object owns the worker
// "CMetaFileSystem2::m_Thread", which serves queued sector reads and writes
// the write buffer. Lock order: the file-system lock first; under it the
// break-index lock, the data-set lock, the tag start sectors' lock each
// alone; the read-queue lock before the requester-map lock before a
// requester's own lock; the store lock innermost.
//
// Ownership: the object is reference-counted. An owner that made it with
// `new` holds it in an SPtr and calls Stop before dropping it; should the
// worker overrun its stop time, it keeps the object alive until it ends.
#pragma once

#include "base/CLCRateMeter.h"
#include "base/CLCReferenceCounter.h"
#include "base/CLCThread.h"
#include "storage/CStoreFile.h"
#include "db/CDBLocalLink.h"
#include "storage/CBackupContainer.h"
#include "storage/CChainMgr2.h"
#include "storage/CDbFileBackupContainer.h"
#include "storage/CExtractionScheduler.h"
#include "storage/CFileRecord.h"
#include "storage/CMemAllocWrapper.h"
#include "storage/CMotionMgr.h"
#include "storage/CObjCache.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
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

// The current system time (UTC) in 100 ns units since 1601.
int64_t GetCurrentFileTime();

// Results of CMetaFileSystem2::WaitForQueuedReads besides the storage codes.
constexpr int kWaitObject0 = 0;
constexpr int kWaitTimeout = 258;

// One queued sector read.
class CQueueEntry : public CLCReferenceCounter
{
public:
    uint8_t* m_buffer = nullptr; // one sector's worth, the requester's
    uint32_t m_sector = 0;
    int32_t m_requester = 0;
    uint8_t m_raw = 0;       // 1: deliver the sector as stored
    uint8_t m_scrambled = 0; // 1: the sector's payload is scrambled
};

// Outstanding reads of one requester. The event is set whenever the count
// is 0.
class CIDMapMember2 : public CLCReferenceCounter
{
public:
    std::mutex m_lock;
    int32_t m_count = 1; // guarded by m_lock
    // The first failure of a read served since the requester last waited;
    // guarded by m_lock.
    int m_error = 0;
    CEvent m_done;
};

// The state of one open loop reader, kept by the file system so that the
// writer can move it.
struct ReadCursor
{
    uint32_t position = 0;
    uint32_t passes = 0;
    uint32_t ordinal = 0; // in-use sectors from the begin sector up to the position
    uint32_t end = 0;     // never read; the stream ends before it
    uint32_t begin = 0;
    uint8_t cyclic = 0;
};

// A run of usable loop sectors whose times rise without a long gap.
class CVideoFragment : public CLCReferenceCounter
{
public:
    uint32_t m_first = 0;
    uint32_t m_last = 0; // included
    uint64_t m_start = 0; // time of the first sector
    uint64_t m_end = 0;   // time of the last sector
};
using VideoFragmentList = std::list<SPtr<CVideoFragment>>;

// The cursor of one open data-set reader: a sector and the fragment holding
// it (the list's end: exhausted).
struct DataSetCursor
{
    uint32_t position = 0;
    VideoFragmentList::iterator fragment;
};

// One stream-continuous piece of a time window.
struct VideoFragmentSpan
{
    uint64_t size = 0; // bytes
    uint64_t start = 0;
    uint64_t end = 0;
    uint32_t streamKey = 0; // first 4 bytes of the stream id, little-endian
};

// One continuous segment of the loop, keyed by its start second.
struct BreakSegment
{
    uint32_t sectorCounter = 0;
    uint64_t startTime = 0;
    std::vector<CSectorData> streams; // first sector's record and every stream change
    uint8_t changed = 0;
    uint32_t firstSector = 0;
    uint32_t lastSector = 0;
    uint64_t firstTime = 0;
    uint64_t lastTime = 0;
};
// The start second (low 32 bits) and, for segments that start in the same
// second, their order of arrival: every segment keeps its own entry while
// its name ("%s (%u)" of the second) stays what the recorders form.
using BreakKey = std::pair<uint32_t, uint32_t>;
using BreakIndex = std::map<BreakKey, BreakSegment>;

// Sectors handed to the writer and not yet in "loop.dat".
struct SectorWriteBuffer
{
    std::mutex lock;
    int32_t capacity = 0;       // guarded by lock; sectors
    uint8_t* data = nullptr;    // guarded by lock; 16384-byte aligned inside `block`
    void* block = nullptr;      // guarded by lock
    size_t blockBytes = 0;      // guarded by lock
    std::vector<uint32_t> sectors; // guarded by lock
    int32_t count = 0;          // guarded by lock
    CEvent flushRequest;
    CEvent flushDone;
};

class CMetaFileSystem2;
class COpenFileBase;
struct LoopFileListEntry;
struct RecordingListRequest;
struct LoopCutRequest;
struct TagRequest;

// The life of one worker body, shared by the body and its owner: a body
// that overran its stop time holds the owner here until it ends.
class CWorkerLife : public CLCReferenceCounter
{
public:
    std::mutex m_lock;
    bool m_exited = false;            // guarded by m_lock
    SPtr<CMetaFileSystem2> m_keepAlive; // guarded by m_lock
    CEvent m_gone;                    // set once the body has returned
};

// Called by the consistency check while it runs.
class CheckProgressCallback
{
public:
    virtual ~CheckProgressCallback() = default;
    virtual void OnProgress() = 0;
};

class CMetaFileSystem2 : public CLCReferenceCounter, public CLCThreadUser, public CMemAllocWrapperCallback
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
    // Writes the cursor into the open "loopcursor.par": the oldest sector
    // and the newest durable one (m_durableNewest), or the empty cursor
    // when no durable sector is left in the loop. 0 or E_FAIL.
    int WriteLoopCursor();
    // Takes the newest sector as durable: everything up to it is on disk.
    void SetDurableNewest();
    // Makes what WriteLoopCursor wrote durable (fsync). 0 or E_FAIL.
    int SyncLoopCursor();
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
    // Makes the sector runs written so far durable (fsync of the store).
    // 0 or E_FAIL.
    int SyncSectorStore();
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

    // --- Run time -------------------------------------------------------------
    // Opens the store, loads the catalogue state, allocates the write buffer
    // and starts the worker. 0; -6 the store cannot be opened; the code of
    // a failed load step; E_FAIL when the extraction scheduler is asked for
    // and cannot start.
    int Start(bool startScheduler, uint32_t consultScheduler, bool buffered, bool openForWriting);
    // kStorageAlreadyStopped (1) when already stopped; else stops the worker, closes every file and
    // resets the object, and returns 0.
    int Stop();
    int CloseFiles();
    // Empties maps, lists and queue and restores the defaults of a new object.
    void ResetState();
    // Queues one sector read into `buffer`. 0; -2 sector out of range (a
    // loop not yet started has no sectors); -15 once a stop has begun.
    int QueueRead(void* buffer, uint32_t sector, int32_t requester, uint8_t raw, uint8_t scrambled);
    // Waits until the requester's queued reads are done. kWaitObject0,
    // kWaitTimeout; -22 when one of them could not be read (its buffer then
    // holds no data); -15 when the file system stopped before serving them
    // or is stopped.
    int WaitForQueuedReads(int32_t requester, int ms);
    int ProcessingLoop() override;
    int GetWorkerIntervalSeconds() const { return m_workerIntervalSeconds.load(); }
    void SetWorkerIntervalSeconds(int seconds) { m_workerIntervalSeconds = seconds; }
    void SetWriteBufferMiB(int mib) { m_writeBufferMiB = mib; }
    // How long Stop waits for the worker before reporting it (5000 ms).
    void SetStopTimeoutMs(int ms) { m_stopTimeoutMs = ms; }
    int32_t GetWriteBufferCapacity();
    bool WasCleanClose() const { return m_cleanClose.load() != 0; }

    // --- Catalogue state --------------------------------------------------------
    int LoadCatalogueState();
    // 0, or -26 when an order is pending on a read-only loop.
    int ApplyPendingMarkOrder();
    // 0 or -15.
    int CountSectors();
    int32_t GetUnreferencedSectorCount() const { return m_unreferencedSectors.load(); }
    int32_t GetUsableLoopCapacity() const { return m_usableCapacity.load(); }
    // The loop sectors holding data, -1 when not known.
    int32_t GetLoopSectorCounter() const { return m_loopSectorCounter.load(); }
    void SetLoopSectorCounter(int32_t count) { m_loopSectorCounter.store(count); }
    std::set<uint32_t> GetTagStartSectors();
    void GetLoopCursor(uint32_t& oldest, uint32_t& newest) const;

    // --- Break index --------------------------------------------------------------
    // 0; E_FAIL a query failed.
    int LoadBreaks();
    int RebuildBreaks();
    // 0, or E_FAIL when the index is empty.
    int TrimOldestSegment(uint32_t sector, bool holdsData);
    // Under the break-index lock: the first segment that starts in `second`,
    // or null.
    BreakSegment* FindSegment(uint32_t second);
    // Under the break-index lock: the segment of the first key; inserts an
    // empty one when absent.
    BreakSegment& LookupSegment(const BreakKey& key);
    // Under the break-index lock: stores a segment; one that starts in the
    // same second as another is kept beside it. Returns its key.
    BreakKey StoreSegment(const BreakSegment& segment);
    std::recursive_mutex& BreakIndexLock() { return m_breakLock; }
    BreakIndex& GetBreakIndex() { return m_breaks; }     // under BreakIndexLock
    const BreakKey& GetFirstBreakKey() const { return m_firstBreakKey; } // under BreakIndexLock
    void SetFirstBreakKey(const BreakKey& key) { m_firstBreakKey = key; } // under BreakIndexLock
    std::set<uint32_t> GetBreakSectors();

    // --- Video fragments ----------------------------------------------------------
    int BuildVideoFragments();
    // Appends the stream-continuous pieces of [start, end] (0: open) to `spans`.
    int GetVideoFragments(std::list<VideoFragmentSpan>& spans, uint64_t start, uint64_t end);
    void RemoveSectorFromFragments(uint32_t sector);
    std::recursive_mutex& DataSetLock() { return m_dataSetLock; }
    VideoFragmentList& GetFragmentList() { return m_fragments; }             // under DataSetLock
    std::map<int32_t, DataSetCursor>& GetDataSetCursors() { return m_dataSets; } // under DataSetLock
    // Under the data-set lock: enters a cursor for a new data-set reader at
    // the first fragment's first sector and gives its id (-1, -2, ...).
    // 0, or E_FAIL without fragments.
    int AddDataSetCursor(int32_t& id);

    // --- Lookups ---------------------------------------------------------------------
    // 0 or -1 (logged); called with the file-system lock held.
    int CheckFileId(int32_t id);
    // 0; -15 not running; -9 unknown name.
    int GetFileIdByName(const std::string& name, uint32_t& id);
    int GetRecordingSize(const std::string& name, bool segmentsAllowed, uint64_t& size);
    // 0 or E_FAIL.
    int GetFragmentTimes(const std::string& name, uint64_t& firstTime, uint64_t& lastTime);
    int MoveCursorsPastOldest(uint32_t newOldest, bool droppedInUse);
    uint32_t GetRetentionSeconds() const;
    int64_t GetRetentionLimit() const;
    // Copies both records of a sector under the file-system lock. 0 or the
    // cache's code.
    int GetSectorRecords(uint32_t sector, CSectorData* data, CSectorRef* ref);
    uint64_t GetSectorTime(uint32_t sector);
    // The in-use sectors from the oldest to the newest, both included; the
    // count is kept for later calls. 0 for an empty loop.
    int CountLoopSectorsWithData(uint32_t& count);
    std::recursive_mutex& FileSystemLock() { return m_fsLock; }
    std::map<int32_t, ReadCursor>& GetReadCursors() { return m_readCursors; } // under FileSystemLock

    // --- Readers of an open loop ---------------------------------------------------
    // Opens the whole loop or one break segment of it (a name that begins
    // with the loop's name) or a catalogued recording, and positions the
    // reader. 0; -15 not running or the chain cannot be loaded; -6 empty
    // loop, missing segment, unknown recording; E_FAIL empty name. A
    // recording reader made before a later failure stays in `file`.
    int OpenFile(const std::string& name, SPtr<COpenFileBase>& file, uint8_t cyclic, uint8_t raw,
                 uint8_t tolerateMissingSegment, int32_t ageLimitSeconds);
    // Opens a reader of the video fragments. 0 or E_FAIL without fragments.
    int OpenDataSet(SPtr<COpenFileBase>& file, const std::set<uint32_t>* streamFilter, uint8_t raw,
                    int32_t ageLimitSeconds, uint8_t lockedOnly);
    // Deletes a tag or the recordings of a name; any other name is run as
    // the pending extraction of that name. 0; -15; -26 read-only loop; -2
    // empty name; kStorageOwnLoopName (-5) the loop's own name; E_FAIL; the
    // pending command's result, -9 when there is none of that name.
    int DeleteRecording(const std::string& name, bool force);
    // Lists tags, recordings, break segments and pending extractions page
    // by page; appends to `entries`. 0; -15; E_FAIL a query failed.
    int EnumRecordings(std::vector<std::unique_ptr<LoopFileListEntry>>& entries, RecordingListRequest& request);
    // The listing entry of one item by name. 0; -15; -9; a lookup's code.
    int GetRecordingInfo(const std::string& name, std::unique_ptr<LoopFileListEntry>& entry, bool collectStreams,
                         bool changesOnly);
    // Times of the oldest and the newest loop sector. 0; -15; -8 empty loop.
    int GetLoopTimeScope(uint64_t& oldest, uint64_t& newest);
    // Steps over up to n in-use sectors from `position`, stopping at `end`
    // or at the newest sector; false when it starts on either.
    bool StepInUse(uint32_t& position, uint32_t& counted, uint32_t n, uint32_t end);
    // Under FileSystemLock: a recording's entry, or null.
    SPtr<CFileInfo> FindFileInfo(uint32_t id);
    // Under FileSystemLock: the one-entry chain cache of the recording
    // readers' record access.
    SPtr<CChain2> GetCachedChain(uint32_t id);
    void SetCachedChain(uint32_t id, const SPtr<CChain2>& chain);

    // --- Writing -------------------------------------------------------------------
    // Puts one sector of recorded data (GetSectorSize bytes) into the loop at
    // its next free sector and the write buffer. 0; -26 the loop is not open
    // for writing; -22 failed earlier or the buffer stayed full; -15 not
    // running; -12 no free sector; -3 the worker did not empty the full
    // buffer in time (nothing changed); -11 the sector records could not be
    // updated.
    int WriteSector(const uint8_t* data, uint64_t time);
    // Marks one sector's records and copies it into the write buffer, both
    // under the buffer lock. 0, -15, -3 or -22.
    int AppendToWriteBuffer(const uint8_t* data, uint32_t sector, uint64_t time);
    // Moves the oldest sector past the loop data older than the retention
    // limit. 0.
    int ExpireOldSectors(bool* released);
    // Makes recordings of the sectors of a time range. 0,
    // kStorageSomeRefused (2: some sectors kept for the reserve), -8, -2,
    // -15 or a catalogue write's code.
    int CutLoop(LoopCutRequest& request);
    // Marks a time range with a T_TAGS row. 0, or E_FAIL outside the loop's
    // data or when the row cannot be written.
    int AddTag(const TagRequest& request);
    CExtractionScheduler& GetScheduler() { return m_scheduler; }
    // The stream id written sectors carry; under FileSystemLock.
    void SetCurrentStream(const CSectorData& stream);
    void RequestNewSegment() { m_newSegmentRequest.store(1); }
    void SetReclaimOption(bool on) { m_reclaim.store(on ? 1 : 0); }
    void SetIdleExpiryOption(bool on) { m_idleExpiry.store(on ? 1 : 0); }
    // How long a writer waits for the worker to empty a full buffer.
    void SetFlushWaitMs(int ms) { m_flushWaitMs.store(ms); }
    // The free-sector reserve that a cut keeps unless forced (at least 10).
    void SetSectorReserve(int32_t sectors) { m_sectorReserve.store(sectors); }

    // --- Consistency check --------------------------------------------------------
    // 0 nothing found; -1001 errors found; -1002 gave up; -15 not running;
    // the code of a chain or row that could not be loaded. `report` always
    // receives the lines.
    int CheckFileSystem(std::vector<std::string>& report, bool checkDescription, bool repair, bool force,
                        CheckProgressCallback* progress);

protected:
    // The store reads of the worker: one run of consecutive sectors.
    virtual int ReadQueuedRun(uint32_t first, void* buffer, uint32_t count, bool raw, bool scrambled)
    {
        return ReadSectors(first, buffer, count, raw, scrambled);
    }
    // Writes the write buffer's runs. 0 or the failed run's code. The runs
    // and their records become durable, and the cursor moves over them, at
    // a durable point: when `durable` is set, or once kDurableBatchBytes or
    // a worker interval have gone by unsynced since the last point.
    int DoWriteSectors(bool durable = false);
    // The durable point: syncs the store, then the record caches, then
    // moves the cursor to the newest sector written and syncs it. Called
    // holding the write-buffer lock.
    int MakeWrittenSectorsDurable();
    // The worker's flush of both caches after a pass, left to the next
    // durable point while written runs wait for it.
    void FlushCachesAfterPass();
    // Waits until the write buffer has room for one sector. 0, -15, -3, -22.
    int WaitForBufferRoom();
    bool HasWriteHandle();
    int StartExtractionScheduler();
    void StopExtractionScheduler();
    // DeleteRecording under the file-system lock and its transaction.
    // `handled` is cleared when the name is neither a tag nor a recording
    // that could be deleted, so that it goes to the scheduler.
    int DeleteCatalogued(const std::string& name, bool force, bool& handled);
    void AllocateWriteBuffer();
    void FreeWriteBuffer();
    int FlushCaches(bool freeBlocks, bool sync = true);
    // One pass over the read queue; called by the worker.
    virtual void ServeReadQueue();
    // A pass by a reader that waits for `requester`'s queued reads: when
    // no other pass or queuing holds the queue, serves it on the calling
    // thread from its head, in arrival order, up to the run that completes
    // the requester, and answers true; false when the queue was busy (the
    // waiter then calls the worker) or a stop has begun (it releases them).
    virtual bool ServeReadQueueFor(int32_t requester);

    // Consistency check passes; each adds to `errors`.
    int CheckRecordings(std::vector<std::string>& report, bool checkDescription, bool repair, int& errors,
                        CheckProgressCallback* progress);
    int CheckLoop(std::vector<std::string>& report, bool repair, int& errors, CheckProgressCallback* progress);
    int CheckReferenceCounts(std::vector<std::string>& report, bool repair, int& errors,
                             CheckProgressCallback* progress);
    // Serves runs from the head of the queue, holding m_readQueueLock;
    // stops after the run that brings `until`'s outstanding reads to 0,
    // when given, or at the end of the queue.
    void ServeQueuedRuns(const int32_t* until);
    void ReportFileError(std::vector<std::string>& report, const std::string& message, int id,
                         const CFileRecord* record);
    // Both records of a sector through the caches alone (no file-system
    // lock). Either pointer may be null. 0 or the cache's code.
    int ReadSectorRecords(uint32_t sector, CSectorData* data, CSectorRef* ref);
    // One scan of the loop from the oldest to the newest sector.
    int ScanBreaks(bool fromCatalogue);

    // The phases of EnumRecordings, in listing order; each resumes at the
    // request's phase and offset and stops when the page is full. Called
    // with the file-system lock held, but PendingForListing (before it).
    struct ListingPass;
    std::vector<SPtr<CLoopExtractionCmd>> PendingForListing();
    // The time ranges of locked recordings, which a listing without them
    // leaves out of the other items. 0 or E_FAIL.
    int CollectLockedRanges(ListingPass& pass);
    // 0 or E_FAIL (logged).
    int ListTags(ListingPass& pass);
    // 0, or E_FAIL with the file system marked failed.
    int ListCatalogued(ListingPass& pass);
    // Drops break segments shorter than a second between two others.
    void ListSegments(ListingPass& pass);
    void ListPendingExtractions(ListingPass& pass, const std::vector<SPtr<CLoopExtractionCmd>>& pending);

    // The phases of CutLoop: take the schedule's attribute row, scan the
    // loop for the sectors of the range, drop pieces too short for a
    // recording, then fill recordings with the rest. Under the file-system
    // lock and the cut's transaction.
    struct CutAttribute;
    struct CutCandidate;
    struct CutRecording;
    // 0, or -15 when the row cannot be read or removed.
    int TakeScheduleAttribute(uint32_t scheduleId, CutAttribute& attribute);
    // The candidates in time order, among the first `n` sectors.
    std::vector<CutCandidate> ScanCutCandidates(LoopCutRequest& request, uint32_t n);
    // Whether a recording must end after this sector: a break in the loop,
    // or the end of a block of an earlier recording.
    bool IsCutBoundary(const CutCandidate& candidate);
    std::vector<CutCandidate> KeepWholePieces(const std::vector<CutCandidate>& ordered);
    // `refused` tells that the free-sector reserve kept sectors out. 0 or
    // the first failure's code.
    int FillCutRecordings(CutRecording& recording, const std::vector<CutCandidate>& kept, bool& refused);
    int EndCutRecording(CutRecording& recording);

    // The phases of WriteSector, under the file-system and break locks.
    // Finds the sector after the newest that no recording holds, passing
    // over (and, with reclaiming on, deleting) recordings in the way and
    // moving the oldest sector along. 0, -11 or -12.
    int TakeNextSector(uint64_t t, uint32_t& sector, bool& reclaimed);
    // Counts the sector into the newest break segment, or starts a segment
    // when one was asked for.
    void AddSectorToSegment(uint32_t sector, uint64_t t);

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
    CStoreFile m_writeFile; // guarded by m_storeLock once the store is open
    CStoreFile m_readFile;  // guarded by m_storeLock once the store is open
    std::mutex m_cursorFileLock;
    CStoreFile m_loopCursorFile; // guarded by m_cursorFileLock
    // The newest sector whose data and records have both reached their
    // files; empty while no such sector lies in the loop. The cursor that
    // goes to "loopcursor.par" never reaches past it, so that a loop cut
    // short by a failed write or a crash describes no sector without
    // records. Guarded by m_cursorFileLock.
    std::optional<uint32_t> m_durableNewest;
    // Runs written since the last durable point: the newest sector among
    // them, their bytes, and when that point was (steady clock, ms; empty
    // before the first one of a run, which every pass makes at once).
    // Guarded by the write buffer's lock.
    std::optional<uint32_t> m_unsyncedNewest;
    uint64_t m_unsyncedBytes = 0;
    std::optional<int64_t> m_lastDurableMs;
    std::atomic<int> m_state{kStopped};
    // A write-out of records or of the cursor failed since the start: the
    // loop keeps its open mark when it stops.
    std::atomic<bool> m_writeOutFailed{false};
    CDBLocalLink m_catalogue;
    CVAMemAllocWrapper m_vaAlloc{this};
    CMallocMemAllocWrapper m_heapAlloc{this};

    // Run time.
    SPtr<CLCRateMeter> m_writeRate{new CLCRateMeter(100)};
    SPtr<CLCRateMeter> m_readRate{new CLCRateMeter(100)};
    SectorWriteBuffer m_writeBuffer;
    std::mutex m_statsLock;
    uint32_t m_lastRunLengthLess1 = 0; // guarded by m_statsLock
    uint32_t m_consultScheduler = 0;
    int m_writeBufferMiB = 2;
    std::atomic<int> m_workerIntervalSeconds{3};
    std::atomic<int32_t> m_loopSectorCounter{-1};
    std::atomic<int32_t> m_unreferencedSectors{-1};
    std::atomic<int32_t> m_usableCapacity{-1};
    std::map<int32_t, ReadCursor> m_readCursors; // guarded by m_fsLock
    std::mutex m_readQueueLock;
    std::list<SPtr<CQueueEntry>> m_readQueue; // guarded by m_readQueueLock
    CEvent m_readQueueEvent;                  // set while queued reads wait for the worker
    std::mutex m_requesterLock;
    std::map<int32_t, SPtr<CIDMapMember2>> m_requesters; // guarded by m_requesterLock
    CLCThread m_worker;
    SPtr<CWorkerLife> m_workerLife; // of the worker last started; owner's thread only
    CEvent m_workerStop;            // set from a stop until the next start
    std::recursive_mutex m_breakLock;
    BreakIndex m_breaks;               // guarded by m_breakLock
    BreakKey m_firstBreakKey{0, 0};     // guarded by m_breakLock
    std::recursive_mutex m_dataSetLock;
    VideoFragmentList m_fragments;             // guarded by m_dataSetLock
    std::map<int32_t, DataSetCursor> m_dataSets; // guarded by m_dataSetLock
    bool m_stopping = false; // set by the destructor before it stops the worker
    std::atomic<int> m_stopTimeoutMs{5000};
    uint32_t m_chainCacheId = 0; // guarded by m_fsLock
    SPtr<CChain2> m_chainCache;  // guarded by m_fsLock

    // Writing.
    CExtractionScheduler m_scheduler{this};
    CSectorData m_currentStream;                 // guarded by m_fsLock
    std::atomic<uint8_t> m_newSegmentRequest{0};
    std::atomic<uint8_t> m_reclaim{0};
    std::atomic<uint8_t> m_idleExpiry{0};
    std::atomic<int> m_flushWaitMs{5000};
    std::atomic<int32_t> m_sectorReserve{0};
};
