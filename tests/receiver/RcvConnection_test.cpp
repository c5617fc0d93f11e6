// A display's connection over a fake decoder and a clock moved by hand:
// what each command does from each state, pacing, end of data, the status
// records, the callback gate and held frames.
#include "base/CLCLogger.h"
#include "receiver/RcvResult.h"
#include "tests/receiver/support/CoreHarness.h"

#include "tests/support/TestLogger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace
{
// Times are counted in 100 ns units, so kBegin / 10000000 - 11644473600 gives kBeginUt:
// 13222310400 - 11644473600 = 1577836800. The two constants must be changed together.
constexpr int64_t kBegin = 132223104000000000LL; // 2020-01-01 00:00:00 UTC
constexpr uint32_t kBeginUt = 1577836800u;
// The test clock's Advance takes microseconds while this is in 100 ns units, which is why steps
// are written kPeriod / 10: 400000 / 10 = 40000 us, one picture at 100 %.
constexpr int64_t kPeriod = 400000; // 40 ms
constexpr int32_t kCount = 50;
constexpr int32_t kId = 1000;
// Masking with both bits lets a row that expects one flag also prove that the other is clear.
constexpr uint32_t kEndFlags = PEMO_STATUS_END | PEMO_STATUS_BEGIN;

// With 50 pictures 40 ms apart, the last one stands at 49 * 40 ms = 1.96 s. Groups of 10 put a
// group start at picture 20, where the Mid setups stand, so a step back from there crosses into
// the group before.
CoreFakeDecoderSpec Spec()
{
    CoreFakeDecoderSpec spec;
    spec.m_begin = kBegin;
    spec.m_period = kPeriod;
    spec.m_count = kCount;
    spec.m_group = 10;
    return spec;
}

int64_t At(int32_t index)
{
    return kBegin + kPeriod * index;
}

int32_t IndexOf(const ReceiverStatus& s)
{
    return static_cast<int32_t>((s.current_ft - kBegin) / kPeriod);
}

enum class Setup
{
    AfterLoad, // playing 100 % at picture 0
    PlayingMid,
    ReverseMid,
    PausedMid,
    StoppedMid,
    SlowMid,
    AtEnd,
    AtBegin,
};

// Brings a freshly loaded display into the row's starting state with the same public commands the
// tests use. It returns void because the ASSERT macros need that.
void Reach(CCoreHarness& h, Setup setup)
{
    CRcvReceiver& r = h.Receiver();
    switch (setup)
    {
    case Setup::AfterLoad:
        break;
    case Setup::PlayingMid:
        ASSERT_EQ(r.ImageMotion(kId, PEMO_MOTION_PLAY, At(20)), 0);
        break;
    case Setup::ReverseMid:
        ASSERT_EQ(r.JogMotion(kId, -100, At(20)), 0);
        break;
    case Setup::PausedMid:
        ASSERT_EQ(r.JogMotion(kId, 0, At(20)), 0);
        break;
    case Setup::StoppedMid:
        ASSERT_EQ(r.ImageMotion(kId, PEMO_MOTION_STOP, At(20)), 0);
        break;
    case Setup::SlowMid:
        ASSERT_EQ(r.ImageMotion(kId, PEMO_MOTION_SLOW_FORWARD, At(20)), 0);
        break;
    case Setup::AtEnd:
        // The time asked for is that of picture 54, 200 ms past the last picture 49, so the play
        // ends at once: stopped on picture 49 with the END flag, as the table's own row for this
        // setup checks.
        ASSERT_EQ(r.ImageMotion(kId, PEMO_MOTION_PLAY, At(kCount - 1) + 5 * kPeriod), 0);
        break;
    case Setup::AtBegin:
        ASSERT_EQ(r.JogMotion(kId, -100, 1), 0); // 1970: clamped to the begin
        break;
    }
    // The commands are carried out on other threads, so the state is taken as reached only once
    // the display has settled.
    ASSERT_TRUE(h.Settle(kId));
}

struct CommandRow
{
    const char* name;
    Setup setup;
    // An empty function means that the setup alone is under test; the test checks for that before
    // calling.
    std::function<int32_t(CRcvReceiver&)> command;
    uint32_t state;
    int32_t speed;
    int32_t index;
    uint32_t flags; // of END and BEGIN
};

// t between pictures 30 and 31.
const int64_t kT = At(30) + kPeriod / 2;

// A time of 0 means "from where the display stands", so those rows keep picture 20, except that a
// play from the end restarts at 0 and a reverse from the begin restarts at 49. Any other time is
// clamped to the recording, and one between pictures picks the earlier: kT is 30.5 periods in and
// gives 30. The expected states are 1 stopped, 2 paused, 3 playing and 4 slow; a step leaves the
// display paused whatever it did before.
const CommandRow kCommandRows[] = {
    {"load plays at 100 from the begin", Setup::AfterLoad, nullptr, 3, 100, 0, 0},
    {"stop t=0 keeps the picture", Setup::PlayingMid,
     [](CRcvReceiver& r) { return r.ImageMotion(kId, 1, 0); }, 1, 0, 20, 0},
    {"stop t seeks", Setup::PlayingMid, [](CRcvReceiver& r) { return r.ImageMotion(kId, 1, kT); }, 1, 0, 30,
     0},
    {"pause mode 2", Setup::PlayingMid, [](CRcvReceiver& r) { return r.ImageMotion(kId, 2, 0); }, 2, 0, 20,
     0},
    {"jog 0 pauses", Setup::PlayingMid, [](CRcvReceiver& r) { return r.JogMotion(kId, 0, 0); }, 2, 0, 20, 0},
    {"jog 0 at t", Setup::PlayingMid, [](CRcvReceiver& r) { return r.JogMotion(kId, 0, kT); }, 2, 0, 30, 0},
    {"play t=0 from playing", Setup::PlayingMid, [](CRcvReceiver& r) { return r.ImageMotion(kId, 3, 0); }, 3,
     100, 20, 0},
    {"play t seeks", Setup::PlayingMid, [](CRcvReceiver& r) { return r.ImageMotion(kId, 3, kT); }, 3, 100, 30,
     0},
    {"slow forward", Setup::PlayingMid, [](CRcvReceiver& r) { return r.ImageMotion(kId, 4, 0); }, 4, 50, 20,
     0},
    {"mode 5 jogs +200", Setup::PlayingMid, [](CRcvReceiver& r) { return r.ImageMotion(kId, 5, 0); }, 3, 200,
     20, 0},
    {"mode 7 jogs -200", Setup::PlayingMid, [](CRcvReceiver& r) { return r.ImageMotion(kId, 7, 0); }, 3, -200,
     20, 0},
    {"jog -2000 at t", Setup::PlayingMid, [](CRcvReceiver& r) { return r.JogMotion(kId, -2000, kT); }, 3,
     -2000, 30, 0},
    {"seek keeps playing", Setup::PlayingMid, [](CRcvReceiver& r) { return r.ImageAbsolute(kId, kT); }, 3,
     100, 30, 0},
    {"seek to an exact time", Setup::PlayingMid, [](CRcvReceiver& r) { return r.ImageAbsolute(kId, At(7)); },
     3, 100, 7, 0},
    {"seek before the begin", Setup::PausedMid,
     [](CRcvReceiver& r) { return r.ImageAbsolute(kId, kBegin - 1); }, 2, 0, 0, 0},
    {"seek past the end", Setup::PausedMid,
     [](CRcvReceiver& r) { return r.ImageAbsolute(kId, At(kCount + 9)); }, 2, 0, kCount - 1, 0},
    {"step forward from playing", Setup::PlayingMid, [](CRcvReceiver& r) { return r.ImageFrame(kId, 1); }, 2,
     0, 21, 0},
    {"step back from playing", Setup::PlayingMid, [](CRcvReceiver& r) { return r.ImageFrame(kId, 0); }, 2, 0,
     19, 0},
    {"step back over a group start", Setup::PausedMid, [](CRcvReceiver& r) { return r.ImageFrame(kId, 0); },
     2, 0, 19, 0},
    {"step forward from reverse", Setup::ReverseMid, [](CRcvReceiver& r) { return r.ImageFrame(kId, 1); }, 2,
     0, 21, 0},
    {"play from reverse", Setup::ReverseMid, [](CRcvReceiver& r) { return r.JogMotion(kId, 100, 0); }, 3, 100,
     20, 0},
    {"play from paused", Setup::PausedMid, [](CRcvReceiver& r) { return r.ImageMotion(kId, 3, 0); }, 3, 100,
     20, 0},
    {"play from stopped", Setup::StoppedMid, [](CRcvReceiver& r) { return r.ImageMotion(kId, 3, 0); }, 3, 100,
     20, 0},
    {"seek from stopped stays stopped", Setup::StoppedMid,
     [](CRcvReceiver& r) { return r.ImageAbsolute(kId, kT); }, 1, 0, 30, 0},
    {"play at 1970 plays from the begin", Setup::StoppedMid,
     [](CRcvReceiver& r) { return r.ImageMotion(kId, 3, 1); }, 3, 100, 0, 0},
    {"play from slow", Setup::SlowMid, [](CRcvReceiver& r) { return r.ImageMotion(kId, 3, 0); }, 3, 100, 20,
     0},
    {"end reached by an explicit time", Setup::AtEnd, nullptr, 1, 0, kCount - 1, PEMO_STATUS_END},
    {"play after the end restarts", Setup::AtEnd, [](CRcvReceiver& r) { return r.ImageMotion(kId, 3, 0); }, 3,
     100, 0, 0},
    {"reverse at the end plays back", Setup::AtEnd, [](CRcvReceiver& r) { return r.JogMotion(kId, -200, 0); },
     3, -200, kCount - 1, 0},
    {"step forward at the end stays", Setup::AtEnd, [](CRcvReceiver& r) { return r.ImageFrame(kId, 1); }, 2,
     0, kCount - 1, PEMO_STATUS_END},
    {"seek at the end keeps stopped", Setup::AtEnd, [](CRcvReceiver& r) { return r.ImageAbsolute(kId, kT); },
     1, 0, 30, 0},
    {"begin reached by reverse at 1970", Setup::AtBegin, nullptr, 1, 0, 0, PEMO_STATUS_BEGIN},
    {"reverse at the begin restarts from the end", Setup::AtBegin,
     [](CRcvReceiver& r) { return r.JogMotion(kId, -100, 0); }, 3, -100, kCount - 1, 0},
    {"step back at the begin stays", Setup::AtBegin, [](CRcvReceiver& r) { return r.ImageFrame(kId, 0); }, 2,
     0, 0, PEMO_STATUS_BEGIN},
    {"play at the begin", Setup::AtBegin, [](CRcvReceiver& r) { return r.ImageMotion(kId, 3, 0); }, 3, 100, 0,
     0},
};

// Waits until the display has shown the picture with that index or a later one.
bool ShownReaches(CCoreDisplayProbe& probe, int32_t index)
{
    // Only the newest picture is compared, so pictures skipped on the way do not matter. This fits
    // forward play; in reverse the index falls and an early picture would already satisfy it.
    return probe.WaitFor(
        [&]
        {
            auto shown = probe.Presented();
            return !shown.empty() && shown.back().m_index >= index;
        });
}
} // namespace

