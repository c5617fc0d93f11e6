/*
 * Turns a sequence of compressed or raw pictures into MPEG-2 or MPEG-4 segments and hands the
 * packets to a sink. Compressed input is decoded first; pictures are then brought to the output
 * size, given their overlay text, repeated or dropped to hold a constant rate, and encoded.
 * Parameters, sink and overlay have to be in place before Start, which builds all the stages into
 * one Codec object. EndSegment empties decoder and encoder and reopens the encoder for more
 * pictures, while Stop empties them and frees everything.
 */
#include "export/MpegEncoder.h"

#include "base/CLCLogger.h"
#include "export/DvdTransformFilters.h"
#include "media/CFfmpegLoader.h"
#include "media/H264Header.h"

#include <cstring>

namespace
{
// The sequence end code that closes a segment.
constexpr uint8_t kSequenceEnd[4] = {0x00, 0x00, 0x01, 0xB7};
// DVD-Video limits of the MPEG-2 video stream: peak rate and the video
// buffer of 224 KiB.
constexpr int64_t kDvdPeakRate = 9800000;
// Counted in bits, as the encoder's buffer size is: 224 KiB are 1835008 bits.
constexpr int kDvdVbvBits = 224 * 1024 * 8;
// Key picture at least every 10th picture (and at most every one).
constexpr int kKeyInterval = 10;
constexpr int kScalerBicubic = 4; // SWS_BICUBIC
constexpr int kScaleLimit = 1000;
// Pictures a decoder may hold back, and then some.
constexpr size_t kMaxWaitingTimes = 64;

// A macro and not a function, so that __LINE__ gives the place of the failure.
#define QB_ENC_FAILED(result)                                                                                \
    AppLog().Log(LogLevel::Error, "FAILED source:%s line:%d hresult:%x", "MpegEncoder", __LINE__,            \
                 static_cast<unsigned>(result))

// Raw YUY2 and RGB24 end in the default branch; AV_CODEC_ID_NONE tells Start to open no decoder.
AVCodecID DecoderFor(int kind)
{
    switch (kind)
    {
    case MpegInputMpeg1:
        return AV_CODEC_ID_MPEG1VIDEO;
    case MpegInputMpeg2:
        return AV_CODEC_ID_MPEG2VIDEO;
    case MpegInputMpeg4:
        return AV_CODEC_ID_MPEG4;
    case MpegInputMjpeg:
        return AV_CODEC_ID_MJPEG;
    case MpegInputH264:
        return AV_CODEC_ID_H264;
    default:
        return AV_CODEC_ID_NONE;
    }
}
} // namespace

// Owns the FFmpeg objects and stages of one run. Pointers start as null and the destructor tests
// each one, so a Start that fails halfway can drop the object at any point. The function table is
// only referenced and has to outlive it.
struct MpegEncoder::Codec
{
    const FfmpegApi& api;
    AVCodecContext* decoder = nullptr;
    AVCodecContext* encoder = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* decoded = nullptr;
    AVFrame* picture = nullptr; // encoder input, 4:2:0
    SwsContext* toYuy2 = nullptr;
    SwsContext* to420 = nullptr;
    // -1 equals neither picture format, so it can't be mistaken for a converter that is already
    // set up.
    int to420Format = -1;
    std::unique_ptr<ResizeFilter> resize;
    std::unique_ptr<DvdExportOverlay> overlay;
    std::unique_ptr<KeepFramerateFilter> rate;

    explicit Codec(const FfmpegApi& a) : api(a) {}
    ~Codec()
    {
        if (decoder)
            api.avcodec_free_context(&decoder);
        if (encoder)
            api.avcodec_free_context(&encoder);
        if (packet)
            api.av_packet_free(&packet);
        if (decoded)
            api.av_frame_free(&decoded);
        if (picture)
            api.av_frame_free(&picture);
        if (toYuy2)
            api.sws_freeContext(toYuy2);
        if (to420)
            api.sws_freeContext(to420);
    }
};

