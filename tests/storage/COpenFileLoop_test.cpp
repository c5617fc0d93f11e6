// The loop reader on the standard fixture: the recorded span runs from
// sector 180 over the end of the ring to sector 84 (the newest), with five
// unused sectors after the first recording and ten after the second.
#include "storage/COpenFileLoop.h"

#include "storage/CLoopFile2.h"
#include "storage/StorageErrors.h"
#include "tests/storage/support/ReaderLoop.h"
#include "tests/support/TestLogger.h"

#include <gtest/gtest.h>

namespace
{
// The break segment holding recording r, by the key the file system gave it.
std::string SegmentName(CMetaFileSystem2& fs, size_t ordinalOfSegment)
{
    // The lock is held until the name is built. The ordinal must be below the number of segments,
    // because the iterator is dereferenced as it stands.
    std::scoped_lock lock(fs.BreakIndexLock());
    auto it = fs.GetBreakIndex().begin();
    std::advance(it, static_cast<ptrdiff_t>(ordinalOfSegment));
    // The cast comes first so that the product is formed in 64 bits; 430 times 10000000 is already
    // too big for 32.
    return fs.MakeFragmentName(static_cast<int64_t>(it->first.first) * 10000000);
}

std::vector<uint8_t> ReadAll(CLoopFile2& stream)
{
    std::vector<uint8_t> all;
    std::vector<uint8_t> chunk(10000);
    for (;;)
    {
        uint32_t got = 0;
        EXPECT_EQ(stream.Read(chunk.data(), static_cast<uint32_t>(chunk.size()), got, 0), 0);
        all.insert(all.end(), chunk.begin(), chunk.begin() + got);
        if (got < chunk.size())
            return all;
    }
}
} // namespace

class COpenFileLoopTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_loop.Ok()) << m_loop.Error(); }
    // The bare loop name opens the whole loop. An ASSERT macro cannot be used in a function that
    // returns a value, so a failed open has to be caught by the caller through the pointer.
    SPtr<COpenFileBase> OpenWhole()
    {
        SPtr<COpenFileBase> file;
        EXPECT_EQ(m_loop.Fs().OpenFile("Hall", file, 0, 0, 0, 0), 0);
        return file;
    }
    ReaderLoop m_loop;
};

TEST_F(COpenFileLoopTest, PositionsByOrdinal)
{
    struct Case
    {
        const char* name;
        uint32_t n;
        uint32_t sector;
        uint32_t ordinal;
    };
    // Ordinals count only used sectors: 0 to 59 are sectors 180 to 239, 60 to 149 run from 245
    // over 299 to 34, and 150 to 189 are 45 to 84. Ordinal 115 is 55 sectors into the second
    // recording, and 245 + 55 = 300 wraps to 0. Numbers past the end are held at 189 and still
    // return 0.
    const Case cases[] = {
        {"first", 0, 180, 0},
        {"last of the first recording", 59, 239, 59},
        {"over the gap", 60, 245, 60},
        {"over the end of the ring", 115, 0, 115},
        {"over the second gap", 150, 45, 150},
        {"last readable", 188, 83, 188},
        {"the newest is the end", 189, 84, 189},
        {"far past the end", 5000, 84, 189},
    };
    SPtr<COpenFileBase> file = OpenWhole();
    ASSERT_TRUE(file);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        uint32_t out = 0, sector = 0, ordinal = 0;
        EXPECT_EQ(file->SetRdPosition(c.n, out), 0);
        EXPECT_EQ(out, c.ordinal);
        EXPECT_EQ(file->GetRdSector(sector), 0);
        EXPECT_EQ(sector, c.sector);
        EXPECT_EQ(file->GetRdPosition(ordinal), 0);
        EXPECT_EQ(ordinal, c.ordinal);
    }
    EXPECT_EQ(file->CloseFile(), 0);
}

