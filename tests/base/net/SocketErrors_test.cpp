// Socket error texts and the errno mapping of the device exceptions.
#include "base/CLCException.h"
#include "base/net/SocketErrors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

// Checks the table of socket error texts and the way from an errno value to the text of a device
// exception. SocketErrorFromErrno first turns errno into a table code, then CLCDeviceException
// builds its text from that code.
TEST(SocketErrors, TableHoldsTheFortySevenCodes)
{
    int found = 0;
    for (uint32_t code = 10000; code < 10200; ++code)
        if (SocketErrorText(code))
            ++found;
    EXPECT_EQ(found, 47);
    // These 37 codes are contiguous; the other ten of the 47 lie elsewhere in the range scanned
    // above.
    for (uint32_t code = 10035; code <= 10071; ++code)
        EXPECT_NE(SocketErrorText(code), nullptr) << code;
    EXPECT_EQ(SocketErrorText(10072), nullptr);
    EXPECT_EQ(SocketErrorText(0), nullptr);
}

struct ErrnoCase
{
    const char* name;
    int error;
    // The table code expected for the errno value, or the errno value itself when it has no
    // counterpart, as with EIO. The exception then falls back to the text CANT CONNECT.
    uint32_t code;
    const char* text; // expected exception text for code 9
};

TEST(SocketErrors, DeviceExceptionTextsFollowTheMapping)
{
    const ErrnoCase cases[] = {
        {"refused", ECONNREFUSED, 10061,
         "Socket error : No connection could be made because the target machine actively refused it."},
        {"in use", EADDRINUSE, 10048,
         "Socket error : Only one usage of each socket address (protocol/network address/port) is normally "
         "permitted."},
        {"reset", ECONNRESET, 10054, "Socket error : An existing connection was forcibly closed by the remote host."},
        {"would block", EAGAIN, 10035,
         "Socket error : A non-blocking socket operation could not be completed immediately."},
        {"interrupted", EINTR, 10004,
         "Socket error : A blocking operation was interrupted by a call to WSACancelBlockingCall."},
        {"no counterpart", EIO, static_cast<uint32_t>(EIO), "Socket error : CANT CONNECT"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SocketErrorFromErrno(c.error), c.code);
        // The first argument stays 9 in each row, so the text differs through the mapped error
        // alone.
        CLCDeviceException e(9, 1, "x.cpp", SocketErrorFromErrno(c.error));
        EXPECT_STREQ(e.GetText(), c.text);
    }
}
