// Socket error numbers and their standard descriptions, as the socket
// devices report them in "Socket error : ..." texts, and the errno mapping.
#include "base/net/SocketErrors.h"

#include "base/CLCException.h"

#include <cerrno>

namespace
{
// One number and its description. The text is a string literal, so a pointer to it stays valid for
// the life of the process and must not be freed.
struct SocketErrorRow
{
    uint32_t code;
    const char* text;
};

// The rows are in ascending order for the reader only; SocketErrorText scans from the top and does
// not depend on it. Each number may appear once, because a second row with the same number would
// never be reached. 10067, 10091, 10092, 10093 and 10101 have no errno row in kErrnoMap, so their
// texts are found only when a caller passes the number itself.
constexpr SocketErrorRow kSocketErrors[] = {
    {10004, "A blocking operation was interrupted by a call to WSACancelBlockingCall."},
    {10009, "The file handle supplied is not valid."},
    {10013, "An attempt was made to access a socket in a way forbidden by its access permissions."},
    {10014, "The system detected an invalid pointer address in attempting to use a pointer argument in a call."},
    {10022, "An invalid argument was supplied."},
    {10024, "Too many open sockets."},
    {10035, "A non-blocking socket operation could not be completed immediately."},
    {10036, "A blocking operation is currently executing."},
    {10037, "An operation was attempted on a non-blocking socket that already had an operation in progress."},
    {10038, "An operation was attempted on something that is not a socket."},
    {10039, "A required address was omitted from an operation on a socket."},
    {10040, "A message sent on a datagram socket was larger than the internal message buffer or some other "
            "network limit, or the buffer used to receive a datagram into was smaller than the datagram itself."},
    {10041, "A protocol was specified in the socket function call that does not support the semantics of the "
            "socket type requested."},
    {10042, "An unknown, invalid, or unsupported option or level was specified in a getsockopt or setsockopt "
            "call."},
    {10043, "The requested protocol has not been configured into the system, or no implementation for it exists."},
    {10044, "The support for the specified socket type does not exist in this address family."},
    {10045, "The attempted operation is not supported for the type of object referenced."},
    {10046, "The protocol family has not been configured into the system or no implementation for it exists."},
    {10047, "An address incompatible with the requested protocol was used."},
    {10048, "Only one usage of each socket address (protocol/network address/port) is normally permitted."},
    {10049, "The requested address is not valid in its context."},
    {10050, "A socket operation encountered a dead network."},
    {10051, "A socket operation was attempted to an unreachable network."},
    {10052, "The connection has been broken due to keep-alive activity detecting a failure while the operation "
            "was in progress."},
    {10053, "An established connection was aborted by the software in your host machine."},
    {10054, "An existing connection was forcibly closed by the remote host."},
    {10055, "An operation on a socket could not be performed because the system lacked sufficient buffer space "
            "or because a queue was full."},
    {10056, "A connect request was made on an already connected socket."},
    {10057, "A request to send or receive data was disallowed because the socket is not connected and (when "
            "sending on a datagram socket using a sendto call) no address was supplied."},
    {10058, "A request to send or receive data was disallowed because the socket had already been shut down in "
            "that direction with a previous shutdown call."},
    {10059, "Too many references to some kernel object."},
    {10060, "A connection attempt failed because the connected party did not properly respond after a period "
            "of time, or established connection failed because connected host has failed to respond."},
    {10061, "No connection could be made because the target machine actively refused it."},
    {10062, "Cannot translate name."},
    {10063, "Name component or name was too long."},
    {10064, "A socket operation failed because the destination host was down."},
    {10065, "A socket operation was attempted to an unreachable host."},
    {10066, "Cannot remove a directory that is not empty."},
    {10067, "A Windows Sockets implementation may have a limit on the number of applications that may use it "
            "simultaneously."},
    {10068, "Ran out of quota."},
    {10069, "Ran out of disk quota."},
    {10070, "File handle reference is no longer available."},
    {10071, "Item is not available locally."},
    {10091, "WSAStartup cannot function at this time because the underlying system it uses to provide network "
            "services is currently unavailable."},
    {10092, "The Windows Sockets version requested is not supported."},
    {10093, "Either the application has not called WSAStartup, or WSAStartup failed."},
    {10101, "Returned by WSARecv or WSARecvFrom to indicate the remote party has initiated a graceful "
            "shutdown sequence."},
};
// Dividing the table's size by the size of one row gives the row count at compile time, so a row
// lost or added by accident stops the build. A deliberate change to the table has to update the
// number here and in the message.
static_assert(sizeof kSocketErrors / sizeof kSocketErrors[0] == 47, "the socket error table has 47 rows");

// One direction only, from errno to socket error number. Several errno values share a number:
// EACCES and EPERM give 10013, EMFILE and ENFILE 10024, ECONNRESET and EPIPE 10054, ENOBUFS and
// ENOMEM 10055. The original errno therefore cannot be recovered from the result.
struct ErrnoRow
{
    // Written with the system's symbolic names, since the numeric values differ between platforms.
    int error;
    // Each number used in the map also has a row in kSocketErrors, so a mapped error can be
    // described. A new row here needs a matching text there to keep that true.
    uint32_t code;
};

// errno values with a counterpart among the socket error numbers. EAGAIN
// and EWOULDBLOCK are the same value here.
constexpr ErrnoRow kErrnoMap[] = {
    {EINTR, 10004},        {EBADF, 10009},          {EACCES, 10013},          {EPERM, 10013},
    {EFAULT, 10014},       {EINVAL, 10022},         {EMFILE, 10024},          {ENFILE, 10024},
    {EAGAIN, 10035},       {EINPROGRESS, 10036},    {EALREADY, 10037},        {ENOTSOCK, 10038},
    {EDESTADDRREQ, 10039}, {EMSGSIZE, 10040},       {EPROTOTYPE, 10041},      {ENOPROTOOPT, 10042},
    {EPROTONOSUPPORT, 10043}, {ESOCKTNOSUPPORT, 10044}, {EOPNOTSUPP, 10045}, {EPFNOSUPPORT, 10046},
    {EAFNOSUPPORT, 10047}, {EADDRINUSE, 10048},     {EADDRNOTAVAIL, 10049},   {ENETDOWN, 10050},
    {ENETUNREACH, 10051},  {ENETRESET, 10052},      {ECONNABORTED, 10053},    {ECONNRESET, 10054},
    {EPIPE, 10054},        {ENOBUFS, 10055},        {ENOMEM, 10055},          {EISCONN, 10056},
    {ENOTCONN, 10057},     {ESHUTDOWN, 10058},      {ETOOMANYREFS, 10059},    {ETIMEDOUT, 10060},
    {ECONNREFUSED, 10061}, {ELOOP, 10062},          {ENAMETOOLONG, 10063},    {EHOSTDOWN, 10064},
    {EHOSTUNREACH, 10065}, {ENOTEMPTY, 10066},      {EUSERS, 10068},          {EDQUOT, 10069},
    {ESTALE, 10070},       {EREMOTE, 10071},
};
} // namespace

// Expects a number from the table, not a raw errno. On Linux ETIMEDOUT is 110, which finds nothing
// here; passed through SocketErrorFromErrno first it becomes 10060 and finds the text about a
// failed connection attempt.
const char* SocketErrorText(uint32_t error)
{
    for (const auto& r : kSocketErrors)
        if (r.code == error)
            return r.text;
    // An unlisted number gives null rather than an empty or generic text, so a caller has to test
    // the result before using it as a string.
    return nullptr;
}

// Translates a system error into the numbering that SocketErrorText understands. ECONNREFUSED, for
// instance, becomes 10061.
uint32_t SocketErrorFromErrno(int error)
{
    // The first matching row wins, so an errno value listed twice would keep the number of its
    // earlier row.
    for (const auto& r : kErrnoMap)
        if (r.error == error)
            return r.code;
    // An errno without a counterpart passes through unchanged, so the number is still there to
    // report. ENOENT stays 2, for which SocketErrorText returns null, and 0 stays 0. A negative
    // value would wrap to a large unsigned number.
    return static_cast<uint32_t>(error);
}
