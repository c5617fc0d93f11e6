// The recording reader on the standard fixture: "cam1_noon" (90 sectors,
// locked) runs from sector 245 over the end of the ring to sector 34.
#include "storage/COpenFileRec.h"

#include "storage/CLoopFile2.h"
#include "storage/StorageErrors.h"
#include "tests/storage/support/ReaderLoop.h"
#include "tests/support/TestLogger.h"

#include <gtest/gtest.h>

namespace
{
// Checks the reader of a single recording, whose positions run from 0 to kLength - 1 along its
// chain of sectors. SetUp opens cam1_noon into m_file on a new loop for each fixture test, and
// TearDown closes it if it is still held. The tests move by index and time, queue reads that must
// be waited for before the buffer is examined, and follow the chain until its last handle closes.
// The final test builds its own loop with an altered catalogue.
constexpr uint32_t kLength = 90;

// Returns what was read before the end or the first error, and result tells the two apart: 0 means
// the end. The bytes of a failed read are not added.
std::vector<uint8_t> ReadStream(CLoopFile2& stream, int& result)
{
    std::vector<uint8_t> all;
    std::vector<uint8_t> chunk(7000);
    for (;;)
    {
        uint32_t got = 0;
        result = stream.Read(chunk.data(), static_cast<uint32_t>(chunk.size()), got, 0);
        if (result != 0)
            return all;
        all.insert(all.end(), chunk.begin(), chunk.begin() + got);
        if (got < chunk.size())
            return all;
    }
}
} // namespace

class COpenFileRecTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_loop.Ok()) << m_loop.Error();
        ASSERT_EQ(m_loop.Fs().OpenFile("cam1_noon", m_file, 0, 0, 0, 0), 0);
    }
    void TearDown() override
    {
        // TearDown also runs after a failed SetUp, when m_file may still be null.
        if (m_file)
            m_file->CloseFile();
    }
    ReaderLoop m_loop;
    SPtr<COpenFileBase> m_file;
};

TEST_F(COpenFileRecTest, PositionsByIndex)
{
    // The chain reaches the ring's end after 55 sectors: index 54 is 245 + 54 = 299, index 55 is
    // sector 0 and index 89 is sector 34. An index of 90 or more is held at 89, with result 0.
    const struct
    {
        const char* name;
        uint32_t n;
        uint32_t index;
        uint32_t sector;
    } cases[] = {
        {"first", 0, 0, 245},
        {"last before the ring's end", 54, 54, 299},
        {"first after the ring's end", 55, 55, 0},
        {"last", kLength - 1, kLength - 1, 34},
        {"the length", kLength, kLength - 1, 34},
        {"past the length", kLength + 5, kLength - 1, 34},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        uint32_t out = 0, position = 0, sector = 0;
        EXPECT_EQ(m_file->SetRdPosition(c.n, out), 0);
        EXPECT_EQ(out, c.index);
        EXPECT_EQ(m_file->GetRdPosition(position), 0);
        EXPECT_EQ(position, c.index);
        EXPECT_EQ(m_file->GetRdSector(sector), 0);
        EXPECT_EQ(sector, c.sector);
    }
}

