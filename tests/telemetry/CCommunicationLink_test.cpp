// The communication link over real byte devices: a pseudo-terminal pair
// made by socat stands for a serial cable, loopback TCP for a serial device
// server, and a network namespace with a veth pair for a multicast group.
#include "telemetry/CCommunicationLink.h"

#include "platform/CEvent.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestLogger.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// POSIX leaves this declaration to the program. It is passed to posix_spawnp so that socat runs
// with the environment of the test.
extern char** environ;

namespace
{
using Bytes = std::vector<uint8_t>;

// Reads exactly `count` bytes from a descriptor, waiting up to 10 s for each.
Bytes ReadFd(int fd, size_t count)
{
    // On a timeout, an error or a closed connection the result is simply shorter than `count`, so
    // the caller's comparison fails instead of the test hanging.
    Bytes out;
    while (out.size() < count)
    {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0)
            break;
        uint8_t buf[256];
        // Never asks for more than is still missing, so bytes beyond `count` stay in the
        // descriptor for the next read.
        ssize_t n = read(fd, buf, std::min(sizeof buf, count - out.size()));
        if (n <= 0)
            break;
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

void WriteFd(int fd, const Bytes& bytes)
{
    // ASSERT_EQ needs a function that returns void, and on failure it leaves only this helper: the
    // calling test carries on.
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

struct MarkerCase
{
    char parity;
    uint8_t data;
    // The expected marker byte, 0 or 1, or -1 where the parity letter gives no marker.
    int marker;
};

TEST(CCommunicationLink, MarkerByteCarriesTheNinthBit)
{
    // The marker makes the count of one bits even for 'E' and odd for 'O': 0x07 has three ones, so
    // 'E' gives 1, while 0x03 has two, so 'E' gives 0 and 'O' gives 1. 'M' gives 1 and 'S' gives 0
    // whatever the data. Letters are matched by case, so 'e' yields -1 like 'N'.
    const MarkerCase cases[] = {
        {'E', 0x03, 0}, {'E', 0x01, 1},  {'E', 0x00, 0},  {'E', 0xFF, 0},  {'E', 0x07, 1}, {'O', 0x03, 1},
        {'O', 0x01, 0}, {'O', 0x00, 1},  {'O', 0x80, 0},  {'M', 0x00, 1},  {'M', 0x55, 1}, {'S', 0xFF, 0},
        {'S', 0x01, 0}, {'N', 0x01, -1}, {'X', 0x01, -1}, {'e', 0x01, -1},
    };
    for (const MarkerCase& c : cases)
        EXPECT_EQ(CCommunicationLink::MarkerByte(c.parity, c.data), c.marker)
            << c.parity << " " << int(c.data);
}

TEST(CCommunicationLink, MulticastIsTheAddressRangeFrom224)
{
    const std::pair<const char*, bool> cases[] = {
        {"239.1.2.3", true},        {"224.0.0.1", true},  {"255.255.255.255", true},
        {"223.255.255.255", false}, {"192.0.2.1", false}, {"camera.example", false},
        {"239.1.2", false},         {"", false},
    };
    for (const auto& [address, multicast] : cases)
        EXPECT_EQ(CCommunicationLink::IsMulticastAddress(address), multicast) << address;
}

TEST(CCommunicationLink, ClosedLinkSendsNothing)
{
    // Cleared first so that a line left by an earlier test cannot satisfy the Contains check
    // below.
    TestLog().Clear();
    CCommunicationLinkWrapper link;
    EXPECT_EQ(link.GetConnectionText(), "not opened");
    EXPECT_EQ(link.Send(Bytes{1, 2}), 0);
    EXPECT_TRUE(TestLog().Contains("not opened> Missing serial port object"));
    uint8_t buf[2];
    EXPECT_EQ(link.Receive(buf, 2, 10), 0);
    EXPECT_FALSE(link.IsOpen());
    EXPECT_EQ(link.GetDataEvent(), nullptr);
}

// A TCP listener on a free loopback port.
class Listener
{
public:
    Listener()
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays zero, which makes bind pick a free one; getsockname then reads back the
        // number that the tests pass to the link.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        // Listening already in the constructor lets the kernel complete the link's connection
        // before the test gets round to calling Accept.
        listen(m_fd, 1);
        socklen_t len = sizeof a;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Listener()
    {
        // The accepted socket belongs to this class, so tests use `peer` but must not close it.
        if (peer >= 0)
            close(peer);
        close(m_fd);
    }
    // Waits for the link's connection.
    bool Accept()
    {
        // Bounds the wait to 30 seconds, since accept alone would block for good if the link never
        // connected.
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, 30000) <= 0)
            return false;
        peer = accept(m_fd, nullptr, nullptr);
        return peer >= 0;
    }
    int port = 0;
    int peer = -1;

private:
    int m_fd;
};

TEST(CCommunicationLink, TcpClientCarriesMarkedBytes)
{
    // Declared before the link, so it is destroyed after it: the listening socket outlives the
    // link's connection.
    Listener server;
    CCommunicationLinkWrapper link;
    TestLog().Clear();
    ASSERT_TRUE(link.OpenNetwork("127.0.0.1", server.port, 'E'));
    EXPECT_EQ(link.GetConnectionText(), "NET:127.0.0.1:" + std::to_string(server.port) + ":'E'");
    EXPECT_EQ(link.GetKind(), CCommunicationLink::KindTcp);
    EXPECT_TRUE(TestLog().Contains("> Serial data over TCP/IP: client connection loop to 127.0.0.1:"));
    ASSERT_TRUE(server.Accept());

    // Marker bytes come first and are dropped.
    WriteFd(server.peer, {0x00, 0x41, 0x01, 0x42});
    // The four bytes on the wire are two marker and data pairs, and Receive counts data bytes
    // only. The markers are not checked against the parity: 0x42 has two ones, so even parity
    // would call for 0x00, yet it is accepted behind 0x01.
    uint8_t buf[4] = {};
    ASSERT_EQ(link.Receive(buf, 2, 10000), 2);
    EXPECT_EQ(Bytes(buf, buf + 2), (Bytes{0x41, 0x42}));
    EXPECT_TRUE(link.IsConnected());

    // Three data bytes with even parity go as six; the answer counts three.
    EXPECT_EQ(link.Send(Bytes{0x03, 0x01, 0x07}), 3);
    // Each data byte follows its own marker: 0x03 has an even number of ones and gets 0, while
    // 0x01 and 0x07 have an odd number and get 1.
    EXPECT_EQ(ReadFd(server.peer, 6), (Bytes{0x00, 0x03, 0x01, 0x01, 0x01, 0x07}));
    // The trace shows the frame as the caller gave it, without the markers.
    EXPECT_TRUE(TestLog().Contains("> Sending frame (hex): 03 01 07 "));
    EXPECT_TRUE(TestLog().Contains("> 3 bytes sent"));

    // Unmarked sends carry no marker.
    EXPECT_EQ(link.SendMarked(Bytes{0x01}, false), 1);
    EXPECT_EQ(ReadFd(server.peer, 1), (Bytes{0x01}));
    link.Close();
    EXPECT_EQ(link.GetConnectionText(), "not opened");
    // Closing resets the connection text but keeps the parity of the last opening.
    EXPECT_EQ(link.GetParity(), 'E');
}

TEST(CCommunicationLink, TracesHideTheSecret)
{
    Listener server;
    CCommunicationLinkWrapper link;
    // Set before any traffic, because the very first bytes received already carry the secret.
    link.SetTraceSecret("pw");
    ASSERT_TRUE(link.OpenNetwork("127.0.0.1", server.port, 'N'));
    ASSERT_TRUE(server.Accept());
    TestLog().Clear();
    WriteFd(server.peer, {0x11, 'p', 'w'});
    uint8_t buf[3] = {};
    ASSERT_EQ(link.Receive(buf, 3, 10000), 3); // connected once this arrives
    EXPECT_TRUE(TestLog().Contains(" msec: 11 ** ** ")) << "received secret shown";
    // The frame holds 0x70, the code of 'p', once inside the secret and once on its own. Only the
    // complete sequence "pw" is masked, so the trace has to hide the first and still show the
    // last.
    EXPECT_EQ(link.Send(Bytes{0x04, 'p', 'w', 0x70}), 4);
    EXPECT_EQ(ReadFd(server.peer, 4), (Bytes{0x04, 'p', 'w', 0x70}));
    EXPECT_TRUE(TestLog().Contains("> Sending frame (hex): 04 ** ** 70 "));
    EXPECT_FALSE(TestLog().Contains("70 77")) << "secret octets in a trace";
}

TEST(CCommunicationLink, TimedOutReceiveGivesWhatCame)
{
    Listener server;
    CCommunicationLinkWrapper link;
    ASSERT_TRUE(link.OpenNetwork("127.0.0.1", server.port, 'N'));
    ASSERT_TRUE(server.Accept());
    std::string text = link.GetConnectionText();
    WriteFd(server.peer, {0xAB});
    uint8_t buf[4] = {};
    // A first byte is exchanged before the log is cleared, so connection messages and delays stay
    // out of the timeout checks.
    ASSERT_EQ(link.Receive(buf, 1, 10000), 1); // connected once this arrives
    TestLog().Clear();
    WriteFd(server.peer, {0x41, 0x42});
    // Asks for four bytes when only two come: the call waits out its 100 ms and then returns the
    // two instead of dropping them.
    EXPECT_EQ(link.Receive(buf, 4, 100), 2);
    EXPECT_EQ(Bytes(buf, buf + 2), (Bytes{0x41, 0x42}));
    auto lines = TestLog().Lines();
    // The elapsed time in the middle of the line varies, so the parts before and after it are
    // searched for separately, but they must stand in the same line.
    bool found = false;
    for (const auto& l : lines)
        if (l.find(text + "> [TIMEOUT] Receive 2 bytes in ") != std::string::npos &&
            l.find(" msec: 41 42 ") != std::string::npos)
            found = true;
    EXPECT_TRUE(found);
    TestLog().Clear();
    EXPECT_EQ(link.Receive(buf, 1, 20), 0);
    EXPECT_TRUE(TestLog().Contains("> [TIMEOUT] Receive 0 bytes in "));
    EXPECT_TRUE(TestLog().Contains(" msec: EMPTY"));
    // Filled beforehand to prove that a Receive without data empties the vector and does not leave
    // old bytes in it.
    Bytes vec{9, 9};
    EXPECT_EQ(link.Receive(vec, 1, 20), 0);
    EXPECT_TRUE(vec.empty());
}

TEST(CCommunicationLink, SendDropsStaleInputFirst)
{
    Listener server;
    CCommunicationLinkWrapper link;
    ASSERT_TRUE(link.OpenNetwork("127.0.0.1", server.port, 'N'));
    ASSERT_TRUE(server.Accept());
    WriteFd(server.peer, {0x01});
    uint8_t buf[2] = {};
    ASSERT_EQ(link.Receive(buf, 1, 10000), 1);
    WriteFd(server.peer, {0xEE, 0xEE});
    // The stale bytes must have arrived before Send runs. If they came later, Send could not drop
    // them and the last Receive would return 0xEE instead of 0x06.
    ASSERT_TRUE(link.GetDataEvent()->Wait(10000));
    EXPECT_EQ(link.Send(Bytes{0x05}), 1);
    EXPECT_EQ(ReadFd(server.peer, 1), (Bytes{0x05}));
    // Written only after the request has been read, as a real device would answer, so this byte
    // cannot be dropped along with the stale input.
    WriteFd(server.peer, {0x06});
    ASSERT_EQ(link.Receive(buf, 1, 10000), 1);
    EXPECT_EQ(buf[0], 0x06);
}

TEST(CCommunicationLink, TcpServerServesAClient)
{
    // The listener lives only in the inner scope. Its destructor closes the socket, and the port
    // number is then free for the link's own server.
    int linkPort = 0;
    {
        Listener probe; // a free port, released for the link's server
        linkPort = probe.port;
    }
    CCommunicationLinkWrapper link;
    TestLog().Clear();
    ASSERT_TRUE(link.OpenServer(linkPort, 'N'));
    EXPECT_EQ(link.GetConnectionText(), "NET:" + std::to_string(linkPort) + ":'N'");
    EXPECT_TRUE(TestLog().Contains("> Serial data over TCP/IP server: server connection loop on port " +
                                   std::to_string(linkPort) + " initiated"));
    int fd = -1;
    // Nothing ever sets this event, so its Wait merely pauses between two connection attempts.
    CEvent never;
    for (int attempt = 0; attempt < 1000 && fd < 0; ++attempt)
    {
        // Each attempt takes a new socket, because POSIX leaves the state of a socket unspecified
        // after a failed connect. If no attempt succeeds, `fd` stays -1 and the assertion after
        // the loop ends the test.
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(linkPort));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
            fd = s;
        else
        {
            close(s);
            never.Wait(10); // the server loop has not started listening yet
        }
    }
    ASSERT_GE(fd, 0);
    WriteFd(fd, {0x10, 0x20});
    uint8_t buf[2] = {};
    ASSERT_EQ(link.Receive(buf, 2, 10000), 2);
    EXPECT_EQ(Bytes(buf, buf + 2), (Bytes{0x10, 0x20}));
    EXPECT_EQ(link.Send(Bytes{0x30}), 1);
    EXPECT_EQ(ReadFd(fd, 1), (Bytes{0x30}));
    close(fd);
    link.Close();
}

