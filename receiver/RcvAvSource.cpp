// Plain containers through libavformat, and JPEG stills.
#include "receiver/RcvAvSource.h"

#include "base/CLCLogger.h"
#include "base/LCTime.h"
#include "media/CFfmpegLoader.h"
#include "media/JpegHeader.h"
#include "media/MediaResult.h"
#include "receiver/RcvResult.h"

#include <algorithm>
#include <cstring>
#include <sys/stat.h>

namespace
{
constexpr int64_t kDefaultPeriod = 400000;                 // 40 ms
// The largest picture a plain container may hand out (StreamFrame sizes
// are 32-bit; no sane picture comes near).
constexpr int64_t kPacketLimit = 64ll << 20;
// A still larger than this is no picture to show.
constexpr int64_t kStillLimit = 64ll << 20;
// Packets looked at for the first picture's time.
constexpr int kFirstPackets = 16;
// What libavformat may open for the engine: the local file named and
// nothing it refers to. Playlists and reference files (hls, concat, dash,
// ...) are not among the containers, so none of them reaches other files or
// the network.
constexpr char kProtocols[] = "file";
constexpr char kContainers[] = "avi,matroska,webm,mov,mp4,m4a,3gp,3g2,mj2,mpeg,mpegts,mpegvideo,m4v,h264,"
                               "hevc,mjpeg,asf,flv";

int64_t ModificationFileTime(const struct stat& st)
{
    return kFileTimeUnixEpoch + static_cast<int64_t>(st.st_mtim.tv_sec) * kFileTimePerSecond +
           st.st_mtim.tv_nsec / 100;
}

// The type of the MPEG-4 picture (VOP) in a packet; by the key flag when
// it holds none.
int32_t Mpeg4PictureType(const StreamFrame& frame, bool key)
{
    const uint8_t* d = frame.m_data;
    for (uint32_t i = 0; i + 4 < frame.m_length; ++i)
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && d[i + 3] == 0xB6)
        {
            switch (d[i + 4] >> 6)
            {
            case 0:
                return PictureI;
            case 2:
                return PictureB;
            default:
                return PictureP;
            }
        }
    return key ? PictureI : PictureP;
}

// RcvSourceOk, or RcvSourceSkipped for a block that is empty, over the
// limit or cannot be held.
int32_t CopyInto(StreamFrame& frame, const uint8_t* data, int64_t length)
{
    if (length <= 0 || length > kPacketLimit)
        return RcvSourceSkipped;
    if (frame.m_capacity < static_cast<uint64_t>(length) &&
        frame.Regrow(static_cast<uint32_t>(length)) != S_OK)
        return RcvSourceSkipped;
    std::memcpy(frame.m_data, data, static_cast<size_t>(length));
    frame.m_length = static_cast<uint32_t>(length);
    return RcvSourceOk;
}
} // namespace

// --- libavformat ---------------------------------------------------------------

CRcvAvSource::~CRcvAvSource()
{
    if (!m_loader.IsFormatLoaded())
        return;
    if (m_packet != nullptr)
        m_loader.Api().av_packet_free(&m_packet);
    if (m_unpack != nullptr)
        m_loader.Api().av_bsf_free(&m_unpack);
    if (m_audioFrame != nullptr)
        m_loader.Api().av_frame_free(&m_audioFrame);
    if (m_audio != nullptr)
        m_loader.Api().avcodec_free_context(&m_audio);
    if (m_format != nullptr)
        m_loader.FormatApi().avformat_close_input(&m_format);
}

