// ICMP echo.
#include "base/net/CLCPing.h"

#include "base/net/CLCDevSocket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>

namespace
{
bool Resolve(const char* host, in_addr* out)
{
    if (!host || !*host)
        return false;
    // A dotted address is taken as it is, so the resolver is asked only for names.
    if (inet_pton(AF_INET, host, out) == 1)
        return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Only IPv4 results are requested because the caller holds an in_addr; the first one is used.
    addrinfo* res = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res)
        return false;
    *out = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
    // The address has been copied out by now, since the list must not be read once it is freed.
    freeaddrinfo(res);
    return true;
}

// Adds the data as big-endian 16-bit words, folds the carries back in and returns the complement.
// The request 08 00 00 00 12 34 00 01 sums to 0x1A35 and gives 0xE5CA.
uint16_t Checksum(const uint8_t* data, size_t size)
{
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < size; i += 2)
        sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
    // An odd last byte counts as the high half of a word padded with zero.
    if (size & 1)
        sum += static_cast<uint32_t>(data[size - 1] << 8);
    // Folding can itself carry, hence the loop: 0x1FFFF becomes 0x10000 and then 1.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

// One ICMP socket: datagram where the system allows it, else raw.
class CIcmpSocket
{
public:
    CIcmpSocket()
    {
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
        if (m_fd < 0)
        {
            m_fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
            // Echo needs to know the kind of socket, because a raw one delivers the IP header in
            // front of the ICMP message.
            m_raw = m_fd >= 0;
        }
        // Counting up from the process id gives sockets of one process different identifiers until
        // the 16 bits wrap.
        static std::atomic<uint16_t> ids{static_cast<uint16_t>(getpid())};
        m_id = ids++;
    }
    ~CIcmpSocket()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    CIcmpSocket(const CIcmpSocket&) = delete;
    CIcmpSocket& operator=(const CIcmpSocket&) = delete;

    bool IsOpen() const { return m_fd >= 0; }

    // True when `to` answered one echo request within `timeoutMs`.
    bool Echo(in_addr to, int timeoutMs)
    {
        // A new number for each request keeps a late answer to an earlier one from being taken for
        // this one.
        uint16_t seq = ++m_seq;
        // The checksum bytes must be zero while the sum is computed; they are filled in
        // afterwards, high byte first.
        uint8_t request[8] = {ICMP_ECHO, 0, 0, 0, static_cast<uint8_t>(m_id >> 8), static_cast<uint8_t>(m_id),
                              static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq)};
        uint16_t sum = Checksum(request, sizeof request);
        request[2] = static_cast<uint8_t>(sum >> 8);
        request[3] = static_cast<uint8_t>(sum);
        sockaddr_in dst{};
        dst.sin_family = AF_INET;
        dst.sin_addr = to;
        if (sendto(m_fd, request, sizeof request, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&dst), sizeof dst) < 0)
            return false;
        using clock = std::chrono::steady_clock;
        // The deadline is fixed once, so unrelated datagrams cannot prolong the wait. A negative
        // time-out counts as 0.
        auto deadline = clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
        for (;;)
        {
            // The cast truncates toward zero, so a deadline missed by less than 1 ms still gets
            // one poll that does not block.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
            if (left < 0)
                return false;
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0)
                return false;
            uint8_t reply[1500];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            ssize_t n = recvfrom(m_fd, reply, sizeof reply, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
            if (n <= 0 || from.sin_addr.s_addr != to.s_addr)
                continue;
            const uint8_t* icmp = reply;
            if (m_raw)
            {
                // The low four bits hold the header length in 32-bit words: 0x45 gives 5 * 4 = 20
                // bytes, so at least 28 must have arrived.
                size_t header = static_cast<size_t>(reply[0] & 0x0F) * 4;
                if (static_cast<size_t>(n) < header + 8)
                    continue;
                icmp += header;
                n -= static_cast<ssize_t>(header);
                // A raw socket sees every ICMP message: keep only our own.
                if ((icmp[4] << 8 | icmp[5]) != m_id)
                    continue;
            }
            // The identifier is not compared for a datagram socket: Linux puts its own into the
            // request and delivers only matching replies.
            if (n < 8 || icmp[0] != ICMP_ECHOREPLY || (icmp[6] << 8 | icmp[7]) != seq)
                continue;
            return true;
        }
    }

private:
    int m_fd = -1;
    bool m_raw = false;
    uint16_t m_id = 0;
    uint16_t m_seq = 0;
};
} // namespace

CLCPing::CLCPing()
{
    StartSocketLibrary();
}

int CLCPing::Ping(const char* host, int attempts, int timeoutMs)
{
    in_addr to{};
    if (!Resolve(host, &to))
        return 0;
    CIcmpSocket icmp;
    if (!icmp.IsOpen())
        return 0;
    for (int i = 0; i < attempts; ++i)
        if (icmp.Echo(to, timeoutMs))
            return 1;
    return 0;
}

int CLCMPing::PingHosts(std::list<std::string>& hosts, int passes, int timeoutMs, std::list<std::string>* unreachable)
{
    if (passes == 0)
        return 0;
    std::list<std::string> remaining;
    remaining.swap(hosts);
    CIcmpSocket icmp;
    if (!icmp.IsOpen())
        return 0;
    for (int pass = 0; pass < passes && !remaining.empty(); ++pass)
    {
        // The iterator advances by hand because answered hosts are erased on the way. Names are
        // resolved again in each pass, so one that failed earlier can still succeed.
        for (auto it = remaining.begin(); it != remaining.end();)
        {
            in_addr to{};
            if (Resolve(it->c_str(), &to) && icmp.Echo(to, timeoutMs))
            {
                hosts.push_back(*it);
                it = remaining.erase(it);
            }
            else
                ++it;
        }
    }
    // Splicing moves the nodes behind whatever the caller's list already holds. With a null list
    // the unanswered hosts are dropped with `remaining`.
    if (unreachable)
        unreachable->splice(unreachable->end(), remaining);
    return static_cast<int>(hosts.size());
}
