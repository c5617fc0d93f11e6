// POSIX threads with their own stack size.
#include "platform/CNativeThread.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

namespace
{
// Instrumented builds use several times the stack of a plain build.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t kStackFactor = 4;
#else
constexpr size_t kStackFactor = 1;
#endif

// Has the signature pthread_create asks for, and takes ownership of the heap-allocated body that
// Start passes.
void* Trampoline(void* arg)
{
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
    (*body)();
    return nullptr;
}
} // namespace

CNativeThread::~CNativeThread()
{
    // A thread still joinable here would be lost; the owner joins or
    // detaches it first, so this only guards against an abort.
    if (m_started)
        pthread_detach(m_handle);
}

// The source's flag is cleared, so only the new object joins or detaches the thread.
CNativeThread::CNativeThread(CNativeThread&& other) noexcept
    : m_handle(other.m_handle), m_started(std::exchange(other.m_started, false))
{
}

CNativeThread& CNativeThread::operator=(CNativeThread&& other) noexcept
{
    if (this != &other)
    {
        // A thread still held here is detached, not joined: it runs on without an owner.
        if (m_started)
            pthread_detach(m_handle);
        m_handle = other.m_handle;
        m_started = std::exchange(other.m_started, false);
    }
    return *this;
}

bool CNativeThread::Start(std::function<void()> body, size_t stackSize)
{
    if (m_started)
        return false;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return false;
    // The factor is applied first, then the result is raised to PTHREAD_STACK_MIN, since the
    // system refuses smaller stacks.
    if (stackSize != 0)
        pthread_attr_setstacksize(&attr, std::max<size_t>(stackSize * kStackFactor, PTHREAD_STACK_MIN));
    // The body lives on the heap because the new thread may begin after Start has returned.
    // Trampoline frees it; when no thread was created, Start does.
    auto* arg = new std::function<void()>(std::move(body));
    int rc = pthread_create(&m_handle, &attr, &Trampoline, arg);
    pthread_attr_destroy(&attr);
    if (rc != 0)
    {
        delete arg;
        return false;
    }
    m_started = true;
    return true;
}

void CNativeThread::Join()
{
    if (m_started)
    {
        pthread_join(m_handle, nullptr);
        // A thread may be joined only once; the cleared flag makes a second call do nothing.
        m_started = false;
    }
}

void CNativeThread::Detach()
{
    if (m_started)
    {
        pthread_detach(m_handle);
        m_started = false;
    }
}

void CNativeThread::SetName(const char* name)
{
    if (!m_started || !name)
        return;
    // pthread_setname_np refuses names over 15 characters instead of cutting them, so a
    // 20-character name is cut here.
    char shortName[16] = {};
    std::memcpy(shortName, name, std::min(std::strlen(name), sizeof shortName - 1));
    pthread_setname_np(m_handle, shortName);
}
