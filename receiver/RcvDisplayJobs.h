// One display's asynchronous requests: loads, recording information and
// password tests run as jobs on the display's job thread "pemo-job-<id>",
// one at a time, and are answered through a function the request gives
// (the display's notify gate). A later request supersedes the one waiting
// (answered cancelled at once, in order) and the one running (answered
// cancelled when it returns; it learns through IsCurrent that it must leave
// the display alone).
//
// Threads: Submit, Cancel and Close come from any caller's thread; the
// answers, cancelled ones included, come only from the job thread. The job
// thread holds the shared state and whatever each job captured (counted
// references), never the owner: Close cancels everything and waits for a
// thread between jobs, never for a job under way. A thread left running a
// job is retired: it finishes the job, drops its result and ends, and is
// joined by the next Close or Submit of any display after it ended, or by
// JoinRetired; nothing is recorded as an overrun.
//
// Locks: m_threadLock comes before the state's m_mutex and the retired
// threads' lock, which are leaves; no job or answer runs under any of them,
// and no thread stop under m_mutex (receiver/README.md, "Lock order").
#pragma once

#include "base/CLCThread.h"
#include "receiver/include/PemoReceiver.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class CRcvDisplayJobs
{
public:
    // Runs on the job thread under `generation`, which the job hands to the
    // display's conditional calls; returns the answer's result and may fill
    // the answer's record.
    using Work = std::function<int32_t(uint64_t generation, PemoAsyncAnswer& answer)>;
    // Hands an answer to the caller's callback; job thread.
    using Deliver = std::function<void(PemoAsyncAnswer& answer)>;

    // How long Close waits for a thread that is between jobs.
    static constexpr int kStopTimeoutMs = 500;

    explicit CRcvDisplayJobs(int32_t displayId);
    ~CRcvDisplayJobs();
    CRcvDisplayJobs(const CRcvDisplayJobs&) = delete;
    CRcvDisplayJobs& operator=(const CRcvDisplayJobs&) = delete;

    // Queues `work` as the display's latest request and gives its id; 0
    // when closed or the thread cannot start.
    uint32_t Submit(uint32_t kind, std::string file, Work work, Deliver deliver);
    // Supersedes every request made so far.
    void Cancel();
    // True while no request, Cancel or Close came after the one that runs
    // under `generation`.
    bool IsCurrent(uint64_t generation) const;
    // Cancels everything and stops the thread; no answer follows. Safe to
    // call twice.
    void Close();
    bool IsOwnThread() const;

    // Joins the retired job threads that have ended; with `wait`, waits for
    // the others too (never for the calling thread itself). The number of
    // retired threads still running afterwards.
    static size_t JoinRetired(bool wait);

private:
    struct State;
    static int Body(const std::shared_ptr<State>& state);

    const int32_t m_id;
    const std::shared_ptr<State> m_state;
    mutable std::mutex m_threadLock; // guards the start and stop of m_thread
    bool m_started = false;  // guarded by m_threadLock
    std::unique_ptr<CLCThread> m_thread; // guarded by m_threadLock
};
