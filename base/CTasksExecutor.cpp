// The task pool.
#include "base/CTasksExecutor.h"

#include "base/SafeAppLog.h"
#include "base/CLCThread.h"

#include <algorithm>
#include <chrono>
#include <list>
#include <vector>

namespace
{
std::atomic<uint32_t> g_lastTaskId{0};

class CSteadyClock : public CTasksExecutor::ClockIfc
{
public:
    uint64_t NowMs() override
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, uint64_t ms) override
    {
        cv.wait_for(lock, std::chrono::milliseconds(ms));
    }
};

} // namespace

std::mutex& CTaskExecutor::GetLock()
{
    // Never destroyed: a worker left to finish after its pool stopped may
    // still take it while the process exits.
    static std::mutex* lock = new std::mutex;
    return *lock;
}

CTaskExecutor::CTaskExecutor(void* owner)
    : m_level(1), m_owner(owner), m_id(g_lastTaskId.fetch_add(1) + 1), m_flags(FlagQueued)
{
}

CTaskExecutor::~CTaskExecutor() = default;

// Everything the workers share with the pool. A worker holds it, so a
// worker left running after its pool is gone still finds it.
struct CTasksExecutor::State : public CLCReferenceCounter
{
    struct Worker
    {
        CLCThread thread;
        bool ended = false; // guarded by the pool lock
    };
    using TaskList = std::vector<SPtr<CTaskExecutor>>;

    explicit State(std::shared_ptr<ClockIfc> c) : clock(std::move(c)) {}

    bool Runnable(const CTaskExecutor& t) const
    {
        return t.GetFlags() == CTaskExecutor::FlagQueued && t.GetLevel() >= threshold;
    }
    // Releases unlisted tasks into `garbage` (to be dropped without the
    // lock) and returns the first task that may start now.
    SPtr<CTaskExecutor> NextRunnable(TaskList& garbage);
    bool HasRunnable() const;
    void Wake();
    void CreateWorker();
    void StartTask(CTaskExecutor& task);
    void EndTask(CTaskExecutor& task);
    void CountRunning(int level, int delta);
    // The smallest level a task needs to start: one above the highest level
    // counting a running task, 1 when none runs.
    void ComputeThreshold();
    // True when the wait ran the whole idle time without a wake.
    bool WaitForWake(std::unique_lock<std::mutex>& lock, uint32_t generation);
    static void WorkerLoop(SPtr<State> state, std::shared_ptr<Worker> self, uint32_t generation);

    const std::shared_ptr<ClockIfc> clock;
    // All below guarded by the pool lock.
    std::list<SPtr<CTaskExecutor>> queue; // in the order added
    std::list<std::shared_ptr<Worker>> workers;
    std::condition_variable wake;
    bool wakeSet = false; // an auto-reset event: one waiter takes it
    mutable std::condition_variable workersChanged;
    bool running = false;
    uint32_t generation = 0; // counts stops: a worker of an earlier run leaves
    int minWorkers = 0;
    int maxWorkers = kMaxWorkers;
    int busy = 0;
    int workerCount = 0;
    int lowest = 0;
    int highest = 0;
    int threshold = 1;
    // counters[i]: running tasks of level lowest + 1 + i and below.
    std::vector<int> counters;
};

SPtr<CTaskExecutor> CTasksExecutor::State::NextRunnable(TaskList& garbage)
{
    for (auto it = queue.begin(); it != queue.end();)
    {
        const uint32_t flags = (*it)->GetFlags();
        if (!(flags & (CTaskExecutor::FlagQueued | CTaskExecutor::FlagRunning)))
        {
            garbage.push_back(std::move(*it));
            it = queue.erase(it);
            continue;
        }
        if (Runnable(**it))
            return *it;
        ++it;
    }
    return nullptr;
}

bool CTasksExecutor::State::HasRunnable() const
{
    return std::any_of(queue.begin(), queue.end(),
                       [this](const SPtr<CTaskExecutor>& t) { return Runnable(*t); });
}

void CTasksExecutor::State::Wake()
{
    if (!running || !HasRunnable())
        return;
    // An idle worker is woken even when the pool is at its maximum, so a
    // task never waits for a worker's idle time to run out.
    if (busy < workerCount)
    {
        wakeSet = true;
        wake.notify_one();
    }
    else if (workerCount < maxWorkers)
    {
        CreateWorker();
    }
}

