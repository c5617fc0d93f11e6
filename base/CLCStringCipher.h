// The pass-phrase string cipher: DES in the three-key, 24-byte-block
// construction of the freely published D3DES routines, with its key drawn
// from a pass phrase, and the cipher text written as lower-case hex.
// Each call keeps its key schedules to itself, so calls may run on any
// number of threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace CryptoPP
{
class BlockTransformation;
}

constexpr size_t kD3desBlockSize = 24;
constexpr size_t kD3desKeySize = 24;

// The default key of the D3DES key derivation: published with the
// algorithm and part of it, so a pass phrase gives the same key everywhere.
extern const uint8_t kD3desDefaultKey[kD3desKeySize];

// Three DES key schedules loaded from one 24-byte key for encryption or
// decryption, and the transform of one 24-byte block with them.
class CLCStringCipher
{
public:
    CLCStringCipher(const uint8_t key[kD3desKeySize], bool encrypt);
    ~CLCStringCipher();
    CLCStringCipher(const CLCStringCipher&) = delete;
    CLCStringCipher& operator=(const CLCStringCipher&) = delete;

    // `in` and `out` may be the same block.
    void TransformBlock(const uint8_t in[kD3desBlockSize], uint8_t out[kD3desBlockSize]) const;

private:
    std::unique_ptr<CryptoPP::BlockTransformation> m_first;
    std::unique_ptr<CryptoPP::BlockTransformation> m_middle;
    std::unique_ptr<CryptoPP::BlockTransformation> m_last;
};

// The key of a pass phrase (null is taken as empty): the default key is
// folded with the phrase 24 characters at a time, and transformed under
// itself at least once.
void D3desMakeKey(const char* passPhrase, uint8_t key[kD3desKeySize]);

// Enciphers (or with `encrypt` false deciphers) `count` bytes under the key
// of the pass phrase: every whole 24-byte block in order, then the rest
// zero-padded to a block. `out` gets count rounded up to 24 bytes.
void D3desProcess(const uint8_t* bytes, size_t count, std::vector<uint8_t>* out, const char* passPhrase,
                  bool encrypt);

// The text's bytes (without the terminator) enciphered under the pass
// phrase, two lower-case hex digits per cipher-text byte; an empty text
// gives an empty result. Returns true.
bool EncryptStringToHex(const char* text, std::string* out, const char* passPhrase);
