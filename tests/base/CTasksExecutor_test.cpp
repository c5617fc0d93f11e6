// The task pool: one task at a time, cancellation, idle workers leaving,
// and a stop that meets a task that does not return. Idle time runs on a
// clock the tests move by hand.
#include "base/CTasksExecutor.h"

#include "platform/CEvent.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <string>
#include <unistd.h>

namespace
{
// Time moves only when the test says so; a worker waiting on it blocks
// until the clock moves or the pool wakes it.
class CFakeClock : public CTasksExecutor::ClockIfc
{
public:
    uint64_t NowMs() override { return m_now.load(); }
    void WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, uint64_t) override
    {
        {
            std::scoped_lock g(m_mutex);
            m_cv = &cv;
            ++m_waits;
            m_changed.notify_all();
        }
        cv.wait(lock);
    }
    void Advance(uint64_t ms)
    {
        m_now += ms;
        std::condition_variable* cv;
        {
            std::scoped_lock g(m_mutex);
            cv = m_cv;
        }
        if (cv)
        {
            std::scoped_lock poolLock(CTaskExecutor::GetLock());
            cv->notify_all();
        }
    }
    // Blocks until some worker has begun more than `count` waits in all.
    uint64_t AwaitWaitsAbove(uint64_t count)
    {
        std::unique_lock g(m_mutex);
        m_changed.wait(g, [&] { return m_waits > count; });
        return m_waits;
    }

private:
    std::atomic<uint64_t> m_now{1000000};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::condition_variable* m_cv = nullptr; // guarded by m_mutex
    uint64_t m_waits = 0;                    // guarded by m_mutex
};

// A task that reports its start, can be held inside Run until released,
// and notes what it saw.
class CProbeTask : public CTaskExecutor
{
public:
    explicit CProbeTask(int level, const CTaskExecutor* mustNotRun = nullptr, CEvent* destroyed = nullptr)
        : CTaskExecutor(nullptr), m_mustNotRun(mustNotRun), m_destroyed(destroyed)
    {
        SetLevel(level);
    }
    ~CProbeTask() override
    {
        if (m_destroyed)
            m_destroyed->Set();
    }
    void Run() override
    {
        if (m_mustNotRun && (m_mustNotRun->GetFlags() & FlagRunning))
            overlapped = true;
        ++runs;
        started.Set();
        if (hold)
            release.Wait(-1);
        sawStop = !KeepRunning();
        done.Set();
    }

    bool hold = false;
    CEvent started;
    CEvent release;
    CEvent done;
    std::atomic<int> runs{0};
    std::atomic<bool> overlapped{false};
    std::atomic<bool> sawStop{false};

private:
    const CTaskExecutor* m_mustNotRun;
    CEvent* m_destroyed;
};

struct LevelCase
{
    const char* name;
    int first;
    int second;
};

class CTasksExecutorOneAtATimeTest : public ::testing::TestWithParam<LevelCase>
{
};

TEST_P(CTasksExecutorOneAtATimeTest, SecondTaskWaitsForTheFirst)
{
    auto clock = std::make_shared<CFakeClock>();
    CTasksExecutor pool(clock);
    pool.Start();
    SPtr<CProbeTask> first(new CProbeTask(GetParam().first));
    first->hold = true;
    SPtr<CProbeTask> second(new CProbeTask(GetParam().second, first.Get()));

    pool.AddTask(first);
    first->started.Wait(-1);
    pool.AddTask(second);
    // A worker for the second task would have been made right here.
    EXPECT_EQ(pool.GetWorkerCount(), 1);
    EXPECT_EQ(second->GetFlags(), CTaskExecutor::FlagQueued);

    first->release.Set();
    second->done.Wait(-1);
    EXPECT_FALSE(second->overlapped);
    EXPECT_EQ(first->runs, 1);
    EXPECT_EQ(second->runs, 1);
    clock->AwaitWaitsAbove(0);
    EXPECT_TRUE(second->GetFlags() & CTaskExecutor::FlagFinished);
    EXPECT_FALSE(second->GetFlags() & CTaskExecutor::FlagRunning);
}

