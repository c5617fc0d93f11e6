// ICMP echo (ping) of one host, and of a list of hosts over several passes.
// Uses an ICMP datagram socket, or a raw socket where datagram sockets are
// not allowed; with neither, every ping fails.
#pragma once

#include <list>
#include <string>

class CLCPing
{
public:
    CLCPing();
    virtual ~CLCPing() = default;

    // Up to `attempts` echo requests without payload, stopping at the first
    // answered one. 1 when one was answered, else 0 (also when the name
    // cannot be resolved or no ICMP socket can be opened).
    int Ping(const char* host, int attempts, int timeoutMs);
};

class CLCMPing : public CLCPing
{
public:
    // Takes over `hosts` (it is emptied); each pass sends one request to
    // every host not yet answered; answered hosts are appended back to
    // `hosts` in the order they answered, pass by pass. `unreachable`
    // receives the rest. Returns the number of hosts in `hosts`; 0 passes
    // give 0 and leave the lists untouched.
    int PingHosts(std::list<std::string>& hosts, int passes, int timeoutMs, std::list<std::string>* unreachable);
};
