// IPv4 address helpers and the local interface list.
#include "base/net/IfaceInfo.h"

#include "base/net/CLCDevSocket.h"
#include "base/CLCException.h"
#include "base/StringUtils.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <utility>

bool IsMulticastAddressByte(uint8_t firstOctet)
{
    // Keeps the top three bits: 239 (0xEF) gives 0xE0 and passes, 223 (0xDF) gives 0xC0 and fails.
    // 240 to 255 pass as well, although the multicast block ends at 239.
    return (firstOctet & 0xE0) == 0xE0;
}

bool IpToString(uint32_t address, char* buffer, int bufferLength)
{
    // This test also keeps a negative length from becoming a huge size in the memset below.
    if (!buffer || bufferLength < 16)
        return false;
    std::memset(buffer, 0, static_cast<size_t>(bufferLength));
    in_addr a{};
    a.s_addr = address;
    inet_ntop(AF_INET, &a, buffer, static_cast<socklen_t>(bufferLength));
    return true;
}

bool StringToIp(const char* text, uint32_t* address)
{
    // Parsed into a local first, so the caller's value is untouched on failure.
    in_addr a{};
    if (!text || !address || inet_pton(AF_INET, text, &a) != 1)
        return false;
    *address = a.s_addr;
    return true;
}

char* WideToNarrow(char* buffer, const wchar_t* text, int size, int codePage)
{
    if (!buffer || !text || size <= 0)
        return nullptr;
    // A text that turns out not to fit leaves an empty string behind, along with the null result.
    buffer[0] = 0;
    std::string utf8 = WStringToUtf8String(text);
    if (codePage > 0 && static_cast<unsigned>(codePage) != kCodePageUtf8)
        utf8 = Utf8ToCodePageString(utf8, static_cast<unsigned>(codePage));
    // Counts bytes after the conversion, not characters: a size of 4 takes "abc" and its
    // terminator, but not "abcd".
    if (utf8.size() + 1 > static_cast<size_t>(size))
        return nullptr;
    std::memcpy(buffer, utf8.c_str(), utf8.size() + 1);
    return buffer;
}

// Lets the system choose the route: connecting a datagram socket sends nothing but binds it to a
// local address, which getsockname then reads.
uint32_t GetRoutingInterface(uint32_t destination)
{
    StartSocketLibrary();
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = destination;
    to.sin_port = htons(9); // a datagram connect only picks the route
    uint32_t result = 0;
    sockaddr_in local{};
    socklen_t len = sizeof local;
    // The steps share one condition, so a failure in any of them leaves 0 and still reaches the
    // close.
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 && local.sin_family == AF_INET)
        result = local.sin_addr.s_addr;
    close(fd);
    return result;
}

void GetInterfaceList(int* count, InterfaceInfo* buffer)
{
    StartSocketLibrary();
    ifaddrs* list = nullptr;
    // A failure throws before *count or the buffer is touched.
    if (getifaddrs(&list) != 0)
        throw SPtr<CLCException>(new CLCDeviceException(kDeviceSocketError, __LINE__, "iface_info.cpp", LastSocketError()));
    int room = *count;
    int n = 0;
    for (ifaddrs* i = list; i && n < room; i = i->ifa_next)
    {
        // The system list has one entry per address, so an interface with two IPv4 addresses fills
        // two entries, and its IPv6 addresses use up no room.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET)
            continue;
        InterfaceInfo& e = buffer[n++];
        std::memset(&e, 0, sizeof e);
        unsigned f = i->ifa_flags;
        // The system's bits differ from ours and must be translated: on Linux point-to-point is
        // 0x10, which is IfFlagMulticast here.
        const std::pair<unsigned, uint32_t> flagMap[] = {{IFF_UP, IfFlagUp},
                                                         {IFF_BROADCAST, IfFlagBroadcast},
                                                         {IFF_LOOPBACK, IfFlagLoopback},
                                                         {IFF_POINTOPOINT, IfFlagPointToPoint},
                                                         {IFF_MULTICAST, IfFlagMulticast}};
        for (const auto& [system, ours] : flagMap)
            if (f & system)
                e.flags |= ours;
        e.address = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr;
        if (i->ifa_netmask)
            e.netmask = reinterpret_cast<sockaddr_in*>(i->ifa_netmask)->sin_addr;
        // The field shares storage with the peer address of point-to-point links, so it is read
        // only when the broadcast flag is set. Otherwise the zero from the memset stays.
        if ((f & IFF_BROADCAST) && i->ifa_broadaddr)
            e.broadcast = reinterpret_cast<sockaddr_in*>(i->ifa_broadaddr)->sin_addr;
    }
    freeifaddrs(list);
    *count = n;
}

std::vector<uint32_t> GetInterfaceAddresses()
{
    std::vector<uint32_t> result;
    // Room for 256 addresses; any beyond that are left out.
    std::vector<InterfaceInfo> entries(256);
    int count = static_cast<int>(entries.size());
    try
    {
        GetInterfaceList(&count, entries.data());
    }
    catch (SPtr<CLCException>&)
    {
        return result;
    }
    for (int i = 0; i < count; ++i)
        result.push_back(entries[static_cast<size_t>(i)].address.s_addr);
    return result;
}

uint32_t GetLocalIpAddress()
{
    // The swap brings the first octet to the top byte, whatever the machine's byte order.
    // Interface flags are not looked at, so list order alone decides among the other addresses.
    for (uint32_t a : GetInterfaceAddresses())
        if ((ntohl(a) >> 24) != 127)
            return a;
    return 0;
}
