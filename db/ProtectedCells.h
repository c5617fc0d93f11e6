// The stored forms of the protected cells of the database-driven grids.
//
// Variant 1 keeps a text that the program must be able to read again (a
// camera's stream password): the pass-phrase string cipher's lower-case hex
// under the pass phrase MD5-hex(key constant). The four-character key
// constant is a setting whose default is the program's built-in value, so
// values stored before stay readable; a site may install its own before
// any grid saves.
//
// Variant 2 keeps a password only to compare it: new values are salted
// PBKDF2-HMAC-SHA-256 ("pbkdf2-sha256$<iterations>$<salt hex>$<digest
// hex>"); values stored earlier as the bare 32-digit MD5 hex still compare.
//
// Threads: any; the key constant is guarded by its own lock.
#pragma once

#include <string>
#include <string_view>

// Variant 1: the enciphered form of `text` (empty for an empty text).
std::string ProtectCellText(std::string_view text);
// Variant 1 read back: false when `stored` is not a cipher text of the
// current key constant's form (odd length, not hex, not whole blocks).
bool RevealCellText(std::string_view stored, std::string* text);

// The key constant of variant 1; false (and no change) unless it has four
// characters.
bool SetCellCipherConstant(std::string_view constant4);
std::string CellCipherConstant();
std::string DefaultCellCipherConstant();

// Variant 2: a new salted hash of `password`; "" when no random salt could
// be drawn.
std::string HashCellPassword(std::string_view password);
// True when `password` is the one `stored` was made from, in either form.
bool CellPasswordMatches(std::string_view stored, std::string_view password);

// The iteration count of new variant-2 hashes; stored hashes carry their
// own count, at most kCellHashMaxIterations.
constexpr unsigned kCellHashIterations = 310000;
constexpr unsigned kCellHashMaxIterations = 10000000;
