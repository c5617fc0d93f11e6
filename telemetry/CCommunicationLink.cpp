// Communication link over the base library's byte devices.
#include "telemetry/CCommunicationLink.h"

#include "base/CLCException.h"
#include "base/CLCLogger.h"
#include "base/LCTime.h"
#include "base/net/CLCDevSerial.h"
#include "base/net/CLCDevTCP_Ex.h"
#include "base/net/CLCDeviceData.h"
#include "base/net/CLCMcastSockDev.h"
#include "platform/CEvent.h"
#include "telemetry/SnmpMessage.h"

#include <arpa/inet.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <thread>

namespace
{
// Exception texts may run over several lines, so this keeps a log entry to one: "Port busy\r\nCode
// 5" gives "Port busy". A null text gives an empty string.
std::string FirstLine(const char* text)
{
    std::string s = text ? text : "";
    size_t end = s.find_first_of("\r\n");
    return end == std::string::npos ? s : s.substr(0, end);
}

} // namespace

bool CCommunicationLink::IsMulticastAddress(const std::string& address)
{
    // inet_pton takes only dotted IPv4 text, so a host name, an empty string or an IPv6 address
    // fails here and OpenNetworkCore treats it as a TCP target.
    in_addr a{};
    if (inet_pton(AF_INET, address.c_str(), &a) != 1)
        return false;
    uint8_t first = static_cast<uint8_t>(ntohl(a.s_addr) >> 24);
    // Tests that the top three bits are set, which holds for 224 to 255: 239 is 0xEF and 0xEF &
    // 0xE0 is 0xE0, while 192 is 0xC0 and fails.
    return (first & 0xE0) == 0xE0;
}

namespace
{
// Tick count in milliseconds; the receive deadlines and the elapsed times in the traces are both
// computed from it.
uint64_t Now()
{
    return CTickCounter::Instance().Get();
}
} // namespace

CCommunicationLink::CCommunicationLink() = default;

CCommunicationLink::~CCommunicationLink()
{
    // Calls the non-virtual core, since a virtual Close would no longer reach a derived class from
    // a destructor.
    CloseCore();
}

// Returns a counted copy taken under the lock. Callers keep it in a local variable for the whole
// call, so a close on another thread can drop the link's reference without destroying the device
// in use.
SPtr<CLCDevNull> CCommunicationLink::Device() const
{
    std::scoped_lock lock(m_deviceLock);
    return m_device;
}

std::string CCommunicationLink::Text() const
{
    std::scoped_lock lock(m_deviceLock);
    return m_text;
}

void CCommunicationLink::SetText(const std::string& text)
{
    std::scoped_lock lock(m_deviceLock);
    m_text = text;
}

char CCommunicationLink::Parity() const
{
    std::scoped_lock lock(m_deviceLock);
    return m_parity;
}

void CCommunicationLink::SetParity(char parity)
{
    std::scoped_lock lock(m_deviceLock);
    m_parity = parity;
}

int32_t CCommunicationLink::Kind() const
{
    std::scoped_lock lock(m_deviceLock);
    return m_kind;
}

void CCommunicationLink::SetKind(int32_t kind)
{
    std::scoped_lock lock(m_deviceLock);
    m_kind = kind;
}

void CCommunicationLink::SetDevice(SPtr<CLCDevNull> device)
{
    // Takes over the previous reference so that it is released only after the inner scope has
    // unlocked m_deviceLock. If it is the last one, the device's destructor then runs without the
    // lock held.
    SPtr<CLCDevNull> old;
    {
        std::scoped_lock lock(m_deviceLock);
        old = m_device;
        m_device = device;
    }
}

const char* CCommunicationLink::StopBitsText(int code)
{
    // Any code but 0 and 2 reads as one and a half stop bits, written "15" without a point. The
    // text goes only into the connection text; the device gets the numeric code.
    return code == 0 ? "1" : code == 2 ? "2" : "15";
}

// Works out the ninth bit as a byte of 0 or 1. For data 0x07, with three one bits, 'E' gives 1 to
// make the total even and 'O' gives 0 because it is already odd. 'M' and 'S' are constant whatever
// the data. Only these capital letters produce a marker.
int CCommunicationLink::MarkerByte(char parity, uint8_t data)
{
    int ones = __builtin_popcount(data);
    switch (parity)
    {
    case 'E':
        return ones % 2 == 1 ? 1 : 0;
    case 'O':
        return ones % 2 == 0 ? 1 : 0;
    case 'M':
        return 1;
    case 'S':
        return 0;
    default:
        return -1;
    }
}

