#include "receiver/RcvDisplayJobs.h"

#include "base/CLCLogger.h"
#include "receiver/RcvResult.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <vector>

namespace
{
// Request ids are unique within the process and never 0.
uint32_t NextRequestId()
{
    static std::atomic<uint32_t> s_next{0};
    uint32_t id;
    do
        id = s_next.fetch_add(1, std::memory_order_relaxed) + 1;
    while (id == 0);
    return id;
}

// Job threads whose display closed while they ran a job: joined once their
// body returned.
struct RetiredThreads
{
    std::mutex m_mutex;
    std::vector<std::unique_ptr<CLCThread>> m_threads; // guarded by m_mutex
};

RetiredThreads& Retired()
{
    // Never destroyed: a job may still end after the process's statics went.
    static auto* retired = new RetiredThreads;
    return *retired;
}

void Retire(std::unique_ptr<CLCThread> thread)
{
    std::scoped_lock lock(Retired().m_mutex);
    Retired().m_threads.push_back(std::move(thread));
}
} // namespace

size_t CRcvDisplayJobs::JoinRetired(bool wait)
{
    std::vector<std::unique_ptr<CLCThread>> ended;
    std::vector<std::unique_ptr<CLCThread>> running;
    {
        std::scoped_lock lock(Retired().m_mutex);
        for (auto& thread : Retired().m_threads)
        {
            if (!thread->IsRunning(0))
                ended.push_back(std::move(thread));
            else if (wait && !thread->IsCurrentThread())
                running.push_back(std::move(thread));
        }
        std::erase(Retired().m_threads, nullptr);
    }
    // Joined outside the lock; a body that returned is joined at once.
    for (auto& thread : ended)
        thread->Stop("CRcvDisplayJobs::JoinRetired", kStopTimeoutMs);
    for (auto& thread : running)
    {
        while (thread->IsRunning(kStopTimeoutMs))
        {
        }
        thread->Stop("CRcvDisplayJobs::JoinRetired", kStopTimeoutMs);
    }
    std::scoped_lock lock(Retired().m_mutex);
    return Retired().m_threads.size();
}

struct CRcvDisplayJobs::State
{
    struct Job
    {
        uint32_t m_request = 0;
        uint32_t m_kind = 0;
        std::string m_file;
        Work m_work;
        Deliver m_deliver;
        uint64_t m_generation = 0;
    };

    explicit State(int32_t id) : m_id(id) {}

    const int32_t m_id;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_waiting;   // guarded by m_mutex: at most one
    std::deque<Job> m_cancelled; // guarded by m_mutex: to be answered cancelled
    uint64_t m_generation = 0;   // guarded by m_mutex
    bool m_stopping = false;     // guarded by m_mutex
    bool m_busy = false;         // guarded by m_mutex: a job runs

    // Under m_mutex: every waiting job becomes a cancelled one.
    void SupersedeWaiting()
    {
        ++m_generation;
        while (!m_waiting.empty())
        {
            m_cancelled.push_back(std::move(m_waiting.front()));
            m_waiting.pop_front();
        }
    }

    void Answer(Job& job, int32_t result, PemoAsyncAnswer* filled = nullptr) const
    {
        PemoAsyncAnswer answer{};
        if (filled != nullptr)
            answer = *filled;
        answer.size = sizeof answer;
        answer.display_id = m_id;
        answer.kind = job.m_kind;
        answer.request = job.m_request;
        answer.result = result;
        answer.file = job.m_file.c_str();
        if (result != RcvOk)
            answer.info = ReceiverRecordingInfo{};
        if (job.m_deliver)
            job.m_deliver(answer);
    }
};

CRcvDisplayJobs::CRcvDisplayJobs(int32_t displayId) : m_id(displayId), m_state(std::make_shared<State>(displayId)) {}

bool CRcvDisplayJobs::IsOwnThread() const
{
    std::scoped_lock threads(m_threadLock);
    return m_thread && m_thread->IsCurrentThread();
}

CRcvDisplayJobs::~CRcvDisplayJobs()
{
    Close();
}

