// Plain files over descriptors.
#include "base/CSimpleFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Repeats a read or write call until `count` bytes moved, the end came (a
// read of 0) or an error; returns the bytes moved, or -1 when the first call
// failed. `io(buffer offset, bytes)` is one read(2)/write(2)/pread/pwrite.
template <class Io>
int64_t Transfer(int64_t count, int& lastError, bool partialOnError, Io io)
{
    int64_t total = 0;
    // A count of 0 makes no call at all and gives 0.
    while (total < count)
    {
        ssize_t r = io(total, static_cast<size_t>(count - total));
        if (r < 0)
        {
            // A signal interrupted the call before any byte moved, so the same range is tried
            // again.
            if (errno == EINTR)
                continue;
            lastError = errno;
            // With 60 of 100 bytes moved before an error, a read returns the 60 and a write
            // returns -1, though its 60 bytes are already out. `lastError` is set in both cases.
            return partialOnError && total > 0 ? total : -1;
        }
        if (r == 0)
            break;
        total += r;
    }
    return total;
}
} // namespace

CSimpleFile::~CSimpleFile()
{
    CSimpleFile::Close();
}

bool CSimpleFile::Open(const std::string& name, uint32_t flags)
{
    // Closing first means a failed open leaves the object closed, with the new name already
    // stored.
    Close();
    m_name = name;
    int oflags = O_CLOEXEC;
    // The value 3 names no mode of its own and opens for both reading and writing.
    switch (flags & 3)
    {
    case modeRead:
        oflags |= O_RDONLY;
        break;
    case modeWrite:
        oflags |= O_WRONLY;
        break;
    default:
        oflags |= O_RDWR;
        break;
    }
    // Without modeCreate a missing file is an error and an existing one keeps its content;
    // modeNoTruncate matters only together with modeCreate.
    if (flags & modeCreate)
    {
        oflags |= O_CREAT;
        if (!(flags & modeNoTruncate))
            oflags |= O_TRUNC;
    }
    if (flags & osWriteThrough)
        oflags |= O_DSYNC;
    int fd = ::open(name.c_str(), oflags, 0666);
    if (fd < 0)
    {
        m_lastError = errno;
        return false;
    }
    struct stat st;
    // open(2) accepts a directory for reading only, so that case has to be caught here.
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode))
    {
        ::close(fd);
        m_lastError = EISDIR;
        return false;
    }
    // Exclusive and deny-write sharing become advisory locks, so two
    // instances of the program keep out of each other's way.
    uint32_t share = flags & 0x70;
    if (share == shareExclusive || share == shareDenyWrite || share == shareDenyRead)
    {
        // Readers that deny writing share the lock and can coexist; the other combinations need it
        // alone. LOCK_NB makes a conflict fail at once instead of waiting.
        int op = ((flags & 3) == modeRead && share == shareDenyWrite) ? LOCK_SH : LOCK_EX;
        if (flock(fd, op | LOCK_NB) != 0)
        {
            // Saved before close, which may change errno.
            m_lastError = errno;
            ::close(fd);
            return false;
        }
    }
    if (flags & osSequentialScan)
        posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    if (flags & osRandomAccess)
        posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
    // Set only after every check has passed, so the failure paths above leave IsOpen false.
    m_fd = fd;
    m_lastError = 0;
    return true;
}

void CSimpleFile::Close()
{
    // The destructor and Open call this whether or not a file is open; the -1 keeps a descriptor
    // from being closed twice.
    if (m_fd >= 0)
    {
        ::close(m_fd);
        m_fd = -1;
    }
}

int64_t CSimpleFile::Read(void* buffer, int64_t count)
{
    if (m_fd < 0 || count < 0)
        return -1;
    auto* p = static_cast<char*>(buffer);
    return Transfer(count, m_lastError, true, [&](int64_t at, size_t n) { return ::read(m_fd, p + at, n); });
}

int64_t CSimpleFile::Write(const void* buffer, int64_t count)
{
    if (m_fd < 0 || count < 0)
        return -1;
    auto* p = static_cast<const char*>(buffer);
    return Transfer(count, m_lastError, false, [&](int64_t at, size_t n) { return ::write(m_fd, p + at, n); });
}

int64_t CSimpleFile::ReadAt(int64_t offset, void* buffer, int64_t count) const
{
    if (m_fd < 0 || count < 0 || offset < 0)
        return -1;
    auto* p = static_cast<char*>(buffer);
    // A const method cannot store into m_lastError, so GetLastError does not reflect a failure
    // here.
    int ignored = 0;
    return Transfer(count, ignored, true,
                    [&](int64_t at, size_t n) { return ::pread(m_fd, p + at, n, offset + at); });
}

int64_t CSimpleFile::WriteAt(int64_t offset, const void* buffer, int64_t count)
{
    if (m_fd < 0 || count < 0 || offset < 0)
        return -1;
    auto* p = static_cast<const char*>(buffer);
    return Transfer(count, m_lastError, false,
                    [&](int64_t at, size_t n) { return ::pwrite(m_fd, p + at, n, offset + at); });
}

int64_t CSimpleFile::Seek(int64_t offset, int from)
{
    if (m_fd < 0)
        return -1;
    // A `from` that is neither current nor end counts from the beginning.
    int whence = from == current ? SEEK_CUR : from == end ? SEEK_END : SEEK_SET;
    off_t r = ::lseek(m_fd, offset, whence);
    if (r < 0)
        m_lastError = errno;
    return r;
}

int64_t CSimpleFile::GetPosition() const
{
    return m_fd < 0 ? -1 : ::lseek(m_fd, 0, SEEK_CUR);
}

int64_t CSimpleFile::GetLength() const
{
    struct stat st;
    if (m_fd < 0 || fstat(m_fd, &st) != 0)
        return -1;
    return st.st_size;
}

bool CSimpleFile::SetLength(int64_t length)
{
    // The file position stays where it was, even when the new length lies before it.
    return m_fd >= 0 && ftruncate(m_fd, length) == 0;
}

bool CSimpleFile::Flush()
{
    // The data and what reading it needs (its length); times stay behind.
    return m_fd >= 0 && fdatasync(m_fd) == 0;
}
