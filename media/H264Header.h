// H.264 NAL units and sequence parameter sets (ITU-T H.264), in Annex B
// form (start codes) or with 4-byte big-endian length prefixes.
#pragma once

#include "media/CBitReader.h"
#include "media/MediaResult.h"

#include <cstddef>
#include <cstdint>
#include <functional>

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

// How the NAL units of one whole picture are delimited.
enum class H264Framing
{
    StartCodes, // 00 00 01 or 00 00 00 01 before each unit
    Lengths,    // a 4-byte big-endian length before each unit (Matroska)
    Neither,    // no reading fits: no unit of it is trusted
};

// Decides how a picture's units are delimited; every walk over a picture's
// units follows it. A picture that begins 00 00 00 01 is in start codes
// (read as lengths its first unit would be one byte long). Otherwise
// lengths that lead exactly to the picture's end decide: a picture in
// lengths whose first unit is 256 to 511 bytes long begins 00 00 01.
// Failing that, a picture that begins 00 00 01 (after any further zero
// bytes) is in start codes. Neither otherwise, so a length running past the
// picture's end is never followed.
H264Framing H264FramingOf(const uint8_t* data, size_t length);

// Calls `visit` with each NAL unit of one picture (from its header byte,
// and its size), in order, as H264FramingOf delimits them, until it
// returns false; empty units are passed over.
void ForEachH264Unit(const uint8_t* data, size_t length, const std::function<bool(const uint8_t*, size_t)>& visit);

// Turns the 4-byte lengths of a picture in lengths (H264FramingOf) into
// 00 00 00 01 start codes in place; any other picture stays as it is.
void LengthPrefixesToStartCodes(uint8_t* data, size_t length);
