// Manual-reset events over eventfd.
#include "platform/CEvent.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

// Keeps a flag and an eventfd counter in step, so that threads can test the one and poll the
// other. Set writes 1 only when the flag goes up, and Reset drains the counter only when it goes
// down, both under the lock. WaitAny sleeps on the descriptors but decides by the flags, and Wait
// is WaitAny for one event.
CEvent::CEvent(bool initiallySet) : m_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), m_set(false)
{
    if (initiallySet)
        Set();
}

CEvent::~CEvent()
{
    if (m_fd >= 0)
        close(m_fd);
}

bool CEvent::IsSet() const
{
    std::scoped_lock lock(m_lock);
    return m_set;
}

void CEvent::Set()
{
    std::scoped_lock lock(m_lock);
    if (m_set)
        return;
    m_set = true;
    uint64_t one = 1;
    ssize_t r;
    do
        r = write(m_fd, &one, sizeof one);
    while (r < 0 && errno == EINTR);
}

void CEvent::Reset()
{
    std::scoped_lock lock(m_lock);
    if (!m_set)
        return;
    m_set = false;
    uint64_t v;
    ssize_t r;
    do
        r = read(m_fd, &v, sizeof v);
    while (r < 0 && errno == EINTR);
}

bool CEvent::Wait(int ms) const
{
    const CEvent* self = this;
    return WaitAny(&self, 1, ms) == 0;
}

int CEvent::WaitAny(const CEvent* const* events, size_t count, int ms)
{
    std::vector<pollfd> fds(count);
    for (size_t i = 0; i < count; ++i)
        fds[i] = pollfd{events[i]->m_fd, POLLIN, 0};
    using clock = std::chrono::steady_clock;
    // The deadline is fixed once, so waiting again after a signal or an early reset uses up the
    // same time instead of starting it afresh.
    const auto deadline = clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
    for (;;)
    {
        // The flags are tested before polling, so an event already set is found even with ms 0,
        // and the lowest index wins.
        for (size_t i = 0; i < count; ++i)
            if (events[i]->IsSet())
                return static_cast<int>(i);
        int timeout = -1;
        if (ms >= 0)
        {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
            if (left < 0)
                left = 0;
            timeout = static_cast<int>(left);
        }
        int r = poll(fds.data(), fds.size(), timeout);
        if (r < 0 && errno == EINTR)
            continue;
        if (r > 0)
        {
            for (size_t i = 0; i < count; ++i)
                if ((fds[i].revents & POLLIN) && events[i]->IsSet())
                    return static_cast<int>(i);
            // Readable but reset meanwhile: wait again for the time left.
            continue;
        }
        if (r == 0 && ms >= 0)
        {
            // An event may have been set just after poll timed out, so the flags get a last look.
            for (size_t i = 0; i < count; ++i)
                if (events[i]->IsSet())
                    return static_cast<int>(i);
            return -1;
        }
    }
}
