// The byte stream over the readers of the standard fixture loop: seeks,
// positions and reads at sector boundaries, the end flag, time positioning
// and the position listener.
#include "storage/CLoopFile2.h"

#include "storage/StorageErrors.h"
#include "tests/storage/support/ReaderLoop.h"

#include <gtest/gtest.h>

namespace
{
// Compares a CLoopFile2 stream byte for byte with the payload from which the fixture recording was
// built. The fixture opens cam1_noon, 90 sectors long, before each of its tests; Seek,
// SetPositionTime and Read then move one shared position that GetPosition reports. ExpectBytesAt
// reads from the current position, so the stream must already stand at the offset it is given.
// Listener records that the stream called Invalidate, and the last test opens a stream over the
// whole loop, where the end behaves differently.
class Listener : public LoopFileAttachedReader
{
public:
    void Invalidate() override { m_invalidated = true; }
    bool m_invalidated = false;
};
} // namespace

class CLoopFile2Test : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_loop.Ok()) << m_loop.Error();
        ASSERT_EQ(m_stream.Open(m_loop.Fs(), "cam1_noon", 0, 0, 0, 0), 0);
    }
    // Entry 1 of the fixture is the recording opened in SetUp, so offsets in the stream are also
    // offsets in this vector.
    const std::vector<uint8_t>& Payload() { return m_loop.Spec().recordings[1].payload; }
    // Reads `length` bytes and checks them against the recording at `at`.
    void ExpectBytesAt(uint64_t at, uint32_t length)
    {
        std::vector<uint8_t> bytes(length);
        uint32_t got = 0;
        // A failed ASSERT leaves just this helper; the calling test goes on with its next step.
        ASSERT_EQ(m_stream.Read(bytes.data(), length, got, 0), 0);
        ASSERT_EQ(got, length);
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), Payload().begin() + static_cast<ptrdiff_t>(at)));
    }
    ReaderLoop m_loop;
    CLoopFile2 m_stream;
};

TEST_F(CLoopFile2Test, SeekTellReadAtSectorBoundaries)
{
    const int64_t s = m_loop.SectorSize();
    // The steps form one path, since origin 1 counts from where the previous step stood. For
    // example, 3s + 7 and then -8 gives 3s - 1. The first 55 sectors lie before the ring's end, so
    // ten bytes read from 55s - 3 continue in sector 0 of the loop.
    const struct
    {
        const char* name;
        int64_t offset;
        int origin;
        uint64_t position;
    } steps[] = {
        {"start of the second sector", s, 0, static_cast<uint64_t>(s)},
        {"last byte of the first sector", s - 1, 0, static_cast<uint64_t>(s - 1)},
        {"forward inside the sector", 1, 1, static_cast<uint64_t>(s)},
        {"back a whole sector", -s, 1, 0},
        {"forward over several sectors", 3 * s + 7, 1, static_cast<uint64_t>(3 * s + 7)},
        {"back one byte over a boundary", -8, 1, static_cast<uint64_t>(3 * s - 1)},
        {"across the ring's end", 55 * s - 3, 0, static_cast<uint64_t>(55 * s - 3)},
        {"ten bytes before the end", -10, 2, static_cast<uint64_t>(90 * s - 10)},
        {"back a sector from the last one", -s, 1, static_cast<uint64_t>(89 * s - 10)},
        {"back to the start", 0, 0, 0},
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.name);
        ASSERT_EQ(m_stream.Seek(step.offset, step.origin), 0);
        uint64_t position = 0;
        EXPECT_EQ(m_stream.GetPosition(position), 0);
        EXPECT_EQ(position, step.position);
        ExpectBytesAt(position, 10);
        // Takes back the ten bytes just read, so that the next relative step starts from the
        // position in the table.
        ASSERT_EQ(m_stream.Seek(-10, 1), 0);
    }
    // Origins are 0 for the start, 1 for the current position and 2 for the end; other values are
    // refused.
    EXPECT_EQ(m_stream.Seek(0, 3), kStorageBadArgument);
}

TEST_F(CLoopFile2Test, LongReadGoesStraightIntoTheDestination)
{
    const uint32_t s = m_loop.SectorSize();
    ASSERT_EQ(m_stream.Seek(s - 50, 0), 0);
    // Starting 50 bytes before a boundary, this length takes 50 bytes, three whole sectors and 50
    // bytes more, which ends at 4s + 50.
    std::vector<uint8_t> bytes(3 * s + 100);
    uint32_t got = 0;
    ASSERT_EQ(m_stream.Read(bytes.data(), static_cast<uint32_t>(bytes.size()), got, 0), 0);
    EXPECT_EQ(got, bytes.size());
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), Payload().begin() + (s - 50)));
    uint64_t position = 0;
    EXPECT_EQ(m_stream.GetPosition(position), 0);
    EXPECT_EQ(position, 4u * s + 50);
}

TEST_F(CLoopFile2Test, TheEndSetsTheFlagAndStopsReads)
{
    const uint32_t s = m_loop.SectorSize();
    ASSERT_EQ(m_stream.Seek(88 * s + 10, 0), 0);
    std::vector<uint8_t> bytes(3 * s);
    uint32_t got = 0;
    ASSERT_EQ(m_stream.Read(bytes.data(), static_cast<uint32_t>(bytes.size()), got, 0), 0);
    // Of the 90 sectors two remain, less the 10 bytes skipped. A read that meets the end succeeds
    // with a short count, so callers must look at got and not just at the result.
    EXPECT_EQ(got, 2 * s - 10);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + got, Payload().begin() + 88 * s + 10));
    EXPECT_TRUE(m_stream.IsEof());
    // Reading again at the end is no error either; it reports zero bytes.
    EXPECT_EQ(m_stream.Read(bytes.data(), 100, got, 0), 0);
    EXPECT_EQ(got, 0u);
}

