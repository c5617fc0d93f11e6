// The data-set reader on the standard fixture: the loop's video fragments,
// in time order, read as one stream.
#include "storage/COpenFileDataSet.h"

#include "storage/CLoopFile2.h"
#include "storage/StorageErrors.h"
#include "tests/storage/support/ReaderLoop.h"

#include <gtest/gtest.h>

namespace
{
// Joins the loop's fragments into one stream and checks it by byte, by sector position and by
// time. Fragments copies the fragment list into these plain structs under the lock, so the tests
// can use it after the lock is gone. SetUp then reads the sectors of each fragment straight from
// the ring into m_expected, the reference for the stream's length, bytes and end. The filter test
// compares with the recorded payloads instead.
struct Fragment
{
    // Both ends belong to the fragment, so it holds last - first + 1 sectors.
    uint32_t first, last;
    uint64_t start, end;
};

std::vector<Fragment> Fragments(CMetaFileSystem2& fs)
{
    std::scoped_lock lock(fs.DataSetLock());
    std::vector<Fragment> out;
    for (const auto& f : fs.GetFragmentList())
        out.push_back({f->m_first, f->m_last, f->m_start, f->m_end});
    return out;
}

// Stops at the first read that returns less than a full chunk, so a length that is a multiple of
// 9000 takes one more read of 0 bytes. A failed read that leaves got at 0 ends the loop too.
std::vector<uint8_t> ReadAll(CLoopFile2& stream)
{
    std::vector<uint8_t> all;
    std::vector<uint8_t> chunk(9000);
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

class COpenFileDataSetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_loop.Ok()) << m_loop.Error();
        m_fragments = Fragments(m_loop.Fs());
        // With a single fragment there would be no boundary to cross, and the tests could not tell
        // whether fragments are joined correctly.
        ASSERT_GE(m_fragments.size(), 2u);
        for (const Fragment& f : m_fragments)
        {
            // RingBytes leaves out its end sector, hence last + 1. The modulo turns 300 into 0
            // when a fragment ends on the ring's last sector, 299.
            const std::vector<uint8_t> bytes =
                m_loop.RingBytes(f.first, (f.last + 1) % m_loop.Spec().sectorCount);
            m_expected.insert(m_expected.end(), bytes.begin(), bytes.end());
        }
    }
    ReaderLoop m_loop;
    std::vector<Fragment> m_fragments;
    std::vector<uint8_t> m_expected; // every sector of every fragment, in order
};

TEST_F(COpenFileDataSetTest, ReadsEveryFragmentAndItsLengthAgrees)
{
    CLoopFile2 stream;
    ASSERT_EQ(stream.OpenDataSet(m_loop.Fs(), nullptr, 0, 0, 0), 0);
    uint64_t length = 0;
    EXPECT_EQ(stream.GetSize(length, 0), 0);
    EXPECT_EQ(length, m_expected.size());
    EXPECT_TRUE(ReadAll(stream) == m_expected);
    EXPECT_TRUE(stream.IsEof());
    EXPECT_EQ(stream.Close(), 0);
}

// Byte offsets a client computes from positions land on the bytes read
// there, on both sides of every fragment boundary.
TEST_F(COpenFileDataSetTest, PositionsAndBytesAgreeAcrossFragments)
{
    CLoopFile2 stream;
    ASSERT_EQ(stream.OpenDataSet(m_loop.Fs(), nullptr, 0, 0, 0), 0);
    const uint32_t sectorSize = m_loop.SectorSize();
    // Collects the first two positions, then each fragment's last position and the one after it.
    // Fragments of 60 and 55 sectors would give 0, 1, 59, 60, 114 and 115; pop_back then removes
    // 115, which lies past the end.
    std::vector<uint32_t> positions = {0, 1};
    uint32_t total = 0;
    for (const Fragment& f : m_fragments)
    {
        total += f.last - f.first + 1;
        positions.push_back(total - 1);
        positions.push_back(total);
    }
    positions.pop_back();
    SPtr<COpenFileBase> file = stream.GetOpenFile();
    for (uint32_t n : positions)
    {
        SCOPED_TRACE(n);
        uint32_t sector = 0, back = 0;
        EXPECT_EQ(file->SetRdPosition(n, sector), 0);
        EXPECT_EQ(file->GetRdPosition(back), 0);
        EXPECT_EQ(back, n);
        // Lands 100 bytes into sector n, so the read of sectorSize - 100 bytes stops exactly at
        // the sector's end. The cast keeps the product in 64 bits.
        ASSERT_EQ(stream.Seek(static_cast<int64_t>(n) * sectorSize + 100, 0), 0);
        uint64_t at = 0;
        EXPECT_EQ(stream.GetPosition(at), 0);
        EXPECT_EQ(at, static_cast<uint64_t>(n) * sectorSize + 100);
        std::vector<uint8_t> bytes(sectorSize);
        uint32_t got = 0;
        EXPECT_EQ(stream.Read(bytes.data(), sectorSize - 100, got, 0), 0);
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + got,
                               m_expected.begin() + static_cast<ptrdiff_t>(n) * sectorSize + 100));
    }
    EXPECT_EQ(stream.Seek(static_cast<int64_t>(total) * sectorSize, 0), kStoragePastEnd);
    EXPECT_EQ(stream.Close(), 0);
}

