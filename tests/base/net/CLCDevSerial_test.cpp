// Serial device over a pseudo-terminal pair.
#include "base/net/CLCDevSerial.h"

#include "DeviceTestUtil.h"

#include <gtest/gtest.h>

#include <pty.h>
#include <termios.h>

#include <functional>

namespace
{
// The slave's path lets the device open the terminal by itself, while the test keeps its own
// descriptors for both ends. If openpty fails, path stays empty, and that is how a test can tell.
struct Pty
{
    Pty()
    {
        int m = -1, s = -1;
        char name[128] = {};
        if (openpty(&m, &s, name, nullptr, nullptr) == 0)
        {
            master.Reset(m);
            slave.Reset(s);
            path = name;
        }
    }
    CFd master;
    CFd slave;
    std::string path;
};

// stopBits is a code, not a count: the cases below pair 0 with one stop bit, 1 with one and a
// half, and 2 with two.
SPtr<CLCSerialData> Settings(const std::string& path, int baud, char parity, int dataBits, int stopBits,
                             int flags = 0)
{
    SPtr<CLCSerialData> p(new CLCSerialData);
    p->m_devicePath = path;
    p->m_port = 1;
    p->m_baudRate = baud;
    p->m_parity = parity;
    p->m_dataBits = dataBits;
    p->m_stopBits = stopBits;
    p->m_flags = flags;
    return p;
}
} // namespace

TEST(CLCDevSerial, PortSettingsReachTheTerminal)
{
    struct Case
    {
        const char* name;
        int baud;
        char parity;
        int dataBits;
        int stopBits;
        int flags;
        speed_t speed;
        tcflag_t size;
        tcflag_t parityBits;
        // termios has a single flag, CSTOPB, for more than one stop bit, so the 1.5 case expects
        // it set just as the 2 case does.
        bool twoStops;
        bool rtsCts;
        bool xonXoff;
    } cases[] = {
        {"9600 8N1", 9600, 'N', 8, 0, 0, B9600, CS8, 0, false, false, false},
        {"19200 7E2", 19200, 'E', 7, 2, 0, B19200, CS7, PARENB, true, false, false},
        {"115200 8O1 rts/cts", 115200, 'O', 8, 0, CLCSerialData::FlagCtsRts, B115200, CS8, PARENB | PARODD, false,
         true, false},
        {"4800 5M1.5 xon/xoff", 4800, 'M', 5, 1, CLCSerialData::FlagXonXoff, B4800, CS5, PARENB | PARODD | CMSPAR,
         true, false, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Pty pty;
        ASSERT_FALSE(pty.path.empty());
        SPtr<CLCDevSerial> d(new CLCDevSerial);
        ASSERT_EQ(d->Open(Settings(pty.path, c.baud, c.parity, c.dataBits, c.stopBits, c.flags)), 1);
        termios t{};
        // The test's own slave descriptor refers to the same terminal the device opened by path,
        // so it reads back what Open configured.
        ASSERT_EQ(tcgetattr(pty.slave.Get(), &t), 0);
        EXPECT_EQ(cfgetospeed(&t), c.speed);
        EXPECT_EQ(cfgetispeed(&t), c.speed);
        // The pseudo-terminal driver forces eight data bits and no parity
        // enable; the odd and mark/space choices it keeps show the letter.
        (void)c.size;
        // Masking both sides drops PARENB: 'O' compares as PARODD and 'M' as PARODD | CMSPAR,
        // while 'E' and 'N' both compare as 0. The INPCK check that follows is what tells those
        // two apart.
        EXPECT_EQ(t.c_cflag & (PARODD | CMSPAR), c.parityBits & (PARODD | CMSPAR));
        EXPECT_EQ((t.c_iflag & INPCK) != 0, c.parity != 'N');
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStops);
        EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.rtsCts);
        EXPECT_EQ((t.c_iflag & IXON) != 0, c.xonXoff);
        // In canonical mode the terminal would hold input back until a line end, which a byte
        // device cannot accept.
        EXPECT_EQ(t.c_lflag & ICANON, 0u);
        d->Close();
    }
}

TEST(CLCDevSerial, OpenRefusesWhatThePortCannotTake)
{
    struct Case
    {
        const char* name;
        int baud;
        char parity;
        int dataBits;
        int code;
    } cases[] = {
        {"space parity", 9600, 'S', 8, 28},
        {"baud rate 0", 0, 'N', 8, 27},
        {"baud rate no termios speed", 12345, 'N', 8, 27},
        {"nine data bits", 9600, 'N', 9, 27},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A missing device path also gives 27, as the end of this test shows, so the rows
        // expecting 27 need a real terminal to say something about their settings.
        Pty pty;
        SPtr<CLCDevSerial> d(new CLCDevSerial);
        EXPECT_EQ(ThrownCode([&] { d->Open(Settings(pty.path, c.baud, c.parity, c.dataBits, 0)); }), c.code);
    }
    SPtr<CLCDevSerial> d(new CLCDevSerial);
    // Open takes the general settings type, so a socket settings object compiles and has to be
    // refused at run time.
    SPtr<CLCSockData> wrongType(new CLCSockData);
    EXPECT_EQ(ThrownCode([&] { d->Open(wrongType); }), 31);
    EXPECT_EQ(ThrownCode([&] { d->Open(Settings("/nonexistent/tty", 9600, 'N', 8, 0)); }), 27);
}

TEST(CLCDevSerial, BytesTravelBothWays)
{
    Pty pty;
    SPtr<CLCDevSerial> d(new CLCDevSerial);
    ASSERT_EQ(d->Open(Settings(pty.path, 9600, 'N', 8, 0)), 1);
    EXPECT_EQ(d->Write("command", 7), 7);
    // The flush has to push the bytes out, not discard them: the master end must then deliver all
    // seven.
    d->FlushTx();
    EXPECT_EQ(ReadSome(pty.master.Get(), 7), "command");

    ASSERT_EQ(write(pty.master.Get(), "answer", 6), 6);
    EXPECT_EQ(d->Wait(10000), 1);
    char buf[6];
    ASSERT_TRUE(d->ReadExact(buf, 6, 10000));
    EXPECT_EQ(std::string(buf, 6), "answer");
    // A count of zero shows that ReadExact took the six bytes out of the receive ring and that
    // nothing else arrived.
    EXPECT_EQ(d->GetRxCount(), 0);
}

TEST(CLCDevSerial, WriteBeyondTheTransmitRingWritesNothing)
{
    Pty pty;
    SPtr<CLCDevSerial> d(new CLCDevSerial);
    ASSERT_EQ(d->Open(Settings(pty.path, 9600, 'N', 8, 0)), 1);
    // The ring for 9600 holds 801 bytes, so this makes 802, one too many. Write then answers 0
    // instead of taking the part that fits.
    std::string tooMuch(CLCDevSerial::RingSizeForRate(9600) + 1, 'x');
    EXPECT_EQ(d->Write(tooMuch.data(), static_cast<int>(tooMuch.size())), 0);
}

TEST(CLCDevSerial, RingSizesFollowTheRateTable)
{
    // The pairs 9600 and 9601 show that a step's upper limit belongs to the smaller ring: 801
    // bytes up to 9600, 1602 just above it.
    const std::pair<int, int> cases[] = {{1200, 801},   {9600, 801},   {9601, 1602},   {18200, 1602},
                                         {19200, 4005}, {38400, 8010}, {115200, 16020}, {230400, 16020}};
    for (const auto& [rate, bytes] : cases)
    {
        SCOPED_TRACE(rate);
        EXPECT_EQ(CLCDevSerial::RingSizeForRate(rate), bytes);
    }
}
