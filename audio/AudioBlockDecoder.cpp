// PCMU and G.722 decoding and rate conversion for the mixing receiver.
#include "audio/AudioBlockDecoder.h"

#include "media/CFfmpegLoader.h"

#include <cstring>

// Turns blocks of encoded or raw audio into 16-bit samples at a rate the caller picks, appending
// them to the caller's vector. Open sets up the codec context, frame and packet that Decode then
// reuses for each block; Decode passes every accepted frame to Resample, and Convert feeds raw
// samples to the same place. Both therefore share one resampler, which is rebuilt when the rates
// or the format change. Convert needs no open decoder.
AudioBlockDecoder::AudioBlockDecoder(const CFfmpegLoader& loader) : m_loader(loader) {}

AudioBlockDecoder::~AudioBlockDecoder()
{
    Close();
}

// The FFmpeg free calls take the pointer's address and null it, so a repeated call finds nothing
// to free, and IsOpen turns false.
void AudioBlockDecoder::Close()
{
    if (!m_loader.IsLoaded())
        return;
    const FfmpegApi& api = m_loader.Api();
    if (m_context)
        api.avcodec_free_context(&m_context);
    if (m_frame)
        api.av_frame_free(&m_frame);
    if (m_packet)
        api.av_packet_free(&m_packet);
    if (m_swr && m_loader.IsResampleLoaded())
        m_loader.ResampleApi().swr_free(&m_swr);
    m_swr = nullptr;
    m_codec = 0;
}

bool AudioBlockDecoder::Open(int codec, int streamRate)
{
    // Reopening starts clean: the previous codec and the resampler with its buffered samples are
    // dropped, even if this call then fails.
    Close();
    if (!m_loader.IsLoaded())
        return false;
    const FfmpegApi& api = m_loader.Api();
    const int id = codec == 2 ? kPcmuCodecId : codec == 4 ? kG722CodecId : 0;
    if (id == 0)
        return false;
    const AVCodec* decoder = api.avcodec_find_decoder(static_cast<AVCodecID>(id));
    if (!decoder)
        return false;
    m_context = api.avcodec_alloc_context3(decoder);
    m_frame = api.av_frame_alloc();
    m_packet = api.av_packet_alloc();
    if (!m_context || !m_frame || !m_packet)
    {
        Close();
        return false;
    }
    // For codec 4 the caller's rate is ignored; for codec 2 a rate of 0 or less becomes 8000.
    m_context->sample_rate = codec == 4 ? kG722Rate : (streamRate > 0 ? streamRate : 8000);
    m_context->ch_layout.order = AV_CHANNEL_ORDER_NATIVE;
    m_context->ch_layout.nb_channels = 1;
    m_context->ch_layout.u.mask = AV_CH_LAYOUT_MONO;
    if (m_loader.OpenCodec(m_context, decoder) < 0)
    {
        Close();
        return false;
    }
    m_codec = codec;
    return true;
}

bool AudioBlockDecoder::Resample(const uint8_t* const* planes, int count, int format, int inRate, int outRate,
                                 std::vector<int16_t>* out)
{
    if (count <= 0)
        return true;
    // Equal rates with S16 input are a plain copy, so this path works without libswresample.
    if (inRate == outRate && format == AV_SAMPLE_FMT_S16)
    {
        const size_t at = out->size();
        out->resize(at + static_cast<size_t>(count));
        std::memcpy(out->data() + at, planes[0], static_cast<size_t>(count) * 2);
        return true;
    }
    if (!m_loader.IsResampleLoaded() || inRate <= 0 || outRate <= 0)
        return false;
    const FfmpegResampleApi& r = m_loader.ResampleApi();
    // An unchanged set-up keeps the resampler, and with it the filter's history, from one block to
    // the next.
    if (!m_swr || m_swrIn != inRate || m_swrOut != outRate || m_swrFormat != format)
    {
        if (m_swr)
            r.swr_free(&m_swr);
        AVChannelLayout mono{};
        r.av_channel_layout_default(&mono, 1);
        if (r.swr_alloc_set_opts2(&m_swr, &mono, AV_SAMPLE_FMT_S16, outRate, &mono,
                                  static_cast<AVSampleFormat>(format), inRate, 0, nullptr) < 0 ||
            r.swr_init(m_swr) < 0)
        {
            r.av_channel_layout_uninit(&mono);
            if (m_swr)
                r.swr_free(&m_swr);
            m_swr = nullptr;
            return false;
        }
        r.av_channel_layout_uninit(&mono);
        m_swrIn = inRate;
        m_swrOut = outRate;
        m_swrFormat = format;
    }
    // Room for the converted block and what the filter still holds.
    const int room = static_cast<int>(static_cast<int64_t>(count) * outRate / inRate) + 64;
    const size_t at = out->size();
    out->resize(at + static_cast<size_t>(room));
    uint8_t* dst = reinterpret_cast<uint8_t*>(out->data() + at);
    const int n = r.swr_convert(m_swr, &dst, room, const_cast<const uint8_t**>(planes), count);
    // Trims to what was really written: 160 samples from 8000 to 16000 Hz reserve 320 + 64 = 384.
    // On an error the vector returns to its earlier length.
    out->resize(at + static_cast<size_t>(n > 0 ? n : 0));
    return n >= 0;
}

bool AudioBlockDecoder::Decode(const uint8_t* data, uint32_t length, int outRate, std::vector<int16_t>* out)
{
    if (!m_context || length == 0)
        return false;
    const FfmpegApi& api = m_loader.Api();
    if (api.av_new_packet(m_packet, static_cast<int>(length)) < 0)
        return false;
    std::memcpy(m_packet->data, data, length);
    const int sent = api.avcodec_send_packet(m_context, m_packet);
    // The packet's data is released whether or not the send succeeded, leaving m_packet empty for
    // the next block.
    api.av_packet_unref(m_packet);
    if (sent < 0)
        return false;
    const size_t start = out->size();
    bool ok = true;
    while (api.avcodec_receive_frame(m_context, m_frame) >= 0)
    {
        const int rate = m_frame->sample_rate > 0 ? m_frame->sample_rate : m_context->sample_rate;
        // A frame that would pass the limit is skipped without clearing ok, while the loop goes on
        // draining the decoder. Resample stands before ok so that later frames are still converted
        // after one fails.
        if (out->size() - start + static_cast<size_t>(m_frame->nb_samples) <= kMaxDecodedSamples)
            ok = Resample(m_frame->extended_data, m_frame->nb_samples, m_frame->format, rate, outRate, out) &&
                 ok;
        api.av_frame_unref(m_frame);
    }
    return ok;
}

bool AudioBlockDecoder::Convert(const int16_t* samples, uint32_t count, int inRate, int outRate,
                                std::vector<int16_t>* out)
{
    const uint8_t* planes[1] = {reinterpret_cast<const uint8_t*>(samples)};
    return Resample(planes, static_cast<int>(count), AV_SAMPLE_FMT_S16, inRate, outRate, out);
}