// Each row gets its own harness, so no row inherits state from the one before. The clock is never
// advanced here, which is why a display that is playing still reports the picture it started from.
TEST(RcvConnectionCommands, EveryCommandFromEveryState)
{
    for (const CommandRow& row : kCommandRows)
    {
        SCOPED_TRACE(row.name);
        CCoreHarness h;
        h.AddDisplay(kId);
        ASSERT_EQ(h.Load(kId, Spec()), 0);
        Reach(h, row.setup);
        if (row.command)
        {
            ASSERT_EQ(row.command(h.Receiver()), 0);
            ASSERT_TRUE(h.Settle(kId));
        }
        // Read after the settling, when the command has taken effect; the check for a clear
        // SEEKING flag below relies on that.
        ReceiverStatus s = h.Status(kId);
        EXPECT_EQ(s.state, row.state);
        EXPECT_EQ(s.speed, row.speed);
        EXPECT_EQ(IndexOf(s), row.index);
        // IndexOf alone would accept a time up to one period late, so this pins the position to
        // the picture's own time.
        EXPECT_EQ(s.current_ft, At(row.index));
        EXPECT_EQ(s.event_flags & kEndFlags, row.flags);
        EXPECT_EQ(s.event_flags & PEMO_STATUS_SEEKING, 0u);
        EXPECT_EQ(s.begin_ut, kBeginUt);
        EXPECT_EQ(s.end_ut, kBeginUt + 2); // ceil(1.96 s)
        // Whole seconds, rounded down: picture 30 is 12000000 units in and gives 1, picture 20 is
        // 8000000 units in and gives 0. The end above is rounded up instead, so 1.96 s gives 2.
        EXPECT_EQ(s.current_ut, kBeginUt + static_cast<uint32_t>(row.index * kPeriod / 10000000));
    }
}

// Result 11 is the answer to an argument out of range and 2 the answer to a display id that was
// not added.
TEST(RcvConnectionCommands, RefusedArguments)
{
    CCoreHarness h;
    h.AddDisplay(kId);
    ASSERT_EQ(h.Load(kId, Spec()), 0);
    CRcvReceiver& r = h.Receiver();
    struct Row
    {
        const char* name;
        int32_t result;
        int32_t expected;
    };
    // The calls are made while the table is being built, from left to right; the loop below only
    // compares the stored results. Jog 6400 is the last speed accepted, next to 6401 and -6401,
    // which are refused.
    const Row rows[] = {
        {"mode 0", r.ImageMotion(kId, 0, 0), 11},      {"mode 6", r.ImageMotion(kId, 6, 0), 11},
        {"mode 8", r.ImageMotion(kId, 8, 0), 11},      {"jog 6401", r.JogMotion(kId, 6401, 0), 11},
        {"jog -6401", r.JogMotion(kId, -6401, 0), 11}, {"jog 6400", r.JogMotion(kId, 6400, 0), 0},
        {"frame 2", r.ImageFrame(kId, 2), 11},         {"frame -1", r.ImageFrame(kId, -1), 11},
        {"unknown display", r.ImageMotion(kId + 1, 3, 0), 2},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.result, row.expected);
    }
}