TEST_F(CLoopFile2Test, TimePositionsAShareIntoTheSector)
{
    const int64_t step = m_loop.Spec().timePerSector;
    uint32_t ordinal = 0;
    // 37% into sector 11: 37% of 4096 bytes rounded down to 512.
    EXPECT_EQ(m_stream.SetPositionTime(m_loop.SectorTime(1, 10) + step * 37 / 100, &ordinal), 0);
    // A time between those of sectors 10 and 11 belongs to sector 11.
    EXPECT_EQ(ordinal, 11u);
    uint64_t position = 0;
    EXPECT_EQ(m_stream.GetPosition(position), 0);
    // 37% of 4096 is 1515, and the multiple of 512 below it is 1024.
    EXPECT_EQ(position, 11u * m_loop.SectorSize() + 1024);
    int64_t time = 0;
    EXPECT_EQ(m_stream.GetTime(time, 0), 0);
    // Interpolated inside the buffered sector, from its time towards the next.
    EXPECT_EQ(time, m_loop.SectorTime(1, 11) + 1024 * step / m_loop.SectorSize());
    ExpectBytesAt(position, 100);
}

TEST_F(CLoopFile2Test, ListenerHearsMovesOpensAndCloses)
{
    Listener listener;
    m_stream.SetAttachedReader(&listener);
    const struct
    {
        const char* name;
        // Plain function pointers are enough because the lambdas capture nothing; stream and file
        // system are passed in.
        int (*action)(CLoopFile2&, CMetaFileSystem2&);
    } actions[] = {
        {"read",
         [](CLoopFile2& s, CMetaFileSystem2&)
         {
             uint8_t b[4];
             uint32_t got = 0;
             return s.Read(b, 4, got, 0);
         }},
        {"seek", [](CLoopFile2& s, CMetaFileSystem2&) { return s.Seek(100, 0); }},
        {"time", [](CLoopFile2& s, CMetaFileSystem2&) { return s.SetPositionTime(0, nullptr) < 0 ? -1 : 0; }},
        {"close", [](CLoopFile2& s, CMetaFileSystem2&) { return s.Close(); }},
        {"open", [](CLoopFile2& s, CMetaFileSystem2& fs) { return s.Open(fs, "cam1_morning", 0, 0, 0, 0); }},
    };
    // The order counts: close needs the stream open, and the open that follows provides the
    // recording whose type is read below.
    for (const auto& a : actions)
    {
        SCOPED_TRACE(a.name);
        // Cleared before each action, so that an earlier notification cannot pass for this one.
        listener.m_invalidated = false;
        EXPECT_EQ(a.action(m_stream, m_loop.Fs()), 0);
        EXPECT_TRUE(listener.m_invalidated);
    }
    uint8_t type = 0;
    EXPECT_EQ(m_stream.GetRdStreamType(&type), 0);
    EXPECT_EQ(type, 0x55); // byte 5 of the fixture's sector data record
    // The listener is local while the stream belongs to the fixture and outlives it, so the
    // pointer must be taken back before the test ends.
    m_stream.SetAttachedReader(nullptr);
}

TEST_F(CLoopFile2Test, ClosedStreams)
{
    EXPECT_EQ(m_stream.Close(), 0);
    EXPECT_EQ(m_stream.Close(), kStorageNothingOpen);
    uint8_t b[4];
    // An arbitrary value that shows a refused read leaves the count untouched.
    uint32_t got = 77;
    EXPECT_EQ(m_stream.Read(b, 4, got, 0), kStorageNotOpen);
    EXPECT_EQ(got, 77u);
    EXPECT_EQ(m_stream.Seek(0, 0), kStorageNotOpen);
    EXPECT_EQ(m_stream.Open(m_loop.Fs(), "no such recording", 0, 0, 0, 0), kStorageNotFound);
    // The failed open must not leave the stream half open.
    EXPECT_EQ(m_stream.Read(b, 4, got, 0), kStorageNotOpen);
}

// Over a whole-loop reader the length counts the newest sector, which the
// stream never delivers.
TEST(CLoopFile2WholeLoop, SeeksToTheEndLeaveNothingToRead)
{
    ReaderLoop loop;
    ASSERT_TRUE(loop.Ok()) << loop.Error();
    CLoopFile2 stream;
    ASSERT_EQ(stream.Open(loop.Fs(), "Hall", 0, 0, 0, 0), 0);
    uint64_t length = 0;
    ASSERT_EQ(stream.GetSize(length, 1), 0);
    // All 190 sectors are counted, so the length alone does not tell how much can be read.
    EXPECT_EQ(length, 190u * loop.SectorSize());
    const struct
    {
        const char* name;
        int64_t offset;
        int origin;
    } cases[] = {
        {"past the length", static_cast<int64_t>(length) + 10, 0},
        {"the end", 0, 2},
        {"ten bytes before the end", -10, 2},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Going back to the start must clear the end flag left by the previous case.
        ASSERT_EQ(stream.Seek(0, 0), 0);
        EXPECT_FALSE(stream.IsEof());
        EXPECT_EQ(stream.Seek(c.offset, c.origin), 0);
        // Seek itself sets the flag here, before a read is tried. Ten bytes before the end lies in
        // the newest sector, so that case counts as the end too.
        EXPECT_TRUE(stream.IsEof());
        uint8_t b[16];
        // Starts at 1 so that the zero below must have been written by Read.
        uint32_t got = 1;
        EXPECT_EQ(stream.Read(b, sizeof b, got, 0), 0);
        EXPECT_EQ(got, 0u);
    }
}
