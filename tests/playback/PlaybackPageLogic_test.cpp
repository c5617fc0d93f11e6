// The playback page's decisions against tables worked out by hand from the
// rules of the page: hour windows, fast-button cycles, hour seeks, keeping
// playback in range, button faces, enabling, zoom, the markers menu and the
// time cursor.
#include "playback/PlaybackPageLogic.h"

#include <gtest/gtest.h>

#include <ctime>

using namespace PlaybackPage;

namespace
{
// Seconds since 1970 of a UTC date and time.
int64_t Utc(int year, int month, int day, int hour, int minute, int second)
{
    // The fields not set below stay zero. tm counts years from 1900 and months from 0, hence the
    // subtractions.
    struct tm parts = {};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    // timegm reads the parts as UTC, where mktime would apply the machine's time zone and shift
    // the expected values. Dates before 1970 come out negative.
    return static_cast<int64_t>(timegm(&parts));
}

// The received range and the set's range are separate, so a test can fill in both and see which
// one is used. Both are unsigned 32-bit here, while Bounds also takes times before 1970.
PlaybackStatus StatusWith(uint32_t begin, uint32_t end, bool sync = false, uint32_t setBegin = 0, uint32_t setEnd = 0)
{
    PlaybackStatus s;
    s.received.begin_ut = begin;
    s.received.end_ut = end;
    s.inSyncPlayback = sync;
    s.setBegin = setBegin;
    s.setEnd = setEnd;
    return s;
}
} // namespace

TEST(PlaybackPageLogicTest, BoundsComeFromTheSetWhileSynchronised)
{
    EXPECT_EQ(BoundsOf(StatusWith(100, 200)), (Bounds{100, 200}));
    EXPECT_EQ(BoundsOf(StatusWith(100, 200, true, 50, 300)), (Bounds{50, 300}));
    // The flag decides, not whether the set range is filled in.
    EXPECT_EQ(BoundsOf(StatusWith(100, 200, false, 50, 300)), (Bounds{100, 200}));
}

// A window starts a whole number of hours after the lower bound, not on the clock's hour, and is
// cut at the upper bound. At 11:30 in 10:20-12:05, 70 minutes have passed, which is one full hour:
// the window starts at 11:20 and ends at 12:05 instead of 12:20.
TEST(PlaybackPageLogicTest, HourWindowsAreCountedFromTheLowerBound)
{
    const int64_t day = Utc(2009, 3, 23, 0, 0, 0);
    // Turns a time of that day into seconds since 1970, so the rows can be read as clock times.
    auto at = [&](int h, int m, int s = 0) { return day + h * 3600 + m * 60 + s; };
    struct Row
    {
        const char* name;
        Bounds bounds;
        int64_t current;
        Window window;
    };
    const Row rows[] = {
        {"10:20-12:05 at 11:30", {at(10, 20), at(12, 5)}, at(11, 30), {at(11, 20), at(12, 5)}},
        {"10:20-12:05 at 10:20", {at(10, 20), at(12, 5)}, at(10, 20), {at(10, 20), at(11, 20)}},
        {"10:20-12:05 at 11:19:59", {at(10, 20), at(12, 5)}, at(11, 19, 59), {at(10, 20), at(11, 20)}},
        {"10:20-12:05 at 11:20", {at(10, 20), at(12, 5)}, at(11, 20), {at(11, 20), at(12, 5)}},
        {"10:20-12:05 at the end", {at(10, 20), at(12, 5)}, at(12, 5), {at(11, 20), at(12, 5)}},
        {"shorter than an hour", {at(9, 0), at(9, 10)}, at(9, 5), {at(9, 0), at(9, 10)}},
        {"exactly two hours, at 1:00 in", {at(8, 0), at(10, 0)}, at(9, 0), {at(9, 0), at(10, 0)}},
        {"before 1970", {Utc(1969, 7, 20, 20, 17, 40), Utc(1969, 7, 20, 23, 0, 0)}, Utc(1969, 7, 20, 22, 0, 0),
         {Utc(1969, 7, 20, 21, 17, 40), Utc(1969, 7, 20, 22, 17, 40)}},
        {"after 2038", {Utc(2040, 1, 1, 0, 30, 0), Utc(2040, 1, 1, 5, 0, 0)}, Utc(2040, 1, 1, 4, 45, 0),
         {Utc(2040, 1, 1, 4, 30, 0), Utc(2040, 1, 1, 5, 0, 0)}},
    };
    // The 1969 row needs signed arithmetic: 22:00:00 is 1:42:20 after 20:17:40, one full hour, so
    // the window is 21:17:40 to 22:17:40. The 2040 row needs more than 31 bits: 4:15 after the
    // lower bound gives the fourth hour, 4:30, cut at 5:00.
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(HourWindow(row.bounds, row.current), row.window);
    }
}

