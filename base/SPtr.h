// Intrusive smart pointer over a CLCReferenceCounter. Copying takes a
// reference; assignment takes the new reference before it drops the old
// one, so self-assignment is safe and the stored pointer is swapped
// atomically. Dereferencing a null SPtr stops the process.
#pragma once

#include "base/CLCReferenceCounter.h"

#include <atomic>
#include <cstddef>
#include <type_traits>

template <class T>
class SPtr
{
public:
    SPtr() : m_p(nullptr) {}
    SPtr(std::nullptr_t) : m_p(nullptr) {}
    SPtr(T* p) : m_p(p) { AddRefRaw(p); }
    SPtr(const SPtr& o) : m_p(o.Get()) { AddRefRaw(m_p.load()); }
    SPtr(SPtr&& o) noexcept : m_p(o.m_p.exchange(nullptr)) {}
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    SPtr(const SPtr<U>& o) : m_p(o.Get())
    {
        AddRefRaw(m_p.load());
    }
    ~SPtr() { ReleaseRaw(m_p.load()); }

    SPtr& operator=(const SPtr& o) { return Assign(o.Get()); }
    SPtr& operator=(SPtr&& o) noexcept
    {
        if (this != &o)
        {
            T* old = m_p.exchange(o.m_p.exchange(nullptr));
            ReleaseRaw(old);
        }
        return *this;
    }
    SPtr& operator=(T* p) { return Assign(p); }
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    SPtr& operator=(const SPtr<U>& o)
    {
        return Assign(o.Get());
    }

    T* operator->() const { return Checked(); }
    T& operator*() const { return *Checked(); }

    // The raw pointer without the null check, for tests against null.
    T* Get() const { return m_p.load(std::memory_order_acquire); }
    explicit operator bool() const { return Get() != nullptr; }
    bool operator==(const SPtr& o) const { return Get() == o.Get(); }
    bool operator==(const T* p) const { return Get() == p; }

private:
    SPtr& Assign(T* p)
    {
        AddRefRaw(p);
        T* old = m_p.exchange(p, std::memory_order_acq_rel);
        ReleaseRaw(old);
        return *this;
    }
    T* Checked() const
    {
        T* p = Get();
        if (!p)
            QbFatalNullSPtr();
        return p;
    }
    static void AddRefRaw(T* p);
    static void ReleaseRaw(T* p);

    std::atomic<T*> m_p;
};

template <class T>
void SPtr<T>::AddRefRaw(T* p)
{
    CLCReferenceCounter::AddRef(p);
}

template <class T>
void SPtr<T>::ReleaseRaw(T* p)
{
    CLCReferenceCounter::Release(p);
}
