/*
 * Turns a decoded picture into a frame the sink accepts. Fill chooses the route: it passes the
 * decoder's planes on untouched where it can, and otherwise scales into a buffer the holder owns,
 * as RGB composed for the target or as 4:2:0 at the picture's own size. The RGB route asks Place
 * which part of the picture lands where, crops and scales that part, then paints the rest black.
 * The scaling contexts and helper buffers are kept between calls and changed without a lock here,
 * so calls on one converter must not overlap.
 */
#include "receiver/RcvConvert.h"

#include "media/CFfmpegLoader.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// At this limit a row takes 65536 bytes and the whole buffer about 1 GiB. Fill tests the target
// against it before the RGB route computes any size.
constexpr int32_t kMaxTargetSide = 16384;
} // namespace

// The shifts turn a luma position into a chroma one: with shiftX 1, luma column 480 is chroma
// column 240. The J formats share the layout of their plain twins and differ in colour range only.
// On false the outputs are left as they were.
bool RcvPlanarLayout(int format, int* shiftX, int* shiftY, int* planes)
{
    switch (format)
    {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
        *shiftX = 1, *shiftY = 1, *planes = 3;
        return true;
    case AV_PIX_FMT_YUV422P:
    case AV_PIX_FMT_YUVJ422P:
        *shiftX = 1, *shiftY = 0, *planes = 3;
        return true;
    case AV_PIX_FMT_YUV444P:
    case AV_PIX_FMT_YUVJ444P:
        *shiftX = 0, *shiftY = 0, *planes = 3;
        return true;
    case AV_PIX_FMT_GRAY8:
        *shiftX = 0, *shiftY = 0, *planes = 1;
        return true;
    default:
        return false;
    }
}

CRcvConverter::~CRcvConverter()
{
    // The contexts can only be freed through the library that made them, hence the check that it
    // is still loaded. Either may be null if its route was never taken, which sws_freeContext
    // accepts.
    if (m_loader != nullptr && m_loader->IsLoaded())
    {
        m_loader->Api().sws_freeContext(m_rgb);
        m_loader->Api().sws_freeContext(m_yuv);
    }
}

CRcvConverter::Placement CRcvConverter::Place(int32_t width, int32_t height, int32_t sarNum, int32_t sarDen,
                                              int32_t targetW, int32_t targetH,
                                              const RcvDisplaySettings& settings, double pixelRatio)
{
    Placement p;
    // Written as a negation so that NaN falls back to 1.0 too, along with zero and negative
    // ratios.
    if (!(pixelRatio > 0) || !std::isfinite(pixelRatio))
        pixelRatio = 1.0;
    if (width <= 0 || height <= 0 || targetW <= 0 || targetH <= 0)
        return p;
    // Without a usable aspect ratio the pixels count as square. With 16:11, a picture 704 wide is
    // shown as 1024 wide.
    double sar = sarNum > 0 && sarDen > 0 ? static_cast<double>(sarNum) / sarDen : 1.0;
    double shownW = width * sar;
    double fitW = targetW, fitH = targetH;
    if ((settings.m_optFlags & PEMO_OPT_KEEP_ASPECT) != 0)
    {
        // The smaller scale makes both sides fit. 1920x1080 in a 1000x1000 target gives 1000/1920,
        // so the fitted size is 1000 x 562.5 and fitY below becomes 218.75.
        double scale = std::min(targetW / shownW, static_cast<double>(targetH) / height);
        fitW = shownW * scale;
        fitH = height * scale;
    }
    double fitX = (targetW - fitW) / 2, fitY = (targetH - fitH) / 2;
    // The fitted picture scaled to a zoomed canvas, shown from (-ox, -oy)
    // inside the fitted rectangle.
    double zoom = std::clamp(settings.m_zoom, 1.0, 16.0);
    double canvasW = fitW * zoom, canvasH = fitH * zoom;
    // Offsets are scaled by the pixel ratio to match the target's pixels. Positive ones count as
    // 0, so the canvas never starts right of or below the fitted rectangle's corner.
    double canvasX = fitX + std::min(settings.m_offX, 0) * pixelRatio;
    double canvasY = fitY + std::min(settings.m_offY, 0) * pixelRatio;
    double x0 = std::max(fitX, canvasX), y0 = std::max(fitY, canvasY);
    double x1 = std::min(fitX + fitW, canvasX + canvasW), y1 = std::min(fitY + fitH, canvasY + canvasH);
    // The edges are rounded, not the size, so the rectangle cannot stick out of the target through
    // rounding: 218.75 and 781.25 become 219 and 781, a height of 562.
    p.m_dstX = static_cast<int32_t>(std::lround(x0));
    p.m_dstY = static_cast<int32_t>(std::lround(y0));
    p.m_dstW = static_cast<int32_t>(std::lround(x1)) - p.m_dstX;
    p.m_dstH = static_cast<int32_t>(std::lround(y1)) - p.m_dstY;
    // An offset that pushes the canvas out of the fitted rectangle leaves nothing to show, and the
    // empty placement makes the caller paint black only.
    if (p.m_dstW <= 0 || p.m_dstH <= 0)
        return Placement{};
    // Maps the visible edges back to picture pixels, rounding outwards so that partly shown pixels
    // are included. With a width of 1920, a canvas 2000 wide at -500 and a fitted width of 1000,
    // columns 480 to 1440 are taken. The clamps keep at least one pixel and stay inside the
    // picture.
    p.m_srcX = std::clamp(static_cast<int32_t>(std::floor((x0 - canvasX) / canvasW * width)), 0, width - 1);
    p.m_srcY = std::clamp(static_cast<int32_t>(std::floor((y0 - canvasY) / canvasH * height)), 0, height - 1);
    int32_t srcX1 =
        std::clamp(static_cast<int32_t>(std::ceil((x1 - canvasX) / canvasW * width)), p.m_srcX + 1, width);
    int32_t srcY1 =
        std::clamp(static_cast<int32_t>(std::ceil((y1 - canvasY) / canvasH * height)), p.m_srcY + 1, height);
    p.m_srcW = srcX1 - p.m_srcX;
    p.m_srcH = srcY1 - p.m_srcY;
    return p;
}

