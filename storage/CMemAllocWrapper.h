// Allocation wrappers for the large buffers of the loop file system and the
// client byte stream: they report a request above a size limit (and still
// try it) and a failed allocation through a callback.
#pragma once

#include <cstddef>
#include <cstdint>

// Receives the failure texts of an allocation wrapper; may be called from
// any thread that allocates.
class CMemAllocWrapperCallback
{
public:
    virtual ~CMemAllocWrapperCallback() = default;
    virtual void OnMemAllocError(const char* text) = 0;
};

class CMemAllocWrapperBase
{
public:
    static constexpr size_t kDefaultLimit = 50000000;

    explicit CMemAllocWrapperBase(CMemAllocWrapperCallback* callback) : m_callback(callback) {}
    virtual ~CMemAllocWrapperBase() = default;

    // "Memory allocation error! size=%u, description='%s'", or without a
    // description "Memory allocation error! size=%u", to the callback.
    void ReportError(const char* description, size_t size) const;
    void SetLimit(size_t limit) { m_limit = limit; }
    size_t GetLimit() const { return m_limit; }

protected:
    // Reports "<what>(limit_exceeded),<file>,<line>" when a limit is set and
    // exceeded.
    void CheckLimit(const char* what, size_t size, const char* file, int line) const;
    void ReportFailure(const char* what, size_t size, const char* file, int line) const;

    CMemAllocWrapperCallback* m_callback; // not owned
    size_t m_limit = kDefaultLimit;
};

// Whole pages straight from the system (mmap), for buffers that must be
// page-aligned.
class CVAMemAllocWrapper : public CMemAllocWrapperBase
{
public:
    using CMemAllocWrapperBase::CMemAllocWrapperBase;
    // Null after reporting "VirtualAlloc,%s,%d" when the system refuses.
    void* Alloc(size_t size, const char* file = nullptr, int line = 0) const;
    void Free(void* p, size_t size) const;
};

class CMallocMemAllocWrapper : public CMemAllocWrapperBase
{
public:
    using CMemAllocWrapperBase::CMemAllocWrapperBase;
    // Null after reporting "malloc,%s,%d" when the heap refuses.
    void* Alloc(size_t size, const char* file = nullptr, int line = 0) const;
    void Free(void* p, size_t size) const;
};
