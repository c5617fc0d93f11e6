// The object cache of sector records: validation at attach, eviction,
// write-back of changed ranges, and concurrent readers.
#include "storage/CObjCache.h"

#include "storage/StorageErrors.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace
{
constexpr int64_t kTime2021 = 132592347670000000LL;

// A record file as a recorder writes it: header, then `records` records
// (padded to whole blocks), each made by `fill`.
template <class T, class F>
void WriteRecordFile(const std::string& path, uint32_t records, F fill, uint32_t fileRecords = 0)
{
    // A non-zero fileRecords gives an exact length that may end inside a block: 10 records of 25
    // bytes make 254 bytes. Zero pads to whole blocks, as the cache expects when it is given a
    // record count.
    const uint64_t length = fileRecords ? 4 + static_cast<uint64_t>(fileRecords) * sizeof(T)
                                        : CObjCache<T>::FileLengthFor(records);
    std::vector<uint8_t> bytes(length, 0);
    // The length test stops the loop at the last record that fits, so asking for more records than
    // the file holds cannot write past the buffer.
    for (uint32_t i = 0; i < records && 4 + (i + 1) * sizeof(T) <= length; ++i)
    {
        T record;
        fill(i, record);
        std::memcpy(&bytes[4 + static_cast<size_t>(i) * sizeof(T)], &record, sizeof(T));
    }
    // The stream is a temporary that closes at the end of the statement, so the data has reached
    // the file before a cache opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Gives record i the base time plus i, so a record's time reveals its index and a read from the
// wrong block or offset is noticed.
void TimedData(uint32_t i, CSectorData& d)
{
    d.m_written = 1;
    d.m_time = static_cast<uint64_t>(kTime2021 + i);
}

std::vector<uint8_t> ReadBytes(const std::string& path, uint64_t offset, size_t count)
{
    std::ifstream f(path, std::ios::binary);
    f.seekg(static_cast<std::streamoff>(offset));
    std::vector<uint8_t> out(count);
    f.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(count));
    // Cut to what was really read, so a short file gives a short vector and not trailing zeros
    // that look like data.
    out.resize(static_cast<size_t>(f.gcount()));
    return out;
}
} // namespace

TEST(CObjCache, FileLengthsHoldWholeBlocks)
{
    // A block holds 16384 records of 25 bytes, or 409600 bytes. One record more needs a second
    // block: 4 + 2 * 409600 = 819204.
    EXPECT_EQ(CObjCache<CSectorData>::FileLengthFor(16385), 819204u);
    // The same count fits one block here, because 65536 of these 4-byte records share a block of
    // 262144 bytes.
    EXPECT_EQ(CObjCache<CSectorRef>::FileLengthFor(16385), 262148u);
    EXPECT_EQ(CObjCache<CSectorRef>::FileLengthFor(65537), 4u + 2 * 262144);
    EXPECT_EQ(CObjCache<CSectorData>::FileLengthFor(0), 4u);
}

TEST(CObjCache, AttachValidatesTheFile)
{
    TempDir dir;
    const std::string path = dir.File("secref.bin");
    // Attach tests just the records it is asked for. With count 65536, a bad record at index 65535
    // is the last one tested and fails the attach, while one at 70000 lies in the second block and
    // is ignored.
    const struct
    {
        const char* name;
        uint32_t fileRecords; // records in the file (0: whole blocks for the count)
        uint32_t badAt;       // record with 10000 references, or UINT32_MAX
        uint32_t count;       // records asked for at attach
        int result;
    } rows[] = {
        {"good, one block", 0, UINT32_MAX, 65536, 0},
        {"one block but two expected", 65536, UINT32_MAX, 65537, kStorageFail},
        {"bad reference count at the end", 0, 65535, 65536, kStorageFail},
        {"bad record past the count is not read", 0, 70000, 65536, 0},
        {"header only", 0, UINT32_MAX, 0, 0},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        // Without a fixed file size, the file is made long enough for both the requested count and
        // the bad record: badAt 70000 gives 70001 records, hence two blocks.
        WriteRecordFile<CSectorRef>(
            path, row.fileRecords ? row.fileRecords : std::max(row.count, row.badAt == UINT32_MAX ? 1u : row.badAt + 1),
            [&](uint32_t i, CSectorRef& r) {
                r.m_written = 1;
                r.m_refCount = i == row.badAt ? 10000 : 1;
                r.m_flags = 1;
            },
            row.fileRecords);
        CObjCache<CSectorRef> cache;
        EXPECT_EQ(cache.Attach(path, false, false, row.count), row.result);
        EXPECT_EQ(cache.IsAttached(), row.result == 0);
        // Validation reads through the file without leaving any block in the cache, so the held
        // list starts empty after success and failure alike.
        EXPECT_TRUE(cache.GetHeldBlocks().empty());
        if (row.result != 0)
        {
            // A failed attach leaves the cache ready for another one.
            EXPECT_EQ(cache.Attach(path, false, false, 1), 0);
        }
        // By now the cache is attached in every row, through either the first call or the retry. A
        // second attach is refused and does not replace the first.
        EXPECT_EQ(cache.Attach(path, false, false, 1), kStorageAlreadyAttached);
    }
}