TEST(RcvConnectionCommands, KeyFramesOnlyAtFastAndFastReverseSpeeds)
{
    struct Row
    {
        int32_t speed;
        bool keyOnly;
    };
    // The rows sit on both sides of each limit: forward changes over between 799 and 800, reverse
    // between -200 and -201. Reverse therefore goes to key frames at a much lower speed than
    // forward.
    const Row rows[] = {{100, false},  {400, false},  {799, false}, {800, true},  {1600, true},
                        {-100, false}, {-200, false}, {-201, true}, {-800, true}, {-10, false}};
    // One harness serves all rows, so the switch back is tested too: from 1600 to -100 the decoder
    // has to return to full decoding.
    CCoreHarness h;
    h.AddDisplay(kId);
    ASSERT_EQ(h.Load(kId, Spec()), 0);
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.speed);
        ASSERT_EQ(h.Receiver().JogMotion(kId, row.speed, At(25)), 0);
        ASSERT_TRUE(h.Settle(kId));
        EXPECT_EQ(h.DecoderLog()->m_keyFramesOnly.load(), row.keyOnly);
    }
    // The option flag asks for key frames at every speed.
    ASSERT_EQ(h.Receiver().SetOptFlags(kId, PEMO_OPT_KEY_FRAMES_ONLY), 0);
    // The same speed gave false in the first row, so a true here can come only from the option
    // flag.
    ASSERT_EQ(h.Receiver().JogMotion(kId, 100, At(25)), 0);
    ASSERT_TRUE(h.Settle(kId));
    EXPECT_TRUE(h.DecoderLog()->m_keyFramesOnly.load());
}

// The clock moves one picture at a time and waits for that picture before moving on. The presenter
// thus never falls behind, which is what lets the test demand all 50 pictures and no late drops.
TEST(RcvConnectionPlay, ForwardShowsEveryPictureThenStopsAtTheEnd)
{
    CCoreHarness h;
    CCoreDisplayProbe& probe = h.AddDisplay(kId);
    ASSERT_EQ(h.Load(kId, Spec()), 0);
    // Starts at 1 because the load shows picture 0 without the clock moving; after step i there
    // must be i + 1 pictures.
    for (int32_t i = 1; i < kCount; ++i)
    {
        h.Time().Advance(kPeriod / 10);
        ASSERT_TRUE(probe.WaitFor([&] { return probe.PresentCount() >= static_cast<size_t>(i + 1); })) << i;
    }
    // The clock is not moved again after the last picture, so the stop must follow from showing it
    // and not from a later time coming due.
    ASSERT_TRUE(probe.WaitFor(
        [&]
        {
            auto records = probe.Records();
            return !records.empty() && records.back().m_status.state == PEMO_STATE_STOPPED;
        }));
    auto presented = probe.Presented();
    // The waits above accept more pictures than asked for; this rules out one shown twice.
    ASSERT_EQ(presented.size(), static_cast<size_t>(kCount));
    for (int32_t i = 0; i < kCount; ++i)
    {
        EXPECT_EQ(presented[static_cast<size_t>(i)].m_index, i);
        EXPECT_EQ(presented[static_cast<size_t>(i)].m_time, At(i));
        EXPECT_EQ(presented[static_cast<size_t>(i)].m_pixelFormat, static_cast<uint32_t>(PEMO_PIX_NATIVE));
    }
    auto records = probe.Records();
    // The intro rule: the first record of a load is state 3 with its text.
    EXPECT_EQ(records.front().m_status.state, static_cast<uint32_t>(PEMO_STATE_PLAYING));
    EXPECT_EQ(records.front().m_status.speed, 100);
    EXPECT_EQ(records.front().m_text, "fake.rec");
    EXPECT_EQ(records.front().m_status.display_id, kId);
    EXPECT_EQ(records.front().m_status.size, sizeof(ReceiverStatus));
    const ReceiverStatus& last = records.back().m_status;
    EXPECT_EQ(last.state, static_cast<uint32_t>(PEMO_STATE_STOPPED));
    EXPECT_EQ(last.event_flags & PEMO_STATUS_END, static_cast<uint32_t>(PEMO_STATUS_END));
    EXPECT_EQ(last.current_ft, At(kCount - 1));
    EXPECT_EQ(records.back().m_text, "fake.rec");
    EXPECT_EQ(last.late_drops, 0u);
    for (const auto& record : records)
        EXPECT_EQ(record.m_status.user, &probe);
}

// Mirrors the forward test from the other end: one picture per 40 ms step, ending on picture 0
// with the BEGIN flag.
TEST(RcvConnectionPlay, ReverseShowsThePicturesBackwards)
{
    CCoreHarness h;
    CCoreDisplayProbe& probe = h.AddDisplay(kId);
    ASSERT_EQ(h.Load(kId, Spec()), 0);
    ASSERT_EQ(h.Receiver().JogMotion(kId, -100, At(kCount - 1)), 0);
    ASSERT_TRUE(h.Settle(kId));
    // The load and the jog have already shown pictures by now. The last of them is picture 49, so
    // the backward run is counted from here.
    size_t before = probe.PresentCount();
    for (int32_t i = 1; i < kCount; ++i)
    {
        h.Time().Advance(kPeriod / 10);
        ASSERT_TRUE(probe.WaitFor([&] { return probe.PresentCount() >= before + static_cast<size_t>(i); }))
            << i;
    }
    ASSERT_TRUE(probe.WaitFor(
        [&]
        {
            auto records = probe.Records();
            return !records.empty() && records.back().m_status.state == PEMO_STATE_STOPPED;
        }));
    auto presented = probe.Presented();
    // The 49 pictures from 48 down to 0 are added to the earlier ones. In the loop below, i = 1
    // expects 48 and i = 49 expects 0.
    ASSERT_EQ(presented.size(), before + kCount - 1);
    EXPECT_EQ(presented[before - 1].m_index, kCount - 1);
    for (int32_t i = 1; i < kCount; ++i)
        EXPECT_EQ(presented[before - 1 + static_cast<size_t>(i)].m_index, kCount - 1 - i);
    ReceiverStatus s = h.Status(kId);
    EXPECT_EQ(s.event_flags & kEndFlags, static_cast<uint32_t>(PEMO_STATUS_BEGIN));
    EXPECT_EQ(IndexOf(s), 0);
}

// Pictures the clock has passed are counted by cause: at 100 % they are late drops, at 400 % they
// are skipped because of the speed. Each row also requires the other counter to stay at 0.
TEST(RcvConnectionPlay, ClockPassingPicturesSkipsThem)
{
    struct Row
    {
        const char* name;
        int32_t speed;
        bool late;
    };
    const Row rows[] = {{"behind at 100 %: late drops", 100, true}, {"at 400 %: speed skips", 400, false}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        CCoreHarness h;
        CCoreDisplayProbe& probe = h.AddDisplay(kId);
        ASSERT_EQ(h.Load(kId, Spec()), 0);
        ASSERT_EQ(h.Receiver().JogMotion(kId, row.speed, 0), 0);
        ASSERT_TRUE(h.Settle(kId));
        // The clock jumps past ten pictures at once; the end comes next.
        h.Time().Advance(kPeriod * 10 / 10 * 100 / row.speed + 1);
        // The jump above is ten pictures long at either speed, plus 1 us: 400001 us at 100 % and
        // 100001 us at 400 %. This one adds 2000000 us, longer than the whole 1.96 s, so the end
        // is due at both speeds.
        h.Time().Advance(kPeriod * kCount / 10);
        ASSERT_TRUE(probe.WaitFor(
            [&]
            {
                auto records = probe.Records();
                return !records.empty() && records.back().m_status.state == PEMO_STATE_STOPPED;
            }));
        PemoCounters c{};
        ASSERT_EQ(h.Receiver().GetCounters(kId, &c), 0);
        EXPECT_GT(row.late ? c.late_dropped : c.speed_skipped, 0u);
        EXPECT_EQ(row.late ? c.speed_skipped : c.late_dropped, 0u);
        // The status record carries the late drops only; pictures skipped for speed show in the
        // counters alone.
        EXPECT_EQ(h.Status(kId).late_drops, static_cast<uint32_t>(c.late_dropped));
        EXPECT_LT(probe.PresentCount(), static_cast<size_t>(kCount));
        // However many pictures were passed over, the last one is still shown before the stop.
        EXPECT_EQ(probe.Presented().back().m_index, kCount - 1);
    }
}

