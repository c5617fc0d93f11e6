// The byte-device contract: the pending-error protocol, and Close while a
// device thread or a caller is blocked in a receive, for every device kind.
#include "base/net/CLCDevNull.h"

#include "base/net/CLCDevSerial.h"
#include "base/net/CLCDevTCP.h"
#include "base/net/CLCDevTCP_Ex.h"
#include "base/net/CLCDevUDP.h"
#include "base/net/CLCLogTCP.h"
#include "base/net/CLCUDPEcho.h"
#include "tests/support/TempDir.h"

#include "DeviceTestUtil.h"

#include <gtest/gtest.h>

#include <pty.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <thread>

namespace
{
// Runs the test body in a temporary current folder, where a thread that
// overran its stop time-out would be recorded in "victims.txt".
class CurrentFolder
{
public:
    // With a null buffer getcwd allocates the path itself, so the destructor has to free it.
    CurrentFolder() : m_old(getcwd(nullptr, 0)) { EXPECT_EQ(chdir(m_dir.Path().c_str()), 0); }
    ~CurrentFolder()
    {
        // Goes back first: this body runs before m_dir is destroyed, so the temporary folder is no
        // longer the current one when it is removed.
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
    d->SetPendingError(new CLCDeviceException(11, 1, "a.cpp"));
    // Comes second and must be discarded, so code 11 is thrown below and not 9.
    d->SetPendingError(new CLCDeviceException(9, 2, "b.cpp", 10054));
    char b;
    EXPECT_EQ(ThrownCode([&] { d->Read(&b, 1, 1); }), 11);
    // The first Read threw the error and cleared it; -1 means that nothing was thrown.
    EXPECT_EQ(ThrownCode([&] { d->Read(&b, 1, 1); }), -1);
}

TEST(CLCDevNull, ThrowWithoutClearingKeepsTheError)
{
    SPtr<CLCDevUDP> d(new CLCDevUDP);
    d->SetPendingError(new CLCDeviceException(30, 1, "a.cpp"));
    // Passing false leaves the error pending, so the next call throws it again. Passing true
    // clears it, and the third call finds nothing.
    EXPECT_EQ(ThrownCode([&] { d->ThrowPendingError(false); }), 30);
    EXPECT_EQ(ThrownCode([&] { d->ThrowPendingError(true); }), 30);
    EXPECT_EQ(ThrownCode([&] { d->ThrowPendingError(true); }), -1);
}

// One row: sets up a device with a thread or a caller blocked in a
// receive, closes it, and says whether the blocked party came back.
struct BlockedCase
{
    const char* name;
    // Returns nothing because the ASSERT macros leave a function with a plain return. A failed one
    // ends only this case's function, not the loop over the cases.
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
             // The system completes the connection on the listening socket's backlog, so accept
             // can follow on the same thread.
             ASSERT_EQ(d->Connect(new CLCConnectionInfo("127.0.0.1"), 0), 1);
             CFd peer(accept(listener.Get(), nullptr, nullptr));
             // The peer never sends anything, so only Close can end this read. The result is
             // fetched before d goes out of scope, since the lambda uses d by reference.
             auto reader = std::async(std::launch::async, [&] {
                 char b[4];
                 return d->ReadExact(b, 4, -1);
             });
             EXPECT_EQ(d->Close(), 1);
             EXPECT_FALSE(reader.get());
             EXPECT_TRUE(d->GetLinkEvent().IsSet());
         }},
        {"tcp listener in Accept",
         [] {
             SPtr<CLCDevTCP> d(new CLCDevTCP);
             d->Open(SockParams(DevTypeTcp, FreePort()));
             // Holds the test back until the second thread runs. That thread may still be just
             // short of Accept, so a stop request made before the call has to end it as well.
             std::promise<void> started;
             auto accepted = std::async(std::launch::async, [&] {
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
             // The result is fetched before Close, which shows that the stop request alone ends
             // the wait. The request may also come before Wait has begun and must not be lost.
             EXPECT_EQ(waited.get(), 0);
             d->Close();
         }},
        {"udp receiver",
         [] {
             SPtr<CLCDevUDP> d(new CLCDevUDP);
             d->Open(SockParams(DevTypeUdp, FreePort(SOCK_DGRAM)));
             ASSERT_EQ(d->Wait(0), 1);
             EXPECT_EQ(d->Close(), 1);
             // The receive interrupted by Close must not be left behind as a device error.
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
             // A pseudo-terminal stands in for the serial line, and the device opens its slave
             // side by name. The CFd owners are declared before the device, so both ends stay open
             // until it is gone.
             int master = -1, slave = -1;
             char name[128] = {};
             ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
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
             // Returns once the background thread has connected, so StopConnect meets a device
             // with a live connection.
             CFd peer(accept(listener.Get(), nullptr, nullptr));
             ASSERT_GE(peer.Get(), 0);
             d->StopConnect(3000);
             EXPECT_FALSE(d->IsConnected());
         }},
        {"reconnecting tcp server",
         [] {
             SPtr<CLCDevTCP_Ex> d(new CLCDevTCP_Ex(true));
             d->StartConnect("127.0.0.1", FreePort());
             d->StopConnect(3000);
             EXPECT_FALSE(d->IsConnected());
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so a victims.txt left by one case cannot fail the next.
        CurrentFolder folder;
        c.run();
        EXPECT_FALSE(folder.HasVictims()) << "a device thread overran its stop time-out";
    }
}

namespace
{
// Shared by a test and the device body it holds in a blocking call.
struct Gate
{
    // The blocked thread sets entered, and the test waits for it before stopping the device;
    // otherwise the stop could come before the thread is stuck. The test sets release to let the
    // thread go on, and a destructor sets destroyed.
    CEvent entered;
    CEvent release;
    CEvent destroyed;
};

// Sets the gate's destroyed event when the whole device is gone: as the
// first base it is destroyed last.
struct DestroyNotice
{
    explicit DestroyNotice(std::shared_ptr<Gate> gate) : m_gate(std::move(gate)) {}
    ~DestroyNotice() { m_gate->destroyed.Set(); }
    // A reference of its own, because the members of Stuck, including its m_gate, are already gone
    // when this destructor runs.
    std::shared_ptr<Gate> m_gate;
};

// Selects which thread body Stuck holds up; the other one runs straight through to the device's
// own code.
enum class Body
{
    Rx,
    Loop
};

// A device whose chosen thread body first blocks until the test releases
// it, ignoring every stop request, then runs the device's own body, which
// uses the device's members.
template <class Dev> class Stuck : private DestroyNotice, public Dev
{
public:
    // The bases are built before the members, so DestroyNotice copies the gate before it is moved
    // into m_gate.
    template <class... Args>
    Stuck(std::shared_ptr<Gate> gate, Body body, Args&&... args)
        : DestroyNotice(gate), Dev(std::forward<Args>(args)...), m_gate(std::move(gate)), m_body(body)
    {
    }
    int RxThread() override
    {
        if (m_body == Body::Rx)
            Hold();
        return Dev::RxThread();
    }
    int ThreadLoop() override
    {
        if (m_body == Body::Loop)
            Hold();
        return Dev::ThreadLoop();
    }

private:
    void Hold()
    {
        // Only the first call blocks. The atomic exchange lets a single caller through, and a body
        // that is started again goes straight on.
        if (m_held.exchange(true))
            return;
        m_gate->entered.Set();
        m_gate->release.Wait(-1);
    }
    std::shared_ptr<Gate> m_gate;
    Body m_body;
    std::atomic<bool> m_held{false};
};

// A console connection whose first read blocks until the test releases
// it; its destructor tells the test that the console that owned it is
// gone.
class BlockingConnection : public CLCDevNull
{
public:
    // The receive event is set from the start, so the console finds data announced and calls Read
    // without anything having been sent.
    explicit BlockingConnection(std::shared_ptr<Gate> gate) : m_gate(std::move(gate)) { m_rxEvent.Set(); }
    ~BlockingConnection() override { m_gate->destroyed.Set(); }
    int Read(void* buffer, int count, int) override
    {
        // The count is tested first, so a call with no room for a byte does not use up the one
        // blocking read. After that read, further calls return 0.
        if (count < 1 || m_read.exchange(true))
            return 0;
        // Withdraws the announcement before blocking, since only a single byte is ever delivered.
        m_rxEvent.Reset();
        m_gate->entered.Set();
        m_gate->release.Wait(-1);
        *static_cast<uint8_t*>(buffer) = 'x';
        return 1;
    }
    // This and the following overrides report success or no data at once, so Read is the only
    // place where the console's thread can be held.
    int Write(const void*, int count) override { return count; }
    int ReadByte(uint8_t*) override { return 0; }
    int WriteByte(uint8_t) override { return 1; }
    int Open(SPtr<CLCDeviceData>) override { return 1; }
    int Connect(SPtr<CLCConnectionInfo>, int) override { return 1; }
    int GetRxCount() override { return 0; }
    int Reset() override { return 1; }
    int Wait(int) override { return 1; }
    int Close() override { return 1; }
    void FlushTx() override {}
    const CEvent* GetTerminateEvent() override { return &m_terminate; }

private:
    std::shared_ptr<Gate> m_gate;
    std::atomic<bool> m_read{false};
    // Nothing in this class sets it, so the connection itself never reports termination.
    CEvent m_terminate;
};

// One row: starts a device whose thread blocks in the gate and returns
// the owner's reference together with the owner's way of stopping it.
struct OverrunCase
{
    const char* name;
    // Hands back two references to the device: one in owner, and one captured by the stop
    // function. The test has to drop both before the thread's own hold on the device is put to the
    // proof.
    std::function<void(const std::shared_ptr<Gate>&, SPtr<CLCReferenceCounter>*, std::function<void()>*)>
        start;
};
} // namespace

// A thread that overruns its stop is left running; the device it works for
// must outlive its owner's last reference until the thread returns, and
// then go. Under ASan a thread that touched the freed device would fail.
TEST(CLCDevNull, DeviceOutlivesItsOwnerWhileAnOverrunThreadRuns)
{
    const OverrunCase cases[] = {
        {"tcp client receive thread",
         [](const std::shared_ptr<Gate>& gate, SPtr<CLCReferenceCounter>* owner, std::function<void()>* stop)
         {
             int port = FreePort();
             CFd listener(ListenOn(port));
             SPtr<CLCDevTCP> d(new Stuck<CLCDevTCP>(gate, Body::Rx));
             d->Open(SockParams(DevTypeTcp, port));
             ASSERT_EQ(d->Connect(new CLCConnectionInfo("127.0.0.1"), 0), 1);
             CFd peer(accept(listener.Get(), nullptr, nullptr));
             *owner = d;
             *stop = [d] { d->Close(); };
         }},
        {"udp receive thread",
         [](const std::shared_ptr<Gate>& gate, SPtr<CLCReferenceCounter>* owner, std::function<void()>* stop)
         {
             SPtr<CLCDevUDP> d(new Stuck<CLCDevUDP>(gate, Body::Rx));
             d->Open(SockParams(DevTypeUdp, FreePort(SOCK_DGRAM)));
             ASSERT_EQ(d->Wait(0), 1);
             *owner = d;
             *stop = [d] { d->Close(); };
         }},
        {"udp echo",
         [](const std::shared_ptr<Gate>& gate, SPtr<CLCReferenceCounter>* owner, std::function<void()>* stop)
         {
             SPtr<CLCUDPEcho> d(new Stuck<CLCUDPEcho>(gate, Body::Rx));
             d->Open(SockParams(DevTypeUdp, FreePort(SOCK_DGRAM)));
             ASSERT_EQ(d->Wait(0), 1);
             *owner = d;
             *stop = [d]
             {
                 d->TerminateRequest();
                 d->Close();
             };
         }},
        {"serial receive thread",
         [](const std::shared_ptr<Gate>& gate, SPtr<CLCReferenceCounter>* owner, std::function<void()>* stop)
         {
             int master = -1, slave = -1;
             char name[128] = {};
             ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
             // Both ends of the terminal are shared with the stop function. They stay open after
             // this function returns, until the test clears stop.
             auto pty = std::make_shared<std::pair<CFd, CFd>>();
             pty->first.Reset(master);
             pty->second.Reset(slave);
             SPtr<CLCSerialData> p(new CLCSerialData);
             p->m_devicePath = name;
             p->m_baudRate = 9600;
             p->m_parity = 'N';
             p->m_dataBits = 8;
             SPtr<CLCDevSerial> d(new Stuck<CLCDevSerial>(gate, Body::Rx));
             ASSERT_EQ(d->Open(p), 1);
             *owner = d;
             *stop = [d, pty] { d->Close(); };
         }},
        {"reconnecting tcp connect thread",
         [](const std::shared_ptr<Gate>& gate, SPtr<CLCReferenceCounter>* owner, std::function<void()>* stop)
         {
             // The connect thread is held before it tries to connect, so no listener is needed on
             // the port.
             SPtr<CLCDevTCP_Ex> d(new Stuck<CLCDevTCP_Ex>(gate, Body::Loop, false));
             d->StartConnect("127.0.0.1", FreePort());
             *owner = d;
             *stop = [d] { d->StopConnect(1000); };
         }},
        {"log console receive thread",
         [](const std::shared_ptr<Gate>& gate, SPtr<CLCReferenceCounter>* owner, std::function<void()>* stop)
         {
             // The console holds the connection, so the connection's destructor shows when the
             // console has gone. The gate sits in Read here, not in a thread body.
             SPtr<CLCLogTCP> console(new CLCLogTCP(SPtr<CLCDevNull>(new BlockingConnection(gate)), nullptr));
             *owner = console;
             *stop = [console] { console->Close(); };
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CurrentFolder folder;
        auto gate = std::make_shared<Gate>();
        {
            SPtr<CLCReferenceCounter> owner;
            std::function<void()> stop;
            c.start(gate, &owner, &stop);
            // A failed ASSERT inside start returns only from that function. Without this check the
            // wait for entered below would never end, as no thread would be there to set it.
            ASSERT_TRUE(owner);
            gate->entered.Wait(-1);
            stop();
            // The stop has given up on the blocked thread and recorded it, which proves that the
            // thread really was left running.
            EXPECT_TRUE(folder.HasVictims());
            // The function object captured its own reference to the device, so it is cleared
            // before owner gives up the last one outside the thread.
            stop = nullptr;
        } // the owner's last reference goes here
        EXPECT_FALSE(gate->destroyed.IsSet()) << "freed while its thread still runs";
        gate->release.Set();
        // Returns only when the device's destructor has run. The folder and the gate are still in
        // place until then, because both belong to the enclosing scope.
        gate->destroyed.Wait(-1);
    }
}
