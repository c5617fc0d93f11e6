// The stop protocol of named worker threads.
#include "base/CLCThread.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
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
