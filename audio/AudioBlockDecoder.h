// Decodes the payload blocks of one audio sender (PCMU or G.722) through
// the FFmpeg loader and brings them to the receiver's rate as 16-bit mono
// samples. A sender at another rate is resampled by libswresample, so a
// block always yields samples at the receiver's rate.
#pragma once

#include <cstdint>
#include <vector>

class CFfmpegLoader;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;

class AudioBlockDecoder
{
public:
    // FFmpeg's codec ids of the two payloads.
    static constexpr int kPcmuCodecId = 0x10006;
    static constexpr int kG722CodecId = 0x1101C;
    // G.722 carries 16 kHz audio whatever its RTP clock says.
    static constexpr int kG722Rate = 16000;
    // Most samples one block may decode to (192000 bytes of 16-bit samples).
    static constexpr uint32_t kMaxDecodedSamples = 96000;

    explicit AudioBlockDecoder(const CFfmpegLoader& loader);
    ~AudioBlockDecoder();
    AudioBlockDecoder(const AudioBlockDecoder&) = delete;
    AudioBlockDecoder& operator=(const AudioBlockDecoder&) = delete;

    // Opens the decoder of `codec` (2 PCMU, 4 G.722) for a stream of
    // `streamRate` Hz; false when it cannot be found or opened.
    bool Open(int codec, int streamRate);
    bool IsOpen() const { return m_context != nullptr; }
    int Codec() const { return m_codec; }

    // Samples at `outRate` appended to `out`, resampled when the decoded
    // rate differs. False when the block could not be decoded.
    bool Decode(const uint8_t* data, uint32_t length, int outRate, std::vector<int16_t>* out);
    // Samples of `inRate` brought to `outRate` (for raw blocks), appended.
    bool Convert(const int16_t* samples, uint32_t count, int inRate, int outRate, std::vector<int16_t>* out);

private:
    void Close();
    bool Resample(const uint8_t* const* planes, int count, int format, int inRate, int outRate,
                  std::vector<int16_t>* out);

    const CFfmpegLoader& m_loader;
    AVCodecContext* m_context = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    SwrContext* m_swr = nullptr;
    int m_codec = 0;
    int m_swrIn = 0, m_swrOut = 0, m_swrFormat = -1; // the resampler's set-up
};
