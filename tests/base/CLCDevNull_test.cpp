// The byte-device contract: the pending-error protocol, and Close while a
// device thread or a caller is blocked in a receive, for every device kind.
#include "base/CLCDevNull.h"

#include "base/CLCDevSerial.h"
#include "base/CLCDevTCP.h"
#include "base/CLCDevTCP_Ex.h"
#include "base/CLCDevUDP.h"
#include "base/CLCUDPEcho.h"
#include "tests/support/TempDir.h"

#include "DeviceTestUtil.h"

#include <gtest/gtest.h>

#include <pty.h>

#include <functional>
#include <future>
#include <thread>

namespace
{
// Runs the test body in a temporary current folder, where a thread that
// overran its stop time-out would be recorded in "victims.txt".
class CurrentFolder
{
public:
    // getcwd with a null buffer allocates the string, hence the free in the destructor. The old
    // folder is saved before chdir replaces it for the whole process.
    CurrentFolder() : m_old(getcwd(nullptr, 0)) { EXPECT_EQ(chdir(m_dir.Path().c_str()), 0); }
    ~CurrentFolder()
    {
        // Leaves the temporary folder first; m_dir is destroyed only after this body has run.
        EXPECT_EQ(chdir(m_old), 0);
        free(m_old);
    }
    bool HasVictims() const { return access(m_dir.File("victims.txt").c_str(), F_OK) == 0; }

private:
    TempDir m_dir;
    char* m_old;
};
} // namespace

TEST(CLCDevNull, OnlyTheFirstThreadErrorIsThrownAndOnlyOnce)
{
    SPtr<CLCDevUDP> d(new CLCDevUDP);
    // The first error is the one kept. The second, with code 9, is dropped and does not replace it
    // or queue behind it.
    d->SetPendingError(new CLCDeviceException(11, 1, "a.cpp"));
    d->SetPendingError(new CLCDeviceException(9, 2, "b.cpp", 10054));
    char b;
    // The device was never opened, so code 11 can only come from the stored error, which Read
    // throws. ThrownCode gives -1 when nothing is thrown, as in the next call.
    EXPECT_EQ(ThrownCode([&] { d->Read(&b, 1, 1); }), 11);
    EXPECT_EQ(ThrownCode([&] { d->Read(&b, 1, 1); }), -1);
}

TEST(CLCDevNull, ThrowWithoutClearingKeepsTheError)
{
    SPtr<CLCDevUDP> d(new CLCDevUDP);
    d->SetPendingError(new CLCDeviceException(30, 1, "a.cpp"));
    // With false the error stays stored, so the same code 30 comes again; true throws it one last
    // time and clears it.
    EXPECT_EQ(ThrownCode([&] { d->ThrowPendingError(false); }), 30);
    EXPECT_EQ(ThrownCode([&] { d->ThrowPendingError(true); }), 30);
    EXPECT_EQ(ThrownCode([&] { d->ThrowPendingError(true); }), -1);
}

// One row: sets up a device with a thread or a caller blocked in a
// receive, closes it, and says whether the blocked party came back.
struct BlockedCase
{
    const char* name;
    std::function<void()> run;
};

