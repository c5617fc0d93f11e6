// MPEG-1/2 sequence header bit fields, most significant bit first.
#include "export/MpegSequenceHeaderWriter.h"

#include <cmath>
#include <cstring>

namespace
{
// Packs the sequence header fields into a caller's buffer bit by bit, most significant bit first.
// Preset fills the fields, a caller may change them, and Write sends them in stream order through
// a local BitWriter, adding two extensions when m_mpeg2 is set. The writer clears each byte as its
// first bit arrives, so the buffer needs no clearing, and it remembers an overflow, so that a
// buffer too small makes Write answer 0.
class BitWriter
{
public:
    BitWriter(uint8_t* out, size_t size) : m_out(out), m_size(size) {}
    void Put(uint32_t value, int bits)
    {
        for (int i = bits - 1; i >= 0; --i)
        {
            if (m_bit == 0)
            {
                if (m_pos >= m_size)
                {
                    m_overflow = true;
                    return;
                }
                m_out[m_pos] = 0;
            }
            if ((value >> i) & 1u)
                m_out[m_pos] |= uint8_t(0x80u >> m_bit);
            if (++m_bit == 8)
            {
                m_bit = 0;
                ++m_pos;
            }
        }
    }
    void Align()
    {
        if (m_bit != 0)
            Put(0, 8 - m_bit);
    }
    void StartCode(uint8_t code)
    {
        Align();
        Put(0x000001, 24);
        Put(code, 8);
    }
    // Counts whole bytes only: without an Align before it, a partly filled last byte is left out.
    size_t Bytes() const { return m_overflow ? 0 : m_pos; }

private:
    uint8_t* m_out;
    size_t m_size;
    size_t m_pos = 0;
    int m_bit = 0;
    bool m_overflow = false;
};
} // namespace

double MpegSequenceHeaderWriter::FrameRateOfCode(int code)
{
    static const double rates[] = {0, 24000.0 / 1001, 24, 25, 30000.0 / 1001, 30, 50, 60000.0 / 1001, 60};
    return code >= 1 && code <= 8 ? rates[code] : 0;
}

// Leaves m_frameRate and m_constrained alone, as Write sets both itself.
void MpegSequenceHeaderWriter::Preset(bool mpeg2, bool pal)
{
    m_mpeg2 = mpeg2;
    m_width = mpeg2 ? 704 : 352;
    m_height = mpeg2 ? (pal ? 576 : 480) : (pal ? 288 : 240);
    m_frameRateCode = pal ? 3 : 4;
    m_aspectRatioCode = mpeg2 ? 2 : 8;
    m_bitRate = mpeg2 ? 5000000 : 1152000;
    m_vbvBufferSize = mpeg2 ? 112 : 20;
    m_videoFormat = mpeg2 ? (pal ? 1 : 2) : 1;
    m_progressive = !mpeg2;
    m_profile = 4;
    m_level = 8;
    m_chromaFormat = 1;
    m_colourPrimaries = m_transfer = m_matrix = 5;
    m_displayWidth = m_width;
    m_displayHeight = m_height;
}

size_t MpegSequenceHeaderWriter::Write(uint8_t* buffer, size_t size)
{
    m_constrained = false;
    m_frameRate = FrameRateOfCode(m_frameRateCode);
    // In units of 400 bits per second, rounded up: 5000000 gives 12500, and 1000001 gives 2501.
    const uint32_t rateValue = uint32_t(std::ceil(m_bitRate * 0.0025));
    BitWriter w(buffer, size);
    w.StartCode(0xB3);
    w.Put(uint32_t(m_width) & 0xFFF, 12);
    w.Put(uint32_t(m_height) & 0xFFF, 12);
    w.Put(uint32_t(m_aspectRatioCode), 4);
    w.Put(uint32_t(m_frameRateCode), 4);
    w.Put(rateValue & 0x3FFFF, 18);
    // Marker bit: a fixed 1 that keeps runs of zeros from imitating a start code.
    w.Put(1, 1);
    w.Put(uint32_t(m_vbvBufferSize) & 0x3FF, 10);
    w.Put(m_constrained ? 1 : 0, 1);
    w.Put(0, 1); // load intra quantiser matrix
    w.Put(0, 1); // load non-intra quantiser matrix
    if (m_mpeg2)
    {
        w.StartCode(0xB5);
        w.Put(1, 4); // sequence extension
        w.Put(uint32_t((m_profile << 4) | m_level) & 0xFF, 8);
        w.Put(m_progressive ? 1 : 0, 1);
        w.Put(uint32_t(m_chromaFormat), 2);
        // Bits 12 and 13 of the size, whose low 12 bits went into the sequence header; 0 for a
        // width of 704.
        w.Put(uint32_t(m_width >> 12) & 3, 2);
        w.Put(uint32_t(m_height >> 12) & 3, 2);
        // Bits 18 to 29 of the rate, 0 for 12500, which fits the 18 bits above.
        w.Put((rateValue >> 18) & 0xFFF, 12);
        w.Put(1, 1);
        w.Put(uint32_t(m_vbvBufferSize >> 10) & 0xFF, 8);
        w.Put(0, 1); // low delay
        w.Put(0, 2); // frame rate extension n
        w.Put(0, 5); // frame rate extension d
        w.StartCode(0xB5);
        w.Put(2, 4); // sequence display extension
        w.Put(uint32_t(m_videoFormat), 3);
        w.Put(1, 1); // colour description follows
        w.Put(uint32_t(m_colourPrimaries), 8);
        w.Put(uint32_t(m_transfer), 8);
        w.Put(uint32_t(m_matrix), 8);
        w.Put(uint32_t(m_displayWidth) & 0x3FFF, 14);
        w.Put(1, 1);
        w.Put(uint32_t(m_displayHeight) & 0x3FFF, 14);
    }
    // The display extension has 61 bits, so this adds 3 zero bits; an MPEG-1 header already ends
    // on a byte.
    w.Align();
    return w.Bytes();
}
