// Binary telemetry over a communication link.
#include "telemetry/CSerialBinaryTelemetry.h"

#include "telemetry/TelemetryClock.h"

#include <cstdio>

// The link object exists from construction on, so m_link can be dereferenced before anything has
// been opened.
CSerialBinaryTelemetry::CSerialBinaryTelemetry() : m_link(std::make_unique<CCommunicationLinkWrapper>())
{
    m_captureBuffer.reserve(1000);
}

CSerialBinaryTelemetry::~CSerialBinaryTelemetry()
{
    CloseLink();
}

void CSerialBinaryTelemetry::SetLink(std::unique_ptr<CCommunicationLinkWrapper> link)
{
    // CloseLink takes this lock again on the same thread, as it does when the Open methods and
    // Reopen call it, so the positioner lock has to be recursive.
    std::scoped_lock lock(m_positionerLock);
    // Close before the exchange: CloseLink works on m_link, and after the move it would reach the
    // new link instead of the old one.
    CloseLink();
    m_link = std::move(link);
}

void CSerialBinaryTelemetry::SetLogLevel(int level)
{
    m_link->SetTrace(level > 2);
    CBinaryTelemetry::SetLogLevel(level);
}

bool CSerialBinaryTelemetry::OpenNetworkLink(const std::string& host, int port, char mode)
{
    std::scoped_lock lock(m_positionerLock);
    CloseLink();
    if (!m_link->OpenNetwork(host, port, mode))
    {
        // CloseLink has already reset the remembered parameters, so nothing of the previous link
        // survives a failed open.
        m_linkState = LinkOpenFailed;
        return false;
    }
    m_host = host;
    m_port = port;
    m_modeChar = mode;
    m_linkState = LinkOpen;
    m_logPrefix = "NET:" + host + ":" + std::to_string(port) + ":'" + std::string(1, mode) + "'>";
    return true;
}

bool CSerialBinaryTelemetry::OpenSerialLink(int port, int speed, char parity, int stopBits, int dataBits)
{
    std::scoped_lock lock(m_positionerLock);
    CloseLink();
    if (!m_link->OpenSerial(static_cast<uint8_t>(port), speed, parity, stopBits, dataBits))
    {
        m_linkState = LinkOpenFailed;
        return false;
    }
    // An empty host marks the link as serial; Reopen and GetNetworkTarget tell the two kinds apart
    // by it.
    m_host.clear();
    m_port = port;
    // The field is shared: parity on a serial link, mode on a network link.
    m_modeChar = parity;
    m_speed = speed;
    m_stopBits = stopBits;
    m_dataBits = dataBits;
    m_linkState = LinkOpen;
    m_logPrefix = "COM:'" + std::to_string(port) + ":" + std::to_string(speed) + ":" +
                  std::to_string(dataBits) + ":'" + std::string(1, parity) +
                  "':" + CCommunicationLink::StopBitsText(stopBits) + ">";
    return true;
}

void CSerialBinaryTelemetry::CloseLink()
{
    std::scoped_lock lock(m_positionerLock);
    if (m_linkState == LinkOpen)
        m_link->Close();
    m_linkState = LinkNone;
    m_host.clear();
    m_port = 0;
    m_modeChar = 0;
    m_speed = 9600;
    m_stopBits = 0;
    m_dataBits = 8;
}

void CSerialBinaryTelemetry::SetLinkMarking(bool flag, int value)
{
    m_link->SetMarking(flag, value);
}

bool CSerialBinaryTelemetry::StartCapture()
{
    std::scoped_lock lock(m_captureLock);
    m_captureBuffer.clear();
    m_capturing = true;
    return true;
}

void CSerialBinaryTelemetry::StopCapture()
{
    std::scoped_lock lock(m_captureLock);
    m_capturing = false;
}

bool CSerialBinaryTelemetry::RepeatCapture()
{
    std::scoped_lock lock(m_positionerLock);
    if (m_repeatCount != 0)
        Log(3, "Repeating transmitted data %d times, each with %d ms delay", m_repeatCount, m_repeatDelayMs);
    // Works on a copy, so the capture lock is not held while sending and sleeping. The positioner
    // lock is held throughout.
    std::vector<uint8_t> captured = CaptureBuffer();
    if (captured.empty())
        return true;
    for (int i = 0; i < m_repeatCount; ++i)
    {
        // Goes straight to the link and not through Send, which would append the repeats to the
        // capture while capturing is on. The delay follows each repeat, the last included: 3
        // repeats at 50 ms sleep 150 ms in all.
        m_link->Send(captured);
        if (m_repeatDelayMs > 0)
            Clock().SleepMs(m_repeatDelayMs);
    }
    return true;
}

void CSerialBinaryTelemetry::ClearCapture()
{
    std::scoped_lock lock(m_captureLock);
    // Swapping with an empty vector gives the memory back, which clear() in StartCapture does not
    // do. Capturing itself stays on or off as it was.
    std::vector<uint8_t>().swap(m_captureBuffer);
}

int CSerialBinaryTelemetry::SendBytes(const std::vector<uint8_t>& bytes)
{
    return Send(bytes.data(), static_cast<int>(bytes.size()));
}

int CSerialBinaryTelemetry::Send(const uint8_t* bytes, int length)
{
    if (length > 0)
    {
        // Bytes are recorded before they are sent, whatever the link then returns. The lock ends
        // with this block, so a slow link does not block readers of the buffer.
        std::scoped_lock lock(m_captureLock);
        if (m_capturing)
            m_captureBuffer.insert(m_captureBuffer.end(), bytes, bytes + length);
    }
    return m_link->Send(bytes, length);
}

int CSerialBinaryTelemetry::ReceiveInto(std::vector<uint8_t>& bytes, int count, int timeoutPerByteMs)
{
    return m_link->Receive(bytes, count, timeoutPerByteMs);
}

int CSerialBinaryTelemetry::Receive(uint8_t* buffer, int count, int timeoutPerByteMs)
{
    return m_link->Receive(buffer, count, timeoutPerByteMs);
}

bool CSerialBinaryTelemetry::ReceiveByte(uint8_t* byte, int timeoutMs)
{
    bool timedOut = false;
    return m_link->ReceiveMarked(byte, 1, timeoutMs, true, &timedOut) == 1;
}

bool CSerialBinaryTelemetry::Reopen(int retries, int pauseMs)
{
    std::scoped_lock lock(m_positionerLock);
    if (m_linkState != LinkOpen)
        return false;
    // Copies are needed because the Open methods call CloseLink first, which resets these members;
    // passing m_host itself by reference would hand over a string that is cleared before use.
    std::string host = m_host;
    int port = m_port, speed = m_speed, stopBits = m_stopBits, dataBits = m_dataBits;
    char mode = static_cast<char>(m_modeChar);
    // With retries = 2 there are three attempts and a pause after the first and second. A negative
    // count makes no attempt and leaves the link as it is.
    for (int attempt = 0; attempt <= retries; ++attempt)
    {
        bool ok = host.empty() ? OpenSerialLink(port, speed, mode, stopBits, dataBits)
                               : OpenNetworkLink(host, port, mode);
        if (ok)
            return true;
        if (pauseMs != 0 && attempt < retries)
            Clock().SleepMs(pauseMs);
    }
    return false;
}

bool CSerialBinaryTelemetry::GetNetworkTarget(std::string& host, int& port, char& mode) const
{
    if (m_linkState != LinkOpen || m_host.empty())
        return false;
    host = m_host;
    port = m_port;
    mode = static_cast<char>(m_modeChar);
    return true;
}