// A speed already faster than normal in the button's direction is doubled, and any other starts at
// 200. Doubling stops at 1600: 800 becomes 1600, but 1000 would become 2000 and goes back to 200.
// Reverse mirrors this with negative speeds.
TEST(PlaybackPageLogicTest, FastButtonsCycleThroughTheirSpeeds)
{
    struct Row
    {
        const char* name;
        int32_t speed;
        int32_t forward;
        int32_t reverse;
    };
    const Row rows[] = {
        {"paused", 0, 200, -200},
        {"normal play", 100, 200, -200},
        {"slow forward", 50, 200, -200},
        {"just above normal", 101, 202, -200},
        {"200", 200, 400, -200},
        {"400", 400, 800, -200},
        {"800", 800, 1600, -200},
        {"1600 wraps", 1600, 200, -200},
        {"jog 500", 500, 1000, -200},
        {"jog 1000 wraps", 1000, 200, -200},
        {"jog 2000 wraps", 2000, 200, -200},
        {"normal reverse", -100, 200, -200},
        {"reverse -101", -101, 200, -202},
        {"reverse -200", -200, 200, -400},
        {"reverse -800", -800, 200, -1600},
        {"reverse -1600 wraps", -1600, 200, -200},
        {"reverse jog -500", -500, 200, -1000},
        {"reverse jog -1000 wraps", -1000, 200, -200},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // Both buttons are asked at every speed, which also shows that pressing the one for the
        // opposite direction starts afresh at its first speed.
        EXPECT_EQ(FastForwardSpeed(row.speed), row.forward);
        EXPECT_EQ(FastReverseSpeed(row.speed), row.reverse);
    }
}

// A step goes to the nearest jog speed strictly above or below the current one, so 150 gives 200
// or 100. Zero is not a step: 10 goes down to -10. Speeds beyond the ends come back to 2000 or
// -2000 in either direction.
TEST(PlaybackPageLogicTest, KeyboardSpeedStepsFollowTheJogSteps)
{
    struct Row
    {
        int32_t speed;
        int32_t up;
        int32_t down;
    };
    const Row rows[] = {
        {0, 10, -10},         {100, 200, 50},     {200, 500, 100},     {150, 200, 100},  {2000, 2000, 1000},
        {5000, 2000, 2000},   {-2000, -1000, -2000}, {-100, -50, -200}, {10, 20, -10},    {-10, 10, -20},
        {-5000, -2000, -2000},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.speed);
        // Up means a greater number, not a faster picture: from -2000 it gives -1000, which slows
        // the reverse play.
        EXPECT_EQ(NextSpeedStep(row.speed, true), row.up);
        EXPECT_EQ(NextSpeedStep(row.speed, false), row.down);
    }
}

// A target has to lie strictly between the bounds. One hour in, the previous hour would land
// exactly on the begin and is refused, while one second later it gives begin + 1. The upper bound
// works the same way for the next hour.
TEST(PlaybackPageLogicTest, HourButtonsSeekOnlyInsideTheBounds)
{
    const int64_t begin = Utc(2009, 3, 23, 10, 20, 0);
    const int64_t end = begin + 5 * 3600;
    const Bounds b{begin, end};
    struct Row
    {
        const char* name;
        int64_t position;
        Bounds bounds;
        // No value means that the button does not seek.
        std::optional<int64_t> previous;
        std::optional<int64_t> next;
    };
    const Row rows[] = {
        {"half an hour in", begin + 1800, b, std::nullopt, begin + 5400},
        {"at the begin", begin, b, std::nullopt, begin + 3600},
        {"an hour in lands on the begin", begin + 3600, b, std::nullopt, begin + 7200},
        {"an hour and a second in", begin + 3601, b, begin + 1, begin + 7201},
        {"100 s before the end", end - 100, b, end - 3700, std::nullopt},
        {"an hour before the end lands on it", end - 3600, b, end - 7200, std::nullopt},
        {"no bounds", begin, {0, 0}, std::nullopt, std::nullopt},
        {"a position below an hour stays", 100, {50, 10000}, 100, 3700},
    };
    // Two rows go beyond the plain comparison. With bounds of 0 and 0 an hour earlier would still
    // be above the lower one, yet nothing is returned. At position 100 a whole hour cannot be
    // taken off without going below zero, so the position itself comes back.
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(PreviousHourTarget(row.position, row.bounds), row.previous);
        EXPECT_EQ(NextHourTarget(row.position, row.bounds), row.next);
    }
}

