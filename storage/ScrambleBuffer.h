// Keyed exclusive-or scrambling of loop sectors and ".rec" image blocks.
// The same call with the same key restores the data.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kScrambleTableBytes = 512;

// Transforms `length` bytes in place: each whole little-endian 32-bit word i
// is XORed with the key and table word (i mod 128); each tail byte at
// offset p with table byte (p mod 512) and the key's low byte. The table
// always starts at the beginning of the buffer, so a run of sectors is
// scrambled one call per sector with that sector's key. Returns the number
// of tail bytes processed.
int ScrambleBuffer(uint32_t key, void* buffer, size_t length);

// Byte k (0..511) of the scramble table, for tools that must agree with it.
uint8_t ScrambleTableByte(size_t k);