TEST_F(COpenFileRecTest, PositionsByTime)
{
    const int64_t step = m_loop.Spec().timePerSector;
    // Unlike in the loop reader, a sector's own time selects that sector, at 100 percent. A time
    // between two sectors selects the later one: a quarter step before sector 55 gives 55 at 75.
    // The first sector has none before it, so its own time and earlier ones give 0 percent and
    // result 1. So does a time past the last sector, if only by one unit.
    const struct
    {
        const char* name;
        int64_t time;
        int result;
        uint32_t index;
        int32_t percent;
    } cases[] = {
        {"before the first sector", m_loop.SectorTime(1, 0) - step, 1, 0, 0},
        {"the first sector's time", m_loop.SectorTime(1, 0), 1, 0, 0},
        {"inside a sector", m_loop.SectorTime(1, 10) + step * 37 / 100, 0, 11, 37},
        {"a sector's time", m_loop.SectorTime(1, 20), 0, 20, 100},
        {"across the ring's end", m_loop.SectorTime(1, 55) - step / 4, 0, 55, 75},
        {"the last sector's time", m_loop.SectorTime(1, kLength - 1), 0, kLength - 1, 100},
        {"after the end", m_loop.SectorTime(1, kLength - 1) + 1, 1, kLength - 1, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        uint32_t index = 1234;
        int32_t percent = -1;
        EXPECT_EQ(m_file->SetRdPositionTime(c.time, index, percent), c.result);
        EXPECT_EQ(index, c.index);
        EXPECT_EQ(percent, c.percent);
    }
}

TEST_F(COpenFileRecTest, QueuesTheChainOncePerPassUnlessCyclic)
{
    const uint32_t sectorSize = m_loop.SectorSize();
    std::vector<uint8_t> buffer(static_cast<size_t>(kLength + 5) * sectorSize);
    int32_t count = 0;
    uint32_t passes = 0, position = 0;
    // The request is for 95 sectors, but a reader that is not cyclic queues its chain once and
    // stops, so count is 90.
    EXPECT_EQ(m_file->ReadFile(buffer.data(), kLength + 5, count), 0);
    EXPECT_EQ(count, static_cast<int32_t>(kLength));
    // ReadFile only queues the reads, so the buffer may be examined only after the wait for this
    // reader's id has returned.
    EXPECT_EQ(m_loop.Fs().WaitForQueuedReads(m_file->GetId(), 30000), kWaitObject0);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + kLength * sectorSize,
                           m_loop.Spec().recordings[1].payload.begin()));
    EXPECT_EQ(m_file->GetPassCount(passes), 0);
    EXPECT_EQ(passes, 1u);
    EXPECT_EQ(m_file->GetRdPosition(position), 0);
    EXPECT_EQ(position, kLength - 1);
    // After the single pass a further read is no error; it succeeds with count 0.
    EXPECT_EQ(m_file->ReadFile(buffer.data(), 1, count), 0);
    EXPECT_EQ(count, 0);

    SPtr<COpenFileBase> cyclic;
    // The third argument makes the reader cyclic: after index 89 it goes on at 0, so the last five
    // of the 95 sectors repeat the first five. The first reader did not fill that part of the
    // buffer.
    ASSERT_EQ(m_loop.Fs().OpenFile("cam1_noon", cyclic, 1, 0, 0, 0), 0);
    EXPECT_EQ(cyclic->ReadFile(buffer.data(), kLength + 5, count), 0);
    EXPECT_EQ(count, static_cast<int32_t>(kLength + 5));
    EXPECT_EQ(m_loop.Fs().WaitForQueuedReads(cyclic->GetId(), 30000), kWaitObject0);
    EXPECT_TRUE(std::equal(buffer.begin() + kLength * sectorSize, buffer.end(),
                           m_loop.Spec().recordings[1].payload.begin()));
    EXPECT_EQ(cyclic->CloseFile(), 0);
}

TEST_F(COpenFileRecTest, RowAndRecords)
{
    uint8_t locked = 0;
    uint32_t sectors = 0;
    int64_t start = 0, end = 0;
    std::string description;
    EXPECT_EQ(m_file->IsLocked(locked), 0);
    EXPECT_EQ(locked, 1);
    EXPECT_EQ(m_file->GetSize(sectors, 0), 0);
    EXPECT_EQ(sectors, kLength);
    EXPECT_EQ(m_file->GetStartTime(start, 0), 0);
    EXPECT_EQ(start, m_loop.SectorTime(1, 0));
    EXPECT_EQ(m_file->GetEndTime(end, 0), 0);
    // The end is the last sector's own time, not one step later.
    EXPECT_EQ(end, m_loop.SectorTime(1, kLength - 1));
    EXPECT_EQ(m_file->GetDescription(description), 0);
    EXPECT_EQ(description, "Recording cam1_noon");
    CSectorData data;
    CSectorRef ref;
    EXPECT_EQ(m_file->GetRdData(kLength - 1, data, ref), 0);
    EXPECT_EQ(static_cast<int64_t>(data.m_time), m_loop.SectorTime(1, kLength - 1));
    // SetRdPosition holds an index of 90 at the last sector; GetRdData fails on it.
    EXPECT_EQ(m_file->GetRdData(kLength, data, ref), kStorageSectorNotFound);
    EXPECT_TRUE(TestLog().Contains("FS> GetRdData failed - sector not found"));
    int64_t a = 0, b = 0;
    EXPECT_EQ(m_file->GetLastSegmentTimes(a, b), kStorageNotImplemented);
}

