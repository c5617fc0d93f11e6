// Stream connections over the packet devices, and the network diagnosis
// written when one fails.
#include "audio/McastStream.h"

#include "base/CLCException.h"
#include "base/CLCLogger.h"
#include "base/LCTime.h"
#include "base/net/CLCDevMcastRx.h"
#include "base/net/CLCDevUniTx.h"
#include "base/net/CLCQos.h"
#include "base/net/IfaceInfo.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace
{
// How long a device gets to connect.
constexpr int kConnectTimeoutMs = 60000;

bool IsMulticast(uint32_t address)
{
    return IsMulticastAddressByte(static_cast<uint8_t>(ntohl(address) >> 24));
}

// The adapters of the machine, as the connection diagnosis lists them.
void LogAdapters()
{
    AppLog().Log(LogLevel::Info, "---------------- Available Network Adapters --------------");
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
    {
        std::fputs("Call to GetAdaptersInfo failed.\n", stdout);
        return;
    }
    // getifaddrs gives one entry per address, so an adapter with two IPv4 addresses is listed
    // twice. Entries without an address or of another family are passed over.
    for (ifaddrs* a = list; a; a = a->ifa_next)
    {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET)
            continue;
        char ip[INET_ADDRSTRLEN] = {};
        char mask[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, ip, sizeof ip);
        if (a->ifa_netmask)
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_netmask)->sin_addr, mask, sizeof mask);
        AppLog().LogInfo("   Adapter Name:       %s", a->ifa_name);
        AppLog().LogInfo("   Adapter Desc:       %s", a->ifa_name);
        // The interface index is printed here, not a hardware address. The gateway and DHCP rows
        // below are fixed texts; nothing is queried for them.
        AppLog().LogInfo("   Adapter Addr:       %ld", static_cast<long>(if_nametoindex(a->ifa_name)));
        AppLog().LogInfo("     IP Address:       %s", ip);
        AppLog().LogInfo("        IP Mask:       %s", mask);
        AppLog().LogInfo("        Gateway:       %s", "0.0.0.0");
        AppLog().LogInfo("   DHCP Enabled:       No");
        AppLog().LogInfo("  * ");
    }
    freeifaddrs(list);
}

// One row of /proc/net/udp or /proc/net/tcp: local and remote address and
// port, and the state number.
struct SocketRow
{
    uint32_t local = 0, remote = 0;
    unsigned localPort = 0, remotePort = 0, state = 0;
};

// False means only that the table could not be opened; an empty table gives true and no rows. Rows
// are appended, so the caller passes an empty vector to get one table alone.
bool ReadSocketTable(const char* path, std::vector<SocketRow>* rows)
{
    std::ifstream in(path);
    if (!in)
        return false;
    std::string line;
    std::getline(in, line); // header
    while (std::getline(in, line))
    {
        SocketRow r;
        unsigned slot = 0;
        // All six fields must parse, or the line is left out. The slot number is read only to get
        // past it.
        if (std::sscanf(line.c_str(), " %u: %8X:%4X %8X:%4X %2X", &slot, &r.local, &r.localPort, &r.remote,
                        &r.remotePort, &r.state) == 6)
            rows->push_back(r);
    }
    return true;
}

const char* TcpStateText(unsigned linuxState)
{
    // The kernel's numbering mapped to the table's texts.
    switch (linuxState)
    {
    case 1:
        return "ESTABLISHED";
    case 2:
        return "SYN_SENT";
    case 3:
        return "SYN_RCVD";
    case 4:
        return "FIN_WAIT1";
    case 5:
        return "FIN_WAIT2";
    case 6:
        return "TIME_WAIT";
    case 7:
        return "CLOSED";
    case 8:
        return "CLOSE_WAIT";
    case 9:
        return "LAST_ACK";
    case 10:
        return "LISTEN";
    case 11:
        return "CLOSING";
    // Newer kernels can report further states, such as 12, which end up here.
    default:
        return "UNKNOWN";
    }
}

