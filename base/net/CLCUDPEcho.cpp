// UDP echo device.
#include "base/net/CLCUDPEcho.h"

#include "base/net/SocketErrors.h"

#include <sys/socket.h>

#include <cerrno>
#include <vector>

CLCUDPEcho::CLCUDPEcho() = default;

CLCUDPEcho::~CLCUDPEcho()
{
    CLCUDPEcho::Close();
}

// This device only answers what it receives, so the ordinary read and write operations throw.
int CLCUDPEcho::Write(const void*, int)
{
    QB_THROW_DEVICE(kDeviceUnsupportedDevice, 0);
}

int CLCUDPEcho::WriteByte(uint8_t)
{
    QB_THROW_DEVICE(kDeviceUnsupportedDevice, 0);
}

int CLCUDPEcho::ReadByte(uint8_t*)
{
    QB_THROW_DEVICE(kDeviceUnsupportedDevice, 0);
}

int CLCUDPEcho::GetRxCount()
{
    QB_THROW_DEVICE(kDeviceUnsupportedDevice, 0);
}

void CLCUDPEcho::SetResponder(ResponderIfc* responder)
{
    // RxThread holds this lock while it calls the responder, so once this returns the previous
    // responder is no longer in use.
    std::scoped_lock lock(m_echoLock);
    m_responder = responder;
}

int CLCUDPEcho::Close()
{
    // The stop is requested before the socket is disconnected, so the receive loop can find the
    // request when its wait ends.
    m_rxThread.RequestStop("CLCUDPEcho::Close");
    Disconnect();
    m_parameters = nullptr;
    return 1;
}

int CLCUDPEcho::RxThread()
{
    int fd;
    {
        // The descriptor is copied so that the lock is not held while waiting for datagrams.
        std::scoped_lock lock(m_sockLock);
        fd = m_dataSocket;
    }
    std::vector<char> block(kMaxDatagram + 1);
    while (!m_rxThread.WaitForStopRequest(0))
    {
        if (!WaitReadable(fd))
            break;
        sockaddr_in from{};
        socklen_t len = sizeof from;
        // Does not block if the datagram is gone after the wait; EAGAIN then just leads back to
        // the stop check.
        ssize_t n = recvfrom(fd, block.data(), kMaxDatagram, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0)
        {
            if (errno != EAGAIN && errno != EINTR)
                QB_RECORD_DEVICE_ERROR(kDeviceSocketError, LastSocketError());
            continue;
        }
        if (n == 0)
        {
            QB_RECORD_DEVICE_ERROR(kDeviceSocketError, 0);
            return 1;
        }
        // The datagram is handled as text up to its first zero byte.
        std::string text(block.data(), static_cast<size_t>(n));
        // Without a change by the responder, all received bytes go back. For the five bytes "ab",
        // zero, "cd" the responder sees only "ab", but the plain echo returns all five.
        std::string answer = text;
        {
            std::scoped_lock lock(m_echoLock);
            if (m_responder)
            {
                std::string changed(text.c_str());
                // The changed text replaces the echo only when Respond returns true, and it is cut
                // to the largest datagram.
                if (m_responder->Respond(changed))
                    answer = changed.substr(0, kMaxDatagram);
            }
        }
        // The answer goes to the sender's address from the receiving socket, after the responder
        // lock is released. A failure is recorded and the loop goes on.
        if (sendto(fd, answer.data(), answer.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&from), len) < 0)
            QB_RECORD_DEVICE_ERROR(kDeviceSocketError, LastSocketError());
    }
    return 1;
}
