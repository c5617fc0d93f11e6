// H.264 NAL units and sequence parameter sets (ITU-T H.264), in Annex B
// form (start codes) or with 4-byte big-endian length prefixes.
#pragma once

#include "media/CBitReader.h"
#include "media/MediaResult.h"

#include <cstddef>
#include <cstdint>

uint32_t ExpGolombUnsigned(CBitReader& reader);
int32_t ExpGolombSigned(CBitReader& reader);

// Picture size from the first sequence parameter set (no cropping): width
// and height in pixels, interlaced when frame_mbs_only_flag is 0. E_FAIL
// when there is no SPS, the SPS is malformed or its id is 32 or more.
HRESULT ParseH264PictureSize(const uint8_t* data, size_t length, int* width, int* height, bool* interlaced);

// The frame period (100 ns) from the timing of the first SPS's video
// usability information: two ticks. E_FAIL when there is no SPS or it
// carries no timing.
HRESULT ParseH264FramePeriod(const uint8_t* data, size_t length, int64_t* framePeriod);

// True when an IDR slice or an SPS comes before any non-IDR slice.
bool IsH264KeyFrame(const uint8_t* data, size_t length);

// Turns 4-byte length prefixes into 00 00 00 01 start codes in place;
// nothing when the data already begins with a start code.
void LengthPrefixesToStartCodes(uint8_t* data, size_t length);