bool CCommunicationLink::OpenSerialCore(uint8_t port, int baudRate, char parity, int stopBits, int dataBits)
{
    // Whatever was open before is closed first, so a failed open leaves the link closed rather
    // than on its former device.
    CloseCore();
    char text[128];
    std::snprintf(text, sizeof text, "COM:%d:%d:%d:'%c':%s", port, baudRate, dataBits,
                  std::toupper(static_cast<unsigned char>(parity)), StopBitsText(stopBits));
    // Set before the open so that both the failure and the success log line name the port being
    // tried.
    SetText(text);
    SPtr<CLCDevSerial> device(new CLCDevSerial);
    try
    {
        SPtr<CLCSerialData> params(new CLCSerialData);
        params->m_port = port;
        params->m_baudRate = baudRate;
        params->m_parity = static_cast<char>(std::toupper(static_cast<unsigned char>(parity)));
        params->m_stopBits = stopBits;
        params->m_dataBits = dataBits;
        params->m_devicePath = m_serialDevicePath;
        // The device is still known only to this function here; it is installed in the link after
        // Open has returned without throwing, so a receive on another thread can't pick up a
        // half-opened port.
        device->Open(params);
    }
    catch (SPtr<CLCException>& e)
    {
        AppLog().Log(1, "%s> Can't open serial port: %s", Text().c_str(), FirstLine(e->GetText()).c_str());
        device->Close();
        SetText("not opened");
        return false;
    }
    SetDevice(device);
    SetKind(KindSerial);
    AppLog().Log(1, "%s> Open serial port OK", Text().c_str());
    return true;
}

// Chooses between two ways of opening. A multicast address is opened and connected before the call
// returns, whereas a TCP address only starts a connection loop, so true there doesn't mean that a
// peer has answered; IsConnectedCore tells that.
bool CCommunicationLink::OpenNetworkCore(const std::string& address, int port, char parity)
{
    CloseCore();
    char text[160];
    std::snprintf(text, sizeof text, "NET:%s:%d:'%c'", address.c_str(), port, parity);
    SetText(text);
    // Stored for the send and receive cores, which take the marker scheme from it.
    SetParity(parity);
    if (IsMulticastAddress(address))
    {
        AppLog().Log(1, "%s> Open MULTICAST connection", Text().c_str());
        SPtr<CLCMcastSockDev> device(new CLCMcastSockDev);
        try
        {
            SetDevice(device);
            SPtr<CLCSockData> params(new CLCSockData);
            params->SetMode(DevTypeUdpMulticast, port, nullptr);
            if (!device->Open(params))
                return false;
            SPtr<CLCConnectionInfo> info(new CLCConnectionInfo(address.c_str()));
            // This connect is waited for, up to kMulticastConnectTimeoutMs, and the wrapper's lock
            // is held meanwhile.
            if (!device->Connect(info, kMulticastConnectTimeoutMs))
                return false;
        }
        catch (SPtr<CLCException>& e)
        {
            AppLog().Log(1, "%s> Cannot open connection to address: %s:%d, error: %s", Text().c_str(),
                         address.c_str(), port, FirstLine(e->GetText()).c_str());
            // The device is withdrawn from the link before it is closed, so that new calls find no
            // device instead of one being shut down.
            SetDevice(SPtr<CLCDevNull>());
            device->Close();
            SetText("not opened");
            return false;
        }
        SetKind(KindMulticast);
        AppLog().Log(1, "%s> Serial data over TCP/IP: client connection loop to %s:%d initiated",
                     Text().c_str(), address.c_str(), port);
        return true;
    }
    SPtr<CLCDevTCP_Ex> device(new CLCDevTCP_Ex(false));
    // Set before StartConnect, so the value is in place when the connection loop begins.
    device->m_keepAliveMs = m_keepAliveMs;
    device->StartConnect(address.c_str(), port);
    SetDevice(device);
    SetKind(KindTcp);
    AppLog().Log(1, "%s> Serial data over TCP/IP: client connection loop to %s:%d initiated", Text().c_str(),
                 address.c_str(), port);
    return true;
}

