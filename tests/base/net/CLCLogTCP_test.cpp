// The text log console: the hub listening on the loop-back address and
// consoles talking to it over TCP.
#include "base/net/CLCLogTCP.h"

#include "base/CLCLogApp.h"
#include "tests/support/TempDir.h"

#include "DeviceTestUtil.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
const std::string kReady = "RET0000 READY\r\n";

struct Hub
{
    explicit Hub(int listenPort)
        : port(listenPort), app(new CLCLogApp("console.log", port, true, true, 0, false))
    {
    }
    int port;
    SPtr<CLCLogApp> app;
};

// True once the hub's socket is in the kernel's table of listening sockets;
// false when its listener gave up first. The listening thread binds the
// port after the constructor returned, so a connect before that is
// refused by the kernel, not by the hub.
bool WaitUntilListening(const Hub& hub)
{
    char entry[64];
    std::snprintf(entry, sizeof entry, "0100007F:%04X 00000000:0000 0A", hub.port);
    for (;;)
    {
        if (ReadFileText("/proc/net/tcp").find(entry) != std::string::npos)
            return true;
        if (!hub.app->IsListeningOk())
            return false;
        std::this_thread::yield();
    }
}

// A hub listening on both sides of its port. A port found free can be
// taken by another program before the hub binds it (TCP or the UDP echo);
// the hub then fails to listen and another port is tried.
std::unique_ptr<Hub> StartHub()
{
    for (int attempt = 0; attempt < 20; ++attempt)
    {
        auto hub = std::make_unique<Hub>(FreePort());
        if (WaitUntilListening(*hub))
            return hub;
    }
    return nullptr;
}

// A console connection that the hub accepted: its READY line was read.
// The hub refuses consoles for a second after it starts listening and
// after each accepted one, closing them without a word; those attempts
// are repeated. The hub listens already, so a refused connect is a fault.
int ConnectConsole(const Hub& hub)
{
    while (hub.app->IsListeningOk())
    {
        CFd fd(ConnectTo(hub.port));
        if (fd.Get() < 0)
            return -1;
        if (ReadUntil(fd.Get(), kReady) == kReady)
            return dup(fd.Get());
    }
    return -1;
}
} // namespace

TEST(CLCLogTCP, CommandsAndTheirReplies)
{
    struct Case
    {
        const char* name;
        std::string sent;
        std::string reply;
    } cases[] = {
        {"errors before any failure", "errors\r\n", "RET0000 No error to list.\r\n"},
        {"start trace in capitals", "START TRACE\n", "RET0000 OK\r\n"},
        {"stop trace", "stop trace\r", "RET0000 OK\r\n"},
        {"unknown line has no reply, next command answers", "hello\r\nstop trace\r\n", "RET0000 OK\r\n"},
    };
    std::unique_ptr<Hub> hub = StartHub();
    ASSERT_TRUE(hub);
    ASSERT_TRUE(hub->app->IsListeningOk());
    // At most one console is accepted per second: one connection serves
    // the whole table.
    CFd console(ConnectConsole(*hub));
    ASSERT_GE(console.Get(), 0);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(SendAll(console.Get(), c.sent));
        EXPECT_EQ(ReadUntil(console.Get(), "\r\n"), c.reply);
    }
}

TEST(CLCLogTCP, TraceDeliversEveryLineAndErrorsListsFailures)
{
    std::unique_ptr<Hub> hub = StartHub();
    ASSERT_TRUE(hub);
    CFd console(ConnectConsole(*hub));
    ASSERT_GE(console.Get(), 0);
    ASSERT_TRUE(SendAll(console.Get(), "start trace\r\n"));
    ASSERT_EQ(ReadUntil(console.Get(), "\r\n"), "RET0000 OK\r\n");
    hub->app->Log(4, "disk %d failed", 3);
    std::string line = ReadUntil(console.Get(), "\r\n");
    EXPECT_EQ(line.substr(0, 8), "LOG0004 ");
    EXPECT_NE(line.find("> F disk 3 failed\r\n"), std::string::npos) << line;

    ASSERT_TRUE(SendAll(console.Get(), "errors\n"));
    const std::string dashes(44, '-');
    EXPECT_EQ(ReadUntil(console.Get(), "\r\n"), "RET0000 " + dashes + "\r\n");
    std::string entry = ReadUntil(console.Get(), "\r\n");
    EXPECT_EQ(entry.substr(0, 8), "RET0000 ");
    EXPECT_NE(entry.find("> F disk 3 failed"), std::string::npos) << entry;
    EXPECT_EQ(ReadUntil(console.Get(), "\r\n"), "RET0000 " + dashes + "\r\n");
}

