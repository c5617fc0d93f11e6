// A meter over a ring of the latest n timed samples: the average sample,
// the summed values per second and the samples per second over the span
// the ring covers. Shared between threads; every call takes the meter's
// lock.
#pragma once

#include "base/SPtr.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

class CLCRateMeter : public CLCReferenceCounter
{
public:
    // Milliseconds of a monotonic 64-bit tick.
    using TickSource = std::function<uint64_t()>;

    // A ring of `samples` slots (at least 1) timed by the process tick
    // counter, or by `tick` when given.
    explicit CLCRateMeter(uint32_t samples, TickSource tick = nullptr);
    ~CLCRateMeter() override;

    // Seconds from the oldest held sample to the latest one, plus 1 ms; 0
    // when empty.
    virtual double GetSpan();
    // Stores the value over the oldest slot and returns the average of the
    // held samples.
    virtual double Add(double value);
    // Sum of the held values per second from the oldest held sample to now
    // (plus 1 ms); 0 when empty.
    virtual double GetRate();
    // Empties the ring; the latest time becomes now.
    virtual void Reset();
    // Values per second and samples per second, as GetRate; 0 and 0 when
    // empty.
    virtual void GetRates(double* valueRate, double* sampleRate);

    // Sum of the held values divided by their number; 0 when empty.
    double GetAverage();

private:
    struct Sample
    {
        double value = 0;
        uint64_t tick = 0;
    };

    uint64_t Now() const;
    // Seconds from the oldest held sample to now plus 1 ms, or the last
    // positive span when that is not positive, or 1 s.
    double ElapsedLocked(uint64_t now);

    const TickSource m_tick;
    mutable std::mutex m_lock;
    std::vector<Sample> m_ring; // guarded by m_lock
    uint32_t m_next = 0;        // guarded by m_lock; slot the next sample goes to
    uint32_t m_held = 0;        // guarded by m_lock
    uint64_t m_latest = 0;      // guarded by m_lock; tick of the latest sample
    double m_sum = 0;           // guarded by m_lock; of the held values
    double m_lastSpan = 0;      // guarded by m_lock; seconds
};