TEST(CLCDevNull, CloseWakesBlockedReceivesOfEveryKind)
{
    const BlockedCase cases[] = {
        {"tcp client receive thread",
         [] {
             int port = FreePort();
             CFd listener(ListenOn(port));
             SPtr<CLCDevTCP> d(new CLCDevTCP);
             d->Open(SockParams(DevTypeTcp, port));
             ASSERT_EQ(d->Connect(new CLCConnectionInfo("127.0.0.1"), 0), 1);
             // The peer stays connected but sends nothing, so the reader can't get its four bytes
             // and has only Close to end it.
             CFd peer(accept(listener.Get(), nullptr, nullptr));
             // The lambda refers to the local `d`. The future is declared after it and waits for
             // its thread when destroyed, so the device outlives the reader even on an early
             // return.
             auto reader = std::async(std::launch::async, [&] {
                 char b[4];
                 return d->ReadExact(b, 4, -1);
             });
             // Nothing guarantees that the reader is already blocked at this point, so ReadExact
             // must return false whether Close comes before or during the read.
             EXPECT_EQ(d->Close(), 1);
             EXPECT_FALSE(reader.get());
             EXPECT_TRUE(d->GetLinkEvent().IsSet());
         }},
        {"tcp listener in Accept",
         [] {
             SPtr<CLCDevTCP> d(new CLCDevTCP);
             d->Open(SockParams(DevTypeTcp, FreePort()));
             std::promise<void> started;
             auto accepted = std::async(std::launch::async, [&] {
                 // Tells only that the thread runs, not that Accept has begun, so a terminate
                 // request that arrives early must still count.
                 started.set_value();
                 return d->Accept(-1);
             });
             started.get_future().wait();
             d->TerminateRequest();
             d->Close();
             EXPECT_FALSE(accepted.get());
         }},
        {"tcp server in Wait",
         [] {
             SPtr<CLCDevTCP> d(new CLCDevTCP);
             d->Open(SockParams(DevTypeTcp, FreePort()));
             auto waited = std::async(std::launch::async, [&] { return d->Wait(-1); });
             d->TerminateRequest();
             // Taking the result before Close shows that the request alone ends the endless Wait,
             // with 0 as its answer.
             EXPECT_EQ(waited.get(), 0);
             d->Close();
         }},
        {"udp receiver",
         [] {
             SPtr<CLCDevUDP> d(new CLCDevUDP);
             d->Open(SockParams(DevTypeUdp, FreePort(SOCK_DGRAM)));
             ASSERT_EQ(d->Wait(0), 1);
             EXPECT_EQ(d->Close(), 1);
             // Being woken by Close must not be recorded as a receive error, or a later call would
             // throw it.
             EXPECT_FALSE(d->HasPendingError());
         }},
        {"udp echo",
         [] {
             SPtr<CLCUDPEcho> d(new CLCUDPEcho);
             d->Open(SockParams(DevTypeUdp, FreePort(SOCK_DGRAM)));
             ASSERT_EQ(d->Wait(0), 1);
             d->TerminateRequest();
             EXPECT_EQ(d->Close(), 1);
             EXPECT_FALSE(d->HasPendingError());
         }},
        {"serial port",
         [] {
             int master = -1, slave = -1;
             char name[128] = {};
             // A pseudo-terminal provides a device path that opens like a serial port, so no
             // hardware is needed.
             ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
             // Both ends are owned from here on and stay open until the case ends, after the
             // device has been closed.
             CFd m(master), s(slave);
             SPtr<CLCSerialData> p(new CLCSerialData);
             p->m_devicePath = name;
             p->m_baudRate = 9600;
             p->m_parity = 'N';
             p->m_dataBits = 8;
             SPtr<CLCDevSerial> d(new CLCDevSerial);
             ASSERT_EQ(d->Open(p), 1);
             auto waited = std::async(std::launch::async, [&] { return d->Wait(-1); });
             d->TerminateRequest();
             EXPECT_EQ(waited.get(), 0);
             EXPECT_EQ(d->Close(), 1);
         }},
        {"reconnecting tcp client",
         [] {
             int port = FreePort();
             CFd listener(ListenOn(port));
             SPtr<CLCDevTCP_Ex> d(new CLCDevTCP_Ex(false));
             d->StartConnect("127.0.0.1", port);
             // Blocks until the client's connection arrives, so the stop below meets a client that
             // has reached its server.
             CFd peer(accept(listener.Get(), nullptr, nullptr));
             ASSERT_GE(peer.Get(), 0);
             d->StopConnect(3000);
             EXPECT_FALSE(d->IsConnected());
         }},
        {"reconnecting tcp server",
         [] {
             SPtr<CLCDevTCP_Ex> d(new CLCDevTCP_Ex(true));
             // Nobody connects to this server, so StopConnect has to end it while it has no
             // client.
             d->StartConnect("127.0.0.1", FreePort());
             d->StopConnect(3000);
             EXPECT_FALSE(d->IsConnected());
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh folder for each case, so a "victims.txt" left by one can't be blamed on the
        // next.
        CurrentFolder folder;
        // A failed ASSERT inside a case returns only from its lambda; the loop goes on with the
        // other device kinds.
        c.run();
        EXPECT_FALSE(folder.HasVictims()) << "a device thread overran its stop time-out";
    }
}
