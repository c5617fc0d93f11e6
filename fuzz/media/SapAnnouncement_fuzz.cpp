// Stream announcements from the network: the input is one SAP datagram,
// handled as an announcement and again with its deletion bit flipped, and
// read on its own as a session description. Every length in the header
// and every number in the description comes from the input.
#include "media/CSAPReader.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace
{
void Use(const SdpSession& s)
{
    SdpVideoStream v;
    if (s.GetVideoStream(&v) && (v.port < 0 || v.port > 65535 || v.address.find('/') != std::string::npos))
        std::abort();
    (void)s.OriginIdentity();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 8192)
        return 0;
    CSAPReader reader;
    const int length = static_cast<int>(size);
    if (reader.OnData(nullptr, sockaddr_in{}, data, length) != length)
        std::abort();
    std::vector<SdpSession> sessions;
    reader.GetSessions(&sessions);
    for (const SdpSession& s : sessions)
        Use(s);
    if (size > 0)
    {
        std::vector<uint8_t> flipped(data, data + size);
        flipped[0] ^= 0x04;
        reader.OnData(nullptr, sockaddr_in{}, flipped.data(), length);
    }
    sessions.clear();
    reader.GetSessions(&sessions);
    for (const SdpSession& s : sessions)
        Use(s);

    SdpSession direct;
    direct.Parse(std::string_view(reinterpret_cast<const char*>(data), size));
    Use(direct);
    return 0;
}
