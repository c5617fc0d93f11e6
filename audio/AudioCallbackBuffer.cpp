// The lock-free playback buffer of the sound card's callback.
#include "audio/AudioCallbackBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

AudioByteRing::AudioByteRing(uint32_t capacity)
    : m_capacity(std::max<uint32_t>(capacity, 1)), m_bytes(new uint8_t[m_capacity]())
{
}

void AudioByteRing::Reset()
{
    m_read.store(0);
    m_write.store(0);
    std::memset(m_bytes.get(), 0, m_capacity);
}

void AudioByteRing::CopyIn(uint64_t at, const uint8_t* data, uint32_t bytes)
{
    const uint32_t offset = static_cast<uint32_t>(at % m_capacity);
    const uint32_t first = std::min(bytes, m_capacity - offset);
    uint8_t* ring = m_bytes.get();
    if (data != nullptr)
    {
        std::memcpy(ring + offset, data, first);
        std::memcpy(ring, data + first, bytes - first);
    }
    else
    {
        std::memset(ring + offset, 0, first);
        std::memset(ring, 0, bytes - first);
    }
}

uint32_t AudioByteRing::Put(uint64_t at, const uint8_t* data, uint32_t bytes)
{
    uint64_t end = m_write.load(std::memory_order_relaxed);
    if (at < end)
    {
        // Taken back first, then the consumer's position read: a consumer
        // that claimed its pass before sees the old end and reads only what
        // lies below its claim, one that claims after sees the new end.
        m_write.store(at, std::memory_order_seq_cst);
        end = at;
    }
    const uint64_t read = m_read.load(std::memory_order_seq_cst);
    const uint64_t limit = read + m_capacity;
    const uint64_t from = std::max(end, read);
    // Silence between the write end and `at`.
    const uint64_t silenceEnd = std::min(std::max(at, from), limit);
    if (silenceEnd > from)
        CopyIn(from, nullptr, static_cast<uint32_t>(silenceEnd - from));
    const uint64_t dataFrom = std::max(at, read);
    const uint64_t dataEnd = std::min(at + bytes, limit);
    uint32_t placed = 0;
    if (dataEnd > dataFrom)
    {
        placed = static_cast<uint32_t>(dataEnd - dataFrom);
        CopyIn(dataFrom, data + (dataFrom - at), placed);
    }
    m_write.store(std::max({silenceEnd, dataEnd, from}), std::memory_order_seq_cst);
    return placed;
}

uint32_t AudioByteRing::Take(uint8_t* out, uint32_t bytes)
{
    const uint64_t read = m_read.load(std::memory_order_relaxed);
    const uint64_t before = m_write.load(std::memory_order_seq_cst);
    // The claim: from here on the producer leaves these positions alone,
    // or (when it took them back before it saw the claim) the end read
    // again below says so.
    m_read.store(read + bytes, std::memory_order_seq_cst);
    const uint64_t after = m_write.load(std::memory_order_seq_cst);
    const uint64_t end = std::clamp<uint64_t>(std::min(before, after), read, read + bytes);
    const uint32_t have = static_cast<uint32_t>(end - read);
    const uint32_t offset = static_cast<uint32_t>(read % m_capacity);
    const uint32_t first = std::min(have, m_capacity - offset);
    const uint8_t* ring = m_bytes.get();
    std::memcpy(out, ring + offset, first);
    std::memcpy(out + first, ring, have - first);
    std::memset(out + have, 0, bytes - have);
    return have;
}

AudioCallbackBuffer::AudioCallbackBuffer(uint32_t bytes, int rate) : m_rate(rate), m_ring(bytes & ~1u) {}

void AudioCallbackBuffer::Clear()
{
    std::scoped_lock lock(m_lock);
    m_ring.Reset();
    m_heard = 0;
    m_passStart.store(0);
}

