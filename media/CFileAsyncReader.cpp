// Pass-through and read-ahead reading of a recording.
#include "media/CFileAsyncReader.h"

#include "base/CLCLogger.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <unistd.h>

namespace
{
// The file of read-ahead mode, read through the page cache: a recording
// read again (seeking back, a second export) comes from memory, where
// reads that bypass the cache would go to the disk each time at a small
// fraction of that pace. The kernel is told the reading is sequential, so
// its own read-ahead runs under the block reads.
class CSequentialFile : public CSimpleFile
{
public:
    // Fills in the base class's descriptor and name itself instead of going through its Open. On
    // failure the object stays closed with errno kept in m_lastError. The posix_fadvise result is
    // ignored because the call is only a hint.
    bool OpenSequential(const std::string& path)
    {
        Close();
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
        {
            m_lastError = errno;
            return false;
        }
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        m_fd = fd;
        m_name = path;
        return true;
    }
};

// The file system's block size serves as the alignment unit. Zero means it could not be found,
// which makes SetAccessMode give up the file.
uint32_t FileSystemSectorSize(const std::string& path)
{
    struct statvfs st;
    if (::statvfs(path.c_str(), &st) != 0)
        return 0;
    return static_cast<uint32_t>(st.f_bsize);
}

std::mutex g_queryLock;                                           // guards g_query
CFileAsyncReader::SectorSizeQuery g_query = FileSystemSectorSize; // guarded by g_queryLock

uint32_t SectorSize(const std::string& path)
{
    CFileAsyncReader::SectorSizeQuery query;
    {
        // The query is copied under the lock and called outside it, so a slow file system does not
        // hold up other threads, and a query may itself call SetSectorSizeQuery without a
        // deadlock.
        std::scoped_lock lock(g_queryLock);
        query = g_query;
    }
    return query ? query(path) : 0;
}
} // namespace

// An empty query restores the default. The change counts from the next time read-ahead is set up;
// buffers already allocated keep their alignment.
void CFileAsyncReader::SetSectorSizeQuery(SectorSizeQuery query)
{
    std::scoped_lock lock(g_queryLock);
    g_query = query ? std::move(query) : SectorSizeQuery(FileSystemSectorSize);
}

CFileAsyncReader::CFileAsyncReader(std::unique_ptr<CSimpleFile> file, bool readAhead, uint32_t blockSize)
{
    Attach(std::move(file), readAhead, blockSize);
}

// Clear waits out a pending read, which would otherwise write into freed memory.
CFileAsyncReader::~CFileAsyncReader()
{
    Clear();
}

// Takes ownership of the file and starts from the file's own position, with negative results taken
// as 0. A null file leaves the reader empty, and reads then return 0.
void CFileAsyncReader::Attach(std::unique_ptr<CSimpleFile> file, bool readAhead, uint32_t blockSize)
{
    Clear();
    if (!file)
        return;
    m_file = std::move(file);
    m_position = m_file->GetPosition();
    m_length = m_file->GetLength();
    m_position = std::max<int64_t>(m_position, 0);
    m_length = std::max<int64_t>(m_length, 0);
    // Force the mode to be applied.
    m_requestedBlockSize = ~blockSize;
    // The complement differs from blockSize for every value, so SetAccessMode cannot return early.
    // Clearing the flag marks the new file as a plain one, whose position is asked for and which
    // need not be reopened.
    m_readAhead = false;
    SetAccessMode(readAhead, blockSize);
}

