#include "receiver/RcvConvert.h"

extern "C"
{
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

void RcvFillSinkFrame(RcvSinkFrame* holder, const RcvPicturePtr& picture,
                      const RcvDecoderIfc::StreamDetails& details, uint32_t acceptedFormats,
                      const PemoTarget*, const RcvDisplaySettings& settings)
{
    PemoFrame& f = holder->m_frame;
    f.view.zoom = settings.m_zoom;
    f.view.off_x = settings.m_offX;
    f.view.off_y = settings.m_offY;
    f.view.keep_aspect = (settings.m_optFlags & PEMO_OPT_KEEP_ASPECT) != 0 ? 1 : 0;
    f.view.sar_num = details.m_sarNum;
    f.view.sar_den = details.m_sarDen;
    const AVFrame* av = picture->m_frame;
    if (av == nullptr)
    {
        f.pixel_format = (acceptedFormats & PEMO_PIX_NATIVE) != 0 ? PEMO_PIX_NATIVE : PEMO_PIX_I420;
        f.av_pix_fmt = AV_PIX_FMT_NONE;
        f.width = details.m_width;
        f.height = details.m_height;
        return;
    }
    f.width = av->width;
    f.height = av->height;
    f.av_pix_fmt = av->format;
    f.color_range = static_cast<uint32_t>(av->color_range);
    f.color_matrix = static_cast<uint32_t>(av->colorspace);
    if (av->sample_aspect_ratio.num > 0 && av->sample_aspect_ratio.den > 0)
    {
        f.view.sar_num = av->sample_aspect_ratio.num;
        f.view.sar_den = av->sample_aspect_ratio.den;
    }
    bool planar420 = av->format == AV_PIX_FMT_YUV420P || av->format == AV_PIX_FMT_YUVJ420P;
    f.pixel_format = (acceptedFormats & PEMO_PIX_NATIVE) != 0 || !planar420 ? PEMO_PIX_NATIVE : PEMO_PIX_I420;
    for (int i = 0; i < 4; ++i)
    {
        f.planes[i] = av->data[i];
        f.strides[i] = av->linesize[i];
    }
    holder->m_picture = picture;
}
