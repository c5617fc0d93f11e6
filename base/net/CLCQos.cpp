// Quality-of-service objects.
#include "base/net/CLCQos.h"

#include "base/net/CLCDevSocket.h"
#include "base/CLCLogger.h"

#include <sys/socket.h>
#include <unistd.h>

#include <mutex>

CLCNoQos::CLCNoQos(bool unicast) : m_unicast(unicast)
{
}

// The descriptor is also kept here, because JoinLeaf and SetRate act on it later, although the
// caller closes it.
int CLCNoQos::CreateSocket(bool receiver)
{
    m_receiver = receiver;
    StartSocketLibrary();
    m_socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    return m_socket;
}

bool CLCNoQos::JoinLeaf(const sockaddr_in& group, uint32_t joinFlags, bool, in_addr iface)
{
    if (m_socket < 0)
        return false;
    // A pure sender needs no membership to send to a group: JoinSenderOnly (1) has no bit in
    // common with 2 | 4, so it succeeds without a system call.
    if (m_unicast || !(joinFlags & (JoinReceiverOnly | JoinBoth)))
        return true;
    ip_mreq m{};
    m.imr_multiaddr = group.sin_addr;
    m.imr_interface = iface;
    return setsockopt(m_socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) == 0;
}

bool CLCNoQos::SetRate(int32_t bytesPerSecond, int32_t serviceType, std::atomic<int32_t>* receiverCounter)
{
    m_rate = bytesPerSecond;
    m_serviceType = serviceType;
    // Only the pointer is stored; the counter stays the caller's.
    m_receiverCounter = receiverCounter;
    return true;
}

CLCRealQos::CLCRealQos(bool unicast) : CLCNoQos(unicast)
{
}

CLCRealQos::~CLCRealQos()
{
    CLCRealQos::Close();
}

bool CLCRealQos::Init()
{
    StartSocketLibrary();
    static std::once_flag said;
    std::call_once(said,
                   []
                   {
                       AppLog().Log(LogLevel::Debug, "  FindServiceProvider returned NO PROVIDER");
                       AppLog().LogInfo("No matching QOS Multicast service provider found");
                       AppLog().LogInfo("QOS not supported");
                   });
    m_active = false;
    return true;
}

void CLCRealQos::Close()
{
    // The device owns and closes the socket.
    m_active = false;
    // Forgetting the descriptor keeps a later SetRate from setting options on a number that the
    // system may have given to another socket.
    m_socket = -1;
}

int CLCRealQos::CreateSocket(bool receiver)
{
    // Unicast is refused before a socket exists, so there is nothing to close after the -1.
    if (m_unicast)
    {
        AppLog().Log(LogLevel::Error, "QOS enabled socked do not support unicast yet");
        return -1;
    }
    return CLCNoQos::CreateSocket(receiver);
}

int CLCRealQos::TosForServiceType(int32_t serviceType)
{
    switch (serviceType)
    {
    case 1: return 0x00; // best effort
    case 2: return 0x28; // qualitative: AF11
    case 3: return 0x48; // controlled load: AF21
    case 4: return 0xB8; // guaranteed: EF
    case 5: return 0xC0; // network control: CS6
    default: return -1;
    }
}

bool CLCRealQos::SetRate(int32_t bytesPerSecond, int32_t serviceType, std::atomic<int32_t>* receiverCounter)
{
    // Without a reservation protocol the object is inactive and stores the
    // request as the no-provider object does; a known service type is also
    // carried in the socket's type-of-service and priority.
    CLCNoQos::SetRate(bytesPerSecond, serviceType, receiverCounter);
    // An unknown code gives -1 and leaves the socket's marking as it was; the request is stored
    // all the same.
    int tos = TosForServiceType(serviceType);
    if (m_socket >= 0 && tos >= 0)
    {
        // The priority is the top three bits of the type of service: 0xB8 gives 5 and 0xC0 gives
        // 6. Linux accepts 0 to 6 without extra privilege. Setting IP_TOS there also changes the
        // priority, so SO_PRIORITY must come second. Neither result is checked, so true does not
        // prove that the marking took effect.
        int priority = tos >> 5;
        setsockopt(m_socket, IPPROTO_IP, IP_TOS, &tos, sizeof tos);
        setsockopt(m_socket, SOL_SOCKET, SO_PRIORITY, &priority, sizeof priority);
    }
    return true;
}