void LogConnections()
{
    AppLog().Log(LogLevel::Info, "System-wide IP connections information");
    AppLog().Log(LogLevel::Info, "--------------------------------------");
    std::vector<SocketRow> udp;
    if (!ReadSocketTable("/proc/net/udp", &udp))
        AppLog().Log(LogLevel::Info, "Cannot list UPD ports. Error code = %d", errno);
    else
    {
        AppLog().Log(LogLevel::Info, "UDP open ports (%d) ------------------", static_cast<int>(udp.size()));
        if (udp.empty())
            AppLog().Log(LogLevel::Info, "No UDP ports open");
        else
            AppLog().Log(LogLevel::Info, "[No°] --- Local IP --  Port");
        int n = 1;
        for (const SocketRow& r : udp)
        {
            // Read byte by byte in memory order, which is the dotted order on either endianness;
            // shifting the integer would turn the address round on a little-endian machine.
            const uint8_t* a = reinterpret_cast<const uint8_t*>(&r.local);
            AppLog().Log(LogLevel::Info, "[%3d] %3u.%3u.%3u.%3u %5u", n++, a[0], a[1], a[2], a[3],
                         r.localPort);
        }
    }
    std::vector<SocketRow> tcp;
    if (!ReadSocketTable("/proc/net/tcp", &tcp))
        AppLog().Log(LogLevel::Info, "Cannot list IP connections. Error code = %d", errno);
    else
    {
        AppLog().Log(LogLevel::Info, "TCP connections (%d) -----------------", static_cast<int>(tcp.size()));
        if (tcp.empty())
            AppLog().Log(LogLevel::Info, "No TCP connections.");
        else
            AppLog().Log(LogLevel::Info, "[No°] --- Local IP -- Port  -- Remote IP -- Port  State");
        int n = 1;
        for (const SocketRow& r : tcp)
        {
            const uint8_t* a = reinterpret_cast<const uint8_t*>(&r.local);
            const uint8_t* b = reinterpret_cast<const uint8_t*>(&r.remote);
            AppLog().Log(LogLevel::Info, "[%3d] %3u.%3u.%3u.%3u %5u %3u.%3u.%3u.%3u %5u %s", n++, a[0], a[1],
                         a[2], a[3], r.localPort, b[0], b[1], b[2], b[3], r.remotePort,
                         TcpStateText(r.state));
        }
    }
}

// The first line of an exception's text.
std::string FirstLine(const char* text)
{
    // A null text gives an empty line. Only a carriage return with line feed ends the first line,
    // so a text with bare line feeds is kept whole.
    std::string s = text ? text : "";
    const size_t cut = s.find("\r\n");
    return cut == std::string::npos ? s : s.substr(0, cut);
}
} // namespace

std::string McastAddressText(uint32_t address)
{
    // Sixteen bytes hold the longest dotted address, 15 characters, and the terminating zero.
    char text[16] = {};
    IpToString(address, text, sizeof text);
    return text;
}

bool CMcastBase::IsConnected() const
{
    return m_hasDevice && m_state.load() == StateConnected;
}

const char* CMcastBase::StateLetter(int state)
{
    switch (state)
    {
    case StateError:
        return "E";
    case StateConnected:
        return "C";
    case StateIdle:
        return "IDLE";
    case StateConnecting:
        return "P";
    default:
        return "UNKNOWN";
    }
}

const char* CMcastBase::Describe()
{
    std::snprintf(m_description, sizeof m_description, "[%s %s:%d:q%d:w%d:c%d]", StateLetter(m_state.load()),
                  McastAddressText(m_params.address).c_str(), m_params.port & 0xFFFF, m_params.qosType,
                  m_params.w, m_params.c);
    return m_description;
}

