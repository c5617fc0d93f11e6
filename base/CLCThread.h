// Named worker threads with a stop protocol. The owner starts a body, the
// body polls the stop event in bounded waits, and the owner stops it with a
// reason and a grace period. A thread that overruns the grace period is
// recorded in "victims.txt" and left to end on its own: it cannot be killed
// safely, so the state it shares is kept alive by the shared run record,
// and the counted object it works for by a reference the thread takes over.
#pragma once

#include "base/SPtr.h"
#include "platform/CEvent.h"
#include "platform/CNativeThread.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// Base of objects whose member functions run as threads. Every default body
// does nothing and returns 0.
class CLCThreadUser
{
public:
    virtual ~CLCThreadUser() = default;
    virtual int ThreadLoop() { return 0; }
    virtual int TxThread() { return 0; }
    virtual int RxThread() { return 0; }
    virtual int ListenningLoop() { return 0; }
    virtual int ProcessingLoop() { return 0; }
};

class CLCThread
{
public:
    CLCThread();
    virtual ~CLCThread();
    CLCThread(const CLCThread&) = delete;
    CLCThread& operator=(const CLCThread&) = delete;

    // 0 started; -2 the thread could not be created; -3 the previous thread
    // still runs (nothing changed). A null name keeps the previous one.
    int Start(std::function<int()> body, const char* name);
    template <class T>
    int Start(T* owner, int (T::*body)(), const char* name)
    {
        return Start([owner, body] { return (owner->*body)(); }, name);
    }
    // As Start, for a body that uses the counted object `holder` (usually
    // the owner itself). A Stop that gives up on the thread leaves it a
    // reference to `holder`, so the object outlives its owners' references
    // until the body returns; its destructor may then run on this thread.
    // When no reference can be taken (`holder` is null for an object that
    // is not counted, is not on the heap or is already being destroyed),
    // that Stop waits for the body to return instead: freed memory is never
    // left to a running body.
    int StartHeld(CLCReferenceCounter* holder, std::function<int()> body, const char* name);
    template <class T>
    int StartHeld(CLCReferenceCounter* holder, T* owner, int (T::*body)(), const char* name)
    {
        return StartHeld(
            holder, [owner, body] { return (owner->*body)(); }, name);
    }
    template <class T>
    int StartWithArgument(T* context, int (T::*body)(uint32_t), uint32_t arg, const char* name)
    {
        return Start([context, body, arg] { return (context->*body)(arg); }, name);
    }

    // True when a thread was started and is still running after waiting up
    // to `ms`.
    bool IsRunning(int ms) const;

    // Sets the stop event; the reason is for the caller's own records.
    bool RequestStop(const char* reason = nullptr);

    // Called by the body: true when a stop was requested within `ms`.
    bool WaitForStopRequest(int ms) const;
    const CEvent& StopEvent() const { return m_stopEvent; }

    // 0 the thread ended by itself; -1 it overran `ms` and was recorded in
    // "victims.txt" and detached (for a held start: see StartHeld); -2
    // nothing was running.
    int Stop(const char* reason, int ms);

    int SetPriority(int priority);
    const char* GetName() const { return m_name; }
    // True on the thread this object runs.
    bool IsCurrentThread() const;
    // Exit code of the last body that returned, -1 while none has.
    int GetExitCode() const;

    // Process-wide default stack size for new threads (0: the system's).
    static void SetDefaultStackSize(uint32_t bytes);
    // Stack size of the threads this object starts from now on (0: the
    // system's); set before Start.
    void SetStackSize(uint32_t bytes) { m_stackSize = bytes; }

private:
    struct RunState
    {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false; // guarded by mutex
        int exitCode = -1;     // guarded by mutex
        pthread_t id{};
        bool held = false;                     // set before the thread starts
        CLCReferenceCounter* holder = nullptr; // set before the thread starts
        SPtr<CLCReferenceCounter> keepAlive;   // guarded by mutex; dropped when the body returns
    };

    int StartRun(bool held, CLCReferenceCounter* holder, std::function<int()> body, const char* name);
    // After an overrun of a held start: keeps the holder alive for the body,
    // or waits for the body when that cannot be done.
    static void HoldOrWait(RunState& run);
    bool AbandonedRunGoesOn();
    void WriteVictimLine(const char* reason) const;

    char m_name[252];
    uint32_t m_stackSize;
    CNativeThread m_thread;
    std::shared_ptr<RunState> m_run; // shared with the running thread
    // The last run a Stop gave up on: while it goes on, a Stop with nothing
    // to stop leaves the stop event set for it. Guarded by m_handleLock.
    std::shared_ptr<RunState> m_abandoned;
    CEvent m_stopEvent;
    mutable std::mutex m_handleLock; // guards m_thread and m_run against a concurrent Stop
};