void CRcvConverter::Fill(RcvSinkFrame* holder, const RcvPicturePtr& picture,
                         const RcvDecoderIfc::StreamDetails& details, uint32_t acceptedFormats,
                         const PemoTarget* target, const RcvDisplaySettings& settings)
{
    PemoFrame& f = holder->m_frame;
    f.view.zoom = settings.m_zoom;
    f.view.off_x = settings.m_offX;
    f.view.off_y = settings.m_offY;
    f.view.keep_aspect = (settings.m_optFlags & PEMO_OPT_KEEP_ASPECT) != 0 ? 1 : 0;
    f.view.sar_num = details.m_sarNum;
    f.view.sar_den = details.m_sarDen;
    const AVFrame* av = picture->m_frame;
    // With no decoded frame the sink still gets a format and the stream's size, but no planes are
    // set.
    if (av == nullptr)
    {
        f.pixel_format = (acceptedFormats & PEMO_PIX_NATIVE) != 0 ? PEMO_PIX_NATIVE : PEMO_PIX_I420;
        f.av_pix_fmt = AV_PIX_FMT_NONE;
        f.width = details.m_width;
        f.height = details.m_height;
        return;
    }
    // The frame's own aspect ratio, when valid, wins over the stream's. It must be set before the
    // RGB route below, which reads it back from the view.
    if (av->sample_aspect_ratio.num > 0 && av->sample_aspect_ratio.den > 0)
    {
        f.view.sar_num = av->sample_aspect_ratio.num;
        f.view.sar_den = av->sample_aspect_ratio.den;
    }
    f.color_range = static_cast<uint32_t>(av->color_range);
    f.color_matrix = static_cast<uint32_t>(av->colorspace);
    bool canConvert = m_loader != nullptr && m_loader->IsLoaded();
    if ((acceptedFormats & PEMO_PIX_NATIVE) == 0 && canConvert)
    {
        // RGB comes first when accepted. If it has no usable target or fails, the 4:2:0 route
        // below is still tried.
        if ((acceptedFormats & PEMO_PIX_RGB32) != 0 && target != nullptr && target->width > 0 &&
            target->height > 0 && target->width <= kMaxTargetSide && target->height <= kMaxTargetSide &&
            ToRgb32(holder, *av, f.view.sar_num, f.view.sar_den, *target, settings))
            return;
        // A picture already in 4:2:0 needs no conversion; its planes are handed on below without a
        // copy.
        bool planar420 = av->format == AV_PIX_FMT_YUV420P || av->format == AV_PIX_FMT_YUVJ420P;
        if (!planar420 && ToI420(holder, *av))
            return;
    }
    bool planar420 = av->format == AV_PIX_FMT_YUV420P || av->format == AV_PIX_FMT_YUVJ420P;
    f.pixel_format = (acceptedFormats & PEMO_PIX_NATIVE) != 0 || !planar420 ? PEMO_PIX_NATIVE : PEMO_PIX_I420;
    f.width = av->width;
    f.height = av->height;
    f.av_pix_fmt = av->format;
    for (int i = 0; i < 4; ++i)
    {
        f.planes[i] = av->data[i];
        f.strides[i] = av->linesize[i];
    }
    // The planes point into the decoder's picture, so the holder keeps it along with them.
    // Converted frames return earlier, as their planes lie in the holder's own pixels.
    holder->m_picture = picture;
}

