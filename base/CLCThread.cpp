// Named worker threads.
#include "base/CLCThread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <pthread.h>

namespace
{
std::atomic<uint32_t> g_defaultStackSize{0};
}

void CLCThread::SetDefaultStackSize(uint32_t bytes)
{
    g_defaultStackSize = bytes;
}

CLCThread::CLCThread() : m_stackSize(g_defaultStackSize.load())
{
    std::snprintf(m_name, sizeof m_name, "%s", "Unknown");
}

CLCThread::~CLCThread()
{
    bool held;
    {
        std::scoped_lock lock(m_handleLock);
        held = m_thread.Joinable();
    }
    if (held)
        Stop(nullptr, 3000);
}

int CLCThread::Start(std::function<int()> body, const char* name)
{
    return StartRun(false, nullptr, std::move(body), name);
}

int CLCThread::StartHeld(CLCReferenceCounter* holder, std::function<int()> body, const char* name)
{
    return StartRun(true, holder, std::move(body), name);
}

int CLCThread::StartRun(bool held, CLCReferenceCounter* holder, std::function<int()> body, const char* name)
{
    std::scoped_lock lock(m_handleLock);
    if (name)
        std::snprintf(m_name, sizeof m_name, "%s", name);
    if (m_thread.Joinable())
    {
        {
            std::scoped_lock runLock(m_run->mutex);
            if (!m_run->finished)
                return -3;
        }
        m_thread.Join();
    }
    m_stopEvent.Reset();

    auto run = std::make_shared<RunState>();
    run->held = held;
    run->holder = holder;
    auto entry = [run, body = std::move(body)]() mutable {
        int code = body ? body() : 123;
        // Taken out under the lock and dropped after it: this may be the
        // last reference to the holder, whose destructor then runs here.
        SPtr<CLCReferenceCounter> last;
        {
            std::scoped_lock runLock(run->mutex);
            run->finished = true;
            run->exitCode = code;
            last = std::move(run->keepAlive);
            run->done.notify_all();
        }
    };
    if (!m_thread.Start(std::move(entry), m_stackSize))
        return -2;
    run->id = m_thread.Handle();
    m_run = std::move(run);
    m_thread.SetName(m_name);
    return 0;
}

bool CLCThread::IsRunning(int ms) const
{
    std::shared_ptr<RunState> run;
    {
        std::scoped_lock lock(m_handleLock);
        if (!m_thread.Joinable())
            return false;
        run = m_run;
    }
    std::unique_lock runLock(run->mutex);
    return !run->done.wait_for(runLock, std::chrono::milliseconds(ms < 0 ? 0 : ms),
                               [&] { return run->finished; });
}

bool CLCThread::RequestStop(const char*)
{
    m_stopEvent.Set();
    return true;
}

bool CLCThread::WaitForStopRequest(int ms) const
{
    return m_stopEvent.Wait(ms);
}

int CLCThread::Stop(const char* reason, int ms)
{
    CNativeThread thread;
    std::shared_ptr<RunState> run;
    {
        std::scoped_lock lock(m_handleLock);
        thread = std::move(m_thread);
        run = std::move(m_run);
    }
    if (!thread.Joinable())
    {
        if (!AbandonedRunGoesOn())
            m_stopEvent.Reset();
        return -2;
    }
    m_stopEvent.Set();
    bool ended;
    {
        std::unique_lock runLock(run->mutex);
        ended = run->done.wait_for(runLock, std::chrono::milliseconds(ms < 0 ? 0 : ms),
                                   [&] { return run->finished; });
    }
    int result = 0;
    if (ended)
    {
        thread.Join();
    }
    else
    {
        WriteVictimLine(reason);
        // The body ends when it next looks at its work; until then it holds
        // what it uses.
        thread.Detach();
        HoldOrWait(*run);
        {
            std::scoped_lock lock(m_handleLock);
            m_abandoned = run;
        }
        result = -1;
    }
    // A body that overran keeps its stop request, so it ends at its next
    // look instead of running on unasked; the next Start clears it.
    if (ended)
        m_stopEvent.Reset();
    return result;
}

bool CLCThread::AbandonedRunGoesOn()
{
    std::scoped_lock lock(m_handleLock);
    if (!m_abandoned)
        return false;
    {
        std::scoped_lock runLock(m_abandoned->mutex);
        if (!m_abandoned->finished)
            return true;
    }
    m_abandoned.reset();
    return false;
}

void CLCThread::HoldOrWait(RunState& run)
{
    std::unique_lock runLock(run.mutex);
    if (!run.held || run.finished)
        return;
    if (run.holder && run.holder->IsFromHeap() && CLCReferenceCounter::AddRefIfAlive(run.holder))
    {
        run.keepAlive = run.holder;
        // The keep-alive reference holds the object, so this release
        // never deletes it.
        CLCReferenceCounter::Release(run.holder);
        return;
    }
    // A thread cannot wait for itself; its owner let it drop the last
    // reference, which is the owner's fault and is left as it is.
    if (pthread_equal(run.id, pthread_self()))
        return;
    run.done.wait(runLock, [&] { return run.finished; });
}

int CLCThread::SetPriority(int)
{
    // Threads run at the scheduler's normal priority; there is nothing to
    // change without privileges.
    std::scoped_lock lock(m_handleLock);
    return m_thread.Joinable() ? 1 : 0;
}

bool CLCThread::IsCurrentThread() const
{
    std::scoped_lock lock(m_handleLock);
    return m_run && pthread_equal(m_run->id, pthread_self());
}

int CLCThread::GetExitCode() const
{
    std::scoped_lock lock(m_handleLock);
    if (!m_run)
        return -1;
    std::scoped_lock runLock(m_run->mutex);
    return m_run->exitCode;
}

void CLCThread::WriteVictimLine(const char* reason) const
{
    std::time_t now = std::time(nullptr);
    std::tm tmv{};
    if (!localtime_r(&now, &tmv))
        std::memset(&tmv, 0, sizeof tmv);
    FILE* f = std::fopen("victims.txt", "a");
    if (!f)
        return;
    std::fprintf(f, "%d-%d-%d %d:%d:%d Name of deadman: %s msg:0", tmv.tm_year + 1900, tmv.tm_mon + 1,
                 tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec, m_name);
    if (reason)
        std::fprintf(f, " R:%s", reason);
    std::fputc('\n', f);
    std::fclose(f);
}
