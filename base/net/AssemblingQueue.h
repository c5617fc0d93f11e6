// The transmit queue of the packet senders: turns the bytes a caller
// writes into packets, one per write or packets of a fixed payload size,
// and sends a partly filled packet on its way once a flush time has passed
// (thread "AssemblingQueue"). It never reorders.
#pragma once

#include "base/CLCThread.h"
#include "base/CLCWaitableTimer.h"
#include "base/net/StreamPacket.h"
#include "base/ThreadSafeQueue.h"

#include <cstdint>
#include <mutex>

class AssemblingQueue : public TimeLimitedQueue<SPtr<StreamPacket>>, public virtual CLCThreadUser
{
public:
    // Payload type of every packet the queue makes.
    static constexpr uint8_t kPayloadType = 96;

    // packetSize 0: one packet per write. The clock (UTC file time) stamps
    // the packets and times the flush; null: the system clock.
    AssemblingQueue(uint32_t packetSize, double flushSeconds, CLCWaitableTimer::Clock clock = nullptr);
    ~AssemblingQueue() override;

    // Queues the pending packet, then takes the new settings.
    void Configure(uint32_t packetSize, double flushSeconds);
    // Copies the bytes into packets. `flag` becomes each packet's marker; in
    // pass-through mode a non-zero flag moves the running time stamp on, by
    // `time` (a duration in 100 ns units) when that is not 0, else to now.
    void Write(const uint8_t* data, uint32_t count, uint8_t flag, uint32_t bitRate, int64_t time);
    // Queues the pending packet, if any.
    void Flush();

    // For owners driving the queue by their own clock: lets a due flush
    // happen.
    void PollFlushTimer() { m_flushTimer.Poll(); }

    int ProcessingLoop() override;

private:
    void FlushLocked();
    int64_t Now() const { return m_flushTimer.Now(); }

    std::mutex m_assemblyLock;     // taken before the queue's own lock
    uint32_t m_packetSize;         // guarded by m_assemblyLock
    int64_t m_baseTime = 0;        // guarded by m_assemblyLock
    int64_t m_flushTime;           // guarded by m_assemblyLock; 100 ns units
    SPtr<StreamPacket> m_pending;  // guarded by m_assemblyLock
    uint16_t m_sequence = 0;       // guarded by m_assemblyLock; of the last packet made
    CLCWaitableTimer m_flushTimer; // manual reset: due when the pending packet must go
    CLCThread m_flushThread;
};
