// The read-ahead reader's reads equal pread of the same ranges.
#include "media/CFileAsyncReader.h"

#include "tests/media/MediaTestUtil.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestLogger.h"

#include <gtest/gtest.h>

#include <climits>
#include <fcntl.h>
#include <sys/mman.h>
#include <random>
#include <unistd.h>

namespace
{
using Bytes = std::vector<uint8_t>;

// Compares a file reader with pread of the same ranges, in its pass-through and its read-ahead
// mode. The fixture writes a file of pseudo-random bytes and replaces the reader's static sector
// size query, which has to be put back after each test because it outlives the reader. A test
// hands an open file over to the reader, which then owns it, and several tests keep their own
// expected position beside the reader's. Between them they go through seeks, short reads at the
// end, mode switches, a file that cannot be reopened, the page cache and libebml's stream
// interface.
std::unique_ptr<CSimpleFile> OpenFile(const std::string& path)
{
    auto f = std::make_unique<CSimpleFile>();
    EXPECT_TRUE(f->Open(path, CSimpleFile::modeRead | CSimpleFile::shareDenyNone));
    return f;
}

class CFileAsyncReaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fixed 512 keeps block sizes independent of the disk the test runs on; tests that need
        // another sector size set their own query.
        CFileAsyncReader::SetSectorSizeQuery([](const std::string&) { return 512u; });
        m_path = m_dir.File("data.bin");
        // The half block at the end, 14336 bytes in all, makes reads meet a block that cannot be
        // filled.
        m_bytes.resize(4096 * 3 + 2048); // 3.5 blocks of 4096
        // The fixed seed gives the same bytes in each run, so a failure can be repeated.
        std::mt19937 gen(7);
        for (auto& b : m_bytes)
            b = static_cast<uint8_t>(gen());
        WriteFileBytes(m_path, m_bytes);
    }
    void TearDown() override { CFileAsyncReader::SetSectorSizeQuery(nullptr); }

    // Asks the kernel to let go of the file's cached pages. POSIX_FADV_DONTNEED passes over pages
    // not yet written out, hence the fdatasync first. It is a request only: some file systems,
    // such as tmpfs, keep the pages.
    void DropFromCache()
    {
        const int fd = ::open(m_path.c_str(), O_RDONLY);
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }

    // The reference read. It uses a descriptor of its own and an explicit offset, so it cannot
    // move the reader. The result is cut to what was read: shorter across the end of the file,
    // empty at the end or on an error.
    Bytes Pread(int64_t offset, size_t count)
    {
        int fd = ::open(m_path.c_str(), O_RDONLY);
        Bytes b(count);
        ssize_t n = ::pread(fd, b.data(), count, offset);
        ::close(fd);
        b.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return b;
    }

    TempDir m_dir;
    std::string m_path;
    Bytes m_bytes;
};

TEST_F(CFileAsyncReaderTest, ReadsEqualPread)
{
    struct Step
    {
        int64_t m_seek; // -1: no seek
        uint32_t m_count;
    };
    struct Case
    {
        const char* m_name;
        std::vector<Step> m_steps;
    };
    std::vector<Step> sequential, backward, odd;
    // 20 reads ask for 20000 bytes of 14336: fourteen are full, the fifteenth gets 336 and the
    // last five get nothing.
    for (int i = 0; i < 20; ++i)
        sequential.push_back({-1, 1000});
    // Starts at 12288, 9288, 6288, 3288 and 288, so each read begins before the one just done; the
    // first is cut to 2048 bytes by the end of the file.
    for (int64_t pos = 4096 * 3; pos >= 0; pos -= 3000)
        backward.push_back({pos, 2500});
    // Sizes around the block edges: 1 + 4095 bytes end exactly at 4096, 4097 goes one byte beyond
    // the next edge, and 2 bytes at 4095 straddle one. At the end, 10 bytes from 14335 give 1 and
    // from 14336 give 0.
    odd = {{0, 1}, {-1, 4095}, {-1, 4097}, {4095, 2}, {12000, 100000}, {14335, 10}, {14336, 10}, {100, 0}};
    const Case cases[] = {{"sequential", sequential}, {"backward steps", backward}, {"odd sizes", odd}};
    // Cached, the read-ahead mode copies from the page cache; dropped from
    // it, the bytes come through its block buffers.
    for (bool readAhead : {false, true})
        for (bool cached : {true, false})
            for (const Case& c : cases)
            {
                SCOPED_TRACE(std::string(c.m_name) + (readAhead ? " read-ahead" : " pass-through") +
                             (cached ? ", cached" : ", dropped from the cache"));
                // Repeated for each case, as the Pread calls of the case before bring pages back
                // into the cache.
                if (!cached)
                    DropFromCache();
                CFileAsyncReader reader(OpenFile(m_path), readAhead, 4096);
                ASSERT_TRUE(reader.IsOpen());
                EXPECT_EQ(static_cast<int64_t>(m_bytes.size()), reader.GetLength());
                int64_t pos = 0;
                for (const Step& s : c.m_steps)
                {
                    if (s.m_seek >= 0)
                    {
                        EXPECT_EQ(s.m_seek, reader.Seek(s.m_seek, 0));
                        pos = s.m_seek;
                    }
                    Bytes got(s.m_count);
                    uint32_t n = reader.Read(got.data(), s.m_count);
                    got.resize(n);
                    EXPECT_EQ(Pread(pos, s.m_count), got) << "at " << pos;
                    pos += n;
                    EXPECT_EQ(pos, reader.GetPosition());
                }
            }
}

