// The object cache of sector records: open and validation, record access,
// eviction and write-back.
#include "storage/CObjCache.h"

#include "storage/StorageErrors.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <sys/stat.h>

// Serves records of a block-structured file from memory. Attach opens and validates the file;
// GetRecord finds or loads a block, evicting the least recently used free one when over the limit;
// ReleaseRecord notes what changed; WriteBlock puts that range back on eviction or Flush.
// m_blockMap owns the blocks, while m_blockList and m_lastBlock only point at them, so those
// pointers must go before the map entry does. A successful GetRecord leaves the recursive lock
// held, and the same thread must call ReleaseRecord to give it back.
template <class T>
CObjCache<T>::~CObjCache()
{
    std::scoped_lock lock(m_lock);
    if (m_attached && m_writable && m_fileOpen)
        Flush(true);
    // Flush keeps blocks that are still in use, so this call frees whatever remains.
    FreeAllBlocks(false);
}

template <class T>
uint64_t CObjCache<T>::FileLengthFor(uint32_t recordCount)
{
    // Rounds up to whole blocks. For 20,000 records of 25 bytes, (20,000 + 16,383) / 16,384 gives
    // 2 blocks, so the length is 4 + 2 * 409,600 = 819,204 bytes.
    const uint64_t blocks = (static_cast<uint64_t>(recordCount) + kRecordsPerBlock - 1) / kRecordsPerBlock;
    return kHeaderBytes + blocks * kBlockBytes;
}

template <class T>
int CObjCache<T>::Attach(const std::string& path, bool writable, bool create, uint32_t recordCount,
                         const SObjCacheValidation* validated)
{
    std::scoped_lock lock(m_lock);
    if (m_attached)
        return kStorageAlreadyAttached;
    m_path = path;
    m_writable = writable;
    int result = OpenFile(create, recordCount);
    if (result == 0 && recordCount > 0)
    {
        // Taken before the records are read, so that a change made while
        // they are tested shows at the next attach.
        const std::optional<SObjCacheValidation> seen = IdentifyFile(recordCount);
        // The record count is part of SameFile, so asking for a different number of records tests
        // them again. If the file could not be identified, the records are tested too.
        const bool unchanged = validated && seen && validated->path == path && seen->SameFile(*validated);
        if (!unchanged)
        {
            result = ValidateRecords(recordCount);
            if (result == 0 && seen)
                m_lastValidation = seen;
        }
    }
    // Validation may have left the file open, so every failure ends in the same closed, empty
    // state.
    if (result != 0)
    {
        m_file.Close();
        m_fileOpen = false;
        m_attached = false;
        FreeAllBlocks(false);
        return result;
    }
    m_attached = true;
    return 0;
}

template <class T>
int CObjCache<T>::OpenFile(bool create, uint32_t recordCount)
{
    // Writable files are written through the page cache and made durable
    // by Flush with one data sync for all it wrote: a write-through file
    // would flush the disk once for every block and header written.
    const uint32_t flags = m_writable ? (CSimpleFile::modeReadWrite | CSimpleFile::shareDenyWrite |
                                         CSimpleFile::modeCreate | CSimpleFile::modeNoTruncate)
                                      : (CSimpleFile::modeRead | CSimpleFile::shareDenyNone);
    if (!m_file.Open(m_path, flags))
        return kStorageUnknownId;
    const int64_t length = m_file.GetLength();
    if (length < 0)
        return kStorageFail;
    // More than 3 bytes means the 4-byte header is complete. A shorter file is refused when
    // read-only and given a header when writable.
    if (length > 3)
    {
        uint32_t header = 0;
        if (m_file.ReadAt(0, &header, 4) != 4)
            return kStorageFail;
        m_headerValue = header;
    }
    else if (!m_writable)
    {
        return kStorageFail;
    }
    else
    {
        // Set before the write, so that even a partly failed one counts as needing a sync.
        m_unsynced = true;
        if (m_file.WriteAt(0, &m_headerValue, 4) != 4)
            return kStorageFail;
    }
    // GetRecord and Flush reopen the file with a count of 0, which skips the length check. A
    // writable file that is short and opened without `create` is accepted, because GetRecord
    // supplies zeros for what is absent.
    if (recordCount > 0)
    {
        const uint64_t expected = FileLengthFor(recordCount);
        const uint64_t now = static_cast<uint64_t>(m_file.GetLength());
        if (!m_writable && now < expected)
            return kStorageFail;
        if (create && m_writable && now < expected)
        {
            if (!ExtendWithZeros(expected))
                return kStorageFail;
        }
    }
    m_fileOpen = true;
    return 0;
}

