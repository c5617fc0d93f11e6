// Byte containers.
#include "base/CLCBuffers.h"

#include <algorithm>
#include <cstring>

// Moves bytes through three containers: a growable block that appends and removes at its end, a
// fixed-size ring, and a ring that adds a lock, growth and events. Both rings rest on ReadRaw and
// WriteRaw, which keep the read position, write position and count in step. The locked ring calls
// them with its mutex held, then updates its events from the new count. Writing leaves the data
// event alone, so a producer follows Write with SignalData to wake the consumer.
CLCMemBlock::CLCMemBlock(int initialCapacity) : m_data(static_cast<size_t>(std::max(0, initialCapacity))) {}

// Rounds up to the next multiple of 10240 past the need, so 10000 gives 10240 while 10240 gives
// 20480. The resize may move the storage, so a pointer taken from GetData before it must not be
// used afterwards.
void CLCMemBlock::Reserve(int need)
{
    if (need <= GetCapacity())
        return;
    size_t newSize = (static_cast<size_t>(need) / 10240 + 1) * 10240;
    m_data.resize(newSize);
}

int CLCMemBlock::Append(const void* bytes, int count)
{
    if (count < 0)
        return 0;
    Reserve(m_used + count);
    if (count)
        std::memcpy(m_data.data() + m_used, bytes, static_cast<size_t>(count));
    m_used += count;
    return 1;
}

// m_used moves only after the source succeeds, so whatever a failed source wrote lies past the
// used end and the next append overwrites it.
int CLCMemBlock::AppendFrom(const Source& source, int count)
{
    if (count < 0)
        return 0;
    Reserve(m_used + count);
    if (!source(m_data.data() + m_used, count))
        return 0;
    m_used += count;
    return 1;
}

// Takes the last bytes but keeps their order: from 1 2 3 4 5, a Pop of 2 copies 4 5. Asking for
// more than is held takes nothing.
int CLCMemBlock::Pop(void* destination, int count)
{
    if (count < 0 || count > m_used)
        return 0;
    std::memcpy(destination, m_data.data() + m_used - count, static_cast<size_t>(count));
    m_used -= count;
    return 1;
}

int CLCMemBlock::PopTo(const Sink& sink, int count)
{
    if (count < 0 || count > m_used)
        return 0;
    if (!sink(m_data.data() + m_used - count, count))
        return 0;
    m_used -= count;
    return 1;
}

int CLCMemBlock::Consume(int count)
{
    m_used -= std::clamp(count, 0, m_used);
    return count;
}

CLCCircularBuffer::CLCCircularBuffer(int size) : m_size(std::max(0, size)), m_data(static_cast<size_t>(m_size)) {}

int CLCCircularBuffer::ReadRaw(uint8_t* dst, int count)
{
    if (m_count == 0 || count <= 0)
        return 0;
    int taken = 0;
    // Reads up to the end of the storage, then from its start. With size 8, read position 6 and
    // write position 2, a read of 3 takes 2 bytes here and 1 in the second step, leaving the read
    // position at 1. Equal positions mean a full ring here, since an empty one has already
    // returned.
    int first = std::min(count, m_write > m_read ? m_write - m_read : m_size - m_read);
    first = std::min(first, m_count);
    if (dst)
        std::memcpy(dst, m_data.data() + m_read, static_cast<size_t>(first));
    m_read = (m_read + first) % m_size;
    m_count -= first;
    taken = first;
    int second = std::min(count - taken, m_count);
    if (second > 0)
    {
        if (dst)
            std::memcpy(dst + taken, m_data.data() + m_read, static_cast<size_t>(second));
        m_read = (m_read + second) % m_size;
        m_count -= second;
        taken += second;
    }
    return taken;
}

int CLCCircularBuffer::WriteRaw(const uint8_t* src, int count)
{
    // A ring of size 0 also stops here, so the modulo below never divides by zero.
    if (count <= 0 || count > m_size - m_count)
        return 0;
    int first = std::min(count, m_size - m_write);
    std::memcpy(m_data.data() + m_write, src, static_cast<size_t>(first));
    if (count > first)
        std::memcpy(m_data.data(), src + first, static_cast<size_t>(count - first));
    m_write = (m_write + count) % m_size;
    m_count += count;
    return count;
}

int CLCCircularBuffer::GetByte(uint8_t* out)
{
    return ReadRaw(out, 1);
}

int CLCCircularBuffer::PutByte(uint8_t byte)
{
    return WriteRaw(&byte, 1);
}

int CLCCircularBuffer::Read(void* destination, int count)
{
    return ReadRaw(static_cast<uint8_t*>(destination), count);
}

int CLCCircularBuffer::Write(const void* bytes, int count)
{
    return WriteRaw(static_cast<const uint8_t*>(bytes), count);
}

void CLCCircularBuffer::Reset()
{
    m_write = m_read = m_count = 0;
}

