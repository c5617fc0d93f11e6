// The rate meter.
#include "base/CLCRateMeter.h"

#include "base/LCTime.h"

// Keeps the latest timed samples in a ring along with a running sum, so averages and rates need no
// walk over the ring. Add replaces the slot at m_next, and the oldest sample is found from m_next
// and m_held. GetSpan measures up to the latest sample, while the rates measure up to the present
// and so fall when no samples arrive.
CLCRateMeter::CLCRateMeter(uint32_t samples, TickSource tick)
    : m_tick(std::move(tick)), m_ring(samples ? samples : 1)
{
    Reset();
}

CLCRateMeter::~CLCRateMeter() = default;

uint64_t CLCRateMeter::Now() const
{
    return m_tick ? m_tick() : CTickCounter::Instance().Get();
}

double CLCRateMeter::GetSpan()
{
    std::scoped_lock lock(m_lock);
    if (m_held == 0)
        return 0;
    const size_t n = m_ring.size();
    // With 4 slots, m_next 2 and m_held 2 this gives slot 0; once the ring is full it gives m_next
    // itself. Adding n keeps the unsigned subtraction from wrapping.
    const Sample& oldest = m_ring[(m_next + n - m_held) % n];
    return static_cast<double>(m_latest - oldest.tick) / 1000.0 + 0.001;
}

double CLCRateMeter::Add(double value)
{
    const uint64_t now = Now();
    std::scoped_lock lock(m_lock);
    Sample& slot = m_ring[m_next];
    // In a full ring this slot holds the oldest sample, whose value must leave the sum before it
    // is overwritten.
    if (m_held == m_ring.size())
        m_sum -= slot.value;
    slot.value = value;
    slot.tick = now;
    m_sum += value;
    m_latest = now;
    m_next = static_cast<uint32_t>((m_next + 1) % m_ring.size());
    if (m_held < m_ring.size())
        ++m_held;
    return m_sum / m_held;
}

double CLCRateMeter::ElapsedLocked(uint64_t now)
{
    const size_t n = m_ring.size();
    const Sample& oldest = m_ring[(m_next + n - m_held) % n];
    // The caller reads now before taking the lock, so another thread may have stored a later tick
    // meanwhile. Subtracting as doubles gives a negative span then, not a huge wrapped one, and
    // the fallback below applies. The extra 1 ms keeps the divisor above zero for a sample taken
    // in the same millisecond.
    const double span = (static_cast<double>(now) - static_cast<double>(oldest.tick)) / 1000.0 + 0.001;
    if (span > 0)
    {
        m_lastSpan = span;
        return span;
    }
    return m_lastSpan > 0 ? m_lastSpan : 1.0;
}

double CLCRateMeter::GetRate()
{
    const uint64_t now = Now();
    std::scoped_lock lock(m_lock);
    if (m_held == 0)
        return 0;
    return m_sum / ElapsedLocked(now);
}

void CLCRateMeter::Reset()
{
    const uint64_t now = Now();
    std::scoped_lock lock(m_lock);
    for (Sample& s : m_ring)
        s = Sample();
    m_next = 0;
    m_held = 0;
    m_sum = 0;
    m_lastSpan = 0;
    m_latest = now;
}

void CLCRateMeter::GetRates(double* valueRate, double* sampleRate)
{
    const uint64_t now = Now();
    std::scoped_lock lock(m_lock);
    if (m_held == 0)
    {
        *valueRate = 0;
        *sampleRate = 0;
        return;
    }
    const double elapsed = ElapsedLocked(now);
    *valueRate = m_sum / elapsed;
    *sampleRate = m_held / elapsed;
}

double CLCRateMeter::GetAverage()
{
    std::scoped_lock lock(m_lock);
    return m_held ? m_sum / m_held : 0;
}
