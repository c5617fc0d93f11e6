#pragma once

#include "receiver/RcvPicture.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// What a connection's decode thread drives: one recording (or a set of
// them) decoded frame-accurately. Every call is made on the decode thread
// only; results are RcvResult codes, and RcvEndOfData where a direction has
// no further picture.
class RcvDecoderIfc
{
public:
    static constexpr int32_t RcvEndOfData = -1;
    // A live stream fell silent: no picture yet, the stream may go on.
    static constexpr int32_t RcvNothingYet = -2;

    struct Range
    {
        int64_t m_begin = 0; // time of the first playable picture
        int64_t m_end = 0;   // time of the last playable picture
    };

    struct StreamDetails
    {
        int32_t m_width = 0;
        int32_t m_height = 0;
        int32_t m_sarNum = 0; // 0: square
        int32_t m_sarDen = 0;
        int64_t m_framePeriod = 0; // file-time units
        bool m_hasAudio = false;
        bool m_still = false; // the source is one still picture
        // A live stream (a recorder's "selvo://" stream): it has no end to
        // find, pictures are shown as they arrive, and it cannot seek, step
        // or play backwards.
        bool m_live = false;
    };

    virtual ~RcvDecoderIfc() = default;

    virtual Range GetRange() const = 0;
    virtual StreamDetails GetStreamDetails() const = 0;
    // The text a status record shows for a member: the name as loaded, for a
    // set the member's name.
    virtual std::string GetDisplayName(uint32_t member) const = 0;

    // The last picture with time <= t (the first when t is before it).
    // A read failure keeps the position and answers RcvLowLevelError.
    virtual int32_t Seek(int64_t t, RcvPicturePtr* picture) = 0;
    // The next or previous picture in presentation order after the last one
    // handed out; RcvEndOfData at either end, the position unchanged. A
    // live stream answers RcvNothingYet to Next while it is silent.
    virtual int32_t Next(RcvPicturePtr* picture) = 0;
    virtual int32_t Previous(RcvPicturePtr* picture) = 0;
    // Only key frames from the next call on (fast play, key-frame mode).
    virtual void SetKeyFramesOnly(bool on) = 0;
    // Forward play (at any speed) from the next call on: only a short ring
    // of pictures stays behind the last one handed out, so the codec's few
    // frame buffers stay warm in the cache. Off (paused, stepping, reverse):
    // the full ring answers steps back; a step back beyond what is kept
    // decodes again from the key picture.
    virtual void SetForwardPlay(bool) {}
    // The connection's stop: once `stop` is set, a seek, step or read under
    // way gives up between two pictures and answers RcvCannotExecuteNow, so
    // a close never waits for a whole group to decode. `stop` outlives the
    // decoder's use; null: none.
    virtual void SetStop(const std::atomic<bool>*) {}

    // Audio blocks read since the last call, in time order.
    virtual void TakeAudio(std::vector<RcvAudioBlock>* blocks) = 0;
    // Pictures Next passed over since the last call because their time was
    // not after the picture before them (the file's times out of order):
    // the presenter counts them as dropped.
    virtual uint32_t TakeDroppedPictures() { return 0; }
    // CPU microseconds of the threads the decoder's codec runs beside the
    // caller's (libavcodec's frame and slice threads), so far.
    virtual int64_t CodecThreadsCpuUs() { return 0; }
};
