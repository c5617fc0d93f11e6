// Self-reconnecting TCP device.
#include "base/net/CLCDevTCP_Ex.h"

#include "base/CLCLogger.h"
#include "base/LCTime.h"
#include "base/StringUtils.h"

// Keeps a TCP connection up from its own thread, which holds one connection at a time until the
// link event reports its loss, then pauses and starts over. In client mode this object carries the
// data itself; in server mode it only listens, and reads and writes go to the separate device in
// m_accepted. Callers' threads and the connection thread share m_connected, which opens and shuts
// the way for reads and writes. StartConnect has to run first, because the thread works with the
// parameters and the connection record built there.
CLCDevTCP_Ex::CLCDevTCP_Ex(bool serverMode) : m_serverMode(serverMode)
{
    m_connectAbort = &m_connectThread.StopEvent();
}

CLCDevTCP_Ex::~CLCDevTCP_Ex()
{
    // The connection thread goes first: while it runs it could open the device again after the
    // Close below.
    StopConnect(30000);
    CLCDevTCP_Ex::Close();
}

void CLCDevTCP_Ex::StartConnect(const char* address, int port)
{
    SPtr<CLCSockData> params(new CLCSockData);
    params->SetMode(DevTypeTcp, port, nullptr);
    m_connectParams = params;
    m_connectInfo = new CLCConnectionInfo(address);
    // Started last, since the thread reads m_connectParams and m_connectInfo at once.
    m_connectThread.StartHeld(this, static_cast<CLCThreadUser*>(this), &CLCThreadUser::ThreadLoop,
                              "CLCDevTCP_Ex::StartConnect");
}

void CLCDevTCP_Ex::StopConnect(int timeoutMs)
{
    m_connected = false;
    // In server mode the thread may sit in Accept, which watches the receive thread's stop event
    // and the listening socket, not m_connectThread. Closing the listening socket wakes it. In
    // client mode a hanging connect watches m_connectThread's stop event through m_connectAbort.
    if (m_serverMode)
        Close();
    uint64_t start = CTickCounter::Instance().Get();
    m_connectThread.RequestStop("CLCDevTCP_Ex::StopConnect");
    if (!m_connectThread.IsRunning(timeoutMs))
    {
        m_connectThread.Stop("CLCDevTCP_Ex::StopConnect", timeoutMs);
        return;
    }
    AppLog().LogInfo("CLCDevTCP_Ex> Connection thread couldn't terminate in %u msecs. Killing it!",
                     static_cast<unsigned>(timeoutMs));
    m_connectThread.Stop("CLCDevTCP_Ex::StopConnect", 1000);
    AppLog().LogInfo("CLCDevTCP_Ex> Connection thread terminated in %u msecs",
                     static_cast<unsigned>(CTickCounter::Instance().Get() - start));
}

int CLCDevTCP_Ex::ThreadLoop()
{
    int wait = 0;
    for (;;)
    {
        // The pause between attempts is spent waiting for the stop request, so a stop cuts it
        // short. It is 0 in the first round, so the first attempt starts at once.
        if (m_connectThread.WaitForStopRequest(wait))
        {
            m_connected = false;
            Close();
            return 0;
        }
        int result = 0;
        bool done = m_serverMode ? ServeOnce(&result) : ConnectOnce(&result);
        if (done)
            return result;
        // Read anew in each round, so a changed interval applies from the next pause. The default
        // is 5000 ms.
        wait = m_reconnectIntervalMs;
    }
}

bool CLCDevTCP_Ex::TryConnect()
{
    std::string address = m_connectInfo->GetAddress();
    int port = m_connectParams->m_port;
    try
    {
        // Needed before each attempt, as a failed Connect and each Close release the device's
        // parameters.
        Open(m_connectParams);
        CLCDevTCP::Connect(m_connectInfo, 60000);
        AppLog().LogInfo("CLCDevTCP_Ex: connection to %s:%d OK", address.c_str(), port);
        m_failureReported = false;
        return true;
    }
    catch (SPtr<CLCException>& e)
    {
        // Only the first failure in a row is logged: three failed attempts give one line, and a
        // success arms the message again.
        if (!m_failureReported)
            AppLog().LogInfo("CLCDevTCP_Ex: Cannot open connection to address: %s:%d, error: %s", address.c_str(),
                             port, e->GetText());
        m_failureReported = true;
        return false;
    }
}

bool CLCDevTCP_Ex::ConnectOnce(int* result)
{
    if (!TryConnect())
        return false;
    m_connected = true;
    // The position in the array is the result of WaitAny: 0 is a stop and ends the thread, 1 is a
    // lost link and leads to another attempt.
    const CEvent* events[2] = {&m_connectThread.StopEvent(), &m_linkEvent};
    int r = CEvent::WaitAny(events, 2, -1);
    bool done = false;
    if (r == 0)
        done = true;
    else if (r == 1)
    {
        std::string line = "CLCDevTCP_Ex: Reconnection request";
        try
        {
            // Called only to get at the error the receive thread recorded. After a normal close by
            // the peer there is none, and the plain text stays.
            ThrowPendingError(true);
        }
        catch (SPtr<CLCException>& e)
        {
            line = StringFormat("CLCDevTCP_Ex: Reconnection request: %s:%d, error: %s",
                                m_connectInfo->GetAddress().c_str(), m_connectParams->m_port, e->GetText());
        }
        AppLog().LogInfo("%s", line.c_str());
    }
    else
    {
        *result = -1;
        return true;
    }
    // Cleared before Close, so callers' reads and writes return 0 while the socket is being taken
    // down.
    m_connected = false;
    Close();
    *result = 0;
    return done;
}