TEST(CObjCache, MissingFileAndShortHeader)
{
    TempDir dir;
    CObjCache<CSectorData> cache;
    EXPECT_EQ(cache.Attach(dir.File("none.bin"), false, false, 10), kStorageUnknownId);
    // Two bytes are less than the 4-byte header, so the attach fails even though no records are
    // asked for.
    WriteFileText(dir.File("short.bin"), "ab");
    EXPECT_EQ(cache.Attach(dir.File("short.bin"), false, false, 0), kStorageFail);
    // A writable cache creates the file and extends it to whole blocks.
    EXPECT_EQ(cache.Attach(dir.File("new.bin"), true, true, 16385), 0);
    struct stat st;
    ASSERT_EQ(stat(dir.File("new.bin").c_str(), &st), 0);
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), 819204u);
}

TEST(CObjCache, EvictsTheLeastRecentlyUsedBlockAtItsLimit)
{
    TempDir dir;
    const std::string path = dir.File("secdat.bin");
    // Nine blocks against the seven a cache holds, so loading them in turn forces an eviction.
    const uint32_t n = 9 * 16384;
    WriteRecordFile<CSectorData>(path, n, TimedData);
    CObjCache<CSectorData> cache;
    ASSERT_EQ(cache.Attach(path, false, false, n), 0);
    for (uint32_t b = 0; b < 7; ++b)
    {
        // The lock gives the record back at the end of the loop body. Without that, its block
        // would stay in use and could not be evicted later.
        CObjCacheRecordLock<CSectorData> rec(cache, b * 16384 + 3);
        ASSERT_EQ(rec.Result(), 0);
        // The braces make a temporary copy. The time sits at byte 17 of a 25-byte record and so is
        // not aligned, while EXPECT_EQ takes its arguments by reference.
        EXPECT_EQ(uint64_t{rec->m_time}, static_cast<uint64_t>(kTime2021 + b * 16384 + 3));
    }
    {
        CObjCacheRecordLock<CSectorData> touch(cache, 5); // block 0 becomes the most recent
        ASSERT_EQ(touch.Result(), 0);
    }
    {
        CObjCacheRecordLock<CSectorData> rec(cache, 7 * 16384);
        ASSERT_EQ(rec.Result(), 0);
    }
    // Block 1 went: it was the oldest once block 0 had been touched again. The list is in block
    // order; by recency it would read 2, 3, 4, 5, 6, 0, 7.
    EXPECT_EQ(cache.GetHeldBlocks(), (std::list<uint32_t>{0, 2, 3, 4, 5, 6, 7}));
}