void CFileAsyncReader::SetAccessMode(bool readAhead, uint32_t blockSize)
{
    if (readAhead == m_readAhead && blockSize == m_requestedBlockSize)
        return;
    // Must come before the file is asked for its position below: with a window in use the file
    // stands at the window's end, ahead of m_position.
    DropWindow();
    bool wasReadAhead = m_readAhead;
    // The pending read has to end before its buffer is freed.
    CancelInFlight();
    FreeBuffers();
    m_readAhead = readAhead;
    m_requestedBlockSize = blockSize;
    m_blockSize = blockSize == 0 ? kDefaultBlockSize : std::max(blockSize, kMinBlockSize);
    if (!m_file)
        return;
    if (wasReadAhead)
    {
        // The unbuffered file was read by offset and cannot serve plain
        // reads: open the path again the ordinary way, at our position.
        std::string path = m_file->GetFilePath();
        auto plain = std::make_unique<CSimpleFile>();
        if (!plain->Open(path, CSimpleFile::modeRead | CSimpleFile::shareDenyWrite))
        {
            AppLog().Log(LogLevel::Error, "File access unknown exception %s", path.c_str());
            Clear();
            return;
        }
        m_file = std::move(plain);
        // A change of block size alone stays in read-ahead, where reads carry their own offset, so
        // the file needs no seek.
        if (!readAhead)
            m_file->Seek(m_position, CSimpleFile::begin);
    }
    else
    {
        m_position = std::max<int64_t>(m_file->GetPosition(), 0);
        m_length = std::max<int64_t>(m_file->GetLength(), 0);
    }
    if (!readAhead || m_file->GetFilePath().empty())
        return;

    std::string path = m_file->GetFilePath();
    auto reopened = std::make_unique<CSequentialFile>();
    if (!reopened->OpenSequential(path))
    {
        AppLog().Log(LogLevel::Error, "File access unknown exception %s", path.c_str());
        Clear();
        return;
    }
    m_file = std::move(reopened);
    // Each newly opened file gets a fresh try at page-cache reads, even if the last one refused
    // them.
    m_cachedReads = true;
    uint32_t sector = SectorSize(path);
    if (sector == 0)
    {
        Clear();
        return;
    }
    // Rounded down to whole sectors but never below one: 10000 with a sector of 4096 gives 8192.
    // Block offsets are multiples of this size, so they are sector aligned too.
    m_blockSize = std::max(m_blockSize / sector * sector, sector);
    for (Buffer& b : m_buffers)
    {
        // The spare sector leaves room to move the start up to a boundary, a shift of at most
        // sector - 1 bytes.
        size_t bytes = size_t(m_blockSize) + sector + 4;
        b.m_allocation.reset(new (std::nothrow) uint8_t[bytes]);
        if (!b.m_allocation)
        {
            Clear();
            return;
        }
        uintptr_t base = reinterpret_cast<uintptr_t>(b.m_allocation.get());
        // Rounds up to the next boundary: base 5000 with sector 4096 gives 8192, so m_data starts
        // 3192 bytes into the allocation. m_allocation keeps the original pointer for freeing.
        uintptr_t aligned = (base + sector - 1) / sector * sector;
        b.m_data = b.m_allocation.get() + (aligned - base);
        // No block starts at -1, so HoldsBlock cannot match an unused buffer.
        b.m_offset = -1;
        b.m_valid = 0;
    }
}

void CFileAsyncReader::LogFileError()
{
    AppLog().Log(LogLevel::Error, "File access unknown exception %s",
                 m_file ? m_file->GetFilePath().c_str() : "");
}

// In read-ahead mode each pass takes bytes from a held block, the page cache, a direct read or a
// newly filled block, in that order of preference. A short count means the end of the file or a
// read that failed; no error is returned separately.
uint32_t CFileAsyncReader::Read(void* buffer, uint32_t count)
{
    if (!m_file || !buffer)
        return 0;
    if (!m_readAhead)
        return ReadPassThrough(static_cast<uint8_t*>(buffer), count);
    if (!m_buffers[0].m_data)
        return 0;
    int64_t left = m_length - m_position;
    if (left <= 0 || count == 0)
        return 0;
    // Limits the request to the known length: at position 900 of 1000, a request for 300 becomes
    // 100.
    uint32_t want = static_cast<uint32_t>(std::min<int64_t>(count, left));
    uint8_t* dst = static_cast<uint8_t*>(buffer);
    uint32_t copied = 0;
    bool fromBlocks = false;
    while (copied < want)
    {
        if (!AnyCovers(m_position))
        {
            // A file in the page cache is read like any other: one copy
            // into the caller's buffer, no block read through a buffer of
            // ours. Only bytes that must come from the disk go through
            // the read ahead.
            const uint32_t n = ReadCached(dst + copied, want - copied);
            if (n > 0)
            {
                copied += n;
                m_position += n;
                continue;
            }
        }
        fromBlocks = true;
        // A position inside a held block gets here too. The last test sends it on to the copy
        // below, although another block is still being read.
        if (m_inFlight >= 0 && !Complete(false) && !AnyCovers(m_position))
        {
            // The read ahead has not finished: waiting for it would tie this
            // call to the turn of the thread that runs it, on a busy machine
            // for longer than the read takes. The bytes come straight from
            // the file instead (the same page-cache pages the read ahead
            // fills), and the read ahead is taken up on the next call.
            const uint32_t n = ReadDirect(dst + copied, want - copied);
            if (n == 0)
                return copied;
            copied += n;
            m_position += n;
            continue;
        }
        if (!Fill(true))
            return copied;
        bool progress = false;
        for (Buffer& b : m_buffers)
        {
            if (copied < want && Covers(b, m_position))
            {
                // With a block at 8192 holding 8192 bytes and position 10000, the copy starts 1808
                // bytes in and can give 6384. If a later buffer holds the next block, the same
                // pass goes on into it.
                int64_t inBlock = m_position - b.m_offset;
                uint32_t n = static_cast<uint32_t>(std::min<int64_t>(b.m_valid - inBlock, want - copied));
                std::memcpy(dst + copied, b.m_data + inBlock, n);
                copied += n;
                m_position += n;
                progress = true;
            }
        }
        if (!progress)
            return copied; // the file ended early (it shrank under us)
    }
    // Reading from the disk: the next block is started while the caller
    // works on these bytes.
    if (fromBlocks)
        Fill(false);
    return copied;
}

