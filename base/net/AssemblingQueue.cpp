// The transmit queue: packing written bytes into packets.
#include "base/net/AssemblingQueue.h"

#include "base/LCTime.h"

#include <algorithm>
#include <cstring>

// Packs written bytes into packets and puts them on the inherited queue, either one packet per
// write or packets filled up to a fixed size. At most one partly filled packet is pending; it
// leaves when it is full, on Flush or Configure, or when the flush thread finds the timer due or
// is told to stop. m_assemblyLock guards this state and is not recursive, so code holding it calls
// FlushLocked, not Flush.
AssemblingQueue::AssemblingQueue(uint32_t packetSize, double flushSeconds, CLCWaitableTimer::Clock clock)
    : m_packetSize(packetSize), m_flushTime(SecondsTo100ns(flushSeconds)), m_flushTimer(true, std::move(clock))
{
    m_flushTimer.Disarm();
    m_flushThread.StartHeld(nullptr, static_cast<CLCThreadUser*>(this), &CLCThreadUser::ProcessingLoop,
                            "AssemblingQueue");
}

AssemblingQueue::~AssemblingQueue()
{
    // Comes before the lock: the loop needs m_assemblyLock for its final flush.
    m_flushThread.Stop("~AssemblingQueue", 3000);
    std::scoped_lock lock(m_assemblyLock);
    m_pending = nullptr;
}

void AssemblingQueue::Configure(uint32_t packetSize, double flushSeconds)
{
    std::scoped_lock lock(m_assemblyLock);
    // Goes first: a packet left pending across a switch to size 0 would be overtaken by later
    // writes.
    FlushLocked();
    m_flushTime = SecondsTo100ns(flushSeconds);
    m_flushTimer.Disarm();
    m_packetSize = packetSize;
}

void AssemblingQueue::Flush()
{
    std::scoped_lock lock(m_assemblyLock);
    FlushLocked();
}

void AssemblingQueue::FlushLocked()
{
    if (!m_pending)
        return;
    Push(std::move(m_pending));
    m_pending = nullptr;
    m_flushTimer.Disarm();
}

void AssemblingQueue::Write(const uint8_t* data, uint32_t count, uint8_t flag, uint32_t bitRate, int64_t time)
{
    std::scoped_lock lock(m_assemblyLock);
    if (m_packetSize == 0)
    {
        int64_t now = Now();
        if (m_baseTime == 0)
            m_baseTime = now;
        SPtr<StreamPacket> p(new StreamPacket(data, count, ++m_sequence, m_baseTime, true, count, kPayloadType, 0,
                                              nullptr, 0, 0, 0));
        // The flagged packet itself still carries the old time stamp; the new one counts from the
        // next packet.
        if (flag)
            m_baseTime = time ? m_baseTime + time : now;
        p->marker = flag;
        p->bitRate = bitRate;
        Push(std::move(p));
        return;
    }
    const uint32_t size = m_packetSize;
    while (count > 0)
    {
        if (!m_pending)
        {
            uint32_t k = std::min(count, size);
            m_pending = new StreamPacket(data, k, ++m_sequence, Now(), true, size, kPayloadType, 0, nullptr, 0, 0, 0);
            m_pending->marker = flag;
            m_pending->bitRate = bitRate;
            data += k;
            count -= k;
            // Armed once per packet, so later appends do not postpone the deadline.
            m_flushTimer.SetAt(Now() + m_flushTime);
        }
        StreamPacket& p = *m_pending;
        if (count > 0 && p.length <= size)
        {
            // With size 1000, a write of 2500 queues two full packets and leaves 500 pending; a
            // following write of 700 adds 500 here, then opens a packet with 200.
            uint32_t room = std::min(size - p.length, p.capacity - p.offset - p.length);
            uint32_t k = std::min(room, count);
            std::memcpy(p.data + p.offset + p.length, data, k);
            p.length += k;
            data += k;
            count -= k;
        }
        if (p.length >= size)
            FlushLocked();
    }
}

int AssemblingQueue::ProcessingLoop()
{
    const CEvent* events[2] = {&m_flushThread.StopEvent(), &m_flushTimer.Event()};
    for (;;)
    {
        int which = CEvent::WaitAny(events, 2, -1);
        std::scoped_lock lock(m_assemblyLock);
        if (which == 1)
        {
            // A write may have re-armed the timer for a new packet meanwhile.
            if (m_flushTimer.Event().IsSet())
            {
                FlushLocked();
                // Needed when nothing was pending: FlushLocked then leaves the manual-reset event
                // set and the loop would spin.
                m_flushTimer.Disarm();
            }
            continue;
        }
        FlushLocked();
        return 0;
    }
}
