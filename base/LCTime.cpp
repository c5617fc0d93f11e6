// Time values and the tick counter.
#include "base/LCTime.h"

#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace
{
// Rounds down where `/` rounds toward zero: -1 / 1000 is 0 with remainder -1, so the result
// becomes -1. Times before 1970 thus fall into the second or day that contains them.
int64_t FloorDiv(int64_t a, int64_t b)
{
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, int m, int d)
{
    // Years are counted from March, which puts the leap day last; January and February belong to
    // the year before.
    y -= m <= 2;
    const int64_t era = FloorDiv(y, 400);
    const int64_t yoe = y - era * 400;
    // Day of the March-based year: 1 March gives 0 and 1 January gives 306. For 1970-01-01 the era
    // is 4, yoe 369 and doe 135080, and 4 * 146097 + 135080 - 719468 is 0.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil, using the same March-based years and 146097-day eras.
void CivilFromDays(int64_t z, int& y, int& m, int& d)
{
    z += 719468;
    const int64_t era = FloorDiv(z, 146097);
    const int64_t doe = z - era * 146097;
    // Takes the leap days out before dividing by 365. The last term matters on the era's final day
    // only: 146096 would otherwise give year 400 instead of 399.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    // Month 0 is March, so 10 and 11 are January and February, which the next line moves into the
    // following calendar year.
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

// A wall-clock time and a steady-clock reading taken one right after the other, so that later
// steady readings can be turned into wall-clock times.
struct TimeBase
{
    int64_t baseFileTime;
    std::chrono::steady_clock::time_point baseCounter;
    TimeBase()
    {
        baseFileTime = GetSystemFileTime();
        baseCounter = std::chrono::steady_clock::now();
    }
};

const TimeBase& GetTimeBase()
{
    // Made once, at the first use. Later changes of the system clock therefore do not move the
    // times GetPreciseSystemTime returns.
    static const TimeBase base;
    return base;
}
} // namespace

void CLCTime::SetNow()
{
    auto now = std::chrono::system_clock::now();
    SetFromUnixMs(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count());
}

void CLCTime::SetFromUnixMs(int64_t ms)
{
    std::time_t secs = static_cast<std::time_t>(FloorDiv(ms, 1000));
    // Within 0 to 999 also before 1970, because the seconds were rounded down: -1 ms gives second
    // -1 and 999 here.
    int millis = static_cast<int>(ms - static_cast<int64_t>(secs) * 1000);
    std::tm tmv{};
    if (!localtime_r(&secs, &tmv))
    {
        *this = CLCTime();
        return;
    }
    year = static_cast<uint16_t>(tmv.tm_year + 1900);
    // tm_mon starts at 0. A converted time so has a month of at least 1, and FormatLogTimeStampAt
    // takes month 0 as the sign of a failed conversion.
    month = static_cast<uint8_t>(tmv.tm_mon + 1);
    day = static_cast<uint8_t>(tmv.tm_mday);
    hour = static_cast<uint8_t>(tmv.tm_hour);
    minute = static_cast<uint8_t>(tmv.tm_min);
    second = static_cast<uint8_t>(tmv.tm_sec);
    hundredths = static_cast<uint8_t>(millis / 10);
}

int FormatLogTimeStamp(const CLCTime& t, char* out, size_t size)
{
    return std::snprintf(out, size, "%02d.%02d.%02d_%02d.%02d.%02d.%02d", t.year, t.month, t.day, t.hour, t.minute,
                         t.second, t.hundredths);
}

std::string FormatLogTimeStamp(const CLCTime& t)
{
    char buf[64];
    int n = FormatLogTimeStamp(t, buf, sizeof buf);
    return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

std::string CurrentLogTimeStamp()
{
    CLCTime t;
    t.SetNow();
    return FormatLogTimeStamp(t);
}

int FormatLogTimeStampAt(int64_t unixMs, char* out, size_t size)
{
    // The stamp of the second without its hundredths (the last two digits).
    thread_local int64_t cachedSecond = INT64_MIN;
    // Stamps within one second differ only in their last two digits, so the local time conversion
    // is done once per second and thread. Being thread_local, the cache needs no lock.
    thread_local char cachedPrefix[32];
    thread_local int cachedLength = 0;
    thread_local bool cachedValid = false;
    const int64_t second = FloorDiv(unixMs, 1000);
    if (second != cachedSecond)
    {
        CLCTime t;
        t.SetFromUnixMs(second * 1000);
        // At least 20 characters: every field has two digits or more.
        cachedLength = FormatLogTimeStamp(t, cachedPrefix, sizeof cachedPrefix) - 2;
        // A time the C library cannot convert leaves every field 0.
        cachedValid = t.month != 0;
        cachedSecond = second;
    }
    // Room for two digits and the terminator: a four-digit year has a prefix of 20 and needs 23
    // bytes. A smaller buffer goes through snprintf, which cuts the text to fit and returns the
    // full length.
    if (size < static_cast<size_t>(cachedLength) + 3)
    {
        CLCTime t;
        t.SetFromUnixMs(unixMs);
        return FormatLogTimeStamp(t, out, size);
    }
    // For 1234567 ms the second is 1234, the remainder 567 and the hundredths 56.
    const int hundredths = cachedValid ? static_cast<int>(unixMs - second * 1000) / 10 : 0;
    std::memcpy(out, cachedPrefix, static_cast<size_t>(cachedLength));
    out[cachedLength] = static_cast<char>('0' + hundredths / 10);
    out[cachedLength + 1] = static_cast<char>('0' + hundredths % 10);
    out[cachedLength + 2] = 0;
    return cachedLength + 2;
}

int FormatCurrentLogTimeStamp(char* out, size_t size)
{
    const auto now = std::chrono::system_clock::now();
    return FormatLogTimeStampAt(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count(), out, size);
}

uint32_t GetSystemTick32()
{
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now().time_since_epoch())
                  .count();
    // Keeps the low 32 bits, so the value wraps to 0 about every 49.7 days.
    return static_cast<uint32_t>(ms);
}

CTickCounter::CTickCounter() : CTickCounter(&GetSystemTick32) {}

CTickCounter::CTickCounter(TickSource source) : m_source(std::move(source)), m_last(m_source()), m_wraps(0) {}

uint64_t CTickCounter::Get()
{
    // The source is read under the lock too. Otherwise a thread could store an older reading after
    // a newer one, and that would count as a wrap.
    std::scoped_lock lock(m_lock);
    uint32_t now = m_source();
    // A smaller reading means one wrap: 5 after 0xFFFFFFF0 returns 0x100000005 if it is the first.
    // Get must be called at least once per wrap period, or a wrap goes unnoticed.
    if (now < m_last)
        ++m_wraps;
    m_last = now;
    return (static_cast<uint64_t>(m_wraps) << 32) | now;
}

CTickCounter& CTickCounter::Instance()
{
    static CTickCounter counter;
    return counter;
}

int64_t GetSystemFileTime()
{
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    return kFileTimeUnixEpoch + FloorDiv(ns, 100);
}

int64_t GetPreciseSystemTime()
{
    const TimeBase& base = GetTimeBase();
    // The steady clock counts nanoseconds, so whole seconds and the
    // remainder scale without rounding drift.
    int64_t delta = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                                        base.baseCounter)
                        .count();
    constexpr int64_t freq = 1000000000LL;
    // Whole seconds and the rest are scaled apart because delta * kFileTimePerSecond would
    // overflow 64 bits after about 15 minutes.
    return base.baseFileTime + (delta / freq) * kFileTimePerSecond + ((delta % freq) * kFileTimePerSecond) / freq;
}

int64_t SecondsTo100ns(double seconds)
{
    // The cast drops the fraction toward zero; `seconds` must be a number whose product fits 64
    // bits.
    return static_cast<int64_t>(seconds * static_cast<double>(kFileTimePerSecond));
}

int64_t UnixTimeToFileTime(int64_t unixSeconds)
{
    return unixSeconds * kFileTimePerSecond + kFileTimeUnixEpoch;
}

int64_t FileTimeToUnixTime(int64_t fileTime)
{
    // The epoch is a whole number of seconds, so it is taken off after the
    // division: a time read from a damaged file near either end of the
    // range cannot overflow.
    static_assert(kFileTimeUnixEpoch % kFileTimePerSecond == 0);
    return FloorDiv(fileTime, kFileTimePerSecond) - kFileTimeUnixEpoch / kFileTimePerSecond;
}

int64_t MakeUnixTime(int year, int month, int day, int hour, int minute, int second)
{
    int64_t days = DaysFromCivil(year, month, day);
    // The fields are taken as UTC. Hours, minutes and seconds simply add up, so hour 24 gives
    // midnight of the next day.
    return ((days * 24 + hour) * 60 + minute) * 60 + second;
}

int64_t MakeFileTime(uint32_t low, uint32_t high)
{
    // Widened before the shift, since shifting a 32-bit value by 32 is undefined.
    return static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low);
}

