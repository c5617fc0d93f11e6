// Stream packets and the packet buffer allocator.
#include "base/net/StreamPacket.h"

#include <cstring>
#include <new>

// Fills a packet's fields and manages the one buffer it owns. The constructor and Set both end in
// SetData, which drops, copies into or adopts a buffer. Allocation and release branch on
// m_pooledBuffer, fixed at construction, so a buffer goes back to the allocator it came from.
uint8_t* PacketBufferAlloc(uint32_t size)
{
    // malloc(0) may return null, which callers would take for a failed allocation.
    return static_cast<uint8_t*>(std::malloc(size ? size : 1));
}

void PacketBufferFree(uint8_t* buffer)
{
    std::free(buffer);
}

StreamPacket::StreamPacket() = default;

StreamPacket::StreamPacket(const uint8_t* d, uint32_t count, uint16_t seq, int64_t t, bool copy,
                           uint32_t sizeArgument, uint8_t pt, uint8_t mark, const sockaddr_in* src,
                           uint32_t ss, uint32_t extOffset, uint32_t extLength)
{
    Set(d, count, seq, t, copy, sizeArgument, pt, mark, src, ss, extOffset, extLength);
}

StreamPacket::~StreamPacket()
{
    FreeBuffer(data);
    data = nullptr;
}

void StreamPacket::Set(const uint8_t* d, uint32_t count, uint16_t seq, int64_t t, bool copy,
                       uint32_t sizeArgument, uint8_t pt, uint8_t mark, const sockaddr_in* src,
                       uint32_t ss, uint32_t extOffset, uint32_t extLength)
{
    time = t;
    sequence = seq;
    payloadType = pt;
    marker = mark;
    if (src)
        source = *src;
    else
        std::memset(&source, 0, sizeof source);
    bitRate = 0;
    ssrc = ss;
    extensionOffset = extOffset;
    extensionLength = extLength;
    SetData(d, count, copy, sizeArgument);
}

void StreamPacket::SetData(const uint8_t* d, uint32_t count, bool copy, uint32_t sizeArgument)
{
    if (!d)
    {
        FreeBuffer(data);
        data = nullptr;
        length = 0;
        capacity = 0;
        offset = 0;
        return;
    }
    if (copy)
    {
        // With count 100 and sizeArgument 1500, capacity is 1500 and length 100; the bytes past
        // length stay uninitialised.
        uint32_t size = count > sizeArgument ? count : sizeArgument;
        uint8_t* fresh = AllocateBuffer(size);
        if (count)
            std::memcpy(fresh, d, count);
        // Freed only after the copy, so d may point into the current buffer, and a throwing
        // allocation leaves it intact.
        FreeBuffer(data);
        data = fresh;
        length = count;
        capacity = size;
        offset = 0;
        return;
    }
    // Passing the current buffer again only changes its bounds.
    if (data != d)
        FreeBuffer(data);
    data = const_cast<uint8_t*>(d);
    capacity = count;
    offset = sizeArgument;
    // 100 bytes with the payload at 12 give length 88; a start past the end gives 0, not a wrapped
    // value.
    length = count >= sizeArgument ? count - sizeArgument : 0;
}

void StreamPacket::FreeBuffer(uint8_t* buffer) const
{
    if (!buffer)
        return;
    // An adopted buffer must therefore come from the matching allocator.
    if (m_pooledBuffer)
        PacketBufferFree(buffer);
    else
        delete[] buffer;
}

uint8_t* StreamPacket::AllocateBuffer(uint32_t size) const
{
    if (m_pooledBuffer)
    {
        uint8_t* p = PacketBufferAlloc(size);
        if (!p)
            throw std::bad_alloc();
        return p;
    }
    return new uint8_t[size ? size : 1];
}
