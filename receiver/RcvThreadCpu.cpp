/*
 * Finds a codec's threads by comparing the process's thread list before and after the open, then
 * sums their CPU clocks. The two calls must surround the same open: without the first, every
 * thread with the caller's name would be counted, the caller included.
 */
#include "receiver/RcvThreadCpu.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <dirent.h>
#include <sys/prctl.h>
#include <time.h>

namespace
{
std::vector<pid_t> ThreadIds()
{
    std::vector<pid_t> ids;
    DIR* dir = ::opendir("/proc/self/task");
    if (dir == nullptr)
        return ids;
    while (const dirent* entry = ::readdir(dir))
    {
        // The entries "." and ".." parse as 0 and are skipped.
        const long id = std::strtol(entry->d_name, nullptr, 10);
        if (id > 0)
            ids.push_back(static_cast<pid_t>(id));
    }
    ::closedir(dir);
    // AfterOpen's binary search needs this order.
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Empty when the thread has already ended and its file cannot be opened.
std::string ThreadName(pid_t id)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/comm", static_cast<int>(id));
    std::FILE* file = std::fopen(path, "re");
    if (file == nullptr)
        return {};
    char name[32] = {};
    const bool read = std::fgets(name, sizeof name, file) != nullptr;
    std::fclose(file);
    std::string text = read ? name : "";
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// The CPU-time clock of another thread of this process, as
// pthread_getcpuclockid makes it from the thread's id.
clockid_t ThreadClock(pid_t id)
{
    // For id 5: ~5 is -6, shifted to -48, and with 6 set it gives -42.
    return static_cast<clockid_t>((~static_cast<unsigned>(id) << 3) | 6u);
}
} // namespace

void CRcvCodecThreads::BeforeOpen()
{
    m_before = ThreadIds();
}

void CRcvCodecThreads::AfterOpen()
{
    char own[32] = {};
    ::prctl(PR_GET_NAME, own, 0, 0, 0);
    for (pid_t id : ThreadIds())
        if (!std::binary_search(m_before.begin(), m_before.end(), id) && ThreadName(id) == own)
            m_threads.push_back(Thread{ThreadClock(id)});
    m_before.clear();
}

int64_t CRcvCodecThreads::CpuUs()
{
    int64_t sum = 0;
    for (Thread& t : m_threads)
    {
        timespec ts{};
        // 2 s and 500000 ns give 2000500.
        if (::clock_gettime(t.m_clock, &ts) == 0)
            t.m_lastUs = static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
        sum += t.m_lastUs;
    }
    return sum;
}
