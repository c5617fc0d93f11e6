// A growable byte buffer that DVD packs and information tables are assembled
// in: big-endian values and the MPEG-2 program-stream fields (time stamps,
// system clock references, rates) appended in their bit layouts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class PacketBuffer
{
public:
    void Reserve(size_t capacity) { m_data.reserve(capacity); }
    void Clear() { m_data.clear(); }
    size_t Size() const { return m_data.size(); }
    const uint8_t* Data() const { return m_data.data(); }
    uint8_t* Data() { return m_data.data(); }

    void Byte(uint32_t v) { m_data.push_back(static_cast<uint8_t>(v)); }
    void Word16(uint32_t v);
    void Word32(uint32_t v);
    void Bytes(const void* data, size_t count);
    void Fill(uint8_t value, size_t count) { m_data.insert(m_data.end(), count, value); }
    // A 33-bit PES time stamp in 5 bytes behind the 4-bit prefix (0010 PTS
    // alone, 0011 PTS before a DTS, 0001 the DTS).
    void TimeStamp(uint32_t prefix, uint64_t ts);
    // A pack header's system clock reference: '01', base and extension with markers.
    void PackScr(uint64_t scr, uint32_t extension);
    // program_mux_rate in 22 bits followed by the marker bits '11'.
    void MuxRate(uint32_t rate);
    // The system header's rate_bound between two marker bits.
    void RateBound(uint32_t rate);
    // A DVD playback time (hours, minutes, seconds, frames as BCD digits).
    void PlaybackTime(const uint8_t bcd[4]) { Bytes(bcd, 4); }
    // Appends `value` until the length is a multiple of `n`.
    void PadTo(size_t n, uint8_t value = 0);
    // Cuts or extends (with zeros) to `n` bytes.
    void Resize(size_t n) { m_data.resize(n, 0); }
    // Replaces the contents with `n` zero bytes: a table laid out by offset.
    void Zeros(size_t n) { m_data.assign(n, 0); }
    // Overwrites at an offset already in the buffer.
    void Put32(size_t offset, uint32_t v);
    void Put16(size_t offset, uint32_t v);

private:
    std::vector<uint8_t> m_data;
};
