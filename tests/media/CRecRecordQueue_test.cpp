// The record queue hands out the records of a file in order, each
// unpacked exactly once whichever thread took it, and stops anywhere.
#include "media/CRecRecordQueue.h"

#include "tests/media/MediaTestUtil.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace
{
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kRecord = 4096;

// Bytes that differ in every record and every position.
Bytes FileBytes(size_t length)
{
    // Within a record the odd step of 131 runs through all 256 values before it repeats. Since
    // 4096 is a multiple of 256, records would be identical without the second term. With it,
    // record n starts with 7 * n modulo 256: record 1 with 7, record 34 with 238, which is 0xEE.
    Bytes b(length);
    for (size_t i = 0; i < length; ++i)
        b[i] = static_cast<uint8_t>((i * 131 + i / kRecord * 7) & 0xff);
    return b;
}

// Unpacking flips every byte (so a record unpacked twice reads as never
// unpacked) and counts the calls; a record whose first byte is 0xEE is
// left as read.
struct Flipper
{
    // Shared rather than held by value, so that copies of the unpack function add to the one count
    // the test reads.
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    CRecRecordQueue::Unpack Unpack() const
    {
        auto counter = calls;
        return [counter](uint8_t* record, uint32_t length)
        {
            // Counted before the 0xEE check, so a record left as read adds to the count too. The
            // count is atomic because more than one thread may unpack.
            ++*counter;
            if (record[0] == 0xEE)
                return 0;
            for (uint32_t i = 0; i < length; ++i)
                record[i] = static_cast<uint8_t>(~record[i]);
            return 1;
        };
    }
};

class CRecRecordQueueTest : public ::testing::Test
{
protected:
    // Leaves m_fd open on the new file without closing an earlier one, so a caller that writes
    // twice closes m_fd in between. A markedRecord has to lie inside the length given.
    void Write(size_t length, int markedRecord = -1)
    {
        m_bytes = FileBytes(length);
        if (markedRecord >= 0)
            m_bytes[static_cast<size_t>(markedRecord) * kRecord] = 0xEE;
        m_path = m_dir.File("image.rec");
        WriteFileBytes(m_path, m_bytes);
        m_fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(m_fd, 0);
    }
    void TearDown() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    TempDir m_dir;
    std::string m_path;
    Bytes m_bytes;
    int m_fd = -1;
};

TEST_F(CRecRecordQueueTest, RecordsComeInFileOrderEachUnpackedOnce)
{
    struct Case
    {
        const char* m_name;
        size_t m_fileBytes;
        int64_t m_start;
        int m_taken;        // records asked for before the queue is stopped; -1 all
        int m_markedRecord; // a record left as read (first byte 0xEE), -1 none
    };
    const Case cases[] = {
        {"whole records", 40 * kRecord, 0, -1, -1},
        {"a short tail", 40 * kRecord + 100, 0, -1, -1},
        {"from the middle", 40 * kRecord + 100, 17 * kRecord, -1, -1},
        {"from an odd offset", 9 * kRecord, 12, -1, -1},
        {"stopped early", 400 * kRecord, 0, 5, -1},
        {"a record left as read", 30 * kRecord, 0, -1, 11},
        {"nothing behind the start", 3 * kRecord, 3 * kRecord, -1, -1},
        {"empty file", 0, 0, -1, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_name);
        Write(c.m_fileBytes, c.m_markedRecord);
        Flipper flipper;
        CRecRecordQueue queue;
        ASSERT_TRUE(queue.Start(m_path, m_fd, c.m_start, kRecord, flipper.Unpack()));
        Bytes record(kRecord);
        int64_t at = c.m_start;
        int taken = 0;
        // Ends after m_taken records or, when that is -1, at the first read shorter than a record.
        for (; c.m_taken < 0 || taken < c.m_taken; ++taken)
        {
            // -5 is none of the answers expected (1 unpacked, 0 left as read, -1 no whole record),
            // so an answer that Next failed to write shows up.
            int unpacked = -5;
            const uint32_t got = queue.Next(record, &unpacked);
            // What the file still holds from here, 0 at or past its end. From the odd offset that
            // is 36864 - 12 = 36852 bytes: eight whole records, then a tail of 4084.
            const size_t left =
                at < static_cast<int64_t>(m_bytes.size()) ? m_bytes.size() - static_cast<size_t>(at) : 0;
            ASSERT_EQ(got, std::min<size_t>(kRecord, left)) << "record at " << at;
            ASSERT_EQ(record.size(), kRecord);
            if (got < kRecord)
            {
                // A tail is handed out raw: it is compared with the file's own bytes, not with
                // flipped ones.
                EXPECT_EQ(unpacked, -1);
                EXPECT_TRUE(std::equal(record.begin(), record.begin() + got, m_bytes.begin() + at));
                break;
            }
            // Read from the file rather than from m_markedRecord, because in the 40-record files
            // record 34 starts with 0xEE by the pattern alone.
            const bool marked = m_bytes[static_cast<size_t>(at)] == 0xEE;
            EXPECT_EQ(unpacked, marked ? 0 : 1) << "record at " << at;
            for (uint32_t i = 0; i < kRecord; ++i)
            {
                const uint8_t read = m_bytes[static_cast<size_t>(at) + i];
                ASSERT_EQ(record[i], marked ? read : static_cast<uint8_t>(~read))
                    << "record at " << at << " byte " << i;
            }
            at += kRecord;
        }
        if (c.m_taken < 0)
        {
            int unpacked = -5;
            EXPECT_EQ(queue.Next(record, &unpacked), 0u) << "nothing behind a read short";
            EXPECT_EQ(unpacked, -1);
            // Every whole record was unpacked exactly once.
            const int64_t whole = at > c.m_start ? (at - c.m_start) / kRecord : 0;
            queue.Stop();
            EXPECT_EQ(flipper.calls->load(), whole);
        }
        else
        {
            queue.Stop();
            // Only a lower bound, since the queue may have unpacked records ahead of the five that
            // were taken.
            EXPECT_GE(flipper.calls->load(), c.m_taken);
        }
        EXPECT_FALSE(queue.IsRunning());
        EXPECT_EQ(queue.Next(record, nullptr), 0u) << "a stopped queue gives nothing";
        ::close(m_fd);
        // Keeps TearDown from closing the same descriptor a second time.
        m_fd = -1;
    }
}

TEST_F(CRecRecordQueueTest, RestartsWhereAskedAfterAStop)
{
    Write(64 * kRecord);
    Flipper flipper;
    CRecRecordQueue queue;
    Bytes record(kRecord);
    for (int64_t start : {int64_t{0}, int64_t{50} * kRecord, int64_t{3} * kRecord})
    {
        SCOPED_TRACE(start);
        // Start is called again with no Stop in between and most records untaken. The starts go
        // forward and then back, so leftovers of the earlier run would be noticed.
        ASSERT_TRUE(queue.Start(m_path, m_fd, start, kRecord, flipper.Unpack()));
        for (int k = 0; k < 4; ++k)
        {
            ASSERT_EQ(queue.Next(record, nullptr), kRecord);
            // None of the records read here (0 to 3, 50 to 53, 3 to 6) starts with 0xEE, so each
            // one comes flipped.
            EXPECT_EQ(static_cast<uint8_t>(~record[7]),
                      m_bytes[static_cast<size_t>(start) + k * kRecord + 7]);
        }
    }
}

TEST_F(CRecRecordQueueTest, RefusesWhatItShouldNotRead)
{
    Write(8 * kRecord);
    const std::string other = m_dir.File("other.rec");
    // The same bytes under another name, so a refusal can't come from the content, only from the
    // name not leading to the file open as m_fd.
    WriteFileBytes(other, m_bytes);
    Flipper flipper;
    CRecRecordQueue queue;
    struct Case
    {
        const char* m_name;
        std::string m_path;
        uint32_t m_recordSize;
    };
    const Case cases[] = {
        {"a name that leads to another file", other, kRecord},
        {"a name that leads nowhere", m_dir.File("gone.rec"), kRecord},
        {"records too large to queue", m_path, static_cast<uint32_t>(CRecRecordQueue::kBufferBudget / 2)},
        {"records of no size", m_path, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_name);
        EXPECT_FALSE(queue.Start(c.m_path, m_fd, 0, c.m_recordSize, flipper.Unpack()));
        EXPECT_FALSE(queue.IsRunning());
    }
    // A refused start must not have unpacked anything on the way.
    EXPECT_EQ(flipper.calls->load(), 0);
}
} // namespace
