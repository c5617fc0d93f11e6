// The wall clock of the RTCP reports: the time of day at start plus the
// time elapsed on a monotonic clock since, so that reports keep a steady
// pace when the system clock is set.
#pragma once

#include <cstdint>

// Takes the start; true (a monotonic clock is always there).
bool HrClockInit();
// Seconds (64 bits, so they never wrap) and microseconds (below
// 1,000,000) since 1970; starts the clock when nobody did.
void HrGetTimeOfDay(int64_t* seconds, int64_t* microseconds);
