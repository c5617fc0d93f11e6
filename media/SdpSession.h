// Session descriptions (SDP, RFC 4566) as the stream announcements carry
// them: the lines the live sources need (version, name, URI, information,
// origin, connections, media, attributes) and the video stream they offer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct SdpConnection
{
    std::string networkType; // "IN"
    std::string addressType; // "IP4"
    std::string address;     // may carry "/ttl" or "/ttl/count"
};

struct SdpMedia
{
    std::string media;     // "video", "audio", ...
    std::string port;      // as written, may carry "/count"
    std::string transport; // "RTP/AVP", ...
    std::string format;    // the first format only
    SdpConnection connection;
};

struct SdpAttribute
{
    std::string name;
    std::string value;
};

// The video stream of a session (SdpSession::GetVideoStream).
struct SdpVideoStream
{
    std::string sessionName;
    std::string address; // without "/ttl"
    int port = 0;
    bool rtp = false;
    int payloadType = 0;
};

class SdpSession
{
public:
    // Parses a whole description; false when it has no version line (or a
    // negative version) or no complete connection line. The text is kept
    // as given, up to its first zero byte.
    bool Parse(std::string_view text);

    // The first "video" media with a port, an IN IP4 connection address
    // (its own, else the session's) and a port of at most 65535.
    bool GetVideoStream(SdpVideoStream* out) const;

    // The origin line without its version field (RFC 4566 section 5.2:
    // user, session id, network type, address type, address), which names
    // the session across changed announcements; empty without an origin.
    std::string OriginIdentity() const;

    const std::string& Text() const { return m_text; }
    int Version() const { return m_version; }
    const std::string& Name() const { return m_name; }
    const std::string& Uri() const { return m_uri; }
    const std::string& Information() const { return m_information; }
    const std::string& Origin() const { return m_origin; }
    const SdpConnection& Connection() const { return m_connection; }
    const std::vector<SdpMedia>& Media() const { return m_media; }
    const std::vector<SdpAttribute>& Attributes() const { return m_attributes; }

private:
    void Reset();

    std::string m_text;
    int m_version = -1;
    std::string m_name;
    std::string m_uri;
    std::string m_information;
    std::string m_origin;
    SdpConnection m_connection;
    std::vector<SdpMedia> m_media;
    std::vector<SdpAttribute> m_attributes;
};

// Decimal prefix of `text` as atoi reads it (leading blanks, a sign,
// digits), held within the range of int instead of overflowing.
int SdpDecimal(std::string_view text);