TEST(RcvConnectionPlay, DecoderGivingUpStopsWithFlag8)
{
    CCoreHarness h;
    CCoreDisplayProbe& probe = h.AddDisplay(kId);
    CoreFakeDecoderSpec spec = Spec();
    // The decoder gives up at picture 5, so picture 4 is the last one that can be shown.
    spec.m_failAt = 5;
    ASSERT_EQ(h.Load(kId, spec), 0);
    // 400 ms make ten pictures due, well past the one that fails.
    h.Time().Advance(kPeriod * 10 / 10);
    ASSERT_TRUE(probe.WaitFor(
        [&]
        {
            auto records = probe.Records();
            return !records.empty() && records.back().m_status.state == PEMO_STATE_STOPPED;
        }));
    const ReceiverStatus last = probe.Records().back().m_status;
    EXPECT_EQ(last.event_flags & PEMO_STATUS_DECODE_ERRORS, static_cast<uint32_t>(PEMO_STATUS_DECODE_ERRORS));
    // The position stays on the last picture decoded and does not move on to the failing one or to
    // the end.
    EXPECT_EQ(IndexOf(last), 4);
    EXPECT_EQ(probe.Records().back().m_text, "fake.rec");
}

TEST(RcvConnectionStatus, RecordsPerMediaSecondWhilePlaying)
{
    // The clock moves in steps of the row's size, and each step brings a
    // picture due, so the presenter looks at every step. A record due within
    // 200 ms of the last must not wait for the first look after its 200 ms.
    const struct
    {
        const char* name;
        int64_t stepUs;
    } rows[] = {{"10 ms steps", 10000}, {"45 ms steps", 45000}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        CCoreHarness h;
        CCoreDisplayProbe& probe = h.AddDisplay(kId);
        CoreFakeDecoderSpec spec = Spec();
        spec.m_count = 200; // 8 s
        ASSERT_EQ(h.Load(kId, spec), 0);
        // Records that came with the load are left out of the counts and gaps below.
        size_t first = probe.RecordCount();
        // Two media seconds.
        for (int64_t t = row.stepUs; t <= 2000000; t += row.stepUs)
        {
            h.Time().Advance(row.stepUs);
            // The newest picture due at media time t. With 45 ms steps, t = 315000 gives 7 and t =
            // 360000 gives 9: a step may pass over a picture, so the wait below accepts a later
            // index.
            const int32_t due = static_cast<int32_t>(t / 40000);
            // The step's picture, and the record the step owes (the clock
            // stands until it came, so it is stamped with this step's time
            // whichever comes first in the presenter's pass).
            const int64_t now = h.Time().NowUs();
            // Holds the clock until both the picture and any record due have arrived. If the clock
            // ran on first, the record would be stamped with a later time and the 200 ms check at
            // the end would measure the test's own haste.
            ASSERT_TRUE(probe.WaitFor(
                [&]
                {
                    auto presented = probe.Presented();
                    if (presented.empty() || presented.back().m_index < due)
                        return false;
                    auto records = probe.Records();
                    // Goes back from the newest record to the latest one sent while playing, and
                    // no further than the records of the load. If there is none yet, there is no
                    // gap to measure and the picture alone decides. Counting i down to first and
                    // reading i - 1 keeps the unsigned index from wrapping.
                    for (size_t i = records.size(); i > first; --i)
                        if (records[i - 1].m_status.state == PEMO_STATE_PLAYING)
                            return now - records[i - 1].m_clockUs <= 200000;
                    return true;
                }))
                << t;
        }
        ASSERT_EQ(h.Receiver().JogMotion(kId, 0, 0), 0);
        ASSERT_TRUE(h.Settle(kId));
        ASSERT_TRUE(probe.WaitFor(
            [&]
            {
                auto records = probe.Records();
                return records.back().m_status.state == PEMO_STATE_PAUSED;
            }));
        auto records = probe.Records();
        size_t whilePlaying = 0;
        // -1 marks that no playing record has been seen, so the first one is not measured against
        // anything.
        int64_t previous = -1;
        for (size_t i = first; i < records.size(); ++i)
        {
            if (records[i].m_status.state != PEMO_STATE_PLAYING)
                continue;
            ++whilePlaying;
            if (previous >= 0)
            {
                EXPECT_LE(records[i].m_clockUs - previous, 200000) << i;
            }
            previous = records[i].m_clockUs;
        }
        // Two media seconds at 5 to 25 records each give the limits 10 and 50.
        EXPECT_GE(whilePlaying, 10u); // 5 to 25 a media second
        EXPECT_LE(whilePlaying, 50u);
        // Paused and unchanged: nothing more comes.
        size_t count = probe.RecordCount();
        h.Time().Advance(2000000);
        // Pausing a display that is already paused may bring one record of its own, hence the
        // count + 1 below; the two seconds that passed must add none.
        ASSERT_EQ(h.Receiver().ImageMotion(kId, PEMO_MOTION_PAUSE, 0), 0);
        ASSERT_TRUE(h.Settle(kId));
        EXPECT_LE(probe.RecordCount(), count + 1);
    }
}

