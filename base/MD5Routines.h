// The MD5 routines the rest of the program calls by name: a context that
// the caller keeps, and the 32-character lower-case hex form of a digest.
// The digest itself is computed by CLCMD5.
#pragma once

#include "base/CLCMD5.h"

#include <cstddef>
#include <cstdint>

// The caller's MD5 context; all state lives in it, so any number of threads
// may digest at once with their own contexts.
using MD5Context = CLCMD5;

constexpr size_t kMD5DigestSize = 16;
// 32 hex digits and the terminating zero.
constexpr size_t kMD5HexSize = 33;

void MD5Init(MD5Context& context);
void MD5Update(MD5Context& context, const void* bytes, size_t count);
// Writes the 16-byte digest; the context starts over.
void MD5Final(uint8_t digest[kMD5DigestSize], MD5Context& context);
// Each byte as two lower-case hex digits, high nibble first, then a zero.
void MD5DigestToHex(const uint8_t digest[kMD5DigestSize], char out[kMD5HexSize]);
// Hex digest of the text's bytes without the terminator; returns 1.
int MD5HexOfString(const char* text, char out[kMD5HexSize]);