bool CLCDevTCP_Ex::AcceptClient()
{
    try
    {
        Open(m_connectParams);
        // Accept serves no other time-out than -1; the wait ends with a client, a failure or a
        // Close.
        SPtr<CLCDevTCP> client = Accept(-1);
        {
            // Read and Write copy this pointer in other threads. Their copy keeps a client device
            // alive even when the next client replaces it here.
            std::scoped_lock lock(m_acceptedLock);
            if (client)
                m_accepted = client;
        }
        if (!client)
        {
            AppLog().LogInfo("CLCDevTCP_Ex: listening broken...");
            return false;
        }
        AppLog().LogInfo("CLCDevTCP_Ex: incomming connection...");
        return true;
    }
    catch (SPtr<CLCException>& e)
    {
        AppLog().LogInfo("CLCDevTCP_Ex: Connect server exception: %s", e->GetText());
        return false;
    }
}

bool CLCDevTCP_Ex::ServeOnce(int* result)
{
    *result = 0;
    // Unlike a failed connect in client mode, a failed listen is not retried: true ends the
    // connection thread with exit code 0.
    if (!AcceptClient())
        return true;
    SPtr<CLCDevTCP> client;
    {
        std::scoped_lock lock(m_acceptedLock);
        client = m_accepted;
    }
    m_connected = true;
    bool done = false;
    for (;;)
    {
        // While the caller has not taken the waiting data, only a stop or
        // the client leaving matter; the data event is looked at again
        // after a short pause instead of spinning on it.
        bool pending = m_clientDataEvent.IsSet();
        const CEvent* events[3] = {&m_connectThread.StopEvent(), &client->GetLinkEvent(), client->GetRxEvent()};
        // With data pending, only the first two events are watched for 20 ms; a time-out gives -1
        // and the loop looks again. Without pending data the wait has no limit.
        int r = CEvent::WaitAny(events, pending ? 2 : 3, pending ? 20 : -1);
        if (r == 0)
        {
            done = true;
            break;
        }
        if (r == 1)
            break;
        if (r == -1)
            continue;
        // A failed Read or Write clears m_connected while the client is still attached. Its bytes
        // are then thrown away, as nobody will fetch them.
        if (m_connected)
            m_clientDataEvent.Set();
        else
            client->Reset();
    }
    m_connected = false;
    client->Close();
    return done;
}

int CLCDevTCP_Ex::Read(void* buffer, int count, int flag)
{
    if (!m_connected)
        return 0;
    try
    {
        if (!m_serverMode)
            return CLCDevTCP::Read(buffer, count, flag);
        SPtr<CLCDevTCP> client;
        {
            std::scoped_lock lock(m_acceptedLock);
            client = m_accepted;
        }
        if (!client)
            return 0;
        int n = client->Read(buffer, count, flag);
        // The event stays set while bytes remain: if 100 have arrived and 40 are read, the other
        // 60 still signal. Once it is reset, ServeOnce watches the client's data event again.
        if (client->GetRxCount() == 0)
            m_clientDataEvent.Reset();
        return n;
    }
    catch (SPtr<CLCException>&)
    {
        m_connected = false;
        // In client mode this stops the receive thread, which sets the link event on its way out;
        // ConnectOnce wakes up and the device reconnects.
        Close();
        return 0;
    }
}

int CLCDevTCP_Ex::Write(const void* buffer, int count)
{
    // 0 means that there is no connection; -1 can still come from the inner Write when a stop
    // interrupts it.
    if (!m_connected)
        return 0;
    try
    {
        if (!m_serverMode)
            return CLCDevTCP::Write(buffer, count);
        SPtr<CLCDevTCP> client;
        {
            std::scoped_lock lock(m_acceptedLock);
            client = m_accepted;
        }
        return client ? client->Write(buffer, count) : 0;
    }
    catch (SPtr<CLCException>&)
    {
        m_connected = false;
        Close();
        return 0;
    }
}

int CLCDevTCP_Ex::WriteByte(uint8_t byte)
{
    return Write(&byte, 1);
}

const CEvent* CLCDevTCP_Ex::GetRxEvent()
{
    // Each accepted client has a ring and event of its own, so server mode offers one event that
    // stays the same from client to client.
    return m_serverMode ? &m_clientDataEvent : CLCDevTCP::GetRxEvent();
}

int CLCDevTCP_Ex::Close()
{
    m_rxThread.RequestStop("CLCDevTCP_Ex::Close()");
    m_rxThread.Stop("CLCDevTCP_Ex::Close()", 5000);
    {
        std::scoped_lock lock(m_sockLock);
        m_parameters = nullptr;
    }
    Disconnect();
    // Bytes received but not yet read are lost with the connection, so the next one starts with an
    // empty ring.
    Reset();
    return 1;
}
