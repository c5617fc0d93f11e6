// Helpers of the byte-device tests: free loop-back ports, plain POSIX peers
// and parameter records.
#pragma once

#include "base/net/CLCDeviceData.h"
#include "base/CLCException.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>

// A loop-back port that was free a moment ago.
inline int FreePort(int type = SOCK_STREAM)
{
    int fd = socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

inline SPtr<CLCSockData> SockParams(int32_t type, int port, const char* address = nullptr)
{
    SPtr<CLCSockData> p(new CLCSockData);
    p->SetMode(type, port, address);
    return p;
}

// A descriptor closed with its holder.
class CFd
{
public:
    explicit CFd(int fd = -1) : m_fd(fd) {}
    ~CFd()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
    int Get() const { return m_fd; }
    void Reset(int fd = -1)
    {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

inline sockaddr_in Loopback(int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
}

// A listening TCP socket on the loop-back address.
inline int ListenOn(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = Loopback(port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 5) != 0)
    {
        close(fd);
        return -1;
    }
    return fd;
}

// A TCP client connected to the loop-back port, or -1.
inline int ConnectTo(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Loopback(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    {
        close(fd);
        return -1;
    }
    return fd;
}

// Reads until `count` bytes came or the peer stopped sending for 10 s.
inline std::string ReadSome(int fd, size_t count)
{
    std::string out;
    char buf[4096];
    while (out.size() < count)
    {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0)
            break;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

// Reads up to and including the first occurrence of `text`, or until the
// peer closes or stays silent for 10 s.
inline std::string ReadUntil(int fd, const std::string& text)
{
    std::string out;
    char c;
    while (out.find(text) == std::string::npos)
    {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0 || read(fd, &c, 1) != 1)
            break;
        out.push_back(c);
    }
    return out;
}

inline bool SendAll(int fd, const std::string& text)
{
    return send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// The device error code thrown by `f`, or -1 when nothing was thrown;
// `extra` gets the exception's detail number.
inline int ThrownCode(const std::function<void()>& f, uint32_t* extra = nullptr)
{
    try
    {
        f();
    }
    catch (SPtr<CLCException>& e)
    {
        if (extra)
            if (auto* device = dynamic_cast<CLCDeviceException*>(e.Get()))
                *extra = device->GetExtra();
        return e->GetCode();
    }
    return -1;
}