// Built on the first call and then shared by the encoders that were given no loader of their own.
const CFfmpegLoader& MpegEncoder::ProcessLoader()
{
    static const CFfmpegLoader loader;
    return loader;
}

MpegEncoder::MpegEncoder(const CFfmpegLoader* loader) : m_loader(loader ? *loader : ProcessLoader()) {}

MpegEncoder::~MpegEncoder()
{
    // Stopping here still flushes an open segment into the sink, so the sink has to outlive the
    // encoder.
    Stop();
}

bool MpegEncoder::SetSink(EncodedDataSink* sink)
{
    m_sink = sink;
    return true;
}

bool MpegEncoder::SetParams(int outputKind, int width, int height, int aspectTolerance, int64_t frameDuration,
                            int64_t durationHigh, int64_t bitRate)
{
    // The encoder, the resize stage and the picture buffer are built from these values, so they
    // can't change during a run.
    if (IsRunning())
        return false;
    m_outputKind = outputKind;
    m_width = width;
    m_height = height;
    m_tolerance = aspectTolerance;
    // Joins the two halves of a 64-bit duration: a high part of 1 adds 4294967296 to the low part.
    m_frameDuration = frameDuration + (durationHigh << 32);
    m_bitRate = bitRate;
    return true;
}

// Runs once from Start and again for each segment that EndSegment opens, so the sink gets one
// OnStart per opened encoder. On failure the context stays in m_codec, whose destructor frees it.
bool MpegEncoder::OpenEncoder()
{
    const FfmpegApi& api = m_codec->api;
    const bool mpeg2 = m_outputKind == 2;
    const AVCodec* codec = api.avcodec_find_encoder(mpeg2 ? AV_CODEC_ID_MPEG2VIDEO : AV_CODEC_ID_MPEG4);
    if (!codec)
    {
        QB_ENC_FAILED(0x80040154);
        return false;
    }
    AVCodecContext* c = api.avcodec_alloc_context3(codec);
    if (!c)
        return false;
    m_codec->encoder = c;
    c->width = m_width;
    c->height = m_height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    // The DVD rates: 25 per second, or 30000/1001 for every other duration.
    const bool pal = m_frameDuration == 400000;
    // Durations are in units of 100 ns: 10000000 / 25 = 400000. The time base is one picture long,
    // which lets m_pts simply count pictures.
    c->time_base = pal ? AVRational{1, 25} : AVRational{1001, 30000};
    c->framerate = pal ? AVRational{25, 1} : AVRational{30000, 1001};
    c->bit_rate = m_bitRate;
    c->gop_size = kKeyInterval;
    // Without B pictures the packets leave in display order.
    c->max_b_frames = 0;
    c->thread_count = 0;
    if (mpeg2)
    {
        c->codec_tag = 0x4745504D; // "MPEG"
        c->rc_max_rate = kDvdPeakRate;
        c->rc_buffer_size = kDvdVbvBits;
        // The modelled buffer starts three quarters full, at 1376256 bits.
        c->rc_initial_buffer_occupancy = kDvdVbvBits * 3 / 4;
        // 4:3 pictures on the DVD's pixel grid.
        c->sample_aspect_ratio = AVRational{4 * m_height, 3 * m_width};
    }
    else
    {
        c->codec_tag = 0x44495658; // "XVID"
    }
    const int result = m_loader.OpenCodec(c, codec);
    if (result < 0)
    {
        QB_ENC_FAILED(result);
        return false;
    }
    if (m_sink && !m_sink->OnStart())
        return false;
    return true;
}

// Drops only the encoder; decoder, frames and stages live on for the next segment. Freeing also
// sets the pointer to null, so the Codec destructor won't free it twice.
void MpegEncoder::CloseEncoder()
{
    if (m_codec && m_codec->encoder)
        m_codec->api.avcodec_free_context(&m_codec->encoder);
}