TEST_F(CFileAsyncReaderTest, BlockSizeAndSeekRules)
{
    struct SizeCase
    {
        uint32_t m_given;
        uint32_t m_sector;
        uint32_t m_expected;
    };
    // A size is rounded down to whole sectors: 5000 gives 9 * 512 = 4608, or one sector of 4096.
    // 1000 is raised to 4096, and 0 selects 4 MiB.
    const SizeCase sizes[] = {{1000, 512, 4096}, {0, 512, 4194304}, {5000, 512, 4608}, {5000, 4096, 4096}};
    for (const SizeCase& c : sizes)
    {
        SCOPED_TRACE(c.m_given);
        // A copy for the lambda to capture, as the static query stays set after this turn of the
        // loop.
        uint32_t sector = c.m_sector;
        CFileAsyncReader::SetSectorSizeQuery([sector](const std::string&) { return sector; });
        CFileAsyncReader reader(OpenFile(m_path), true, c.m_given);
        EXPECT_EQ(c.m_expected, reader.GetBlockSize());
    }

    struct SeekCase
    {
        const char* m_name;
        int64_t m_offset;
        int m_origin;
        int64_t m_position;
    };
    const int64_t length = static_cast<int64_t>(m_bytes.size());
    // Read-ahead mode clamps the target to the file: 10 past the end gives 14336 and -5 gives 0.
    // Pass-through mode differs for a target before the start, where it keeps the old position.
    const SeekCase seeks[] = {
        {"from the end", -10, 2, length - 10},
        {"past the end", 10, 2, length},
        {"before the start", -5, 0, 0},
        {"relative", 100, 1, 100 + 100},
    };
    // The loop above left the query at 4096 byte sectors.
    CFileAsyncReader::SetSectorSizeQuery([](const std::string&) { return 512u; });
    CFileAsyncReader reader(OpenFile(m_path), true, 4096);
    for (const SeekCase& s : seeks)
    {
        SCOPED_TRACE(s.m_name);
        // Gives the relative seek a known base and undoes the previous case.
        reader.Seek(100, 0);
        EXPECT_EQ(s.m_position, reader.Seek(s.m_offset, s.m_origin));
    }
    reader.Seek(-10, 2);
    uint8_t buf[64];
    EXPECT_EQ(10u, reader.Read(buf, sizeof buf));
    EXPECT_EQ(0u, reader.Read(buf, sizeof buf));
}

TEST_F(CFileAsyncReaderTest, UnreachableFileLeavesNoFile)
{
    struct Case
    {
        const char* m_name;
        bool m_removeFile;
        uint32_t m_sector;
    };
    const Case cases[] = {{"sector size unknown", false, 0}, {"cannot reopen", true, 512}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_name);
        WriteFileBytes(m_path, m_bytes);
        uint32_t sector = c.m_sector;
        CFileAsyncReader::SetSectorSizeQuery([sector](const std::string&) { return sector; });
        // Opening in pass-through mode succeeds even with a sector size of 0; the failure comes
        // only with the switch to read-ahead.
        CFileAsyncReader reader(OpenFile(m_path), false, 0);
        ASSERT_TRUE(reader.IsOpen());
        // The open descriptor survives the unlink, so what fails is opening the file again by its
        // name.
        if (c.m_removeFile)
            ::unlink(m_path.c_str());
        reader.SetAccessMode(true, 0);
        // After a failed switch the reader must not fall back to the old file: it counts as
        // closed, and reads, length and position all give 0.
        EXPECT_FALSE(reader.IsOpen());
        uint8_t buf[16];
        EXPECT_EQ(0u, reader.Read(buf, sizeof buf));
        EXPECT_EQ(0, reader.GetLength());
        EXPECT_EQ(0, reader.GetPosition());
    }
}

