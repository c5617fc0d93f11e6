// The sector write path of a loop: choosing the sector that recorded data
// will occupy, keeping the loop cursor, the video fragments and the break
// index current, marking the sector records and handing the data to the
// write-behind buffer that the worker writes to "loop.dat"; and the expiry
// of the oldest loop data.
#include "storage/CMetaFileSystem2.h"

#include "base/CLCLogger.h"
#include "base/LCTime.h"
#include "storage/StorageErrors.h"

#include <cstring>

namespace
{
constexpr uint64_t kOneSecondLess1 = kFileTimePerSecond - 1;

// Counters of the loop where -1 means "not known": a known counter that
// would drop to 0 or below becomes unknown.
void DecrementKnown(std::atomic<int32_t>& counter)
{
    const int32_t value = counter.load();
    if (value == -1)
        return;
    counter.store(value <= 0 ? -1 : value - 1);
}

void IncrementKnown(std::atomic<int32_t>& counter)
{
    const int32_t value = counter.load();
    if (value != -1)
        counter.store(value + 1);
}
} // namespace

void CMetaFileSystem2::SetCurrentStream(const CSectorData& stream)
{
    std::scoped_lock lock(m_fsLock);
    m_currentStream = stream;
}

bool CMetaFileSystem2::HasWriteHandle()
{
    std::scoped_lock lock(m_storeLock);
    return m_writeFile.IsOpen();
}

int CMetaFileSystem2::WaitForBufferRoom()
{
    {
        std::scoped_lock lock(m_writeBuffer.lock);
        if (m_writeBuffer.capacity == 0)
            return kStorageNotRunning;
        if (m_writeBuffer.count < m_writeBuffer.capacity)
            return 0;
    }
    // The buffer lock is not held while the worker flushes.
    m_writeBuffer.flushDone.Reset();
    m_writeBuffer.flushRequest.Set();
    if (!m_writeBuffer.flushDone.Wait(m_flushWaitMs.load()))
    {
        AppLog().Log(LogLevel::Error, "Disk writing timeout");
        return kStorageNothingEvictable;
    }
    std::scoped_lock lock(m_writeBuffer.lock);
    if (m_writeBuffer.capacity == 0)
        return kStorageNotRunning;
    if (m_writeBuffer.count >= m_writeBuffer.capacity || m_state.load() == kFailed)
        return kStorageFailedEarlier;
    return 0;
}

int CMetaFileSystem2::AppendToWriteBuffer(const uint8_t* data, uint32_t sector, uint64_t time)
{
    // Records and buffer change together under the buffer lock: the worker
    // takes every sector it finds in the buffer as described by the records
    // it writes out with the data, and finds no record of a sector whose
    // data is not in the buffer yet.
    std::scoped_lock lock(m_writeBuffer.lock);
    if (m_writeBuffer.capacity == 0)
        return kStorageNotRunning;
    if (m_writeBuffer.count >= m_writeBuffer.capacity)
        return kStorageFailedEarlier;
    {
        CObjCacheRecordLock<CSectorRef> ref(m_sectorRefs, sector);
        if (!ref.Get())
            return kStorageRecordUpdateFailed;
        CObjCacheRecordLock<CSectorData> record(m_sectorData, sector);
        if (!record.Get())
            return kStorageRecordUpdateFailed;
        record->m_time = time;
        std::memcpy(record->m_streamId, m_currentStream.m_streamId, sizeof record->m_streamId);
        if (!ref->IsInUse() && m_loopSectorCounter.load() != -1)
            ++m_loopSectorCounter;
        ref->m_flags |= CSectorRef::kInUse;
        if (m_scrambleOnWrite)
            ref->m_flags |= CSectorRef::kScrambled;
        else
            ref->m_flags &= static_cast<uint8_t>(~CSectorRef::kScrambled);
        record.SetModified();
        ref.SetModified();
    }
    const uint32_t sectorSize = m_fsPar.sectorSize;
    m_writeBuffer.sectors[static_cast<size_t>(m_writeBuffer.count)] = sector;
    std::memcpy(m_writeBuffer.data + static_cast<size_t>(m_writeBuffer.count) * sectorSize, data, sectorSize);
    ++m_writeBuffer.count;
    return 0;
}