int32_t CRcvAvSource::Open(const CFfmpegLoader& loader, const std::string& path,
                           std::unique_ptr<CRcvAvSource>* out)
{
    out->reset();
    if (!loader.IsFormatLoaded())
        return RcvUnknownRecording;
    struct stat st = {};
    if (::stat(path.c_str(), &st) != 0)
        return RcvUnknownRecording;
    const FfmpegFormatApi& format = loader.FormatApi();
    std::unique_ptr<CRcvAvSource> source(new CRcvAvSource(loader));
    const FfmpegApi& api = loader.Api();
    AVDictionary* options = nullptr;
    if (api.av_dict_set(&options, "protocol_whitelist", kProtocols, 0) < 0 ||
        api.av_dict_set(&options, "format_whitelist", kContainers, 0) < 0)
    {
        api.av_dict_free(&options);
        return RcvFailed;
    }
    // "file:" keeps a name such as "concat:a|b" or "http:x" a file name.
    const std::string url = "file:" + path;
    const int opened = format.avformat_open_input(&source->m_format, url.c_str(), nullptr, &options);
    api.av_dict_free(&options);
    if (opened < 0)
    {
        source->m_format = nullptr;
        AppLog().Log(LogLevel::Info, "RCV source: libavformat does not open %s (%d)", path.c_str(), opened);
        return RcvUnknownRecording;
    }
    if (format.avformat_find_stream_info(source->m_format, nullptr) < 0)
        return RcvUnknownRecording;
    const int stream = format.av_find_best_stream(source->m_format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (stream < 0)
        return RcvUnknownRecording;
    source->m_packet = loader.Api().av_packet_alloc();
    if (source->m_packet == nullptr)
        return RcvFailed;
    const AVStream* s = source->m_format->streams[stream];
    source->m_stream = stream;
    source->m_tbNum = s->time_base.num > 0 ? s->time_base.num : 1;
    source->m_tbDen = s->time_base.den > 0 ? s->time_base.den : 1;
    source->m_startTicks = s->start_time != AV_NOPTS_VALUE ? s->start_time : 0;
    // The first picture shows at the earliest time of the first packets
    // (a stream with B pictures may start behind its start time).
    // The times the pictures are read with: their own, else the decoding
    // time (AVI gives B pictures alone a time of their own).
    int64_t earliest = INT64_MAX, earliestRead = INT64_MAX;
    int64_t last = INT64_MIN;
    int timed = 0;
    bool rising = true;
    for (int read = 0; read < kFirstPackets && format.av_read_frame(source->m_format, source->m_packet) >= 0;)
    {
        const AVPacket& p = *source->m_packet;
        if (p.stream_index == stream)
        {
            ++read;
            if (p.pts != AV_NOPTS_VALUE)
                earliest = std::min(earliest, p.pts);
            const int64_t t = p.pts != AV_NOPTS_VALUE ? p.pts : p.dts;
            if (t != AV_NOPTS_VALUE)
            {
                earliestRead = std::min(earliestRead, t);
                rising = rising && t > last;
                last = t;
                ++timed;
            }
        }
        format.av_packet_unref(source->m_packet);
    }
    // Pictures that the stream reorders show in another order than they
    // are stored: times that rise in the stored order are the times of
    // decoding (a muxer that wrote them as the pictures' own). The decoder
    // then gives the order, and each picture takes the times in rising order.
    source->m_decodeTimes = rising && timed > 1 && s->codecpar->video_delay > 0;
    if (source->m_decodeTimes ? earliestRead != INT64_MAX : earliest != INT64_MAX)
        source->m_startTicks = source->m_decodeTimes ? earliestRead : earliest;
    if (source->m_decodeTimes)
        AppLog().Log(LogLevel::Info, "RCV source: %s stores decoding times; the pictures take them in their order",
                     path.c_str());
    format.av_seek_frame(source->m_format, stream, source->m_startTicks, AVSEEK_FLAG_BACKWARD);
    source->m_origin = ModificationFileTime(st);
    const AVRational rate = s->avg_frame_rate.num > 0 ? s->avg_frame_rate : s->r_frame_rate;
    source->m_framePeriod = rate.num > 0 && rate.den > 0
                                ? static_cast<int64_t>(rate.den) * kFileTimePerSecond / rate.num
                                : kDefaultPeriod;
    int64_t duration = 0;
    if (s->duration != AV_NOPTS_VALUE && s->duration > 0)
        duration = source->ToFileTime(source->m_startTicks + s->duration) - source->m_origin;
    else if (source->m_format->duration > 0)
        duration = source->m_format->duration * 10; // AV_TIME_BASE is microseconds
    source->m_end = source->m_origin + std::max<int64_t>(duration - source->m_framePeriod, 0);
    source->OpenAudio();
    source->m_mpeg4 = s->codecpar->codec_id == AV_CODEC_ID_MPEG4;
    source->OpenUnpacking();
    *out = std::move(source);
    return RcvOk;
}

int64_t CRcvAvSource::ToFileTime(int64_t ticks) const
{
    const __int128 relative =
        static_cast<__int128>(ticks - m_startTicks) * m_tbNum * kFileTimePerSecond / m_tbDen;
    return m_origin + static_cast<int64_t>(relative);
}

int64_t CRcvAvSource::ToTicks(int64_t fileTime) const
{
    const __int128 ticks = static_cast<__int128>(fileTime - m_origin) * m_tbDen /
                           (static_cast<int64_t>(m_tbNum) * kFileTimePerSecond);
    return m_startTicks + static_cast<int64_t>(ticks);
}

void CRcvAvSource::OpenUnpacking()
{
    // Streams written by the AVI encoders of the DivX era may carry a
    // reference picture and the B picture after it in one packet, and a
    // not-coded placeholder in the next. Decoded as they stand, every
    // picture would take the time of the packet before or after its own:
    // the filter gives each picture its own packet, in the placeholder's
    // place, and passes every other stream as it is.
    const FfmpegApi& api = m_loader.Api();
    const AVStream* s = m_format->streams[m_stream];
    if (s->codecpar->codec_id != AV_CODEC_ID_MPEG4)
        return;
    const AVBitStreamFilter* filter =
        api.HasBitstreamFilters() ? api.av_bsf_get_by_name("mpeg4_unpack_bframes") : nullptr;
    if (filter == nullptr || api.av_bsf_alloc(filter, &m_unpack) < 0)
    {
        AppLog().Log(LogLevel::Info, "RCV source: MPEG-4 packed B pictures cannot be unpacked here");
        return;
    }
    m_unpack->time_base_in = s->time_base;
    if (api.avcodec_parameters_copy(m_unpack->par_in, s->codecpar) < 0 || api.av_bsf_init(m_unpack) < 0)
    {
        AppLog().Log(LogLevel::Info, "RCV source: the unpacking of MPEG-4 B pictures does not start");
        api.av_bsf_free(&m_unpack);
    }
}

bool CRcvAvSource::Unpack()
{
    const FfmpegApi& api = m_loader.Api();
    if (api.av_bsf_send_packet(m_unpack, m_packet) < 0)
    {
        api.av_packet_unref(m_packet);
        return false;
    }
    // The filter makes at most one packet of each it takes.
    return api.av_bsf_receive_packet(m_unpack, m_packet) >= 0;
}

void CRcvAvSource::OpenAudio()
{
    const FfmpegApi& api = m_loader.Api();
    const int stream =
        m_loader.FormatApi().av_find_best_stream(m_format, AVMEDIA_TYPE_AUDIO, -1, m_stream, nullptr, 0);
    if (stream < 0)
        return;
    const AVCodecParameters* parameters = m_format->streams[stream]->codecpar;
    const AVCodec* codec = api.avcodec_find_decoder(parameters->codec_id);
    if (codec == nullptr)
        return;
    m_audio = api.avcodec_alloc_context3(codec);
    m_audioFrame = api.av_frame_alloc();
    if (m_audio == nullptr || m_audioFrame == nullptr ||
        api.avcodec_parameters_to_context(m_audio, parameters) < 0 ||
        m_loader.OpenCodec(m_audio, codec) < 0 || m_audio->sample_rate <= 0)
    {
        AppLog().Log(LogLevel::Info, "RCV source: the sound of the clip cannot be decoded");
        api.avcodec_free_context(&m_audio);
        return;
    }
    m_audioStream = stream;
}

int32_t CRcvAvSource::DecodeAudio(StreamFrame& frame)
{
    const FfmpegApi& api = m_loader.Api();
    const AVRational base = m_format->streams[m_audioStream]->time_base;
    if (api.avcodec_send_packet(m_audio, m_packet) < 0)
        return RcvSourceEnd;
    m_samples.clear();
    int64_t first = AV_NOPTS_VALUE;
    while (api.avcodec_receive_frame(m_audio, m_audioFrame) >= 0)
    {
        const AVFrame& f = *m_audioFrame;
        if (first == AV_NOPTS_VALUE)
            first = f.pts != AV_NOPTS_VALUE ? f.pts : f.pkt_dts;
        const int channels = std::max(f.ch_layout.nb_channels, 1);
        const auto format = static_cast<AVSampleFormat>(f.format);
        const bool planar = format == AV_SAMPLE_FMT_U8P || format == AV_SAMPLE_FMT_S16P ||
                            format == AV_SAMPLE_FMT_S32P || format == AV_SAMPLE_FMT_FLTP ||
                            format == AV_SAMPLE_FMT_DBLP;
        for (int i = 0; i < f.nb_samples; ++i)
        {
            double sum = 0;
            for (int c = 0; c < channels; ++c)
            {
                const int plane = planar ? c : 0;
                const int index = planar ? i : i * channels + c;
                const uint8_t* data = f.extended_data[plane];
                switch (format)
                {
                case AV_SAMPLE_FMT_U8:
                case AV_SAMPLE_FMT_U8P:
                    sum += (data[index] - 128) * 256.0;
                    break;
                case AV_SAMPLE_FMT_S16:
                case AV_SAMPLE_FMT_S16P:
                    sum += reinterpret_cast<const int16_t*>(data)[index];
                    break;
                case AV_SAMPLE_FMT_S32:
                case AV_SAMPLE_FMT_S32P:
                    sum += reinterpret_cast<const int32_t*>(data)[index] / 65536.0;
                    break;
                case AV_SAMPLE_FMT_FLT:
                case AV_SAMPLE_FMT_FLTP:
                    sum += reinterpret_cast<const float*>(data)[index] * 32768.0;
                    break;
                case AV_SAMPLE_FMT_DBL:
                case AV_SAMPLE_FMT_DBLP:
                    sum += reinterpret_cast<const double*>(data)[index] * 32768.0;
                    break;
                default:
                    break;
                }
            }
            const double mean = std::clamp(sum / channels, -32768.0, 32767.0);
            const auto sample = static_cast<int16_t>(mean >= 0 ? mean + 0.5 : mean - 0.5);
            m_samples.push_back(static_cast<uint8_t>(sample & 0xFF));
            m_samples.push_back(static_cast<uint8_t>((static_cast<uint16_t>(sample) >> 8) & 0xFF));
        }
        api.av_frame_unref(m_audioFrame);
    }
    if (m_samples.empty())
        return RcvSourceEnd;
    const int32_t copied = CopyInto(frame, m_samples.data(), static_cast<int64_t>(m_samples.size()));
    if (copied != RcvSourceOk)
        return copied;
    // Audio ticks to file time on the pictures' origin.
    const int64_t ticks = first != AV_NOPTS_VALUE ? first : 0;
    const __int128 audioTime =
        static_cast<__int128>(ticks) * base.num * kFileTimePerSecond / std::max(base.den, 1);
    const __int128 videoStart = static_cast<__int128>(m_startTicks) * m_tbNum * kFileTimePerSecond / m_tbDen;
    frame.m_time = m_origin + static_cast<int64_t>(audioTime - videoStart);
    frame.m_duration = 0;
    frame.m_frameKind = FrameKey;
    frame.m_pictureType = 0;
    frame.m_codecKind = CodecAudio1;
    frame.m_trackNumber = 0;
    return RcvSourceOk;
}

RcvSourceIfc::Details CRcvAvSource::GetDetails()
{
    Details d;
    const AVCodecParameters* parameters = m_format->streams[m_stream]->codecpar;
    d.m_parameters = parameters;
    d.m_sourceKind = 0; // SourceNone: what the reader does not read
    d.m_width = parameters->width;
    d.m_height = parameters->height;
    d.m_bitRate = parameters->bit_rate;
    d.m_framePeriod = m_framePeriod;
    d.m_begin = m_origin;
    d.m_end = m_end;
    d.m_presentationTimes = !m_decodeTimes;
    // With decoding times the decoder places MPEG-4 pictures by their
    // types, as it does the recorders' streams: a seek then shows each
    // picture at its own time whatever was decoded before it.
    if (m_decodeTimes && parameters->codec_id == AV_CODEC_ID_MPEG4)
        d.m_codecKind = CodecMpeg4;
    if (m_audio != nullptr)
    {
        // Handed on decoded, as one channel.
        d.m_hasAudio = true;
        d.m_audioRate = m_audio->sample_rate;
        d.m_audioChannels = 1;
    }
    return d;
}

int32_t CRcvAvSource::SeekToTime(int64_t target, int64_t* found)
{
    const FfmpegFormatApi& format = m_loader.FormatApi();
    target = std::max(target, m_origin);
    if (format.av_seek_frame(m_format, m_stream, ToTicks(target), AVSEEK_FLAG_BACKWARD) < 0 &&
        format.av_seek_frame(m_format, m_stream, m_startTicks, AVSEEK_FLAG_BACKWARD) < 0)
        return RcvSourceFailed;
    m_index = 0;
    if (m_audio != nullptr)
        m_loader.Api().avcodec_flush_buffers(m_audio);
    // A B picture held for the placeholder after it belongs before the seek.
    if (m_unpack != nullptr)
        m_loader.Api().av_bsf_flush(m_unpack);
    if (found != nullptr)
        *found = std::min(target, std::max(m_end, m_origin));
    return RcvSourceOk;
}

int32_t CRcvAvSource::ReadNextFrame(StreamFrame& frame)
{
    const FfmpegFormatApi& format = m_loader.FormatApi();
    for (;;)
    {
        const int r = format.av_read_frame(m_format, m_packet);
        if (r == AVERROR_EOF)
            return RcvSourceEnd;
        if (r < 0)
            return RcvSourceFailed;
        if (m_packet->stream_index == m_audioStream && m_audioStream >= 0)
        {
            const int32_t decoded = DecodeAudio(frame);
            format.av_packet_unref(m_packet);
            if (decoded == RcvSourceEnd)
                continue;
            return decoded;
        }
        if (m_packet->stream_index != m_stream)
        {
            format.av_packet_unref(m_packet);
            continue;
        }
        if (m_unpack != nullptr && !Unpack())
            continue;
        int64_t time = 0;
        if (m_packet->pts != AV_NOPTS_VALUE)
            time = ToFileTime(m_packet->pts);
        else if (m_packet->dts != AV_NOPTS_VALUE)
            time = ToFileTime(m_packet->dts);
        else
            time = m_index == 0 ? m_origin : m_lastTime + m_framePeriod;
        ++m_index;
        m_lastTime = time;
        const int32_t copied = CopyInto(frame, m_packet->data, m_packet->size);
        const bool key = (m_packet->flags & AV_PKT_FLAG_KEY) != 0;
        const int64_t duration =
            m_packet->duration > 0 ? ToFileTime(m_startTicks + m_packet->duration) - m_origin : 0;
        format.av_packet_unref(m_packet);
        if (copied != RcvSourceOk)
            return copied;
        frame.m_time = time;
        frame.m_duration = duration > 0 ? duration : m_framePeriod;
        frame.m_frameKind = key ? FrameKey : FrameOther;
        frame.m_pictureType = m_mpeg4 ? Mpeg4PictureType(frame, key) : (key ? PictureI : PictureP);
        frame.m_codecKind = CodecNone;
        frame.m_trackNumber = 0;
        frame.m_pictureOffset = frame.m_layerOffset = 0;
        return RcvSourceOk;
    }
}

// --- JPEG stills ------------------------------------------------------------------

bool CRcvStillSource::Takes(CSimpleFile& file)
{
    uint8_t head[3] = {};
    file.Seek(0, SEEK_SET);
    const int64_t got = file.Read(head, sizeof head);
    file.Seek(0, SEEK_SET);
    return got == 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

int32_t CRcvStillSource::Open(std::unique_ptr<CSimpleFile> file, std::unique_ptr<CRcvStillSource>* out)
{
    out->reset();
    const int64_t length = file ? file->GetLength() : -1;
    if (length <= 0 || length > kStillLimit)
        return RcvUnknownRecording;
    std::unique_ptr<CRcvStillSource> still(new CRcvStillSource());
    still->m_image.resize(static_cast<size_t>(length));
    file->Seek(0, SEEK_SET);
    int64_t got = 0;
    while (got < length)
    {
        const int64_t n = file->Read(still->m_image.data() + got, length - got);
        if (n <= 0)
            return RcvUnknownRecording;
        got += n;
    }
    struct stat st = {};
    if (::fstat(file->GetFd(), &st) != 0)
        return RcvUnknownRecording;
    still->m_time = ModificationFileTime(st);
    JpegHeaderInfo info;
    if (ParseJpegHeader(still->m_image.data(), still->m_image.size(), &info))
    {
        still->m_width = info.m_widthBlocks * 8;
        still->m_height = info.m_heightBlocks * 8;
    }
    *out = std::move(still);
    return RcvOk;
}

RcvSourceIfc::Details CRcvStillSource::GetDetails()
{
    Details d;
    d.m_codecKind = CodecMjpeg;
    d.m_sourceKind = 0; // SourceNone: what the reader does not read
    d.m_width = m_width;
    d.m_height = m_height;
    d.m_framePeriod = kDefaultPeriod;
    d.m_groupLength = 1;
    d.m_begin = d.m_end = m_time;
    d.m_still = true;
    return d;
}

int32_t CRcvStillSource::SeekToTime(int64_t, int64_t* found)
{
    m_delivered = false;
    if (found != nullptr)
        *found = m_time;
    return RcvSourceOk;
}

int32_t CRcvStillSource::ReadNextFrame(StreamFrame& frame)
{
    if (m_delivered)
        return RcvSourceEnd;
    const int32_t r = CopyInto(frame, m_image.data(), static_cast<int64_t>(m_image.size()));
    if (r != RcvSourceOk)
        return r;
    m_delivered = true;
    frame.m_time = m_time;
    frame.m_duration = kDefaultPeriod;
    frame.m_frameKind = FrameKey;
    frame.m_pictureType = PictureI;
    frame.m_codecKind = CodecMjpeg;
    frame.m_width = m_width;
    frame.m_height = m_height;
    frame.m_trackNumber = 0;
    frame.m_pictureOffset = frame.m_layerOffset = 0;
    return RcvSourceOk;
}