// What counts is the moment the call returns: from then on the probe may be taken away by its
// owner, so nothing may still be on its way to it.
TEST(RcvConnectionGate, NoCallbackAfterTheCallsThatEndThem)
{
    struct Row
    {
        const char* name;
        std::function<int32_t(CRcvReceiver&)> end;
        bool sinkCleared;
        bool detached;
    };
    // Taking the notify away ends the records but leaves the sink connected. Disconnecting also
    // clears the sink, and only deleting the display detaches it as well.
    const Row rows[] = {
        {"SetPlaybackNotify(NULL)",
         [](CRcvReceiver& r) { return r.SetPlaybackNotify(kId, nullptr, nullptr); }, false, false},
        {"DisconnectDisplay", [](CRcvReceiver& r) { return r.DisconnectDisplay(kId); }, true, false},
        {"DelDisplay", [](CRcvReceiver& r) { return r.DelDisplay(kId); }, true, true},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        CCoreHarness h;
        CCoreDisplayProbe& probe = h.AddDisplay(kId);
        CCoreDisplayProbe& other = h.AddDisplay(kId + 1);
        ASSERT_EQ(h.Load(kId, Spec()), 0);
        h.Time().Advance(kPeriod / 10);
        // Two pictures shown mean that the connection's threads are at work when the ending call
        // arrives, which is the case worth testing.
        ASSERT_TRUE(probe.WaitFor([&] { return probe.PresentCount() >= 2; }));
        ASSERT_EQ(row.end(h.Receiver()), 0);
        size_t records = probe.RecordCount();
        size_t presented = probe.PresentCount();
        // Let the clock run and the other display work, so that anything
        // still due would have come.
        h.Time().Advance(kPeriod * 5 / 10);
        ASSERT_EQ(h.Load(kId + 1, Spec()), 0);
        h.Time().Advance(kPeriod / 10);
        // Silence cannot be waited for directly. The other display's two pictures prove that the
        // receiver went on working after the clock moved, and only then are the probe's counts
        // compared.
        ASSERT_TRUE(other.WaitFor([&] { return other.PresentCount() >= 2; }));
        EXPECT_EQ(probe.RecordCount(), records);
        // In the notify row the sink is still connected and pictures may go on arriving, so the
        // picture count is checked only where the sink was cleared.
        if (row.sinkCleared)
        {
            EXPECT_EQ(probe.PresentCount(), presented);
            EXPECT_EQ(probe.Clears(), 1);
        }
        EXPECT_EQ(probe.Detaches(), row.detached ? 1 : 0);
    }
}

// Each of these calls has to wait until the display's callbacks are over. Made from inside such a
// callback it would wait for itself, so it is refused with 8 instead.
TEST(RcvConnectionGate, CallsFromTheDisplaysOwnCallbackAnswer8)
{
    CCoreHarness h;
    CCoreDisplayProbe& probe = h.AddDisplay(kId);
    // Written on the callback's thread and read by the test, hence atomic; -1 means not called
    // yet.
    std::atomic<int32_t> disconnect{-1}, notify{-1}, del{-1}, load{-1};
    CRcvReceiver& r = h.Receiver();
    probe.m_onRecord = [&](const ReceiverStatus&)
    {
        // Only the first record makes the calls, so a later record cannot overwrite the results.
        if (disconnect.load() == -1)
        {
            disconnect = r.DisconnectDisplay(kId);
            notify = r.SetPlaybackNotify(kId, &CCoreDisplayProbe::Notify, &probe);
            del = r.DelDisplay(kId);
            load = r.LoadRecording(kId, "other.rec", nullptr, nullptr);
        }
    };
    ASSERT_EQ(h.Load(kId, Spec()), 0);
    ASSERT_TRUE(probe.WaitFor([&] { return probe.RecordCount() >= 1; }));
    EXPECT_EQ(disconnect.load(), 8);
    EXPECT_EQ(notify.load(), 8);
    EXPECT_EQ(del.load(), 8);
    EXPECT_EQ(load.load(), 8);
    // The same call from the test's own thread is accepted, which shows that the refusal depends
    // on the calling thread and that the refused calls left the connection in place.
    EXPECT_EQ(r.DisconnectDisplay(kId), 0);
    // The handler refers to the atomics above, which are destroyed before the harness, so it is
    // dropped while they still exist.
    probe.m_onRecord = nullptr;
}

// A sink that keeps its frames stalls the presenter at three, and releasing them lets it go on.
TEST(RcvConnectionSink, HoldsAtMostThreeFrames)
{
    CCoreHarness h;
    CCoreDisplayProbe& probe = h.AddDisplay(kId);
    // Set before the load so that picture 0 is held too; pictures 0, 1 and 2 then make up the
    // three.
    probe.SetHolding(true);
    ASSERT_EQ(h.Load(kId, Spec()), 0);
    h.Time().Advance(kPeriod / 10);
    ASSERT_TRUE(probe.WaitFor([&] { return probe.PresentCount() >= 2; }));
    h.Time().Advance(kPeriod / 10);
    ASSERT_TRUE(probe.WaitFor([&] { return probe.PresentCount() >= 3; }));
    h.Time().Advance(kPeriod / 10);
    // The fourth waits for a release; the presenter counts the wait.
    PemoCounters c{};
    // The stalled fourth picture gives no callback to wait on, so the counter is polled until it
    // shows a wait, for at most 1000 tries.
    for (int i = 0; i < 1000 && c.sink_waits == 0; ++i)
    {
        ASSERT_EQ(h.Receiver().GetCounters(kId, &c), 0);
        if (c.sink_waits == 0)
            std::this_thread::yield();
    }
    EXPECT_EQ(probe.PresentCount(), 3u);
    EXPECT_EQ(probe.HeldCount(), 3u);
    // Holding is switched off before the release; otherwise the probe would hold the fourth
    // picture as well when it arrives.
    probe.SetHolding(false);
    probe.ReleaseHeld();
    // The clock is not moved again: the fourth picture is already due and waits only for a free
    // frame.
    ASSERT_TRUE(probe.WaitFor([&] { return probe.PresentCount() >= 4; }));
}

TEST(RcvConnectionLifecycle, SixteenDisplaysOpenedAndClosedInALoop)
{
    CCoreHarness h;
    std::vector<CCoreDisplayProbe*> probes;
    for (int32_t id = 1; id <= 16; ++id)
        probes.push_back(&h.AddDisplay(id));
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE(round);
        for (int32_t id = 1; id <= 16; ++id)
            ASSERT_EQ(h.Load(id, Spec()), 0) << id;
        // All displays run on the one clock, so a single step makes the second picture due on each
        // of the 16.
        h.Time().Advance(kPeriod / 10);
        for (int32_t id = 1; id <= 16; ++id)
        {
            CCoreDisplayProbe& p = *probes[static_cast<size_t>(id - 1)];
            // The probes count across rounds. Each round adds picture 0 from the load and one for
            // the clock step, so the totals to wait for are 2, 4 and 6.
            ASSERT_TRUE(p.WaitFor([&] { return p.PresentCount() >= static_cast<size_t>(2 * (round + 1)); }));
        }
        // The displays are disconnected but not deleted, so the next round loads into the same 16.
        for (int32_t id = 1; id <= 16; ++id)
            ASSERT_EQ(h.Receiver().DisconnectDisplay(id), 0);
    }
    for (int32_t id = 1; id <= 16; ++id)
        EXPECT_EQ(h.Receiver().DelDisplay(id), 0);
    for (CCoreDisplayProbe* p : probes)
    {
        // One clear for each of the three disconnects; deleting a display that is already idle
        // must not add a fourth.
        EXPECT_EQ(p->Clears(), 3);
        EXPECT_EQ(p->Detaches(), 1);
    }
}

