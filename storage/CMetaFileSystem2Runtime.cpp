// The loop file system at run time: start and stop, the reset to the state
// of a new object, the queue of sector reads and the worker that serves it
// and writes the write buffer.
#include "storage/CMetaFileSystem2.h"

#include "base/CLCLogger.h"
#include "base/StringUtils.h"
#include "storage/StorageErrors.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sys/stat.h>

namespace
{
constexpr uint32_t kWriteBufferAlignment = 16384;

bool MarkerExists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}
} // namespace

int CMetaFileSystem2::Start(bool startScheduler, uint32_t consultScheduler, bool buffered, bool openForWriting)
{
    m_consultScheduler = consultScheduler;
    if (m_state.load() == kRunning)
    {
        // Stopping resets the object; a restart keeps the loop it was given.
        const std::string directory = m_loopDirectory;
        const std::string backupRoot = m_backupRoot;
        const bool hasBackupRoot = m_hasBackupRoot;
        const std::string fileName = m_loopFileName;
        Stop();
        m_loopDirectory = directory;
        m_backupRoot = backupRoot;
        m_hasBackupRoot = hasBackupRoot;
        m_loopFileName = fileName;
        m_directorySet = true;
    }
    {
        std::scoped_lock lock(m_readQueueLock);
        m_readQueue.clear();
        m_readQueueEvent.Reset();
    }
    if (int result = OpenSectorStore(buffered, openForWriting))
        return result;
    if (int result = LoadCatalogueState())
        return result;
    if (m_writable)
        if (int result = ApplyPendingMarkOrder())
            return result;
    m_loopSectorCounter = -1;
    m_unreferencedSectors = -1;
    m_usableCapacity = -1;
    m_writeOutFailed.store(false);
    AllocateWriteBuffer();

    SPtr<CWorkerLife> life(new CWorkerLife());
    m_workerLife = life;
    m_workerStop.Reset();
    const int started = m_worker.Start(
        [this, life] {
            const int result = ProcessingLoop();
            // Taken out under the lock and dropped after it: the last hold
            // on this object may be the one released here.
            SPtr<CMetaFileSystem2> keep;
            {
                std::scoped_lock lock(life->m_lock);
                life->m_exited = true;
                keep = std::move(life->m_keepAlive);
                life->m_gone.Set();
            }
            return result;
        },
        "CMetaFileSystem2::m_Thread");
    if (started != 0)
    {
        m_workerLife = nullptr;
        AppLog().Log(LogLevel::Error, "FS> Cannot start the file system thread (%d)", started);
        FreeWriteBuffer();
        return kStorageFail;
    }
    m_state.store(kRunning);

    if (int result = CountSectors())
        return result;

    const std::string marker = JoinPath(m_loopDirectory, "~" + m_loopFileName);
    if (MarkerExists(marker))
        m_cleanClose.store(0);
    if (m_writable)
    {
        CStoreFile file;
        file.Open(marker, CSimpleFile::modeWrite | CSimpleFile::modeCreate | CSimpleFile::shareExclusive);
    }
    if (startScheduler)
        return StartExtractionScheduler();
    return 0;
}

