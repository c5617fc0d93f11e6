// The MD5 core (RFC 1321 block processing and padding) with a state the
// caller may start anywhere and alter between blocks: the export stamp's
// chained digest starts from its own words, re-keys after every picture
// and goes on digesting after a finalisation. With the standard initial
// words it computes plain MD5.
#pragma once

#include <cstddef>
#include <cstdint>

class ExportDigest
{
public:
    static constexpr uint32_t kStandardInit[4] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u};

    explicit ExportDigest(const uint32_t init[4] = kStandardInit) { Init(init); }

    // The state words become `init`, the bit count 0, the block buffer zero.
    void Init(const uint32_t init[4]);
    void Update(const void* data, size_t size);
    // Pads and writes the 16-byte digest. The context is not reset: the
    // first state word becomes 0, the others keep the digest's words, the
    // bit count and buffer keep what the padding left.
    void Final(uint8_t digest[16]);
    // XOR each state word with `mask`; the bit count becomes 0, the buffer
    // keeps its bytes.
    void Rekey(uint32_t mask);

    const uint32_t* State() const { return m_state; }
    uint64_t BitCount() const { return m_bits; }

private:
    void Transform(const uint8_t block[64]);

    uint32_t m_state[4] = {};
    uint64_t m_bits = 0;
    uint8_t m_buffer[64] = {};
};
