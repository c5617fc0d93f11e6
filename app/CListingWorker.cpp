// The listing worker: one thread, a queue of jobs, generations for cancel.
#include "app/CListingWorker.h"

#include <QCoreApplication>

#include <chrono>

// The number is registered once, on first use, and the static keeps it, so every result event
// carries the same type and the receiver can recognise it.
QEvent::Type CListingResultEvent::EventType()
{
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

// Generation 0 marks a job that no cancel reaches; only the stop of the worker counts for it.
bool CListingWorker::Context::Cancelled() const
{
    if (m_generation != 0 && m_state->generation.load() != m_generation)
        return true;
    std::scoped_lock lock(m_state->lock);
    return m_state->stopping;
}

bool CListingWorker::Context::Post(std::function<void()> apply, std::function<void()> drop) const
{
    if (Cancelled())
        return false;
    // Held across postEvent, so the destructor cannot detach the receiver, and its owner cannot go
    // on to free it, in the middle of a post.
    std::scoped_lock lock(m_state->targetLock);
    if (!m_state->receiver)
        return false;
    // The event queue takes ownership of the event. The generation may still change before
    // delivery, so Deliver checks it again.
    QCoreApplication::postEvent(m_state->receiver,
                                new CListingResultEvent(m_generation, std::move(apply), std::move(drop)));
    return true;
}

CListingWorker::CListingWorker(QObject* receiver) : m_state(std::make_shared<State>())
{
    m_state->receiver = receiver;
    std::shared_ptr<State> state = m_state;
    // The thread gets its own share of the state and no pointer to the worker, so it can outlive
    // this object.
    m_thread.Start([state] { return Run(state); }, "CListingWorker::ThreadLoop");
}

CListingWorker::~CListingWorker()
{
    {
        std::scoped_lock lock(m_state->targetLock);
        m_state->receiver = nullptr;
    }
    {
        // Housekeeping still queued (giving back what the owner held) runs
        // before the thread ends; listings do not.
        std::scoped_lock lock(m_state->lock);
        m_state->stopping = true;
        for (auto it = m_state->jobs.begin(); it != m_state->jobs.end();)
            it = it->generation != 0 ? m_state->jobs.erase(it) : std::next(it);
    }
    m_state->wake.notify_all();
    m_state->idle.notify_all();
    m_thread.Stop("listing worker closes", 3000);
}

// With generation 1 current this returns 2; a running job of generation 1 then finds the numbers
// unequal and reports itself cancelled. Jobs with generation 0 stay queued.
uint64_t CListingWorker::CancelPending()
{
    std::scoped_lock lock(m_state->lock);
    const uint64_t generation = m_state->generation.fetch_add(1) + 1;
    for (auto it = m_state->jobs.begin(); it != m_state->jobs.end();)
        it = it->generation != 0 ? m_state->jobs.erase(it) : std::next(it);
    // Emptying the queue may be all that a WaitIdle caller was waiting for.
    m_state->idle.notify_all();
    return generation;
}

uint64_t CListingWorker::Generation() const
{
    return m_state->generation.load();
}

void CListingWorker::Queue(Job job)
{
    {
        std::scoped_lock lock(m_state->lock);
        // The generation is read under the lock that CancelPending holds, so a job is either
        // dropped by a cancel or belongs to the generation after it.
        m_state->jobs.push_back({m_state->generation.load(), std::move(job)});
    }
    m_state->wake.notify_all();
}

void CListingWorker::QueueUncancellable(std::function<void()> job)
{
    {
        std::scoped_lock lock(m_state->lock);
        m_state->jobs.push_back({0, [job = std::move(job)](const Context&) { job(); }});
    }
    m_state->wake.notify_all();
}

void CListingWorker::Deliver(CListingResultEvent& event) const
{
    if (event.Generation() == 0 || event.Generation() == m_state->generation.load())
        event.Apply();
    else
        event.Drop();
}

bool CListingWorker::Busy() const
{
    std::scoped_lock lock(m_state->lock);
    return !m_state->jobs.empty() || m_state->running;
}

void CListingWorker::WaitIdle() const
{
    std::unique_lock lock(m_state->lock);
    // Also returns once the worker is stopping, even if housekeeping is still queued.
    m_state->idle.wait(lock,
                       [this] { return m_state->stopping || (m_state->jobs.empty() && !m_state->running); });
}

int CListingWorker::Run(const std::shared_ptr<State>& state)
{
    for (;;)
    {
        State::Entry entry;
        {
            std::unique_lock lock(state->lock);
            // Bounded waits, so that a stop is seen even without a wake-up.
            while (!state->stopping && state->jobs.empty())
                state->wake.wait_for(lock, std::chrono::milliseconds(200));
            // Stopping alone does not end the loop; what is left in the queue runs first.
            if (state->stopping && state->jobs.empty())
                return 0;
            entry = std::move(state->jobs.front());
            state->jobs.pop_front();
            // Set under the same lock as the removal, so Busy never sees a moment with the job
            // neither queued nor running.
            state->running = true;
        }
        // Runs without the lock, so jobs can be queued or cancelled meanwhile and the job can call
        // Cancelled, which takes it.
        entry.run(Context(state, entry.generation));
        std::scoped_lock lock(state->lock);
        state->running = false;
        state->idle.notify_all();
    }
}
