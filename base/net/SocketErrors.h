// Socket error numbers as the socket devices report them: the classic
// Windows Sockets numbering (10004 and up) that device exceptions of code 9
// carry, and the mapping of this system's errno values onto it.
#pragma once

#include <cstdint>

// The socket error number for an errno value; a value with no counterpart
// is returned unchanged (its text then reads "CANT CONNECT").
uint32_t SocketErrorFromErrno(int error);