// Three streams of commands, a thread that reloads, a running clock and callbacks that call back
// in all overlap here. The results of single commands are ignored, since a display may be between
// connections when one arrives; what is checked is that everything ends and that the gate holds.
TEST(RcvConnectionStress, CommandsCallbacksAndReloadsFromManyThreads)
{
    CCoreHarness h;
    CCoreDisplayProbe& a = h.AddDisplay(kId);
    CCoreDisplayProbe& b = h.AddDisplay(kId + 1);
    CRcvReceiver& r = h.Receiver();
    // Callbacks that call back in: commands are fine, the rest answers 8.
    std::atomic<int> refused{0};
    // Playing when stopped and pausing otherwise keeps the display changing state, so that records
    // go on coming for as long as the test runs.
    a.m_onRecord = [&](const ReceiverStatus& s)
    {
        r.ImageMotion(kId, s.state == PEMO_STATE_STOPPED ? PEMO_MOTION_PLAY : PEMO_MOTION_PAUSE, 0);
        if (r.DisconnectDisplay(kId) == 8)
            refused++;
    };
    ASSERT_EQ(h.Load(kId, Spec()), 0);
    ASSERT_EQ(h.Load(kId + 1, Spec()), 0);
    std::atomic<bool> done{false};
    // Moves the clock 5 ms a turn for as long as commands are being given, so that pictures fall
    // due in the middle of them.
    std::thread clock(
        [&]
        {
            while (!done)
            {
                h.Time().Advance(5000);
                std::this_thread::yield();
            }
        });
    auto commands = [&](int32_t id, unsigned seed)
    {
        for (int i = 0; i < 300; ++i)
        {
            // A simple generator with a fixed seed for each thread: every run gives each thread
            // the same commands, and only their interleaving differs. The wrap of the unsigned
            // product is intended.
            seed = seed * 1103515245u + 12345u;
            switch ((seed >> 16) % 6)
            {
            case 0:
                // The remainder is 0 to 1199, so the speed lies between -600 and 599. That covers
                // pause, reverse and key-frame reverse, and stays within the accepted range.
                r.JogMotion(id, static_cast<int32_t>((seed >> 8) % 1200) - 600, 0);
                break;
            case 1:
                r.ImageAbsolute(id, At(static_cast<int32_t>((seed >> 4) % kCount)));
                break;
            case 2:
                r.ImageFrame(id, static_cast<int32_t>(seed & 1));
                break;
            case 3:
                r.ImageMotion(id, PEMO_MOTION_PLAY, 0);
                break;
            case 4:
            {
                ReceiverStatus s;
                r.GetStatus(id, &s);
                break;
            }
            default:
                // Sets the same callback again with the probe that belongs to this display; a
                // mix-up here would spoil the record counts compared at the end.
                r.SetPlaybackNotify(id, &CCoreDisplayProbe::Notify, id == kId ? &a : &b);
                break;
            }
        }
    };
    std::thread t1(commands, kId, 1u);
    std::thread t2(commands, kId + 1, 2u);
    // Reloads the second display while t2 is sending it commands, so these meet connections that
    // are just ending or starting.
    std::thread t3(
        [&]
        {
            for (int i = 0; i < 10; ++i)
            {
                r.DisconnectDisplay(kId + 1);
                h.Load(kId + 1, Spec());
            }
        });
    // The test's own thread takes the third stream, so the first display gets commands from two
    // threads at once and from its own callback.
    commands(kId, 3u);
    t1.join();
    t2.join();
    t3.join();
    done = true;
    clock.join();
    // The display is deleted before the handler is removed: once this has returned no callback is
    // running, so m_onRecord can be assigned without a race.
    ASSERT_EQ(r.DelDisplay(kId), 0);
    a.m_onRecord = nullptr;
    EXPECT_GT(refused.load(), 0);
    size_t records = a.RecordCount();
    ASSERT_EQ(r.DelDisplay(kId + 1), 0);
    // The first display is gone by now, so the work on the second one must not bring it another
    // record.
    EXPECT_EQ(a.RecordCount(), records);
}

// A frame belongs to whoever holds it until its release is called, even when the display, the
// connection and the receiver have ended before that.
TEST(RcvConnectionLifecycle, HeldFramesOutliveTheDisplayAndTheReceiver)
{
    std::vector<PemoFrame*> held;
    CCoreDisplayProbe* probe = nullptr;
    {
        CCoreHarness h;
        probe = &h.AddDisplay(kId);
        probe->SetHolding(true);
        ASSERT_EQ(h.Load(kId, Spec()), 0);
        // Picture 0 is held since the load; the two steps bring the count to 2 and then to 3, the
        // most a sink may hold.
        for (int i = 1; i < 3; ++i)
        {
            h.Time().Advance(kPeriod / 10);
            ASSERT_TRUE(probe->WaitFor([&] { return probe->HeldCount() >= static_cast<size_t>(i + 1); }));
        }
        ASSERT_EQ(probe->HeldCount(), 3u);
        // Take the frames out of the probe, so that its detached does not
        // release them: they go after the receiver.
        probe->SetHolding(false);
        held = probe->TakeHeld();
        // The delete must succeed and return although three frames are still out; waiting for them
        // here would block for good, as they are released only further down.
        ASSERT_EQ(h.Receiver().DelDisplay(kId), 0);
        EXPECT_EQ(probe->Detaches(), 1);
    }
    ASSERT_EQ(held.size(), 3u);
    for (PemoFrame* frame : held)
    {
        // Reads the picture memory after the receiver has been destroyed, so memory that went away
        // with it would show up here, above all under a memory checker.
        EXPECT_EQ(frame->planes[0][0] < kCount, true);
        // The frame carries its own release function, so nothing of the receiver is needed to give
        // it back.
        frame->release(frame);
    }
}

// An anchor ties a media time to a clock time. Members of a domain that take the same command
// within 250 ms use the first one's anchor and so show the same picture, although the second
// started later.
TEST(RcvConnectionClockDomain, SetMembersTakingACommandTogetherShareOneAnchor)
{
    // Display 1 loads at 0 ms, display 2 `gapUs` later; one second after the
    // first load each shows the last picture its clock has reached.
    struct Row
    {
        const char* name;
        bool domain;
        int64_t gapUs;
        int32_t second; // the picture display 2 shows then (display 1: 25)
    };
    // The expected pictures are the time since the anchor over 40 ms, rounded down. With the
    // shared anchor 1000 / 40 = 25; with an own anchor 300 ms later 700 / 40 = 17.5 gives 17; with
    // an own anchor 100 ms later 900 / 40 = 22.5 gives 22.
    const Row rows[] = {
        {"same range within 250 ms: one anchor", true, 100000, 25},
        {"same range later: its own anchor", true, 300000, 17},
        {"no domain: its own anchor", false, 100000, 22},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        CCoreHarness h;
        CRcvReceiver& r = h.Receiver();
        CCoreDisplayProbe& first = h.AddDisplay(1);
        CCoreDisplayProbe& second = h.AddDisplay(2);
        auto domain = row.domain ? r.ClockDomain(kBegin, At(kCount - 1)) : nullptr;
        ASSERT_EQ(r.LoadDecoder(1, std::make_unique<CCoreFakeDecoder>(Spec(), h.DecoderLog()), domain), 0);
        // Display 1 must have taken its anchor before the clock moves, or the gap between the two
        // would not be the row's.
        ASSERT_TRUE(h.Settle(1));
        h.Time().Advance(row.gapUs);
        ASSERT_EQ(r.LoadDecoder(2, std::make_unique<CCoreFakeDecoder>(Spec(), h.DecoderLog()), domain), 0);
        ASSERT_TRUE(h.Settle(2));
        // Brings the time since the first load to one second whatever the gap was, so display 1 is
        // on picture 25 in each row.
        h.Time().Advance(1000000 - row.gapUs);
        ASSERT_TRUE(ShownReaches(first, 25));
        ASSERT_TRUE(ShownReaches(second, row.second));
        // ShownReaches is content with a later picture; the exact comparison catches a display
        // that ran ahead.
        EXPECT_EQ(first.Presented().back().m_index, 25);
        EXPECT_EQ(second.Presented().back().m_index, row.second);
        if (!row.domain || row.second != 25)
            continue;

        // Paused, then told to play from one time 100 ms apart: again one
        // anchor, the late member catching up.
        ASSERT_EQ(r.JogMotion(1, 0, 0), 0);
        ASSERT_EQ(r.JogMotion(2, 0, 0), 0);
        ASSERT_TRUE(h.Settle(1));
        ASSERT_TRUE(h.Settle(2));
        ASSERT_EQ(r.ImageMotion(1, PEMO_MOTION_PLAY, At(5)), 0);
        ASSERT_TRUE(h.Settle(1));
        h.Time().Advance(100000);
        ASSERT_EQ(r.ImageMotion(2, PEMO_MOTION_PLAY, At(5)), 0);
        ASSERT_TRUE(h.Settle(2));
        h.Time().Advance(100000);
        // Display 1 has played for 200 ms: 5 + 200 / 40 = 10. With an anchor of its own, display 2
        // would have played for 100 ms and stand on picture 7.
        ASSERT_TRUE(ShownReaches(first, 10));
        ASSERT_TRUE(ShownReaches(second, 10));
        EXPECT_EQ(first.Presented().back().m_index, 10);
        EXPECT_EQ(second.Presented().back().m_index, 10);
    }
}

