// Line format, level filter, error list and value lines of the logger.
#include "base/CLCLogApp.h"
#include "base/CLCLogger.h"
#include "base/CLCNamedLogger.h"

#include "base/SafeAppLog.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestLogger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
// Lines are caught in three ways: by a CTestLogger in memory, by a redirected standard error, or
// by small loggers that block or count. The first tests check one logger's format, filter and
// limits, and the AppLog tests check the process-wide log that SetAppLog replaces. That log is
// shared state, so those tests begin with an SRestoreTestLog that puts the usual one back. What a
// test must read after its logger is gone lives in a shared_ptr that both hold.
const std::regex kLine(R"(^LOG00(\d\d|-\d) \d{4}\.\d\d\.\d\d_\d\d\.\d\d\.\d\d\.\d\d> ([DIWEFC?]) (.*)$)");
}

TEST(CLCLogger, LineLayoutAndLevels)
{
    struct Case
    {
        int level;
        const char* tag;
        const char* letter;
    };
    // Levels 0 to 5 each have a letter. Level 7 is past them: the tag still shows the number, but
    // the letter becomes "?".
    const Case cases[] = {{0, "LOG0000", "D"}, {1, "LOG0001", "I"}, {2, "LOG0002", "W"}, {3, "LOG0003", "E"},
                          {4, "LOG0004", "F"}, {5, "LOG0005", "C"}, {7, "LOG0007", "?"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.tag);
        CTestLogger log;
        log.Log(c.level, "WSAEventSelect: %d", 10038);
        auto lines = log.Lines();
        ASSERT_EQ(lines.size(), 1u);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[0], m, kLine)) << lines[0];
        EXPECT_EQ(lines[0].substr(0, 7), c.tag);
        EXPECT_EQ(m[2].str(), c.letter);
        EXPECT_EQ(m[3].str(), "WSAEventSelect: 10038");
    }
}

TEST(CLCLogger, HubKeepsAnUnclampedLevel)
{
    SPtr<CLCLogApp> hub(new CLCLogApp("unused.log", 1, false, true, 0, false));
    SPtr<CTestLogger> console(new CTestLogger);
    hub->AddConsole(console);
    hub->Log(-1, "dropped at level 0");
    // The answer is 0, yet the next line at level -1 gets through, so the returned value is not
    // the threshold the hub filters with.
    EXPECT_EQ(hub->SetLevel(-1), 0);
    hub->Log(-1, "negative");
    auto lines = console->Lines();
    ASSERT_EQ(lines.size(), 1u);
    // A negative level fills the same two columns as two digits would, so the offsets after it do
    // not move. The tag and its space take 8 characters, the time stamp 22 and "> " 2, which puts
    // the letter at 32 and the text at 34.
    EXPECT_EQ(lines[0].substr(0, 8), "LOG00-1 ");
    EXPECT_EQ(lines[0].substr(32), "? negative");
}

TEST(CLCLogger, MinimumLevelDropsWithoutTrace)
{
    CTestLogger log;
    // The level asked for is cut to 5, so the level 4 message below is still under the minimum.
    EXPECT_EQ(log.SetLevel(9), 5);
    log.Log(4, "dropped");
    log.LogValueInt("rate", 25, 3);
    log.LogValueGroup("rate");
    log.LogReturn("READY");
    // Level 4 messages normally enter the error list, so an empty list shows that the filter acts
    // before the list is filled.
    EXPECT_TRUE(log.GetErrorList().empty());
    // Value, group and return lines pass although their levels, 3 and 0, are below the minimum of
    // 5.
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"VAL0003 rate#25", "VAL0000 rate/", "RET0000 READY"}));
    log.Clear();
    log.LogValue("x", "y", 123);
    log.LogValue("x", "y", -5);
    // The level field keeps two characters after the zeros: 123 shows as 23, and -5 fits as it is.
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"VAL0023 x#y", "VAL00-5 x#y"}));
}