TEST(CObjCache, NothingEvictableWhenEveryBlockIsInUse)
{
    TempDir dir;
    const std::string path = dir.File("secdat.bin");
    const uint32_t n = 8 * 16384;
    WriteRecordFile<CSectorData>(path, n, TimedData);
    CObjCache<CSectorData> cache;
    ASSERT_EQ(cache.Attach(path, false, false, n), 0);
    CSectorData* held[7];
    // Each get without a release keeps its block in use, so after seven of them the cache is full
    // and nothing can be dropped.
    for (uint32_t b = 0; b < 7; ++b)
        ASSERT_EQ(cache.GetRecord(b * 16384, &held[b]), 0);
    CSectorData* extra = nullptr;
    // The call fails at once and does not wait for a release, so a thread that holds records
    // cannot block itself here.
    EXPECT_EQ(cache.GetRecord(7 * 16384, &extra), kStorageNothingEvictable);
    for (uint32_t b = 0; b < 7; ++b)
        EXPECT_EQ(cache.ReleaseRecord(b * 16384, false), 0);
    ASSERT_EQ(cache.GetRecord(7 * 16384, &extra), 0);
    EXPECT_EQ(uint64_t{extra->m_time}, static_cast<uint64_t>(kTime2021 + 7 * 16384));
    EXPECT_EQ(cache.ReleaseRecord(7 * 16384, false), 0);
}

TEST(CObjCache, ReleaseWithoutGetAndDetachedCalls)
{
    TempDir dir;
    CObjCache<CSectorRef> cache;
    CSectorRef* r = nullptr;
    // Before an attach, get, release and flush report a bad argument, which differs from the code
    // for an unmatched release below.
    EXPECT_EQ(cache.GetRecord(0, &r), kStorageBadArgument);
    EXPECT_EQ(cache.ReleaseRecord(0, false), kStorageBadArgument);
    EXPECT_EQ(cache.Flush(false), kStorageBadArgument);
    ASSERT_EQ(cache.Attach(dir.File("secref.bin"), true, true, 10), 0);
    EXPECT_EQ(cache.ReleaseRecord(3, false), kStorageReleaseWithoutGet);
    ASSERT_EQ(cache.GetRecord(3, &r), 0);
    EXPECT_EQ(cache.ReleaseRecord(3, false), 0);
    // Gets and releases are counted, so one get allows exactly one release.
    EXPECT_EQ(cache.ReleaseRecord(3, false), kStorageReleaseWithoutGet);
}

TEST(CObjCache, FlushWritesOnlyTheChangedRangeAndTheHeader)
{
    TempDir dir;
    const std::string path = dir.File("secdat.bin");
    CObjCache<CSectorData> cache;
    ASSERT_EQ(cache.Attach(path, true, true, 200), 0);
    // Covers the header and 200 records, 4 + 200 * 25 = 5004 bytes, as they were before any
    // change.
    const std::vector<uint8_t> before = ReadBytes(path, 0, 4 + 200 * 25);
    {
        // A changed record counts as changed only after SetModified. Record 4 lies just below the
        // range 5 to 100, so its new time must not reach the file.
        CObjCacheRecordLock<CSectorData> r4(cache, 4); // changed but not marked
        r4->m_time = 99;
    }
    for (uint32_t i : {5u, 100u})
    {
        CObjCacheRecordLock<CSectorData> rec(cache, i);
        rec->m_time = static_cast<uint64_t>(kTime2021 + i);
        rec.SetModified();
    }
    ASSERT_EQ(cache.Flush(false), 0);
    const std::vector<uint8_t> after = ReadBytes(path, 0, 4 + 200 * 25);
    // The first four bytes are the header in little-endian order. It now holds 100, the highest
    // record index marked as changed.
    EXPECT_EQ(after[0], 100);
    EXPECT_EQ(after[1] | after[2] | after[3], 0);
    for (size_t at = 4; at < after.size(); ++at)
    {
        // Turns a file offset into a record index: byte 129 is (129 - 4) / 25 = 5, the first byte
        // of record 5. Records 6 to 99 are left out of the comparison because a block's changes go
        // out as one continuous range.
        const size_t record = (at - 4) / 25;
        if (record < 5 || record > 100)
            ASSERT_EQ(after[at], before[at]) << "byte " << at;
    }
    // Records 5 and 100 carry the written mark and their times; records
    // between them went out as they were in memory.
    for (uint32_t i : {5u, 100u})
    {
        // The test sets just the time, so the written mark must come from the cache's side.
        EXPECT_EQ(after[4 + i * 25], 1) << i;
        uint64_t t = 0;
        std::memcpy(&t, &after[4 + i * 25 + 17], 8);
        EXPECT_EQ(t, static_cast<uint64_t>(kTime2021 + i));
    }
    EXPECT_EQ(cache.GetHeaderValue(), 100u);
}

