// Conversions of the recorders' audio blocks.
#include "receiver/RcvAudio.h"

void RcvPcmToMono(const uint8_t* data, size_t length, int channels, std::vector<int16_t>* mono)
{
    mono->clear();
    // A count below 1 is read as mono, which also keeps the divisions below from dividing by zero.
    if (channels < 1)
        channels = 1;
    const size_t frameBytes = 2 * static_cast<size_t>(channels);
    const size_t frames = length / frameBytes;
    mono->reserve(frames);
    for (size_t i = 0; i < frames; ++i)
    {
        int32_t sum = 0;
        for (int c = 0; c < channels; ++c)
        {
            const uint8_t* p = data + i * frameBytes + 2 * static_cast<size_t>(c);
            // The cast to a signed 16-bit value restores the sign: bytes FF FF add -1, not 65535.
            sum += static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
        }
        // The mean of 16-bit samples fits 16 bits again; the division drops the fraction towards
        // zero, so -3 over two channels gives -1.
        mono->push_back(static_cast<int16_t>(sum / channels));
    }
}

void RcvMulawToPcm(const uint8_t* data, size_t length, std::vector<int16_t>* samples)
{
    samples->resize(length);
    for (size_t i = 0; i < length; ++i)
    {
        // ITU-T G.711: the byte is stored inverted; sign, 3-bit exponent,
        // 4-bit mantissa, with a bias of 0x84.
        const uint8_t u = static_cast<uint8_t>(~data[i]);
        const int exponent = (u >> 4) & 0x07;
        const int mantissa = u & 0x0F;
        // Byte 0x00 inverts to 0xFF: exponent 7, mantissa 15, (120 + 132) << 7 less 132 is 32124,
        // stored as -32124. Byte 0xFF gives 0.
        const int magnitude = (((mantissa << 3) + 0x84) << exponent) - 0x84;
        (*samples)[i] = static_cast<int16_t>((u & 0x80) ? -magnitude : magnitude);
    }
}
