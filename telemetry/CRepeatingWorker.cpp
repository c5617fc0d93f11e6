#include "telemetry/CRepeatingWorker.h"

#include <chrono>

CRepeatingWorker::CRepeatingWorker(std::function<bool()> cycle, int periodMs, const char* name)
    : m_cycle(std::move(cycle)), m_periodMs(periodMs), m_name(name)
{
}

CRepeatingWorker::~CRepeatingWorker()
{
    Stop("CRepeatingWorker::~CRepeatingWorker");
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
    // Once running, a wake does not move the next period: a caller that
    // keeps asking for the same movement must not hold the repetition off.
    bool timed = false;
    auto next = std::chrono::steady_clock::now();
    while (true)
    {
        {
            std::unique_lock lock(m_lock);
            auto ready = [this] { return m_stopping || m_wakePending; };
            if (!timed)
            {
                m_wake.wait(lock, ready);
                if (m_stopping)
                    return 0;
                m_wakePending = false;
                timed = true;
                next = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_periodMs);
                continue;
            }
            while (!m_stopping && m_wake.wait_until(lock, next, ready))
                m_wakePending = false;
            if (m_stopping)
                return 0;
        }
        next += std::chrono::milliseconds(m_periodMs);
        timed = m_cycle();
    }
}
