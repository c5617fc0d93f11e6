// The store file and its counting fault hook.
#include "storage/CStoreFile.h"

#include <cerrno>
#include <mutex>

// Puts a fault check in front of each file operation and passes the call to CSimpleFile when no
// failure is due. The flag here is the quick test made without a lock; the settings and counters
// behind it are process-wide and change only under g_faultLock.
std::atomic<bool> CStoreFaults::s_armed{false};

namespace
{
std::mutex g_faultLock;
unsigned g_operations = 0; // guarded by g_faultLock, like the three below
uint64_t g_nth = 0;
uint64_t g_counted = 0;
uint64_t g_failed = 0;
bool g_persistent = false;
} // namespace

void CStoreFaults::Arm(unsigned operations, uint64_t nth, bool persistent)
{
    std::scoped_lock lock(g_faultLock);
    g_operations = operations;
    g_nth = nth;
    g_counted = 0;
    g_failed = 0;
    g_persistent = persistent;
    // Set last, after the counters are cleared, so counting begins with the new settings in place.
    s_armed.store(true);
}

// Leaves the counters as they are, so a test can read them after disarming.
void CStoreFaults::Disarm()
{
    std::scoped_lock lock(g_faultLock);
    s_armed.store(false);
}

uint64_t CStoreFaults::Counted()
{
    std::scoped_lock lock(g_faultLock);
    return g_counted;
}

uint64_t CStoreFaults::Failed()
{
    std::scoped_lock lock(g_faultLock);
    return g_failed;
}

bool CStoreFaults::CountAndDecide(Operation operation)
{
    std::scoped_lock lock(g_faultLock);
    // Armed is tested again under the lock, because Disarm may have run since the caller's
    // unlocked test.
    if (!s_armed.load() || (g_operations & operation) == 0)
        return false;
    ++g_counted;
    // With g_nth = 3, operations 1 and 2 pass, 3 fails and 4 passes; when persistent, 4 and later
    // fail too.
    const bool fail = g_nth != 0 && (g_counted == g_nth || (g_persistent && g_counted > g_nth));
    if (fail)
        ++g_failed;
    return fail;
}

int64_t CStoreFile::Read(void* buffer, int64_t count)
{
    // IsOpen comes first, so calls on a closed file are not counted and would not shift the Nth
    // operation.
    if (IsOpen() && CStoreFaults::ShouldFail(CStoreFaults::kRead))
    {
        m_lastError = EIO;
        return -1;
    }
    return CSimpleFile::Read(buffer, count);
}

int64_t CStoreFile::Write(const void* buffer, int64_t count)
{
    if (IsOpen() && CStoreFaults::ShouldFail(CStoreFaults::kWrite))
    {
        m_lastError = EIO;
        return -1;
    }
    return CSimpleFile::Write(buffer, count);
}

bool CStoreFile::SetLength(int64_t length)
{
    // Counted as a write, so length changes and writes share one sequence.
    if (IsOpen() && CStoreFaults::ShouldFail(CStoreFaults::kWrite))
    {
        m_lastError = EIO;
        return false;
    }
    return CSimpleFile::SetLength(length);
}

bool CStoreFile::Flush()
{
    if (IsOpen() && CStoreFaults::ShouldFail(CStoreFaults::kSync))
    {
        m_lastError = EIO;
        return false;
    }
    return CSimpleFile::Flush();
}

int64_t CStoreFile::ReadAt(int64_t offset, void* buffer, int64_t count) const
{
    if (IsOpen() && CStoreFaults::ShouldFail(CStoreFaults::kRead))
        return -1;
    return CSimpleFile::ReadAt(offset, buffer, count);
}

int64_t CStoreFile::WriteAt(int64_t offset, const void* buffer, int64_t count)
{
    if (IsOpen() && CStoreFaults::ShouldFail(CStoreFaults::kWrite))
    {
        // Reports an I/O error, and nothing is written because the base call is skipped.
        m_lastError = EIO;
        return -1;
    }
    return CSimpleFile::WriteAt(offset, buffer, count);
}
