// Scripted communication link with a virtual clock.
#include "tests/telemetry/support/CScriptedLink.h"

#include <algorithm>
#include <cstdio>

std::string CScriptedLink::Hex(const Bytes& bytes)
{
    std::string out;
    // Room for two hex digits, the space and the closing zero.
    char group[4];
    for (uint8_t b : bytes)
    {
        std::snprintf(group, sizeof group, "%02X ", b);
        out += group;
    }
    return out.empty() ? "(nothing)" : out;
}

CScriptedLink& CScriptedLink::Expect(Bytes frame)
{
    m_steps.push_back({true, std::move(frame), 0});
    return *this;
}

// The bytes are not readable yet. Send releases them when it consumes the frame queued before
// them, so an answer needs an Expect ahead of it.
CScriptedLink& CScriptedLink::Answer(Bytes bytes, int afterMs)
{
    m_steps.push_back({false, std::move(bytes), afterMs});
    return *this;
}

CScriptedLink& CScriptedLink::Inject(Bytes bytes, uint64_t atMs)
{
    for (uint8_t b : bytes)
        m_input.push_back({atMs, b});
    // Readers take from the front, so the queue stays ordered by arrival time. The sort must be
    // stable because the bytes of one call share one time and have to keep their order.
    std::stable_sort(m_input.begin(), m_input.end(),
                     [](const InputByte& a, const InputByte& b) { return a.atMs < b.atMs; });
    return *this;
}

// Lists the problems met so far, then the steps still waiting, and is empty when the script ran as
// planned.
std::string CScriptedLink::Report() const
{
    std::string out;
    for (const std::string& p : m_problems)
        out += p + "\n";
    for (const Step& s : m_steps)
        out += std::string(s.isFrame ? "frame never sent: " : "answer never given: ") + Hex(s.bytes) + "\n";
    return out;
}

bool CScriptedLink::Opened(const std::string& what)
{
    // The attempt is recorded before the outcome is decided, so failed opens are seen as well.
    m_opens.push_back(what);
    if (m_failOpens > 0)
    {
        --m_failOpens;
        m_open = false;
        return false;
    }
    m_open = true;
    return true;
}

bool CScriptedLink::OpenNetwork(const std::string& address, int port, char parity)
{
    return Opened("net " + address + " " + std::to_string(port) + " " + std::string(1, parity));
}

bool CScriptedLink::OpenSerial(uint8_t port, int baudRate, char parity, int stopBits, int dataBits)
{
    return Opened("serial " + std::to_string(port) + " " + std::to_string(baudRate) + " " +
                  std::string(1, parity) + " " + std::to_string(stopBits) + " " + std::to_string(dataBits));
}

bool CScriptedLink::OpenServer(int localPort, char parity)
{
    return Opened("server " + std::to_string(localPort) + " " + std::string(1, parity));
}

int CScriptedLink::Send(const std::vector<uint8_t>& bytes)
{
    return Send(bytes.data(), static_cast<int>(bytes.size()));
}

int CScriptedLink::Send(const uint8_t* bytes, int length)
{
    if (length <= 0)
        return 0;
    if (!m_open)
    {
        m_problems.push_back("frame sent on a closed link: " + Hex(Bytes(bytes, bytes + length)));
        return 0;
    }
    // Like the real link: input that has already arrived is stale.
    while (!m_input.empty() && m_input.front().atMs <= m_now)
        m_input.pop_front();
    Bytes frame(bytes, bytes + length);
    m_sent.push_back({m_now, frame});
    // An unplanned frame is noted and still counts as sent, but it consumes no step, so the
    // expected frame can follow later.
    if (m_steps.empty() || !m_steps.front().isFrame)
    {
        m_problems.push_back("unexpected frame: " + Hex(frame));
        return length;
    }
    // A wrong frame is reported and still uses up its step and releases its answers. One mismatch
    // therefore does not shift all later comparisons.
    if (m_steps.front().bytes != frame)
        m_problems.push_back("frame " + std::to_string(m_sent.size()) + ": sent " + Hex(frame) +
                             "but expected " + Hex(m_steps.front().bytes));
    m_steps.pop_front();
    // Releases each answer up to the next expected frame, timed from this send: a frame sent at
    // 1000 with an answer after 5 ms makes it readable at 1005. This follows the removal of stale
    // input, so an answer with no delay is kept.
    while (!m_steps.empty() && !m_steps.front().isFrame)
    {
        Inject(m_steps.front().bytes, m_now + static_cast<uint64_t>(std::max(m_steps.front().afterMs, 0)));
        m_steps.pop_front();
    }
    return length;
}

int CScriptedLink::SendMarked(const std::vector<uint8_t>& bytes, bool)
{
    return Send(bytes.data(), static_cast<int>(bytes.size()));
}

int CScriptedLink::SendMarked(const uint8_t* bytes, int length, bool)
{
    return Send(bytes, length);
}

// Shared by the receive methods, which pass either a buffer or a vector and null for the other. No
// real time passes, as the clock jumps to each byte's arrival or to the end of the wait.
int CScriptedLink::Take(uint8_t* buffer, std::vector<uint8_t>* vector, int count, int timeoutPerByteMs,
                        bool* timedOut)
{
    if (timedOut)
        *timedOut = false;
    uint64_t wait = static_cast<uint64_t>(std::max(timeoutPerByteMs, 0));
    int received = 0;
    for (; received < count; ++received)
    {
        // The wait starts anew for each byte. From time 0 with a wait of 100, bytes due at 50 and
        // 120 are both read, and a third that never comes ends the call at 220 with two received.
        if (m_input.empty() || m_input.front().atMs > m_now + wait)
        {
            m_now += wait;
            if (timedOut)
                *timedOut = true;
            break;
        }
        // A byte may have arrived before now, and the clock must not run backwards.
        m_now = std::max(m_now, m_input.front().atMs);
        uint8_t byte = m_input.front().byte;
        m_input.pop_front();
        if (buffer)
            buffer[received] = byte;
        if (vector)
            vector->push_back(byte);
    }
    return received;
}

int CScriptedLink::Receive(std::vector<uint8_t>& bytes, int count, int timeoutPerByteMs)
{
    bytes.clear();
    return Take(nullptr, &bytes, count, timeoutPerByteMs, nullptr);
}

int CScriptedLink::Receive(uint8_t* buffer, int count, int timeoutPerByteMs)
{
    return Take(buffer, nullptr, count, timeoutPerByteMs, nullptr);
}

void CScriptedLink::ReceiveMarked(std::vector<uint8_t>& bytes, int count, int timeoutPerByteMs, bool,
                                  bool* timedOut)
{
    // Appends to what the vector already holds, whereas Receive clears it first.
    Take(nullptr, &bytes, count, timeoutPerByteMs, timedOut);
}

int CScriptedLink::ReceiveMarked(uint8_t* buffer, int count, int timeoutPerByteMs, bool, bool* timedOut)
{
    return Take(buffer, nullptr, count, timeoutPerByteMs, timedOut);
}
