// The byte-device base: pending-error slot and the ring-based exact read.
#include "base/net/CLCDevNull.h"

#include "base/CLCBuffers.h"

CLCDevNull::CLCDevNull() = default;

CLCDevNull::~CLCDevNull() = default;

bool CLCDevNull::ReadExact(void*, int, int)
{
    return false;
}

// The slot is copied under the lock and the throw happens after the lock is released. With `clear`
// an error is reported once; without it the next call throws it again.
void CLCDevNull::ThrowPendingError(bool clear)
{
    SPtr<CLCException> error;
    {
        std::scoped_lock lock(m_errorLock);
        error = m_pendingError;
        if (clear)
            m_pendingError = nullptr;
    }
    if (error)
        throw error;
}

void CLCDevNull::SetPendingError(SPtr<CLCException> error)
{
    // The first error stays until ThrowPendingError(true) empties the slot; later ones are
    // dropped.
    std::scoped_lock lock(m_errorLock);
    if (!m_pendingError)
        m_pendingError = error;
}

bool CLCDevNull::HasPendingError() const
{
    std::scoped_lock lock(m_errorLock);
    return static_cast<bool>(m_pendingError);
}

void CLCDevNull::RecordError(int32_t code, uint32_t extra, int line, const char* file)
{
    SetPendingError(SPtr<CLCException>(new CLCDeviceException(code, line, file, extra)));
}

int CLCDevNull::ReadExactFromRing(CLCThreadSafeCircularBuffer* ring, void* buffer, int count, int timeoutMs,
                                   const CEvent* stop, const CEvent* link)
{
    if (!ring)
        return -1;
    ThrowPendingError(true);
    if (count <= 0)
        return 0;
    // The threshold is one less than the bytes wanted: a read of 100 passes 99.
    ring->SetLevelThreshold(count - 1, true);
    const CEvent* events[3] = {&ring->LevelEvent(), stop, link};
    size_t n = link ? 3 : 2;
    // Index 0 is the level event. A stop, a lost link or a time-out returns -1 and takes nothing
    // from the ring.
    if (CEvent::WaitAny(events, n, timeoutMs) != 0)
        return -1;
    return ring->Read(buffer, count);
}
