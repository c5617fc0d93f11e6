// Bounded cache of the fixed-size sector records of "secdat.bin" and
// "secref.bin". A file holds a 4-byte header (the highest record index ever
// written back) and then whole blocks of 2^n records. The cache keeps at
// most a memory limit's worth of blocks, hands out one record pointer at a
// time under its lock and writes back only the changed range of a block.
//
// Threads: any. The cache lock is recursive and is held from a successful
// GetRecord to the matching ReleaseRecord, so one thread may hold several
// records at once while other threads wait in GetRecord.
#pragma once

#include "storage/CStoreFile.h"
#include "storage/SectorRecords.h"

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

template <class T>
struct CObjCacheTraits;

// 16,384 records of 25 bytes: the largest power of two not above 20,000.
template <>
struct CObjCacheTraits<CSectorData>
{
    static constexpr unsigned kBlockExponent = 14;
};

// 65,536 records of 4 bytes: the largest power of two not above 125,000.
template <>
struct CObjCacheTraits<CSectorRef>
{
    static constexpr unsigned kBlockExponent = 16;
};

template <class T>
class CObjCacheBlock
{
public:
    // The records start uninitialised: the cache fills each block from the
    // file and zeroes only what the file does not hold, which keeps the
    // full-file validation at open close to the cost of reading it.
    CObjCacheBlock(uint32_t index, uint32_t records)
        : m_storage(new uint8_t[static_cast<size_t>(records) * sizeof(T)]),
          m_records(reinterpret_cast<T*>(m_storage.get())), m_index(index)
    {
    }
    // Takes over the record storage of an evicted block.
    CObjCacheBlock(uint32_t index, std::unique_ptr<uint8_t[]> storage)
        : m_storage(std::move(storage)), m_records(reinterpret_cast<T*>(m_storage.get())), m_index(index)
    {
    }
    virtual ~CObjCacheBlock() = default;
    CObjCacheBlock(const CObjCacheBlock&) = delete;
    CObjCacheBlock& operator=(const CObjCacheBlock&) = delete;

    std::unique_ptr<uint8_t[]> m_storage;
    T* m_records; // B records inside m_storage
    uint32_t m_useCount = 0; // records handed out and not yet released
    bool m_dirty = false;
    uint64_t m_stamp = 0;
    uint32_t m_index;                  // record index div records per block
    uint32_t m_highest = 0;            // highest modified record within the block
    uint32_t m_lowest = UINT32_MAX;    // lowest modified record within the block
};

// What a whole-file validation saw of the file it tested: enough to tell
// later that a path still names that file, unchanged, so that attaching it
// need not read it all again. A change shows in the size, the change time
// or the modification time; a rewrite in place of equal length within one
// tick of the file system's clock would not, which is no weaker than the
// validation itself: records are read again, unchecked, whenever they are
// used after it.
struct SObjCacheValidation
{
    std::string path;
    uint32_t recordCount = 0;
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modifiedNs = 0;
    int64_t changedNs = 0;

    bool SameFile(const SObjCacheValidation& other) const
    {
        return recordCount == other.recordCount && device == other.device && inode == other.inode &&
               size == other.size && modifiedNs == other.modifiedNs && changedNs == other.changedNs;
    }
};

template <class T>
class CObjCache
{
public:
    static constexpr unsigned kBlockExponent = CObjCacheTraits<T>::kBlockExponent;
    static constexpr uint32_t kRecordsPerBlock = 1u << kBlockExponent;
    static constexpr uint32_t kRecordSize = sizeof(T);
    static constexpr uint32_t kBlockBytes = kRecordsPerBlock * kRecordSize;
    static constexpr uint32_t kHeaderBytes = 4;
    static constexpr uint64_t kDefaultMemoryLimit = 2500000;

    CObjCache() = default;
    // Flushes a writable, attached cache, then frees every block.
    virtual ~CObjCache();
    CObjCache(const CObjCache&) = delete;
    CObjCache& operator=(const CObjCache&) = delete;