// socat joining two pseudo-terminals: a serial cable in a test.
class PtyPair
{
public:
    // Returns only when both terminal names are known or socat has ended. After any failure at
    // least one name is empty, so a test must check `b`, the one filled last, before using the
    // pair.
    PtyPair()
    {
        int pipeFds[2];
        if (pipe(pipeFds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // In the child, standard error becomes the write end of the pipe; the read end is closed
        // there because only the parent reads.
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        const char* argv[] = {"socat", "-d", "-d", "pty,raw,echo=0", "pty,raw,echo=0", nullptr};
        if (posix_spawnp(&m_pid, "socat", &actions, nullptr, const_cast<char**>(argv), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The parent has to drop its copy of the write end. Otherwise read would never report the
        // end of the stream, and the loop below would hang if socat quit early.
        close(pipeFds[1]);
        // socat names each terminal on its standard error before it starts
        // moving data: "... PTY is /dev/pts/N".
        std::string text;
        char c;
        // Reads single characters so that it stops exactly after the line that names the second
        // terminal.
        while (m_pid > 0 && (a.empty() || b.empty()) && read(pipeFds[0], &c, 1) == 1)
        {
            if (c != '\n')
            {
                text += c;
                continue;
            }
            auto at = text.find("PTY is ");
            // "PTY is " is seven characters long, so the path starts at `at` + 7. The first line
            // found fills `a`, the second fills `b`, and other messages are discarded.
            if (at != std::string::npos)
                (a.empty() ? a : b) = text.substr(at + 7);
            text.clear();
        }
        // Kept open as long as socat runs: a later message written to a pipe without a reader
        // would raise SIGPIPE and could end it.
        m_log = pipeFds[0];
    }
    ~PtyPair()
    {
        // The test for a positive pid matters, since kill with -1 would signal every process the
        // user may signal. waitpid then collects the child so that no zombie remains.
        if (m_pid > 0)
        {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_log >= 0)
            close(m_log);
    }
    std::string a;
    std::string b;

private:
    pid_t m_pid = -1;
    int m_log = -1;
};

TEST(CCommunicationLink, SerialPortOverAPtyPair)
{
    QB_REQUIRE_TOOLS("socat");
    PtyPair pty;
    ASSERT_FALSE(pty.b.empty());
    // Opens the far end of the cable, where the test plays the device. O_NOCTTY keeps the terminal
    // from becoming the controlling terminal of the test process.
    int far = open(pty.b.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(far, 0);
    termios t{};
    tcgetattr(far, &t);
    // Raw mode passes every byte unchanged. In line mode the 0x04 in the frame below would be
    // taken as the end-of-file character, and input would be held until a line ended.
    cfmakeraw(&t);
    tcsetattr(far, TCSANOW, &t);

    CCommunicationLinkWrapper link;
    // Replaces the device that port number 1 would stand for, while the connection text still
    // shows the number.
    link.SetSerialDevicePath(pty.a);
    TestLog().Clear();
    ASSERT_TRUE(link.OpenSerial(1, 9600, 'n', 1, 8));
    // The text does not follow the order of the arguments: the last argument, 8, comes before the
    // parity. The lower-case 'n' is shown as 'N', and the fourth argument, 1, appears as 15,
    // whereas the 2 in the next test stays 2.
    EXPECT_EQ(link.GetConnectionText(), "COM:1:9600:8:'N':15");
    EXPECT_EQ(link.GetKind(), CCommunicationLink::KindSerial);
    EXPECT_TRUE(TestLog().Contains("COM:1:9600:8:'N':15> Open serial port OK"));
    EXPECT_TRUE(link.IsConnected());

    // On a serial link the port keeps the parity: bytes go unmarked.
    EXPECT_EQ(link.Send(Bytes{0xFF, 0x01, 0x00, 0x04, 0x20, 0x00, 0x25}), 7);
    EXPECT_EQ(ReadFd(far, 7), (Bytes{0xFF, 0x01, 0x00, 0x04, 0x20, 0x00, 0x25}));
    WriteFd(far, {0xFF, 0x01, 0x00, 0x25});
    Bytes answer;
    EXPECT_EQ(link.Receive(answer, 4, 10000), 4);
    EXPECT_EQ(answer, (Bytes{0xFF, 0x01, 0x00, 0x25}));
    close(far);
    link.Close();
    EXPECT_FALSE(link.IsOpen());
}

TEST(CCommunicationLink, SerialPortThatCannotOpen)
{
    TempDir dir;
    CCommunicationLinkWrapper link;
    // The file is never created in the temporary directory, so the opening fails on any machine,
    // whatever serial ports it has.
    link.SetSerialDevicePath(dir.File("no-such-tty"));
    TestLog().Clear();
    EXPECT_FALSE(link.OpenSerial(2, 19200, 'E', 2, 7));
    EXPECT_TRUE(TestLog().Contains("COM:2:19200:7:'E':2> Can't open serial port: "));
    // The failure is logged under the full port text, but afterwards the link reports itself as
    // never opened.
    EXPECT_EQ(link.GetConnectionText(), "not opened");
    EXPECT_FALSE(link.IsOpen());
}

bool InNamespace()
{
    // Only the presence of the variable counts, not its value. The command built in the next test
    // sets it for the child process.
    return std::getenv("QB_IN_NETNS") != nullptr;
}

// Runs this same test program again inside new user and network namespaces, where it may create
// interfaces without real root rights, and takes over the exit status of that run.
TEST(CCommunicationLink, MulticastGroupInANamespace)
{
    QB_REQUIRE_TOOLS("unshare", "ip");
    char exe[4096] = {};
    // readlink adds no terminating zero, so the buffer is zeroed and one byte is held back for it.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    // Both ends of the veth pair sit in one namespace, so a packet arriving on v1 carries a source
    // address that is local too. The kernel drops such packets unless accept_local is set and the
    // reverse path filter is off. The filter uses the higher of the "all" and interface values,
    // hence both are written. The route sends group traffic out through v0.
    std::string setup = "ip link set lo up && ip link add v0 type veth peer name v1 && "
                        "ip addr add 10.77.0.1/24 dev v0 && ip addr add 10.77.0.2/24 dev v1 && "
                        "ip link set v0 up && ip link set v1 up && ip route add 224.0.0.0/4 dev v0 && "
                        "echo 1 > /proc/sys/net/ipv4/conf/all/accept_local && "
                        "echo 1 > /proc/sys/net/ipv4/conf/v1/accept_local && "
                        "echo 0 > /proc/sys/net/ipv4/conf/all/rp_filter && "
                        "echo 0 > /proc/sys/net/ipv4/conf/v1/rp_filter";
    // Status 77 marks a failed setup and keeps it apart from a failed test; exec makes the test
    // program's status that of the shell. The script stands in single quotes, so neither the setup
    // text nor the program path may contain one.
    std::string command = "QB_IN_NETNS=1 unshare -rn sh -c '" + setup + " || exit 77; exec \"" +
                          std::string(exe) + "\" --gtest_filter=CCommunicationLinkNs.*' 2>&1";
    int status = 0;
    std::string output = RunCommand(command, &status);
    QB_REQUIRE(status != 77, "a network namespace: " + output);
    EXPECT_EQ(status, 0) << output;
}

TEST(CCommunicationLinkNs, SendsAndReceivesGroupDatagrams)
{
    if (!InNamespace())
        GTEST_SKIP() << "runs inside the namespace made by MulticastGroupInANamespace";
    const char group[] = "239.77.1.2";
    // The peer: a socket in the group on the far end of the veth pair.
    int peer = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int one = 1;
    // Must come before bind. The link needs the same UDP port for the group, and Linux lets two
    // sockets share one only if both have set this option.
    setsockopt(peer, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in any{};
    // The port is zero again, so the kernel chooses it and getsockname reads it back for the link
    // to use.
    any.sin_family = AF_INET;
    ASSERT_EQ(bind(peer, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    socklen_t len = sizeof any;
    getsockname(peer, reinterpret_cast<sockaddr*>(&any), &len);
    int port = ntohs(any.sin_port);
    ip_mreq m{};
    inet_pton(AF_INET, group, &m.imr_multiaddr);
    // Joins on v1 by its address. What the link sends leaves through v0, so it has to cross the
    // veth pair to get here.
    inet_pton(AF_INET, "10.77.0.2", &m.imr_interface);
    ASSERT_EQ(setsockopt(peer, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m), 0);

    CCommunicationLinkWrapper link;
    TestLog().Clear();
    ASSERT_TRUE(link.OpenNetwork(group, port, 'M'));
    EXPECT_EQ(link.GetKind(), CCommunicationLink::KindMulticast);
    EXPECT_TRUE(TestLog().Contains(std::string("NET:") + group + ":" + std::to_string(port) +
                                   ":'M'> Open MULTICAST connection"));

    // With 'M' each marker is 1, so the two data bytes travel as 01 81 01 01, all in one datagram,
    // while Send still counts two.
    EXPECT_EQ(link.Send(Bytes{0x81, 0x01}), 2);
    uint8_t datagram[16];
    pollfd p{peer, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1);
    ssize_t got = recv(peer, datagram, sizeof datagram, 0);
    // recv returns -1 on an error; the lower bound of 0 turns that into an empty range, which
    // fails the comparison cleanly.
    EXPECT_EQ(Bytes(datagram, datagram + std::max<ssize_t>(got, 0)), (Bytes{0x01, 0x81, 0x01, 0x01}));

    // A datagram from the peer reaches the link; marker bytes are dropped.
    int sender = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Sends through v0 with multicast loopback on, so that group members on this same host receive
    // a copy.
    in_addr iface{};
    inet_pton(AF_INET, "10.77.0.1", &iface);
    unsigned char loop = 1;
    setsockopt(sender, IPPROTO_IP, IP_MULTICAST_IF, &iface, sizeof iface);
    setsockopt(sender, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, group, &to.sin_addr);
    const uint8_t answer[] = {0x01, 0x90, 0x01, 0x91};
    ASSERT_EQ(sendto(sender, answer, sizeof answer, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 4);
    uint8_t buf[2] = {};
    // The link's own datagram may come back first over the veth pair.
    bool found = false;
    // Each pass takes one data byte. If the link's own 0x81 and 0x01 come first, 0x90 is found on
    // the third pass; six passes leave some room and still end the loop.
    for (int i = 0; i < 6 && !found; ++i)
        found = link.Receive(buf, 1, 10000) == 1 && buf[0] == 0x90;
    ASSERT_TRUE(found);
    // The rest of the datagram must still be waiting after the one-byte read: 0x91 follows, with
    // its marker dropped.
    EXPECT_EQ(link.Receive(buf, 1, 10000), 1);
    EXPECT_EQ(buf[0], 0x91);
    close(sender);
    close(peer);
    link.Close();
}

} // namespace