TEST_F(CFileAsyncReaderTest, SwitchingModesKeepsThePosition)
{
    CFileAsyncReader reader(OpenFile(m_path), false, 4096);
    Bytes first(5000);
    ASSERT_EQ(5000u, reader.Read(first.data(), 5000));
    // Position 5000 lies 904 bytes into the second block, so read-ahead has to begin in the middle
    // of a block.
    reader.SetAccessMode(true, 4096);
    ASSERT_TRUE(reader.IsOpen());
    Bytes next(3000);
    ASSERT_EQ(3000u, reader.Read(next.data(), 3000));
    EXPECT_EQ(Pread(5000, 3000), next);
    reader.SetAccessMode(false, 0);
    ASSERT_EQ(3000u, reader.Read(next.data(), 3000));
    EXPECT_EQ(Pread(8000, 3000), next);
    EXPECT_EQ(0, reader.Close());
    EXPECT_FALSE(reader.IsOpen());
}

// A file that counts the reads that reach it.
class CCountingFile : public CSimpleFile
{
public:
    int64_t Read(void* buffer, int64_t count) override
    {
        // Counts calls, not bytes: a read answered from the reader's window leaves the number as
        // it was.
        ++m_reads;
        return CSimpleFile::Read(buffer, count);
    }
    int m_reads = 0;
};

// Pass-through mode: the parser's small reads and the seeks among them are
// served from one window of the file; every answer equals the file's bytes
// at the position a plain file would have, and the mode switch after them
// goes on from that position.
TEST_F(CFileAsyncReaderTest, SmallPassThroughReadsShareOneWindow)
{
    struct Op
    {
        int64_t m_seek; // with m_origin; INT64_MIN: a read of m_count bytes
        int m_origin;
        uint32_t m_count;
    };
    constexpr int64_t kRead = INT64_MIN;
    const int64_t length = static_cast<int64_t>(m_bytes.size());
    struct Case
    {
        const char* m_name;
        std::vector<Op> m_ops;
        // How many reads may reach the file by the end of the steps.
        int m_fileReads;
    };
    std::vector<Op> byteByByte;
    for (int i = 0; i < 20; ++i)
        byteByByte.push_back({kRead, 0, 1});
    byteByByte.push_back({kRead, 0, 10000});
    // The counts follow from there being one window. Twenty single bytes cost one file read and
    // the large read a second. In the seeks out of the window, the reads at 0, 8000, 1001 and 6006
    // cost one each; 1001 lay near the first window, but the read at 8000 has replaced it. At the
    // end of the file all four reads reach it, including the one that gets nothing. After the
    // refused seek the next read goes to the file again, hence 2.
    const Case cases[] = {
        {"byte by byte, then a large read", byteByByte, 2},
        {"seeks inside the window",
         {{kRead, 0, 1},
          {100, 1, 0},
          {kRead, 0, 3},
          {-50, 1, 0},
          {kRead, 0, 2},
          {4096, 0, 0},
          {kRead, 0, 0},
          {4000, 0, 0},
          {kRead, 0, 96}},
         1},
        {"seeks out of the window",
         {{kRead, 0, 1},
          {8000, 0, 0},
          {kRead, 0, 1},
          {-7000, 1, 0},
          {kRead, 0, 5},
          {5000, 1, 0},
          {kRead, 0, 2}},
         4},
        {"a read across the window's end", {{kRead, 0, 2}, {kRead, 0, 9000}, {kRead, 0, 1}}, 3},
        {"the end of the file",
         {{kRead, 0, 1}, {-10, 2, 0}, {kRead, 0, 20}, {kRead, 0, 1}, {-3, 1, 0}, {kRead, 0, 2}},
         4},
        {"a seek before the start", {{kRead, 0, 1}, {-5, 0, 0}, {kRead, 0, 4}}, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_name);
        auto file = std::make_unique<CCountingFile>();
        ASSERT_TRUE(file->Open(m_path, CSimpleFile::modeRead | CSimpleFile::shareDenyNone));
        // Kept because the reader takes over the file. It is used only before the mode switch
        // below, which may replace the file and leave this pointer dangling.
        CCountingFile* counted = file.get();
        CFileAsyncReader reader(std::move(file), false, 0);
        int64_t pos = 0; // where a plain file stands
        for (size_t i = 0; i < c.m_ops.size(); ++i)
        {
            SCOPED_TRACE("step " + std::to_string(i));
            const Op& op = c.m_ops[i];
            if (op.m_seek != kRead)
            {
                // Works out the target as a plain file would: from the start, from the current
                // position or from the end.
                const int64_t target = op.m_origin == 0   ? op.m_seek
                                       : op.m_origin == 1 ? pos + op.m_seek
                                                          : length + op.m_seek;
                if (target >= 0)
                    pos = target; // a seek before the start leaves the position
                EXPECT_EQ(pos, reader.Seek(op.m_seek, op.m_origin));
            }
            else
            {
                Bytes got(op.m_count);
                got.resize(reader.Read(got.data(), op.m_count));
                EXPECT_EQ(Pread(pos, op.m_count), got);
                pos += static_cast<int64_t>(got.size());
            }
            EXPECT_EQ(pos, reader.GetPosition());
        }
        // Compared before the switches below, whose own reads are not part of the expected count.
        EXPECT_EQ(c.m_fileReads, counted->m_reads);
        // Read-ahead takes over at the same position, and pass-through again.
        Bytes next(100);
        reader.SetAccessMode(true, 4096);
        next.resize(reader.Read(next.data(), 100));
        EXPECT_EQ(Pread(pos, 100), next);
        pos += static_cast<int64_t>(next.size());
        reader.SetAccessMode(false, 0);
        next.resize(100);
        next.resize(reader.Read(next.data(), 100));
        EXPECT_EQ(Pread(pos, 100), next);
    }
}