TEST_F(COpenFileLoopTest, PositionsByTime)
{
    const int64_t step = m_loop.Spec().timePerSector;
    struct Case
    {
        const char* name;
        int64_t time;
        int result;
        uint32_t sector;
        uint32_t ordinal;
        int32_t percent;
    };
    // The reader takes the first sector later than the time, so sector 10's own time gives ordinal
    // 11 at 0 percent; up to the first sector's time it stays on ordinal 0. Percent is the share
    // of the way from the sector before. Between ordinals 59 and 60 that way is six steps, because
    // of the five unused sectors, so three steps in is 50. Result 1 means that the time is at or
    // past the newest sector.
    const Case cases[] = {
        {"before the first sector", m_loop.SectorTime(0, 0) - 1000, 0, 180, 0, 0},
        {"the first sector's time", m_loop.SectorTime(0, 0), 0, 180, 0, 0},
        {"a sector's time further on", m_loop.SectorTime(0, 10), 0, 191, 11, 0},
        {"inside a sector", m_loop.SectorTime(0, 10) + step * 37 / 100, 0, 191, 11, 37},
        {"in the gap", m_loop.SectorTime(0, 59) + step * 3, 0, 245, 60, 50},
        {"after the ring's end", m_loop.SectorTime(1, 60) + step / 2, 0, 6, 121, 50},
        {"at the newest sector", m_loop.SectorTime(2, 39), 1, 84, 189, 0},
        {"after the end", m_loop.SectorTime(2, 39) + 100 * step, 1, 84, 189, 0},
    };
    SPtr<COpenFileBase> file = OpenWhole();
    ASSERT_TRUE(file);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        uint32_t ordinal = 0, sector = 0;
        int32_t percent = -1;
        EXPECT_EQ(file->SetRdPositionTime(c.time, ordinal, percent), c.result);
        EXPECT_EQ(file->GetRdSector(sector), 0);
        EXPECT_EQ(sector, c.sector);
        EXPECT_EQ(ordinal, c.ordinal);
        EXPECT_EQ(percent, c.percent);
    }
}

TEST_F(COpenFileLoopTest, WholeLoopReadsEverySectorButTheNewest)
{
    CLoopFile2 stream;
    ASSERT_EQ(stream.Open(m_loop.Fs(), "Hall", 0, 0, 0, 0), 0);
    const std::vector<uint8_t> expected = m_loop.RingBytes(180, 84);
    // Sectors 180 to 299 and 0 to 83 make 204; without the 15 unused ones, 189 remain.
    ASSERT_EQ(expected.size(), 189u * m_loop.SectorSize());
    EXPECT_TRUE(ReadAll(stream) == expected);
    EXPECT_TRUE(stream.IsEof());
    EXPECT_EQ(stream.Close(), 0);
}

TEST_F(COpenFileLoopTest, SegmentReaderReadsItsSegment)
{
    const std::string name = SegmentName(m_loop.Fs(), 1);
    uint32_t first = 0, last = 0;
    {
        std::scoped_lock lock(m_loop.Fs().BreakIndexLock());
        // The reference is used only under the lock; the bounds are copied out so that the lock
        // can go before the stream is opened.
        const BreakSegment& segment = std::next(m_loop.Fs().GetBreakIndex().begin())->second;
        first = segment.firstSector;
        last = segment.lastSector;
    }
    CLoopFile2 stream;
    ASSERT_EQ(stream.Open(m_loop.Fs(), name, 0, 0, 0, 0), 0);
    // The segment's last sector is its end: the stream stops before it.
    const std::vector<uint8_t> expected = m_loop.RingBytes(first, last);
    // Two empty buffers would compare equal, so there must be something to read.
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(ReadAll(stream) == expected);
    {
        std::scoped_lock lock(m_loop.Fs().BreakIndexLock());
        auto second = std::next(m_loop.Fs().GetBreakIndex().begin());
        EXPECT_EQ(m_loop.Fs().GetFirstBreakKey(), second->first);
    }
    EXPECT_EQ(stream.Close(), 0);
}

