// TCP device that keeps its connection up by itself: a connection thread
// connects to a peer (client mode) or serves one client at a time on the
// local port (server mode), and reconnects or waits for the next client
// whenever the connection drops, until StopConnect. Reads and writes
// return 0 while no connection exists and never throw.
#pragma once

#include "base/net/CLCDevTCP.h"

#include <atomic>
#include <string>

class CLCDevTCP_Ex : public CLCDevTCP
{
public:
    explicit CLCDevTCP_Ex(bool serverMode);
    ~CLCDevTCP_Ex() override;

    // Builds the parameters (type 7, `port`) and the connection record
    // (`address`, at most 52 characters) and starts the connection thread.
    void StartConnect(const char* address, int port);
    // Stops the connection thread, waiting up to `timeoutMs`.
    void StopConnect(int timeoutMs);

    int Read(void* buffer, int count, int flag) override;
    int Write(const void* buffer, int count) override;
    int WriteByte(uint8_t byte) override;
    // Server mode: the client-data event; client mode: the ring's.
    const CEvent* GetRxEvent() override;
    int Close() override;

    bool IsConnected() const { return m_connected; }

    int ThreadLoop() override;

    // Pause between connection attempts.
    std::atomic<int> m_reconnectIntervalMs{5000};

private:
    // Each returns true when the connection thread is done; *result is its
    // exit code then.
    bool ConnectOnce(int* result);
    bool ServeOnce(int* result);
    bool TryConnect();
    bool AcceptClient();

    const bool m_serverMode;
    std::atomic<bool> m_connected{false};
    bool m_failureReported = false; // connection thread only
    SPtr<CLCSockData> m_connectParams;
    SPtr<CLCConnectionInfo> m_connectInfo;
    std::mutex m_acceptedLock;       // guards m_accepted
    SPtr<CLCDevTCP> m_accepted;      // guarded by m_acceptedLock
    CEvent m_clientDataEvent{false}; // server mode: the current client has data waiting
    CLCThread m_connectThread;
};