    // Opens the file and validates its first `recordCount` records before
    // the cache becomes attached. 0; -7 already attached; -1 the file cannot
    // be opened; E_FAIL a file error, a file too short or an invalid record
    // (the cache then stays detached with its file closed).
    // With `validated` (what an earlier validation of the same path saw),
    // the records are tested only when the file opened is no longer the
    // file that validation tested.
    int Attach(const std::string& path, bool writable, bool create, uint32_t recordCount,
               const SObjCacheValidation* validated = nullptr);
    // What the last whole-file validation that passed saw; kept across
    // Detach. Empty when none passed yet.
    const std::optional<SObjCacheValidation>& GetLastValidation() const { return m_lastValidation; }
    // Closes the file without writing back: unwritten changes are dropped.
    void Detach();
    // 0 with the record and the cache lock held until ReleaseRecord; -2 not
    // attached; -3 every block in use; -4 the evicted block could not be
    // written back; E_FAIL the block cannot be read. Failures release the
    // lock and leave no new block behind.
    int GetRecord(uint32_t index, T** record);
    // 0 and the lock released; -2 not attached; -5 no use outstanding on the
    // record's block. `modified` counts only for a writable cache.
    int ReleaseRecord(uint32_t index, bool modified);
    // Writes back every dirty block, makes what was written durable (one
    // data sync, unless `sync` is false: the blocks then wait in the page
    // cache for a later flush's sync), then with `freeBlocks` frees the
    // blocks not in use. 0; -2 not attached; -4 a write-back or the sync
    // failed (the file stays closed until the next get or flush reopens it).
    int Flush(bool freeBlocks, bool sync = true);

    // Length of a file holding `recordCount` records in whole blocks.
    static uint64_t FileLengthFor(uint32_t recordCount);

    bool IsAttached() const;
    bool IsWritable() const;
    std::string GetPath() const;
    uint32_t GetHeaderValue() const;
    // Whole records the file holds after its header.
    uint32_t GetFileRecordCount() const;
    void SetMemoryLimit(uint64_t bytes);
    // Indexes of the blocks held, in load order (diagnostics and tests).
    std::list<uint32_t> GetHeldBlocks() const;

private:
    using Block = CObjCacheBlock<T>;

    int OpenFile(bool create, uint32_t recordCount);
    int ValidateRecords(uint32_t recordCount);
    std::optional<SObjCacheValidation> IdentifyFile(uint32_t recordCount) const;
    Block* FindBlock(uint32_t blockIndex);
    int WriteBlock(Block& block);
    bool ExtendWithZeros(uint64_t length);
    void RemoveBlock(Block* block);
    void FreeAllBlocks(bool keepInUse);

    mutable std::recursive_mutex m_lock; // guards everything below
    std::map<uint32_t, std::unique_ptr<Block>> m_blockMap;
    std::list<Block*> m_blockList; // load order
    CStoreFile m_file;
    bool m_attached = false;
    bool m_writable = false;
    uint64_t m_accessStamp = 0;
    uint64_t m_memoryLimit = kDefaultMemoryLimit;
    std::string m_path;
    Block* m_lastBlock = nullptr;
    bool m_fileOpen = false;
    // Written since the file was last synced: Flush syncs it.
    bool m_unsynced = false;
    uint32_t m_headerValue = 0;
    std::optional<SObjCacheValidation> m_lastValidation;
};

// Scoped access to one record: gets it on construction and releases it,
// marked modified when the holder said so, on destruction.
template <class T>
class CObjCacheRecordLock
{
public:
    CObjCacheRecordLock(CObjCache<T>& cache, uint32_t index) : m_cache(cache), m_index(index)
    {
        m_result = m_cache.GetRecord(index, &m_record);
        if (m_result != 0)
            m_record = nullptr;
    }
    ~CObjCacheRecordLock()
    {
        if (m_record)
            m_cache.ReleaseRecord(m_index, m_modified);
    }
    CObjCacheRecordLock(const CObjCacheRecordLock&) = delete;
    CObjCacheRecordLock& operator=(const CObjCacheRecordLock&) = delete;

    int Result() const { return m_result; }
    T* Get() const { return m_record; }
    T* operator->() const { return m_record; }
    void SetModified() { m_modified = true; }

private:
    CObjCache<T>& m_cache;
    uint32_t m_index;
    T* m_record = nullptr;
    int m_result;
    bool m_modified = false;
};

extern template class CObjCache<CSectorData>;
extern template class CObjCache<CSectorRef>;
