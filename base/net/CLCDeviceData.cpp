// Parameter records of the byte devices and the shared source filter.
#include "base/net/CLCDeviceData.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

// Holds the settings and peer addresses handed to the byte devices, and a multicast source filter
// shared by reference count. Copies of a CLCSourceFilter point to one heap block, so a group or
// interface set through one handle shows in all of them; the last handle to let go frees it. The
// address setters keep null apart from empty text, and the connection record copes with text that
// fills its whole array. A serial port without a path is numbered from 1, so port 1 gives
// /dev/ttyS0.
std::string CLCSerialData::GetDevicePath() const
{
    if (!m_devicePath.empty())
        return m_devicePath;
    return "/dev/ttyS" + std::to_string(m_port - 1);
}

// The reference count followed by the filter record with room for its
// sources.
struct CLCSourceFilter::Block
{
    std::atomic<int32_t> count;
    int sources;
    // Start of a variable-length record; the allocation reaches beyond this one byte to hold the
    // sources.
    alignas(ip_msfilter) unsigned char filter[1];
};

namespace
{
// The size of an ip_msfilter with this many sources: a 16-byte head and 4 bytes per IPv4 address,
// so three sources take 28.
int FilterBytes(int sources)
{
    return 16 + 4 * sources;
}
} // namespace

CLCSourceFilter::CLCSourceFilter(int sources)
{
    if (sources <= 0)
        return;
    size_t bytes = offsetof(Block, filter) + static_cast<size_t>(FilterBytes(sources)) + sizeof(in_addr);
    void* raw = ::operator new(bytes);
    // Group, interface, mode and source addresses all start at zero; the source count is filled in
    // below.
    std::memset(raw, 0, bytes);
    m_block = new (raw) Block;
    m_block->count.store(1);
    m_block->sources = sources;
    Get()->imsf_numsrc = static_cast<uint32_t>(sources);
}

CLCSourceFilter::CLCSourceFilter(const CLCSourceFilter& other) : m_block(other.m_block)
{
    if (m_block)
        m_block->count.fetch_add(1);
}

CLCSourceFilter& CLCSourceFilter::operator=(const CLCSourceFilter& other)
{
    // Self-assignment has to leave here, since Release would null the very m_block that is read
    // next.
    if (this == &other || m_block == other.m_block)
        return *this;
    Release();
    m_block = other.m_block;
    if (m_block)
        m_block->count.fetch_add(1);
    return *this;
}

CLCSourceFilter::~CLCSourceFilter()
{
    Release();
}

void CLCSourceFilter::Release()
{
    Block* b = m_block;
    // Cleared first, so a second Release, such as the destructor's after an explicit one, does
    // nothing.
    m_block = nullptr;
    // fetch_sub returns the count before the subtraction, so 1 means this was the last handle.
    if (b && b->count.fetch_sub(1) == 1)
    {
        // The block came from raw operator new with placement, so it is destroyed by hand and
        // freed with the matching operator delete.
        b->~Block();
        ::operator delete(b);
    }
}

ip_msfilter* CLCSourceFilter::Get() const
{
    return m_block ? reinterpret_cast<ip_msfilter*>(m_block->filter) : nullptr;
}

void CLCSourceFilter::SetGroup(in_addr group)
{
    if (!m_block)
    {
        std::fprintf(stderr, "CLCSourceFilter: group set on an empty filter\n");
        std::abort();
    }
    Get()->imsf_multiaddr = group;
}

void CLCSourceFilter::SetInterface(in_addr iface)
{
    if (!m_block)
    {
        std::fprintf(stderr, "CLCSourceFilter: interface set on an empty filter\n");
        std::abort();
    }
    Get()->imsf_interface = iface;
}

int CLCSourceFilter::Size() const
{
    return m_block ? FilterBytes(m_block->sources) : 0;
}

// The copy shares the filter record with the original, but its reference count starts afresh and
// its GetInterface returns null.
CLCSockData::CLCSockData(const CLCSockData& other)
    : CLCDeviceData(other.m_type), m_socketKind(other.m_socketKind), m_port(other.m_port),
      m_peerPort(other.m_peerPort), m_filter(other.m_filter), m_bindAddress(other.m_bindAddress), m_address(other.m_address),
      m_hasAddress(other.m_hasAddress)
{
    std::snprintf(m_peerAddress, sizeof m_peerAddress, "%.79s", other.m_peerAddress);
}

void CLCSockData::SetMode(int32_t type, int32_t port, const char* address)
{
    m_type = type;
    m_port = port;
    if (type == DevTypeTcp || type == DevTypeTcpAlt)
        m_socketKind = 1;
    else if (type == DevTypeUdp || type == DevTypeUdpMulticast)
        m_socketKind = 2;
    else
        m_socketKind = 0;
    SetAddress(address);
}

void CLCSockData::SetAddress(const char* address)
{
    // Remembered separately because an empty string is a valid address text here, while null makes
    // GetAddress return null.
    m_hasAddress = address != nullptr;
    m_address = address ? address : "";
}

void CLCSockData::SetInterface(const char* iface)
{
    m_hasInterface = iface != nullptr;
    m_interface = iface ? iface : "";
}

CLCConnectionInfo::CLCConnectionInfo() : S_CONNECTION_INFO{}
{
}

CLCConnectionInfo::CLCConnectionInfo(const char* addressText, int32_t peerPort) : S_CONNECTION_INFO{}
{
    SetAddress(addressText);
    port = peerPort;
}

void CLCConnectionInfo::SetAddress(const char* text)
{
    // Zeroing removes the tail of a longer earlier text. A text of 52 or more characters leaves no
    // terminator, which is why GetAddress bounds its scan.
    std::memset(address, 0, sizeof address);
    if (text)
        std::memcpy(address, text, std::min(std::strlen(text), sizeof address));
}

std::string CLCConnectionInfo::GetAddress() const
{
    return std::string(address, strnlen(address, sizeof address));
}
