/*
 * Serves pictures from a store of small frames that the constructor fills once. Seek, Next and
 * Previous work out a target index, and only a call that succeeds moves the shared position and
 * hands out a picture. Each picture shares ownership of the store, so it can outlive the decoder.
 * Next also gathers tone blocks, which stay queued until TakeAudio collects them. What happens is
 * written to a log shared with the test, which stays readable after the decoder is gone.
 */
#include "tests/receiver/support/CoreFakeDecoder.h"

#include "receiver/RcvResult.h"

extern "C"
{
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <chrono>
#include <cmath>
#include <cstring>
#include <new>
#include <thread>

namespace
{
constexpr int kSide = 8;
}

// The pictures' frames are the test's own AVFrame records over plain
// buffers, never FFmpeg's: each picture lets go of its frame before the
// engine's release would see it.
struct CCoreFakeDecoder::Frames
{
    // The frames hold raw pointers into `pixels`. Both vectors get their full size before any
    // pointer is taken and are not resized later.
    std::vector<AVFrame> frames;
    std::vector<std::vector<uint8_t>> pixels;
};

CCoreFakeDecoder::CCoreFakeDecoder(const CoreFakeDecoderSpec& spec, std::shared_ptr<CoreFakeDecoderLog> log)
    : m_spec(spec), m_log(std::move(log)), m_frames(std::make_shared<Frames>())
{
    m_frames->frames.resize(static_cast<size_t>(spec.m_count));
    m_frames->pixels.resize(static_cast<size_t>(spec.m_count));
    for (int32_t i = 0; i < spec.m_count; ++i)
    {
        auto& pixels = m_frames->pixels[static_cast<size_t>(i)];
        // 64 luma bytes and two 16-byte chroma planes make 96; chroma at 128 is neutral, which
        // keeps the picture grey.
        pixels.assign(kSide * kSide * 3 / 2, 128);
        // The luma value is one byte, so picture 256 would look like picture 0; tests that read
        // the index back need at most 256 pictures.
        std::memset(pixels.data(), i & 0xff, kSide * kSide);
        AVFrame& f = m_frames->frames[static_cast<size_t>(i)];
        std::memset(&f, 0, sizeof f);
        f.width = kSide;
        f.height = kSide;
        f.format = AV_PIX_FMT_YUV420P;
        f.data[0] = pixels.data();
        f.data[1] = pixels.data() + kSide * kSide;
        // The third plane starts at 64 * 5 / 4 = 80, after 64 bytes of luma and 16 of the first
        // chroma plane.
        f.data[2] = pixels.data() + kSide * kSide * 5 / 4;
        f.linesize[0] = kSide;
        f.linesize[1] = kSide / 2;
        f.linesize[2] = kSide / 2;
    }
}

CCoreFakeDecoder::~CCoreFakeDecoder()
{
    if (m_log)
        m_log->m_destroyed = true;
}

RcvDecoderIfc::Range CCoreFakeDecoder::GetRange() const
{
    return {TimeOf(m_spec, 0), TimeOf(m_spec, m_spec.m_count - 1)};
}

RcvDecoderIfc::StreamDetails CCoreFakeDecoder::GetStreamDetails() const
{
    StreamDetails d;
    d.m_width = kSide;
    d.m_height = kSide;
    d.m_framePeriod = m_spec.m_period;
    return d;
}

std::string CCoreFakeDecoder::GetDisplayName(uint32_t) const
{
    return m_spec.m_name;
}

// The index must be within the store; callers check that first. The deleter's copy of the shared
// pointer keeps the store alive as long as the picture.
RcvPicturePtr CCoreFakeDecoder::Picture(int32_t index) const
{
    auto frames = m_frames;
    auto* picture = new RcvPicture;
    picture->m_frame = &frames->frames[static_cast<size_t>(index)];
    picture->m_time = TimeOf(m_spec, index);
    picture->m_sequence = static_cast<uint64_t>(index);
    picture->m_key = index % m_spec.m_group == 0;
    return RcvPicturePtr(picture,
                         [frames](const RcvPicture* p)
                         {
                             const_cast<RcvPicture*>(p)->m_frame = nullptr;
                             delete p;
                         });
}

int32_t CCoreFakeDecoder::Seek(int64_t t, RcvPicturePtr* picture)
{
    m_log->m_seeks++;
    if (m_spec.m_onSeek)
        m_spec.m_onSeek();
    // Rounds down to the picture showing at t: with begin 0 and period 400000, t = 1000000 gives
    // index 2. Times before the start give 0. The upper limit is applied in 64 bits, before
    // narrowing, so a far-off t cannot wrap.
    int32_t index = 0;
    if (t >= m_spec.m_begin)
        index = static_cast<int32_t>(
            std::min<int64_t>((t - m_spec.m_begin) / m_spec.m_period, m_spec.m_count - 1));
    // Falls back to the start of the group: with groups of 10, index 27 becomes 20.
    if (m_keyOnly)
        index -= index % m_spec.m_group;
    // A seek that ends on the first picture is let through, so a recording can still be opened
    // there in this mode.
    if (m_spec.m_seekUntilStopped && index != 0)
    {
        m_log->m_seekUnderWay = true;
        m_log->m_seekUnderWay.notify_all();
        // A decoder that never looks at the stop would hold the thread;
        // the bound only keeps a failing test from hanging.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // A stop flag not yet set counts as not stopped, so the loop waits for it too.
        while (m_stop == nullptr || !m_stop->load())
        {
            if (std::chrono::steady_clock::now() > giveUp)
                return RcvLowLevelError;
            std::this_thread::yield();
        }
        ++m_log->m_stoppedSeeks;
        return RcvCannotExecuteNow;
    }
    m_position = index;
    *picture = Picture(index);
    return RcvOk;
}

int32_t CCoreFakeDecoder::Next(RcvPicturePtr* picture)
{
    if (m_log)
        ++m_log->m_nexts;
    int32_t index = m_position + 1;
    // Jumps to the next group's first picture: with groups of 10, both 10 and 13 lead to 20.
    if (m_keyOnly)
        index = (m_position / m_spec.m_group + 1) * m_spec.m_group;
    if (index >= m_spec.m_count)
        return RcvEndOfData;
    // The position has not moved yet, so another Next runs into the same index again. In key frame
    // mode an index inside a group is stepped over and does not fail.
    if (index == m_spec.m_failAt)
        return RcvLowLevelError;
    if (index == m_spec.m_throwAt)
        throw std::bad_alloc();
    m_position = index;
    *picture = Picture(index);
    if (m_spec.m_audioRate > 0)
    {
        RcvAudioBlock block;
        block.m_time = TimeOf(m_spec, index);
        block.m_rate = m_spec.m_audioRate;
        // At 48000 Hz a 40 ms picture gets 400000 * 48000 / 10000000 = 1920 samples; the product
        // needs 64 bits.
        int64_t n = m_spec.m_period * m_spec.m_audioRate / 10000000;
        for (int64_t i = 0; i < n; ++i)
        {
            // Counting samples from picture 0 keeps the tone's phase unbroken from one block to
            // the next.
            int64_t sample = static_cast<int64_t>(index) * n + i;
            block.m_samples.push_back(
                static_cast<int16_t>(8000 * std::sin(2 * M_PI * 1000.0 * sample / m_spec.m_audioRate)));
        }
        m_audio.push_back(std::move(block));
    }
    return RcvOk;
}

int32_t CCoreFakeDecoder::Previous(RcvPicturePtr* picture)
{
    // Key frame mode goes to the start of the current group, or one group back if already there:
    // 13 gives 10, 20 gives 10, and 0 gives -10, which is the end of data. Going backwards queues
    // no audio.
    int32_t index = m_position - 1;
    if (m_keyOnly)
        index = m_position % m_spec.m_group == 0 ? m_position - m_spec.m_group
                                                 : m_position - m_position % m_spec.m_group;
    if (index < 0)
        return RcvEndOfData;
    if (index == m_spec.m_failAt)
        return RcvLowLevelError;
    if (index == m_spec.m_throwAt)
        throw std::bad_alloc();
    m_position = index;
    *picture = Picture(index);
    return RcvOk;
}

void CCoreFakeDecoder::SetKeyFramesOnly(bool on)
{
    m_keyOnly = on;
    m_log->m_keyFramesOnly = on;
}

void CCoreFakeDecoder::TakeAudio(std::vector<RcvAudioBlock>* blocks)
{
    *blocks = std::move(m_audio);
    // A moved-from vector may hold anything, so clearing it makes sure the next block starts an
    // empty queue.
    m_audio.clear();
}

int32_t CoreFakePictureIndex(const AVFrame* frame)
{
    return frame != nullptr && frame->data[0] != nullptr ? frame->data[0][0] : -1;
}
