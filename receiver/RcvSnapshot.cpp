#include "receiver/RcvSnapshot.h"

#include "media/CFfmpegLoader.h"

#include <cstring>
#include <limits>
#include <vector>

namespace
{
void PutU16(uint8_t* at, uint32_t value)
{
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

void PutU32(uint8_t* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// BITMAPINFOHEADER {40, w, +h (bottom-up), 1 plane, 24 bits, BI_RGB,
// image bytes, 0 pixels per metre x and y, 0 colours used and important}.
void WriteHeader(uint8_t* out, int32_t width, int32_t height, uint32_t imageBytes)
{
    std::memset(out, 0, kRcvDibHeaderBytes);
    PutU32(out + 0, kRcvDibHeaderBytes);
    PutU32(out + 4, static_cast<uint32_t>(width));
    PutU32(out + 8, static_cast<uint32_t>(height));
    PutU16(out + 12, 1);
    PutU16(out + 14, 24);
    PutU32(out + 16, 0); // BI_RGB
    PutU32(out + 20, imageBytes);
}

struct ScaleContextFree
{
    const FfmpegApi* api;
    SwsContext* context;
    ~ScaleContextFree()
    {
        if (context != nullptr)
            api->sws_freeContext(context);
    }
};
} // namespace

int64_t RcvDibStride(int32_t width)
{
    return (3 * static_cast<int64_t>(width) + 3) & ~static_cast<int64_t>(3);
}

int64_t RcvDibBytes(int32_t width, int32_t height)
{
    return kRcvDibHeaderBytes + RcvDibStride(width) * height;
}

int32_t RcvPictureToDib(const CFfmpegLoader& loader, const AVFrame* frame, uint8_t* buffer, int32_t size)
{
    if (size < 0)
        return RcvSnapshotBadArgument;
    if (frame == nullptr || frame->width <= 0 || frame->height <= 0 || frame->format < 0)
        return RcvSnapshotNoPicture;
    const int64_t needed = RcvDibBytes(frame->width, frame->height);
    // The answer is a 32-bit count; a picture beyond it cannot be taken.
    if (needed > std::numeric_limits<int32_t>::max())
        return RcvSnapshotTooSmall;
    if (buffer == nullptr || size == 0)
        return static_cast<int32_t>(needed);
    if (size < needed)
        return RcvSnapshotTooSmall;
    if (!loader.IsLoaded())
        return RcvSnapshotNoPicture;

    const FfmpegApi& api = loader.Api();
    // Same size, so only the pixel format changes; bicubic matches what
    // ffmpeg's own conversion filter uses.
    ScaleContextFree scale{&api, api.sws_getContext(frame->width, frame->height,
                                                    static_cast<AVPixelFormat>(frame->format), frame->width,
                                                    frame->height, AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr,
                                                    nullptr, nullptr)};
    if (scale.context == nullptr)
        return RcvSnapshotNoPicture;
    const int64_t stride = RcvDibStride(frame->width);
    const uint32_t imageBytes = static_cast<uint32_t>(stride * frame->height);
    WriteHeader(buffer, frame->width, frame->height, imageBytes);
    // libswscale writes whole vector widths past a row's end, so it fills
    // a scratch image with room to spare, whose rows are then copied
    // bottom-up with zero padding.
    const int64_t used = 3 * static_cast<int64_t>(frame->width);
    const int64_t scratchStride = (used + 63) & ~static_cast<int64_t>(63);
    std::vector<uint8_t> scratch(static_cast<size_t>(scratchStride * frame->height + 64));
    uint8_t* planes[4] = {scratch.data(), nullptr, nullptr, nullptr};
    int strides[4] = {static_cast<int>(scratchStride), 0, 0, 0};
    const int rows =
        api.sws_scale(scale.context, frame->data, frame->linesize, 0, frame->height, planes, strides);
    if (rows != frame->height)
        return RcvSnapshotNoPicture;
    uint8_t* pixels = buffer + kRcvDibHeaderBytes;
    for (int32_t row = 0; row < frame->height; ++row)
    {
        uint8_t* line = pixels + static_cast<int64_t>(frame->height - 1 - row) * stride;
        std::memcpy(line, scratch.data() + row * scratchStride, static_cast<size_t>(used));
        std::memset(line + used, 0, static_cast<size_t>(stride - used));
    }
    return static_cast<int32_t>(needed);
}
