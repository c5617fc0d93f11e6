// A scripted communication link for protocol tests: a script of expected
// frames and the answers that follow them, each answer arriving a given
// number of milliseconds after its frame was sent. Time is virtual: the
// link is also the telemetry's clock, so waiting for an answer or pausing
// between frames advances the clock instead of sleeping, and timing rules
// are exact.
//
//   auto link = std::make_unique<CScriptedLink>();
//   CScriptedLink& script = *link;
//   telemetry.SetLink(std::move(link));
//   telemetry.SetClock(&script);
//   script.Expect({0xFF, 0x01, ...}).Answer({0xFF, 0x01, 0x00, 0x25}, 20);
//   telemetry.OpenSerialLink(1, 9600, 'N', 0, 8);
//   ... run operations ...
//   EXPECT_TRUE(script.Done()) << script.Report();
//
// Receiving follows the real link: each byte is waited for up to the
// per-byte time-out; a send first drops input that has already arrived.
// Single-threaded: the telemetry under test runs on the test's thread.
#pragma once

#include "telemetry/CCommunicationLink.h"
#include "telemetry/TelemetryClock.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

class CScriptedLink : public CCommunicationLinkWrapper, public TelemetryClock
{
public:
    using Bytes = std::vector<uint8_t>;

    struct SentFrame
    {
        uint64_t atMs;
        Bytes bytes;
    };

    // The next frame the telemetry must send.
    CScriptedLink& Expect(Bytes frame);
    // An answer to the frame expected just before, arriving `afterMs` after
    // that frame was sent. Several answers may follow one frame.
    CScriptedLink& Answer(Bytes bytes, int afterMs = 0);
    // Input that arrives at the absolute virtual time `atMs`, unasked.
    CScriptedLink& Inject(Bytes bytes, uint64_t atMs);
    // The next `count` openings fail.
    void FailOpens(int count) { m_failOpens = count; }

    // Every step was used and nothing unexpected was sent.
    bool Done() const { return m_steps.empty() && m_problems.empty(); }
    // What went wrong, one line each, for the failure message.
    std::string Report() const;
    const std::vector<SentFrame>& Sent() const { return m_sent; }
    // Every opening asked for: "serial 1 9600 N 0 8", "net host 4001 N",
    // "server 4001 N".
    const std::vector<std::string>& Opens() const { return m_opens; }
    size_t PendingInput() const { return m_input.size(); }

    // Clock.
    uint64_t NowMs() override { return m_now; }
    void SleepMs(int ms) override
    {
        if (ms > 0)
            m_now += static_cast<uint64_t>(ms);
    }
    // Single-threaded: nothing can make `ready` true while waiting, so the
    // clock moves on to `untilMs` (a wait without limit ends at once).
    bool WaitUntil(std::condition_variable&, std::unique_lock<std::mutex>&, uint64_t untilMs,
                   const std::function<bool()>& ready) override
    {
        if (ready())
            return true;
        if (untilMs != kForever && untilMs > m_now)
            m_now = untilMs;
        return false;
    }

    // Link.
    bool OpenNetwork(const std::string& address, int port, char parity) override;
    bool OpenSerial(uint8_t port, int baudRate, char parity, int stopBits, int dataBits) override;
    bool OpenServer(int localPort, char parity) override;
    void Close() override { m_open = false; }
    int Send(const std::vector<uint8_t>& bytes) override;
    int Send(const uint8_t* bytes, int length) override;
    int Receive(std::vector<uint8_t>& bytes, int count, int timeoutPerByteMs) override;
    int Receive(uint8_t* buffer, int count, int timeoutPerByteMs) override;
    int SendMarked(const std::vector<uint8_t>& bytes, bool mark) override;
    int SendMarked(const uint8_t* bytes, int length, bool mark) override;
    void ReceiveMarked(std::vector<uint8_t>& bytes, int count, int timeoutPerByteMs, bool mark,
                       bool* timedOut) override;
    int ReceiveMarked(uint8_t* buffer, int count, int timeoutPerByteMs, bool mark, bool* timedOut) override;
    const CEvent* GetDataEvent() override { return nullptr; }
    void FlushTx() override {}
    bool IsOpen() override { return m_open; }
    bool IsOpenLocked() override { return m_open; }
    bool IsConnected() override { return m_open; }
    void SetReconnectInterval(int) override {}

private:
    struct Step
    {
        bool isFrame;
        Bytes bytes;
        int afterMs;
    };
    struct InputByte
    {
        uint64_t atMs;
        uint8_t byte;
    };
    bool Opened(const std::string& what);
    int Take(uint8_t* buffer, std::vector<uint8_t>* vector, int count, int timeoutPerByteMs, bool* timedOut);
    static std::string Hex(const Bytes& bytes);

    std::deque<Step> m_steps;
    std::deque<InputByte> m_input;
    std::vector<SentFrame> m_sent;
    std::vector<std::string> m_problems;
    std::vector<std::string> m_opens;
    uint64_t m_now = 1000;
    int m_failOpens = 0;
    bool m_open = false;
};
