// MPEG-1 and MPEG-2 video sequence and picture headers (ISO/IEC 11172-2,
// 13818-2).
#pragma once

#include "media/MediaResult.h"

#include <cstddef>
#include <cstdint>

// frame_rate_code to a rate: codes 1 to 8; false for 0 and 9 to 15.
bool MpegFrameRate(int code, int* numerator, int* denominator);
// picture_coding_type to a picture type: 1 I, 2 P, 3 B, 4 D (0); anything
// else gives P and false.
bool MpegPictureType(int codingType, int* pictureType);

// The first sequence header (00 00 01 B3): width, height and the frame
// period in ms (40 for an invalid rate code). E_FAIL when there is none.
HRESULT ParseMpeg12SequenceHeader(const uint8_t* data, size_t length, int* width, int* height,
                                  int* framePeriodMs);

// The first picture header (00 00 01 00): temporal reference and type.
// 0 when none is found or its type is invalid; data that begins with a
// sequence header gives 1 for an I picture, else 0; other data gives 2.
int ParseMpeg12PictureHeader(const uint8_t* data, size_t length, int* pictureType, int* temporalReference);