void AudioCallbackBuffer::Restart(double openLatency)
{
    std::scoped_lock lock(m_lock);
    m_heard = std::max(m_heard, m_ring.ReadPosition());
    m_sequence.store(0);
    m_passStart.store(m_ring.ReadPosition());
    m_passTime.store(0);
    m_passLatency.store(0);
    m_passBytes.store(0);
    m_calls.store(0);
    m_flowing = false;
    m_openLatency.store(openLatency);
}

AudioCallbackBuffer::Pass AudioCallbackBuffer::ReadPass() const
{
    // The callback changes a pass's fields between two steps of the count;
    // a read that saw it move (or odd) is read again. The callback runs
    // every few milliseconds, so this hardly ever repeats.
    for (;;)
    {
        const uint64_t before = m_sequence.load(std::memory_order_acquire);
        Pass pass;
        pass.start = m_passStart.load(std::memory_order_acquire);
        pass.time = m_passTime.load(std::memory_order_acquire);
        pass.latency = m_passLatency.load(std::memory_order_acquire);
        if ((before & 1) == 0 && m_sequence.load(std::memory_order_relaxed) == before)
            return pass;
    }
}

void AudioCallbackBuffer::GetCursors(double now, uint32_t* play, uint32_t* write)
{
    std::scoped_lock lock(m_lock);
    const uint64_t taken = m_ring.ReadPosition();
    if (m_calls.load(std::memory_order_acquire) > 0)
    {
        const Pass pass = ReadPass();
        const double since = now - pass.time - pass.latency;
        const int64_t offset = 2 * static_cast<int64_t>(std::floor(since * m_rate));
        const uint64_t heard = static_cast<uint64_t>(
            std::clamp<int64_t>(static_cast<int64_t>(pass.start) + offset, 0, static_cast<int64_t>(taken)));
        m_heard = std::max(m_heard, heard & ~uint64_t{1});
    }
    const uint32_t size = Size();
    *play = static_cast<uint32_t>(m_heard % size);
    *write = static_cast<uint32_t>((taken + m_passBytes.load(std::memory_order_relaxed)) % size);
}

bool AudioCallbackBuffer::Write(uint32_t offset, const uint8_t* data, uint32_t bytes)
{
    std::scoped_lock lock(m_lock);
    const uint32_t size = Size();
    if (bytes > size || offset >= size)
        return false;
    // The offset on the loop from the byte heard now: what lies between it
    // and the callback's position has gone to the device already.
    const uint64_t at = m_heard + (offset + size - static_cast<uint32_t>(m_heard % size)) % size;
    m_ring.Put(at, data, bytes);
    return true;
}

bool AudioCallbackBuffer::Called(double* sounds) const
{
    if (m_calls.load(std::memory_order_acquire) == 0)
        return false;
    if (sounds != nullptr)
    {
        const Pass pass = ReadPass();
        *sounds = pass.time + pass.latency;
    }
    return true;
}

void AudioCallbackBuffer::Render(uint8_t* out, uint32_t bytes, double now, double latency)
{
    bytes = std::min(bytes, Size());
    const uint64_t start = m_ring.ReadPosition();
    const uint32_t have = m_ring.Take(out, bytes);
    const uint64_t sequence = m_sequence.load(std::memory_order_relaxed);
    m_sequence.store(sequence + 1, std::memory_order_relaxed);
    m_passStart.store(start, std::memory_order_release);
    m_passTime.store(now, std::memory_order_release);
    m_passLatency.store(latency >= 0 && latency < 1 ? latency : m_openLatency.load(std::memory_order_relaxed),
                        std::memory_order_release);
    m_sequence.store(sequence + 2, std::memory_order_release);
    // The next pass takes as much again: that part is as good as played.
    m_passBytes.store(bytes, std::memory_order_relaxed);
    if (have < bytes && m_flowing)
        m_gaps.fetch_add(1, std::memory_order_relaxed);
    m_flowing = have == bytes;
    m_calls.fetch_add(1, std::memory_order_release);
}
