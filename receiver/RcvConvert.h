// What the presenter hands a frame sink for one picture: the decoder's planes
// when the sink takes them, else pixels converted for it -- RGB32 composed at
// the sink's size (fit, letterbox, zoom and pan) or 4:2:0 at the picture's
// size -- through the loader's libswscale. Presenter thread only.
#pragma once

#include "receiver/RcvDecoderIfc.h"
#include "receiver/RcvDisplaySettings.h"
#include "receiver/RcvSinkFrame.h"
#include "receiver/include/pemo_sink.h"

#include <cstdint>
#include <vector>

// Chroma shifts and plane count of the 8-bit planar formats a picture can be
// cropped or remapped in place; false for any other.
bool RcvPlanarLayout(int format, int* shiftX, int* shiftY, int* planes);

class CFfmpegLoader;
struct SwsContext;

class CRcvConverter
{
public:
    // `loader` null: no conversion; sinks get the decoder's planes.
    explicit CRcvConverter(const CFfmpegLoader* loader) : m_loader(loader) {}
    ~CRcvConverter();
    CRcvConverter(const CRcvConverter&) = delete;
    CRcvConverter& operator=(const CRcvConverter&) = delete;

    // Fills format, size, planes and view of `frame` for `picture`; `target`
    // null when the sink does not say its size.
    void Fill(RcvSinkFrame* frame, const RcvPicturePtr& picture, const RcvDecoderIfc::StreamDetails& details,
              uint32_t acceptedFormats, const PemoTarget* target, const RcvDisplaySettings& settings);

    // Where the visible part of a picture lands in a target, and which part
    // of the picture it is (pixels, end exclusive). Empty when nothing shows.
    // The offsets are in window pixels, the target in device pixels:
    // `pixelRatio` (device pixels per window pixel; 0 or less counts as 1)
    // scales the offsets.
    struct Placement
    {
        int32_t m_dstX = 0, m_dstY = 0, m_dstW = 0, m_dstH = 0;
        int32_t m_srcX = 0, m_srcY = 0, m_srcW = 0, m_srcH = 0;
    };
    static Placement Place(int32_t width, int32_t height, int32_t sarNum, int32_t sarDen, int32_t targetW,
                           int32_t targetH, const RcvDisplaySettings& settings, double pixelRatio = 1.0);

private:
    bool ToRgb32(RcvSinkFrame* frame, const struct AVFrame& av, int32_t sarNum, int32_t sarDen,
                 const PemoTarget& target, const RcvDisplaySettings& settings);
    bool ToI420(RcvSinkFrame* frame, const struct AVFrame& av);

    const CFfmpegLoader* m_loader;
    SwsContext* m_rgb = nullptr;
    SwsContext* m_yuv = nullptr;
    std::vector<uint8_t> m_scratch;
    std::vector<uint8_t> m_black; // one row of opaque black pixels
};
