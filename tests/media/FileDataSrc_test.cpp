// Byte source over a file.
#include "media/FileDataSrc.h"

#include "tests/media/MediaTestUtil.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace
{
TEST(FileDataSrc, ReadsOwnedAndBorrowedFiles)
{
    TempDir dir;
    // Longer than the 3000-byte buffer, so Read must continue where it stopped: 3000 three times,
    // then 1000, then 0 at the end.
    std::vector<uint8_t> bytes(10000);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 13);
    WriteFileBytes(dir.File("a.bin"), bytes);

    int fd = ::open(dir.File("a.bin").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    {
        FileDataSrc owned(dir.File("a.bin"));
        FileDataSrc borrowed(fd);
        for (DataSrc* src : {static_cast<DataSrc*>(&owned), static_cast<DataSrc*>(&borrowed)})
        {
            std::vector<uint8_t> got;
            uint8_t buf[3000];
            int n;
            while ((n = src->Read(buf, sizeof buf)) > 0)
                got.insert(got.end(), buf, buf + n);
            EXPECT_EQ(bytes, got);
        }
    }
    // A second close of the same descriptor would fail here.
    EXPECT_EQ(0, ::close(fd)); // the borrowed descriptor stayed open

    // Read returns 0 here just as at the end of a file; only IsValid tells the two apart.
    FileDataSrc missing(dir.File("missing.bin"));
    uint8_t b[4];
    EXPECT_FALSE(missing.IsValid());
    EXPECT_EQ(0, missing.Read(b, 4));
}
} // namespace