int64_t FileTimeUtcToLocal(int64_t fileTime)
{
    std::time_t s = static_cast<std::time_t>(FileTimeToUnixTime(fileTime));
    std::tm tmv{};
    // The offset is the one in force at that time, not now, so daylight saving follows the date
    // converted.
    const int64_t offset = localtime_r(&s, &tmv) ? static_cast<int64_t>(tmv.tm_gmtoff) * kFileTimePerSecond
                                                 : -kFileTimePerSecond;
    int64_t local = 0;
    // A sum outside the 64-bit range is held at the end it ran over, which the sign of the offset
    // tells.
    if (__builtin_add_overflow(fileTime, offset, &local))
        return offset < 0 ? INT64_MIN : INT64_MAX;
    return local;
}

uint32_t TickDifference(uint32_t a, uint32_t b)
{
    // Unsigned subtraction stays right across one wrap: 5 - 0xFFFFFFF0 is 21.
    return a - b;
}

CivilTime FileTimeToCivil(int64_t fileTime)
{
    int64_t secs = FileTimeToUnixTime(fileTime);
    // Brought into the positive range to match the rounded-down seconds: a fileTime of -1 belongs
    // to the second before 0 and gives millisecond 999.
    int64_t rem = fileTime % kFileTimePerSecond;
    if (rem < 0)
        rem += kFileTimePerSecond;
    // Rounding down keeps the second of the day within 0 to 86399, also for days before 1970.
    int64_t days = FloorDiv(secs, 86400);
    int64_t sod = secs - days * 86400;
    CivilTime c{};
    CivilFromDays(days, c.year, c.month, c.day);
    c.hour = static_cast<int>(sod / 3600);
    c.minute = static_cast<int>(sod / 60 % 60);
    c.second = static_cast<int>(sod % 60);
    c.millisecond = static_cast<int>(rem / 10000);
    return c;
}