int CMetaFileSystem2::WriteSector(const uint8_t* data, uint64_t t)
{
    if (m_state.load() == kFailed)
        return kStorageFailedEarlier;
    if (m_state.load() != kRunning)
        return kStorageNotRunning;
    // A loop without a write handle would take the data into the buffer
    // only to fail at the first flush and lose it: refuse it now.
    if (!m_writable || !HasWriteHandle())
        return kStorageReadOnly;
    if (!data)
        return kStorageBadArgument;
    // Room first: once the records and the cursor move, the data must be
    // in the buffer, so a worker that does not empty it in time leaves the
    // loop as it was.
    if (int result = WaitForBufferRoom())
        return result;

    std::scoped_lock fsLock(m_fsLock);
    std::scoped_lock breakLock(m_breakLock);
    if (m_state.load() == kFailed)
        return kStorageFailedEarlier;
    if (m_state.load() != kRunning)
        return kStorageNotRunning;
    if (m_fsPar.sectorCount == 0)
        return kStorageNotRunning;
    // Room once more under the lock, before anything moves: past this
    // point only a failing disk keeps the sector from the buffer.
    if (int result = WaitForBufferRoom())
        return result;

    uint32_t h = 0;
    bool reclaimed = false;
    if (int result = TakeNextSector(t, h, reclaimed))
        return result;

    ExpireOldSectors(nullptr);
    WriteLoopCursor();
    AddSectorToSegment(h, t);

    if (!HasData())
        m_oldestSector = h;
    m_newestSector = h;
    if (reclaimed)
        OnSectorReused(h);
    if (int result = AppendToWriteBuffer(data, h, t); result < 0)
    {
        // The loop now counts a sector that neither records nor data
        // describe: no later write may build on it, and the loop keeps its
        // open mark.
        AppLog().Log(LogLevel::Error, "FS> Sector %u of %s could not be recorded (%d)", h,
                     m_loopDirectory.c_str(), result);
        m_state.store(kFailed);
        return result;
    }
    if (!m_breaks.empty())
    {
        BreakSegment& first = m_breaks.begin()->second;
        first.firstTime = GetSectorTime(first.firstSector);
    }
    return 0;
}

int CMetaFileSystem2::TakeNextSector(uint64_t t, uint32_t& h, bool& reclaimed)
{
    const uint32_t count = m_fsPar.sectorCount;
    h = (m_newestSector + 1) % count;
    reclaimed = false;
    bool lockedMark = false;
    for (;;)
    {
        bool inUse = false;
        uint16_t references = 0;
        {
            CObjCacheRecordLock<CSectorRef> ref(m_sectorRefs, h);
            if (!ref.Get())
                return kStorageRecordUpdateFailed;
            inUse = ref->IsInUse();
            references = ref->m_refCount;
        }
        if (m_reclaim.load() && !lockedMark && references > 0)
        {
            uint8_t locked = 0;
            std::string name;
            if (!m_chains.FindRecordingOfSector(h, locked, name))
            {
                AppLog().Log(LogLevel::Error, "Unsuccessful location of recording! sect=%u, dir=%s", h,
                             m_loopDirectory.c_str());
                // Nobody claims the sector: pass it over like a sector of a
                // locked recording rather than asking again.
                lockedMark = true;
            }
            else if (locked)
            {
                lockedMark = true;
            }
            else if (DeleteRecording(name, true) != 0)
            {
                lockedMark = true;
            }
            continue;
        }
        if (references == 0)
        {
            lockedMark = false;
            std::scoped_lock dataSets(m_dataSetLock);
            if (inUse)
            {
                // The old data is about to be overwritten: commands that
                // still need it run now.
                m_scheduler.CheckPending(GetSectorTime(h), nullptr);
                CObjCacheRecordLock<CSectorRef> ref(m_sectorRefs, h);
                if (!ref.Get())
                    return kStorageRecordUpdateFailed;
                inUse = ref->IsInUse();
                references = ref->m_refCount;
                reclaimed = true;
                RemoveSectorFromFragments(h);
            }
            if (!m_fragments.empty() && h == m_fragments.back()->m_last + 1)
            {
                m_fragments.back()->m_last = h;
                m_fragments.back()->m_end = t;
            }
            else
            {
                SPtr<CVideoFragment> fragment(new CVideoFragment());
                fragment->m_first = h;
                fragment->m_last = h;
                fragment->m_start = t;
                fragment->m_end = t;
                m_fragments.push_back(fragment);
            }
        }
        if (h == m_oldestSector && HasData())
        {
            RemoveBreak(h);
            TrimOldestSegment(h, inUse);
            m_oldestSector = (m_oldestSector + 1) % count;
            MoveCursorsPastOldest(m_oldestSector, inUse);
        }
        if (references > 0)
        {
            if (inUse)
            {
                CObjCacheRecordLock<CSectorRef> ref(m_sectorRefs, h);
                if (!ref.Get())
                    return kStorageRecordUpdateFailed;
                // The sector leaves the loop but keeps its data for the
                // recording that holds it.
                ref->m_flags &= static_cast<uint8_t>(~CSectorRef::kInUse);
                ref.SetModified();
                DecrementKnown(m_loopSectorCounter);
                DecrementKnown(m_usableCapacity);
            }
            h = (h + 1) % count;
            if (h == m_newestSector)
                return kStorageNoFreeSector;
            continue;
        }
        return 0;
    }
}

