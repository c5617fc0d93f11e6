// Time conversions, checked against the date tool, and the tick counter.
#include "base/LCTime.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>

// Takes each date from civil fields to Unix seconds, on to file time in units of 100 ns, and back
// to civil fields, with the date tool as the independent reference for the seconds.
TEST(LCTime, ConversionsAgreeWithDate)
{
    struct Case
    {
        const char* name;
        int y, mo, d, h, mi, s;
    };
    const Case cases[] = {
        {"file time origin", 1601, 1, 1, 0, 0, 0}, {"before 1970", 1969, 12, 31, 23, 59, 59},
        {"unix origin", 1970, 1, 1, 0, 0, 0},      {"leap day 2000", 2000, 2, 29, 12, 0, 0},
        {"2038 limit", 2038, 1, 19, 3, 14, 7},     {"past 2038", 2038, 1, 19, 3, 14, 8},
        {"2100 not leap", 2100, 3, 1, 0, 0, 0},    {"leap day 2024", 2024, 2, 29, 23, 59, 59},
        {"year 0 (1 BC)", 0, 3, 1, 0, 0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        char iso[64];
        // The year is padded to four digits, so year 0 reaches the tool as 0000.
        std::snprintf(iso, sizeof iso, "%04d-%02d-%02d %02d:%02d:%02d UTC", c.y, c.mo, c.d, c.h, c.mi, c.s);
        int status = 0;
        std::string out = RunCommand(std::string("date -u -d '") + iso + "' +%s", &status);
        ASSERT_EQ(status, 0);
        int64_t expected = std::strtoll(out.c_str(), nullptr, 10);
        int64_t unixTime = MakeUnixTime(c.y, c.mo, c.d, c.h, c.mi, c.s);
        EXPECT_EQ(unixTime, expected);
        int64_t ft = UnixTimeToFileTime(unixTime);
        EXPECT_EQ(FileTimeToUnixTime(ft), unixTime);
        // One second is 10000000 units, so adding 9999999 gives the last unit that still belongs
        // to it.
        EXPECT_EQ(FileTimeToUnixTime(ft + 9999999), unixTime); // within the same second
        CivilTime civil = FileTimeToCivil(ft);
        EXPECT_EQ(civil.year, c.y);
        EXPECT_EQ(civil.month, c.mo);
        EXPECT_EQ(civil.day, c.d);
        EXPECT_EQ(civil.hour, c.h);
        EXPECT_EQ(civil.second, c.s);
    }
    // The 11644473600 seconds from 1601 to 1970, times 10000000.
    EXPECT_EQ(UnixTimeToFileTime(0), 116444736000000000LL);
    // Times read from damaged files reach both ends of the range: they
    // convert without overflow (UBSan checks) and stay ordered.
    EXPECT_EQ(FileTimeToUnixTime(INT64_MIN), INT64_MIN / 10000000 - 1 - 11644473600LL);
    EXPECT_EQ(FileTimeToUnixTime(INT64_MAX), INT64_MAX / 10000000 - 11644473600LL);
    // Division rounds down, not toward zero: one unit before 1601 belongs to second -1, and -1 -
    // 11644473600 is -11644473601.
    EXPECT_EQ(FileTimeToUnixTime(-1), -11644473601LL);
    EXPECT_LE(FileTimeUtcToLocal(INT64_MIN + 1), FileTimeUtcToLocal(0));
    EXPECT_GE(FileTimeUtcToLocal(INT64_MAX - 1), FileTimeUtcToLocal(0));
    // Milliseconds count up from the start of the second even for negative times: 10000000 -
    // 4775808 = 5224192 units, which is 522 ms. At the other end, 4775807 units give 477 ms.
    EXPECT_EQ(FileTimeToCivil(INT64_MIN).millisecond, 522); // ...4775808 in 100 ns
    EXPECT_EQ(FileTimeToCivil(INT64_MAX).millisecond, 477);
    EXPECT_EQ(UnixTimeToFileTime(-11644473600LL), 0);
    EXPECT_EQ(MakeUnixTime(2038, 1, 19, 3, 14, 7), 2147483647LL);
    EXPECT_EQ(MakeUnixTime(2028, 2, 29, 0, 0, 0) - MakeUnixTime(2028, 2, 28, 0, 0, 0), 86400);
}

// Beyond what the date tool reads, back past 4800 BC, the calendar repeats
// every 400 years of 146097 days, and a date reads back as itself.
TEST(LCTime, FourHundredYearCyclesBeforeTheCommonEra)
{
    const int64_t leapDay2000 = MakeUnixTime(2000, 2, 29, 12, 0, 0);
    for (int cycles : {5, 13, 20, 50})
    {
        SCOPED_TRACE(cycles);
        // Gives the years 0, -3200, -6000 and -18000. All are divisible by 400 and so leap years,
        // which is why 29 February exists in each.
        const int year = 2000 - 400 * cycles;
        const int64_t unixTime = MakeUnixTime(year, 2, 29, 12, 0, 0);
        // The LL suffix keeps the product in 64 bits; fifty cycles are 631139040000 seconds, far
        // beyond 32 bits.
        EXPECT_EQ(unixTime, leapDay2000 - cycles * 146097LL * 86400);
        const CivilTime civil = FileTimeToCivil(UnixTimeToFileTime(unixTime));
        EXPECT_EQ(civil.year, year);
        EXPECT_EQ(civil.month, 2);
        EXPECT_EQ(civil.day, 29);
        EXPECT_EQ(civil.hour, 12);
    }
}

TEST(LCTime, TickCounterRisesAcrossTheWrap)
{
    // The first value stands twice, which leaves room for one extra read of the source before the
    // first result. From 0xFFFFFFF0 to 16 is 32 ticks across the wrap, so the 64-bit count goes on
    // to 0x100000010, and 20 adds 4 more.
    uint32_t ticks[] = {0xFFFFFFF0u, 0xFFFFFFF0u, 16u, 20u};
    size_t i = 0;
    // Once the list is used up, further reads keep returning the last value, so the index never
    // runs past the end.
    CTickCounter counter([&] { return ticks[i < 3 ? i++ : 3]; });
    EXPECT_EQ(counter.Get(), 0xFFFFFFF0ull);
    EXPECT_EQ(counter.Get(), 0x100000010ull);
    EXPECT_EQ(counter.Get(), 0x100000014ull);
    // Unsigned subtraction wraps: 0xFFFFFFFB lies 5 before zero, so the distance to 5 is 10.
    EXPECT_EQ(TickDifference(5, 0xFFFFFFFBu), 10u);
}

TEST(LCTime, PreciseTimeNeverGoesBack)
{
    int64_t previous = GetPreciseSystemTime();
    for (int i = 0; i < 10000; ++i)
    {
        int64_t now = GetPreciseSystemTime();
        // Equal readings are allowed, since two calls may fall within the same clock step.
        ASSERT_GE(now, previous);
        previous = now;
    }
    EXPECT_LT(std::llabs(GetPreciseSystemTime() - GetSystemFileTime()), 10 * kFileTimePerSecond);
    EXPECT_EQ(SecondsTo100ns(1.5), 15000000);
    // This is -1.9 units, and the fraction is cut off toward zero, giving -1 rather than -2.
    EXPECT_EQ(SecondsTo100ns(-0.00000019), -1);
}

TEST(LCTime, LogStampFormat)
{
    CLCTime t;
    t.year = 2026;
    t.month = 12;
    t.day = 15;
    t.hour = 5;
    t.minute = 26;
    t.second = 6;
    t.hundredths = 42;
    EXPECT_EQ(FormatLogTimeStamp(t), "2026.12.15_05.26.06.42");
    // The stamp shows local time, so the zone is fixed to UTC to make the expected text hold on
    // any machine; tzset makes the C library take up the new value.
    setenv("TZ", "UTC", 1);
    tzset();
    CLCTime fromMs;
    // 429 ms becomes 42 hundredths, the last digit being dropped.
    fromMs.SetFromUnixMs(MakeUnixTime(2026, 12, 15, 5, 26, 6) * 1000 + 429);
    EXPECT_EQ(FormatLogTimeStamp(fromMs), "2026.12.15_05.26.06.42");
}

// The stamp a logger makes per line, from the second it worked out last,
// equals the stamp made from scratch, across second and hundredth edges,
// times before 1970 and a daylight-saving change, in either direction.
TEST(LCTime, CachedLogStampEqualsTheStampMadeFromScratch)
{
    const char* zones[] = {"UTC", "Europe/Berlin"};
    // 2026-03-29 01:00 UTC: Berlin moves from 02:00 to 03:00.
    const int64_t change = MakeUnixTime(2026, 3, 29, 1, 0, 0) * 1000;
    // Neighbours such as 999 and 1000, or 1009 and 1010, sit on either side of a second or
    // hundredth edge. The final entry returns to an earlier second, so a stamp kept from the one
    // after it must not be reused.
    const int64_t times[] = {0,          -1,         -999,           -1000,        -1001,
                             999,        1000,       1009,           1010,         1999,
                             change - 1, change,     change + 10,    change - 1000, 1765776366429,
                             1765776366999, 1765776367000, 1765776366429};
    for (const char* zone : zones)
    {
        SCOPED_TRACE(zone);
        setenv("TZ", zone, 1);
        tzset();
        // A new zone shows from the next second stamped on.
        char other[32];
        // None of the listed times falls in this second, so stamping it displaces whatever was
        // worked out under the previous zone.
        FormatLogTimeStampAt(123456789000, other, sizeof other);
        for (int pass = 0; pass < 2; ++pass)
        {
            for (size_t i = 0; i < std::size(times); ++i)
            {
                // The second pass walks the list backwards, so each edge is also crossed in the
                // other direction.
                const int64_t ms = times[pass == 0 ? i : std::size(times) - 1 - i];
                SCOPED_TRACE(ms);
                CLCTime t;
                t.SetFromUnixMs(ms);
                char cached[32];
                const int n = FormatLogTimeStampAt(ms, cached, sizeof cached);
                EXPECT_EQ(std::string(cached, static_cast<size_t>(n)), FormatLogTimeStamp(t));
            }
        }
    }
    char now[32];
    EXPECT_EQ(FormatCurrentLogTimeStamp(now, sizeof now), 22);
}