// Returns the resulting position; a failed seek returns the old one. In read-ahead mode only
// m_position moves and the file is not touched.
int64_t CFileAsyncReader::Seek(int64_t offset, int origin)
{
    if (!m_file)
        return 0;
    if (!m_readAhead)
    {
        const bool windowed = m_windowValid > 0;
        if (windowed)
        {
            // The file stands at the window's end, not at our position.
            if (origin == 1)
            {
                // A relative seek is made absolute because the file's own position is ahead of the
                // caller's.
                offset += m_position;
                origin = 0;
            }
            // The window's end is included: with 500 bytes from 1000, targets 1000 to 1500 stay
            // inside. At 1500 the next read finds nothing left in the window and goes on from the
            // file, which stands there.
            if (origin == 0 && offset >= m_windowOffset && offset <= m_windowOffset + m_windowValid)
            {
                m_position = offset;
                return offset;
            }
            m_windowValid = 0;
        }
        int64_t r = m_file->Seek(offset, origin);
        if (r < 0)
        {
            LogFileError();
            // The window is already given up, so the file must be put back at m_position for the
            // next plain read.
            if (windowed && m_file->Seek(m_position, CSimpleFile::begin) < 0)
                LogFileError();
            return m_position;
        }
        m_position = r;
        return r;
    }
    int64_t target;
    switch (origin)
    {
    case 0:
        target = offset;
        break;
    case 1:
        target = m_position + offset;
        break;
    case 2:
        target = m_length + offset;
        break;
    default:
        return m_position;
    }
    // Targets outside the file are clamped, not refused: with length 1000, -200 from the end gives
    // 800 and 1500 from the start gives 1000.
    m_position = std::clamp<int64_t>(target, 0, m_length);
    return m_position;
}

int64_t CFileAsyncReader::GetPosition()
{
    return m_file ? m_position : 0;
}

// Pass-through asks the file on each call; read-ahead answers with the stored length that also
// limits Read.
int64_t CFileAsyncReader::GetLength()
{
    if (!m_file)
        return 0;
    if (!m_readAhead)
        return std::max<int64_t>(m_file->GetLength(), 0);
    return m_length;
}

int CFileAsyncReader::Close()
{
    Clear();
    return 0;
}

bool CFileAsyncReader::AnyCovers(int64_t position) const
{
    for (const Buffer& b : m_buffers)
        if (Covers(b, position))
            return true;
    return false;
}

// pread takes the offset as an argument and leaves the descriptor's position alone. End of file
// and errors both give 0, at which Read stops.
uint32_t CFileAsyncReader::ReadDirect(uint8_t* destination, uint32_t count)
{
    ssize_t n;
    do
        n = ::pread(m_file->GetFd(), destination, count, m_position);
    while (n < 0 && errno == EINTR);
    return n > 0 ? static_cast<uint32_t>(n) : 0;
}