TEST_F(COpenFileDataSetTest, PositionsByTime)
{
    SPtr<COpenFileBase> file;
    ASSERT_EQ(m_loop.Fs().OpenDataSet(file, nullptr, 0, 0, 0), 0);
    const Fragment& first = m_fragments.front();
    const Fragment& last = m_fragments.back();
    const int64_t step = m_loop.Spec().timePerSector;
    // A time between two sectors selects the later one, and percent tells how far along the time
    // is: 5.5 steps after the start gives position 6 at 50. A time past the end is held at the
    // last position with 100, and the result is still 0.
    const struct
    {
        const char* name;
        int64_t time;
        uint32_t position;
        int32_t percent;
    } cases[] = {
        {"before the first fragment", static_cast<int64_t>(first.start) - step, 0, 0},
        {"inside the first fragment", static_cast<int64_t>(first.start) + 5 * step + step / 2, 6, 50},
        {"at the last fragment's end", static_cast<int64_t>(last.end),
         static_cast<uint32_t>(m_expected.size() / m_loop.SectorSize()) - 1, 100},
        {"after the end", static_cast<int64_t>(last.end) + 10 * step,
         static_cast<uint32_t>(m_expected.size() / m_loop.SectorSize()) - 1, 100},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        uint32_t ordinal = 0, position = 0;
        int32_t percent = -1;
        EXPECT_EQ(file->SetRdPositionTime(c.time, ordinal, percent), 0);
        EXPECT_EQ(file->GetRdPosition(position), 0);
        EXPECT_EQ(position, c.position);
        EXPECT_EQ(percent, c.percent);
    }
    // The last case left the reader on the final sector, so position 0 proves that Rewind moved
    // it.
    uint32_t out = 0, position = 5;
    EXPECT_EQ(file->Rewind(out), 0);
    EXPECT_EQ(file->GetRdPosition(position), 0);
    EXPECT_EQ(position, 0u);
    EXPECT_EQ(file->CloseFile(), 0);
}

TEST_F(COpenFileDataSetTest, StreamFilterAndLockedSkip)
{
    const struct
    {
        const char* name;
        std::set<uint32_t> filter;
        uint8_t lockedOnly;
        // As the rows show, streams 1, 2 and 3 carry recordings 0, 1 and 2, and recording 1 is the
        // locked one.
        std::vector<size_t> recordings; // what is delivered, in time order
    } cases[] = {
        {"the second recording's stream", {2}, 0, {1}},
        {"two streams", {1, 3}, 0, {0, 2}},
        {"locked recordings skipped", {}, 1, {0, 2}},
        {"a stream nobody recorded", {9}, 0, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> expected;
        for (size_t r : c.recordings)
        {
            const auto& p = m_loop.Spec().recordings[r].payload;
            expected.insert(expected.end(), p.begin(), p.end());
        }
        CLoopFile2 stream;
        // An empty set in the table stands for no filter and is passed as null. A filter that
        // matches nothing, like {9}, still opens and gives an empty stream.
        ASSERT_EQ(stream.OpenDataSet(m_loop.Fs(), c.filter.empty() ? nullptr : &c.filter, 0, 0, c.lockedOnly),
                  0);
        EXPECT_TRUE(ReadAll(stream) == expected);
        EXPECT_EQ(stream.Close(), 0);
    }
}