// Logs one error line, a hint for two well-known system errors, and then the adapters and socket
// tables of the machine. For a device exception the system error replaces the exception's own
// code. The line includes Describe, so the state letter is the one in force when this is called:
// callers that report before setting StateError log "P", the others "E".
void CMcastBase::ReportFailure(const SPtr<CLCException>& e)
{
    const bool device = e->GetKind() == CLCException::KindDeviceException;
    uint32_t code = static_cast<uint32_t>(e->GetCode());
    uint32_t system = 0;
    if (device)
    {
        // The kind checked above is what makes this downcast valid.
        system = static_cast<const CLCDeviceException*>(e.Get())->GetExtra();
        code = system;
    }
    AppLog().Log(LogLevel::Error, "MCast> Stream connection to %s failed with code %u (%s) (%s:%d)",
                 Describe(), code, FirstLine(e->GetText()).c_str(), e->GetSourceFile(), e->GetLine());
    // Each condition takes the local errno value and the Winsock number of the same error: 10055
    // is WSAENOBUFS, 10049 below is WSAEADDRNOTAVAIL.
    if (device && (system == ENOBUFS || system == 10055))
        AppLog().Log(
            LogLevel::Info,
            "Error %u may be caused by unconnected network devices(such as WiFi or Bluetooth) left over in "
            "the system. Try disabling unused devices.",
            system);
    else if (device && (system == EADDRNOTAVAIL || system == 10049))
        AppLog().Log(
            LogLevel::Info,
            "Error %u is usually caused by invalid TCP/IP configuration. Try disabling unused devices, check "
            "cable connections and network services.",
            system);
    LogAdapters();
    LogConnections();
}

CMcastRx::CMcastRx() : m_rate(new CLCRateMeter(100)) {}

CMcastRx::~CMcastRx()
{
    // Disconnect closes the device only when the state is not idle, so the device is closed once
    // more here whatever the state was.
    Disconnect();
    if (m_device)
        m_device->Close();
}

// Drops the previous connection, opens and connects the device, then optionally waits for the QoS
// result before packets are let through. The state is StateConnecting during the attempt and
// becomes StateConnected only at the very end. The device outlives Disconnect and is used again by
// the next call.
int CMcastRx::Connect(const McastStreamParams& params, double queueSeconds)
{
    // Set before Disconnect so that its closing branch runs even from idle, which closes and
    // flushes a device kept from an earlier connection. Disconnect leaves the state idle, so it is
    // set again afterwards.
    m_state = StateConnecting;
    const bool multicast = IsMulticast(params.address);
    Disconnect();
    m_state = StateConnecting;
    // Disconnect may just have set this event; left set, it would end the QoS wait below at once.
    m_terminate.Reset();
    m_params = params;
    m_bytes = 0;
    if (m_countConnects)
        ++m_connectCount;
    try
    {
        m_sockData = SPtr<CLCSockData>(new CLCSockData);
        // The devices bind the stream's port; the connect count names it
        // only for owners that count their connects.
        const int32_t port = m_countConnects ? static_cast<int32_t>(m_connectCount) : (params.port & 0xFFFF);
        m_sockData->SetMode(DevTypeUdpMulticast, port, nullptr);
        // queueSeconds takes effect only when the device is created; a reused device is reset
        // instead.
        if (m_device)
            m_device->Reset();
        else
        {
            m_device = SPtr<CLCDevMcastRx>(new CLCDevMcastRx(queueSeconds, false, !multicast, true));
            m_hasDevice = true;
        }
        m_device->SetTrustAll(params.rxOption != 0);
        // The device stays paused through opening, connecting and the QoS wait; the matching
        // Resume comes right before the connected state.
        m_device->Pause();
        m_connection = SPtr<CLCConnectionInfo>(
            new CLCConnectionInfo(McastAddressText(params.address).c_str(), params.port & 0xFFFF));
        m_sockData->m_filter = params.sources;
        // A handler of its own lets a failed open return McastOpenFailed, while an exception from
        // a later step reaches the outer handler and returns McastConnectFailed.
        try
        {
            m_device->Open(m_sockData);
        }
        catch (SPtr<CLCException>& e)
        {
            ReportFailure(e);
            m_state = StateError;
            AppLog().LogInfo("MCast> OpenFailed in Connect");
            return McastOpenFailed;
        }
        // A plain false is logged in one line; the full diagnosis is written only when the device
        // throws.
        if (!m_device->Connect(m_connection, kConnectTimeoutMs))
        {
            m_state = StateError;
            AppLog().LogInfo("MCast> ConnectFailed in Connect");
            return McastConnectFailed;
        }
        m_qos = m_device->GetQos();
        m_qosEnabled = m_qos && m_qos->IsQosActive();
        // The wait needs both a QoS type and a wait time; with either at 0 the stream goes on
        // without looking at the QoS result.
        if (params.qosType != 0 && params.qosWaitMs != 0)
        {
            if (m_qosEnabled)
            {
                AppLog().LogInfo("MCast> Waiting for QoS response for %dms", params.qosWaitMs);
                const auto start = std::chrono::steady_clock::now();
                // The terminate event stands first, so index 0 means that Disconnect was called on
                // another thread, and a negative result is taken as the time-out.
                const CEvent* events[2] = {&m_terminate, &m_qos->GetResultEvent()};
                const int fired = CEvent::WaitAny(events, 2, params.qosWaitMs);
                // The state is not touched here, because the Disconnect that set the event puts it
                // to idle itself.
                if (fired == 0)
                {
                    AppLog().LogInfo("MCast> Terminate req while waiting for QoS Confiramtion");
                    return McastConnectFailed;
                }
                if (fired < 0)
                {
                    m_state = StateError;
                    AppLog().LogInfo("MCast> QoS confirmation timeout after %dms", params.qosWaitMs);
                    return McastQosTimeout;
                }
                AppLog().LogInfo("MCast> Qos result ready after %dms",
                                 static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      std::chrono::steady_clock::now() - start)
                                                      .count()));
                const int result = m_qos->GetResult();
                if (result != CLCNoQos::ResultConfirmed)
                {
                    AppLog().LogInfo("MCast> Stream connection to %s failed (res: %d, qres: %d )", Describe(),
                                     McastQosRefused, result);
                    return McastQosRefused;
                }
            }
            else
                AppLog().LogInfo("MCast> No QoS enabled");
        }
        m_device->Resume();
        m_state = StateConnected;
        AppLog().Log(LogLevel::Debug, "MCast> Stream connection to %s opened (res:%d)", Describe(),
                     McastOpened);
        return McastOpened;
    }
    catch (SPtr<CLCException>& e)
    {
        ReportFailure(e);
        if (m_device)
            m_device->Close();
        m_state = StateError;
        return McastConnectFailed;
    }
}