// Read-ahead mode reads through the page cache: a file dropped from it is
// back in it once read, so reading it again comes from memory.
TEST_F(CFileAsyncReaderTest, ReadAheadLeavesTheFileInThePageCache)
{
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    // Counts the file's pages in memory without reading them: mapping alone loads nothing, and
    // mincore sets the low bit of a page's byte when it is resident. The mapping stays valid after
    // the descriptor is closed. If mapping or mincore fails, the count is 0.
    auto residentPages = [&]
    {
        const int fd = ::open(m_path.c_str(), O_RDONLY);
        void* map = ::mmap(nullptr, m_bytes.size(), PROT_READ, MAP_SHARED, fd, 0);
        ::close(fd);
        // Rounded up for the partly filled last page: with 4096 byte pages, 14336 bytes take 4.
        std::vector<unsigned char> pages((m_bytes.size() + page - 1) / page);
        size_t resident = 0;
        if (map != MAP_FAILED && ::mincore(map, m_bytes.size(), pages.data()) == 0)
            for (unsigned char p : pages)
                resident += p & 1;
        if (map != MAP_FAILED)
            ::munmap(map, m_bytes.size());
        return resident;
    };
    const size_t allPages = (m_bytes.size() + page - 1) / page;
    DropFromCache();
    // If the pages stay cached in spite of the request, the final check would prove nothing.
    QB_REQUIRE(residentPages() < allPages, "a file system that lets go of a file's cached pages");

    CFileAsyncReader reader(OpenFile(m_path), true, 4096);
    ASSERT_TRUE(reader.IsOpen());
    Bytes all(m_bytes.size());
    ASSERT_EQ(m_bytes.size(), reader.Read(all.data(), static_cast<uint32_t>(all.size())));
    EXPECT_EQ(m_bytes, all);
    EXPECT_EQ(allPages, residentPages());
}

TEST_F(CFileAsyncReaderTest, ServesLibebmlAsItsStream)
{
    CFileAsyncReader reader(OpenFile(m_path), true, 4096);
    // The reader itself is the libebml callback, so the calls below go through that interface to
    // the same position and blocks.
    libebml::IOCallback& io = reader;
    io.setFilePointer(-4, libebml::seek_end);
    EXPECT_EQ(m_bytes.size() - 4, io.getFilePointer());
    uint8_t tail[4];
    EXPECT_EQ(4u, io.read(tail, 4));
    EXPECT_EQ(Bytes(m_bytes.end() - 4, m_bytes.end()), Bytes(tail, tail + 4));
    // The stream is for reading only, so a write reports 0 bytes.
    EXPECT_EQ(0u, io.write(tail, 4));
}
} // namespace
