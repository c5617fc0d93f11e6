// Runs listing jobs (folders, loop directories) off the GUI thread, one at
// a time, and hands their results back to a QObject on the GUI thread as
// posted events. A job belongs to a generation: `CancelPending` starts a
// new one, so that the job under way stops at its next page and results
// of older generations are dropped before they are applied.
//
// Threads: the owner's calls on the GUI thread; jobs on the worker
// "CListingWorker::ThreadLoop". Results reach the receiver only while it
// is attached: the owner detaches it before it goes, so a late worker
// never posts to a freed object.
#pragma once

#include "base/CLCThread.h"

#include <QEvent>
#include <QObject>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

// A result of a job, applied on the GUI thread.
class CListingResultEvent : public QEvent
{
public:
    static QEvent::Type EventType();
    CListingResultEvent(uint64_t generation, std::function<void()> apply, std::function<void()> drop)
        : QEvent(EventType()), m_generation(generation), m_apply(std::move(apply)), m_drop(std::move(drop))
    {
    }
    uint64_t Generation() const { return m_generation; }
    void Apply() { m_apply(); }
    void Drop()
    {
        if (m_drop)
            m_drop();
    }

private:
    uint64_t m_generation;
    std::function<void()> m_apply;
    std::function<void()> m_drop; // for a stale result: gives back what it holds
};

class CListingWorker
{
    struct State;

public:
    // What a job sees: whether it should stop, and how to post a result.
    class Context
    {
    public:
        bool Cancelled() const;
        // Posts `apply` to run on the GUI thread unless the job's
        // generation is stale by then, in which case `drop` runs there
        // instead. False when nothing was posted.
        bool Post(std::function<void()> apply, std::function<void()> drop = {}) const;
        uint64_t Generation() const { return m_generation; }

    private:
        friend class CListingWorker;
        Context(std::shared_ptr<State> state, uint64_t generation)
            : m_state(std::move(state)), m_generation(generation)
        {
        }
        std::shared_ptr<State> m_state;
        uint64_t m_generation;
    };
    using Job = std::function<void(const Context&)>;

    // `receiver` gets the result events and must hand each to `Deliver`.
    explicit CListingWorker(QObject* receiver);
    // Detaches the receiver and stops the worker once the housekeeping
    // still queued has run (within the stop's time-out); listings are dropped.
    ~CListingWorker();
    CListingWorker(const CListingWorker&) = delete;
    CListingWorker& operator=(const CListingWorker&) = delete;

    // Drops queued jobs and stops the one under way at its next check; the
    // new generation.
    uint64_t CancelPending();
    uint64_t Generation() const;
    // Queues a job of the current generation.
    void Queue(Job job);
    // Queues a job that no cancel drops (housekeeping); it also runs when the
    // worker is being stopped.
    void QueueUncancellable(std::function<void()> job);
    // Applies a result event, or drops it when it is stale (GUI thread).
    void Deliver(CListingResultEvent& event) const;
    // True while a job is queued or running.
    bool Busy() const;
    // Blocks until no job is queued or running (tests and shutdown checks).
    void WaitIdle() const;

private:
    // Everything the thread touches, kept alive by it after an overrun.
    struct State
    {
        std::mutex lock;
        std::condition_variable wake;
        std::condition_variable idle;
        struct Entry
        {
            uint64_t generation = 0; // 0: not cancellable
            Job run;
        };
        std::deque<Entry> jobs; // guarded by lock
        bool running = false;   // guarded by lock: a job is under way
        bool stopping = false;  // guarded by lock
        std::atomic<uint64_t> generation{1};
        std::mutex targetLock;
        QObject* receiver = nullptr; // guarded by targetLock
    };
    static int Run(const std::shared_ptr<State>& state);

    std::shared_ptr<State> m_state;
    CLCThread m_thread;
};
