// A link for fuzz targets: whatever is sent is accepted, and the input
// bytes are received in order until they run out; nothing ever waits.
#pragma once

#include "telemetry/CCommunicationLink.h"
#include "telemetry/TelemetryClock.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

// Plays both the line and the clock of a protocol under test, so the two share one simulated time.
// Bytes leave the front of the queue as they are received, and a receive that comes up short moves
// the clock on by its timeout instead of blocking. Code that measures a deadline with this clock
// therefore still sees time pass once the input is used up. Sent bytes are dropped and never
// affect what is received.
class FuzzLink : public CCommunicationLinkWrapper, public TelemetryClock
{
public:
    FuzzLink(const uint8_t* data, size_t size) : m_input(data, data + size) {}

    uint64_t NowMs() override { return m_now; }
    // A negative wait counts as zero; cast to unsigned, it would wrap and throw the clock far off.
    void SleepMs(int ms) override { m_now += static_cast<uint64_t>(ms > 0 ? ms : 0); }

    bool OpenNetwork(const std::string&, int, char) override { return m_open = true; }
    bool OpenSerial(uint8_t, int, char, int, int) override { return m_open = true; }
    bool OpenServer(int, char) override { return m_open = true; }
    void Close() override { m_open = false; }
    int Send(const std::vector<uint8_t>& bytes) override { return static_cast<int>(bytes.size()); }
    int Send(const uint8_t*, int length) override { return length > 0 ? length : 0; }
    int SendMarked(const std::vector<uint8_t>& bytes, bool) override { return static_cast<int>(bytes.size()); }
    int SendMarked(const uint8_t*, int length, bool) override { return length > 0 ? length : 0; }
    int Receive(std::vector<uint8_t>& bytes, int count, int timeout) override
    {
        int n = 0;
        for (; n < count && !m_input.empty(); ++n)
        {
            // Appends, so bytes the caller already holds stay in front.
            bytes.push_back(m_input.front());
            m_input.pop_front();
        }
        // The whole timeout is charged even for a partial read: with count 7, three bytes left and
        // timeout 100, it returns 3 and the clock gains 100.
        if (n < count)
            SleepMs(timeout);
        return n;
    }
    int Receive(uint8_t* buffer, int count, int timeout) override
    {
        int n = 0;
        for (; n < count && !m_input.empty(); ++n)
        {
            buffer[n] = m_input.front();
            m_input.pop_front();
        }
        if (n < count)
            SleepMs(timeout);
        return n;
    }
    void ReceiveMarked(std::vector<uint8_t>& bytes, int count, int timeout, bool, bool* timedOut) override
    {
        int n = Receive(bytes, count, timeout);
        // A count of zero or less is never reported as timed out, since n is then 0.
        if (timedOut)
            *timedOut = n < count;
    }
    int ReceiveMarked(uint8_t* buffer, int count, int timeout, bool, bool* timedOut) override
    {
        int n = Receive(buffer, count, timeout);
        if (timedOut)
            *timedOut = n < count;
        return n;
    }
    const CEvent* GetDataEvent() override { return nullptr; }
    void FlushTx() override {}
    bool IsOpen() override { return m_open; }
    bool IsOpenLocked() override { return m_open; }
    bool IsConnected() override { return m_open; }
    void SetReconnectInterval(int) override {}

private:
    std::deque<uint8_t> m_input;
    uint64_t m_now = 0;
    bool m_open = false;
};

// Puts a protocol on a fuzz link and opens it.
template <class Protocol> void AttachFuzzLink(Protocol& protocol, const uint8_t* data, size_t size)
{
    auto link = std::make_unique<FuzzLink>(data, size);
    // Taken before the move, which leaves link null; the pointer is valid only while the FuzzLink
    // lives.
    FuzzLink* clock = link.get();
    protocol.SetLink(std::move(link));
    protocol.SetClock(clock);
    protocol.OpenSerialLink(1, 9600, 'N', 0, 8);
}