// Both bounds belong to the range, so 1000 and 2000 need no correction, while 999 goes to 1000 and
// 2001 to 2000.
TEST(PlaybackPageLogicTest, PlaybackIsKeptInsideItsBounds)
{
    const Bounds b{1000, 2000};
    struct Row
    {
        const char* name;
        uint32_t state;
        int64_t current;
        Bounds bounds;
        // The time to seek to, or no value when playback is left alone. That is also the answer
        // when stopped, when the current time is still 0 and when the bounds are empty, since none
        // of these gives a position worth correcting.
        std::optional<int64_t> seek;
    };
    const Row rows[] = {
        {"inside", kStatePlaying, 1500, b, std::nullopt},
        {"on the lower bound", kStatePlaying, 1000, b, std::nullopt},
        {"on the upper bound", kStatePlaying, 2000, b, std::nullopt},
        {"before", kStatePlaying, 999, b, 1000},
        {"after", kStateFastForward, 2001, b, 2000},
        {"paused after", kStatePaused, 2500, b, 2000},
        {"stopped before", kStateStopped, 10, b, std::nullopt},
        {"no time yet", kStatePlaying, 0, b, std::nullopt},
        {"no bounds yet", kStatePlaying, 1500, {0, 0}, std::nullopt},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(RangeCorrection(row.state, row.current, row.bounds), row.seek);
    }
}

// While playing, the speed chooses the button: 100 lights Play, 1 to 99 the slow face of
// FastForward, and 0 nothing. Reverse has no counterpart to Play, so -100 shares its face with -1.
// The fast states light their button without a text, even at 400.
TEST(PlaybackPageLogicTest, ButtonFacesFollowStateAndSpeed)
{
    struct Row
    {
        const char* name;
        uint32_t state;
        int32_t speed;
        // Forced cells of the buttons that have one; all others none.
        std::vector<std::pair<EButton, int>> lit;
        // The speed in whole multiples of normal, with the rest cut off: 250 shows as x2 and 1600
        // as x16. Reverse shows it without the sign.
        const char* forwardText;
        const char* reverseText;
    };
    const Row rows[] = {
        {"stopped", kStateStopped, 0, {{Stop, 5}}, "", ""},
        {"paused", kStatePaused, 0, {{Pause, 9}}, "", ""},
        {"playing at 100", kStatePlaying, 100, {{Play, 1}}, "", ""},
        {"playing at 0", kStatePlaying, 0, {}, "", ""},
        {"playing at 250", kStatePlaying, 250, {{FastForward, 29}}, "x2", ""},
        {"playing at 1600", kStatePlaying, 1600, {{FastForward, 29}}, "x16", ""},
        {"playing at 50", kStatePlaying, 50, {{FastForward, 53}}, "", ""},
        {"playing at 1", kStatePlaying, 1, {{FastForward, 53}}, "", ""},
        {"playing at -250", kStatePlaying, -250, {{FastReverse, 33}}, "", "x2"},
        {"playing at -100", kStatePlaying, -100, {{FastReverse, 52}}, "", ""},
        {"playing at -1", kStatePlaying, -1, {{FastReverse, 52}}, "", ""},
        {"slow forward", kStateSlowForward, 50, {{SlowForward, 13}}, "", ""},
        {"fast forward state", kStateFastForward, 400, {{FastForward, 29}}, "", ""},
        {"fast reverse state", kStateFastReverse, -400, {{FastReverse, 33}}, "", ""},
        {"state 6", 6, 100, {}, "", ""},
        {"state 0", 0, 100, {}, "", ""},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // Each row runs with and without synchronisation, because the flag may change the sync
        // face and nothing else.
        for (bool sync : {false, true})
        {
            Faces faces = FacesOf(row.state, row.speed, sync);
            // Every cell starts as "no image" and the row's lit buttons are put on top, so a
            // button lit by mistake fails the comparison as well.
            std::array<int, kButtonCount> expected;
            expected.fill(kNoImage);
            for (auto [button, cell] : row.lit)
                expected[button] = cell;
            EXPECT_EQ(faces.forced, expected);
            EXPECT_EQ(faces.fastForwardText, row.forwardText);
            EXPECT_EQ(faces.fastReverseText, row.reverseText);
            EXPECT_EQ(faces.sync, sync ? 1 : kNoImage);
        }
    }
}

TEST(PlaybackPageLogicTest, ControlsAreEnabledByConnectionAndBounds)
{
    const PlaybackStatus ranged = StatusWith(1000, 2000);
    const PlaybackStatus empty = StatusWith(1000, 1000);
    // The received range is empty, so whatever is enabled here must come from the set's range of
    // 500 to 3000.
    const PlaybackStatus synced = StatusWith(1000, 1000, true, 500, 3000);
    struct Row
    {
        const char* name;
        // Null stands for having no player at all.
        const PlaybackStatus* status;
        int connection;
        Enabling expected;
    };
    const Row rows[] = {
        {"no player", nullptr, 2, {false, false, false}},
        {"disconnected", &ranged, 0, {false, false, false}},
        {"live stream", &ranged, 1, {false, false, true}},
        {"recording", &ranged, 2, {true, true, true}},
        {"recording set", &ranged, 3, {true, true, true}},
        {"recording without a range", &empty, 2, {false, false, false}},
        {"live without a range", &empty, 1, {false, false, false}},
        {"synchronised: S highlighted elsewhere but disabled", &synced, 3, {true, false, true}},
    };
    // Connection and range are both needed: a live stream with a range enables just the third
    // flag, a recording all three, and an empty range switches everything off for either.
    // Synchronised playback keeps the second flag off.
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(EnablingOf(row.status, row.connection), row.expected);
    }
}