// Builds the whole chain for one input kind. Once m_codec exists, each failure goes through
// Release, which leaves the object ready for another Start. The overlay stage is created here or
// not at all, so an overlay set later has no effect on this run.
bool MpegEncoder::Start(int inputKind, int width, int height, int scaling, uint32_t stepLow,
                        uint32_t stepHigh, int32_t /*last*/)
{
    if (IsRunning())
        return false;
    if (!m_loader.IsLoaded())
    {
        QB_ENC_FAILED(0x80004005);
        return false;
    }
    // The range test relies on the input kinds being numbered without a break from MpegInputMpeg1
    // to MpegInputRgb24.
    if (inputKind < MpegInputMpeg1 || inputKind > MpegInputRgb24 || width <= 0 || height <= 0 ||
        m_width <= 0 || m_height <= 0)
    {
        QB_ENC_FAILED(0x80070057);
        return false;
    }
    const FfmpegApi& api = m_loader.Api();
    m_codec = std::make_unique<Codec>(api);
    m_inputWidth = width;
    m_inputHeight = height;
    m_scaling = scaling;
    // The high half is widened before the shift; shifting a 32-bit value by 32 would be undefined.
    m_step = static_cast<int64_t>((static_cast<uint64_t>(stepHigh) << 32) | stepLow);

    // For raw input the decoder pointer stays null, which EndSegment and Stop test before they
    // flush.
    if (DecoderFor(inputKind) != AV_CODEC_ID_NONE)
    {
        const AVCodec* codec = api.avcodec_find_decoder(DecoderFor(inputKind));
        AVCodecContext* c = codec ? api.avcodec_alloc_context3(codec) : nullptr;
        if (!c)
        {
            QB_ENC_FAILED(0x80040154);
            Release();
            return false;
        }
        m_codec->decoder = c;
        c->width = width;
        c->height = height;
        // Decoding shares the cores with the encoder, as a transcoding
        // tool's would: one thread per core, whole pictures each.
        c->thread_count = 0;
        // Frame threads hold pictures back, so the last ones of a segment come out only when
        // Decode is called with flush set.
        c->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
        const int result = m_loader.OpenCodec(c, codec);
        if (result < 0)
        {
            QB_ENC_FAILED(result);
            Release();
            return false;
        }
    }
    m_codec->packet = api.av_packet_alloc();
    m_codec->decoded = api.av_frame_alloc();
    m_codec->picture = api.av_frame_alloc();
    // OpenEncoder stands last in the condition because it calls the sink, which should hear of a
    // start only when the allocations have succeeded.
    if (!m_codec->packet || !m_codec->decoded || !m_codec->picture || !OpenEncoder())
    {
        QB_ENC_FAILED(0x8007000E);
        Release();
        return false;
    }
    m_codec->picture->format = AV_PIX_FMT_YUV420P;
    m_codec->picture->width = m_width;
    m_codec->picture->height = m_height;
    // FFmpeg works out the plane sizes from format, width and height, so these have to be set
    // first.
    if (api.av_frame_get_buffer(m_codec->picture, 0) < 0)
    {
        Release();
        return false;
    }
    m_codec->resize = std::make_unique<ResizeFilter>(&m_loader, m_width, m_height, scaling ? kScaleLimit : 0,
                                                     m_tolerance, kScalerBicubic);
    if (m_overlay)
        m_codec->overlay = std::make_unique<DvdExportOverlay>(*m_overlay);
    m_codec->rate = std::make_unique<KeepFramerateFilter>(m_frameDuration);
    m_codec->rate->SetInputStep(m_step);
    // The kind is stored only when every stage stands; Release puts it back to MpegInputNone.
    m_inputKind = inputKind;
    m_segmentOpen = false;
    m_pts = 0;
    m_waitingTimes.clear();
    return true;
}

