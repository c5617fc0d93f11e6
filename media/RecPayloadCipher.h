// Protection of ".rec" record payloads: the loop store's keyed scrambler
// and AES-128-CBC under the MD5 digest of a password with an all-zero
// initialisation vector. Both are the recorders' stored format, kept for
// compatibility; neither is a modern protection of the data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

constexpr size_t kRecKeyBytes = 16;
constexpr size_t kRecScrambleTableBytes = 512;

// The loop store's scrambler: each whole little-endian 32-bit word i is
// XORed with the key and table word (i mod 128), each tail byte at offset p
// with table byte (p mod 512) and the key's low byte. Applying it twice
// with the same key restores the data. The table must stay identical to
// the loop store's, which scrambles sectors the same way.
void RecScramble(uint32_t key, void* buffer, size_t length);
// Byte k (0..511) of the scramble table.
uint8_t RecScrambleTableByte(size_t k);

// The 16-byte key of a password: MD5 of its bytes (of no bytes when empty).
void RecPasswordKey(std::string_view password, uint8_t key[kRecKeyBytes]);

// AES-128-CBC in place, all-zero IV, no padding. Only whole 16-byte blocks
// are transformed; a tail shorter than a block is left as it is (the
// payloads are multiples of 16 bytes). False when the cipher failed.
bool RecEncrypt(const uint8_t key[kRecKeyBytes], uint8_t* data, size_t length);
bool RecDecrypt(const uint8_t key[kRecKeyBytes], uint8_t* data, size_t length);
