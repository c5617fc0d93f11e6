// Small IPv4 network helpers: address conversions, the list of local
// interfaces, the local address that routes to a destination.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <vector>

// Interface flags as the interface list reports them.
enum EInterfaceFlags : uint32_t
{
    IfFlagUp = 0x1,
    IfFlagBroadcast = 0x2,
    IfFlagLoopback = 0x4,
    IfFlagPointToPoint = 0x8,
    IfFlagMulticast = 0x10,
};

// One IPv4 interface entry (addresses in network order).
struct InterfaceInfo
{
    uint32_t flags;
    in_addr address;
    in_addr broadcast;
    in_addr netmask;
};

// True for first octets 224 to 255 (top three bits set).
bool IsMulticastAddressByte(uint8_t firstOctet);
// False when the buffer is shorter than 16 bytes; otherwise zero-fills it
// and writes the dotted text.
bool IpToString(uint32_t addressNetworkOrder, char* buffer, int bufferLength);
// False for a text that is no dotted IPv4 address; "255.255.255.255" is
// valid.
bool StringToIp(const char* text, uint32_t* addressNetworkOrder);
// The wide text in `codePage` (0 or 65001: UTF-8) into `buffer` (at most
// `size` bytes with the terminator); null when a pointer is null or the
// text does not fit.
char* WideToNarrow(char* buffer, const wchar_t* text, int size, int codePage);
// The local IPv4 address that routes to `destination` (network order), 0
// when there is none.
uint32_t GetRoutingInterface(uint32_t destinationNetworkOrder);
// Fills up to *count entries; *count becomes the number filled. Throws
// code 9 when the system list cannot be read.
void GetInterfaceList(int* count, InterfaceInfo* buffer);
// The addresses of all local IPv4 interfaces in the system's order; empty
// on failure.
std::vector<uint32_t> GetInterfaceAddresses();
// The first interface address outside 127.0.0.0/8; 0 when none.
uint32_t GetLocalIpAddress();