TEST_F(COpenFileRecTest, CloseDropsTheChainWithTheLastHandle)
{
    SPtr<COpenFileBase> second;
    ASSERT_EQ(m_loop.Fs().OpenFile("cam1_noon", second, 0, 0, 0, 0), 0);
    EXPECT_EQ(second->CloseFile(), 0);
    {
        std::scoped_lock lock(m_loop.Fs().FileSystemLock());
        // m_file still holds the recording open, so closing the second handle must leave the chain
        // in place.
        EXPECT_TRUE(m_loop.Fs().FindFileInfo(1)->m_chain);
    }
    EXPECT_EQ(m_file->CloseFile(), 0);
    std::vector<uint8_t> buffer(m_loop.SectorSize());
    int32_t count = 0;
    EXPECT_EQ(m_file->ReadFile(buffer.data(), 1, count), kStorageNotOpen);
    EXPECT_TRUE(TestLog().Contains("FS> ReadFile failed - file  cam1_noon not open"));
    std::scoped_lock lock(m_loop.Fs().FileSystemLock());
    EXPECT_FALSE(m_loop.Fs().FindFileInfo(1)->m_chain);
    // The reader is already closed; null keeps TearDown from closing it again.
    m_file = nullptr;
}

// A catalogue that claims more sectors than the chain holds: the positions
// the chain lacks are errors, and no other sector's bytes stand in for them.
TEST(COpenFileRecShortChain, MissingPositionsAreErrors)
{
    // The hook sets the catalogue's length to 63 for a recording of 60 sectors, so positions 60 to
    // 62 have no sector. It needs the sqlite3 command-line tool.
    ReaderLoop loop(false, nullptr,
                    [](const std::string& dir) {
                        RunCommand("sqlite3 '" + dir +
                                   "/fsdata.sdb' 'UPDATE T_FILES SET FILE_LEN_SECT=63 WHERE FILE_ID=0;'");
                    });
    ASSERT_TRUE(loop.Ok()) << loop.Error();
    CLoopFile2 stream;
    ASSERT_EQ(stream.Open(loop.Fs(), "cam1_morning", 0, 0, 0, 0), 0);
    uint64_t length = 0;
    EXPECT_EQ(stream.GetSize(length, 1), 0);
    EXPECT_EQ(length, 63u * loop.SectorSize());
    int result = 0;
    const std::vector<uint8_t> read = ReadStream(stream, result);
    EXPECT_EQ(result, kStorageSectorNotFound);
    // ReadStream drops the whole chunk that runs into a missing sector, so the bytes may stop
    // short of 60 sectors. What was read must match the beginning of the payload.
    EXPECT_TRUE(std::equal(read.begin(), read.end(), loop.Spec().recordings[0].payload.begin()));
    EXPECT_LE(read.size(), 60u * loop.SectorSize());

    SPtr<COpenFileBase> file = stream.GetOpenFile();
    uint32_t out = 0, sector = 0;
    CSectorData data;
    CSectorRef ref;
    // 61 is below the catalogued 63, so the position is accepted; the error comes only when its
    // sector is looked up.
    EXPECT_EQ(file->SetRdPosition(61, out), 0);
    EXPECT_EQ(file->GetRdSector(sector), kStorageSectorNotFound);
    EXPECT_EQ(file->GetRdData(61, data, ref), kStorageSectorNotFound);
    EXPECT_EQ(stream.Close(), 0);
}