void CTasksExecutor::State::CreateWorker()
{
    auto worker = std::make_shared<Worker>();
    worker->thread.SetStackSize(kStackSize);
    SPtr<State> self(this);
    const uint32_t gen = generation;
    int rc = worker->thread.Start(
        [self, worker, gen]
        {
            WorkerLoop(self, worker, gen);
            return 0;
        },
        "CTasksExecutor::WorkerLoop");
    if (rc != 0)
    {
        // The task stays queued for the workers there are, or for the next
        // attempt when a task is added.
        LogIfAppLog(3, "CTasksExecutor: cannot create a worker thread (%d), %d workers", rc, workerCount);
        return;
    }
    workers.push_back(std::move(worker));
    ++workerCount;
    workersChanged.notify_all();
}

void CTasksExecutor::State::CountRunning(int level, int delta)
{
    const int first = std::max(0, level - lowest - 1);
    for (size_t i = first; i < counters.size(); ++i)
        counters[i] += delta;
    ComputeThreshold();
}

void CTasksExecutor::State::ComputeThreshold()
{
    threshold = 1;
    for (size_t i = counters.size(); i-- > 0;)
    {
        if (counters[i] > 0)
        {
            threshold = lowest + static_cast<int>(i) + 2;
            break;
        }
    }
}

void CTasksExecutor::State::StartTask(CTaskExecutor& task)
{
    task.SetFlags(CTaskExecutor::FlagRunning | CTaskExecutor::FlagKeepRunning);
    ++busy;
    CountRunning(task.GetLevel(), +1);
}

void CTasksExecutor::State::EndTask(CTaskExecutor& task)
{
    task.ClearFlags(CTaskExecutor::FlagRunning | CTaskExecutor::FlagKeepRunning);
    // A task that ran is never runnable again, whether or not it said so.
    task.SetFlags(CTaskExecutor::FlagFinished);
    --busy;
    CountRunning(task.GetLevel(), -1);
}

bool CTasksExecutor::State::WaitForWake(std::unique_lock<std::mutex>& lock, uint32_t gen)
{
    const uint64_t deadline = clock->NowMs() + kIdleMs;
    for (;;)
    {
        if (wakeSet)
        {
            wakeSet = false;
            return false;
        }
        if (!running || generation != gen)
            return false;
        const uint64_t now = clock->NowMs();
        if (now >= deadline)
            return true;
        clock->WaitFor(wake, lock, deadline - now);
    }
}

void CTasksExecutor::State::WorkerLoop(SPtr<State> s, std::shared_ptr<Worker> self, uint32_t gen)
{
    TaskList garbage;
    SPtr<CTaskExecutor> task;
    bool timedOut = false;
    std::unique_lock lock(CTaskExecutor::GetLock());
    for (;;)
    {
        if (task)
        {
            s->EndTask(*task);
            garbage.push_back(std::move(task));
        }
        if (!garbage.empty())
        {
            // A released task may take the pool lock in its destructor.
            lock.unlock();
            garbage.clear();
            lock.lock();
        }
        const bool current = s->running && s->generation == gen;
        SPtr<CTaskExecutor> next = current ? s->NextRunnable(garbage) : nullptr;
        if (next)
        {
            s->StartTask(*next);
            s->Wake();
            lock.unlock();
            garbage.clear();
            try
            {
                next->Run();
            }
            catch (...)
            {
                LogIfAppLog(3, "CTasksExecutor: task %u ended with an exception", next->GetId());
            }
            lock.lock();
            task = std::move(next);
            timedOut = false;
            continue;
        }
        if (!garbage.empty())
            continue;
        if (!current)
            break;
        if (timedOut && s->workerCount > s->minWorkers)
        {
            self->ended = true;
            --s->workerCount;
            s->workersChanged.notify_all();
            break;
        }
        timedOut = s->WaitForWake(lock, gen);
    }
}

CTasksExecutor::CTasksExecutor() : CTasksExecutor(std::make_shared<CSteadyClock>()) {}

CTasksExecutor::CTasksExecutor(std::shared_ptr<ClockIfc> clock)
    : m_state(new State(clock ? std::move(clock) : std::make_shared<CSteadyClock>()))
{
}