int CMetaFileSystem2::Stop()
{
    if (m_state.load() == kStopped && !m_workerLife)
        return kStorageAlreadyStopped;
    // The thread's own stop event is cleared again once its stop gives up
    // waiting; this one stays set for a worker that overran.
    m_workerStop.Set();
    const int stopped = m_worker.Stop("StopFilesystem", m_stopTimeoutMs.load());
    if (stopped == -1 && m_workerLife)
    {
        // The worker overran and was reported; it must not find this object
        // gone. A counted object on the heap lives on through the worker's
        // hold; any other object (or one being destroyed) waits for it here.
        bool wait = false;
        bool kept = false;
        {
            std::scoped_lock lock(m_workerLife->m_lock);
            if (!m_workerLife->m_exited)
            {
                if (!m_stopping && IsFromHeap())
                {
                    m_workerLife->m_keepAlive = this;
                    kept = true;
                }
                else
                {
                    wait = true;
                }
            }
        }
        if (kept)
        {
            // What the worker still holds (the read queue, the store) is
            // closed by the destructor, which the worker's release runs.
            m_workerLife = nullptr;
            m_state.store(kStopped);
            return 0;
        }
        if (wait)
        {
            AppLog().Log(LogLevel::Error, "FS> Waiting for the file system thread of %s to end",
                         m_loopDirectory.c_str());
            m_workerLife->m_gone.Wait(-1);
        }
    }
    m_workerLife = nullptr;

    // What the writer handed over is written out before the buffer goes:
    // the sector records already describe it.
    bool writtenOut = false;
    if (m_state.load() == kRunning)
    {
        const int written = DoWriteSectors(true);
        // A flush that follows a failed one writes what that one left
        // dirty; once it succeeds every sector of the loop is described on
        // disk, and the cursor may show them all.
        writtenOut = FlushCaches(false) == 0 && m_state.load() == kRunning;
        if (writtenOut)
        {
            SetDurableNewest();
            writtenOut = WriteLoopCursor() == 0 && SyncLoopCursor() == 0 && written == 0;
        }
        // A loop that lost a write on the way may hold less than its
        // writer was told: its next open checks it.
        writtenOut = writtenOut && !m_writeOutFailed.load();
    }
    FreeWriteBuffer();
    // The open marker goes only with a loop whose data, records and cursor
    // all reached the disk: any other stays marked, so that its next open
    // checks it.
    if (m_writable && !m_loopFileName.empty() && writtenOut)
        std::remove(JoinPath(m_loopDirectory, "~" + m_loopFileName).c_str());
    StopExtractionScheduler();
    CloseFiles();
    CloseSectorStore();
    {
        std::scoped_lock lock(m_cursorFileLock);
        m_loopCursorFile.Close();
    }
    m_state.store(kStopped);
    m_loopSectorCounter = -1;
    m_directorySet = false;
    {
        // Reads that were never served release their requesters with an
        // error instead of leaving them to their time-outs.
        std::scoped_lock lock(m_requesterLock);
        for (auto& [id, member] : m_requesters)
        {
            std::scoped_lock memberLock(member->m_lock);
            if (member->m_count == 0)
                continue;
            member->m_count = 0;
            if (member->m_error == 0)
                member->m_error = kStorageNotRunning;
            member->m_done.Set();
        }
        m_requesters.clear();
    }
    return 0;
}

int CMetaFileSystem2::CloseFiles()
{
    {
        std::scoped_lock lock(m_fsLock);
        m_chains.Clear();
        m_catalogue.Close();
        m_fileRecordCacheValid = false;
    }
    m_motion.Close();
    m_sectorData.Flush(true);
    m_sectorData.Detach();
    m_sectorRefs.Flush(true);
    m_sectorRefs.Detach();
    SyncLoopCursor();
    {
        std::scoped_lock lock(m_cursorFileLock);
        m_loopCursorFile.Close();
    }
    ResetState();
    return 0;
}

void CMetaFileSystem2::ResetState()
{
    // First, so that a pass a waiting reader began before the stop ends
    // with the parameters and the store it started with.
    {
        std::scoped_lock lock(m_readQueueLock);
        m_readQueue.clear();
        m_readQueueEvent.Reset();
    }
    {
        std::scoped_lock lock(m_fsLock);
        m_filesById.clear();
        m_filesByName.clear();
        m_readCursors.clear();
        m_breakSectors.clear();
        m_fileRecordCacheValid = false;
        m_loopDirectory.clear();
        m_backupRoot.clear();
        m_hasBackupRoot = false;
        m_loopFileName.clear();
        m_loopName.clear();
        m_loopDescription.clear();
        m_loopId = 0;
        m_oldestSector = 0;
        m_newestSector = 0;
        SetDurableNewest();
        m_unsyncedNewest.reset();
        m_unsyncedBytes = 0;
        m_lastDurableMs.reset();
        m_cleanClose.store(1);
        m_directorySet = false;
        m_scrambleOnWrite = false;
        m_chunkKiB = kDefaultChunkKiB;
        m_writeBufferMiB = 2;
        m_workerIntervalSeconds = 3;
        m_consultScheduler = 0;
    }
    {
        std::scoped_lock lock(m_storeLock);
        m_fsPar = FsPar();
        m_fsParLoaded = false;
    }
    {
        std::scoped_lock lock(m_breakLock);
        m_breaks.clear();
        m_firstBreakKey = BreakKey(0, 0);
    }
    {
        std::scoped_lock lock(m_dataSetLock);
        m_dataSets.clear();
        m_fragments.clear();
    }
    {
        std::scoped_lock lock(m_tagSectorsLock);
        m_tagStartSectors.clear();
    }
    m_loopSectorCounter = -1;
    m_unreferencedSectors = -1;
    m_usableCapacity = -1;
    {
        std::scoped_lock lock(m_statsLock);
        m_lastRunLengthLess1 = 0;
    }
    m_writeRate->Reset();
    m_readRate->Reset();
}

