/*
 * Rewrites the login, password and credentials flag of a connection record, clearing the old
 * values first so that a refused pair leaves nothing behind.
 */
#include "playback/ConnectCredentials.h"

#include "base/CSecret.h"
#include "db/ProtectedCells.h"

#include <cstring>
#include <string>

bool SetConnectCredentials(ConnectDescriptor& descriptor, std::string_view login,
                           std::string_view storedPassword)
{
    uint8_t* bytes = descriptor.bytes;
    // The fields adjoin (604 + 64 = 668), so one wipe of 128 bytes clears both, and the zeros left
    // after the copied text terminate it.
    WipeBytes(bytes + kConnectLoginOffset, 2 * kConnectCredentialSize);
    uint32_t flags = 0;
    std::memcpy(&flags, bytes + kConnectFlagsOffset, sizeof flags);
    flags &= ~kConnectHasCredentials;
    std::string revealed;
    const bool enciphered = RevealCellText(storedPassword, &revealed);
    const CSecret password(enciphered ? std::string_view(revealed) : storedPassword);
    WipeString(revealed);
    // At most 63 bytes fit beside the terminator; a zero inside either text would end it early for
    // a reader, so such a pair is refused.
    const bool copy = !login.empty() && !password.Empty() && login.size() < kConnectCredentialSize &&
                      password.Size() < kConnectCredentialSize &&
                      login.find('\0') == std::string_view::npos &&
                      password.View().find('\0') == std::string_view::npos;
    if (copy)
    {
        std::memcpy(bytes + kConnectLoginOffset, login.data(), login.size());
        std::memcpy(bytes + kConnectPasswordOffset, password.CStr(), password.Size());
        flags |= kConnectHasCredentials;
    }
    std::memcpy(bytes + kConnectFlagsOffset, &flags, sizeof flags);
    return copy;
}
