// The hand-off of decoded pictures to the motion callback.
#include "receiver/RcvMotionHandOff.h"

extern "C"
{
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <cstring>

// Accepts formats whose plane 0 is luma at one byte per pixel, since Offer takes width * height
// bytes from that plane alone; packed or deeper formats fall to the default and are not offered.
bool CRcvMotionHandOff::HasLumaPlane(int avPixelFormat)
{
    switch (avPixelFormat)
    {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUV422P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUV444P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUV440P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUV411P:
    case AV_PIX_FMT_YUV410P:
    case AV_PIX_FMT_NV12:
    case AV_PIX_FMT_NV21:
    case AV_PIX_FMT_GRAY8:
        return true;
    default:
        return false;
    }
}

void CRcvMotionHandOff::Offer(CRcvCallbackGate<PemoMotionCallback>& slot, const RcvPicture& picture)
{
    const AVFrame* frame = picture.m_frame;
    if (frame == nullptr || frame->data[0] == nullptr || frame->width <= 0 || frame->height <= 0 ||
        !HasLumaPlane(frame->format))
        return;
    const size_t width = static_cast<size_t>(frame->width);
    const size_t height = static_cast<size_t>(frame->height);
    const uint8_t* data = frame->data[0];
    if (frame->linesize[0] != frame->width)
    {
        // Padded (or bottom-up) rows: the record promises a line width
        // equal to the width.
        m_rows.resize(width * height);
        // The signed offset lets a negative linesize step backwards from data[0], the top row.
        // With width 704 and linesize 768, row 2 is read at byte 1536 and written at 1408,
        // dropping 64 padding bytes per row.
        for (size_t y = 0; y < height; ++y)
            std::memcpy(m_rows.data() + y * width,
                        frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0], width);
        data = m_rows.data();
    }
    MotionFrameRecord record{};
    record.data = data;
    record.size = static_cast<uint32_t>(width * height);
    record.width = static_cast<uint32_t>(width);
    record.height = static_cast<uint32_t>(height);
    record.format = 5;
    record.line_width = static_cast<uint32_t>(width);
    record.display_id = m_displayId;
    record.time_ft = picture.m_time;
    // Keeps the low 32 bits, so the number wraps to 0 after 4294967295.
    record.sequence = static_cast<uint32_t>(picture.m_sequence);
    record.key_flag = picture.m_key ? 1 : 0;
    slot.Invoke(
        [&](PemoMotionCallback callback, void* user)
        {
            // The user pointer is known only here, where the slot supplies it with the callback.
            // The record lives on Offer's stack and its data points into the frame or m_rows, so a
            // callback that needs the picture later must copy it.
            record.user = user;
            callback(PEMO_RCV_MOTION_TAG, sizeof record, &record);
        });
}
