// Time values. The time base of storage, readers, playback and export is a
// signed 64-bit count of 100 ns units since 1601-01-01 UTC ("file time").
// Unix time is seconds since 1970 as a signed 64-bit number: no 2038 wrap,
// and times before 1970 convert both ways.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

constexpr int64_t kFileTimeUnixEpoch = 116444736000000000LL; // 1970-01-01 in file time
constexpr int64_t kFileTimePerSecond = 10000000LL;

// Local date and time to hundredths of a second: the stamp of log lines.
class CLCTime
{
public:
    CLCTime() = default;
    virtual ~CLCTime() = default;

    void SetNow();
    // Fills the fields from a Unix time in milliseconds, local zone.
    void SetFromUnixMs(int64_t ms);

    uint8_t day = 0;
    uint8_t month = 0;
    uint16_t year = 0;
    uint8_t hundredths = 0;
    uint8_t second = 0;
    uint8_t minute = 0;
    uint8_t hour = 0;
};

// "%02d.%02d.%02d_%02d.%02d.%02d.%02d": year, month, day, hour, minute,
// second, hundredths (22 characters for four-digit years). Writes into
// `out` (at least 32 bytes) and returns the length.
int FormatLogTimeStamp(const CLCTime& t, char* out, size_t size);
std::string FormatLogTimeStamp(const CLCTime& t);
std::string CurrentLogTimeStamp();
// The stamp of a Unix time in milliseconds, local zone, exactly as
// SetFromUnixMs and FormatLogTimeStamp make it; the local date and time are
// worked out once per second and thread, since a logger stamps every line
// (a change of zone shows from the next second on).
// Writes into `out` (at least 32 bytes) and returns the length.
int FormatLogTimeStampAt(int64_t unixMs, char* out, size_t size);
int FormatCurrentLogTimeStamp(char* out, size_t size);

// One process-wide 64-bit millisecond tick that keeps rising across the
// wrap of the 32-bit system tick.
class CTickCounter
{
public:
    using TickSource = std::function<uint32_t()>;
    CTickCounter();
    // For tests: a source of 32-bit ticks in place of the system's.
    explicit CTickCounter(TickSource source);
    virtual ~CTickCounter() = default;

    uint64_t Get();

    static CTickCounter& Instance();

private:
    TickSource m_source;
    std::mutex m_lock;
    uint32_t m_last;  // guarded by m_lock
    uint32_t m_wraps; // guarded by m_lock
};

// The 32-bit system tick: milliseconds of a monotonic clock.
uint32_t GetSystemTick32();

// Current UTC file time at 100 ns resolution, never going backwards.
int64_t GetPreciseSystemTime();
// Current UTC file time from the wall clock.
int64_t GetSystemFileTime();

int64_t SecondsTo100ns(double seconds);
int64_t UnixTimeToFileTime(int64_t unixSeconds);
// Floor division, so a file time before 1970 gives the right negative
// second.
int64_t FileTimeToUnixTime(int64_t fileTime);
// Civil UTC date and time to Unix time by the proleptic Gregorian calendar
// (year 0 is 1 BC), valid for any `int` year: day numbers by Howard
// Hinnant's days_from_civil, which counts whole 400-year eras of 146097
// days.
int64_t MakeUnixTime(int year, int month, int day, int hour, int minute, int second);
int64_t MakeFileTime(uint32_t low, uint32_t high);
// UTC file time to local file time by the C library's zone rules.
int64_t FileTimeUtcToLocal(int64_t fileTime);
// a - b modulo 2^32: time between two 32-bit millisecond ticks.
uint32_t TickDifference(uint32_t a, uint32_t b);

// Broken-down civil time of a file time (UTC or local as given).
struct CivilTime
{
    int year, month, day, hour, minute, second, millisecond;
};
CivilTime FileTimeToCivil(int64_t fileTime);
