// A callback slot with a gate: calls in flight are counted, and changing or
// closing the slot waits until none is left, so that no call of the old
// callback follows the return of the change. A change asked for from inside
// one of the slot's own calls cannot wait for itself: it answers false, and
// the caller reports 8.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>

template <class Callback> class CRcvCallbackGate
{
public:
    // Runs `call(callback, user)` when a callback is set and the slot is
    // open; false when there was nothing to call.
    template <class Call> bool Invoke(Call&& call)
    {
        Callback callback;
        void* user;
        {
            std::scoped_lock lock(m_mutex);
            if (m_closed || !m_callback)
                return false;
            callback = m_callback;
            user = m_user;
            ++m_inFlight;
        }
        InFlight inFlight(this);
        std::forward<Call>(call)(callback, user);
        return true;
    }

    // Sets (or clears, with a null callback) the slot and waits for the calls
    // of the previous one; false, without waiting, from inside a call of
    // this slot (the new callback is set all the same).
    bool Set(Callback callback, void* user)
    {
        std::unique_lock lock(m_mutex);
        m_callback = callback;
        m_user = user;
        return WaitIdle(lock);
    }

    // No call from now on; waits for the calls in flight. False from inside
    // a call of this slot.
    bool Close()
    {
        std::unique_lock lock(m_mutex);
        m_closed = true;
        return WaitIdle(lock);
    }
    void Open()
    {
        std::scoped_lock lock(m_mutex);
        m_closed = false;
    }
    bool IsSet() const
    {
        std::scoped_lock lock(m_mutex);
        return m_callback != nullptr;
    }
    std::pair<Callback, void*> Get() const
    {
        std::scoped_lock lock(m_mutex);
        return {m_callback, m_user};
    }
    // True on a thread running one of this slot's calls.
    bool InsideCall() const { return t_inside == this; }

private:
    // One call in flight on this thread: counted and marked until it
    // returns or throws.
    struct InFlight
    {
        explicit InFlight(CRcvCallbackGate* gate) : m_gate(gate), m_previous(t_inside) { t_inside = gate; }
        ~InFlight()
        {
            t_inside = m_previous;
            {
                std::scoped_lock lock(m_gate->m_mutex);
                --m_gate->m_inFlight;
            }
            m_gate->m_idle.notify_all();
        }
        InFlight(const InFlight&) = delete;
        InFlight& operator=(const InFlight&) = delete;
        CRcvCallbackGate* m_gate;
        const void* m_previous;
    };

    bool WaitIdle(std::unique_lock<std::mutex>& lock)
    {
        if (t_inside == this)
            return false;
        // Bounded by the callbacks themselves: a call never waits on the
        // engine, so it returns.
        m_idle.wait(lock, [this] { return m_inFlight == 0; });
        return true;
    }

    static thread_local const void* t_inside;

    mutable std::mutex m_mutex;
    std::condition_variable m_idle;
    Callback m_callback{};   // guarded by m_mutex
    void* m_user = nullptr;  // guarded by m_mutex
    uint32_t m_inFlight = 0; // guarded by m_mutex
    bool m_closed = false;   // guarded by m_mutex
};

template <class Callback> thread_local const void* CRcvCallbackGate<Callback>::t_inside = nullptr;