TEST(CLCLogTCP, ByeClosesTheConnection)
{
    std::unique_ptr<Hub> hub = StartHub();
    ASSERT_TRUE(hub);
    CFd console(ConnectConsole(*hub));
    ASSERT_GE(console.Get(), 0);
    ASSERT_TRUE(SendAll(console.Get(), "bye\r\n"));
    EXPECT_EQ(ReadUntil(console.Get(), "\r\n"), "RET0000 OK\r\n");
    char c;
    EXPECT_EQ(read(console.Get(), &c, 1), 0); // closed by the hub's side
}

TEST(CLCConsoleLineReader, SplitsLinesAndDropsOverlongOnesWhole)
{
    const std::string longest(CLCConsoleLineReader::kMaxLine, 'a');
    const std::string tooLong(CLCConsoleLineReader::kMaxLine + 1, 'b');
    struct Row
    {
        const char* name;
        std::string input;
        std::vector<std::string> lines;
    };
    const Row rows[] = {
        {"carriage return and line feed end one line", "start trace\r\n", {"start trace"}},
        {"empty lines are skipped", "\n\r\n\nerrors\n", {"errors"}},
        {"an unended line is not handed out", "errors\nquit", {"errors"}},
        {"a line of the longest length is kept", longest + "\r", {longest}},
        {"a line one longer is dropped, the next one read", tooLong + "\nbye\n", {"bye"}},
        {"no tail of an over-long line is taken for a command",
         std::string(100000, 'x') + "quit\r\nerrors\r",
         {"errors"}},
        {"an over-long line ended by carriage return and line feed",
         tooLong + "\r\nstop trace\n",
         {"stop trace"}},
        {"bytes of any value are kept", std::string("a\0\xff", 3) + "\n", {std::string("a\0\xff", 3)}},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        CLCConsoleLineReader reader;
        std::vector<std::string> lines;
        for (char c : r.input)
        {
            if (reader.Feed(static_cast<uint8_t>(c)))
                lines.push_back(reader.Line());
            ASSERT_LE(reader.Line().size(), CLCConsoleLineReader::kMaxLine);
        }
        EXPECT_EQ(lines, r.lines);
    }
}

TEST(CLCLogTCP, OverlongLineIsIgnoredAndTheConsoleGoesOn)
{
    std::unique_ptr<Hub> hub = StartHub();
    ASSERT_TRUE(hub);
    CFd console(ConnectConsole(*hub));
    ASSERT_GE(console.Get(), 0);
    ASSERT_TRUE(SendAll(console.Get(), std::string(70000, 'x') + "bye\r\nbye\r\n"));
    EXPECT_EQ(ReadUntil(console.Get(), "\r\n"), "RET0000 OK\r\n");
    char c;
    EXPECT_EQ(read(console.Get(), &c, 1), 0);
}

TEST(CLCLogTCP, SecondConsoleWithinASecondIsRefused)
{
    std::unique_ptr<Hub> hub = StartHub();
    ASSERT_TRUE(hub);
    CFd first(ConnectConsole(*hub));
    ASSERT_GE(first.Get(), 0);
    CFd second(ConnectTo(hub->port));
    ASSERT_GE(second.Get(), 0);
    // Closed without any reply.
    EXPECT_EQ(ReadUntil(second.Get(), "\n"), "");
}

TEST(CLCLogTCP, ConsoleListensOnTheLoopbackAddressOnly)
{
    std::unique_ptr<Hub> hub = StartHub();
    ASSERT_TRUE(hub);
    CFd console(ConnectConsole(*hub));
    ASSERT_GE(console.Get(), 0);
    std::string table = ReadFileText("/proc/net/tcp");
    char local[32];
    std::snprintf(local, sizeof local, "0100007F:%04X", hub->port);
    char any[32];
    std::snprintf(any, sizeof any, "00000000:%04X", hub->port);
    EXPECT_NE(table.find(local), std::string::npos);
    EXPECT_EQ(table.find(any), std::string::npos);
}

TEST(CLCLogTCP, EchoAnswersOnTheSamePort)
{
    std::unique_ptr<Hub> hub = StartHub();
    ASSERT_TRUE(hub);
    CFd udp(socket(AF_INET, SOCK_DGRAM, 0));
    sockaddr_in to = Loopback(hub->port);
    ASSERT_EQ(sendto(udp.Get(), "who", 3, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 3);
    EXPECT_EQ(ReadSome(udp.Get(), 3), "who");
}

TEST(CLCLogTCP, ShutDownEndsListeningAndConsoles)
{
    std::unique_ptr<Hub> hub = StartHub();
    ASSERT_TRUE(hub);
    CFd console(ConnectConsole(*hub));
    ASSERT_GE(console.Get(), 0);
    hub->app->ShutHimDown();
    EXPECT_FALSE(hub->app->IsListeningOk());
    char c;
    EXPECT_EQ(read(console.Get(), &c, 1), 0);
    EXPECT_LT(ConnectTo(hub->port), 0);
}