template <class T>
bool CObjCache<T>::ExtendWithZeros(uint64_t length)
{
    int64_t now = m_file.GetLength();
    if (now < 0)
        return false;
    const std::vector<uint8_t> zeros(kBlockBytes, 0);
    while (static_cast<uint64_t>(now) < length)
    {
        // The last piece is cut to the exact length, so the file never grows past the target.
        const int64_t piece = static_cast<int64_t>(std::min<uint64_t>(kBlockBytes, length - now));
        if (m_file.WriteAt(now, zeros.data(), piece) != piece)
            return false;
        now += piece;
    }
    return m_file.Flush();
}

// Tests every record below `recordCount`, one block at a time: the block is
// loaded through GetRecord like any other access and its records are then
// checked in place, which keeps validating millions of records cheap.
template <class T>
int CObjCache<T>::ValidateRecords(uint32_t recordCount)
{
    // GetRecord and ReleaseRecord refuse to work while detached, so the flag is raised for the
    // test and put back afterwards.
    const bool wasAttached = m_attached;
    m_attached = true;
    int result = 0;
    // The counter is 64 bits wide, since adding a block's worth near the top of the 32-bit range
    // would wrap and never end the loop.
    for (uint64_t first = 0; first < recordCount && result == 0; first += kRecordsPerBlock)
    {
        T* record = nullptr;
        const uint32_t index = static_cast<uint32_t>(first);
        // The index is the first of its block, so `record` points at the block's start and
        // record[k] reaches the others. A failed get holds no lock, hence no release before the
        // break.
        if (GetRecord(index, &record) != 0)
        {
            result = kStorageFail;
            break;
        }
        // The last block may be partly covered: with 20,000 records of 25 bytes the counts are
        // 16,384 and then 3,616.
        const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(kRecordsPerBlock, recordCount - first));
        for (uint32_t k = 0; k < count; ++k)
        {
            if (!record[k].IsValid())
            {
                result = kStorageFail;
                break;
            }
        }
        // Reached after an invalid record as well, because the inner break leaves only the inner
        // loop. Without it the lock would stay held.
        ReleaseRecord(index, false);
    }
    FreeAllBlocks(false);
    m_attached = wasAttached;
    return result;
}

template <class T>
std::optional<SObjCacheValidation> CObjCache<T>::IdentifyFile(uint32_t recordCount) const
{
    struct stat st;
    // Asks the open descriptor rather than the path, so the result describes the file being read
    // even if the path now names another.
    if (!m_file.IsOpen() || fstat(m_file.GetFd(), &st) != 0)
        return std::nullopt;
    SObjCacheValidation seen;
    seen.path = m_path;
    seen.recordCount = recordCount;
    seen.device = static_cast<uint64_t>(st.st_dev);
    seen.inode = static_cast<uint64_t>(st.st_ino);
    seen.size = static_cast<int64_t>(st.st_size);
    seen.modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    seen.changedNs = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return seen;
}

template <class T>
typename CObjCache<T>::Block* CObjCache<T>::FindBlock(uint32_t blockIndex)
{
    // Neighbouring accesses usually hit the same block, and this spares them the map lookup.
    if (m_lastBlock && m_lastBlock->m_index == blockIndex)
        return m_lastBlock;
    auto it = m_blockMap.find(blockIndex);
    return it == m_blockMap.end() ? nullptr : it->second.get();
}

template <class T>
void CObjCache<T>::RemoveBlock(Block* block)
{
    if (m_lastBlock == block)
        m_lastBlock = nullptr;
    m_blockList.remove(block);
    // Erasing the map entry destroys the block, so it comes last.
    m_blockMap.erase(block->m_index);
}