// Ends the connection but keeps the device object for the next Connect. The terminate event is set
// before the close so that a Connect waiting for QoS lets go. Safe to call without a device: then
// only the rate, state and parameters are reset.
void CMcastRx::Disconnect()
{
    if (m_state.load() != StateIdle && m_device)
    {
        m_terminate.Set();
        // The address is 0 once the parameters have been reset, as when Connect clears up after an
        // earlier Disconnect; there is no stream to name in the log then.
        const bool named = m_params.address != 0;
        if (named)
            AppLog().Log(LogLevel::Debug, "MCast> Closing stream connection %s", Describe());
        m_device->Close();
        if (named)
            AppLog().Log(LogLevel::Debug, "MCast> Stream connection to %s closed", Describe());
        // Drops packets still queued from the old stream, so the next connection does not read
        // them as its own.
        m_device->FlushReceived();
    }
    m_rate->Reset();
    m_state = StateIdle;
    m_params.Reset();
    m_sockData = nullptr;
}

int CMcastRx::GetQueuedCount()
{
    return m_device && IsConnected() ? static_cast<int>(m_device->GetQueueCount()) : 0;
}

void CMcastRx::GetQueueFill(int* count, int* limit)
{
    *count = GetQueuedCount();
    *limit = static_cast<int>(CLCDevIPMcastBase::kReceiveQueueLimit);
}

void CMcastRx::Count(int bytes)
{
    // Read results can be passed in as they are: 0 or less changes neither the total nor the rate.
    if (bytes > 0)
    {
        m_bytes += static_cast<uint64_t>(bytes);
        m_rate->Add(bytes);
    }
}

