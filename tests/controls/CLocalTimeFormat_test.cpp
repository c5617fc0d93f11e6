// Locale pictures to strftime formats, and times formatted with them.
#include "controls/CLocalTimeFormat.h"

#include "tests/controls/ScopedTimeZone.h"

#include <gtest/gtest.h>

namespace
{
struct PictureCase
{
    const char* name;
    const char* picture;
    const char* format;
};

class PictureTest : public ::testing::TestWithParam<PictureCase>
{
};

TEST_P(PictureTest, Converts)
{
    const PictureCase& c = GetParam();
    EXPECT_EQ(CLocalTimeFormat::LocalePictureToStrftime(QString::fromUtf8(c.picture)),
              QString::fromUtf8(c.format));
}

// The length of a run of one letter picks the conversion: d gives %-d, dd %d, ddd %a and dddd %A.
// Runs with no meaning, such as yyy, ddddd or a single t, are copied as they are. Case separates M
// (month) from m (minute) and H (24 hours) from h (12 hours). Quotes are copied and do not shield
// their contents, so 'dd' becomes '%d', and a percent sign is passed on without doubling.
INSTANTIATE_TEST_SUITE_P(Pictures, PictureTest,
                         ::testing::Values(PictureCase{"Empty", "", ""},
                                           PictureCase{"GermanDateTime", "dd.MM.yyyy HH:mm:ss",
                                                       "%d.%m.%Y %H:%M:%S"},
                                           PictureCase{"UsDate", "M/d/yyyy", "%-m/%-d/%Y"},
                                           PictureCase{"TwelveHour", "h:mm:ss tt", "%-I:%M:%S %p"},
                                           PictureCase{"Names", "dddd, MMMM d, yy", "%A, %B %-d, %y"},
                                           PictureCase{"ShortNames", "ddd MMM", "%a %b"},
                                           PictureCase{"SingleDigits", "y H m s", "%-y %-H %-M %-S"},
                                           PictureCase{"LoneTStays", "t", "t"},
                                           PictureCase{"UnknownRunsStay", "yyy ddddd", "yyy ddddd"},
                                           PictureCase{"QuotesAndPercentStay", "'Of' d%", "'Of' %-d%"},
                                           PictureCase{"QuotedTextIsNotSpecial", "'dd'", "'%d'"},
                                           PictureCase{"CaseMatters", "D hh", "D %I"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LocalTimeFormat, JoinsDateAndTimeWithADash)
{
    const CLocalTimeFormat format(QStringLiteral("yyyy-MM-dd"), QStringLiteral("HH:mm:ss"));
    EXPECT_EQ(format.DateFormat(), QStringLiteral("%Y-%m-%d"));
    EXPECT_EQ(format.TimeFormat(), QStringLiteral("%H:%M:%S"));
    EXPECT_EQ(format.DateTimeFormat(), QStringLiteral("%Y-%m-%d - %H:%M:%S"));

    // An empty time picture leaves the separator in place, so the joined format ends in a dash and
    // a space.
    const CLocalTimeFormat noTime(QStringLiteral("dd/MM/yyyy"), QString());
    EXPECT_EQ(noTime.TimeFormat(), QString());
    EXPECT_EQ(noTime.DateTimeFormat(), QStringLiteral("%d/%m/%Y - "));
}

struct QtFormatCase
{
    const char* name;
    const char* qt;
    const char* picture;
};

class QtFormatTest : public ::testing::TestWithParam<QtFormatCase>
{
};

TEST_P(QtFormatTest, BecomesAPicture)
{
    const QtFormatCase& c = GetParam();
    EXPECT_EQ(CLocalTimeFormat::PictureFromQtFormat(QString::fromUtf8(c.qt)), QString::fromUtf8(c.picture));
}

// AP and ap both become tt. The zone mark t is dropped together with the space before it, but the
// t inside the quoted 'at' is kept.
INSTANTIATE_TEST_SUITE_P(QtFormats, QtFormatTest,
                         ::testing::Values(QtFormatCase{"UsTime", "h:mm:ss AP t", "h:mm:ss tt"},
                                           QtFormatCase{"LowerMarks", "h:mm ap", "h:mm tt"},
                                           QtFormatCase{"Zone24", "HH:mm:ss t", "HH:mm:ss"},
                                           QtFormatCase{"QuotedKept", "d 'at' MMM", "d 'at' MMM"},
                                           QtFormatCase{"Date", "dd.MM.yy", "dd.MM.yy"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Formatting under Central European time, whose summer time begins on the
// last Sunday of March at 02:00 and ends on the last Sunday of October at
// 03:00; the epoch values are the C library's own reading (date -u -d).
struct FormatCase
{
    const char* name;
    // Seconds since 1970 in 64 bits, because the cases go below zero and up to 4118119200, past
    // the 32-bit limit of 2147483647.
    int64_t time;
    const char* text;
};

class FormatTest : public ::testing::TestWithParam<FormatCase>
{
};

TEST_P(FormatTest, LocalTime)
{
    // The zone has to be set before the formatting and must last until it is done; otherwise the
    // text would depend on the machine's own zone.
    const ScopedTimeZone zone(kCentralEuropeTz);
    const CLocalTimeFormat format(QStringLiteral("dd.MM.yyyy"), QStringLiteral("HH:mm:ss"));
    EXPECT_EQ(format.FormatDateTime(GetParam().time), QString::fromUtf8(GetParam().text));
}

// 1238288399 and 1238288400 are one second apart, yet the clock goes from 01:59:59 to 03:00:00. In
// October, 1256430600 and 1256434200 are 3600 seconds apart and give the same text, because 02:30
// comes twice that night; the text alone does not identify the moment.
INSTANTIATE_TEST_SUITE_P(
    Times, FormatTest,
    ::testing::Values(FormatCase{"Epoch", 0, "01.01.1970 - 01:00:00"},
                      FormatCase{"Winter", 1237849190, "23.03.2009 - 23:59:50"},
                      FormatCase{"LastSecondOfWinterTime", 1238288399, "29.03.2009 - 01:59:59"},
                      FormatCase{"FirstSecondOfSummerTime", 1238288400, "29.03.2009 - 03:00:00"},
                      FormatCase{"SummerHourTwiceFirst", 1256430600, "25.10.2009 - 02:30:00"},
                      FormatCase{"SummerHourTwiceSecond", 1256434200, "25.10.2009 - 02:30:00"},
                      FormatCase{"Before1970", -629902800, "15.01.1950 - 12:00:00"},
                      FormatCase{"After2038", 4118119200, "01.07.2100 - 12:00:00"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LocalTimeFormat, TwelveHourClockWithoutLeadingZeros)
{
    const ScopedTimeZone zone("UTC0");
    // Single letters drop the leading zero and double ones keep it: month 3, day 5 and hour 7, but
    // minute 08 and second 09.
    const CLocalTimeFormat format(QStringLiteral("M/d/yyyy"), QStringLiteral("h:mm:ss tt"));
    // 2009-03-05 07:08:09 UTC.
    EXPECT_EQ(format.FormatDateTime(1236236889), QStringLiteral("3/5/2009 - 7:08:09 AM"));
}

TEST(LocalTimeFormat, UnrepresentableTimeGivesEmptyText)
{
    const CLocalTimeFormat format(QStringLiteral("dd.MM.yyyy"), QStringLiteral("HH:mm:ss"));
    // That many seconds need a year too large for the int field of struct tm, so the time cannot
    // be broken down into a date and the answer is empty text.
    EXPECT_EQ(format.FormatDateTime(INT64_MAX), QString());
}

TEST(LocalTimeFormat, EmptyPicturesGiveOnlyTheDash)
{
    const ScopedTimeZone zone("UTC0");
    // Braces matter here: with parentheses the compiler would read this line as the declaration of
    // a function named format.
    const CLocalTimeFormat format{QString(), QString()};
    EXPECT_EQ(format.FormatDateTime(0), QStringLiteral(" - "));
}
} // namespace