INSTANTIATE_TEST_SUITE_P(Levels, CTasksExecutorOneAtATimeTest,
                         ::testing::Values(LevelCase{"one_then_one", 1, 1}, LevelCase{"one_then_two", 1, 2},
                                           LevelCase{"two_then_one", 2, 1}, LevelCase{"one_then_five", 1, 5},
                                           LevelCase{"three_then_three", 3, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CTasksExecutorTest, TaskIdsAreUniqueAndRising)
{
    SPtr<CProbeTask> a(new CProbeTask(1));
    SPtr<CProbeTask> b(new CProbeTask(1));
    EXPECT_NE(a->GetId(), 0u);
    EXPECT_EQ(b->GetId(), a->GetId() + 1);
}

TEST(CTasksExecutorTest, TaskThatRanIsNotRunAgain)
{
    auto clock = std::make_shared<CFakeClock>();
    CTasksExecutor pool(clock);
    pool.Start();
    SPtr<CProbeTask> task(new CProbeTask(1));
    pool.AddTask(task);
    task->done.Wait(-1);
    uint64_t waits = clock->AwaitWaitsAbove(0);
    // Another task wakes the worker, which scans the queue again.
    SPtr<CProbeTask> other(new CProbeTask(1));
    pool.AddTask(other);
    other->done.Wait(-1);
    clock->AwaitWaitsAbove(waits);
    EXPECT_EQ(task->runs, 1);
    std::scoped_lock lock(CTaskExecutor::GetLock());
    EXPECT_EQ(pool.FindTask(task->GetId()), task.Get());
    EXPECT_EQ(pool.FindTask(0), nullptr);
}

TEST(CTasksExecutorTest, IdleWorkerLeavesAfterOneSecond)
{
    auto clock = std::make_shared<CFakeClock>();
    CTasksExecutor pool(clock);
    pool.Start();
    EXPECT_EQ(pool.GetWorkerCount(), 0);
    SPtr<CProbeTask> task(new CProbeTask(1));
    pool.AddTask(task);
    uint64_t waits = clock->AwaitWaitsAbove(0);
    EXPECT_EQ(task->runs, 1);
    EXPECT_EQ(pool.GetWorkerCount(), 1);

    clock->Advance(999);
    clock->AwaitWaitsAbove(waits);
    EXPECT_EQ(pool.GetWorkerCount(), 1);

    clock->Advance(1);
    EXPECT_TRUE(pool.WaitForWorkers(0, -1));
    EXPECT_EQ(pool.GetWorkerCount(), 0);

    // A new task after the worker left gets a new worker.
    SPtr<CProbeTask> later(new CProbeTask(1));
    pool.AddTask(later);
    later->done.Wait(-1);
    EXPECT_EQ(later->runs, 1);
}

TEST(CTasksExecutorTest, CancelledWaitingTaskNeverStarts)
{
    auto clock = std::make_shared<CFakeClock>();
    CTasksExecutor pool(clock);
    pool.Start();
    SPtr<CProbeTask> first(new CProbeTask(1));
    first->hold = true;
    SPtr<CProbeTask> second(new CProbeTask(1));
    pool.AddTask(first);
    first->started.Wait(-1);
    pool.AddTask(second);
    pool.CancelTask(second->GetId());
    first->release.Set();
    first->done.Wait(-1);
    // The worker has scanned the queue after the first task when it waits.
    clock->AwaitWaitsAbove(0);
    EXPECT_EQ(second->runs, 0);
    EXPECT_EQ(second->GetFlags(), CTaskExecutor::FlagQueued | CTaskExecutor::FlagCancelled);
}

TEST(CTasksExecutorTest, CancelledRunningTaskSeesItAtItsNextCheck)
{
    auto clock = std::make_shared<CFakeClock>();
    CTasksExecutor pool(clock);
    pool.Start();
    SPtr<CProbeTask> task(new CProbeTask(1));
    task->hold = true;
    pool.AddTask(task);
    task->started.Wait(-1);
    EXPECT_TRUE(task->KeepRunning());
    pool.CancelTask(task->GetId());
    pool.CancelTask(0);
    pool.CancelTask(task->GetId() + 1000);
    task->release.Set();
    task->done.Wait(-1);
    EXPECT_TRUE(task->sawStop);
    clock->AwaitWaitsAbove(0);
    EXPECT_EQ(task->GetFlags(),
              CTaskExecutor::FlagQueued | CTaskExecutor::FlagFinished | CTaskExecutor::FlagCancelled);
}

TEST(CTasksExecutorTest, ReleasedTaskIsDroppedAtTheNextScan)
{
    auto clock = std::make_shared<CFakeClock>();
    CTasksExecutor pool(clock);
    pool.Start();
    CEvent destroyed;
    {
        SPtr<CProbeTask> task(new CProbeTask(1, nullptr, &destroyed));
        pool.AddTask(task);
        task->done.Wait(-1);
        std::scoped_lock lock(CTaskExecutor::GetLock());
        task->ClearFlags(CTaskExecutor::FlagQueued);
    }
    SPtr<CProbeTask> next(new CProbeTask(1));
    pool.AddTask(next);
    next->done.Wait(-1);
    destroyed.Wait(-1);
    std::scoped_lock lock(CTaskExecutor::GetLock());
    EXPECT_EQ(pool.FindTask(next->GetId()), next.Get());
}

class CTasksExecutorStopTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char cwd[PATH_MAX];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        m_cwd = cwd;
        ASSERT_EQ(chdir(m_dir.Path().c_str()), 0);
    }
    void TearDown() override { ASSERT_EQ(chdir(m_cwd.c_str()), 0); }

    TempDir m_dir;
    std::string m_cwd;
};

TEST_F(CTasksExecutorStopTest, HungTaskIsReportedAndWaitingTaskCancelled)
{
    CEvent destroyed;
    CProbeTask* raw = nullptr;
    SPtr<CProbeTask> waiting(new CProbeTask(1));
    {
        CTasksExecutor pool;
        pool.Start();
        SPtr<CProbeTask> task(new CProbeTask(1, nullptr, &destroyed));
        task->hold = true;
        raw = task.Get();
        pool.AddTask(task);
        task->started.Wait(-1);
        pool.AddTask(waiting);
        // Only the pool's worker keeps the running task from here on.
    }
    const std::string victims = ReadFileText(m_dir.File("victims.txt"));
    EXPECT_NE(victims.find("Name of deadman: CTasksExecutor::WorkerLoop"), std::string::npos) << victims;
    // The owner of the waiting task can tell it was cancelled.
    EXPECT_EQ(waiting->runs, 0);
    EXPECT_TRUE(waiting->GetFlags() & CTaskExecutor::FlagCancelled);
    EXPECT_FALSE(waiting->KeepRunning());
    EXPECT_FALSE(destroyed.IsSet());
    // The task still runs on the worker that was left to finish; it reads
    // its own members after the release, and is freed only when it returns.
    raw->release.Set();
    destroyed.Wait(-1);
}
} // namespace