TEST(CObjCache, BlockCutShortByTheFileEndReadsAsZeros)
{
    TempDir dir;
    const std::string path = dir.File("secdat.bin");
    WriteRecordFile<CSectorData>(path, 10, TimedData, 10); // file ends after record 9
    CObjCache<CSectorData> cache;
    // A count of 0 asks for no whole blocks, which lets this 254-byte file attach at all.
    ASSERT_EQ(cache.Attach(path, false, false, 0), 0);
    CObjCacheRecordLock<CSectorData> nine(cache, 9);
    EXPECT_EQ(uint64_t{nine->m_time}, static_cast<uint64_t>(kTime2021 + 9));
    // Record 10 would start at byte 4 + 10 * 25 = 254, exactly the end of the file. It shares a
    // block with record 9, so the part of the block beyond the file must be zeroed, not left with
    // old memory.
    CObjCacheRecordLock<CSectorData> ten(cache, 10);
    EXPECT_EQ(ten->m_written, 0);
    EXPECT_EQ(uint64_t{ten->m_time}, 0u);
}

TEST(CObjCache, ConcurrentReadersSeeTheFileWhileBlocksAreEvicted)
{
    TempDir dir;
    const std::string path = dir.File("secdat.bin");
    const uint32_t n = 20 * 16384;
    WriteRecordFile<CSectorData>(path, n, TimedData);
    CObjCache<CSectorData> cache;
    ASSERT_EQ(cache.Attach(path, false, false, n), 0);
    // One slot for each thread, so the counts need no lock; the main thread reads them after the
    // joins.
    std::vector<int> errors(4, 0);
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
    {
        // t is captured by value because the loop variable changes while the threads run; the rest
        // is shared by reference.
        readers.emplace_back([&, t] {
            uint32_t x = 12345u + static_cast<uint32_t>(t);
            for (int jump = 0; jump < 40; ++jump)
            {
                x = x * 1103515245u + 12345u;
                // The shift drops the low bits, which repeat quickly in this kind of generator.
                // Leaving 500 off the range keeps the last index of a run below n.
                const uint32_t start = (x >> 4) % (n - 500);
                for (uint32_t index = start; index < start + 500; ++index)
                {
                    // A thread holds one record at a time, so four threads keep at most four of
                    // the seven blocks in use and an evictable one remains.
                    CObjCacheRecordLock<CSectorData> rec(cache, index);
                    // The result is tested first because the record may be read only after a
                    // successful get.
                    if (rec.Result() != 0 || rec->m_time != static_cast<uint64_t>(kTime2021 + index))
                        ++errors[t];
                }
            }
        });
    }
    for (auto& r : readers)
        r.join();
    EXPECT_EQ(errors, std::vector<int>(4, 0));
    EXPECT_LE(cache.GetHeldBlocks().size(), 7u);
}