// Returns the packet's length, or 0 with the packet untouched when there is no device or the state
// is idle or error. Reading is allowed while still connecting. Exceptions of the device reach the
// caller.
int CMcastRx::ReadPacket(McastPacket* packet)
{
    const int state = m_state.load();
    if (!m_device || (state != StateConnected && state != StateConnecting))
        return 0;
    RtpPacketInfo info;
    info.buffer = packet->buffer;
    info.bufferSize = packet->capacity;
    try
    {
        const int n = m_device->ReadInfo(&info, 0);
        packet->length = static_cast<uint32_t>(n);
        // The address stays in network byte order, as McastAddressText and IsMulticast take it,
        // whereas the port and the ssrc are turned to host order.
        packet->sourceAddress = info.source.sin_addr.s_addr;
        packet->sourcePort = ntohs(info.source.sin_port);
        packet->sequence = info.sequence;
        packet->ssrc = ntohl(info.ssrc);
        Count(n);
        return n;
    }
    catch (SPtr<CLCException>&)
    {
        // A packet too large for the buffer stays at the front of the queue;
        // take it out, or every later read would meet it again.
        if (info.length > packet->capacity && info.length <= CLCDevMcastRx::kMaxReadLength)
        {
            std::vector<uint8_t> scratch(info.length);
            RtpPacketInfo drop;
            drop.buffer = scratch.data();
            drop.bufferSize = info.length;
            try
            {
                m_device->ReadInfo(&drop, 0);
            }
            catch (SPtr<CLCException>&)
            {
            }
        }
        // Passes on the first exception; one from the scratch read has been handled inside and
        // does not replace it. The caller learns of the lost packet and can go on reading.
        throw;
    }
}

int CMcastRx::Read(void* buffer, int length, int flag)
{
    const int state = m_state.load();
    if (!m_device || (state != StateConnected && state != StateConnecting))
        return 0;
    const int n = m_device->Read(buffer, length, flag);
    Count(n);
    return n;
}

void CMcastRx::Pause()
{
    if (m_device)
        m_device->Pause();
}

void CMcastRx::Resume()
{
    if (m_device)
        m_device->Resume();
}

bool CMcastRx::SetLoopback(bool on)
{
    return m_device && m_device->SetMulticastLoopback(on);
}

const CEvent* CMcastRx::GetDataEvent()
{
    // Null until the first Connect has created the device.
    return m_device ? m_device->GetRxEvent() : nullptr;
}

CMcastTx::CMcastTx(bool option) : m_option(option) {}

CMcastTx::~CMcastTx()
{
    Disconnect();
}

SPtr<CLCDevUniTx> CMcastTx::CreateDevice(bool useQos)
{
    return SPtr<CLCDevUniTx>(new CLCDevUniTx(useQos, m_option));
}

// The pointer is copied under the lock, so the caller can work with the device without holding it.
SPtr<CLCDevUniTx> CMcastTx::Device() const
{
    std::scoped_lock lock(m_lock);
    return m_device;
}