CTasksExecutor::~CTasksExecutor()
{
    Stop();
    std::list<SPtr<CTaskExecutor>> tasks;
    {
        std::scoped_lock lock(CTaskExecutor::GetLock());
        tasks.swap(m_state->queue);
    }
}

void CTasksExecutor::Start()
{
    std::scoped_lock lock(CTaskExecutor::GetLock());
    if (m_state->running)
        return;
    m_state->running = true;
    while (m_state->workerCount < m_state->minWorkers)
    {
        const int before = m_state->workerCount;
        m_state->CreateWorker();
        if (m_state->workerCount == before)
            break;
    }
    m_state->Wake();
}

void CTasksExecutor::AddTask(SPtr<CTaskExecutor> task)
{
    if (!task)
        return;
    std::list<std::shared_ptr<State::Worker>> ended;
    {
        std::scoped_lock lock(CTaskExecutor::GetLock());
        State& s = *m_state;
        const int level = task->GetLevel();
        if (level < s.lowest)
        {
            // No running task has a level below the lowest known one.
            s.counters.insert(s.counters.begin(), s.lowest - level, 0);
            s.lowest = level;
        }
        if (level > s.highest)
        {
            // Every running task has a level at or below the highest known
            // one, so it counts in the new counters too.
            s.counters.insert(s.counters.end(), level - s.highest, s.busy);
            s.highest = level;
        }
        s.ComputeThreshold();
        s.queue.push_back(std::move(task));
        // Workers that left are joined here, outside the lock, so their
        // records do not pile up.
        for (auto it = s.workers.begin(); it != s.workers.end();)
        {
            if ((*it)->ended)
            {
                ended.push_back(std::move(*it));
                it = s.workers.erase(it);
            }
            else
            {
                ++it;
            }
        }
        s.Wake();
    }
    for (auto& worker : ended)
        worker->thread.Stop("CTasksExecutor::AddTask", kStopWaitMs);
}

CTaskExecutor* CTasksExecutor::FindTask(uint32_t id)
{
    if (id == 0)
        return nullptr;
    for (auto& task : m_state->queue)
        if (task->GetId() == id)
            return task.Get();
    return nullptr;
}

void CTasksExecutor::CancelTask(uint32_t id)
{
    std::scoped_lock lock(CTaskExecutor::GetLock());
    if (CTaskExecutor* task = FindTask(id))
    {
        task->ClearFlags(CTaskExecutor::FlagKeepRunning);
        task->SetFlags(CTaskExecutor::FlagCancelled);
    }
}

void CTasksExecutor::Stop()
{
    std::list<std::shared_ptr<State::Worker>> workers;
    {
        std::scoped_lock lock(CTaskExecutor::GetLock());
        State& s = *m_state;
        if (!s.running)
            return;
        s.running = false;
        ++s.generation;
        for (auto& task : s.queue)
        {
            // A waiting task will not run now: its owner sees it cancelled.
            if (task->GetFlags() == CTaskExecutor::FlagQueued)
                task->SetFlags(CTaskExecutor::FlagCancelled);
            task->ClearFlags(CTaskExecutor::FlagKeepRunning);
        }
        s.wakeSet = true;
        s.wake.notify_all();
        workers.swap(s.workers);
        s.workerCount = 0;
        s.workersChanged.notify_all();
    }
    for (auto& worker : workers)
    {
        if (worker->thread.Stop("CTasksExecutor::Stop", kStopWaitMs) == -1)
            LogIfAppLog(2,
                        "CTasksExecutor: a worker did not end within %d ms and was left to finish its task",
                        kStopWaitMs);
    }
}

int CTasksExecutor::GetWorkerCount() const
{
    std::scoped_lock lock(CTaskExecutor::GetLock());
    return m_state->workerCount;
}

bool CTasksExecutor::WaitForWorkers(int count, int ms) const
{
    std::unique_lock lock(CTaskExecutor::GetLock());
    auto done = [&] { return m_state->workerCount <= count; };
    if (ms < 0)
    {
        m_state->workersChanged.wait(lock, done);
        return true;
    }
    return m_state->workersChanged.wait_for(lock, std::chrono::milliseconds(ms), done);
}
