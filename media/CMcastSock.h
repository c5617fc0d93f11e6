// A UDP socket that joins an IPv4 multicast group on every
// multicast-capable interface except loop-back and hands each datagram to
// a sink on its own receive thread ("CMcastSock::ReceiveLoop"). The stream
// announcement listener receives on it.
#pragma once

#include "base/CLCThread.h"

#include <netinet/in.h>

#include <atomic>
#include <cstdint>

class CMcastSock;

class MCastDataSink
{
public:
    virtual ~MCastDataSink() = default;
    // Called on the receive thread with one datagram (never empty) and its
    // sender; returns the number of bytes taken.
    virtual int OnData(CMcastSock* socket, const sockaddr_in& sender, const uint8_t* data, int length) = 0;
};

class CMcastSock : public CLCThreadUser
{
public:
    CMcastSock() = default;
    ~CMcastSock() override;
    CMcastSock(const CMcastSock&) = delete;
    CMcastSock& operator=(const CMcastSock&) = delete;

    // Joins `address` (a dotted IPv4 group, or a host name when it begins
    // with a letter) on `port` and starts receiving into `sink`, which must
    // outlive Close. 0 on success; -1 without an address; -2 for port 0 or
    // when the thread cannot start; otherwise the socket error number
    // (base/net/SocketErrors.h; 11001 when the name is not found).
    int Open(const char* address, int port, MCastDataSink* sink);
    // Stops the receive thread (up to 10,000 ms) and closes the socket. 0,
    // or -1 when the thread overran (it has ended when Close returns).
    int Close();
    bool IsRunning() const { return m_running; }

    int ThreadLoop() override;

private:
    int m_socket = -1;
    CLCThread m_thread;
    std::atomic<bool> m_running{false};
    MCastDataSink* m_sink = nullptr; // set before the thread starts
    sockaddr_in m_local{};
    sockaddr_in m_group{};
};
