// A small pool of worker threads that runs queued tasks, and the base class
// of a task. Workers are made on demand, up to 10, and leave after 1000 ms
// without work. A task carries a level; while any task runs, no task of a
// level the pool knows may start, so with the levels in use (1 and above)
// tasks run one at a time. One process-wide lock guards every pool and
// every task's flags.
#pragma once

#include "base/SPtr.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

class CTaskExecutor : public CLCReferenceCounter
{
public:
    enum Flags : uint32_t
    {
        FlagQueued = 1,      // waiting or listed; runnable while the flags are exactly this
        FlagRunning = 2,     // a worker is in Run
        FlagKeepRunning = 4, // cleared by a cancel or a stop: Run should return
        FlagFinished = 0x10, // ran (set by the task or by the pool after Run); never runs again
        FlagCancelled = 0x20,
    };

    // Level 1, a new process-wide id (the first is 1), flags FlagQueued.
    explicit CTaskExecutor(void* owner);
    ~CTaskExecutor() override;

    // The task's work, on a pool worker without the pool lock. Check
    // KeepRunning between steps and return when it is false. An exception
    // that leaves Run is logged and taken as the end of the task.
    virtual void Run() = 0;

    int GetLevel() const { return m_level; }
    uint32_t GetId() const { return m_id; }
    void* GetOwner() const { return m_owner; }
    uint32_t GetFlags() const { return m_flags.load(std::memory_order_acquire); }
    // False once the task was cancelled or its pool stopped; read without
    // the lock.
    bool KeepRunning() const { return (GetFlags() & FlagKeepRunning) != 0; }
    // Flag changes by the task or its owner, with GetLock() held. A task
    // whose FlagQueued and FlagRunning are both clear is released by the
    // pool at its next scan.
    void SetFlags(uint32_t bits) { m_flags.fetch_or(bits, std::memory_order_acq_rel); }
    void ClearFlags(uint32_t bits) { m_flags.fetch_and(~bits, std::memory_order_acq_rel); }

    // The process-wide lock of every pool and task.
    static std::mutex& GetLock();

protected:
    // Before the task is added to a pool.
    void SetLevel(int level) { m_level = level; }

private:
    int m_level;
    void* const m_owner;
    const uint32_t m_id;
    std::atomic<uint32_t> m_flags; // changed with GetLock() held
};

class CTasksExecutor
{
public:
    // The time the pool's idle waits are measured by: the steady clock by
    // default; tests install a clock they move by hand.
    class ClockIfc
    {
    public:
        virtual ~ClockIfc() = default;
        virtual uint64_t NowMs() = 0;
        // Waits on `cv` with the pool lock held in `lock` until notified or
        // `ms` of this clock passed; may return early.
        virtual void WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                             uint64_t ms) = 0;
    };

    static constexpr uint32_t kStackSize = 131072;
    static constexpr int kMaxWorkers = 10;
    static constexpr int kIdleMs = 1000;
    // How long a stop waits for each worker before it reports it in
    // "victims.txt" and leaves it to finish.
    static constexpr int kStopWaitMs = 2000;

    CTasksExecutor();
    explicit CTasksExecutor(std::shared_ptr<ClockIfc> clock);
    // Stops the pool and releases every listed task. A class derived from
    // the pool whose tasks use its members calls Stop in its own destructor.
    virtual ~CTasksExecutor();
    CTasksExecutor(const CTasksExecutor&) = delete;
    CTasksExecutor& operator=(const CTasksExecutor&) = delete;

    // Lets the pool run tasks.
    void Start();
    // Lists the task (the pool shares it from now on) and wakes or makes a
    // worker for it.
    void AddTask(SPtr<CTaskExecutor> task);
    // The listed task with that id, or null (also for id 0). The caller
    // holds GetLock(); the pointer is valid while it does.
    CTaskExecutor* FindTask(uint32_t id);
    // The task's KeepRunning becomes false and it is marked cancelled: a
    // running task returns at its next check, a waiting one never starts.
    void CancelTask(uint32_t id);
    // Ends the pool: a waiting task is cancelled, a running one asked to
    // return; each worker is waited for up to kStopWaitMs, and one that
    // overruns is reported in "victims.txt" and left to finish with its
    // task, which stays alive until then. Listed tasks stay listed until
    // the pool is destroyed.
    void Stop();

    int GetWorkerCount() const;
    // Waits until the pool has at most `count` workers; `ms` < 0 waits
    // without limit. True when it has.
    bool WaitForWorkers(int count, int ms) const;

private:
    struct State;
    SPtr<State> m_state;
};