TEST(CLCLogger, MessageLengthLimits)
{
    CTestLogger log;
    // 10239 characters is the longest text that is kept whole. The narrow call with two more is
    // cut back to this length, while the wide call with one more is not delivered at all.
    std::string exact(10239, 'x');
    log.Log(1, "%s", exact.c_str());
    log.Log(1, "%s", (exact + "yy").c_str());
    std::wstring wide(10240, L'w');
    log.LogW(1, L"%ls", wide.c_str());
    auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 2u); // the over-long wide message is dropped whole
    EXPECT_EQ(lines[0].substr(34), exact);
    EXPECT_EQ(lines[1].substr(34), exact);
    log.Clear();
    log.LogW(1, L"wide %ls", L"žluť");
    EXPECT_EQ(log.Lines().at(0).substr(34), "wide žluť");
}

TEST(CLCLogger, ErrorListKeepsTheLatest501)
{
    CTestLogger log;
    for (int i = 0; i < 600; ++i)
        log.Log(4, "failure %d", i);
    log.Log(3, "plain error");
    auto errors = log.GetErrorList();
    ASSERT_EQ(errors.size(), 501u);
    // Of failures 0 to 599 the list keeps 501, so the oldest one left is 600 - 501 = 99.
    EXPECT_NE(errors.front().find("failure 99"), std::string::npos);
    // The level 3 message logged last is not in the list, so failure 599 is still at the back.
    EXPECT_NE(errors.back().find("failure 599"), std::string::npos);
    // List entries start at the time stamp, without the "LOG0004 " tag that delivered lines have.
    EXPECT_TRUE(std::regex_match(errors.back(), std::regex(R"(^\d{4}\.\d\d.*> F failure 599$)")));
}

TEST(CLCLogger, StreamsAndPercentSigns)
{
    CTestLogger log;
    std::wstringstream ws;
    // Stream text must be logged as data. Used as a format, its "%s" would ask for an argument
    // that nobody passed.
    ws << L"100% sure %s";
    log.LogStreamW(1, ws);
    std::stringstream ss;
    ss << "skip this|logged %d";
    std::string skip;
    // This moves the read position past the '|'. The logger takes the stream from there on and not
    // its whole buffer, so "skip this" must not appear.
    std::getline(ss, skip, '|');
    log.LogInfoStream(ss);
    auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(34), "100% sure %s");
    EXPECT_EQ(lines[1].substr(34), "logged %d");
}

TEST(CLCNamedLogger, PrefixRules)
{
    struct Case
    {
        const char* name;
        const char* expected;
    };
    // A name gets a separating space unless it already ends in one, and the one-character name
    // adds no prefix at all.
    const Case cases[] = {{"rx1", "rx1 50% done"}, {"x", "50% done"}, {"tx ", "tx 50% done"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The named logger delivers to the shared test log, so lines from the previous round would
        // spoil the count below.
        TestLog().Clear();
        CLCNamedLogger named;
        named.SetName("%s", c.name);
        // The formatted text contains "% d", which a second formatting pass would read as a
        // conversion. The prefix therefore has to be added without formatting the text again.
        named.Log(2, "%d%% done", 50);
        auto lines = TestLog().Lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].substr(34), c.expected);
        EXPECT_EQ(lines[0].substr(32, 2), "W ");
    }
    TestLog().Clear();
    CLCNamedLogger quiet;
    // The named logger's own level stops Log(2) but not LogInfo, so just one line arrives, under
    // the default name "[Unknown]".
    quiet.SetLevel(3);
    quiet.Log(2, "filtered");
    quiet.LogInfo("info passes");
    ASSERT_EQ(TestLog().Lines().size(), 1u);
    EXPECT_EQ(TestLog().Lines()[0].substr(34), "[Unknown] info passes");
}

