// RTP media packets as the packet devices move them: one payload buffer
// with the RTP properties that travel with it. Receive-side packets
// (NedStreamPacket) take their buffers from the packet buffer allocator and
// are recycled through a small per-device pool, so a busy receiver does
// not allocate a packet object per datagram.
#pragma once

#include "base/SPtr.h"

#include <netinet/in.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

// The packet buffer allocator: the buffers of received datagrams. Null
// when the memory is not there. Thread-safe.
uint8_t* PacketBufferAlloc(uint32_t size);
void PacketBufferFree(uint8_t* buffer);

class StreamPacket : public CLCReferenceCounter
{
public:
    StreamPacket();
    // Sets the fields, then SetData (data, count, copy, sizeArgument). A
    // null source gives an all-zero address.
    StreamPacket(const uint8_t* data, uint32_t count, uint16_t sequence, int64_t time, bool copy,
                 uint32_t sizeArgument, uint8_t payloadType, uint8_t marker, const sockaddr_in* source,
                 uint32_t ssrc, uint32_t extensionOffset, uint32_t extensionLength);
    ~StreamPacket() override;
    StreamPacket(const StreamPacket&) = delete;
    StreamPacket& operator=(const StreamPacket&) = delete;

    // Refills an existing (pooled) packet the same way; bitRate becomes 0.
    void Set(const uint8_t* data, uint32_t count, uint16_t sequence, int64_t time, bool copy,
             uint32_t sizeArgument, uint8_t payloadType, uint8_t marker, const sockaddr_in* source,
             uint32_t ssrc, uint32_t extensionOffset, uint32_t extensionLength);
    // Null data: no buffer. Copy: a new buffer of max(count, sizeArgument)
    // bytes holding a copy, offset 0. No copy: the packet takes ownership of
    // `data` (count bytes, the payload starting at sizeArgument).
    void SetData(const uint8_t* data, uint32_t count, bool copy, uint32_t sizeArgument);
    // Frees the buffer; length and capacity become 0.
    void ReleaseBuffer() { SetData(nullptr, 0, false, 0); }

    const uint8_t* Payload() const { return data ? data + offset : nullptr; }

    int64_t time = 0;           // 100 ns units since 1601
    uint8_t* data = nullptr;    // owned
    uint32_t length = 0;        // payload bytes from data + offset
    uint32_t capacity = 0;      // bytes in the buffer
    uint32_t offset = 0;        // payload start in the buffer
    uint16_t sequence = 0;      // RTP sequence number
    uint8_t payloadType = 0;    // 0..127
    uint8_t marker = 0;         // only bit 0 reaches the RTP header
    sockaddr_in source{};       // sender; all zero when not known
    uint32_t bitRate = 0;       // pacing rate of this packet, 0 when not paced
    uint32_t ssrc = 0;          // as received (network byte order)
    uint32_t extensionOffset = 0;
    uint32_t extensionLength = 0; // with its 4-byte extension header; 0 when none

protected:
    // Buffers of a NedStreamPacket come from the packet buffer allocator.
    explicit StreamPacket(bool pooledBuffer) : m_pooledBuffer(pooledBuffer) {}

private:
    void FreeBuffer(uint8_t* buffer) const;
    uint8_t* AllocateBuffer(uint32_t size) const;

    const bool m_pooledBuffer = false;
};

// A receive packet: its buffer belongs to the packet buffer allocator.
class NedStreamPacket : public StreamPacket
{
public:
    NedStreamPacket() : StreamPacket(true) {}
};

// A last-in, first-out pool of packet objects of a fixed capacity.
template <class T>
class CObjAllocator
{
public:
    explicit CObjAllocator(uint32_t capacity) : m_capacity(capacity) { m_slots.reserve(capacity); }
    virtual ~CObjAllocator() = default;
    CObjAllocator(const CObjAllocator&) = delete;
    CObjAllocator& operator=(const CObjAllocator&) = delete;

    // The packet stored last, or a new one without a buffer.
    SPtr<T> Get()
    {
        {
            std::scoped_lock lock(m_lock);
            if (!m_slots.empty())
            {
                SPtr<T> p = std::move(m_slots.back());
                m_slots.pop_back();
                return p;
            }
        }
        SPtr<T> p(new T);
        return p;
    }
    // Callers release the packet's buffer first. A full pool lets the
    // packet go.
    void Put(SPtr<T> packet)
    {
        if (!packet)
        {
            std::fprintf(stderr, "CObjAllocator::Put of a null packet\n");
            std::abort();
        }
        std::scoped_lock lock(m_lock);
        if (m_slots.size() < m_capacity)
            m_slots.push_back(std::move(packet));
    }
    uint32_t Count() const
    {
        std::scoped_lock lock(m_lock);
        return static_cast<uint32_t>(m_slots.size());
    }

private:
    mutable std::mutex m_lock;
    std::vector<SPtr<T>> m_slots; // guarded by m_lock
    const uint32_t m_capacity;
};
