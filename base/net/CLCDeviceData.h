// Open parameters and connection records of the byte devices: the base
// record with its device type, the serial and socket records, the peer
// record handed to Connect, and the shared multicast source filter.
#pragma once

#include "base/SPtr.h"

#include <netinet/in.h>

#include <cstdint>
#include <string>

// Device type codes of the parameter records.
enum EDeviceType : int32_t
{
    DevTypeSerial = 2,
    DevTypeSerialAlt = 3,
    DevTypeSocket = 6, // unspecified socket, the default of CLCSockData
    DevTypeTcp = 7,
    DevTypeUdp = 8,
    DevTypeSocketRefused = 9,
    DevTypeTcpAlt = 12,
    DevTypeUdpMulticast = 13,
};

class CLCDeviceData : public CLCReferenceCounter
{
public:
    explicit CLCDeviceData(int32_t type) : m_type(type) {}
    ~CLCDeviceData() override = default;

    int32_t m_type;
};

// Serial port settings. Flag bits: 0 DSR/DTR handshaking, 1 CTS/RTS
// handshaking, 2 XON/XOFF flow control.
class CLCSerialData : public CLCDeviceData
{
public:
    enum Flags : int32_t
    {
        FlagDsrDtr = 1,
        FlagCtsRts = 2,
        FlagXonXoff = 4,
    };
    enum StopBits : int32_t
    {
        StopOne = 0,
        StopOneAndHalf = 1,
        StopTwo = 2,
    };

    CLCSerialData() : CLCDeviceData(DevTypeSerial) {}

    // The device node: the configured path, else "/dev/ttyS<n-1>" for COM n.
    std::string GetDevicePath() const;

    int32_t m_port = 0;
    int32_t m_baudRate = 0;
    char m_parity = 0; // 'N', 'E', 'O' or 'M'
    int32_t m_stopBits = 0;
    int32_t m_dataBits = 0;
    int32_t m_flags = 0;
    std::string m_devicePath; // empty: derived from the port number
};

// A handle to a shared, reference-counted multicast source filter record
// (group, interface, filter mode, sources). Copies share the record.
class CLCSourceFilter
{
public:
    CLCSourceFilter() = default;
    // n of 0 or less gives an empty handle.
    explicit CLCSourceFilter(int sources);
    CLCSourceFilter(const CLCSourceFilter& other);
    CLCSourceFilter& operator=(const CLCSourceFilter& other);
    ~CLCSourceFilter();

    void Release();
    // Null for an empty handle.
    ip_msfilter* Get() const;
    // Fatal on an empty handle.
    void SetGroup(in_addr group);
    void SetInterface(in_addr iface);
    // 16 plus 4 per source; 0 for an empty handle.
    int Size() const;
    bool IsEmpty() const { return m_block == nullptr; }

private:
    struct Block;
    Block* m_block = nullptr;
};

class CLCSockData : public CLCDeviceData
{
public:
    CLCSockData() : CLCDeviceData(DevTypeSocket) {}
    // Used when a listening device makes the device of an accepted client:
    // the interface text is not copied.
    CLCSockData(const CLCSockData& other);
    CLCSockData& operator=(const CLCSockData&) = delete;

    // Type and port; the socket kind follows the type; then SetAddress.
    void SetMode(int32_t type, int32_t port, const char* address);
    void SetAddress(const char* address);
    void SetInterface(const char* iface);
    // Null when none.
    const char* GetAddress() const { return m_hasAddress ? m_address.c_str() : nullptr; }
    const char* GetInterface() const { return m_hasInterface ? m_interface.c_str() : nullptr; }

    int32_t m_socketKind = 0; // 1 stream, 2 datagram, 0 otherwise
    int32_t m_port = 0;       // host order
    char m_peerAddress[80] = {};
    int32_t m_peerPort = -1;
    CLCSourceFilter m_filter;
    // Local address the device binds to (dotted IPv4); empty: any address.
    std::string m_bindAddress;

private:
    std::string m_address;
    bool m_hasAddress = false;
    std::string m_interface;
    bool m_hasInterface = false;
};

// The plain connection record; only the address text and the peer port
// are used.
struct S_CONNECTION_INFO
{
    char address[52]; // dotted IPv4 address or host name, not always terminated
    int32_t port;     // host order
};

class CLCConnectionInfo : public CLCReferenceCounter, public S_CONNECTION_INFO
{
public:
    CLCConnectionInfo();
    explicit CLCConnectionInfo(const char* addressText, int32_t peerPort = 0);

    // Copies at most 52 characters.
    void SetAddress(const char* text);
    // The address text, also when all 52 characters are used.
    std::string GetAddress() const;
};
