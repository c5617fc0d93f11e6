// The RTCP side of one received RTP stream (RFC 3550): reads the compound
// packets the sender sends, keeps its last sender report and hands each
// one to a listener, and writes the receiver reports (with the SDES CNAME)
// and the BYE this station sends back.
//
// Threads: the RTCP connection's processing thread calls HandleIncoming
// and BuildReport; BuildBye runs after that thread ended. SetListener may
// come from any thread; the listener is called outside the parser's lock,
// so one call already under way may still reach the listener it replaced.
#pragma once

#include "media/RtcpReportState.h"
#include "media/RtcpSenderReport.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

class CRtcpParser
{
public:
    class ListenerIfc
    {
    public:
        virtual ~ListenerIfc() = default;
        // Called on the thread that handed the packet in.
        virtual void OnSenderReport(const RtcpSenderReport& report) = 0;
    };

    // Room of a report buffer; what is written stays within 1500 bytes.
    static constexpr int kBufferSize = 2540;
    static constexpr int kMaxReportSize = 1500;

    // Packet types (RFC 3550 section 12.1).
    static constexpr uint8_t kSenderReport = 200;
    static constexpr uint8_t kReceiverReport = 201;
    static constexpr uint8_t kSourceDescription = 202;
    static constexpr uint8_t kBye = 203;

    // `stats` is the caller's and must outlive the parser.
    explicit CRtcpParser(RtcpReportState* stats);
    CRtcpParser(const CRtcpParser&) = delete;
    CRtcpParser& operator=(const CRtcpParser&) = delete;

    // Starts the clock, draws the own SSRC and makes the CNAME; true.
    bool Init();
    // The listener (not owned; null for none) and the value it is given.
    void SetListener(ListenerIfc* listener, void* userValue);

    // Reads the RTCP packets in `data` (one or more datagrams back to back);
    // true when at least one sender report was among them. Every length in
    // a packet is checked against the bytes there before it is used; a
    // packet that fails ends the reading.
    bool HandleIncoming(const uint8_t* data, int count);

    // A receiver report about the stream's sender and the SDES CNAME into
    // `buffer` (`size` bytes); the length written, 0 while the sender is
    // unknown or there is no room.
    int BuildReport(uint8_t* buffer, int size);
    // The BYE (8 bytes) once a report was built; 0 before.
    int BuildBye(uint8_t* buffer, int size);

    uint32_t OwnSsrc() const { return m_ownSsrc; }
    const std::string& Cname() const { return m_cname; }
    // The last sender report read; false before the first.
    bool LastSenderReport(RtcpSenderReport* out) const;

private:
    void OnSenderReport(const RtcpSenderReport& report);

    RtcpReportState* m_stats;
    bool m_initialised = false;
    uint32_t m_ownSsrc = 0;
    std::string m_cname;
    bool m_reportBuilt = false;

    mutable std::mutex m_lock; // guards the members below
    RtcpSenderReport m_lastReport;
    std::chrono::steady_clock::time_point m_lastReportArrival;
    bool m_haveReport = false;
    ListenerIfc* m_listener = nullptr;
    void* m_userValue = nullptr;
};