// Takes one picture, with time 0 meaning untimed. Raw kinds go straight to Process; the others
// pass through Decode, which may deliver the picture only during a later call.
bool MpegEncoder::PushFrame(const uint8_t* bytes, size_t length, int64_t time)
{
    if (!IsRunning() || !bytes || length == 0)
        return false;
    m_segmentOpen = true;
    if (m_inputKind == MpegInputYuy2)
        return Process(bytes, length, m_inputWidth, m_inputHeight, DvdPictureYuy2, time);
    if (m_inputKind == MpegInputRgb24)
        return Process(bytes, length, m_inputWidth, m_inputHeight, DvdPictureRgb24, time);
    if (m_inputKind == MpegInputH264)
    {
        // The conversion to start codes changes the buffer in place, and the caller's bytes are
        // const.
        m_frameCopy.assign(bytes, bytes + length);
        LengthPrefixesToStartCodes(m_frameCopy.data(), m_frameCopy.size());
        return Decode(m_frameCopy.data(), m_frameCopy.size(), time, false);
    }
    return Decode(bytes, length, time, false);
}

// Feeds one packet, or the end signal when flush is set, then passes on each picture the decoder
// has ready. One call may yield none, one or several pictures.
bool MpegEncoder::Decode(const uint8_t* bytes, size_t length, int64_t time, bool flush)
{
    const FfmpegApi& api = m_codec->api;
    AVPacket* packet = m_codec->packet;
    int result;
    if (flush)
    {
        // A null packet puts the decoder into draining mode, in which it gives out the pictures it
        // still holds.
        result = api.avcodec_send_packet(m_codec->decoder, nullptr);
    }
    else
    {
        // av_new_packet adds the zeroed padding behind the data that FFmpeg's decoders may read
        // past the end.
        if (api.av_new_packet(packet, static_cast<int>(length)) < 0)
            return false;
        std::memcpy(packet->data, bytes, length);
        packet->pts = time;
        result = api.avcodec_send_packet(m_codec->decoder, packet);
        api.av_packet_unref(packet);
        if (result >= 0 && time != 0)
        {
            // Only accepted, timed packets leave a time here; TimeOf later hands the times out
            // from the smallest up.
            m_waitingTimes.insert(time);
            // A decoder that swallows pictures must not leave times behind
            // without end.
            if (m_waitingTimes.size() > kMaxWaitingTimes)
                m_waitingTimes.erase(m_waitingTimes.begin());
        }
    }
    // A picture the decoder cannot read is skipped, as a player would.
    if (result < 0 && result != AVERROR(EAGAIN) && result != AVERROR_EOF && flush)
        return true;
    AVFrame* frame = m_codec->decoded;
    // A negative result ends the loop, be it a need for more input, the end of draining or a
    // decoding error.
    while (api.avcodec_receive_frame(m_codec->decoder, frame) >= 0)
    {
        const int w = frame->width, h = frame->height;
        if (w <= 0 || h <= 0)
        {
            api.av_frame_unref(frame);
            continue;
        }
        const int64_t t = TimeOf(*frame);
        // A decoded picture of the target's size and format, with no text
        // to draw on it, goes to the encoder as it is: converting it to
        // YUY2 and back would only cost time.
        if (!m_codec->overlay && w == m_width && h == m_height && frame->format == AV_PIX_FMT_YUV420P)
        {
            const bool ok = EncodeDecoded(frame, t);
            api.av_frame_unref(frame);
            if (!ok)
                return false;
            continue;
        }
        // YUY2 stores two pixels in 4 bytes, so an odd width is rounded up to a whole pair: 719
        // pixels take 360 * 4 = 1440 bytes.
        const int stride = ((w + 1) / 2) * 4;
        m_yuy2.resize(static_cast<size_t>(stride) * h);
        // The scaler is reused while size and format stay the same. When they change inside the
        // stream, FFmpeg frees the old one and makes another.
        m_codec->toYuy2 =
            api.sws_getCachedContext(m_codec->toYuy2, w, h, static_cast<AVPixelFormat>(frame->format), w, h,
                                     AV_PIX_FMT_YUYV422, kScalerBicubic, nullptr, nullptr, nullptr);
        if (!m_codec->toYuy2)
        {
            api.av_frame_unref(frame);
            QB_ENC_FAILED(0x80004005);
            return false;
        }
        uint8_t* dst[4] = {m_yuy2.data(), nullptr, nullptr, nullptr};
        const int dstStride[4] = {stride, 0, 0, 0};
        api.sws_scale(m_codec->toYuy2, frame->data, frame->linesize, 0, h, dst, dstStride);
        api.av_frame_unref(frame);
        if (!Process(m_yuy2.data(), m_yuy2.size(), w, h, DvdPictureYuy2, t))
            return false;
    }
    return true;
}

