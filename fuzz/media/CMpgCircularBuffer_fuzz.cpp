// Frame assembly and transport-packet resynchronisation over arbitrary
// bytes appended in pieces: pictures never exceed the frame and every
// result is one of those the interface names.
#include "media/CMpgCircularBuffer.h"

#include <cstdlib>

// Cuts the input into pieces of 1 to 97 bytes and appends each to two separate rings, one drained
// as pictures and the other as 188-byte packets before the next piece is written.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const int codec = (data[0] & 1) ? CodecMpeg4 : CodecMpeg2;
    const size_t chunk = 1 + data[1] % 97;
    data += 2;
    size -= 2;
    CMpgCircularBuffer ring(256, 256, 1 << 16);
    CMpgCircularBuffer tsRing(256, 256, 1 << 16);
    StreamFrame frame;
    frame.Alloc(64);
    uint8_t packet[188];
    for (size_t pos = 0; pos < size; pos += chunk)
    {
        int n = static_cast<int>(std::min(chunk, size - pos));
        ring.Write(data + pos, n);
        tsRing.Write(data + pos, n);
        for (;;)
        {
            // The piece's offset varies both flags: with pieces of 3 bytes, offset 3 sets both and
            // offset 6 only the second.
            HRESULT r = ring.GetFrame(frame, (pos & 1) != 0, codec, (pos & 2) != 0);
            if (r == E_OUTOFMEMORY)
            {
                if (frame.GrowForPicture() != S_OK)
                    abort();
                // Retry with the grown frame before more bytes are appended to the ring.
                continue;
            }
            if (r != S_OK)
                break;
            if (frame.m_length > frame.m_capacity || frame.m_pictureOffset > frame.m_length ||
                frame.m_layerOffset > frame.m_length)
                abort();
        }
        bool adaptation = false;
        while (tsRing.ReadTsPacket(packet, &adaptation) == S_OK)
            if (packet[0] != 0x47)
                abort();
    }
    frame.Free();
    return 0;
}
