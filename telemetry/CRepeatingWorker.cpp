/*
 * Runs a cycle function repeatedly on its own thread for as long as the function returns true,
 * then sleeps until the next Wake. Wake and Stop set flags under the lock and notify, and
 * RunUntil, the loop behind the thread, waits on those flags and on the time of the next period.
 * Start has to come first for the thread to exist, and the destructor stops it.
 */
#include "telemetry/CRepeatingWorker.h"

#include "telemetry/TelemetryClock.h"

#include <algorithm>
#include <limits>

CRepeatingWorker::CRepeatingWorker(std::function<bool()> cycle, int periodMs, const char* name,
                                   std::function<TelemetryClock&()> clock)
    : m_cycle(std::move(cycle)), m_periodMs(periodMs), m_name(name), m_clock(std::move(clock))
{
}

CRepeatingWorker::~CRepeatingWorker()
{
    Stop("CRepeatingWorker::~CRepeatingWorker");
}

TelemetryClock& CRepeatingWorker::Clock()
{
    return m_clock ? m_clock() : SystemTelemetryClock();
}

bool CRepeatingWorker::Start()
{
    if (!m_started)
        m_started = m_thread.Start(this, &CRepeatingWorker::ProcessingLoop, m_name) == 0;
    return m_started;
}

void CRepeatingWorker::Wake()
{
    {
        std::scoped_lock lock(m_lock);
        m_wakePending = true;
    }
    m_wake.notify_all();
}

void CRepeatingWorker::Stop(const char* reason)
{
    {
        std::scoped_lock lock(m_lock);
        // Setting the flag under the lock keeps the loop from missing it between testing its
        // condition and going to sleep.
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_started)
        m_thread.Stop(reason, 3000);
    m_started = false;
}

bool CRepeatingWorker::Stopping()
{
    std::scoped_lock lock(m_lock);
    return m_stopping;
}

int CRepeatingWorker::ProcessingLoop()
{
    RunUntil(TelemetryClock::kForever);
    return 0;
}

void CRepeatingWorker::RunUntil(uint64_t untilMs)
{
    TelemetryClock& clock = Clock();
    auto ready = [this] { return m_stopping || m_wakePending; };
    while (true)
    {
        {
            std::unique_lock lock(m_lock);
            if (!m_timed)
            {
                if (!clock.WaitUntil(m_wake, lock, untilMs, ready) || m_stopping)
                    return;
                m_wakePending = false;
                m_timed = true;
                // A wake from idle starts a period instead of running the cycle at once: with a
                // period of 100 ms, a wake at 1000 leads to the first cycle at 1100.
                m_nextMs = clock.NowMs() + static_cast<uint64_t>(m_periodMs);
                continue;
            }
            // Once running, a wake does not move the next period: a caller
            // that keeps asking for the same movement must not hold the
            // repetition off.
            while (clock.WaitUntil(m_wake, lock, std::min(m_nextMs, untilMs), ready))
            {
                if (m_stopping)
                    return;
                m_wakePending = false;
            }
            // The next period stays stored when the time limit comes first, so a later call to
            // RunUntil carries on from it.
            if (m_nextMs > untilMs || clock.NowMs() < m_nextMs)
                return;
        }
        // The cycle runs without the lock, so it may call Wake itself. A wake that arrives
        // meanwhile stays pending and starts a new period even if the cycle returns false.
        m_timed = m_cycle();
        m_nextMs = clock.NowMs() + static_cast<uint64_t>(m_periodMs);
    }
}
