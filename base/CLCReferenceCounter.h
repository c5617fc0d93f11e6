// Intrusive reference counting for objects shared between owners and
// threads. Only objects created with `new` delete themselves when their
// count falls to zero; statics, stack objects and members never do, so one
// class serves all of them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

class CLCReferenceCounter
{
public:
    CLCReferenceCounter();
    CLCReferenceCounter(const CLCReferenceCounter&);
    CLCReferenceCounter& operator=(const CLCReferenceCounter&) { return *this; }
    virtual ~CLCReferenceCounter();

    // Records the block so that the constructor of the object built in it
    // knows it lives on the heap. Arrays of counted objects are not made.
    static void* operator new(size_t size);
    static void operator delete(void* p) noexcept;
    static void* operator new[](size_t) = delete;

    // Null gives null; otherwise the count rises and the object is returned.
    static CLCReferenceCounter* AddRef(CLCReferenceCounter* obj);
    // Raises the count only while it is above 0, so an object whose last
    // reference is gone (and which may be in its destructor) is never
    // revived. False for null or such an object.
    static bool AddRefIfAlive(CLCReferenceCounter* obj);
    // Null does nothing; a heap object whose count reaches 0 is deleted.
    static void Release(CLCReferenceCounter* obj);

    int32_t GetRefCount() const { return m_count.load(std::memory_order_relaxed); }
    bool IsFromHeap() const { return !m_notFromHeap; }

private:
    uint8_t m_beingDeleted;
    uint8_t m_notFromHeap;
    std::atomic<int32_t> m_count;
};

[[noreturn]] void QbFatalNullSPtr();
