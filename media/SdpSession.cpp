// Session descriptions of stream announcements.
#include "media/SdpSession.h"

#include <climits>

namespace
{
// Turns an announcement's text into fields and answers from them what video stream it offers and
// which session it is. Parse clears the object, then walks the lines and passes each value to the
// branch for its letter; connection and media values are cut up by Tokens. GetVideoStream and
// OriginIdentity only read what Parse stored, so they need it to have run. Ports and formats stay
// text until SdpDecimal converts them.
bool IsLineBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool IsAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Splits a line's value into at most `count` tokens separated by blanks.
std::vector<std::string_view> Tokens(std::string_view value, size_t count)
{
    // The views point into the storage behind `value`, so callers copy what they keep.
    std::vector<std::string_view> out;
    size_t at = 0;
    while (out.size() < count)
    {
        while (at < value.size() && IsBlank(value[at]))
            ++at;
        if (at >= value.size())
            break;
        size_t end = at;
        while (end < value.size() && !IsBlank(value[end]))
            ++end;
        out.push_back(value.substr(at, end - at));
        at = end;
    }
    return out;
}

// "c=<network type> <address type> <address>"; valid with all three.
bool ParseConnection(std::string_view value, SdpConnection* c)
{
    std::vector<std::string_view> t = Tokens(value, 3);
    *c = SdpConnection{};
    if (t.size() > 0)
        c->networkType = t[0];
    if (t.size() > 1)
        c->addressType = t[1];
    if (t.size() > 2)
        c->address = t[2];
    // A shorter line still fills what it has: "IN IP4" leaves the address empty and answers false.
    return t.size() == 3;
}

// "m=<media> <port> <transport> <format> ..."; valid with the first three.
bool ParseMedia(std::string_view value, SdpMedia* m)
{
    // Tokens past the fourth are dropped: "video 5004 RTP/AVP 96 97" keeps 96 alone as the format.
    std::vector<std::string_view> t = Tokens(value, 4);
    if (t.size() < 3)
        return false;
    m->media = t[0];
    m->port = t[1];
    m->transport = t[2];
    if (t.size() > 3)
        m->format = t[3];
    return true;
}

// "a=<name>[:<value>]"; the value ends at the next blank.
bool ParseAttribute(std::string_view value, SdpAttribute* a)
{
    size_t end = 0;
    while (end < value.size() && value[end] != ':' && !IsBlank(value[end]))
        ++end;
    a->name = value.substr(0, end);
    if (end < value.size() && value[end] == ':')
    {
        size_t from = end + 1;
        size_t to = from;
        while (to < value.size() && !IsBlank(value[to]))
            ++to;
        // "rtpmap:96 H264/90000" gives the name "rtpmap" and the value "96".
        a->value = value.substr(from, to - from);
        return !a->name.empty() || !a->value.empty();
    }
    return !a->name.empty();
}
} // namespace

int SdpDecimal(std::string_view text)
{
    size_t at = 0;
    while (at < text.size() && (IsBlank(text[at]) || text[at] == '\n' || text[at] == '\r' ||
                                text[at] == '\v' || text[at] == '\f'))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
        negative = text[at++] == '-';
    long long value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
    {
        value = value * 10 + (text[at] - '0');
        // Capping after each digit keeps the next multiplication from overflowing; the cap is one
        // above INT_MAX so that -2147483648 still comes out exactly.
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative)
        return static_cast<int>(-value);
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

void SdpSession::Reset()
{
    *this = SdpSession{};
}

bool SdpSession::Parse(std::string_view text)
{
    Reset();
    size_t zero = text.find('\0');
    if (zero != std::string_view::npos)
        text = text.substr(0, zero);
    m_text = text;
    bool connectionFound = false;
    size_t at = 0;
    while (true)
    {
        while (at < text.size() && IsLineBlank(text[at]))
            ++at;
        // The first line that does not begin with a letter and "=" ends the walk; what came before
        // it is kept and still judged below.
        if (at + 1 >= text.size() || !IsAsciiLetter(text[at]) || text[at + 1] != '=')
            break;
        size_t end = at + 2;
        while (end < text.size() && text[end] != '\r' && text[end] != '\n')
            ++end;
        const char letter = text[at];
        const std::string_view value = text.substr(at + 2, end - at - 2);
        at = end;
        switch (letter)
        {
        case 'v':
            m_version = SdpDecimal(value);
            break;
        case 's':
            // Repeated lines run together without a separator, here and in the three cases below.
            m_name.append(value);
            break;
        case 'u':
            m_uri.append(value);
            break;
        case 'i':
            m_information.append(value);
            break;
        case 'o':
            m_origin.append(value);
            break;
        case 'c':
            // Before the first stored media a connection belongs to the session, afterwards to the
            // latest media; a complete one of either kind satisfies the check at the end.
            if (ParseConnection(value, m_media.empty() ? &m_connection : &m_media.back().connection))
                connectionFound = true;
            break;
        case 'm':
        {
            SdpMedia m;
            if (ParseMedia(value, &m))
                m_media.push_back(std::move(m));
            break;
        }
        case 'a':
        {
            SdpAttribute a;
            if (ParseAttribute(value, &a))
                m_attributes.push_back(std::move(a));
            break;
        }
        default:
            break;
        }
    }
    if (m_name.empty() && !m_origin.empty())
        m_name = "Unnamed (" + m_origin + ")";
    // The version starts at -1, so a missing "v=" fails here; the fields read stay filled even
    // then.
    return m_version >= 0 && connectionFound;
}

bool SdpSession::GetVideoStream(SdpVideoStream* out) const
{
    *out = SdpVideoStream{};
    out->sessionName = m_name;
    const SdpMedia* video = nullptr;
    for (const SdpMedia& m : m_media)
        if (m.media == "video")
        {
            // Only the first video media counts: if it fails a check below, later ones are not
            // tried.
            video = &m;
            break;
        }
    if (video == nullptr || video->port.empty())
        return false;
    // The address alone decides the choice, and all three fields are then taken from the same
    // connection.
    const SdpConnection& c = video->connection.address.empty() ? m_connection : video->connection;
    if (c.address.empty() || c.networkType != "IN" || c.addressType != "IP4")
        return false;
    // Reading stops at the slash, so "5004/2" gives 5004.
    const int port = SdpDecimal(video->port);
    // A port past 16 bits would name another port once narrowed by a socket.
    if (port < 0 || port > 65535)
        return false;
    out->address = c.address.substr(0, c.address.find('/'));
    out->port = port;
    out->rtp = video->transport.find("RTP") != std::string::npos;
    out->payloadType = video->format.empty() ? 0 : SdpDecimal(video->format);
    return true;
}

std::string SdpSession::OriginIdentity() const
{
    // "- 17 3 IN IP4 host" becomes "- 17 IN IP4 host"; joining with single blanks makes the line's
    // own spacing irrelevant.
    std::vector<std::string_view> t = Tokens(m_origin, 6);
    if (t.empty())
        return {};
    std::string id(t[0]);
    for (size_t i = 1; i < t.size(); ++i)
        if (i != 2) // the session version changes with every modification
            id.append(" ").append(t[i]);
    return id;
}
