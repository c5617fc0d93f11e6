// The stream announcement listener: receives Session Announcement
// Protocol datagrams (SAP, RFC 2974) on a multicast group, keeps every
// distinct session description they announce and forgets a session when
// its deletion is announced.
//
// Threads: OnData runs on the socket's receive thread; GetSessions and
// ClearSessions on any thread (the GUI thread in the live editions). The
// stored sessions are guarded by the reader's lock. A class that overrides
// OnData calls Close in its own destructor, before its part is gone.
#pragma once

#include "media/CMcastSock.h"
#include "media/SdpSession.h"

#include <array>
#include <mutex>
#include <vector>

class CSAPReader : public MCastDataSink
{
public:
    // SAP's own group and port (RFC 2974 section 3), the settings' defaults.
    static constexpr const char* kDefaultGroup = "224.2.127.254";
    static constexpr int kDefaultPort = 9875;

    CSAPReader() = default;
    ~CSAPReader() override;
    CSAPReader(const CSAPReader&) = delete;
    CSAPReader& operator=(const CSAPReader&) = delete;

    // CMcastSock::Open's result (0 success).
    int Open(const char* address, int port);
    void Close();

    // Appends a copy of every stored session to `list`.
    void GetSessions(std::vector<SdpSession>* list) const;
    void ClearSessions();
    // Appends the sessions deletions have removed since the last call (at
    // most kDeletedKept, the latest) and forgets them, so that what was
    // made of them (T_SOURCE rows) can go too.
    void TakeDeletedSessions(std::vector<SdpSession>* list);
    static constexpr size_t kDeletedKept = 256;

    // One datagram: an announcement is parsed and stored unless the same
    // text is stored already; a deletion removes the sessions it names.
    // Compressed and encrypted packets and malformed ones are reported to
    // the log and dropped. Returns `length`.
    int OnData(CMcastSock* socket, const sockaddr_in& sender, const uint8_t* data, int length) override;

private:
    // Where a session came from: the message identifier hash and the
    // originating source of its SAP header.
    struct Origin
    {
        uint16_t hash = 0;
        uint8_t sourceLength = 0;
        std::array<uint8_t, 16> source{};
        bool operator==(const Origin&) const = default;
    };
    struct Stored
    {
        SdpSession session;
        Origin origin;
    };

    void AddSession(SdpSession session, const Origin& origin);
    void RemoveSessions(const SdpSession& deletion, const Origin& origin);

    mutable std::mutex m_lock;
    std::vector<Stored> m_sessions;    // guarded by m_lock
    std::vector<SdpSession> m_deleted; // guarded by m_lock
    CMcastSock m_socket;
};
