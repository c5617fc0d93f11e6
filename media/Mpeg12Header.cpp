// MPEG-1/2 sequence and picture headers.
#include "media/Mpeg12Header.h"

#include "media/StartCodes.h"
#include "media/StreamFrame.h"

bool MpegFrameRate(int code, int* numerator, int* denominator)
{
    // Indexed by code - 1. The 1001 denominators keep rates such as 30000/1001 (about 29.97)
    // exact, which a whole number could not.
    static const int kRates[8][2] = {{24000, 1001}, {24, 1}, {25, 1},       {30000, 1001},
                                     {30, 1},       {50, 1}, {60000, 1001}, {60, 1}};
    if (code < 1 || code > 8)
        return false;
    *numerator = kRates[code - 1][0];
    *denominator = kRates[code - 1][1];
    return true;
}

bool MpegPictureType(int codingType, int* pictureType)
{
    switch (codingType)
    {
    case 1:
        *pictureType = PictureI;
        return true;
    case 2:
        *pictureType = PictureP;
        return true;
    case 3:
        *pictureType = PictureB;
        return true;
    case 4:
        *pictureType = PictureD;
        return true;
    // The type is written even on failure, so a caller that ignores the result still reads a
    // defined value.
    default:
        *pictureType = PictureP;
        return false;
    }
}

HRESULT ParseMpeg12SequenceHeader(const uint8_t* data, size_t length, int* width, int* height,
                                  int* framePeriodMs)
{
    if (!data || length <= 7)
        return E_FAIL;
    size_t p = FindStartCodeOf(data, length, 0xB3);
    // Eight bytes are the start code and the four bytes read below.
    if (p == kNoStartCode || length - p < 8)
        return E_FAIL;
    // Width and height are 12 bits each and share the middle byte: 2D 02 40 gives 0x2D0 = 720 and
    // 0x240 = 576.
    const uint8_t* h = data + p + 4;
    *width = (h[0] << 4) | (h[1] >> 4);
    *height = ((h[1] & 0x0F) << 8) | h[2];
    int num = 0, den = 0;
    // The period is cut to whole milliseconds: 30000/1001 gives 1001 * 1000 / 30000 = 33.
    if (MpegFrameRate(h[3] & 0x0F, &num, &den))
        *framePeriodMs = num ? den * 1000 / num : 0;
    else
        *framePeriodMs = 40;
    return S_OK;
}

int ParseMpeg12PictureHeader(const uint8_t* data, size_t length, int* pictureType, int* temporalReference)
{
    if (!data || length <= 5)
        return 0;
    size_t p = FindStartCodeOf(data, length, 0x00);
    if (p == kNoStartCode || length - p < 6)
        return 0;
    // The temporal reference is 10 bits, the last two being the top of the second byte; the three
    // bits after them are the coding type. It is already stored when an invalid type makes the
    // function return 0.
    const uint8_t* h = data + p + 4;
    *temporalReference = (h[0] << 2) | (h[1] >> 6);
    if (!MpegPictureType((h[1] >> 3) & 7, pictureType))
        return 0;
    // Only the very start of the data is tested, while the picture header may have been found
    // further on. The length check above covers these four bytes.
    if (data[0] == 0 && data[1] == 0 && data[2] == 1 && data[3] == 0xB3)
        return *pictureType == PictureI ? 1 : 0;
    return 2;
}
