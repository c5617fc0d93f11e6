// A live source's login reaches the connection record with the password
// itself, deciphered from the settings grid's stored form.
#include "playback/ConnectCredentials.h"

#include "db/ProtectedCells.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
// The length is capped at the field size, so a field left full of stale bytes with no terminator
// comes back as a full-size string instead of reading on into the next one.
std::string Field(const ConnectDescriptor& d, size_t offset)
{
    return std::string(reinterpret_cast<const char*>(d.bytes + offset),
                       strnlen(reinterpret_cast<const char*>(d.bytes + offset), kConnectCredentialSize));
}

uint32_t Flags(const ConnectDescriptor& d)
{
    // Copied out bytewise, since the offset into the byte array promises no alignment for a
    // uint32_t.
    uint32_t flags = 0;
    std::memcpy(&flags, d.bytes + kConnectFlagsOffset, sizeof flags);
    return flags;
}

// The limit is 63 bytes per value: 63 is accepted, 64 refused. One bad or empty value refuses
// both, so a good login is not left in the record beside a missing password.
TEST(ConnectCredentialsTest, TheCameraGetsThePasswordNotItsStoredForm)
{
    const std::string long64(64, 'a');
    const std::string long63(63, 'b');
    struct Case
    {
        const char* name;
        std::string login;
        std::string stored;
        bool copied;
        std::string password;
    } cases[] = {
        {"enciphered by the grid", "admin", ProtectCellText("s3cret"), true, "s3cret"},
        {"written by hand", "admin", "plain", true, "plain"},
        {"63 bytes each", long63, ProtectCellText(long63), true, long63},
        {"a 64-byte login", long64, ProtectCellText("s3cret"), false, ""},
        {"a 64-byte password", "admin", ProtectCellText(long64), false, ""},
        {"no password", "admin", "", false, ""},
        {"no login", "", ProtectCellText("s3cret"), false, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ConnectDescriptor d{};
        std::memset(d.bytes + kConnectLoginOffset, 'x', 2 * kConnectCredentialSize); // stale fields
        const uint32_t other = 1;
        std::memcpy(d.bytes + kConnectFlagsOffset, &other, sizeof other);
        EXPECT_EQ(SetConnectCredentials(d, c.login, c.stored), c.copied);
        // An unrelated bit, 1, is set beforehand: success must add 256 to it (257), refusal must
        // leave it alone.
        EXPECT_EQ(Flags(d), c.copied ? 257u : 1u);
        EXPECT_EQ(Field(d, kConnectLoginOffset), c.copied ? c.login : "");
        EXPECT_EQ(Field(d, kConnectPasswordOffset), c.password);
        // Even a 63-byte login must leave the field's last byte zero, over the stale 'x'.
        EXPECT_EQ(d.bytes[kConnectLoginOffset + kConnectCredentialSize - 1], 0);
        EXPECT_EQ(d.bytes[sizeof d.bytes - 1], 0);
    }
}
} // namespace