void CMetaFileSystem2::AllocateWriteBuffer()
{
    const uint32_t sectorSize = m_fsPar.sectorSize;
    std::scoped_lock lock(m_writeBuffer.lock);
    int64_t capacity = static_cast<int64_t>(m_writeBufferMiB) * 1048576 / sectorSize;
    if (capacity < 3)
        capacity = 3;
    m_writeBuffer.count = 0;
    m_writeBuffer.flushDone.Reset();
    if (m_writeBuffer.block)
        m_heapAlloc.Free(m_writeBuffer.block, m_writeBuffer.blockBytes);
    m_writeBuffer.block = nullptr;
    m_writeBuffer.data = nullptr;
    const uint64_t bytes = static_cast<uint64_t>(capacity) * sectorSize;
    const size_t rounded = static_cast<size_t>((bytes + kWriteBufferAlignment - 1) / kWriteBufferAlignment *
                                               kWriteBufferAlignment);
    m_writeBuffer.blockBytes = rounded + kWriteBufferAlignment;
    m_writeBuffer.block = m_heapAlloc.Alloc(m_writeBuffer.blockBytes, __FILE__, __LINE__);
    if (m_writeBuffer.block)
    {
        const auto address = reinterpret_cast<uintptr_t>(m_writeBuffer.block);
        const uintptr_t aligned = (address + kWriteBufferAlignment - 1) / kWriteBufferAlignment * kWriteBufferAlignment;
        m_writeBuffer.data = reinterpret_cast<uint8_t*>(aligned);
        m_writeBuffer.capacity = static_cast<int32_t>(capacity);
    }
    else
    {
        // Reported by the wrapper; a writer then finds no room (-15).
        m_writeBuffer.blockBytes = 0;
        m_writeBuffer.capacity = 0;
    }
    m_writeBuffer.sectors.assign(static_cast<size_t>(m_writeBuffer.capacity), 0);
    m_writeBuffer.flushRequest.Reset();
}

void CMetaFileSystem2::FreeWriteBuffer()
{
    std::scoped_lock lock(m_writeBuffer.lock);
    m_writeBuffer.count = 0;
    m_writeBuffer.flushDone.Reset();
    m_writeBuffer.capacity = 0;
    if (m_writeBuffer.block)
        m_heapAlloc.Free(m_writeBuffer.block, m_writeBuffer.blockBytes);
    m_writeBuffer.block = nullptr;
    m_writeBuffer.data = nullptr;
    m_writeBuffer.blockBytes = 0;
    m_writeBuffer.sectors.clear();
    m_writeBuffer.flushRequest.Reset();
}

int32_t CMetaFileSystem2::GetWriteBufferCapacity()
{
    std::scoped_lock lock(m_writeBuffer.lock);
    return m_writeBuffer.capacity;
}

