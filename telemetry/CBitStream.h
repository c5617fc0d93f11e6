// The byte collector of a compiled command: every byte carries a wildcard
// flag, and bits can be gathered into a partial byte, most significant
// first. A hexadecimal marker makes the next byte completed from bits go
// out as two upper-case hexadecimal characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class CBitStream
{
public:
    struct Item
    {
        uint8_t byte;
        uint8_t wildcard;
    };
    // Bytes held at most; a put that would exceed it fails. Far above any
    // frame a link carries (4096 bytes), low enough that a template can
    // never exhaust memory.
    static constexpr size_t kMaxBytes = 65536;

    virtual ~CBitStream() = default;

    // Appends the low `count` bits of `value`, most significant first (a
    // count above 8 appends that many zero bits); `hex` sets the marker
    // first. False only when the byte limit would be passed.
    virtual bool PutBits(int count, uint32_t value, bool hex);
    // Big-endian; false, appending nothing, while a partial byte is pending.
    virtual bool PutByte(uint32_t value, bool wildcard);
    virtual bool PutWord(uint32_t value, bool wildcard);
    virtual bool PutDWord(uint32_t value, bool wildcard);

    // Empties the bytes and the partial byte; the marker is cleared only
    // once it has been used.
    void Reset();

    const std::vector<Item>& Items() const { return m_items; }
    std::vector<Item>& Items() { return m_items; }
    size_t Size() const { return m_items.size(); }
    int PendingBits() const { return m_bitCount; }
    // The byte values, flags dropped; a pending partial byte is left out.
    std::vector<uint8_t> Bytes() const;

private:
    bool Append(uint8_t byte, bool wildcard);
    void CompleteByte();

    std::vector<Item> m_items;
    int m_bitCount = 0;
    uint8_t m_partial = 0;
    bool m_hexMarker = false;
};