// Gives a decoded picture the smallest waiting time instead of its own, since packets arrive in
// decoding order and pictures leave in display order: times pushed as 100, 300, 200 come out as
// 100, 200, 300. A picture without a time of its own returns 0 and uses up no waiting time.
int64_t MpegEncoder::TimeOf(const AVFrame& frame)
{
    const int64_t own = frame.pts == AV_NOPTS_VALUE ? 0 : frame.pts;
    if (own == 0 || m_waitingTimes.empty())
        return own;
    // A key picture shows at or after its own time: earlier times still
    // waiting belong to pictures the decoder lost.
    if (frame.key_frame)
        while (m_waitingTimes.size() > 1 && *m_waitingTimes.begin() < own)
            m_waitingTimes.erase(m_waitingTimes.begin());
    const int64_t t = *m_waitingTimes.begin();
    m_waitingTimes.erase(m_waitingTimes.begin());
    return t;
}

// The direct path for pictures that need no conversion. It asks the rate stage just as Process
// does, so both paths keep the same output timing.
bool MpegEncoder::EncodeDecoded(AVFrame* frame, int64_t time)
{
    const FfmpegApi& api = m_codec->api;
    // The encoder chooses its own picture types.
    frame->pict_type = AV_PICTURE_TYPE_NONE;
    frame->key_frame = 0;
    const int copies = m_codec->rate->Receive(time);
    for (int i = 0; i < copies; ++i)
    {
        // Each copy takes the next picture number; the source time counts only through the number
        // of copies.
        frame->pts = m_pts++;
        const int result = api.avcodec_send_frame(m_codec->encoder, frame);
        if (result < 0)
        {
            QB_ENC_FAILED(result);
            return false;
        }
        // Emptying the encoder after each picture keeps it able to accept the next one.
        if (!Drain())
            return false;
    }
    return true;
}

// Resizes and draws once per input picture, then encodes the result as often as the rate stage
// asks, which may be zero times. The overlay's result is ignored: a picture without text is
// encoded all the same.
bool MpegEncoder::Process(const uint8_t* picture, size_t bytes, int width, int height, int format,
                          int64_t time)
{
    ResizeFilter& resize = *m_codec->resize;
    m_resized.resize(resize.OutputBytes(format));
    if (!resize.Transform(picture, bytes, width, height, format, m_resized.data(), m_resized.size()))
    {
        QB_ENC_FAILED(0x80004005);
        return false;
    }
    if (m_codec->overlay)
        m_codec->overlay->Process(m_resized.data(), m_width, m_height, format);
    const int copies = m_codec->rate->Receive(time);
    for (int i = 0; i < copies; ++i)
    {
        if (!Encode(m_resized.data(), format))
            return false;
    }
    return true;
}

