// Start-code search over MPEG-1/2/4 and H.264 elementary streams. Every
// function takes the buffer's length and reads only inside it.
#pragma once

#include "media/MediaResult.h"

#include <cstddef>
#include <cstdint>

constexpr size_t kNoStartCode = static_cast<size_t>(-1);

// Number of significant bits: 0 for 0, 1 for 1, 16 for 65535.
int BitLength(uint32_t value);

// Offset of the first 00 00 01 prefix at or after `from` whose code byte
// (the byte behind the 01) lies inside the data; kNoStartCode when none.
// Runs without two zero bytes side by side are passed sixteen bytes at a
// time.
size_t FindStartCode(const uint8_t* data, size_t length, size_t from = 0);
// Like FindStartCode, for the prefix followed by exactly `code`.
size_t FindStartCodeOf(const uint8_t* data, size_t length, uint8_t code, size_t from = 0);

// Offset just behind the first start code 00 00 01 (or 00 00 00 01); 0
// when there is none.
size_t NextStartCodeOffset(const uint8_t* data, size_t length);

// The first user-data block (behind 00 00 01 B2) up to the next start code
// or, without one, up to 4 bytes before the end. S_OK, or E_FAIL when the
// data holds none or is shorter than 5 bytes.
HRESULT FindMpeg4UserData(const uint8_t* data, size_t length, const uint8_t** userData, size_t* count);

// Whether the data is a plain picture (no sequence or layer headers in
// front): for MPEG-2 a picture start before any sequence header; for
// MPEG-4 data that begins with a group or plane start code, or with user
// data followed somewhere by a plane start code.
bool IsPlainPictureData(int codecKind, const uint8_t* data, size_t length);