bool CCommunicationLink::OpenServerCore(int localPort, char parity)
{
    CloseCore();
    char text[64];
    std::snprintf(text, sizeof text, "NET:%d:'%c'", localPort, parity);
    SetText(text);
    SetParity(parity);
    // The flag selects the accepting side here; OpenNetworkCore passes false for the connecting
    // side. Both end up as KindTcp, so closing and the connected check treat them alike.
    SPtr<CLCDevTCP_Ex> device(new CLCDevTCP_Ex(true));
    device->m_keepAliveMs = m_keepAliveMs;
    device->StartConnect("127.0.0.1", localPort);
    SetDevice(device);
    SetKind(KindTcp);
    AppLog().Log(1, "%s> Serial data over TCP/IP server: server connection loop on port %d initiated",
                 Text().c_str(), localPort);
    return true;
}

// Returns the link to its closed state and may be called repeatedly, as without a device it does
// nothing. Every open core and both destructors rely on that.
void CCommunicationLink::CloseCore()
{
    SPtr<CLCDevNull> device = Device();
    if (!device)
        return;
    // The connection loop is stopped before the device is closed, with a wait of up to
    // kStopConnectTimeoutMs. This needs the kind as it was at open, so the kind is reset only
    // further down.
    if (Kind() == KindTcp)
    {
        if (auto* tcp = dynamic_cast<CLCDevTCP_Ex*>(device.Get()))
            tcp->StopConnect(kStopConnectTimeoutMs);
    }
    // An exception from Close is dropped so that the device, kind and text below are reset in any
    // case, and so that none escapes from a destructor.
    try
    {
        device->Close();
    }
    catch (SPtr<CLCException>&)
    {
    }
    SetDevice(SPtr<CLCDevNull>());
    SetKind(KindClosed);
    SetText("not opened");
}

