// Snapshots as the program stores and prints them: a packed device-
// independent bitmap, BITMAPINFOHEADER then bottom-up rows of 24-bit
// B, G, R pixels padded to four bytes, no colour table.
#pragma once

#include <cstddef>
#include <cstdint>

struct AVFrame;
class CFfmpegLoader;

// BITMAPINFOHEADER: 40 bytes, little-endian.
constexpr int32_t kRcvDibHeaderBytes = 40;

// Bytes of one row: (3 * width + 3) & ~3.
int64_t RcvDibStride(int32_t width);
// Header and pixels of a width x height bitmap.
int64_t RcvDibBytes(int32_t width, int32_t height);

enum RcvSnapshotResult : int32_t
{
    RcvSnapshotNoPicture = -1, // nothing to convert (none shown, a gap, no converter)
    RcvSnapshotTooSmall = -2,  // the buffer cannot hold the bitmap
    RcvSnapshotBadArgument = -11,
};

// Converts the picture (at its decoded size) into `buffer` through the
// loader's libswscale. With a null buffer or a size of 0: the size needed.
// Else the bytes written, or a RcvSnapshotResult. Caller's thread; the
// frame is only read.
int32_t RcvPictureToDib(const CFfmpegLoader& loader, const AVFrame* frame, uint8_t* buffer, int32_t size);
