// The stop protocol of named worker threads.
#include "base/CLCThread.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <regex>
#include <thread>
#include <unistd.h>

namespace
{
// Runs each test in its own folder, since "victims.txt" lands in the
// current directory.
class CLCThreadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_oldCwd = getcwd(nullptr, 0);
        ASSERT_EQ(chdir(m_dir.Path().c_str()), 0);
    }
    void TearDown() override
    {
        ASSERT_EQ(chdir(m_oldCwd), 0);
        free(m_oldCwd);
    }
    std::string Victims() { return ReadFileText(m_dir.File("victims.txt")); }

    TempDir m_dir;
    char* m_oldCwd = nullptr;
};

struct Worker : CLCThreadUser
{
    CLCThread thread;
    std::atomic<bool> release{false};
    int ProcessingLoop() override
    {
        while (!thread.WaitForStopRequest(5))
        {
        }
        return 7;
    }
    // Ignores the stop event until released.
    int ThreadLoop() override
    {
        while (!release.load())
            usleep(1000);
        return 0;
    }
};
} // namespace

TEST_F(CLCThreadTest, StopEndsACooperativeBody)
{
    Worker w;
    EXPECT_EQ(w.thread.Stop("never started", 100), -2);
    ASSERT_EQ(w.thread.Start(&w, &Worker::ProcessingLoop, "Cooperative"), 0);
    EXPECT_TRUE(w.thread.IsRunning(0));
    EXPECT_EQ(w.thread.Start(&w, &Worker::ProcessingLoop, "Again"), -3);
    EXPECT_EQ(w.thread.Stop("test", 5000), 0);
    EXPECT_EQ(w.thread.Stop("twice", 5000), -2);
    EXPECT_FALSE(w.thread.IsRunning(0));
    EXPECT_EQ(Victims(), "");
}

TEST_F(CLCThreadTest, StopAfterBodyReturnedAndRestart)
{
    CLCThread t;
    std::atomic<int> runs{0};
    ASSERT_EQ(t.Start([&] { return ++runs; }, "Once"), 0);
    EXPECT_FALSE(t.IsRunning(5000));
    ASSERT_EQ(t.Start([&] { return ++runs; }, nullptr), 0); // reuses the object
    EXPECT_FALSE(t.IsRunning(5000));
    EXPECT_STREQ(t.GetName(), "Once");
    EXPECT_EQ(t.Stop(nullptr, 1000), 0);
    EXPECT_EQ(runs.load(), 2);
    EXPECT_EQ(Victims(), "");
}

TEST_F(CLCThreadTest, OverrunningBodyIsRecordedAndDetached)
{
    struct Case
    {
        const char* reason;
        const char* suffix;
    };
    const Case cases[] = {{"CLCDevTCP::Close()", " R:CLCDevTCP::Close()"}, {nullptr, ""}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.reason ? c.reason : "no reason");
        std::remove("victims.txt");
        auto w = std::make_shared<Worker>();
        ASSERT_EQ(w->thread.Start([w] { return w->ThreadLoop(); }, "CLCDevTCP::RxThread"), 0);
        EXPECT_EQ(w->thread.Stop(c.reason, 20), -1);
        std::regex line(std::string(R"(^\d{4}-\d{1,2}-\d{1,2} \d{1,2}:\d{1,2}:\d{1,2} Name of deadman: )") +
                        "CLCDevTCP::RxThread msg:0" + std::regex_replace(c.suffix, std::regex(R"([()])"), R"(\$&)") +
                        "\n$");
        EXPECT_TRUE(std::regex_match(Victims(), line)) << Victims();
        w->release = true; // the detached body ends by itself and frees w
    }
}

namespace
{
struct Gate
{
    CEvent entered;
    CEvent release;
    CEvent destroying;
    CEvent destroyed;
    std::atomic<int> sawStop{-1};
};

// A counted owner whose body blocks until released and then reads the
// owner's own members. `stopInDestructor`: the destructor stops the thread
// with no grace, as an owner dropped while its thread runs does.
struct HeldWorker : CLCReferenceCounter
{
    HeldWorker(std::shared_ptr<Gate> g, bool stopInDestructor)
        : gate(std::move(g)), stopInDestructor(stopInDestructor)
    {
    }
    ~HeldWorker() override
    {
        gate->destroying.Set();
        if (stopInDestructor)
            thread.Stop("destroying", 0);
        gate->destroyed.Set();
    }
    int Body()
    {
        gate->entered.Set();
        gate->release.Wait(-1);
        gate->sawStop = thread.WaitForStopRequest(0) ? 1 : 0;
        return ++runs;
    }
    std::shared_ptr<Gate> gate;
    const bool stopInDestructor;
    int runs = 0;
    CLCThread thread;
};
} // namespace

// A held start keeps its owner alive past an overrun; where no reference
// can be taken, the stop waits for the body instead. Under ASan a body
// that read its freed owner would fail.
TEST_F(CLCThreadTest, OverrunBodyNeverOutlivesWhatItUses)
{
    {
        SCOPED_TRACE("owner held by a reference: lives until the body returns");
        auto gate = std::make_shared<Gate>();
        SPtr<HeldWorker> w(new HeldWorker(gate, false));
        ASSERT_EQ(w->thread.StartHeld(w.Get(), w.Get(), &HeldWorker::Body, "Held"), 0);
        gate->entered.Wait(-1);
        EXPECT_EQ(w->thread.Stop("held", 0), -1);
        w = nullptr;
        EXPECT_FALSE(gate->destroying.IsSet());
        gate->release.Set();
        gate->destroyed.Wait(-1);
        EXPECT_EQ(gate->sawStop.load(), 1) << "the overrun body lost its stop request";
    }
    {
        SCOPED_TRACE("owner already being destroyed: its stop waits for the body");
        auto gate = std::make_shared<Gate>();
        SPtr<HeldWorker> w(new HeldWorker(gate, true));
        ASSERT_EQ(w->thread.StartHeld(w.Get(), w.Get(), &HeldWorker::Body, "Dying"), 0);
        gate->entered.Wait(-1);
        std::thread dropper([&w] { w = nullptr; });
        gate->destroying.Wait(-1);
        gate->release.Set();
        dropper.join();
        EXPECT_TRUE(gate->destroyed.IsSet());
        EXPECT_NE(gate->sawStop.load(), -1);
    }
    {
        SCOPED_TRACE("owner not on the heap: its stop waits for the body");
        auto gate = std::make_shared<Gate>();
        HeldWorker w(gate, false);
        ASSERT_EQ(w.thread.StartHeld(&w, &w, &HeldWorker::Body, "Member"), 0);
        gate->entered.Wait(-1);
        std::thread releaser(
            [&gate]
            {
                // Released once the stop below has begun, or earlier; either
                // way the stop returns only after the body.
                gate->release.Set();
            });
        w.thread.Stop("member", 0);
        releaser.join();
        EXPECT_EQ(w.runs, 1);
    }
}
