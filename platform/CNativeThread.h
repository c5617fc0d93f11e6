// A joinable POSIX thread that can be started with a stack size of its own.
// The standard thread class has no stack size, and changing the process's
// default thread attributes would race with threads other code starts.
#pragma once

#include <cstddef>
#include <functional>
#include <pthread.h>

class CNativeThread
{
public:
    CNativeThread() = default;
    ~CNativeThread();
    CNativeThread(CNativeThread&& other) noexcept;
    CNativeThread& operator=(CNativeThread&& other) noexcept;
    CNativeThread(const CNativeThread&) = delete;
    CNativeThread& operator=(const CNativeThread&) = delete;

    // stackSize 0: the system's default. False when the thread could not be
    // created.
    bool Start(std::function<void()> body, size_t stackSize);
    bool Joinable() const { return m_started; }
    void Join();
    void Detach();
    pthread_t Handle() const { return m_handle; }
    // The kernel keeps 15 characters.
    void SetName(const char* name);

private:
    pthread_t m_handle{};
    bool m_started = false;
};