// RWF_NOWAIT returns only what is available without waiting for the disk, so the count may be
// short. A 0 sends Read on to the blocks.
uint32_t CFileAsyncReader::ReadCached(uint8_t* destination, uint32_t count)
{
    if (!m_cachedReads)
        return 0;
    iovec piece{destination, count};
    ssize_t n;
    do
        n = ::preadv2(m_file->GetFd(), &piece, 1, m_position, RWF_NOWAIT);
    while (n < 0 && errno == EINTR);
    // EAGAIN is just a cache miss, so later calls try again. Other errors switch these attempts
    // off until the file is next opened for read-ahead.
    if (n < 0 && errno != EAGAIN)
        m_cachedReads = false; // not offered here: every read goes through the blocks
    return n > 0 ? static_cast<uint32_t>(n) : 0;
}

// The end is exclusive: offset 8192 with 4096 valid bytes covers 8192 to 12287.
bool CFileAsyncReader::Covers(const Buffer& b, int64_t position) const
{
    return b.m_valid > 0 && b.m_offset <= position && position < b.m_offset + b.m_valid;
}

// Unlike Covers, this counts a block still being read, so Fill does not ask for it twice. A read
// that ended with no bytes does not count, so it can be tried again.
bool CFileAsyncReader::HoldsBlock(int index, int64_t block) const
{
    const Buffer& b = m_buffers[index];
    return b.m_offset == block && (b.m_valid > 0 || index == m_inFlight);
}

// Returns true when no read is pending, false only when one is still running and `wait` is false.
bool CFileAsyncReader::Complete(bool wait)
{
    if (m_inFlight < 0)
        return true;
    int err = aio_error(&m_aio);
    // aio_suspend can return early on a signal, so the status is asked again each time round.
    while (err == EINPROGRESS && wait)
    {
        const struct aiocb* list[1] = {&m_aio};
        aio_suspend(list, 1, nullptr);
        err = aio_error(&m_aio);
    }
    if (err == EINPROGRESS)
        return false;
    // aio_return may be called only once per finished request, which is why m_inFlight is cleared
    // right after. A short count at the end of the file becomes m_valid, and a failed or cancelled
    // read leaves the buffer empty.
    ssize_t n = aio_return(&m_aio);
    Buffer& b = m_buffers[m_inFlight];
    b.m_valid = n > 0 ? static_cast<uint32_t>(n) : 0;
    m_inFlight = -1;
    return true;
}

// Starts at most one block read per call, as there is a single request, m_aio. Returns false only
// when the block at m_position was tried and gave no bytes.
bool CFileAsyncReader::Fill(bool wait)
{
    if (m_inFlight >= 0)
    {
        if (!Complete(false))
        {
            if (!wait)
                return true;
            // With the current block at hand, even a waiting caller need not wait for the
            // neighbour being read.
            for (const Buffer& b : m_buffers)
                if (Covers(b, m_position))
                    return true;
            Complete(true);
        }
    }

    const int64_t bs = m_blockSize;
    // With blocks of 4096, position 10000 has index 2 and its block starts at 8192.
    const int64_t currentIndex = m_position / bs;
    int reuse = -1;
    // No read is pending from here on, so an empty buffer is free to take. Next come blocks more
    // than two away, then those exactly two away; the current block and its direct neighbours are
    // never given up.
    for (int i = kBufferCount - 1; i >= 0 && reuse < 0; --i)
    {
        const Buffer& b = m_buffers[i];
        if (b.m_valid == 0 || std::abs(b.m_offset / bs - currentIndex) > 2)
            reuse = i;
    }
    for (int i = 0; i < kBufferCount && reuse < 0; ++i)
        if (std::abs(m_buffers[i].m_offset / bs - currentIndex) == 2)
            reuse = i;

    auto held = [&](int64_t block)
    {
        for (int i = 0; i < kBufferCount; ++i)
            if (HoldsBlock(i, block))
                return true;
        return false;
    };
    const int64_t current = currentIndex * bs;
    int64_t block;
    // The current block comes first, then the next, then the previous one for reading backwards.
    // Requiring m_position >= bs keeps the previous block's offset from going negative.
    if (!held(current))
        block = current;
    else if (!held(current + bs) && m_position + bs < m_length)
        block = current + bs;
    else if (!held(current - bs) && m_position >= bs)
        block = current - bs;
    else
        return true;
    if (reuse < 0)
        return true;

    Buffer& b = m_buffers[reuse];
    // The offset is set at once so that HoldsBlock sees the pending block, while m_valid stays 0
    // so that Covers does not offer its bytes before they arrive.
    b.m_offset = block;
    b.m_valid = 0;
    std::memset(&m_aio, 0, sizeof m_aio);
    m_aio.aio_fildes = m_file->GetFd();
    m_aio.aio_buf = b.m_data;
    m_aio.aio_nbytes = static_cast<size_t>(bs);
    m_aio.aio_offset = block;
    // No signal or callback on completion: Complete polls with aio_error instead.
    m_aio.aio_sigevent.sigev_notify = SIGEV_NONE;
    if (aio_read(&m_aio) != 0)
    {
        // No asynchronous read to be had: read the block now.
        ssize_t n;
        do
            n = ::pread(m_file->GetFd(), b.m_data, static_cast<size_t>(bs), block);
        while (n < 0 && errno == EINTR);
        b.m_valid = n > 0 ? static_cast<uint32_t>(n) : 0;
        // Failing to read a neighbour is not an error for the caller, whose bytes do not depend on
        // it.
        return block != current || b.m_valid > 0;
    }
    m_inFlight = reuse;
    // Only the current block is waited for; a neighbour stays in flight for a later call to
    // collect.
    if (block == current && wait)
    {
        Complete(true);
        return b.m_valid > 0;
    }
    return true;
}