// Converts one picture of the output size to 4:2:0 and sends it to the encoder under the next
// picture number.
bool MpegEncoder::Encode(const uint8_t* data, int format)
{
    const FfmpegApi& api = m_codec->api;
    AVFrame* out = m_codec->picture;
    // A DIB stores blue first, so the RGB24 input is BGR24 in FFmpeg's terms.
    const AVPixelFormat from = format == DvdPictureRgb24 ? AV_PIX_FMT_BGR24 : AV_PIX_FMT_YUYV422;
    if (!m_codec->to420 || m_codec->to420Format != format)
    {
        if (m_codec->to420)
            api.sws_freeContext(m_codec->to420);
        m_codec->to420 = api.sws_getContext(m_width, m_height, from, m_width, m_height, AV_PIX_FMT_YUV420P,
                                            kScalerBicubic, nullptr, nullptr, nullptr);
        m_codec->to420Format = format;
        if (!m_codec->to420)
            return false;
    }
    const uint8_t* src[4] = {data, nullptr, nullptr, nullptr};
    int srcStride[4] = {((m_width + 1) / 2) * 4, 0, 0, 0};
    if (format == DvdPictureRgb24)
    {
        // Bottom-up rows: start at the last row and walk back.
        const int rgbStride = ((3 * m_width + 3) / 4) * 4;
        // DIB rows are padded to 4 bytes: 718 pixels are 2154 bytes and take 2156. The negative
        // stride makes the scaler read upwards, which turns the picture top-down.
        src[0] = data + static_cast<size_t>(m_height - 1) * rgbStride;
        srcStride[0] = -rgbStride;
    }
    // The encoder may still hold a reference to the last picture's buffer; this call then provides
    // another one, so that picture isn't overwritten.
    if (api.av_frame_make_writable(out) < 0)
        return false;
    api.sws_scale(m_codec->to420, src, srcStride, 0, m_height, out->data, out->linesize);
    out->pts = m_pts++;
    const int result = api.avcodec_send_frame(m_codec->encoder, out);
    if (result < 0)
    {
        QB_ENC_FAILED(result);
        return false;
    }
    return Drain();
}

// Moves finished packets to the sink until the encoder wants more input or, after the null frame,
// has reached its end. Both are normal and return true.
bool MpegEncoder::Drain()
{
    const FfmpegApi& api = m_codec->api;
    AVPacket* packet = m_codec->packet;
    for (;;)
    {
        const int result = api.avcodec_receive_packet(m_codec->encoder, packet);
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
            return true;
        if (result < 0)
        {
            QB_ENC_FAILED(result);
            return false;
        }
        ++m_encoded;
        // The sink gets the packet's own memory, which is released right afterwards, so it has to
        // copy what it wants to keep. A refusal by the sink stops the export.
        const bool go =
            packet->size >= 4 && m_sink && m_sink->OnData(packet->data, packet->size, packet->pts);
        api.av_packet_unref(packet);
        if (!go)
            return false;
    }
}

bool MpegEncoder::SendEndCode()
{
    return !m_sink || m_sink->OnData(kSequenceEnd, sizeof kSequenceEnd, 0);
}

// Closes the current segment and opens the next. With no picture pushed since the last one it does
// nothing, so no empty segment reaches the sink.
bool MpegEncoder::EndSegment()
{
    if (!IsRunning())
        return false;
    if (!m_segmentOpen)
        return true;
    m_segmentOpen = false;
    bool ok = true;
    if (m_codec->decoder)
    {
        // The decoder is emptied first, because its held pictures must reach the encoder before
        // the null frame ends the encoder's input.
        ok = Decode(nullptr, 0, 0, true);
        // A drained decoder accepts no more packets until its buffers are flushed.
        m_codec->api.avcodec_flush_buffers(m_codec->decoder);
    }
    ok = ok && m_codec->api.avcodec_send_frame(m_codec->encoder, nullptr) >= 0 && Drain();
    ok = ok && SendEndCode();
    // The next segment starts with a new sequence header and key picture.
    CloseEncoder();
    // Setting the step also clears the rate stage's counters, so the new segment's timing starts
    // afresh, as do the picture numbers.
    m_codec->rate->SetInputStep(m_step);
    m_pts = 0;
    return ok && OpenEncoder();
}

// Ends the run, writing an end code only if a segment is open. The stages are released even when
// flushing fails; the result tells whether everything reached the sink.
bool MpegEncoder::Stop()
{
    if (!IsRunning())
        return false;
    bool ok = true;
    if (m_segmentOpen)
    {
        if (m_codec->decoder)
            ok = Decode(nullptr, 0, 0, true);
        ok = ok && m_codec->api.avcodec_send_frame(m_codec->encoder, nullptr) >= 0 && Drain();
        ok = ok && SendEndCode();
    }
    Release();
    return ok;
}

void MpegEncoder::Release()
{
    // Destroying the Codec frees each FFmpeg object; with nothing allocated this does no harm.
    m_codec.reset();
    m_inputKind = MpegInputNone;
    m_segmentOpen = false;
}
