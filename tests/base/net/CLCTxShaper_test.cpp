// The transmit shaper's pacing, ticked by hand over a fake clock, and the
// process-wide shaper on its own timer.
#include "base/net/CLCTxShaper.h"

#include "platform/CEvent.h"
#include "tests/support/TestLogger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

namespace
{
constexpr double kTick = 0.001;

// A sender whose queue is either held at a fixed length or fed by the test.
class CFakeSender : public CLCTxShaper::ShaperClientIfc
{
public:
    explicit CFakeSender(std::string name, int queue = 0, bool fixed = false)
        : m_name(std::move(name)), queue(queue), fixed(fixed)
    {
    }
    int SendNext() override
    {
        ++sent;
        if (!fixed && queue > 0)
            --queue;
        return 1000;
    }
    int GetQueueLength() override { return queue; }
    const char* GetName() override { return m_name.c_str(); }

private:
    std::string m_name;

public:
    int queue;
    bool fixed;
    int sent = 0;
};

class CLCTxShaperTest : public ::testing::Test
{
protected:
    void SetUp() override { TestLog().Clear(); }
    // `count` ticks, `step` seconds apart; returns the senders' sends.
    void Run(int count, double step = kTick)
    {
        for (int i = 0; i < count; ++i)
        {
            m_now += step;
            m_shaper->Tick();
        }
    }

    double m_now = 100.0;
    SPtr<CLCTxShaper> m_shaper = CLCTxShaper::CreateManual([this] { return m_now; }, 1000.0);
};

struct PacingCase
{
    const char* name;
    int lowQueueTicks; // ticks with a queue of 3 first: the factor falls 0.005 a tick
    int queue;         // then held at this length
    double step;       // seconds between ticks
    int ticks;
    int expectedSends;
};

class CLCTxShaperPacingTest : public CLCTxShaperTest, public ::testing::WithParamInterface<PacingCase>
{
};

TEST_P(CLCTxShaperPacingTest, SendsAsTheFactorSays)
{
    const PacingCase& c = GetParam();
    CFakeSender sender("sender", 3, true);
    m_shaper->AddClient(&sender);
    Run(c.lowQueueTicks);
    sender.queue = c.queue;
    sender.sent = 0;
    const double factor = m_shaper->GetClientFactor(&sender);
    Run(c.ticks, c.step);
    EXPECT_EQ(sender.sent, c.expectedSends);
    // Between 5 and 15 waiting packets the factor is left alone.
    EXPECT_DOUBLE_EQ(m_shaper->GetClientFactor(&sender), factor);
}

INSTANTIATE_TEST_SUITE_P(Factors, CLCTxShaperPacingTest,
                         ::testing::Values(PacingCase{"queue_of_ten_one_per_tick", 0, 10, kTick, 100, 100},
                                           // Factor 0.25: a packet on every fourth tick.
                                           PacingCase{"quarter_factor_every_fourth_tick", 150, 10, kTick, 400,
                                                      100},
                                           // Ticks over 0.02 s apart: a packet on every tick.
                                           PacingCase{"quarter_factor_slow_ticks", 150, 10, 0.021, 400, 400}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CLCTxShaperTest, SeveralSendersKeepUpWithTheirSources)
{
    struct Source
    {
        CFakeSender sender;
        int every; // ticks between bursts
        int burst; // packets per burst
        int produced = 0;
        int worstQueue = 0;
    };
    std::vector<Source> sources;
    sources.push_back({CFakeSender("fast"), 1, 3});
    sources.push_back({CFakeSender("slow"), 4, 1});
    sources.push_back({CFakeSender("bursty"), 100, 40});
    for (auto& s : sources)
        m_shaper->AddClient(&s.sender);
    for (int tick = 0; tick < 12000; ++tick)
    {
        for (auto& s : sources)
        {
            if (tick % s.every == 0)
            {
                s.sender.queue += s.burst;
                s.produced += s.burst;
            }
            if (tick >= 6000)
                s.worstQueue = std::max(s.worstQueue, s.sender.queue);
        }
        Run(1);
    }
    for (auto& s : sources)
    {
        SCOPED_TRACE(s.sender.GetName());
        EXPECT_EQ(s.sender.sent + s.sender.queue, s.produced);
        // Settled: the queue never grows past what one burst and the
        // factor's reaction leave.
        EXPECT_LE(s.worstQueue, s.burst + 16);
    }
}

TEST_F(CLCTxShaperTest, FirstTickLogsASummaryWithoutBitrate)
{
    Run(1);
    EXPECT_TRUE(TestLog().Contains("SHP> Summary - Clients=0 PPS=0.00, PPT=0.00, Packet=1450.00, "
                                   "Freq(Hz)=1000.00, SumBitrate=-1.00"));
}

TEST_F(CLCTxShaperTest, SenderStuckAtTheMaximumIsReportedAsAWarning)
{
    CFakeSender sender("stuck", 400, true);
    m_shaper->AddClient(&sender);
    Run(2000);
    const double factor = m_shaper->GetClientFactor(&sender);
    EXPECT_GE(factor, 8.0);
    EXPECT_LT(factor, 8.0 + 0.015);
    TestLog().Clear();
    // Up to and past the next period end (3000 ticks after the first).
    Run(1100);
    EXPECT_DOUBLE_EQ(m_shaper->GetClientFactor(&sender), factor);
    bool warned = false, summary = false;
    for (const std::string& line : TestLog().Lines())
    {
        warned |= line.find("W SHP> stuck@") != std::string::npos;
        summary |= line.find("W SHP> Summary - Clients=1") != std::string::npos;
    }
    EXPECT_TRUE(warned);
    EXPECT_TRUE(summary);
}

TEST_F(CLCTxShaperTest, RatesAndRemoval)
{
    CFakeSender sender("rated", 400, true);
    m_shaper->AddClient(&sender);
    Run(100);
    EXPECT_GT(m_shaper->GetClientFactor(&sender), 1.0);
    m_shaper->UpdateClientRate(&sender, 8000000);
    EXPECT_GT(m_shaper->GetClientFactor(&sender), 1.0);
    m_shaper->SetClientRate(&sender, 8000000);
    EXPECT_DOUBLE_EQ(m_shaper->GetClientFactor(&sender), 1.0);

    m_shaper->RemoveClient(&sender);
    EXPECT_EQ(m_shaper->GetClientFactor(&sender), -1.0);
    const int sent = sender.sent;
    Run(10);
    EXPECT_EQ(sender.sent, sent);
    // Unknown clients are ignored.
    m_shaper->SetClientRate(&sender, 1);
    m_shaper->UpdateClientRate(&sender, 1);
    m_shaper->RemoveClient(&sender);
}

TEST(CLCTxShaperProcessTest, ProcessShaperPacesOnItsOwnTimer)
{
    SPtr<CLCTxShaper> shaper = CLCTxShaper::GetShaper();
    ASSERT_TRUE(shaper.Get());
    EXPECT_EQ(CLCTxShaper::GetShaper().Get(), shaper.Get());
    ASSERT_TRUE(shaper->IsRunning());

    class CSignallingSender : public CLCTxShaper::ShaperClientIfc
    {
    public:
        int SendNext() override
        {
            if (--left == 0)
                drained.Set();
            return 1200;
        }
        int GetQueueLength() override { return left.load(); }
        const char* GetName() override { return "timer"; }
        std::atomic<int> left{20};
        CEvent drained;
    } sender;
    shaper->AddClient(&sender);
    sender.drained.Wait(-1);
    shaper->RemoveClient(&sender);
    EXPECT_EQ(sender.left, 0);
}
} // namespace
