// One compressed picture (or audio or data block) with its properties: the
// record every reader fills and every exporter consumes. The record is
// plain data; its owner allocates the bytes with Alloc and releases them
// with Free (copies of the record share the bytes and own nothing).
#pragma once

#include "media/MediaResult.h"

#include <cstddef>
#include <cstdint>

// Codec of a stream, as the readers and the Matroska track numbers name it.
enum CodecKind : int32_t
{
    CodecNone = 0,
    CodecMpeg1 = 1,
    CodecMpeg2 = 2,
    CodecMpeg4 = 4,
    CodecMjpeg = 5,
    CodecH264 = 6,
    CodecAudio1 = 100,
    CodecAudio2 = 101,
    CodecCustomData = 200,
};

// Picture types as the frames carry them.
enum PictureType : int32_t
{
    PictureD = 0, // MPEG-1 D picture
    PictureI = 1, // also the H.264 key picture and every Motion JPEG picture
    PictureP = 2, // also every other H.264 picture
    PictureB = 3,
};

enum FrameKind : int32_t
{
    FrameKey = 1, // starts a decodable group
    FrameOther = 2,
};

constexpr int32_t kTemporalReferenceUnset = static_cast<int32_t>(0x80000000u);

// The biggest work frame the readers grow to: they double a frame that is
// too small while the doubled capacity stays below this.
constexpr uint32_t kFrameGrowthLimit = 1999999;

// Video object layer header of an MPEG-4 stream, as parsed.
struct Mpeg4VolInfo
{
    int32_t m_width = 0;                   // 13 bits
    int32_t m_height = 0;                  // 13 bits
    int32_t m_timeIncrementResolution = 0; // 16 bits
    bool m_quantType = false;
    int64_t m_bitRate = 0; // bits per second, 0 without VBV parameters
    bool m_interlaced = false;
};

// The part of an MPEG-4 video object plane header the readers use.
struct Mpeg4VopInfo
{
    int32_t m_timeIncrement = 0;
    int32_t m_pictureType = 0; // 1 I, 2 P, 3 B
};

struct StreamFrame
{
    uint8_t* m_data = nullptr; // owned by whoever called Alloc
    uint32_t m_length = 0;     // bytes of the picture in m_data
    uint32_t m_capacity = 0;   // bytes allocated at m_data
    int32_t m_pictureType = 0; // PictureType
    int32_t m_width = 0;
    int32_t m_height = 0;
    uint8_t m_interlaced = 0;
    int64_t m_duration = 0; // 100 ns
    int64_t m_time = 0;     // 100 ns since 1601-01-01 UTC
    int32_t m_frameKind = FrameKey;
    int32_t m_codecKind = CodecNone;
    uint32_t m_pictureOffset = 0; // MPEG-4 plane start code; MPEG-1/2 key frames: picture header
    uint32_t m_layerOffset = 0;   // MPEG-4 layer start code in a key frame, else 0
    uint32_t m_trackNumber = 0;   // Matroska track number (16-bit value)
    int32_t m_temporalReference = kTemporalReferenceUnset;

    // Every field 0 except the frame kind (key) and the temporal reference
    // (unset); the data pointer is dropped without freeing.
    void Reset();
    // Reset, then allocate `capacity` bytes: S_OK or E_OUTOFMEMORY (then
    // the capacity is 0).
    HRESULT Alloc(uint32_t capacity);
    // Frees the data; length and capacity become 0.
    void Free();
    // Replaces the data by a block of `capacity` bytes without keeping the
    // bytes, leaving the other fields alone: S_OK or E_OUTOFMEMORY (the
    // frame then keeps its old block).
    HRESULT Regrow(uint32_t capacity);
    // Doubles the capacity for a picture that did not fit, while the doubled
    // size stays below kFrameGrowthLimit: S_OK when the frame grew,
    // E_OUTOFMEMORY when it may not grow further or the allocation failed.
    HRESULT GrowForPicture();

    // E_FAIL for MPEG-2 frames; else the video object layer at the layer
    // offset.
    HRESULT ParseVol(Mpeg4VolInfo& info) const;
    // E_FAIL for MPEG-2 frames; else the plane header at the picture offset.
    HRESULT GetVopTimeIncrement(int bitCount, Mpeg4VopInfo& info) const;
    // MPEG-4 frames only: the offset of the first 00 00 01 B6 becomes the
    // picture offset; E_FAIL when there is none.
    HRESULT FindVopStart();
};

// MPEG-2 frames only (else E_FAIL): the sequence header in the frame.
HRESULT ParseMpegSequenceHeader(const StreamFrame& frame, int* width, int* height, int* framePeriodMs);