void CMetaFileSystem2::AddSectorToSegment(uint32_t h, uint64_t t)
{
    if (m_breaks.empty())
    {
        BreakSegment first;
        first.startTime = t;
        first.firstTime = t;
        first.lastTime = t;
        first.firstSector = h;
        first.lastSector = h;
        m_firstBreakKey = StoreSegment(first);
    }
    BreakSegment& last = std::prev(m_breaks.end())->second;
    if (m_newSegmentRequest.load() == 0)
    {
        last.sectorCounter += 1;
        last.lastTime = t;
        last.lastSector = h;
        if (last.streams.empty() || !last.streams.back().IsSameStream(m_currentStream))
        {
            CSectorData stream = m_currentStream;
            stream.m_time = t;
            last.streams.push_back(stream);
            last.changed = 1;
        }
        for (auto& [id, cursor] : m_readCursors)
            if (cursor.end == m_newestSector)
                cursor.end = h;
    }
    else
    {
        const auto lastIt = std::prev(m_breaks.end());
        const bool tooShort = last.firstSector == last.lastSector || last.lastTime < last.firstTime ||
                              last.lastTime - last.firstTime <= kOneSecondLess1;
        const bool wasFirst = lastIt->first == m_firstBreakKey;
        if (tooShort)
            m_breaks.erase(lastIt);
        BreakSegment segment;
        segment.sectorCounter = 1;
        segment.startTime = t;
        segment.firstTime = t;
        segment.lastTime = t;
        segment.firstSector = h;
        segment.lastSector = h;
        CSectorData stream = m_currentStream;
        stream.m_time = t;
        segment.streams.push_back(stream);
        segment.changed = 1;
        StoreSegment(segment);
        if (tooShort && wasFirst)
            m_firstBreakKey = m_breaks.rbegin()->first;
    }
    m_newSegmentRequest.store(0);
}

int CMetaFileSystem2::ExpireOldSectors(bool* released)
{
    if (released)
        *released = false;
    if (!m_writable)
        return 0;
    std::scoped_lock fsLock(m_fsLock);
    std::scoped_lock breakLock(m_breakLock);
    if (!HasData() || m_breaks.empty())
        return 0;
    const uint32_t count = m_fsPar.sectorCount;
    const int64_t limit = GetRetentionLimit();
    for (uint32_t walked = 0; walked < count; ++walked)
    {
        const uint32_t o = m_oldestSector;
        bool freed = false;
        bool oldInUse = false;
        uint64_t oldTime = 0;
        {
            CObjCacheRecordLock<CSectorRef> ref(m_sectorRefs, o);
            if (!ref.Get())
                return 0;
            oldInUse = ref->IsInUse();
            if (oldInUse)
            {
                CObjCacheRecordLock<CSectorData> record(m_sectorData, o);
                if (!record.Get())
                    return 0;
                oldTime = record->m_time;
                if (static_cast<int64_t>(oldTime) >= limit)
                    return 0;
                if (released)
                    *released = true;
                ref->m_flags &= static_cast<uint8_t>(~CSectorRef::kInUse);
                ref.SetModified();
                RemoveBreak(o);
                if (ref->m_refCount > 0)
                    DecrementKnown(m_loopSectorCounter);
                else
                    freed = true;
            }
        }
        if (freed)
        {
            IncrementKnown(m_usableCapacity);
            OnSectorReused(o);
            m_scheduler.CheckPending(oldTime, nullptr);
            RemoveSectorFromFragments(o);
        }
        MoveCursorsPastOldest((o + 1) % count, oldInUse);
        TrimOldestSegment(o, oldInUse);
        if (m_breaks.empty())
        {
            m_oldestSector = 0;
            m_newestSector = 0;
            SetDurableNewest();
            return 0;
        }
        if (o == m_newestSector)
            return 0;
        m_oldestSector = (o + 1) % count;
    }
    return 0;
}
