// JPEG marker scan.
#include "media/JpegHeader.h"

// Scans byte by byte for marker pairs and gathers their fields in a local copy, so a failed scan
// leaves *info untouched. A repeated marker overwrites the earlier values until all four kinds are
// seen; the restart interval is optional.
bool ParseJpegHeader(const uint8_t* data, size_t length, JpegHeaderInfo* info)
{
    if (!data || length <= 11)
        return false;
    bool soi = false, frame = false, restart = false, scan = false;
    JpegHeaderInfo out;
    // The margin keeps data[i + 11], the farthest byte read below, inside the buffer.
    for (size_t i = 0; i + 11 < length && !(soi && frame && restart && scan); ++i)
    {
        if (data[i] != 0xFF)
            continue;
        switch (data[i + 1])
        {
        case 0xD8:
            soi = true;
            break;
        case 0xC0:
            out.m_heightBlocks = ((data[i + 5] << 8) | data[i + 6]) / 8;
            out.m_widthBlocks = ((data[i + 7] << 8) | data[i + 8]) / 8;
            out.m_is420 = data[i + 11] == 0x22;
            frame = true;
            break;
        case 0xDD:
            out.m_restartInterval = (data[i + 4] << 8) | data[i + 5];
            restart = true;
            break;
        case 0xDA:
            // The length counts its own two bytes: 12 at i = 600 gives 614.
            out.m_scanOffset = i + 2 + data[i + 3];
            scan = true;
            break;
        default:
            break;
        }
    }
    if (!(soi && frame && scan))
        return false;
    *info = out;
    return true;
}