namespace
{
// Points standard error at a file for its lifetime.
class CStderrToFile
{
public:
    explicit CStderrToFile(const std::string& path)
    {
        // Text still buffered belongs to the old target, so it is flushed before the descriptor
        // changes.
        std::fflush(stderr);
        m_saved = dup(STDERR_FILENO);
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Descriptor 2 now refers to the file by itself, so fd can be closed. The change holds for
        // the whole process, including other threads.
        dup2(fd, STDERR_FILENO);
        close(fd);
    }
    // The flush comes first so that buffered text still reaches the file. Read the file after this
    // has run.
    ~CStderrToFile()
    {
        std::fflush(stderr);
        dup2(m_saved, STDERR_FILENO);
        close(m_saved);
    }
    // A copy would restore and close the same saved descriptor a second time.
    CStderrToFile(const CStderrToFile&) = delete;
    CStderrToFile& operator=(const CStderrToFile&) = delete;

private:
    int m_saved = -1;
};

// Puts the test main's log back, whatever the test installed.
struct SRestoreTestLog
{
    // A destructor also runs when an ASSERT leaves the test early. Declared first in a test, the
    // object is destroyed last, after the other locals are gone.
    ~SRestoreTestLog() { SetAppLog(SPtr<CLCLogger>(&TestLog())); }
};

std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}
} // namespace

TEST(AppLog, WithoutAnInstalledLogLinesGoToStandardError)
{
    SRestoreTestLog restore;
    struct Case
    {
        const char* name;
        bool installThenClear;
    };
    const Case cases[] = {{"never installed", false}, {"installed, then cleared", true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        SetAppLog(nullptr);
        if (c.installThenClear)
        {
            // The temporary SPtr is the test's only reference, so the next call takes away the
            // installed logger's last known holder.
            SetAppLog(SPtr<CLCLogger>(new CTestLogger));
            SetAppLog(nullptr);
        }
        EXPECT_FALSE(HasAppLog());
        TempDir dir;
        {
            CStderrToFile capture(dir.File("stderr.txt"));
            AppLog().Log(2, "no log %d", 7);
            AppLog().LogInfo("then %s", "info");
            LogIfAppLog(3, "dropped without a log");
        }
        auto lines = SplitLines(ReadFileText(dir.File("stderr.txt")));
        // Three calls give two lines: AppLog() falls back to standard error, while LogIfAppLog
        // writes nothing when no log is installed.
        ASSERT_EQ(lines.size(), 2u);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[0], m, kLine)) << lines[0];
        EXPECT_EQ(lines[0].substr(0, 7), "LOG0002");
        EXPECT_EQ(m[3].str(), "no log 7");
        ASSERT_TRUE(std::regex_match(lines[1], m, kLine)) << lines[1];
        EXPECT_EQ(m[2].str(), "I");
        EXPECT_EQ(m[3].str(), "then info");
    }
}

namespace
{
// Shared with a logger that may be gone: the calls inside it and its end.
struct SGate
{
    std::mutex lock;
    std::condition_variable changed;
    bool inside = false;   // guarded by lock
    bool release = false;  // guarded by lock
    bool destroyed = false; // guarded by lock
};

// A logger whose delivery waits until the test lets it go.
class CBlockingLogger : public CLCLogger
{
public:
    explicit CBlockingLogger(std::shared_ptr<SGate> gate) : m_gate(std::move(gate)) {}
    // Records the end in the gate, which the test also holds and can read afterwards. It takes the
    // gate's lock, so a thread that holds that lock must not drop the last reference.
    ~CBlockingLogger() override
    {
        std::scoped_lock lock(m_gate->lock);
        m_gate->destroyed = true;
    }
    void Write(int, const std::string&) override {}

protected:
    // Announces that delivery has begun, then sleeps until release is set. The wait gives up the
    // lock while sleeping, which lets the test thread inspect the gate and set release.
    void Output(int, const std::string&) override
    {
        std::unique_lock lock(m_gate->lock);
        m_gate->inside = true;
        m_gate->changed.notify_all();
        m_gate->changed.wait(lock, [this] { return m_gate->release; });
    }

private:
    std::shared_ptr<SGate> m_gate;
};
} // namespace