namespace
{
// Written data stays in the page cache, not yet covered by the cursor, for
// at most this many bytes (32 passes of the default 2 MiB buffer) or one
// worker interval: each durable point costs a device flush per file.
constexpr uint64_t kDurableBatchBytes = 64ull << 20;

int64_t SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

int CMetaFileSystem2::DoWriteSectors(bool durable)
{
    {
        std::scoped_lock lock(m_writeBuffer.lock);
        // Runs written by earlier passes reach the disk on a durable pass
        // even when this one brings nothing.
        if (m_writeBuffer.count == 0 && m_unsyncedNewest && durable)
            return MakeWrittenSectorsDurable();
        if (m_writeBuffer.count == 0 && m_idleExpiry.load() == 0)
            return 0;
    }
    if (m_idleExpiry.load() != 0)
    {
        bool empty;
        {
            std::scoped_lock lock(m_writeBuffer.lock);
            empty = m_writeBuffer.count == 0;
        }
        if (empty)
        {
            // A writer may hold the file-system lock while it waits for
            // this worker; expiry is left for a later pass then.
            std::unique_lock fsLock(m_fsLock, std::try_to_lock);
            if (!fsLock.owns_lock())
                return 0;
            bool released = false;
            ExpireOldSectors(&released);
            if (released)
                WriteLoopCursor();
            return 0;
        }
    }
    std::scoped_lock lock(m_writeBuffer.lock);
    if (m_writeBuffer.count == 0)
        return 0;
    const uint32_t sectorSize = m_fsPar.sectorSize;
    int32_t a = 0;
    while (a < m_writeBuffer.count)
    {
        int32_t b = a + 1;
        while (b < m_writeBuffer.count && m_writeBuffer.sectors[b] == m_writeBuffer.sectors[b - 1] + 1)
            ++b;
        const uint32_t length = static_cast<uint32_t>(b - a);
        const int result = WriteSectorRun(m_writeBuffer.sectors[a],
                                          m_writeBuffer.data + static_cast<size_t>(a) * sectorSize, length);
        if (result != 0)
        {
            AppLog().Log(LogLevel::Error, "DoWriteSectors FAILED\n");
            m_state.store(kFailed);
            m_writeBuffer.count = 0;
            return result;
        }
        m_writeRate->Add(static_cast<double>(length) * sectorSize);
        {
            std::scoped_lock stats(m_statsLock);
            m_lastRunLengthLess1 = length - 1;
        }
        a = b;
    }
    m_unsyncedNewest = m_writeBuffer.sectors[static_cast<size_t>(m_writeBuffer.count - 1)];
    m_unsyncedBytes += static_cast<uint64_t>(m_writeBuffer.count) * sectorSize;
    m_writeBuffer.count = 0;
    const int64_t seconds = std::max(m_workerIntervalSeconds.load(), 1);
    if (!durable && m_lastDurableMs && m_unsyncedBytes < kDurableBatchBytes &&
        SteadyMs() - *m_lastDurableMs < seconds * 1000)
        return 0;
    return MakeWrittenSectorsDurable();
}

void CMetaFileSystem2::FlushCachesAfterPass()
{
    // Records of runs not yet synced are written but not synced: a crash
    // of the program finds them with their data in the page cache, while
    // on the disk they follow the data at the next durable point.
    std::scoped_lock lock(m_writeBuffer.lock);
    FlushCaches(false, !m_unsyncedNewest);
}

int CMetaFileSystem2::MakeWrittenSectorsDurable()
{
    if (!m_unsyncedNewest)
        return 0;
    // The store is written through the page cache: its runs are made
    // durable before any record or the cursor describes them, or a power
    // loss could leave the loop pointing at sectors the disk never got.
    if (int result = SyncSectorStore())
    {
        AppLog().Log(LogLevel::Error, "DoWriteSectors FAILED: the sector store cannot be synchronised\n");
        m_state.store(kFailed);
        m_unsyncedNewest.reset();
        return result;
    }
    // The data is down; the sectors count once their records are too, and
    // only then may the cursor reach them. Records that fail to go out stay
    // dirty in the caches for the next flush, and the cursor stays where it
    // was until one succeeds.
    const uint32_t newest = *m_unsyncedNewest;
    if (int result = FlushCaches(false))
        return result;
    m_unsyncedNewest.reset();
    m_unsyncedBytes = 0;
    m_lastDurableMs = SteadyMs();
    {
        std::scoped_lock cursorLock(m_cursorFileLock);
        m_durableNewest = newest;
    }
    int result = WriteLoopCursor();
    if (result == 0)
        result = SyncLoopCursor();
    if (result != 0)
        m_writeOutFailed.store(true);
    return result;
}

int CMetaFileSystem2::FlushCaches(bool freeBlocks, bool sync)
{
    const int data = m_sectorData.Flush(freeBlocks, sync);
    const int refs = m_sectorRefs.Flush(freeBlocks, sync);
    if (data != 0 || refs != 0)
        m_writeOutFailed.store(true);
    return data != 0 ? data : refs;
}

int CMetaFileSystem2::QueueRead(void* buffer, uint32_t sector, int32_t requester, uint8_t raw, uint8_t scrambled)
{
    std::scoped_lock lock(m_readQueueLock);
    // A stop signals m_workerStop before anything else and resets the
    // parameters only after taking this lock, so a read that finds no stop
    // here sees the sector count the running loop was started with; its
    // entry is then either served or released by the stop with -15. A read
    // that comes once the stop has begun ends as those do.
    if (m_workerStop.IsSet())
        return kStorageNotRunning;
    // A start loads the parameters before it shows the running state: until
    // then no sector count is in force.
    if (m_state.load() == kStopped)
        return kStorageBadArgument;
    if (sector >= m_fsPar.sectorCount)
        return kStorageBadArgument;
    SPtr<CQueueEntry> entry(new CQueueEntry());
    entry->m_buffer = static_cast<uint8_t*>(buffer);
    entry->m_sector = sector;
    entry->m_requester = requester;
    entry->m_raw = raw;
    entry->m_scrambled = scrambled;
    {
        std::scoped_lock requesters(m_requesterLock);
        auto it = m_requesters.find(requester);
        if (it == m_requesters.end())
        {
            m_requesters.emplace(requester, SPtr<CIDMapMember2>(new CIDMapMember2()));
        }
        else
        {
            CIDMapMember2& member = *it->second;
            std::scoped_lock memberLock(member.m_lock);
            if (member.m_count == 0)
                member.m_done.Reset();
            ++member.m_count;
        }
    }
    // The worker is not woken here: the reader serves its reads itself
    // when it waits for them, and calls the worker only when it cannot.
    m_readQueue.push_back(entry);
    return 0;
}

int CMetaFileSystem2::WaitForQueuedReads(int32_t requester, int ms)
{
    SPtr<CIDMapMember2> member;
    {
        std::scoped_lock lock(m_requesterLock);
        auto it = m_requesters.find(requester);
        if (it == m_requesters.end())
            return m_state.load() == kStopped ? kStorageNotRunning : kWaitObject0;
        member = it->second;
    }
    const auto outstanding = [&member] {
        std::scoped_lock lock(member->m_lock);
        return member->m_count != 0;
    };
    // A reader that would sleep until the worker had served its reads, and
    // then be woken, serves them itself when the queue is free: a sequential
    // reader then costs no thread switch per request. A poll (0 ms) only
    // looks.
    bool waiting = outstanding();
    if (waiting && ms != 0 && ServeReadQueueFor(requester))
        waiting = outstanding();
    // What this thread could not serve (the queue was busy, or reads of
    // its requester were queued meanwhile by another thread) and what a
    // poll looks for is the worker's.
    if (waiting)
        m_readQueueEvent.Set();
    if (waiting && !member->m_done.Wait(ms))
        return kWaitTimeout;
    std::scoped_lock lock(member->m_lock);
    if (member->m_count != 0)
        return kWaitTimeout;
    const int error = member->m_error;
    member->m_error = 0;
    return error != 0 ? error : kWaitObject0;
}

void CMetaFileSystem2::ServeReadQueue()
{
    std::scoped_lock lock(m_readQueueLock);
    ServeQueuedRuns(nullptr);
}

bool CMetaFileSystem2::ServeReadQueueFor(int32_t requester)
{
    // Never waits for the lock: whoever holds it is either a pass, which
    // serves what was queued before it, or a queuing that is soon done and
    // leaves the worker woken. Either way the reads complete without this
    // thread, and its wait keeps its time-out.
    std::unique_lock lock(m_readQueueLock, std::try_to_lock);
    // Once a stop has begun nothing more is read: the stop releases the
    // reads still queued.
    if (!lock.owns_lock() || m_state.load() == kStopped || m_workerStop.IsSet())
        return false;
    ServeQueuedRuns(&requester);
    return true;
}

void CMetaFileSystem2::ServeQueuedRuns(const int32_t* until)
{
    uint32_t sectorSize;
    {
        // A stop resets the parameters under the store lock.
        std::scoped_lock store(m_storeLock);
        sectorSize = m_fsPar.sectorSize;
    }
    while (!m_readQueue.empty())
    {
        auto next = std::next(m_readQueue.begin());
        const CQueueEntry& first = *m_readQueue.front();
        uint32_t length = 1;
        for (const CQueueEntry* previous = &first; next != m_readQueue.end(); ++next, ++length)
        {
            const CQueueEntry& entry = **next;
            if (entry.m_sector != previous->m_sector + 1 || entry.m_raw != first.m_raw ||
                entry.m_scrambled != first.m_scrambled || entry.m_requester != first.m_requester ||
                entry.m_buffer != previous->m_buffer + sectorSize)
                break;
            previous = &entry;
        }
        const int32_t requester = first.m_requester;
        const int result = ReadQueuedRun(first.m_sector, first.m_buffer, length, first.m_raw != 0,
                                          first.m_scrambled != 0);
        m_readQueue.erase(m_readQueue.begin(), next);
        if (result != 0)
        {
            // Only a running object fails; a stop in progress keeps its way
            // to the stopped state.
            int running = kRunning;
            m_state.compare_exchange_strong(running, kFailed);
        }
        else
        {
            m_readRate->Add(static_cast<double>(length) * sectorSize);
        }
        SPtr<CIDMapMember2> member;
        {
            std::scoped_lock requesters(m_requesterLock);
            auto found = m_requesters.find(requester);
            if (found != m_requesters.end())
                member = found->second;
        }
        bool done = false;
        if (member)
        {
            std::scoped_lock memberLock(member->m_lock);
            if (result != 0 && member->m_error == 0)
                member->m_error = kStorageFailedEarlier;
            member->m_count = member->m_count > static_cast<int32_t>(length)
                                  ? member->m_count - static_cast<int32_t>(length)
                                  : 0;
            if (member->m_count == 0)
                member->m_done.Set();
            done = member->m_count == 0;
        }
        if (until && requester == *until && done)
            break;
    }
    if (m_readQueue.empty())
        m_readQueueEvent.Reset();
}

int CMetaFileSystem2::ProcessingLoop()
{
    for (;;)
    {
        const int seconds = m_workerIntervalSeconds.load();
        const int interval = seconds < 1 ? 1000 : seconds * 1000;
        const CEvent* events[] = {&m_worker.StopEvent(), &m_readQueueEvent, &m_writeBuffer.flushRequest,
                                  &m_workerStop};
        const int which = CEvent::WaitAny(events, 4, interval);
        if (which == 0 || which == 3)
            return 1;
        if (which == 1)
        {
            ServeReadQueue();
            DoWriteSectors();
            FlushCachesAfterPass();
        }
        else if (which == 2)
        {
            m_writeBuffer.flushRequest.Reset();
            DoWriteSectors();
            FlushCachesAfterPass();
            m_writeBuffer.flushDone.Set();
        }
        else if (which == -1)
        {
            // Reads no one has waited for yet complete within an interval.
            bool queued;
            {
                std::scoped_lock lock(m_readQueueLock);
                queued = !m_readQueue.empty();
            }
            if (queued)
                ServeReadQueue();
            // A quiet interval: what was written reaches the disk now.
            DoWriteSectors(true);
            FlushCachesAfterPass();
        }
    }
}