// The members are given the group's command together, but a loaded machine
// may run one member's threads long after the other's: the command is the
// same all the same, and the late member takes the first one's anchor. Here
// display 2 carries it out 300 ms (beyond the window) after display 1, its
// clock moved by the test while its seek runs.
TEST(RcvConnectionClockDomain, AMemberCarryingOutTheCommandLateStillTakesItsAnchor)
{
    struct Row
    {
        const char* name;
        bool playBehindTheSeek; // else the seek itself is the command
    };
    const Row rows[] = {
        {"a seek while playing whose picture comes 300 ms later", false},
        {"play from a pause, carried out behind a seek that takes 300 ms", true},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        CCoreHarness h;
        CRcvReceiver& r = h.Receiver();
        CCoreDisplayProbe& first = h.AddDisplay(1);
        CCoreDisplayProbe& second = h.AddDisplay(2);
        auto domain = r.ClockDomain(kBegin, At(kCount - 1));
        // armed picks the one seek to hold up, entered tells the test that it has begun, and
        // released lets it go on.
        std::atomic<bool> armed{false}, entered{false}, released{false};
        CoreFakeDecoderSpec slow = Spec();
        slow.m_onSeek = [&]
        {
            // Seeks made before the test arms it, those of the loads and pauses among them, pass
            // straight through; the exchange makes sure that one seek at most is held up.
            if (!armed.exchange(false))
                return;
            entered = true;
            entered.notify_all();
            released.wait(false);
            // Moving the clock inside the seek makes display 2 late by exactly 300 ms, however
            // fast or slow the machine is.
            h.Time().Advance(300000);
        };
        ASSERT_EQ(r.LoadDecoder(1, std::make_unique<CCoreFakeDecoder>(Spec(), h.DecoderLog()), domain), 0);
        ASSERT_EQ(r.LoadDecoder(2, std::make_unique<CCoreFakeDecoder>(slow, h.DecoderLog()), domain), 0);
        ASSERT_TRUE(h.Settle(1));
        ASSERT_TRUE(h.Settle(2));
        if (row.playBehindTheSeek)
        {
            for (int32_t id : {1, 2})
            {
                ASSERT_EQ(r.JogMotion(id, 0, At(5)), 0);
                ASSERT_TRUE(h.Settle(id));
            }
            // Display 2 is busy with a seek (to where it is) when the play
            // comes; display 1 starts playing at once.
            armed = true;
            // This returns while the seek is still going on. It has to, since the seek is held
            // until released is set a few lines below.
            ASSERT_EQ(r.ImageAbsolute(2, At(5)), 0);
            // Without this wait the play could reach display 2 before its seek had begun, and
            // nothing would be late.
            entered.wait(false);
            ASSERT_EQ(r.ImageMotion(1, PEMO_MOTION_PLAY, 0), 0);
            ASSERT_TRUE(h.Settle(1));
            // Given while display 2 is still held in its seek, so the play is queued at the same
            // clock time as display 1's but carried out 300 ms later.
            ASSERT_EQ(r.ImageMotion(2, PEMO_MOTION_PLAY, 0), 0);
            released = true;
            released.notify_all();
            ASSERT_TRUE(h.Settle(2));
        }
        else
        {
            ASSERT_EQ(r.ImageAbsolute(1, At(5)), 0);
            ASSERT_TRUE(h.Settle(1));
            armed = true;
            // Set beforehand, so the seek does not stop to wait and only moves the clock by 300
            // ms.
            released = true;
            ASSERT_EQ(r.ImageAbsolute(2, At(5)), 0);
            ASSERT_TRUE(h.Settle(2));
        }
        // One second after display 1 anchored, each shows the picture of
        // that second.
        h.Time().Advance(1000000 - 300000);
        // 300 ms passed in the seek and 700 ms after it: 5 + 1000 / 40 = 30. A display 2 with its
        // own late anchor would be at 5 + 17 = 22.
        ASSERT_TRUE(ShownReaches(first, 30));
        EXPECT_TRUE(ShownReaches(second, 30));
        EXPECT_EQ(first.Presented().back().m_index, 30);
        EXPECT_EQ(second.Presented().back().m_index, 30);
    }
}

// A command one member alone was given (before it joined, or the join's
// own play) is not the group's next command of the same kind, however soon
// the group's comes: the members were given other commands in between.
// Display 1 alone plays from picture 20; 50 ms later both are paused on
// picture 5, and 50 ms after that both are told to play, display 2 first.
// One second on, both show picture 30; a display 2 that took display 1's
// earlier anchor would be on picture 47.
TEST(RcvConnectionClockDomain, AMemberDoesNotTakeTheAnchorOfAnEarlierCommandOfTheSameKind)
{
    CCoreHarness h;
    CRcvReceiver& r = h.Receiver();
    CCoreDisplayProbe& first = h.AddDisplay(1);
    CCoreDisplayProbe& second = h.AddDisplay(2);
    auto domain = r.ClockDomain(kBegin, At(kCount - 1));
    ASSERT_EQ(r.LoadDecoder(1, std::make_unique<CCoreFakeDecoder>(Spec(), h.DecoderLog()), domain), 0);
    ASSERT_EQ(r.LoadDecoder(2, std::make_unique<CCoreFakeDecoder>(Spec(), h.DecoderLog()), domain), 0);
    ASSERT_TRUE(h.Settle(1));
    ASSERT_TRUE(h.Settle(2));
    ASSERT_EQ(r.JogMotion(1, 0, At(20)), 0);
    ASSERT_TRUE(h.Settle(1));
    // This play is display 1's alone, and it leaves an anchor in the domain that is of the same
    // kind as the group's later one and only 100 ms older.
    ASSERT_EQ(r.ImageMotion(1, PEMO_MOTION_PLAY, 0), 0);
    ASSERT_TRUE(h.Settle(1));
    h.Time().Advance(50000);
    for (int32_t id : {1, 2})
    {
        ASSERT_EQ(r.JogMotion(id, 0, At(5)), 0);
        ASSERT_TRUE(h.Settle(id));
    }
    h.Time().Advance(50000);
    // Display 2 goes first, so at that moment the only play anchor it could take over is display
    // 1's old one. That anchor would put it at 20 + 1100 / 40, rounded down to 47.
    for (int32_t id : {2, 1})
    {
        ASSERT_EQ(r.ImageMotion(id, PEMO_MOTION_PLAY, 0), 0);
        ASSERT_TRUE(h.Settle(id));
    }
    h.Time().Advance(1000000);
    for (CCoreDisplayProbe* probe : {&first, &second})
    {
        SCOPED_TRACE(probe == &first ? "display 1" : "display 2");
        EXPECT_TRUE(probe->WaitFor(
            [&] { return !probe->Presented().empty() && probe->Presented().back().m_index >= 30; }));
        EXPECT_EQ(probe->Presented().back().m_index, 30);
    }
}

