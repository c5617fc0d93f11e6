// Protected values: the "aes256:" form of a value prefixed "plain:" or
// "md5:", made with AES-256-CBC (PKCS padding) under a key that is the
// SHA-256 digest of a 32-byte key constant. The constant is a setting: its
// default is the program's built-in value, so values stored before stay
// comparable; a site may install its own before opening any database.
#pragma once

#include <string>
#include <string_view>

// Value formats of encrypt_aes.
constexpr int kValueFormatPlain = 1; // "plain:" + the value
constexpr int kValueFormatMd5 = 2;   // "md5:" + a digest text the caller made
constexpr int kValueEncoderAes256 = 1;

// The encoder the link installs: a new heap text (delete[]) holding the
// protected form, or null for a null text, an unknown encoder or format.
char* ValueEncoder(const char* text, int format, int encoderId);
// "aes256:" + HexEncode(AesEncrypt(text)).
std::string EncryptAes256(std::string_view text);
std::string AesEncrypt(std::string_view bytes);
std::string HexEncode(std::string_view bytes);      // upper case, no separators
std::string Sha256(std::string_view bytes);          // raw 32-byte digest

// The initialisation vector every value is encrypted from; stored
// protected values depend on it.
extern const unsigned char kValueCipherInitVector[16];

// The key constant (32 bytes). Setting another one rekeys the cipher;
// false when it is not 32 bytes long.
bool SetValueCipherKeyConstant(std::string_view constant32);
std::string DefaultValueCipherKeyConstant();
