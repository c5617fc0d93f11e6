// Allocation wrappers over mmap and the C heap.
#include "storage/CMemAllocWrapper.h"

#include "base/StringUtils.h"

#include <cstdlib>
#include <sys/mman.h>

// Without a callback the error goes unreported. The text is a local string, valid only during the
// call, so a callback that wants to keep it must copy it.
void CMemAllocWrapperBase::ReportError(const char* description, size_t size) const
{
    if (!m_callback)
        return;
    const std::string text =
        description ? StringFormat("Memory allocation error! size=%zu, description='%s'", size, description)
                    : StringFormat("Memory allocation error! size=%zu", size);
    m_callback->OnMemAllocError(text.c_str());
}

void CMemAllocWrapperBase::CheckLimit(const char* what, size_t size, const char* file, int line) const
{
    // A limit of 0 turns the check off. With the default, 50000000 bytes pass and 50000001 are
    // reported; Alloc carries on either way.
    if (m_limit == 0 || size <= m_limit)
        return;
    const std::string text = file ? StringFormat("%s(limit_exceeded),%s,%d", what, file, line)
                                  : StringFormat("%s(limit_exceeded),%d", what, line);
    ReportError(text.c_str(), size);
}

void CMemAllocWrapperBase::ReportFailure(const char* what, size_t size, const char* file, int line) const
{
    const std::string text =
        file ? StringFormat("%s,%s,%d", what, file, line) : StringFormat("%s,%d", what, line);
    ReportError(text.c_str(), size);
}

void* CVAMemAllocWrapper::Alloc(size_t size, const char* file, int line) const
{
    CheckLimit("VirtualAlloc", size, file, line);
    // mmap refuses a length of 0, so such a request skips the call and is reported as a failure.
    void* p = size ? mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) : MAP_FAILED;
    if (p == MAP_FAILED)
    {
        ReportFailure("VirtualAlloc", size, file, line);
        return nullptr;
    }
    return p;
}

void CVAMemAllocWrapper::Free(void* p, size_t size) const
{
    // The size must be the one given to Alloc, or part of the mapping stays behind.
    if (p && size)
        munmap(p, size);
}

void* CMallocMemAllocWrapper::Alloc(size_t size, const char* file, int line) const
{
    CheckLimit("malloc", size, file, line);
    // malloc(0) may return null without having failed; asking for one byte makes null mean failure
    // only.
    void* p = std::malloc(size ? size : 1);
    if (!p)
    {
        ReportFailure("malloc", size, file, line);
        return nullptr;
    }
    return p;
}

void CMallocMemAllocWrapper::Free(void* p, size_t) const
{
    std::free(p);
}
