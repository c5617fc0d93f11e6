// Socket error numbers and their standard descriptions, as the socket
// devices report them in "Socket error : ..." texts.
#include "base/CLCException.h"

namespace
{
// Turns a Winsock error number into a fixed English text by scanning a small constant table from
// the top.
struct SocketErrorRow
{
    uint32_t code;
    const char* text;
};

// The codes are Winsock numbers, so a POSIX errno such as Linux's ECONNREFUSED (111) matches no
// row.
constexpr SocketErrorRow kSocketErrors[] = {
    {10004, "A blocking operation was interrupted by a call to WSACancelBlockingCall."},
    {10035, "A non-blocking socket operation could not be completed immediately."},
    {10048, "Only one usage of each socket address (protocol/network address/port) is normally permitted."},
    {10054, "An existing connection was forcibly closed by the remote host."},
    {10060, "A connection attempt failed because the connected party did not properly respond after a period "
            "of time, or established connection failed because connected host has failed to respond."},
    {10061, "No connection could be made because the target machine actively refused it."},
    {10093, "Either the application has not called WSAStartup, or WSAStartup failed."},
    {10101, "Returned by WSARecv or WSARecvFrom to indicate the remote party has initiated a graceful "
            "shutdown sequence."},
};
} // namespace

// Gives nullptr for a number outside the table, so callers need a fallback before they format it.
// A found text is a string literal, which stays valid for the whole run and must not be freed.
const char* SocketErrorText(uint32_t error)
{
    for (const auto& r : kSocketErrors)
        if (r.code == error)
            return r.text;
    return nullptr;
}