// A call that is delivering a line holds the log: clearing it on another
// thread meanwhile releases it only when the call ends.
TEST(AppLog, CallHoldsTheLogWhileAnotherThreadClearsIt)
{
    SRestoreTestLog restore;
    struct Case
    {
        const char* name;
        void (*log)();
    };
    // The lambdas capture nothing, so they convert to the plain function pointer that Case stores.
    const Case cases[] = {
        {"AppLog().Log", [] { AppLog().Log(1, "held %d", 1); }},
        {"AppLog().LogInfo", [] { AppLog().LogInfo("held %d", 2); }},
        {"LogIfAppLog", [] { LogIfAppLog(1, "held %d", 3); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto gate = std::make_shared<SGate>();
        SetAppLog(SPtr<CLCLogger>(new CBlockingLogger(gate)));
        std::thread caller(c.log);
        {
            std::unique_lock lock(gate->lock);
            // The log may be cleared only once the caller is inside Output. Cleared earlier, the
            // caller could find no log and the test would prove nothing about holding it.
            gate->changed.wait(lock, [&] { return gate->inside; });
        }
        // Called without the gate's lock: if this did destroy the logger, its destructor would
        // need that lock and the thread would block on itself.
        SetAppLog(nullptr);
        {
            std::scoped_lock lock(gate->lock);
            EXPECT_FALSE(gate->destroyed);
            gate->release = true;
            gate->changed.notify_all();
        }
        // The caller's reference is gone for certain only when its thread has ended, so destroyed
        // is checked after the join.
        caller.join();
        std::scoped_lock lock(gate->lock);
        EXPECT_TRUE(gate->destroyed);
    }
}

namespace
{
// Counts the lines of AppLog() calls ("thread ...") delivered to every
// logger made with the same counter.
class CCountingLogger : public CLCLogger
{
public:
    explicit CCountingLogger(std::shared_ptr<std::atomic<int>> count) : m_count(std::move(count)) {}
    void Write(int, const std::string&) override {}

protected:
    void Output(int, const std::string& line) override
    {
        // The search text includes the level letter and the word "thread", so the "maybe" lines
        // from LogIfAppLog are not counted.
        if (line.find("> I thread ") != std::string::npos)
            ++*m_count;
    }

private:
    std::shared_ptr<std::atomic<int>> m_count;
};
} // namespace

// Threads log while the log is replaced and cleared over and over: every
// AppLog() line reaches exactly one place -- a log or standard error --
// whole, LogIfAppLog's reach a log or nothing, and the thread checker sees
// no race on the logger's lifetime.
TEST(AppLog, LoggingWhileTheLogIsSwitched)
{
    SRestoreTestLog restore;
    constexpr int kThreads = 4;
    constexpr int kLinesPerThread = 500;
    // One counter serves every logger made during the switching, so the total survives each of
    // them.
    auto delivered = std::make_shared<std::atomic<int>>(0);
    std::atomic<int> finished{0};
    TempDir dir;
    {
        CStderrToFile capture(dir.File("stderr.txt"));
        SetAppLog(SPtr<CLCLogger>(new CCountingLogger(delivered)));
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([t, &finished] {
                for (int i = 0; i < kLinesPerThread; ++i)
                {
                    AppLog().Log(1, "thread %d line %d", t, i);
                    LogIfAppLog(1, "maybe %d", i);
                }
                ++finished;
            });
        // Switch until every thread is done, so the switching spans all of
        // their lines.
        while (finished.load() < kThreads)
        {
            SetAppLog(SPtr<CLCLogger>(new CCountingLogger(delivered)));
            // Each pass leaves a moment with no log installed, so lines can go to standard error
            // as well as to a logger.
            SetAppLog(nullptr);
        }
        // The threads are joined while standard error is still redirected, so their last lines
        // cannot miss the file.
        for (auto& t : threads)
            t.join();
    }
    const std::regex stderrLine(R"(^LOG0001 .*> I thread \d line \d+$)");
    int onStderr = 0;
    for (const auto& line : SplitLines(ReadFileText(dir.File("stderr.txt"))))
    {
        // The whole line must match, so two lines mixed together fail, and so does a "maybe" line,
        // which must not reach standard error.
        EXPECT_TRUE(std::regex_match(line, stderrLine)) << line;
        ++onStderr;
    }
    // 4 threads times 500 lines make 2000. A lost line would lower the sum and one delivered twice
    // would raise it.
    EXPECT_EQ(delivered->load() + onStderr, kThreads * kLinesPerThread);
}