void CFileAsyncReader::CancelInFlight()
{
    if (m_inFlight < 0)
        return;
    // Cancelling may not stop a read already under way, so the result is ignored and Complete
    // waits in either case. After that nothing writes to the buffer.
    aio_cancel(m_aio.aio_fildes, &m_aio);
    Complete(true);
}

// Needs CancelInFlight to have run, as both callers do.
void CFileAsyncReader::FreeBuffers()
{
    for (Buffer& b : m_buffers)
        b = Buffer();
}

// Moves the file back to where the caller is: with 500 bytes from 1000 and position 1200, it seeks
// from 1500 to 1200. The window's memory is kept for reuse.
void CFileAsyncReader::DropWindow()
{
    if (m_windowValid == 0)
        return;
    const int64_t end = m_windowOffset + m_windowValid;
    m_windowValid = 0;
    if (m_file && m_position != end && m_file->Seek(m_position, CSimpleFile::begin) < 0)
        LogFileError();
}

// Small reads are served from a window filled in one go, large ones go straight to the caller's
// memory. While m_windowValid is above 0, m_position lies within the window or at its end, and the
// file stands at that end.
uint32_t CFileAsyncReader::ReadPassThrough(uint8_t* destination, uint32_t count)
{
    uint32_t copied = 0;
    if (m_windowValid > 0)
    {
        const int64_t inWindow = m_position - m_windowOffset;
        // With 500 bytes from 1000, position 1400 and count 300, the window gives 100 and 200
        // remain to be read.
        copied = static_cast<uint32_t>(std::min<int64_t>(m_windowValid - inWindow, count));
        std::memcpy(destination, m_window.get() + inWindow, copied);
        m_position += copied;
        if (copied == count)
            return copied;
        // The window is used up and the file stands at our position.
        m_windowValid = 0;
    }
    const uint32_t rest = count - copied;
    if (rest < kWindowBytes)
    {
        if (!m_window)
            m_window.reset(new (std::nothrow) uint8_t[kWindowBytes]);
        // Without memory for a window, the read falls through to the direct one below.
        if (m_window)
        {
            const int64_t n = m_file->Read(m_window.get(), kWindowBytes);
            if (n < 0)
            {
                LogFileError();
                return copied;
            }
            // The file stood at m_position before this read, so that is where the window begins.
            m_windowOffset = m_position;
            m_windowValid = static_cast<uint32_t>(n);
            const uint32_t give = std::min(rest, m_windowValid);
            std::memcpy(destination + copied, m_window.get(), give);
            m_position += give;
            return copied + give;
        }
    }
    const int64_t n = m_file->Read(destination + copied, rest);
    if (n < 0)
    {
        LogFileError();
        return copied;
    }
    m_position += n;
    return copied + static_cast<uint32_t>(n);
}

// The pending read ends before its buffers and the file it reads from are released. SetAccessMode
// also comes here when it fails, leaving a reader without a file.
void CFileAsyncReader::Clear()
{
    m_windowValid = 0;
    CancelInFlight();
    FreeBuffers();
    m_file.reset();
    m_position = 0;
    m_length = 0;
    m_inFlight = -1;
}
