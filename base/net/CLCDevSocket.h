// Common base of the IPv4 socket devices: parameter checks on Open, name
// resolution, and the single place where the data and listening sockets
// are closed. Each descriptor has one owner, this object: a device's
// receive thread is stopped, and waits on the listening socket are woken
// and left, before the descriptor is closed, so no thread ever uses a
// closed (or reused) descriptor.
#pragma once

#include "base/net/CLCDevNull.h"
#include "base/CLCThread.h"

#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

// Process-wide start of the socket layer (ignores SIGPIPE once; sends also
// use MSG_NOSIGNAL). True when the layer is usable.
bool StartSocketLibrary();

// Socket error number of the calling thread's errno.
uint32_t LastSocketError();

class CLCDevSocket : public CLCDevNull, public CLCThreadUser
{
public:
    CLCDevSocket();
    ~CLCDevSocket() override;

    // Types 7, 8, 12, 13; 9 throws code 38, anything else code 37.
    int Open(SPtr<CLCDeviceData> parameters) override;
    // Disconnect, then the parameters are released.
    int Close() override;
    void FlushTx() override {}
    const CEvent* GetTerminateEvent() override { return &m_rxThread.StopEvent(); }
    void TerminateRequest() override { m_rxThread.RequestStop("TerminateRequest"); }
    // Stops the receive thread, then shuts down and closes the data socket
    // and the listening socket. Returns 1.
    virtual int Disconnect();

    SPtr<CLCSockData> GetSockData() const;
    const sockaddr_in& GetRemoteAddress() const { return m_remote; }

protected:
    // Letters first: looked up by name; otherwise a dotted IPv4 address.
    // Throws code 49 when neither gives an address. Port 0.
    static sockaddr_in ResolveAddress(const char* text);
    // Stops the receive thread (from its own thread: only asks). False when
    // it overran its grace period and may still run.
    bool StopReceiver(const char* reason);
    // Closes the listening socket once no wait uses it any more.
    void CloseListenSocket();
    // Registers a wait on the listening socket; -1 when there is none.
    int EnterListenWait();
    void LeaveListenWait();

    CLCThread m_rxThread;
    // Set when a stop of the receive thread gave up on it, until its data
    // socket is parked.
    std::atomic<bool> m_receiverLate{false};
    std::mutex m_sockLock;     // guards the two sockets and m_listenUsers; serializes sends
    int m_dataSocket = -1;     // guarded by m_sockLock
    int m_listenSocket = -1;   // guarded by m_sockLock
    int m_listenUsers = 0;     // guarded by m_sockLock
    std::vector<int> m_lateSockets; // guarded by m_sockLock; left to a receive thread that overran
    std::condition_variable m_listenIdle;
    CEvent m_listenAbort{false}; // set while the listening socket is being closed
    CEvent m_closing{false};     // set while Disconnect runs: wakes a send waiting for room
    sockaddr_in m_remote{};
    sockaddr_in m_local{};
};