// An attach handed what the validation of the same file saw reads only
// the header; any other attach reads and tests every record again.
TEST(CObjCache, AttachAfterAValidationOfTheSameFileReadsItOnce)
{
    TempDir dir;
    const std::string path = dir.File("secdat.bin");
    const uint32_t records = 3 * CObjCache<CSectorData>::kRecordsPerBlock;
    WriteRecordFile<CSectorData>(path, records, TimedData);
    CObjCache<CSectorData> validator;
    // Failing number 0 means no read fails; arming is used here to restart the count, so it must
    // come directly before the attach being measured.
    CStoreFaults::Arm(CStoreFaults::kRead, 0);
    ASSERT_EQ(validator.Attach(path, false, false, records), 0);
    const uint64_t fullReads = CStoreFaults::Counted();
    validator.Detach();
    // The validation outlives Detach, which is how a later attach by another cache can be given
    // it.
    ASSERT_TRUE(validator.GetLastValidation().has_value());
    const SObjCacheValidation seen = *validator.GetLastValidation();
    EXPECT_EQ(fullReads, 4u); // the header and three blocks

    // Each altered copy differs from the real validation in a single field, so a full read shows
    // that this field alone rules out the shortcut.
    SObjCacheValidation otherCount = seen;
    otherCount.recordCount = records - 1;
    SObjCacheValidation otherPath = seen;
    otherPath.path = dir.File("elsewhere.bin");
    const struct
    {
        const char* name;
        const SObjCacheValidation* validated;
        uint32_t count;
        uint64_t reads;
    } rows[] = {
        {"same file, same count", &seen, records, 1},
        {"no validation given", nullptr, records, fullReads},
        {"validated for another count", &otherCount, records, fullReads},
        {"validated under another path", &otherPath, records, fullReads},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        CObjCache<CSectorData> cache;
        CStoreFaults::Arm(CStoreFaults::kRead, 0);
        // Attached writable although the validation was made read-only, so the shortcut does not
        // depend on the mode.
        EXPECT_EQ(cache.Attach(path, true, false, row.count, row.validated), 0);
        EXPECT_EQ(CStoreFaults::Counted(), row.reads);
    }

    // A record broken after the validation: the file's times change, so the
    // attach tests the records again and refuses the file.
    {
        std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
        // Byte 4 + 25 * 100 = 2504 is the first byte of record 100, its written mark, and 7 is not
        // accepted there.
        f.seekp(4 + 25 * 100);
        f.put(7);
    }
    // Sets a fixed modification time and leaves the access time alone. The write above might fall
    // within the same clock tick as the validation, and then the times alone would not show the
    // change.
    const timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    CObjCache<CSectorData> cache;
    EXPECT_EQ(cache.Attach(path, false, false, records, &seen), kStorageFail);
    CStoreFaults::Disarm();
}

// A writable cache writes through the page cache and makes a flush durable
// with one sync for everything it wrote since the last one (evicted blocks
// too); a flush with nothing written syncs nothing, and a failed sync fails
// the flush and is tried again by the next.
TEST(CObjCache, FlushSyncsOnceForWhatItWrote)
{
    TempDir dir;
    const std::string path = dir.File("secdat.bin");
    // Used to place one record in each of three blocks: 1, 16386 and 32771.
    const uint32_t perBlock = CObjCache<CSectorData>::kRecordsPerBlock;
    CObjCache<CSectorData> cache;
    ASSERT_EQ(cache.Attach(path, true, true, 3 * perBlock), 0); // no growth later
    auto touch = [&cache](uint32_t index)
    {
        CObjCacheRecordLock<CSectorData> rec(cache, index);
        rec->m_time = static_cast<uint64_t>(kTime2021 + index);
        rec.SetModified();
    };
    struct Row
    {
        const char* name;
        std::vector<uint32_t> touched;
        uint64_t failSync; // the nth sync fails; 0 none
        int result;
        uint64_t syncs;
    };
    const Row rows[] = {
        {"records in three blocks", {1, perBlock + 2, 2 * perBlock + 3}, 0, 0, 1},
        {"nothing changed", {}, 0, 0, 0},
        {"the sync fails", {7}, 1, kStorageWriteBackFailed, 1},
        {"the next flush syncs again", {}, 0, 0, 1},
        {"clean once more", {}, 0, 0, 0},
    };
    // The rows share one cache and depend on their order: the failed sync leaves work pending, and
    // the next row, which touches nothing, must sync it.
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        for (uint32_t index : row.touched)
            touch(index);
        // Armed after the touches so that the count covers just the flush.
        CStoreFaults::Arm(CStoreFaults::kSync, row.failSync);
        EXPECT_EQ(cache.Flush(false), row.result);
        EXPECT_EQ(CStoreFaults::Counted(), row.syncs);
        CStoreFaults::Disarm();
    }
    // What the flushes wrote is in the file.
    const std::vector<uint8_t> record = ReadBytes(path, 4 + static_cast<uint64_t>(perBlock + 2) * 25, 25);
    // Record 16386 is in the second block, so finding it shows that the flush wrote more than the
    // first block. The size check comes first because the copy below reads up to byte 25.
    ASSERT_EQ(record.size(), 25u);
    uint64_t t = 0;
    std::memcpy(&t, &record[17], 8);
    EXPECT_EQ(t, static_cast<uint64_t>(kTime2021 + perBlock + 2));
}
