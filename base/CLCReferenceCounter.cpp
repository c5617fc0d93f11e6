// Reference counting. Whether an object lives on the heap is decided by the
// class's own operator new: it records each block it hands out for this
// thread, and the first counted constructor that runs inside a recorded
// block claims it. Nothing is read from memory the object does not own, so
// a member or an object built in reused memory is never taken for a heap
// object.
#include "base/CLCReferenceCounter.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

namespace
{
struct PendingBlock
{
    const char* begin;
    size_t size;
};

// Blocks allocated on this thread whose object is not constructed yet. More
// than one is pending when a constructor argument itself allocates.
thread_local std::vector<PendingBlock> t_pending;

bool ClaimPending(const void* self)
{
    auto* p = static_cast<const char*>(self);
    for (auto it = t_pending.rbegin(); it != t_pending.rend(); ++it)
    {
        if (p >= it->begin && p < it->begin + it->size)
        {
            t_pending.erase(std::next(it).base());
            return true;
        }
    }
    return false;
}
} // namespace

void QbFatalNullSPtr()
{
    std::fprintf(stderr, "fatal: null SPtr dereferenced\n");
    std::abort();
}

CLCReferenceCounter::CLCReferenceCounter() : m_beingDeleted(0), m_notFromHeap(1), m_count(0)
{
    if (!t_pending.empty() && ClaimPending(this))
        m_notFromHeap = 0;
}

CLCReferenceCounter::CLCReferenceCounter(const CLCReferenceCounter&) : CLCReferenceCounter() {}

CLCReferenceCounter::~CLCReferenceCounter()
{
    m_count.store(-1, std::memory_order_relaxed);
}

void* CLCReferenceCounter::operator new(size_t size)
{
    void* p = ::operator new(size);
    t_pending.push_back(PendingBlock{static_cast<const char*>(p), size});
    return p;
}

void CLCReferenceCounter::operator delete(void* p) noexcept
{
    // A constructor that threw leaves its block pending; forget it.
    if (!t_pending.empty())
    {
        auto it = std::find_if(t_pending.begin(), t_pending.end(),
                               [p](const PendingBlock& b) { return b.begin == p; });
        if (it != t_pending.end())
            t_pending.erase(it);
    }
    ::operator delete(p);
}

CLCReferenceCounter* CLCReferenceCounter::AddRef(CLCReferenceCounter* obj)
{
    if (obj)
        obj->m_count.fetch_add(1, std::memory_order_relaxed);
    return obj;
}

bool CLCReferenceCounter::AddRefIfAlive(CLCReferenceCounter* obj)
{
    if (!obj)
        return false;
    int32_t count = obj->m_count.load(std::memory_order_relaxed);
    while (count > 0)
    {
        if (obj->m_count.compare_exchange_weak(count, count + 1, std::memory_order_relaxed))
            return true;
    }
    return false;
}

void CLCReferenceCounter::Release(CLCReferenceCounter* obj)
{
    if (!obj)
        return;
    if (obj->m_count.fetch_sub(1, std::memory_order_acq_rel) == 1 && !obj->m_notFromHeap)
    {
        obj->m_beingDeleted = 1;
        delete obj;
    }
}
