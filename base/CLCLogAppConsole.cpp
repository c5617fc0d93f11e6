// The console side of the application log hub: the TCP listener that turns
// each accepted connection into a CLCLogTCP console, the UDP echo on the
// same port, and the shut-down of both.
#include "base/CLCLogApp.h"

#include "base/net/CLCDevTCP.h"
#include "base/net/CLCLogTCP.h"
#include "base/net/CLCUDPEcho.h"
#include "base/LCTime.h"


namespace
{
// Accepts text consoles over TCP and runs a UDP echo beside them. StartListening opens both
// devices and starts the thread running ListenningLoop, which puts each accepted connection into
// m_consoles, where Output finds it. ShutHimDown works in the other direction: it closes the
// devices, waits for the thread, then closes the consoles. m_mainLock guards the console list and
// m_deviceLock the echo device.
constexpr size_t kMaxConsoles = 5;
const char kShutReason[] = "CLCLogApp::ShutHimDown()";
} // namespace

// The address is read when StartListening fills the device parameters, so set it before that call;
// devices already open keep theirs.
void CLCLogApp::SetConsoleBindAddress(const char* address)
{
    m_consoleBindAddress = address ? address : "";
}

int CLCLogApp::StartListening(int port)
{
    if (port != 0)
        m_port = port;
    if (m_port == 0)
        return -1;
    bool tcpOk = true;
    try
    {
        SPtr<CLCSockData> params(new CLCSockData);
        params->SetMode(DevTypeTcp, m_port, nullptr);
        params->m_bindAddress = m_consoleBindAddress;
        m_listenDevice = new CLCDevTCP;
        m_listenDevice->Open(params);
    }
    catch (SPtr<CLCException>&)
    {
        tcpOk = false;
    }
    bool echoOk = true;
    {
        std::scoped_lock lock(m_deviceLock);
        try
        {
            SPtr<CLCSockData> params(new CLCSockData);
            params->SetMode(DevTypeUdp, m_port, nullptr);
            params->m_bindAddress = m_consoleBindAddress;
            m_echoDevice = new CLCUDPEcho;
            m_echoDevice->SetResponder(m_echoResponder);
            m_echoDevice->Open(params);
            m_echoDevice->Wait(0);
        }
        catch (SPtr<CLCException>&)
        {
            echoOk = false;
        }
    }
    // Set before the thread starts, because the loop clears the flag when it ends; set afterwards,
    // it could overwrite that false with true.
    m_listeningOk = tcpOk && echoOk;
    m_listenThread.StartHeld(this, static_cast<CLCThreadUser*>(this), &CLCThreadUser::ListenningLoop,
                             "CLCLogApp::ListenningLoop");
    return tcpOk && echoOk ? 0 : -1;
}

int CLCLogApp::ListenningLoop()
{
    // A reference of its own keeps the device alive for the loop even if the hub drops
    // m_listenDevice.
    SPtr<CLCDevTCP> listener = m_listenDevice;
    uint64_t lastAccept = CTickCounter::Instance().Get();
    while (listener && !m_listenThread.WaitForStopRequest(0))
    {
        SPtr<CLCDevTCP> client;
        try
        {
            client = listener->Accept(-1);
        }
        catch (SPtr<CLCException>&)
        {
        }
        if (!client)
            break;
        SPtr<CLCDevTCP> refused;
        std::vector<SPtr<CLCLogTCP>> closed;
        {
            std::scoped_lock lock(m_mainLock);
            uint64_t now = CTickCounter::Instance().Get();
            size_t open = 0;
            for (auto& c : m_consoles)
                if (dynamic_cast<CLCLogTCP*>(c.Get()))
                    ++open;
            // lastAccept begins at the loop's start, so with a start at tick 5000 a connection at
            // 5400 is refused and one at 6000 is taken. A refusal does not move lastAccept.
            // Consoles of other types are not counted towards the limit.
            if (open >= kMaxConsoles || now - lastAccept < 1000)
                refused = client;
            else
            {
                m_consoles.push_back(SPtr<CLCLogger>(new CLCLogTCP(SPtr<CLCDevNull>(client), this)));
                lastAccept = now;
            }
            for (auto it = m_consoles.begin(); it != m_consoles.end();)
            {
                auto* console = dynamic_cast<CLCLogTCP*>(it->Get());
                if (console && console->IsClosed())
                {
                    // The reference is taken before erase drops the list's own, so the console is
                    // still there for Close once the lock is released.
                    closed.push_back(SPtr<CLCLogTCP>(console));
                    it = m_consoles.erase(it);
                }
                else
                    ++it;
            }
        }
        // Closing waits for threads; it is done outside the hub's lock.
        if (refused)
            refused->Close();
        for (auto& c : closed)
            c->Close();
    }
    m_listeningOk = false;
    return 0;
}

// Requests the stop before closing the listener, so a loop that comes round again sees the
// request. The listener is closed but not released here; ReleaseConsoleDevices does that, and the
// destructor calls it next.
void CLCLogApp::ShutHimDown()
{
    m_listenThread.RequestStop(kShutReason);
    if (m_listenDevice)
        m_listenDevice->TerminateRequest();
    if (m_listenDevice)
        m_listenDevice->Close();
    {
        std::scoped_lock lock(m_deviceLock);
        if (m_echoDevice)
        {
            m_echoDevice->TerminateRequest();
            m_echoDevice->Close();
            m_echoDevice = nullptr;
        }
    }
    for (int i = 0; i < 31 && m_listenThread.IsRunning(100); ++i)
    {
    }
    m_listenThread.Stop(kShutReason, 3000);
    // Collected only after the wait for the thread; done earlier, the loop could still add a
    // console that this pass would miss. Consoles that are not CLCLogTCP stay in the list.
    std::vector<SPtr<CLCLogTCP>> consoles;
    {
        std::scoped_lock lock(m_mainLock);
        for (auto it = m_consoles.begin(); it != m_consoles.end();)
        {
            if (auto* console = dynamic_cast<CLCLogTCP*>(it->Get()))
            {
                consoles.push_back(SPtr<CLCLogTCP>(console));
                it = m_consoles.erase(it);
            }
            else
                ++it;
        }
    }
    for (auto& c : consoles)
        c->Close();
    m_listeningOk = false;
}

void CLCLogApp::ReleaseConsoleDevices()
{
    if (m_listenDevice)
    {
        m_listenDevice->Close();
        m_listenDevice = nullptr;
    }
    std::scoped_lock lock(m_deviceLock);
    if (m_echoDevice)
    {
        m_echoDevice->Close();
        m_echoDevice = nullptr;
    }
}

// With queueing off the message is dropped. The event is set after the push and under the lock, so
// whoever it wakes finds the message in the queue.
void CLCLogApp::OfferCommand(SPtr<CLogMessage> message)
{
    if (!m_queueEnabled)
        return;
    std::scoped_lock lock(m_queueLock);
    m_commandQueue.push_back(message);
    m_queueEvent.Set();
}
