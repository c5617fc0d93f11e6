// Moves the test program into a network namespace of its own before main
// runs (a namespace can only be entered while the process has one thread).
#include "RtpTestNet.h"

#include <fcntl.h>
#include <net/if.h>
#include <net/route.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace
{
bool WriteText(const char* path, const std::string& text)
{
    int fd = open(path, O_WRONLY);
    if (fd < 0)
        return false;
    // A short write counts as failure: the kernel takes an id map in a single write, so the rest
    // could not be sent afterwards.
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

bool EnterNamespace()
{
    if (unshare(CLONE_NEWNET) != 0)
    {
        // The ids are read before unshare, because in a new user namespace they read as the
        // overflow id until the maps are written.
        uid_t uid = getuid();
        gid_t gid = getgid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
            return false;
        // Without privileges the kernel accepts a gid_map only after setgroups has been denied.
        WriteText("/proc/self/setgroups", "deny");
        if (!WriteText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !WriteText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            return false;
    }
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0)
        return false;
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    // The loop-back interface of a new network namespace starts down. Its flags are read first so
    // that the others survive the change.
    bool ok = ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP | IFF_RUNNING);
    ok = ok && ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
    rtentry route{};
    auto* dst = reinterpret_cast<sockaddr_in*>(&route.rt_dst);
    dst->sin_family = AF_INET;
    inet_pton(AF_INET, "224.0.0.0", &dst->sin_addr);
    auto* mask = reinterpret_cast<sockaddr_in*>(&route.rt_genmask);
    mask->sin_family = AF_INET;
    inet_pton(AF_INET, "240.0.0.0", &mask->sin_addr);
    route.rt_gateway.sa_family = AF_INET;
    route.rt_flags = RTF_UP;
    char dev[] = "lo";
    route.rt_dev = dev;
    ok = ok && ioctl(s, SIOCADDRT, &route) == 0;
    close(s);
    return ok;
}

// Set during static initialisation; an initialiser in another source file that asks earlier may
// still read false.
const bool g_loopbackMulticast = EnterNamespace();
} // namespace

bool HaveLoopbackMulticast()
{
    return g_loopbackMulticast;
}