// Tries a read that doesn't wait, then sleeps on the device's event for the time left, and repeats
// until a byte arrives or the deadline passes. The deadline is fixed at the start, so wake-ups
// without data don't extend it: after one at 30 ms of a 100 ms limit, the next wait is at most 70
// ms.
bool CCommunicationLink::ReadOneByte(int timeoutMs, uint8_t* byte)
{
    SPtr<CLCDevNull> device = Device();
    if (!device)
        return false;
    const CEvent* event = device->GetRxEvent();
    // A zero or negative time-out gives a deadline of now, which still allows one read attempt.
    uint64_t deadline = Now() + static_cast<uint64_t>(timeoutMs > 0 ? timeoutMs : 0);
    try
    {
        while (true)
        {
            if (device->Read(byte, 1, 0) == 1)
                return true;
            uint64_t now = Now();
            if (now >= deadline)
                return false;
            int left = static_cast<int>(deadline - now);
            if (!event)
            {
                // With no event to wait on, the device is polled at intervals of at most 10 ms,
                // and less when the deadline is nearer.
                std::this_thread::sleep_for(std::chrono::milliseconds(std::min(left, 10)));
                continue;
            }
            if (!event->Wait(left))
                return false;
            // The event may still be set for data another reader took.
            if (device->GetRxCount() == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    catch (SPtr<CLCException>&)
    {
        return false;
    }
}

// Discards input left over from earlier exchanges, so that the bytes received after a send aren't
// an old answer. It ends at the first 10 ms without a signalled event.
void CCommunicationLink::Purge()
{
    SPtr<CLCDevNull> device = Device();
    const CEvent* event = device ? device->GetRxEvent() : nullptr;
    if (!event)
        return;
    // Counts wake-ups that yield no byte, not bytes read. An event that stays set with nothing to
    // read thus ends the loop after three tries, while real data costs nothing.
    int budget = 3;
    try
    {
        while (budget > 0 && event->Wait(10))
        {
            uint8_t byte;
            if (device->Read(&byte, 1, 0) <= 0)
                --budget;
        }
    }
    catch (SPtr<CLCException>&)
    {
    }
}

// Builds one block with a marker ahead of each data byte where the parity calls for it, and writes
// it in a single call. It neither drains input nor traces; SendCore adds both.
int CCommunicationLink::SendMarkedCore(const uint8_t* bytes, int length, bool mark)
{
    SPtr<CLCDevNull> device = Device();
    if (!device || length <= 0)
        return 0;
    const char parity = Parity();
    std::vector<uint8_t> block;
    block.reserve(4096);
    int markers = 0;
    for (int i = 0; i < length; ++i)
    {
        // -1 means no marker, either because the caller asked for none or because the parity
        // letter has none, such as 'N'.
        int marker = mark ? MarkerByte(parity, bytes[i]) : -1;
        if (marker >= 0)
        {
            block.push_back(static_cast<uint8_t>(marker));
            ++markers;
        }
        block.push_back(bytes[i]);
    }
    int written = 0;
    try
    {
        written = device->Write(block.data(), static_cast<int>(block.size()));
        device->FlushTx();
    }
    catch (SPtr<CLCException>&)
    {
        return 0;
    }
    if (written <= 0)
        return 0;
    // Converts the count back to data bytes: three bytes with even parity become six on the wire,
    // and a complete write returns 6 - 3 = 3.
    return written - markers;
}

void CCommunicationLink::SetTraceSecret(const std::string& secret)
{
    std::scoped_lock lock(m_deviceLock);
    m_traceSecret = secret;
}

std::string CCommunicationLink::TraceSecret() const
{
    std::scoped_lock lock(m_deviceLock);
    return m_traceSecret;
}

int CCommunicationLink::SendCore(const uint8_t* bytes, int length)
{
    if (length <= 0)
        return 0;
    SPtr<CLCDevNull> device = Device();
    if (!device)
    {
        AppLog().Log(2, "%s> Missing serial port object", Text().c_str());
        return 0;
    }
    // Without a receive event the device is treated as not ready: nothing is sent and the caller
    // sees 0.
    if (!device->GetRxEvent())
        return 0;
    // Must come before the write; draining afterwards could swallow the start of the answer.
    if (m_purge)
        Purge();
    int result = SendMarkedCore(bytes, length, true);
    if (m_trace)
    {
        // The trace shows the caller's bytes without markers, with the secret masked, and is
        // written even when the send returned 0.
        AppLog().Log(0, "%s> Sending frame (hex): %s", Text().c_str(), MaskedHexTrace(bytes, static_cast<size_t>(length), TraceSecret()).c_str());
        AppLog().Log(0, "%s> %d bytes sent", Text().c_str(), result);
    }
    return result;
}

// Collects up to `count` data bytes into the buffer, the vector or both, and stops at the first
// one that fails to arrive, returning how many came before it. The time-out applies to each read,
// so with markers a call for 4 bytes at 100 ms can take up to 800 ms. The vector is appended to,
// not cleared.
int CCommunicationLink::ReceiveMarkedCore(uint8_t* buffer, std::vector<uint8_t>* vector, int count,
                                          int timeoutPerByteMs, bool mark, bool* timedOut)
{
    // Cleared before the device check, so a closed link returns 0 without reporting a time-out.
    if (timedOut)
        *timedOut = false;
    if (!Device())
        return 0;
    const bool markers = mark && Parity() != 'N';
    int received = 0;
    for (int i = 0; i < count; ++i)
    {
        uint8_t byte = 0;
        if (markers)
        {
            // Reads the marker and drops it: the data byte read next overwrites the same variable,
            // and the marker's value isn't checked against the parity.
            if (!ReadOneByte(timeoutPerByteMs, &byte))
            {
                if (timedOut)
                    *timedOut = true;
                break;
            }
        }
        // Each read fetches the device anew, so after a close on another thread the next read
        // fails. That too is reported as a time-out, since ReadOneByte returns false for both.
        if (!ReadOneByte(timeoutPerByteMs, &byte))
        {
            if (timedOut)
                *timedOut = true;
            break;
        }
        if (buffer)
            buffer[received] = byte;
        if (vector)
            vector->push_back(byte);
        ++received;
    }
    return received;
}

void CCommunicationLink::TraceReceive(const uint8_t* bytes, int count, int elapsedMs, bool timedOut,
                                      size_t hexLimit, const char* emptyText) const
{
    if (!m_trace)
        return;
    std::string hex = count > 0 ? MaskedHexTrace(bytes, static_cast<size_t>(count), TraceSecret()) : std::string(emptyText);
    // The limit counts characters of hex text, not bytes received; only the log line is cut, never
    // the caller's data.
    if (hex.size() > hexLimit)
        hex.resize(hexLimit);
    AppLog().Log(
        0, timedOut ? "%s> [TIMEOUT] Receive %d bytes in %d msec: %s" : "%s> Receive %d bytes in %d msec: %s",
        Text().c_str(), count, elapsedMs, hex.c_str());
}

int CCommunicationLink::ReceiveCore(uint8_t* buffer, int count, int timeoutPerByteMs)
{
    if (count <= 0 || !buffer)
        return 0;
    uint64_t start = Now();
    bool timedOut = false;
    int n = ReceiveMarkedCore(buffer, nullptr, count, timeoutPerByteMs, true, &timedOut);
    TraceReceive(buffer, n, static_cast<int>(Now() - start), timedOut, 4095, "EMPTY");
    return n;
}

int CCommunicationLink::ReceiveCore(std::vector<uint8_t>& bytes, int count, int timeoutPerByteMs)
{
    // Cleared before the count is checked, so an earlier answer never remains, even when nothing
    // is requested.
    bytes.clear();
    if (count <= 0)
        return 0;
    uint64_t start = Now();
    bool timedOut = false;
    int n = ReceiveMarkedCore(nullptr, &bytes, count, timeoutPerByteMs, true, &timedOut);
    TraceReceive(bytes.data(), n, static_cast<int>(Now() - start), timedOut, 1023, "");
    return n;
}

// A device may have no event directly after an open, so this looks again every 250 ms, at most 20
// times, which makes 5 s. The returned pointer carries no reference to the device.
const CEvent* CCommunicationLink::GetDataEventCore()
{
    SPtr<CLCDevNull> device = Device();
    if (!device)
        return nullptr;
    int sleeps = 0;
    const CEvent* event = device->GetRxEvent();
    while (!event && sleeps < 20)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        ++sleeps;
        event = device->GetRxEvent();
    }
    if (!event)
    {
        AppLog().Log(3, "%s> Data ready handle doesn't exist yet!", Text().c_str());
        return nullptr;
    }
    AppLog().Log(0, "%s> Data handle ready in %d ms", Text().c_str(), 250 * sleeps);
    return event;
}

void CCommunicationLink::FlushTxCore()
{
    if (SPtr<CLCDevNull> device = Device())
        device->FlushTx();
}

bool CCommunicationLink::IsOpenCore() const
{
    return static_cast<bool>(Device());
}

// Only a TCP device has a connection state of its own to ask; for the other kinds, having a device
// counts as connected.
bool CCommunicationLink::IsConnectedCore() const
{
    SPtr<CLCDevNull> device = Device();
    if (device && Kind() == KindTcp)
        if (auto* tcp = dynamic_cast<CLCDevTCP_Ex*>(device.Get()))
            return tcp->IsConnected();
    return static_cast<bool>(device);
}

// Writes to the current TCP device only and isn't remembered by the link. It has to be called
// after an open, and again after each reopening; otherwise it has no effect.
void CCommunicationLink::SetReconnectIntervalCore(int ms)
{
    SPtr<CLCDevNull> device = Device();
    if (device && Kind() == KindTcp)
        if (auto* tcp = dynamic_cast<CLCDevTCP_Ex*>(device.Get()))
            tcp->m_reconnectIntervalMs = ms;
}

// The unlocked link: each operation is its core.
bool CCommunicationLink::OpenNetwork(const std::string& a, int p, char parity)
{
    return OpenNetworkCore(a, p, parity);
}
bool CCommunicationLink::OpenSerial(uint8_t port, int baud, char parity, int stop, int data)
{
    return OpenSerialCore(port, baud, parity, stop, data);
}
bool CCommunicationLink::OpenServer(int port, char parity)
{
    return OpenServerCore(port, parity);
}
void CCommunicationLink::Close()
{
    CloseCore();
}
int CCommunicationLink::Send(const std::vector<uint8_t>& b)
{
    return SendCore(b.data(), static_cast<int>(b.size()));
}
int CCommunicationLink::Send(const uint8_t* b, int n)
{
    return SendCore(b, n);
}
int CCommunicationLink::Receive(std::vector<uint8_t>& b, int count, int t)
{
    return ReceiveCore(b, count, t);
}
int CCommunicationLink::Receive(uint8_t* b, int count, int t)
{
    return ReceiveCore(b, count, t);
}
int CCommunicationLink::SendMarked(const std::vector<uint8_t>& b, bool mark)
{
    return SendMarkedCore(b.data(), static_cast<int>(b.size()), mark);
}
int CCommunicationLink::SendMarked(const uint8_t* b, int n, bool mark)
{
    return SendMarkedCore(b, n, mark);
}
void CCommunicationLink::ReceiveMarked(std::vector<uint8_t>& b, int count, int t, bool mark, bool* timedOut)
{
    // Bytes are added after whatever the vector already holds, unlike Receive, which clears it
    // first.
    ReceiveMarkedCore(nullptr, &b, count, t, mark, timedOut);
}
int CCommunicationLink::ReceiveMarked(uint8_t* b, int count, int t, bool mark, bool* timedOut)
{
    return ReceiveMarkedCore(b, nullptr, count, t, mark, timedOut);
}
const CEvent* CCommunicationLink::GetDataEvent()
{
    return GetDataEventCore();
}
void CCommunicationLink::FlushTx()
{
    FlushTxCore();
}
bool CCommunicationLink::IsOpen()
{
    return IsOpenCore();
}
bool CCommunicationLink::IsConnected()
{
    return IsConnectedCore();
}
void CCommunicationLink::SetReconnectInterval(int ms)
{
    SetReconnectIntervalCore(ms);
}

// Closes under the lock while the mutex still exists, as members of this class are destroyed
// before the base destructor runs. The base then finds no device and returns at once.
CCommunicationLinkWrapper::~CCommunicationLinkWrapper()
{
    std::scoped_lock lock(m_lock);
    CloseCore();
}

bool CCommunicationLinkWrapper::OpenNetwork(const std::string& a, int p, char parity)
{
    // The lock is held across the whole core, including the close of the previous connection. The
    // overrides call cores rather than public operations because the mutex isn't recursive: taking
    // it twice on one thread would deadlock.
    std::scoped_lock lock(m_lock);
    return OpenNetworkCore(a, p, parity);
}
bool CCommunicationLinkWrapper::OpenSerial(uint8_t port, int baud, char parity, int stop, int data)
{
    std::scoped_lock lock(m_lock);
    return OpenSerialCore(port, baud, parity, stop, data);
}
bool CCommunicationLinkWrapper::OpenServer(int port, char parity)
{
    std::scoped_lock lock(m_lock);
    return OpenServerCore(port, parity);
}
void CCommunicationLinkWrapper::Close()
{
    std::scoped_lock lock(m_lock);
    CloseCore();
}
int CCommunicationLinkWrapper::Send(const std::vector<uint8_t>& b)
{
    std::scoped_lock lock(m_lock);
    return SendCore(b.data(), static_cast<int>(b.size()));
}
int CCommunicationLinkWrapper::Send(const uint8_t* b, int n)
{
    std::scoped_lock lock(m_lock);
    return SendCore(b, n);
}
int CCommunicationLinkWrapper::SendMarked(const std::vector<uint8_t>& b, bool mark)
{
    std::scoped_lock lock(m_lock);
    return SendMarkedCore(b.data(), static_cast<int>(b.size()), mark);
}
int CCommunicationLinkWrapper::SendMarked(const uint8_t* b, int n, bool mark)
{
    std::scoped_lock lock(m_lock);
    return SendMarkedCore(b, n, mark);
}
void CCommunicationLinkWrapper::ReceiveMarked(std::vector<uint8_t>& b, int count, int t, bool mark,
                                              bool* timedOut)
{
    // Held until the bytes are in or one read fails, so sends and closes through the wrapper wait
    // for it. Receive isn't overridden and runs without this lock.
    std::scoped_lock lock(m_lock);
    ReceiveMarkedCore(nullptr, &b, count, t, mark, timedOut);
}
int CCommunicationLinkWrapper::ReceiveMarked(uint8_t* b, int count, int t, bool mark, bool* timedOut)
{
    std::scoped_lock lock(m_lock);
    return ReceiveMarkedCore(b, nullptr, count, t, mark, timedOut);
}
const CEvent* CCommunicationLinkWrapper::GetDataEvent()
{
    // Stays locked during the polling, which can last 5 s if the event doesn't appear.
    std::scoped_lock lock(m_lock);
    return GetDataEventCore();
}
void CCommunicationLinkWrapper::FlushTx()
{
    std::scoped_lock lock(m_lock);
    FlushTxCore();
}
bool CCommunicationLinkWrapper::IsConnected()
{
    std::scoped_lock lock(m_lock);
    return IsConnectedCore();
}
void CCommunicationLinkWrapper::SetReconnectInterval(int ms)
{
    std::scoped_lock lock(m_lock);
    SetReconnectIntervalCore(ms);
}
// IsOpen isn't overridden and takes only m_deviceLock, so it answers even during a long open; this
// one waits until the running operation has finished.
bool CCommunicationLinkWrapper::IsOpenLocked()
{
    std::scoped_lock lock(m_lock);
    return IsOpenCore();
}