TEST(RcvConnectionLifecycle, DisconnectOverItsBudgetIsDoneAndLogged)
{
    // The sink's clear op stands for a connection slow to end: it moves the
    // receiver's clock while the disconnect runs.
    struct Row
    {
        const char* name;
        int64_t takesUs;
        bool logged;
    };
    // The budget is 500 ms on the receiver's clock, so the rows stand on either side of it without
    // any real waiting.
    const Row rows[] = {{"within 500 ms", 400000, false}, {"over 500 ms", 600000, true}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        CCoreHarness h;
        CCoreDisplayProbe& probe = h.AddDisplay(kId);
        probe.m_onClear = [&] { h.Time().Advance(row.takesUs); };
        ASSERT_EQ(h.Load(kId, Spec()), 0);
        // The engine's lines reach the test's log instead of the receiver's
        // callback.
        SetAppLog(SPtr<CLCLogger>(&TestLog()));
        TestLog().Clear();
        // Running over the budget is only logged; the disconnect is still carried out in full and
        // answers 0.
        EXPECT_EQ(h.Receiver().DisconnectDisplay(kId), 0);
        EXPECT_EQ(TestLog().Contains("DisconnectDisplay took"), row.logged);
        // Late or not, the display is idle afterwards.
        EXPECT_EQ(h.Receiver().ImageMotion(kId, PEMO_MOTION_PLAY, 0), 24);
        probe.m_onClear = nullptr;
    }
}

// A close while a seek decodes a long group does not wait for the group:
// the decoder gives up at the connection's stop, within its budget.
TEST(RcvConnectionLifecycle, ACloseStopsASeekUnderWay)
{
    CCoreHarness h;
    h.AddDisplay(kId);
    CoreFakeDecoderSpec spec = Spec();
    // The decoder's seek goes on until it is told to stop, standing for a group too long to wait
    // for.
    spec.m_seekUntilStopped = true;
    ASSERT_EQ(h.Load(kId, spec), 0);
    SetAppLog(SPtr<CLCLogger>(&TestLog()));
    TestLog().Clear();
    ASSERT_EQ(h.Receiver().ImageAbsolute(kId, CCoreFakeDecoder::TimeOf(spec, 30)), 0);
    // Makes sure that the seek is running before the disconnect; otherwise the close might come
    // first and there would be no seek to stop.
    h.DecoderLog()->m_seekUnderWay.wait(false);
    EXPECT_EQ(h.Receiver().DisconnectDisplay(kId), 0);
    // Exactly one seek was broken off, so the disconnect returned because of the stop and not
    // because the seek had finished.
    EXPECT_EQ(h.DecoderLog()->m_stoppedSeeks.load(), 1);
    EXPECT_FALSE(TestLog().Contains("overran its stop"));
    EXPECT_FALSE(TestLog().Contains("seek to")) << "a seek given up at the stop is no failure";
}

// An exception on one of the connection's threads must not end the process. It is logged, and the
// display gets a last record, stopped and with the decode error flag, whichever thread threw.
TEST(RcvConnectionLifecycle, AThreadThatThrowsEndsTheConnectionWithFlag8)
{
    struct Row
    {
        const char* name;
        int32_t throwAt;            // the decoder throws reading this picture
        bool callbackThrowsOnce;    // the status callback throws once after the load
    };
    // A throwAt of -1 matches no picture, so in the second row the exception can come only from
    // the callback.
    const Row rows[] = {{"the decoder throws", 5, false}, {"the status callback throws", -1, true}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        CCoreHarness h;
        CCoreDisplayProbe& probe = h.AddDisplay(kId);
        std::atomic<bool> armed{false};
        probe.m_onRecord = [&](const ReceiverStatus&)
        {
            // The exchange disarms the handler as it throws, so the record that reports the
            // failure can still be delivered through the same callback.
            if (armed.exchange(false))
                throw std::runtime_error("callback failed");
        };
        CoreFakeDecoderSpec spec = Spec();
        spec.m_throwAt = row.throwAt;
        SetAppLog(SPtr<CLCLogger>(&TestLog()));
        TestLog().Clear();
        ASSERT_EQ(h.Load(kId, spec), 0);
        // Armed only once the load has answered 0, so the exception strikes a connection that is
        // already established.
        armed = row.callbackThrowsOnce;
        // Four seconds, longer than the whole recording, so picture 5 and a further record are
        // both due whichever row is running.
        h.Time().Advance(10 * 400000);
        ASSERT_TRUE(probe.WaitFor(
            [&]
            {
                auto records = probe.Records();
                return !records.empty() && records.back().m_status.state == PEMO_STATE_STOPPED &&
                       (records.back().m_status.event_flags & PEMO_STATUS_DECODE_ERRORS) != 0;
            }));
        EXPECT_TRUE(TestLog().Contains("thread failed"));
        // The connection has ended: commands are refused, a disconnect is fine.
        EXPECT_EQ(h.Receiver().ImageMotion(kId, PEMO_MOTION_PLAY, 0), 8);
        // Before the disconnect a play answers 8, as the connection has failed but is still there;
        // the display is given back only by this call. It also ends the callbacks before armed
        // goes out of scope.
        EXPECT_EQ(h.Receiver().DisconnectDisplay(kId), 0);
    }
}

TEST(RcvConnectionLifecycle, ADisplayOutlivingItsReceiverKeepsWhatItsThreadsRead)
{
    // A connection whose thread overran its stop holds its display; what the
    // presenter reads through the display stays valid once the receiver is
    // gone.
    auto receiver = std::make_unique<CRcvReceiver>(1, nullptr);
    ASSERT_EQ(receiver->AddDisplay(kId, nullptr, PEMO_TARGET_HEADLESS), 0);
    ASSERT_EQ(receiver->SetAudioRate(48000), 0);
    // This shared pointer stands for the one a stuck connection would hold, and keeps the display
    // alive after the receiver has let go of it.
    std::shared_ptr<CRcvDisplay> display = receiver->FindDisplay(kId);
    ASSERT_TRUE(display);
    receiver.reset();
    // The rate was set on the receiver but is read through the display, so it must not lie in
    // memory that went away with the receiver.
    EXPECT_EQ(display->AudioRate(), 48000);
}
