// SAP announcement listener.
#include "media/CSAPReader.h"

#include "base/SafeAppLog.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace
{
// A datagram must be longer than this to hold a header and a payload.
constexpr int kMinLength = 6;
// Datagrams of this size or more are not announcements we read.
constexpr int kMaxLength = 5120;

// First header byte (RFC 2974 section 3): V V V A R T E C.
constexpr uint8_t kAddressTypeBit = 0x10; // originating source is IPv6
constexpr uint8_t kReservedBit = 0x08;
constexpr uint8_t kDeletionBit = 0x04;
constexpr uint8_t kEncryptedBit = 0x02;
constexpr uint8_t kCompressedBit = 0x01;

void Report(const char* text)
{
    LogIfAppLog(0, "SAP> %s", text);
}

// Offset of the description after the optional payload type: the first
// 'v', the first byte followed by '=', or the first byte after a run of
// zero bytes, whichever comes first; all within [from, end).
size_t FindDescription(const uint8_t* p, size_t from, size_t end)
{
    for (size_t i = from; i < end; ++i)
    {
        if (p[i] == 0)
        {
            while (i < end && p[i] == 0)
                ++i;
            return i;
        }
        if (p[i] == 'v' || (i + 1 < end && p[i + 1] == '='))
            return i;
    }
    return from;
}
} // namespace

CSAPReader::~CSAPReader()
{
    Close();
    ClearSessions();
}

int CSAPReader::Open(const char* address, int port)
{
    return m_socket.Open(address, port, this);
}

void CSAPReader::Close()
{
    m_socket.Close();
}

void CSAPReader::GetSessions(std::vector<SdpSession>* list) const
{
    std::scoped_lock lock(m_lock);
    for (const Stored& s : m_sessions)
        list->push_back(s.session);
}

void CSAPReader::ClearSessions()
{
    std::scoped_lock lock(m_lock);
    m_sessions.clear();
}

int CSAPReader::OnData(CMcastSock*, const sockaddr_in&, const uint8_t* data, int length)
{
    if (length <= kMinLength)
    {
        LogIfAppLog(0, "SAP> SAP packet too short (%dbytes)", length);
        return length;
    }
    if (length >= kMaxLength)
    {
        LogIfAppLog(0, "SAP> SAP packet too big (%dbytes)", length);
        return length;
    }
    uint8_t buffer[kMaxLength];
    std::memcpy(buffer, data, static_cast<size_t>(length));
    buffer[length] = 0;
    const size_t size = static_cast<size_t>(length);

    const uint8_t flags = buffer[0];
    const int version = flags >> 5;
    if (version != 1)
        LogIfAppLog(0, "SAP> Incorrect SAP version %d", version);
    if (flags & kReservedBit)
        Report("Incorrect value of reserved bit");
    const bool deletion = (flags & kDeletionBit) != 0;
    if (deletion)
        Report("Session deletion packet received");
    if (flags & kEncryptedBit)
        Report("encrypted packet");
    if (flags & kCompressedBit)
    {
        Report("Ignoring compressed sap packet");
        return length;
    }
    // An encrypted payload is no description we could read.
    if (flags & kEncryptedBit)
    {
        Report("Ignoring encrypted sap packet");
        return length;
    }

    Origin origin;
    origin.sourceLength = (flags & kAddressTypeBit) ? 16 : 4;
    const size_t headerEnd = 4 + origin.sourceLength + static_cast<size_t>(buffer[1]) * 4;
    // The description must start before the datagram's last byte.
    if (headerEnd + 1 >= size)
    {
        Report("empty sap packet");
        return length;
    }
    origin.hash = static_cast<uint16_t>((buffer[2] << 8) | buffer[3]);
    std::memcpy(origin.source.data(), buffer + 4, origin.sourceLength);
    const size_t start = FindDescription(buffer, headerEnd, size);
    if (start + 1 >= size)
    {
        Report("empty sap packet");
        return length;
    }

    const std::string_view text(reinterpret_cast<const char*>(buffer + start), size - start);
    SdpSession session;
    const bool parsed = session.Parse(text);
    if (deletion)
        RemoveSessions(session, origin);
    else if (parsed)
        AddSession(std::move(session), origin);
    return length;
}

void CSAPReader::AddSession(SdpSession session, const Origin& origin)
{
    std::scoped_lock lock(m_lock);
    for (const Stored& s : m_sessions)
        if (s.session.Text() == session.Text())
            return;
    m_sessions.push_back(Stored{std::move(session), origin});
}

void CSAPReader::TakeDeletedSessions(std::vector<SdpSession>* list)
{
    std::scoped_lock lock(m_lock);
    if (list)
        list->insert(list->end(), m_deleted.begin(), m_deleted.end());
    m_deleted.clear();
}

void CSAPReader::RemoveSessions(const SdpSession& deletion, const Origin& origin)
{
    // RFC 2974 section 6: a deletion names its session by the description's
    // origin; without one, by the message hash and originating source of
    // the announcement (a zero hash names nothing).
    const std::string identity = deletion.OriginIdentity();
    std::scoped_lock lock(m_lock);
    const size_t before = m_sessions.size();
    std::erase_if(m_sessions,
                  [&](const Stored& s)
                  {
                      const bool named = !identity.empty() ? s.session.OriginIdentity() == identity
                                                           : origin.hash != 0 && s.origin == origin;
                      if (named)
                          m_deleted.push_back(s.session);
                      return named;
                  });
    if (m_deleted.size() > kDeletedKept)
        m_deleted.erase(m_deleted.begin(), m_deleted.end() - kDeletedKept);
    LogIfAppLog(0, "SAP> %zu session(s) deleted", before - m_sessions.size());
}
