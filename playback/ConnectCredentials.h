// The login of a live source as the connection record carries it. The
// source's password is kept in T_SOURCE in the settings grid's enciphered
// form; the camera must get the password itself, so it is deciphered here
// and never copied in the stored form. Main thread.
#pragma once

#include "playback/RxCommands.h"

#include <string_view>

// Connection-record fields (little-endian 32-bit flags, zero-terminated
// texts of 64 bytes each).
constexpr size_t kConnectFlagsOffset = 12;
constexpr size_t kConnectLoginOffset = 604;
constexpr size_t kConnectPasswordOffset = 668;
constexpr size_t kConnectCredentialSize = 64;
constexpr uint32_t kConnectHasCredentials = 256;
static_assert(kConnectPasswordOffset + kConnectCredentialSize == sizeof(ConnectDescriptor),
              "password ends the record");

// Puts `login` and the password of `storedPassword` (STREAM_LOGIN and
// STREAM_PASSWD) into the record with the credentials flag, when both are
// non-empty and each is shorter than 64 bytes; otherwise both fields are
// cleared and the flag is off. A stored value that is not the enciphered
// form (written by hand) is taken as the password itself. True when the
// credentials were copied.
bool SetConnectCredentials(ConnectDescriptor& descriptor, std::string_view login,
                           std::string_view storedPassword);
