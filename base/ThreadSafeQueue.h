// Locked double-ended queues of packets with two manual-reset events: one
// set exactly while the queue is empty, one exactly while it holds an
// item. Shared by one producer side (a device thread or a writer) and one
// consumer side (a reader, a transmit thread or the shaper).
#pragma once

#include "platform/CEvent.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>

template <class T>
class ThreadSafeQueue
{
public:
    ThreadSafeQueue() = default;
    virtual ~ThreadSafeQueue() = default;
    ThreadSafeQueue(const ThreadSafeQueue&) = delete;
    ThreadSafeQueue& operator=(const ThreadSafeQueue&) = delete;

    void Push(T item)
    {
        std::scoped_lock lock(m_lock);
        m_items.push_back(std::move(item));
        UpdateEvents();
    }
    // With `wait`, first waits without limit for an item (outside the
    // lock). A null item when the queue is empty.
    T Pop(bool wait)
    {
        if (wait)
            m_dataEvent.Wait(-1);
        std::scoped_lock lock(m_lock);
        if (m_items.empty())
            return T();
        T item = std::move(m_items.front());
        m_items.pop_front();
        UpdateEvents();
        return item;
    }
    // The front item without taking it out; null when empty.
    T Peek(bool wait)
    {
        if (wait)
            m_dataEvent.Wait(-1);
        std::scoped_lock lock(m_lock);
        return m_items.empty() ? T() : m_items.front();
    }
    uint32_t Count() const
    {
        std::scoped_lock lock(m_lock);
        return static_cast<uint32_t>(m_items.size());
    }
    // Payload bytes of every queued packet.
    uint64_t TotalBytes() const
    {
        std::scoped_lock lock(m_lock);
        uint64_t total = 0;
        for (const T& item : m_items)
            total += Checked(item)->length;
        return total;
    }
    // Queued packets without payload (placeholders of lost packets).
    uint32_t CountEmpty() const
    {
        std::scoped_lock lock(m_lock);
        uint32_t n = 0;
        for (const T& item : m_items)
            if (Checked(item)->length == 0)
                ++n;
        return n;
    }
    virtual void Clear()
    {
        std::scoped_lock lock(m_lock);
        std::deque<T>().swap(m_items);
        UpdateEvents();
    }

    const CEvent& EmptyEvent() const { return m_emptyEvent; }
    const CEvent& DataEvent() const { return m_dataEvent; }

    // For owners whose own rules read the queue together with other state:
    // the queue's lock (recursive, so the operations above may be called
    // while holding it) and access to the items under it.
    std::recursive_mutex& Mutex() const { return m_lock; }
    // Caller holds Mutex(). Null when empty.
    T FrontLocked() const { return m_items.empty() ? T() : m_items.front(); }
    T BackLocked() const { return m_items.empty() ? T() : m_items.back(); }
    bool EmptyLocked() const { return m_items.empty(); }

protected:
    virtual void UpdateEvents()
    {
        if (m_items.empty())
        {
            m_emptyEvent.Set();
            m_dataEvent.Reset();
        }
        else
        {
            m_emptyEvent.Reset();
            m_dataEvent.Set();
        }
    }

private:
    static const T& Checked(const T& item)
    {
        if (!item)
        {
            std::fprintf(stderr, "ThreadSafeQueue: null item\n");
            std::abort();
        }
        return item;
    }

    mutable std::recursive_mutex m_lock; // guards m_items and the event updates
    std::deque<T> m_items;               // guarded by m_lock; front = oldest
    CEvent m_emptyEvent{true};
    CEvent m_dataEvent{false};
};

// The queue of a device that releases packets by time; the release rule
// lives in its owner.
template <class T>
class TimeLimitedQueue : public ThreadSafeQueue<T>
{
};