TEST_F(COpenFileLoopTest, MissingSegment)
{
    SPtr<COpenFileBase> file;
    EXPECT_EQ(m_loop.Fs().OpenFile("Hall (12345)", file, 0, 0, 0, 0), kStorageNotFound);
    EXPECT_TRUE(TestLog().Contains("FS> OpenFile for Hall (12345) failed (loop fragment not found)"));
    // With the fifth argument at 1, the same missing name opens the whole loop instead. Its size
    // counts the newest sector too, 60 + 90 + 40 = 190, although a stream delivers only 189.
    ASSERT_EQ(m_loop.Fs().OpenFile("Hall (12345)", file, 0, 0, 1, 0), 0);
    uint32_t sectors = 0;
    EXPECT_EQ(file->GetSize(sectors, 0), 0);
    EXPECT_EQ(sectors, 190u);
    EXPECT_EQ(file->CloseFile(), 0);
}

TEST_F(COpenFileLoopTest, IdsAreTheFirstFreeNegativeNumbers)
{
    SPtr<COpenFileBase> a = OpenWhole(), b = OpenWhole(), c = OpenWhole();
    EXPECT_EQ(a->GetId(), -1);
    EXPECT_EQ(b->GetId(), -2);
    EXPECT_EQ(c->GetId(), -3);
    EXPECT_EQ(a->CloseFile(), 0);
    EXPECT_EQ(c->CloseFile(), 0);
    // An id is free again once its reader is closed, so a second close finds nothing under it.
    // Closing a and c freed -1 and -3, and d takes -1, the one nearest zero.
    EXPECT_EQ(a->CloseFile(), kStorageUnknownId);
    SPtr<COpenFileBase> d = OpenWhole();
    EXPECT_EQ(d->GetId(), -1);
    EXPECT_EQ(b->CloseFile(), 0);
    EXPECT_EQ(d->CloseFile(), 0);
}

TEST_F(COpenFileLoopTest, RelativeMoves)
{
    SPtr<COpenFileBase> file = OpenWhole();
    uint32_t out = 77, sector = 0;
    EXPECT_EQ(file->SetRdPosition(10, out), 0);
    out = 77;
    // A move by 0 succeeds without writing to out, so 77 stays.
    EXPECT_EQ(file->SetRdPositionRel(0, out), 0);
    EXPECT_EQ(out, 77u);
    // 10 + 55 = 65 is five sectors into the second recording, so the sector is 245 + 5 = 250.
    // Going back 6 then jumps the gap to ordinal 59, the first recording's last sector.
    EXPECT_EQ(file->SetRdPositionRel(55, out), 0);
    EXPECT_EQ(out, 65u);
    EXPECT_EQ(file->GetRdSector(sector), 0);
    EXPECT_EQ(sector, 250u);
    EXPECT_EQ(file->SetRdPositionRel(-6, out), 0);
    EXPECT_EQ(out, 59u);
    EXPECT_EQ(file->GetRdSector(sector), 0);
    EXPECT_EQ(sector, 239u);
    // A move past either end stops there, at 0 or 189, and returns 0.
    EXPECT_EQ(file->SetRdPositionRel(-1000, out), 0);
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(file->GetRdSector(sector), 0);
    EXPECT_EQ(sector, 180u);
    EXPECT_EQ(file->SetRdPositionRel(1000, out), 0);
    uint32_t ordinal = 0;
    EXPECT_EQ(file->GetRdPosition(ordinal), 0);
    EXPECT_EQ(ordinal, 189u);
    CSectorData data;
    CSectorRef ref;
    // GetRdData goes by the ordinal it is given, not by the read position: the reader stands at
    // 189 and still gets the first sector's data.
    EXPECT_EQ(file->GetRdData(0, data, ref), 0);
    EXPECT_EQ(static_cast<int64_t>(data.m_time), m_loop.SectorTime(0, 0));
    EXPECT_EQ(file->CloseFile(), 0);
}