// Builds the device on demand, sets up pacing and connects it to the destination. The lock is held
// throughout, including the connection attempt, and Disconnect takes it again on the same thread,
// so m_lock has to be recursive.
int CMcastTx::Connect(const McastStreamParams& params, double)
{
    std::scoped_lock lock(m_lock);
    // The same destination, QoS settings, bit rate and c keep the open connection. The packet size
    // and w are not compared, so a change in those alone does not reconnect.
    if (IsConnected() && m_params.address == params.address && m_params.port == params.port &&
        m_params.qosType == params.qosType && m_params.bitRate == params.bitRate &&
        m_params.qosWaitMs == params.qosWaitMs && m_params.c == params.c)
    {
        AppLog().LogInfo("MCast> Stream already opened");
        return McastOpened;
    }
    // Includes the error state: a device left from a failed attempt is closed and released, and a
    // fresh one is built below.
    if (m_state.load() != StateIdle)
        Disconnect();
    m_params = params;
    m_state = StateConnecting;
    AppLog().LogInfo("MCast> Stream connection to %s", Describe());
    // In bits per second: a stream of 64000 is paced at 67200, five percent above its rate, or at
    // 32000 when connects are counted. Divided by 8 below, that is 8400 or 4000 bytes per second.
    m_pacing = static_cast<double>(params.bitRate) * (m_countConnects ? 0.5 : 1.05);
    try
    {
        if (!m_device)
        {
            m_sockData = SPtr<CLCSockData>(new CLCSockData);
            m_sockData->SetMode(DevTypeUdpMulticast, params.port & 0xFFFF, nullptr);
            const bool useQos = params.qosType >= 1 && params.qosType <= 5;
            const bool shaping = useQos ? params.w == 0 : true;
            SPtr<CLCDevUniTx> device = CreateDevice(useQos);
            m_packetSize = params.packetSize > kMaxTxPacketSize ? kMaxTxPacketSize : params.packetSize;
            device->SetQueueLimits(static_cast<uint32_t>(m_packetSize), 1.0, 0);
            device->SetLocalPort(static_cast<uint16_t>(m_connectCount));
            try
            {
                device->Open(m_sockData);
            }
            catch (SPtr<CLCException>& e)
            {
                ReportFailure(e);
                m_state = StateError;
                AppLog().LogInfo("MCast> Open device FAILED");
                return McastOpenFailed;
            }
            // Stored only after Open succeeded, so Device and the other methods never get a device
            // that failed to open.
            m_device = device;
            m_hasDevice = true;
            m_qos = m_device->GetQos();
            m_qosEnabled = m_qos && m_qos->IsQosActive();
            const int32_t byteRate = static_cast<int32_t>(m_pacing / 8);
            if (m_qos)
                m_qos->SetRate(byteRate, params.qosType, nullptr);
            (void)shaping;
            // The device's own flow control is left out only when QoS type 4 is really active,
            // when the rate is 0 or when c is not set.
            if ((!m_qosEnabled || params.qosType != 4) && m_pacing != 0 && params.c)
            {
                if (!m_device->SetChocker(byteRate, m_packetSize))
                {
                    AppLog().LogInfo("MCast> Setting data flow control for %s FAILED!", Describe());
                    m_state = StateError;
                    return McastFlowControlFailed;
                }
                AppLog().LogInfo("MCast> No QoS - generic flow control for %s", Describe());
            }
        }
        m_connection = SPtr<CLCConnectionInfo>(
            new CLCConnectionInfo(McastAddressText(params.address).c_str(), params.port & 0xFFFF));
        if (!m_device->Connect(m_connection, kConnectTimeoutMs))
        {
            m_state = StateError;
            AppLog().LogInfo("MCast> Connect device FAILED");
            m_qos = nullptr;
            return McastConnectFailed;
        }
        if (m_qos)
            m_qos->ApplyQos();
        m_state = StateConnected;
        return McastOpened;
    }
    catch (SPtr<CLCException>& e)
    {
        m_state = StateError;
        ReportFailure(e);
        m_qos = nullptr;
        return McastConnectFailed;
    }
}

// Connects the existing device to one more address and leaves the parameters and state of the main
// connection alone. False when there is no device, when connecting fails or throws, or when the
// device holds a pending error.
bool CMcastTx::AddDestination(uint32_t address, int port)
{
    std::scoped_lock lock(m_lock);
    if (!m_device)
        return false;
    try
    {
        SPtr<CLCConnectionInfo> info(new CLCConnectionInfo(McastAddressText(address).c_str(), port & 0xFFFF));
        if (!m_device->Connect(info, kConnectTimeoutMs))
            return false;
        return !m_device->HasPendingError();
    }
    catch (SPtr<CLCException>&)
    {
        return false;
    }
}

int CMcastTx::GetQueuedCount()
{
    std::scoped_lock lock(m_lock);
    // Unlike the receiving side, this counts whatever the state is, as long as a device exists.
    return m_device ? static_cast<int>(m_device->GetQueuedCount()) : 0;
}

// Resets the state under the lock but closes the device after letting that lock go, so a slow
// close does not hold up other callers. When Connect calls this, its own hold on the lock remains.
void CMcastTx::Disconnect()
{
    SPtr<CLCDevUniTx> device;
    {
        std::scoped_lock lock(m_lock);
        m_sentPackets = 0;
        m_sentBytes = 0;
        m_qos = nullptr;
        if (m_state.load() != StateIdle)
            AppLog().LogInfo("MCast> Disconnecting stream for %s", Describe());
        m_state = StateIdle;
        m_params.Reset();
        device = m_device;
    }
    if (!device)
        return;
    try
    {
        device->Close();
    }
    catch (SPtr<CLCException>&)
    {
        // A failed close is only logged; the device is released below all the same.
        AppLog().LogInfo("MCast> UEX in Disconnect for %s", Describe());
    }
    std::scoped_lock lock(m_lock);
    m_device = nullptr;
    m_hasDevice = false;
}
