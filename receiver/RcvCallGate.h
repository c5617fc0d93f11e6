// A connection's call gate: every callback and sink op of the connection
// passes it, and closing it waits for those in flight, so none follows the
// return of Close, even from a thread that overran its stop.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

class CRcvCallGate
{
public:
    // Holds the gate open for one call; false (and nothing to do) once
    // the gate is closed.
    class Pass
    {
    public:
        explicit Pass(CRcvCallGate& gate) : m_gate(gate.Enter() ? &gate : nullptr) {}
        ~Pass()
        {
            if (m_gate != nullptr)
                m_gate->Leave();
        }
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;
        explicit operator bool() const { return m_gate != nullptr; }

    private:
        CRcvCallGate* m_gate;
    };

    // No call passes from now on; waits for the calls in flight. Never from
    // inside a call.
    void Close()
    {
        std::unique_lock lock(m_lock);
        m_closed = true;
        m_idle.wait(lock, [this] { return m_inFlight == 0; });
    }

private:
    bool Enter()
    {
        std::scoped_lock lock(m_lock);
        if (m_closed)
            return false;
        ++m_inFlight;
        return true;
    }
    void Leave()
    {
        {
            std::scoped_lock lock(m_lock);
            --m_inFlight;
        }
        m_idle.notify_all();
    }

    std::mutex m_lock;
    std::condition_variable m_idle;
    uint32_t m_inFlight = 0; // guarded by m_lock
    bool m_closed = false;   // guarded by m_lock
};