template <class T>
int CObjCache<T>::GetRecord(uint32_t index, T** record)
{
    // Locked by hand, not by a guard, because the lock must outlive a successful return. Each
    // failure path therefore unlocks itself.
    m_lock.lock();
    if (!m_attached)
    {
        m_lock.unlock();
        return kStorageBadArgument;
    }
    // The high bits pick the block and the low bits the record in it. With 16,384 records per
    // block, index 20,000 is record 3,616 of block 1.
    const uint32_t blockIndex = index >> kBlockExponent;
    Block* block = FindBlock(blockIndex);
    std::unique_ptr<uint8_t[]> recycled;
    if (!block)
    {
        // Counts the blocks held before the new one. With 409,600-byte blocks and the default
        // limit, 6 blocks take 2,457,600 bytes and a seventh is still added; at 7 blocks
        // (2,867,200 bytes) one must go first.
        if (static_cast<uint64_t>(m_blockList.size()) * kBlockBytes > m_memoryLimit)
        {
            Block* victim = nullptr;
            for (Block* b : m_blockList)
                if (b->m_useCount == 0 && (!victim || b->m_stamp < victim->m_stamp))
                    victim = b;
            if (!victim)
            {
                m_lock.unlock();
                return kStorageNothingEvictable;
            }
            // Written back before it is removed, so a failed write leaves the victim cached with
            // its changes.
            if (m_writable && WriteBlock(*victim) != 0)
            {
                m_lock.unlock();
                return kStorageWriteBackFailed;
            }
            // The victim's records become the new block's, sparing a fresh
            // allocation of the same size.
            recycled = std::move(victim->m_storage);
            RemoveBlock(victim);
        }
        auto owned = recycled ? std::make_unique<Block>(blockIndex, std::move(recycled))
                              : std::make_unique<Block>(blockIndex, kRecordsPerBlock);
        block = owned.get();
        m_blockMap.emplace(blockIndex, std::move(owned));
        m_blockList.push_back(block);
        // A failed flush closes the file while the cache stays attached, so it may need reopening
        // here.
        bool ok = m_fileOpen || OpenFile(false, 0) == 0;
        if (ok)
        {
            const int64_t length = m_file.GetLength();
            const int64_t offset = kHeaderBytes + static_cast<int64_t>(blockIndex) * kBlockBytes;
            int64_t want = 0;
            if (length < 0)
                ok = false;
            else if (length > offset)
            {
                want = std::min<int64_t>(kBlockBytes, length - offset);
                ok = m_file.ReadAt(offset, block->m_storage.get(), want) == want;
            }
            // The storage is either uninitialised or still holds the evicted block's records, so
            // the part beyond the file's end must be cleared. `want` is 0 when the file ends
            // before this block.
            if (ok && want < kBlockBytes)
                std::memset(block->m_storage.get() + want, 0, static_cast<size_t>(kBlockBytes - want));
        }
        if (!ok)
        {
            RemoveBlock(block);
            m_lock.unlock();
            return kStorageFail;
        }
    }
    m_lastBlock = block;
    ++block->m_useCount;
    // The counter rises with each get, so the smallest stamp marks the block unused for longest.
    block->m_stamp = ++m_accessStamp;
    *record = &block->m_records[index & (kRecordsPerBlock - 1)];
    return 0;
}

template <class T>
int CObjCache<T>::ReleaseRecord(uint32_t index, bool modified)
{
    // Takes a second level of the recursive lock, which the guard gives back on its own; the level
    // left by GetRecord is dropped separately below.
    std::unique_lock lock(m_lock);
    if (!m_attached)
        return kStorageBadArgument;
    modified = modified && m_writable;
    Block* block = FindBlock(index >> kBlockExponent);
    if (!block || block->m_useCount == 0)
        return kStorageReleaseWithoutGet;
    // Once dirty, a block stays so until it is written; a later unmodified release does not clear
    // it.
    if (!block->m_dirty)
        block->m_dirty = modified;
    if (modified)
    {
        const uint32_t inBlock = index & (kRecordsPerBlock - 1);
        // Widens one range over all changes. If records 5 and 9 change, records 5 to 9 are
        // written, including the untouched ones between.
        block->m_highest = std::max(block->m_highest, inBlock);
        block->m_lowest = std::min(block->m_lowest, inBlock);
        // The first byte of every record released as modified is set to 1, whatever the holder
        // stored there.
        reinterpret_cast<uint8_t*>(&block->m_records[inBlock])[0] = 1;
    }
    --block->m_useCount;
    // The get of this record left the lock held once more.
    m_lock.unlock();
    return 0;
}

template <class T>
int CObjCache<T>::WriteBlock(Block& block)
{
    if (!block.m_dirty)
        return 0;
    if (!m_attached)
        return kStorageBadArgument;
    if (!m_writable)
        return kStorageNotFound;
    const uint64_t offset = kHeaderBytes + static_cast<uint64_t>(block.m_index) * kBlockBytes;
    const int64_t length = m_file.GetLength();
    if (length < 0)
        return kStorageFail;
    // Fills the gap up to the block's start when the file ends before it.
    if (static_cast<uint64_t>(length) < offset && !ExtendWithZeros(offset))
        return kStorageFail;
    const uint32_t highest = block.m_index * kRecordsPerBlock + block.m_highest;
    if (highest > m_headerValue)
    {
        m_headerValue = highest;
        m_unsynced = true;
        if (m_file.WriteAt(0, &m_headerValue, 4) != 4)
            return kStorageFail;
    }
    if (block.m_lowest <= block.m_highest)
    {
        const int64_t bytes = static_cast<int64_t>(block.m_highest - block.m_lowest + 1) * kRecordSize;
        // For 25-byte records, block 1 starts at 4 + 409,600 = 409,604. A range of 5 to 9 then
        // writes 125 bytes at 409,729.
        const int64_t at = static_cast<int64_t>(offset) + static_cast<int64_t>(block.m_lowest) * kRecordSize;
        m_unsynced = true;
        if (m_file.WriteAt(at, &block.m_records[block.m_lowest], bytes) != bytes)
            return kStorageFail;
    }
    // Reset only after the writes succeeded, so a failed block stays dirty and is tried again.
    block.m_dirty = false;
    block.m_highest = 0;
    block.m_lowest = UINT32_MAX;
    return 0;
}

