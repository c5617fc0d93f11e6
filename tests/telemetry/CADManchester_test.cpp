// American Dynamics Manchester words, the list of words to repeat, its
// period on the scripted clock, and the worker repeating a movement.
#include "telemetry/CADManchester.h"

#include "tests/telemetry/support/FrameCases.h"
#include "tests/telemetry/support/ScriptedProtocol.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;
using Manchester = ScriptedProtocol<CADManchester>;

// A word: function code, argument, address bit 5, 0, address bits 0-4,
// trailer; high byte first.
Bytes Word(unsigned function, unsigned argument, unsigned address, unsigned trailer)
{
    // Word(10, 3, 1, 2) is 0xA000 | 0x0600 | 0x0004 | 0x0002 = 0xA606, sent as A6 06. Address 33
    // is split: its bit 5 becomes bit 8 of the word and the remaining 1 lands at bit 2, giving
    // 0x0104.
    unsigned w = function << 12 | argument << 9 | ((address >> 5) & 1) << 8 | (address & 31) << 2 | trailer;
    return {static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w)};
}

// Joins two words into one expected send of four bytes; words listed separately in a case are
// separate sends.
Bytes Two(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(ADManchester, Words)
{
    // The helpers return closures that run later, against the protocol object of their case, so
    // they capture the record and numbers by value.
    auto move = [](S_CAMERA_POSITION r) { return [r](CADManchester& t) { return t.SetCameraPos(r); }; };
    auto lens = [](int32_t zoom, int32_t focus, int32_t iris)
    {
        return [=](CADManchester& t)
        {
            S_CAMERA_POSITION r = Move(1, 0, 0, 0);
            r.zoom = zoom;
            r.focus = focus;
            r.iris = iris;
            return t.SetCameraPos(r);
        };
    };
    auto preset = [](bool store, int32_t index)
    {
        return [=](CADManchester& t)
        {
            S_CAMERA_POSITION r = Move(1, 0, 0, 0);
            r.presetIndex() = index;
            r.hardwareIndex = 1;
            return store ? t.CreatePreset(r) : t.SetPreset(r);
        };
    };
    // Speeds below the top are sent one lower, 4 as argument 3, while top speed uses other words
    // with trailer 0. Preset 3 fits the three argument bits of a single word. Presets 10 and 71
    // need two: the first carries the camera address, the second the preset less 8 in the address
    // bits, so 10 gives 2 and 71 gives 63, the largest value six bits hold.
    const FrameCase<CADManchester> cases[] = {
        {"pan left at 4 sends speed 3", move(Move(1, -1, 0, 4)), {Word(10, 3, 1, 2)}},
        {"pan left at top speed", move(Move(1, -1, 0, 8)), {Word(8, 7, 1, 0)}},
        {"pan right at 1 sends speed 0", move(Move(1, 1, 0, 1)), {Word(11, 0, 1, 2)}},
        {"pan right at top speed", move(Move(1, 1, 0, 9)), {Word(9, 1, 1, 0)}},
        {"tilt up at 2", move(Move(1, 0, 1, 2)), {Word(9, 1, 1, 2)}},
        {"tilt down at top speed", move(Move(1, 0, -1, 8)), {Word(8, 0, 1, 0)}},
        {"address bit 5", move(Move(33, 0, -1, 8)), {Word(8, 0, 33, 0)}},
        {"zoom tele", lens(1, 0, 0), {Word(8, 3, 1, 0)}},
        {"zoom wide", lens(-1, 0, 0), {Word(8, 6, 1, 0)}},
        {"focus far", lens(0, 1, 0), {Word(8, 2, 1, 0)}},
        {"focus near", lens(0, -1, 0), {Word(8, 5, 1, 0)}},
        {"iris open", lens(0, 0, 1), {Word(8, 1, 1, 0)}},
        {"iris close", lens(0, 0, -1), {Word(8, 4, 1, 0)}},
        {"store preset 3", preset(true, 3), {Word(11, 3, 1, 0)}},
        {"store preset 10", preset(true, 10), {Two(Word(10, 7, 1, 2), Word(11, 7, 2, 2))}},
        {"go to preset 10", preset(false, 10), {Two(Word(8, 7, 1, 2), Word(9, 7, 2, 2))}},
        {"go to preset 71", preset(false, 71), {Two(Word(8, 7, 1, 2), Word(9, 7, 63, 2))}},
        {"aux mask 5", [](CADManchester& t) { return t.SetAuxOutputs(0x05, 2); },
         {Word(9, 3, 2, 0), Word(9, 4, 2, 0), Word(9, 7, 2, 0)}},
    };
    RunFrameCases<CADManchester>(cases, Feedback::Awaited, false);
}

TEST(ADManchester, MovementRepeatsEveryPeriodUntilItStops)
{
    Manchester t(false);
    Bytes left = Word(10, 3, 1, 2);
    // The first word comes from the move itself, the other two from the two calls of RepeatCycle
    // below.
    t.Script().Expect(left).Expect(left).Expect(left);
    ASSERT_TRUE(t.SetCameraPos(Move(1, -1, 0, 4)));
    for (int i = 0; i < 2; ++i)
    {
        // The test advances the scripted clock and calls RepeatCycle itself, so the times of
        // sending are exact and need no real waiting.
        t.Script().SleepMs(CADManchester::kRepeatPeriodMs);
        EXPECT_TRUE(t.RepeatCycle());
    }
    const auto& sent = t.Script().Sent();
    ASSERT_EQ(sent.size(), 3u);
    // The period is written as a number here, so changing kRepeatPeriodMs alone fails the test.
    EXPECT_EQ(sent[1].atMs - sent[0].atMs, 50u);
    EXPECT_EQ(sent[2].atMs - sent[1].atMs, 50u);
    // A move with neither pan nor tilt empties the list of repeated words without sending
    // anything, and RepeatCycle then returns false.
    ASSERT_TRUE(t.SetCameraPos(Move(1, 0, 0, 4))); // no stop word
    EXPECT_TRUE(t.Repeating().empty());
    EXPECT_FALSE(t.RepeatCycle());
    EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
}

TEST(ADManchester, TurningRoundNeverRepeatsBothWays)
{
    Manchester t(false);
    // Left at 4, right at top speed, right at 4, and one repetition of the last. The left word
    // must not appear again once the direction has changed.
    t.Script().Expect(Word(10, 3, 1, 2)).Expect(Word(9, 1, 1, 0)).Expect(Word(11, 3, 1, 2)).Expect(Word(11, 3, 1, 2));
    ASSERT_TRUE(t.SetCameraPos(Move(1, -1, 0, 4)));
    ASSERT_TRUE(t.SetCameraPos(Move(1, 1, 0, 8)));
    // The top-speed word to the right is repeated under ccTest1. It has replaced the left entry
    // instead of joining it.
    EXPECT_EQ(t.Repeating(), (std::deque<int>{CBinaryTelemetry::ccTest1}));
    ASSERT_TRUE(t.SetCameraPos(Move(1, 1, 0, 4)));
    EXPECT_EQ(t.Repeating(), (std::deque<int>{CBinaryTelemetry::ccPanRightStart}));
    ASSERT_TRUE(t.SetCameraPos(Move(1, 1, 0, 4))); // unchanged: nothing new
    // The identical move above sent nothing, so the fourth expected word can come only from this
    // call.
    t.RepeatCycle();
    EXPECT_TRUE(t.Script().Done()) << t.Script().Report();
}

TEST(ADManchester, NoAbsoluteMoves)
{
    Manchester t(false);
    S_CAMERA_POSITION r = Move(1, 100, 100, 0);
    // With mode 1 the pan and tilt of 100 are refused before any byte reaches the link.
    r.mode = 1;
    EXPECT_FALSE(t.SetCameraPos(r));
    EXPECT_TRUE(t.Script().Sent().empty());
    EXPECT_EQ(t.GetProtocolName(), "American Dynamics Manchester");
}

// A link that counts what is sent; any thread.
class CountingLink : public CCommunicationLinkWrapper
{
public:
    bool OpenSerial(uint8_t, int, char, int, int) override { return true; }
    void Close() override {}
    int Send(const uint8_t*, int length) override
    {
        // Sends may come from the worker while the test waits on another thread, so the count is
        // changed and read under the lock.
        std::scoped_lock lock(m_lock);
        ++m_sent;
        m_changed.notify_all();
        return length;
    }
    bool WaitForSends(int count)
    {
        std::unique_lock lock(m_lock);
        // The condition is tested before sleeping, so sends made before this call count too. The
        // 60 seconds only bound a failing run; passing ones return at the fourth send.
        return m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_sent >= count; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_sent = 0;
};

TEST(ADManchester, WorkerRepeatsUntilTheDeviceCloses)
{
    auto t = std::make_unique<CADManchester>();
    auto link = std::make_unique<CountingLink>();
    // Taken before the pointer is moved into the device, which holds the link from then on; the
    // test last uses it before closing the link.
    CountingLink& counter = *link;
    t->SetLink(std::move(link));
    ASSERT_TRUE(t->OpenSerialLink(1, 9600, 'N', 0, 8));
    ASSERT_TRUE(t->SetCameraPos(Move(1, -1, 0, 4)));
    EXPECT_TRUE(counter.WaitForSends(4)); // the move and three repetitions
    t->CloseLink();
    // Closing the link must empty the list while the worker still exists, so that nothing is left
    // to repeat.
    EXPECT_TRUE(t->Repeating().empty());
    t.reset(); // stops the worker
}

} // namespace