// The slider covers zoom 1 to 6 linearly: position 20 of 100 gives 1 + 5 x 20 / 100 = 2.0. The way
// back takes no maximum and counts in hundredths of the slider.
TEST(PlaybackPageLogicTest, ZoomSliderAndZoomFactorMatch)
{
    struct Row
    {
        int position;
        double zoom;
    };
    const Row rows[] = {{0, 1.0}, {20, 2.0}, {50, 3.5}, {100, 6.0}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.position);
        EXPECT_DOUBLE_EQ(ZoomFromSlider(row.position, 100), row.zoom);
        EXPECT_EQ(SliderFromZoom(row.zoom), row.position);
    }
    // (1.49 - 1) x 20 = 9.8, which becomes 9 and not 10.
    EXPECT_EQ(SliderFromZoom(1.49), 9); // truncated
    // A slider without a range gives no zoom instead of a division by zero.
    EXPECT_DOUBLE_EQ(ZoomFromSlider(50, 0), 1.0);
}

// Zero means that a mark is not set. Going to a mark needs that mark, and clearing needs either.
// Saving and the submenu need both marks and a known kind. The avi and mpeg entries follow the
// format alone, so they can be true without marks. The analog entry needs both marks, a known
// kind, a suitable format and its dialog closed.
TEST(PlaybackPageLogicTest, MarkersMenuFollowsMarksKindAndFormat)
{
    struct Row
    {
        const char* name;
        int64_t a, b;
        uint32_t kind, format;
        bool analogOpen;
        MarkMenu menu;
    };
    // goToA, goToB, clear, save, submenu, avi, mpeg, analog
    const Row rows[] = {
        {"no marks", 0, 0, 1, 1, false, {false, false, false, false, false, true, true, false}},
        {"only A", 10, 0, 1, 4, false, {true, false, true, false, false, true, true, false}},
        {"only B", 0, 20, 1, 4, false, {false, true, true, false, false, true, true, false}},
        {"both, rec, format 4", 10, 20, 1, 4, false, {true, true, true, true, true, true, true, true}},
        {"both, kind 2, format 1", 10, 20, 2, 1, false, {true, true, true, true, true, true, true, false}},
        {"both, mkv 7, format 2", 10, 20, 7, 2, false, {true, true, true, true, true, false, true, false}},
        {"both, kind 4, format 3", 10, 20, 4, 3, false, {true, true, true, true, true, false, true, true}},
        {"both, kind 4, format 11", 10, 20, 4, 11, false, {true, true, true, true, true, true, true, false}},
        {"both, kind 4, format 7", 10, 20, 4, 7, false, {true, true, true, true, true, false, false, false}},
        {"both, kind 3 not known", 10, 20, 3, 4, false, {true, true, true, false, false, true, true, false}},
        {"analog dialog open", 10, 20, 1, 5, true, {true, true, true, true, true, true, true, false}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(MarkMenuOf(row.a, row.b, row.kind, row.format, row.analogOpen), row.menu);
    }
}

// The lower bound is accepted and the upper one is already too late. This differs from the range
// correction, which leaves playback standing on the upper bound.
TEST(PlaybackPageLogicTest, TimeCursorAcceptsOnlyTimesInsideTheBounds)
{
    const Bounds b{Utc(2009, 3, 23, 10, 0, 0), Utc(2009, 3, 23, 12, 0, 0)};
    EXPECT_EQ(JudgeGotoTime(b.lower - 1, b), GotoVerdict::TooEarly);
    EXPECT_EQ(JudgeGotoTime(b.lower, b), GotoVerdict::Seek);
    EXPECT_EQ(JudgeGotoTime(b.upper - 1, b), GotoVerdict::Seek);
    EXPECT_EQ(JudgeGotoTime(b.upper, b), GotoVerdict::TooLate);
    EXPECT_EQ(JudgeGotoTime(b.upper + 1, b), GotoVerdict::TooLate);
    // Times in 2050 no longer fit a signed 32-bit number, so a narrowed value would be judged
    // wrongly.
    const Bounds late{Utc(2050, 1, 1, 0, 0, 0), Utc(2050, 1, 1, 1, 0, 0)};
    EXPECT_EQ(JudgeGotoTime(Utc(2050, 1, 1, 0, 30, 0), late), GotoVerdict::Seek);
}
