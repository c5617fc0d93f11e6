// The worker base: start on audible activity, idle stop by the deadline,
// stream reference counts, the thread's name, and a failed Init that lets
// the next activity start the worker again.
#include "audio/AudioWorker.h"

#include "tests/support/TestLogger.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <string>

namespace
{
class CTestWorker : public AudioWorker
{
public:
    explicit CTestWorker(AudioWorkerKind kind = AudioWorkerKind::Receiver) : AudioWorker(kind, 32000)
    {
        SetTickSource([this] { return now.load(); });
    }
    ~CTestWorker() override { StopThread(); }

    bool Init() override
    {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        threadName = name;
        ++inits;
        if (failInits > 0)
        {
            --failInits;
            return false;
        }
        return AudioWorker::Init();
    }

    std::atomic<uint64_t> now{1000};
    std::atomic<int> inits{0};
    std::atomic<int> failInits{0};
    std::string threadName; // written by the worker before Init returns

protected:
    // A list change wakes the worker; it goes on, as the real workers do.
    bool Rebuild() override
    {
        m_wake.Reset();
        return true;
    }
};

// True once the worker's thread has ended (bounded wait for the thread).
bool Ended(CTestWorker& w)
{
    return !w.IsThreadAlive(20000);
}
} // namespace

TEST(AudioWorker, NoIdleTimeoutNeitherCountsNorStarts)
{
    CTestWorker w;
    EXPECT_EQ(w.AddStreamRef(0x0100000A, 5000, 2, 64000), 1);
    EXPECT_EQ(w.GetActiveCount(), 0);
    EXPECT_FALSE(w.IsWorkerRunning());
    EXPECT_FALSE(w.IsThreadAlive(0));
}

TEST(AudioWorker, StreamReferencesAreCounted)
{
    CTestWorker w;
    struct Step
    {
        const char* name;
        bool add;
        uint32_t address;
        int port;
        int result;
        int active;
    };
    const Step steps[] = {
        {"first reference opens", true, 0x0100000A, 5000, 1, 1},
        {"second only counts", true, 0x0100000A, 5000, 2, 1},
        {"other port is a new stream", true, 0x0100000A, 5002, 1, 2},
        {"removing once keeps it", false, 0x0100000A, 5000, 1, 2},
        {"last reference closes", false, 0x0100000A, 5000, 0, 1},
        {"unknown stream", false, 0x0100000A, 5000, -1, 1},
    };
    w.SetMute(true); // counted, but nothing audible: no thread
    w.SetIdleTimeout(60000);
    for (const Step& s : steps)
    {
        SCOPED_TRACE(s.name);
        const int r =
            s.add ? w.AddStreamRef(s.address, s.port, 2, 64000) : w.RemoveStreamRef(s.address, s.port);
        EXPECT_EQ(r, s.result);
        EXPECT_EQ(w.GetActiveCount(), s.active);
    }
    EXPECT_TRUE(w.HasStream(0x0100000A, 5002));
    w.RemoveAllStreams();
    EXPECT_EQ(w.GetActiveCount(), 0);
    EXPECT_FALSE(w.HasStream(0x0100000A, 5002));
}

TEST(AudioWorker, ThreadNamesFollowTheKind)
{
    struct Row
    {
        AudioWorkerKind kind;
        const char* name;
    };
    for (const Row& r :
         {Row{AudioWorkerKind::Receiver, "Audio receiver"}, Row{AudioWorkerKind::Sender, "Audio sender"}})
    {
        SCOPED_TRACE(r.name);
        CTestWorker w(r.kind);
        w.SetIdleTimeout(60000);
        w.AddStreamRef(0x0100000A, 5000, 2, 64000);
        EXPECT_TRUE(w.IsWorkerRunning());
        w.StopWorker();
        ASSERT_TRUE(Ended(w));
        EXPECT_EQ(w.threadName, r.name);
    }
}

TEST(AudioWorker, MutingStopsTheWorkerOneTimeoutLater)
{
    CTestWorker w;
    w.SetIdleTimeout(60000);
    w.AddStreamRef(0x0100000A, 5000, 2, 64000);
    ASSERT_TRUE(w.IsWorkerRunning());
    EXPECT_EQ(w.GetIdleDeadline(), 0u);

    // Unmuted before the deadline: the deadline goes, the worker stays.
    w.SetMute(true);
    EXPECT_EQ(w.GetIdleDeadline(), 1000u + 60000u);
    w.now = 30000;
    w.SetMute(false);
    EXPECT_EQ(w.GetIdleDeadline(), 0u);
    EXPECT_TRUE(w.IsWorkerRunning());

    w.SetMute(true);
    EXPECT_EQ(w.GetIdleDeadline(), 30000u + 60000u);
    w.now = 30000 + 60000 + 1;
    ASSERT_TRUE(Ended(w));
    EXPECT_FALSE(w.IsWorkerRunning());
    EXPECT_EQ(w.inits.load(), 1);
    EXPECT_TRUE(TestLog().Contains("Audio receiver stop"));
}

TEST(AudioWorker, FailedInitDoesNotStayRunning)
{
    TestLog().Clear();
    CTestWorker w;
    w.failInits = 1;
    w.SetIdleTimeout(60000);
    w.AddStreamRef(0x0100000A, 5000, 2, 64000);
    ASSERT_TRUE(Ended(w));
    EXPECT_FALSE(w.IsWorkerRunning());
    EXPECT_TRUE(TestLog().Contains("[Audio] Audio receiver failed to initialise"));
    // New activity starts it again.
    w.AddStreamRef(0x0100000A, 5002, 2, 64000);
    EXPECT_TRUE(w.IsWorkerRunning());
    w.StopWorker();
    ASSERT_TRUE(Ended(w));
    EXPECT_EQ(w.inits.load(), 2);
}
