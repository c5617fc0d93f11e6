// Records of a ".rec" image read ahead and unpacked by two threads.
#include "media/CRecRecordQueue.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace
{
// How long the worker sleeps at most before it looks at the stop flag again.
constexpr auto kIdleWait = std::chrono::milliseconds(200);
constexpr int kStopGraceMs = 5000;

// Slots read in one request at most.
constexpr size_t kReadBatch = 8;

// Fills the pieces in turn from `at`, as far as the file holds bytes
// there: the bytes read.
uint64_t ReadAt(int fd, iovec* pieces, size_t count, int64_t at)
{
    uint64_t done = 0;
    while (count > 0)
    {
        const ssize_t n = ::preadv(fd, pieces, static_cast<int>(count), static_cast<off_t>(at + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<uint64_t>(n);
        // Skip what was filled; a piece filled in part goes on from there.
        size_t filled = static_cast<size_t>(n);
        while (count > 0 && filled >= pieces->iov_len)
        {
            filled -= pieces->iov_len;
            ++pieces;
            --count;
        }
        if (count > 0)
        {
            pieces->iov_base = static_cast<uint8_t*>(pieces->iov_base) + filled;
            pieces->iov_len -= filled;
        }
    }
    return done;
}
} // namespace

struct CRecRecordQueue::Shared
{
    enum State
    {
        Free,
        Reading,   // the worker reads into it
        Read,      // read whole, to unpack by whichever side takes it
        Unpacking, // one side unpacks it
        Ready,     // for the caller
    };
    struct Slot
    {
        std::vector<uint8_t> bytes; // owned by the side its state names
        uint32_t got = 0;
        int unpacked = -1;
        State state = Free;
    };

    ~Shared()
    {
        if (fd >= 0)
            ::close(fd);
    }

    // Set before the worker starts, then read-only.
    int fd = -1;
    uint32_t recordSize = 0;
    Unpack unpack;

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Slot> slots; // states, got, unpacked guarded by mutex
    size_t head = 0;         // guarded by mutex: the slot the caller takes next
    size_t used = 0;         // guarded by mutex: slots from head that are not free
    int64_t position = 0;    // guarded by mutex: where the next read starts
    bool ended = false;      // guarded by mutex: a read came short, nothing more is read
    bool stop = false;       // guarded by mutex
};

CRecRecordQueue::~CRecRecordQueue()
{
    Stop();
}

bool CRecRecordQueue::Fits(uint32_t recordSize)
{
    return recordSize > 0 && kBufferBudget / recordSize >= static_cast<size_t>(kMinSlots);
}

bool CRecRecordQueue::Start(const std::string& path, int openedFd, int64_t position, uint32_t recordSize,
                            Unpack unpack)
{
    Stop();
    if (!Fits(recordSize) || !unpack || path.empty() || openedFd < 0 || position < 0)
        return false;
    auto shared = std::make_shared<Shared>();
    shared->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat opened = {}, named = {};
    if (shared->fd < 0 || ::fstat(openedFd, &opened) != 0 || ::fstat(shared->fd, &named) != 0 ||
        !S_ISREG(named.st_mode) || opened.st_dev != named.st_dev || opened.st_ino != named.st_ino)
        return false;
    ::posix_fadvise(shared->fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    shared->recordSize = recordSize;
    shared->unpack = std::move(unpack);
    shared->position = position;
    const size_t count = std::min<size_t>(kMaxSlots, kBufferBudget / recordSize);
    shared->slots.resize(count);
    for (Shared::Slot& slot : shared->slots)
        slot.bytes.resize(recordSize);
    if (m_thread.Start([shared] { return Run(shared); }, "RecRecordQueue") != 0)
        return false;
    m_shared = std::move(shared);
    return true;
}

void CRecRecordQueue::Stop()
{
    if (!m_shared)
        return;
    {
        std::scoped_lock lock(m_shared->mutex);
        m_shared->stop = true;
    }
    m_shared->changed.notify_all();
    // The worker ends within one read or one unpacking of a record; one
    // that overran keeps the shared slots alive through its own reference.
    m_thread.Stop("record queue stopped", kStopGraceMs);
    m_shared.reset();
}

int CRecRecordQueue::Run(const std::shared_ptr<Shared>& shared)
{
    Shared& s = *shared;
    const size_t n = s.slots.size();
    std::unique_lock lock(s.mutex);
    while (!s.stop)
    {
        // Reading first, so the caller finds records to unpack itself;
        // free slots side by side in one read, which the disk serves in
        // fewer, larger requests.
        if (!s.ended && s.used < n)
        {
            const size_t first = s.used;
            const size_t count = std::min(n - s.used, kReadBatch);
            iovec pieces[kReadBatch];
            Shared::Slot* claimed[kReadBatch];
            for (size_t k = 0; k < count; ++k)
            {
                Shared::Slot& slot = *(claimed[k] = &s.slots[(s.head + first + k) % n]);
                slot.state = Shared::Reading;
                pieces[k] = iovec{slot.bytes.data(), s.recordSize};
            }
            s.used += count;
            const int64_t at = s.position;
            s.position += static_cast<int64_t>(count) * s.recordSize;
            lock.unlock();
            uint64_t left = ReadAt(s.fd, pieces, count, at);
            lock.lock();
            // The caller may have taken slots meanwhile: the claimed ones
            // stay where they are.
            for (size_t k = 0; k < count; ++k)
            {
                Shared::Slot& slot = *claimed[k];
                if (s.ended)
                {
                    // Behind a read short: never handed out.
                    slot.state = Shared::Free;
                    --s.used;
                    continue;
                }
                slot.got = static_cast<uint32_t>(std::min<uint64_t>(left, s.recordSize));
                left -= slot.got;
                slot.unpacked = -1;
                if (slot.got == s.recordSize)
                    slot.state = Shared::Read;
                else
                {
                    slot.state = Shared::Ready;
                    s.ended = true;
                }
            }
            s.changed.notify_all();
            continue;
        }
        // Then the newest record read: the caller works from the oldest.
        Shared::Slot* newest = nullptr;
        for (size_t k = s.used; k-- > 0 && !newest;)
            if (s.slots[(s.head + k) % n].state == Shared::Read)
                newest = &s.slots[(s.head + k) % n];
        if (!newest && s.ended)
            break; // nothing more to read or unpack
        if (newest)
        {
            newest->state = Shared::Unpacking;
            lock.unlock();
            const int unpacked = s.unpack(newest->bytes.data(), s.recordSize);
            lock.lock();
            newest->unpacked = unpacked;
            newest->state = Shared::Ready;
            s.changed.notify_all();
            continue;
        }
        s.changed.wait_for(lock, kIdleWait);
    }
    return 0;
}

uint32_t CRecRecordQueue::Next(std::vector<uint8_t>& record, int* unpacked)
{
    if (unpacked)
        *unpacked = -1;
    if (!m_shared)
        return 0;
    Shared& s = *m_shared;
    const size_t n = s.slots.size();
    std::unique_lock lock(s.mutex);
    for (;;)
    {
        if (s.used == 0)
        {
            if (s.ended)
                return 0;
            s.changed.wait(lock);
            continue;
        }
        Shared::Slot& slot = s.slots[s.head];
        if (slot.state == Shared::Read)
        {
            slot.state = Shared::Unpacking;
            lock.unlock();
            const int result = s.unpack(slot.bytes.data(), s.recordSize);
            lock.lock();
            slot.unpacked = result;
            slot.state = Shared::Ready;
        }
        if (slot.state != Shared::Ready)
        {
            s.changed.wait(lock);
            continue;
        }
        record.resize(s.recordSize);
        record.swap(slot.bytes);
        const uint32_t got = slot.got;
        if (unpacked)
            *unpacked = slot.unpacked;
        slot.state = Shared::Free;
        s.head = (s.head + 1) % n;
        --s.used;
        lock.unlock();
        s.changed.notify_all();
        return got;
    }
}