bool CRcvConverter::ToI420(RcvSinkFrame* holder, const AVFrame& av)
{
    const FfmpegApi& api = m_loader->Api();
    // Reuses the context while size and format stay the same, and otherwise frees it and makes
    // another. The result must be stored even when null, because the old pointer is no longer
    // valid then.
    m_yuv =
        api.sws_getCachedContext(m_yuv, av.width, av.height, static_cast<AVPixelFormat>(av.format), av.width,
                                 av.height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (m_yuv == nullptr)
        return false;
    // Strides are rounded up to multiples of 32, and odd sizes round the chroma up: a width of
    // 1918 gives 1920 for luma and 960 for chroma, and a height of 481 gives 241 chroma rows.
    int32_t lumaStride = (av.width + 31) & ~31;
    int32_t chromaStride = ((av.width + 1) / 2 + 31) & ~31;
    int32_t chromaHeight = (av.height + 1) / 2;
    holder->m_pixels.assign(static_cast<size_t>(lumaStride) * av.height +
                                2 * static_cast<size_t>(chromaStride) * chromaHeight + 64,
                            0);
    uint8_t* base = holder->m_pixels.data();
    // The planes lie one after the other in a single buffer, luma, then U, then V, so they stay
    // valid only until the holder's pixels are resized.
    uint8_t* planes[4] = {base, base + static_cast<size_t>(lumaStride) * av.height,
                          base + static_cast<size_t>(lumaStride) * av.height +
                              static_cast<size_t>(chromaStride) * chromaHeight,
                          nullptr};
    int strides[4] = {lumaStride, chromaStride, chromaStride, 0};
    api.sws_scale(m_yuv, av.data, av.linesize, 0, av.height, planes, strides);
    PemoFrame& f = holder->m_frame;
    f.pixel_format = PEMO_PIX_I420;
    f.av_pix_fmt = AV_PIX_FMT_YUV420P;
    f.width = av.width;
    f.height = av.height;
    for (int i = 0; i < 4; ++i)
    {
        f.planes[i] = planes[i];
        f.strides[i] = strides[i];
    }
    return true;
}

bool CRcvConverter::ToRgb32(RcvSinkFrame* holder, const AVFrame& av, int32_t sarNum, int32_t sarDen,
                            const PemoTarget& target, const RcvDisplaySettings& settings)
{
    const FfmpegApi& api = m_loader->Api();
    // A format that cannot be cropped in place goes through 4:2:0 first.
    const AVFrame* source = &av;
    AVFrame planar;
    // Owns the 4:2:0 pixels that `planar` points into, so it has to live until the scaling below
    // is done.
    RcvSinkFrame scratch;
    int shiftX = 0, shiftY = 0, planes = 0;
    if (!RcvPlanarLayout(av.format, &shiftX, &shiftY, &planes))
    {
        if (!ToI420(&scratch, av))
            return false;
        // Only a description of the scratch planes for the code below. It owns nothing and must
        // not be unreferenced or freed as a frame.
        std::memset(&planar, 0, sizeof planar);
        planar.width = av.width;
        planar.height = av.height;
        planar.format = AV_PIX_FMT_YUV420P;
        for (int i = 0; i < 3; ++i)
        {
            planar.data[i] = const_cast<uint8_t*>(scratch.m_frame.planes[i]);
            planar.linesize[i] = scratch.m_frame.strides[i];
        }
        source = &planar;
        RcvPlanarLayout(AV_PIX_FMT_YUV420P, &shiftX, &shiftY, &planes);
    }
    Placement p = Place(source->width, source->height, sarNum, sarDen, target.width, target.height, settings,
                        target.device_pixel_ratio);
    const size_t stride = static_cast<size_t>(target.width) * 4;
    const size_t rowBytes = static_cast<size_t>(std::max(p.m_dstW, 0)) * 4;
    // libswscale may write a few pixels past a row's end. A picture as wide
    // as the target is scaled straight into place when its rows are laid
    // out as in a buffer of libswscale's own (the same stride, 64-byte
    // multiples): what runs past a row lands in the next one, written
    // after it, or in the letterbox, painted after; the slack at the end
    // takes the last row's. Any other is scaled into rows of its own and
    // copied into place.
    const bool inPlace = p.m_dstW > 0 && p.m_dstX == 0 && p.m_dstW == target.width && stride % 64 == 0;
    RcvTakePixelBuffer(holder, stride * (static_cast<size_t>(target.height) + 1) + 64);
    uint8_t* pixels = holder->m_pixels.data();
    if (p.m_dstW > 0 && p.m_dstH > 0)
    {
        // Crop on chroma sample boundaries.
        int32_t alignX = 1 << shiftX, alignY = 1 << shiftY;
        // Moving the start back to a chroma boundary widens the crop by the same amount, so its
        // far edge stays put: with 4:2:0, a start of 481 becomes 480 and the width grows by one.
        int32_t srcX = p.m_srcX & ~(alignX - 1);
        int32_t srcY = p.m_srcY & ~(alignY - 1);
        int32_t srcW = p.m_srcX + p.m_srcW - srcX;
        int32_t srcH = p.m_srcY + p.m_srcH - srcY;
        const uint8_t* srcPlanes[4] = {};
        int srcStrides[4] = {};
        for (int i = 0; i < planes; ++i)
        {
            // Plane 0 is luma at full resolution; only the chroma planes use the shifts.
            int sx = i == 0 ? 0 : shiftX, sy = i == 0 ? 0 : shiftY;
            srcPlanes[i] =
                source->data[i] + static_cast<ptrdiff_t>(srcY >> sy) * source->linesize[i] + (srcX >> sx);
            srcStrides[i] = source->linesize[i];
        }
        m_rgb =
            api.sws_getCachedContext(m_rgb, srcW, srcH, static_cast<AVPixelFormat>(source->format), p.m_dstW,
                                     p.m_dstH, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
        // The holder's frame is not described until the end, so after this return Fill can still
        // take another route with it.
        if (m_rgb == nullptr)
            return false;
        if (inPlace)
        {
            uint8_t* dst[4] = {pixels + static_cast<size_t>(p.m_dstY) * stride, nullptr, nullptr, nullptr};
            int dstStrides[4] = {static_cast<int>(stride), 0, 0, 0};
            api.sws_scale(m_rgb, srcPlanes, srcStrides, 0, srcH, dst, dstStrides);
        }
        else
        {
            // For 1000 pixels the 4000 bytes become a stride of 4032. The extra row and 64 bytes
            // take what is written past the last row.
            const size_t scratchStride = (rowBytes + 63) & ~size_t{63};
            m_scratch.resize(scratchStride * (static_cast<size_t>(p.m_dstH) + 1) + 64);
            uint8_t* dst[4] = {m_scratch.data(), nullptr, nullptr, nullptr};
            int dstStrides[4] = {static_cast<int>(scratchStride), 0, 0, 0};
            api.sws_scale(m_rgb, srcPlanes, srcStrides, 0, srcH, dst, dstStrides);
            // Copies just the picture's bytes of each row, which leaves any overrun behind in the
            // scratch buffer.
            for (int32_t y = 0; y < p.m_dstH; ++y)
                std::memcpy(pixels + static_cast<size_t>(p.m_dstY + y) * stride + static_cast<size_t>(p.m_dstX) * 4,
                            m_scratch.data() + static_cast<size_t>(y) * scratchStride, rowBytes);
        }
    }
    else
    {
        p = Placement{};
    }
    // Letterbox and the uncovered canvas are opaque black: 0xff000000.
    if (m_black.size() < stride)
    {
        // The row only ever grows, so a narrower target later uses the front part of it.
        m_black.resize(stride);
        const uint32_t black = 0xff000000u;
        for (size_t i = 0; i < stride; i += 4)
            std::memcpy(&m_black[i], &black, 4);
    }
    // The widths of the side bars in bytes. A picture 562 wide at column 219 of a 1000 wide target
    // has 876 on the left, 2248 of picture and 876 on the right.
    const size_t left = static_cast<size_t>(p.m_dstX) * 4;
    const size_t right = stride - left - rowBytes;
    // Has to run after the scaling, and must cover each pixel outside the picture, since nothing
    // here clears the buffer first.
    for (int32_t y = 0; y < target.height; ++y)
    {
        uint8_t* row = pixels + static_cast<size_t>(y) * stride;
        if (y < p.m_dstY || y >= p.m_dstY + p.m_dstH)
        {
            std::memcpy(row, m_black.data(), stride);
            continue;
        }
        if (left > 0)
            std::memcpy(row, m_black.data(), left);
        if (right > 0)
            std::memcpy(row + left + rowBytes, m_black.data(), right);
    }
    PemoFrame& f = holder->m_frame;
    f.pixel_format = PEMO_PIX_RGB32;
    f.av_pix_fmt = AV_PIX_FMT_BGRA;
    f.width = target.width;
    f.height = target.height;
    f.planes[0] = holder->m_pixels.data();
    f.strides[0] = static_cast<int32_t>(stride);
    return true;
}
