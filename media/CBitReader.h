// Big-endian bit reader over a caller's byte buffer. Reads past the end of
// the buffer yield zero bits and never touch memory outside it.
#pragma once

#include <cstddef>
#include <cstdint>

class CBitReader
{
public:
    CBitReader() = default;
    CBitReader(const uint8_t* data, size_t size) { Init(data, size); }

    void Init(const uint8_t* data, size_t size);
    void Reset(const uint8_t* data, size_t size) { Init(data, size); }

    uint8_t ReadUInt8() { return static_cast<uint8_t>(ReadBits(8)); }
    uint16_t ReadUInt16() { return static_cast<uint16_t>(ReadBits(16)); }
    uint32_t ReadUInt32() { return static_cast<uint32_t>(ReadBits(32)); }
    uint32_t ReadBit() { return static_cast<uint32_t>(ReadBits(1)); }
    // Up to 64 bits, most significant first.
    uint64_t ReadBits(int n);
    void SkipBits(uint64_t n);
    void SkipBytes(size_t n);
    // Moves to the start of the next byte unless already at one; false when
    // that lies at or past the end.
    bool NextByte();
    // False when the position is beyond the size.
    bool SeekByte(size_t position);
    // Whole bytes from the byte position; false when fewer remain.
    bool ReadBytes(void* destination, size_t count);
    uint64_t BitsLeft() const;
    size_t BytesLeft() const;

    size_t BytePosition() const { return m_pos; }
    int BitIndex() const { return m_bit; }
    const uint8_t* Data() const { return m_data; }
    size_t Size() const { return m_size; }

private:
    const uint8_t* m_data = nullptr;
    size_t m_size = 0;
    size_t m_pos = 0; // byte position; may pass m_size after skips
    int m_bit = 0;    // 0 is the most significant bit of the byte
};