uint32_t CRcvDisplayJobs::Submit(uint32_t kind, std::string file, Work work, Deliver deliver)
{
    {
        std::scoped_lock threads(m_threadLock);
        {
            std::scoped_lock lock(m_state->m_mutex);
            if (m_state->m_stopping)
                return 0;
        }
        if (!m_started)
        {
            JoinRetired(false);
            char name[32];
            std::snprintf(name, sizeof name, "pemo-job-%d", m_id);
            auto thread = std::make_unique<CLCThread>();
            // The body holds the state, never this object.
            if (thread->Start([state = m_state] { return Body(state); }, name) != 0)
                return 0;
            m_thread = std::move(thread);
            m_started = true;
        }
    }
    State::Job job;
    job.m_request = NextRequestId();
    job.m_kind = kind;
    job.m_file = std::move(file);
    job.m_work = std::move(work);
    job.m_deliver = std::move(deliver);
    const uint32_t request = job.m_request;
    {
        std::scoped_lock lock(m_state->m_mutex);
        if (m_state->m_stopping)
            return 0;
        m_state->SupersedeWaiting();
        job.m_generation = m_state->m_generation;
        m_state->m_waiting.push_back(std::move(job));
    }
    m_state->m_wake.notify_all();
    return request;
}

void CRcvDisplayJobs::Cancel()
{
    {
        std::scoped_lock lock(m_state->m_mutex);
        m_state->SupersedeWaiting();
    }
    m_state->m_wake.notify_all();
}

bool CRcvDisplayJobs::IsCurrent(uint64_t generation) const
{
    std::scoped_lock lock(m_state->m_mutex);
    return !m_state->m_stopping && m_state->m_generation == generation;
}

void CRcvDisplayJobs::Close()
{
    bool busy;
    {
        std::scoped_lock lock(m_state->m_mutex);
        m_state->m_stopping = true;
        ++m_state->m_generation;
        m_state->m_waiting.clear();
        m_state->m_cancelled.clear();
        busy = m_state->m_busy;
    }
    m_state->m_wake.notify_all();
    std::unique_ptr<CLCThread> thread;
    {
        std::scoped_lock threads(m_threadLock);
        if (!m_started)
            return;
        m_started = false;
        thread = std::move(m_thread);
    }
    if (thread->IsCurrentThread())
    {
        // The last reference went on the job thread itself: it ends after
        // this job and cannot wait for itself.
        thread->RequestStop("CRcvDisplayJobs::Close");
        Retire(std::move(thread));
        return;
    }
    // A job under way may sit in an open for seconds: it holds its own
    // references and its result is dropped, so it is not waited for; the
    // thread is joined once it ended.
    if (thread->IsRunning(busy ? 0 : kStopTimeoutMs))
        Retire(std::move(thread));
    else
        thread->Stop("CRcvDisplayJobs::Close", kStopTimeoutMs);
    JoinRetired(false);
}

int CRcvDisplayJobs::Body(const std::shared_ptr<State>& state)
{
    for (;;)
    {
        std::vector<State::Job> cancelled;
        State::Job job;
        bool has = false;
        {
            std::unique_lock lock(state->m_mutex);
            state->m_wake.wait(lock, [&]
                               { return state->m_stopping || !state->m_waiting.empty() || !state->m_cancelled.empty(); });
            if (state->m_stopping)
                return 0;
            while (!state->m_cancelled.empty())
            {
                cancelled.push_back(std::move(state->m_cancelled.front()));
                state->m_cancelled.pop_front();
            }
            if (!state->m_waiting.empty())
            {
                job = std::move(state->m_waiting.front());
                state->m_waiting.pop_front();
                state->m_busy = true;
                has = true;
            }
        }
        for (State::Job& old : cancelled)
            state->Answer(old, PEMO_ASYNC_CANCELLED);
        cancelled.clear();
        if (!has)
            continue;
        PemoAsyncAnswer answer{};
        int32_t result = RcvFailed;
        // The thread's barrier: a job that throws answers a failure.
        try
        {
            result = job.m_work(job.m_generation, answer);
        }
        catch (const std::exception& e)
        {
            AppLog().Log(LogLevel::Failure, "display %d: request %u failed: %s", state->m_id, job.m_request, e.what());
        }
        catch (...)
        {
            AppLog().Log(LogLevel::Failure, "display %d: request %u failed", state->m_id, job.m_request);
        }
        bool current;
        bool stopping;
        {
            std::scoped_lock lock(state->m_mutex);
            state->m_busy = false;
            current = state->m_generation == job.m_generation;
            stopping = state->m_stopping;
        }
        // The work's references (the receiver among them) stay until the
        // answer is given: the answer's texts may live in them.
        if (stopping)
            return 0;
        state->Answer(job, current ? result : PEMO_ASYNC_CANCELLED, &answer);
    }
}