template <class T>
int CObjCache<T>::Flush(bool freeBlocks, bool sync)
{
    std::scoped_lock lock(m_lock);
    if (!m_attached)
        return kStorageBadArgument;
    if (!m_fileOpen && OpenFile(false, 0) != 0)
        return kStorageWriteBackFailed;
    for (Block* block : m_blockList)
    {
        if (m_writable && WriteBlock(*block) != 0)
        {
            m_file.Close();
            m_fileOpen = false;
            return kStorageWriteBackFailed;
        }
    }
    // Everything written since the last flush (evicted blocks too) reaches
    // the disk here; a flush that wrote nothing syncs nothing.
    if (sync && m_writable && m_unsynced)
    {
        if (!m_file.Flush())
        {
            m_file.Close();
            m_fileOpen = false;
            return kStorageWriteBackFailed;
        }
        m_unsynced = false;
    }
    if (freeBlocks)
        FreeAllBlocks(true);
    return 0;
}

template <class T>
void CObjCache<T>::Detach()
{
    std::scoped_lock lock(m_lock);
    if (!m_attached)
        return;
    m_file.Close();
    m_fileOpen = false;
    m_path.clear();
    m_attached = false;
    m_writable = false;
    // Frees blocks in use as well, so the calling thread must hold no record pointer across this
    // call.
    FreeAllBlocks(false);
}

// Blocks a holder still uses stay when `keepInUse` is set, so that a flush
// never pulls a record from under its holder.
template <class T>
void CObjCache<T>::FreeAllBlocks(bool keepInUse)
{
    m_lastBlock = nullptr;
    for (auto it = m_blockList.begin(); it != m_blockList.end();)
    {
        Block* block = *it;
        if (keepInUse && block->m_useCount > 0)
        {
            ++it;
            continue;
        }
        it = m_blockList.erase(it);
        m_blockMap.erase(block->m_index);
    }
}

template <class T>
bool CObjCache<T>::IsAttached() const
{
    std::scoped_lock lock(m_lock);
    return m_attached;
}

template <class T>
bool CObjCache<T>::IsWritable() const
{
    std::scoped_lock lock(m_lock);
    return m_writable;
}

template <class T>
std::string CObjCache<T>::GetPath() const
{
    std::scoped_lock lock(m_lock);
    return m_path;
}

// Rises when a block is written back, so changes still waiting in memory do not show in it.
template <class T>
uint32_t CObjCache<T>::GetHeaderValue() const
{
    std::scoped_lock lock(m_lock);
    return m_headerValue;
}

template <class T>
uint32_t CObjCache<T>::GetFileRecordCount() const
{
    std::scoped_lock lock(m_lock);
    // A closed file counts as length -1 and so reports 0 records.
    const int64_t length = m_fileOpen ? m_file.GetLength() : -1;
    if (length < kHeaderBytes)
        return 0;
    // Counts what the length has room for, padding included: 819,204 bytes hold 32,768 records of
    // 25 bytes. A partial record at the end is ignored.
    return static_cast<uint32_t>(std::min<int64_t>((length - kHeaderBytes) / kRecordSize, UINT32_MAX));
}

template <class T>
void CObjCache<T>::SetMemoryLimit(uint64_t bytes)
{
    std::scoped_lock lock(m_lock);
    // Lowering the limit frees nothing by itself. A miss evicts at most one block and loads one,
    // so only a freeing call such as Flush(true) shrinks the cache.
    m_memoryLimit = bytes;
}

template <class T>
std::list<uint32_t> CObjCache<T>::GetHeldBlocks() const
{
    std::scoped_lock lock(m_lock);
    std::list<uint32_t> out;
    for (const Block* b : m_blockList)
        out.push_back(b->m_index);
    return out;
}

// The member bodies live in this source file and the header declares these instantiations extern.
// Another record type needs its traits and a line in both places.
template class CObjCache<CSectorData>;
template class CObjCache<CSectorRef>;
