// Common base of the socket devices.
#include "base/net/CLCDevSocket.h"

#include "base/CLCLogger.h"
#include "base/net/SocketErrors.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

bool StartSocketLibrary()
{
    static std::atomic<bool> started{false};
    if (!started.exchange(true))
        std::signal(SIGPIPE, SIG_IGN);
    return true;
}

uint32_t LastSocketError()
{
    return SocketErrorFromErrno(errno);
}

CLCDevSocket::CLCDevSocket() = default;

CLCDevSocket::~CLCDevSocket()
{
    CLCDevSocket::Disconnect();
    // No thread uses this object any more: one that overran its stop held
    // a reference until it returned.
    for (int fd : m_lateSockets)
        close(fd);
}

int CLCDevSocket::Open(SPtr<CLCDeviceData> parameters)
{
    if (!parameters)
    {
        std::fprintf(stderr, "CLCDevSocket::Open without parameters\n");
        std::abort();
    }
    int32_t type = parameters->m_type;
    if (type == DevTypeSocketRefused)
        QB_THROW_DEVICE(kDeviceUnsupportedDevice, 0);
    if (type != DevTypeTcp && type != DevTypeUdp && type != DevTypeTcpAlt && type != DevTypeUdpMulticast)
        QB_THROW_DEVICE(kDeviceWrongDevice, 0);
    if (!dynamic_cast<CLCSockData*>(parameters.Get()))
        QB_THROW_DEVICE(kDeviceWrongDevice, 0);
    m_parameters = parameters;
    if (!StartSocketLibrary())
        QB_THROW_DEVICE(kDeviceCantOpen, 0);
    std::memset(&m_local, 0, sizeof m_local);
    m_local.sin_family = AF_INET;
    m_local.sin_addr.s_addr = htonl(INADDR_ANY);
    const std::string& bindAddress = GetSockData()->m_bindAddress;
    if (!bindAddress.empty() && inet_pton(AF_INET, bindAddress.c_str(), &m_local.sin_addr) != 1)
        QB_THROW_DEVICE(kDeviceCantResolveAddress, 0);
    m_local.sin_port = htons(static_cast<uint16_t>(GetSockData()->m_port));
    return 1;
}

SPtr<CLCSockData> CLCDevSocket::GetSockData() const
{
    return SPtr<CLCSockData>(static_cast<CLCSockData*>(m_parameters.Get()));
}

bool CLCDevSocket::StopReceiver(const char* reason)
{
    if (m_rxThread.IsCurrentThread())
    {
        m_rxThread.RequestStop(reason);
        return true;
    }
    if (m_rxThread.Stop(reason, 3000) == -1)
        m_receiverLate = true;
    // A stop that gave up earlier leaves its thread running even though
    // nothing is left to stop now.
    return !m_receiverLate;
}

int CLCDevSocket::Disconnect()
{
    m_closing.Set();
    if (!StopReceiver("CLCDevSocket::Disconnect()"))
    {
        // The receive thread may still be inside a call on the data socket,
        // and it keeps this object alive until it returns: the descriptor
        // stays open until the destructor, so it is never reused under it.
        int fd;
        {
            std::scoped_lock lock(m_sockLock);
            fd = m_dataSocket;
            if (fd >= 0)
                m_lateSockets.push_back(fd);
            m_dataSocket = -1;
        }
        // The late thread's socket is parked; the next thread gets its own.
        m_receiverLate = false;
        AppLog().Log(LogLevel::Error, "Socket device: receive thread still running, socket %d left open", fd);
    }
    {
        std::scoped_lock lock(m_sockLock);
        if (m_dataSocket >= 0)
        {
            shutdown(m_dataSocket, SHUT_WR);
            close(m_dataSocket);
            m_dataSocket = -1;
        }
        m_closing.Reset();
    }
    CloseListenSocket();
    return 1;
}

int CLCDevSocket::Close()
{
    Disconnect();
    m_parameters = nullptr;
    return 1;
}

void CLCDevSocket::CloseListenSocket()
{
    std::unique_lock lock(m_sockLock);
    if (m_listenSocket < 0)
        return;
    m_listenAbort.Set();
    bool idle = m_listenIdle.wait_for(lock, std::chrono::milliseconds(3000), [this] { return m_listenUsers == 0; });
    if (idle)
    {
        shutdown(m_listenSocket, SHUT_RDWR);
        close(m_listenSocket);
    }
    m_listenSocket = -1;
}

int CLCDevSocket::EnterListenWait()
{
    std::scoped_lock lock(m_sockLock);
    if (m_listenSocket < 0)
        return -1;
    ++m_listenUsers;
    return m_listenSocket;
}

void CLCDevSocket::LeaveListenWait()
{
    std::scoped_lock lock(m_sockLock);
    --m_listenUsers;
    m_listenIdle.notify_all();
}

sockaddr_in CLCDevSocket::ResolveAddress(const char* text)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    if (!text || !*text)
        QB_THROW_DEVICE(kDeviceCantResolveAddress, 0);
    if (std::isalpha(static_cast<unsigned char>(text[0])))
    {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        addrinfo* res = nullptr;
        if (getaddrinfo(text, nullptr, &hints, &res) != 0 || !res)
            QB_THROW_DEVICE(kDeviceCantResolveAddress, 0);
        a.sin_addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
        freeaddrinfo(res);
        return a;
    }
    if (inet_pton(AF_INET, text, &a.sin_addr) != 1)
        QB_THROW_DEVICE(kDeviceCantResolveAddress, 0);
    return a;
}