CLCThreadSafeCircularBuffer::CLCThreadSafeCircularBuffer(int size, int growthStep, int maxSize)
    : CLCCircularBuffer(size), m_maxSize(std::max(size, maxSize)), m_growthStep(growthStep)
{
}

// The bool mirrors the event, so Set and Reset are called only on a change. Setting the event
// directly would put the two out of step.
void CLCThreadSafeCircularBuffer::SetEvent(CEvent& e, bool& state, bool on)
{
    if (state == on)
        return;
    state = on;
    if (on)
        e.Set();
    else
        e.Reset();
}

void CLCThreadSafeCircularBuffer::UpdateLevelLocked()
{
    bool on = m_levelAbove ? m_count > m_levelThreshold : m_count <= m_levelThreshold;
    SetEvent(m_levelEvent, m_levelState, on);
}

int CLCThreadSafeCircularBuffer::GetFree() const
{
    std::scoped_lock lock(m_lock);
    return m_size - m_count;
}

int CLCThreadSafeCircularBuffer::GetRoom() const
{
    std::scoped_lock lock(m_lock);
    return m_maxSize - m_count;
}

int CLCThreadSafeCircularBuffer::GetCount() const
{
    std::scoped_lock lock(m_lock);
    return m_count;
}

int CLCThreadSafeCircularBuffer::GetCapacity() const
{
    std::scoped_lock lock(m_lock);
    return m_size;
}

int CLCThreadSafeCircularBuffer::GetByte(uint8_t* out)
{
    std::scoped_lock lock(m_lock);
    int r = ReadRaw(out, 1);
    if (m_count == 0)
        SetDataEvent(false);
    UpdateLevelLocked();
    SetSpaceEvent(true);
    return r;
}

int CLCThreadSafeCircularBuffer::PutByte(uint8_t byte)
{
    std::scoped_lock lock(m_lock);
    int r = WriteRaw(&byte, 1);
    if (m_count == m_size)
        SetSpaceEvent(false);
    UpdateLevelLocked();
    return r;
}

int CLCThreadSafeCircularBuffer::Read(void* destination, int count)
{
    std::scoped_lock lock(m_lock);
    int r = ReadRaw(static_cast<uint8_t*>(destination), count);
    if (m_count == 0)
        SetDataEvent(false);
    if (count != 0)
        SetSpaceEvent(true);
    UpdateLevelLocked();
    return r;
}

int CLCThreadSafeCircularBuffer::Write(const void* bytes, int count)
{
    std::scoped_lock lock(m_lock);
    // Grows only if the write then fits within m_maxSize; otherwise the ring keeps its size and
    // the write returns 0.
    if (m_size < m_maxSize && m_size - m_count < count && m_count + count <= m_maxSize)
    {
        int newSize = m_growthStep == 0 ? m_maxSize : std::min(m_maxSize, m_size + m_growthStep);
        // With size 100, step 50, maximum 400, 90 bytes held and 120 to write, the size goes 150,
        // 200, 250 and stops there, as 210 bytes now fit.
        while (newSize < m_count + count && m_growthStep != 0 && newSize < m_maxSize)
            newSize = std::min(m_maxSize, newSize + m_growthStep);
        int oldSize = m_size;
        m_data.resize(static_cast<size_t>(newSize));
        if (m_count > 0 && m_read >= m_write)
        {
            // The content wraps: move the part behind the read position to
            // the end of the larger ring.
            int tail = oldSize - m_read;
            // When size 8 grows to 12 with read position 6 and write position 2, the 2 tail bytes
            // move from 6 to 10, and 6 to 9 are zeroed. Old and new place overlap if the growth is
            // smaller than the tail, hence memmove.
            std::memmove(m_data.data() + newSize - tail, m_data.data() + m_read, static_cast<size_t>(tail));
            std::memset(m_data.data() + m_read, 0, static_cast<size_t>(newSize - tail - m_read));
            m_read = newSize - tail;
        }
        m_size = newSize;
    }
    int r = 0;
    if (count != 0 && m_size - m_count >= count)
    {
        r = WriteRaw(static_cast<const uint8_t*>(bytes), count);
        if (m_count == m_size)
            SetSpaceEvent(false);
    }
    UpdateLevelLocked();
    return r;
}

void CLCThreadSafeCircularBuffer::Reset()
{
    std::scoped_lock lock(m_lock);
    m_write = m_read = m_count = 0;
    SetDataEvent(false);
    SetSpaceEvent(true);
    SetEvent(m_levelEvent, m_levelState, false);
}

void CLCThreadSafeCircularBuffer::SetLevelThreshold(int threshold, bool above)
{
    std::scoped_lock lock(m_lock);
    m_levelThreshold = threshold;
    m_levelAbove = above;
    UpdateLevelLocked();
}

// Checks the count under the lock, since the consumer may have emptied the ring after the write.
void CLCThreadSafeCircularBuffer::SignalData()
{
    std::scoped_lock lock(m_lock);
    if (m_count > 0)
        SetDataEvent(true);
}
