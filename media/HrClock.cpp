// Wall clock paced by the monotonic clock.
#include "media/HrClock.h"

#include <chrono>
#include <mutex>

namespace
{
// Gives the time of day as one wall-clock reading plus the steady time elapsed since. HrClockInit
// retakes that start on each call, HrGetTimeOfDay only when none was taken; both hold g_lock
// around TakeStart, which does not lock itself.
struct Start
{
    std::chrono::system_clock::time_point wall;
    std::chrono::steady_clock::time_point steady;
    bool taken = false;
};

std::mutex g_lock; // guards g_start
Start g_start;     // guarded by g_lock

void TakeStart()
{
    g_start.wall = std::chrono::system_clock::now();
    g_start.steady = std::chrono::steady_clock::now();
    g_start.taken = true;
}
} // namespace

bool HrClockInit()
{
    std::scoped_lock lock(g_lock);
    TakeStart();
    return true;
}

void HrGetTimeOfDay(int64_t* seconds, int64_t* microseconds)
{
    using namespace std::chrono;
    system_clock::time_point now;
    {
        std::scoped_lock lock(g_lock);
        if (!g_start.taken)
            TakeStart();
        now = g_start.wall + duration_cast<system_clock::duration>(steady_clock::now() - g_start.steady);
    }
    const int64_t us = duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    *seconds = us / 1000000;
    *microseconds = us % 1000000;
    // Division truncates toward zero, so a time before 1970 leaves a negative remainder: -1 us
    // gives 0 and -1, corrected to -1 s and 999999 us.
    if (*microseconds < 0)
    {
        *microseconds += 1000000;
        *seconds -= 1;
    }
}
