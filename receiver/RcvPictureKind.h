// Whether a compressed picture is one no other picture refers to, read from
// its own bytes: H.264 (start-code framed) whose slices all have
// nal_ref_idc 0, MPEG-4 Part 2 whose VOPs are all B-VOPs, MPEG-1/2 B
// pictures. A seek decodes on from a key picture to its target and passes
// over such pictures that show before the target: nothing else needs them.
// Any doubt (no slice or picture header found, another codec) answers false.
#pragma once

#include <cstddef>
#include <cstdint>

enum class RcvPictureCodec
{
    Other,
    H264,   // Annex B: start codes before each NAL unit
    Mpeg4,  // MPEG-4 Part 2 (VOPs)
    Mpeg12, // MPEG-1 and MPEG-2 video
};

bool RcvIsNonReferencePicture(RcvPictureCodec codec, const uint8_t* data, size_t size);
