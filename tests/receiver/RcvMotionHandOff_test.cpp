// Decoded pictures handed to the motion callback: the record's fields, the
// luminance rows without padding, the formats skipped, and a connection
// offering every picture it presents, none after the callback is cleared.
#include "receiver/RcvMotionHandOff.h"

#include "receiver/RcvResult.h"
#include "tests/receiver/support/CoreHarness.h"

// FFmpeg's headers are plain C and carry no linkage guard of their own, so they are included with
// C linkage.
extern "C"
{
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
constexpr int64_t kBegin = 132223104000000000LL;
// Times are in units of 100 ns, so 400000 is 40 ms; the test clock takes microseconds, which is
// why the tests advance it by kPeriod / 10 = 40000.
constexpr int64_t kPeriod = 400000;
constexpr int32_t kCount = 30;
constexpr int32_t kId = 1003;

struct SCall
{
    uint32_t tag = 0;
    uint32_t size = 0;
    MotionFrameRecord record{};
    std::vector<uint8_t> pixels; // record.size bytes copied during the call
    std::thread::id thread;
};

struct SCallLog
{
    // The callback appends on the decode thread while the test reads, so both sides lock; mutable
    // lets the const reader do so.
    mutable std::mutex mutex;
    std::vector<SCall> calls;
    // Returns a copy taken under the lock, so the test can walk it without holding up a callback
    // that is still appending.
    std::vector<SCall> Calls() const
    {
        std::scoped_lock lock(mutex);
        return calls;
    }
};

// Finds its log through record->user, the pointer given along with the callback. The record only
// points at the pixels, so copying the record alone would leave nothing to compare once the
// picture is gone. The lock is taken last and covers just the append.
int Record(uint32_t tag, uint32_t size, const MotionFrameRecord* record)
{
    auto* log = static_cast<SCallLog*>(record->user);
    SCall call;
    call.tag = tag;
    call.size = size;
    call.record = *record;
    call.pixels.assign(record->data, record->data + record->size);
    call.thread = std::this_thread::get_id();
    std::scoped_lock lock(log->mutex);
    log->calls.push_back(std::move(call));
    return 1;
}

// Gives neighbouring pixels and rows different values, so a shifted or swapped row shows. The
// largest value in the table below is 7 * 16 + 7 + 3 = 126, for an 8 by 8 picture, so no sample
// equals the 0xEE that fills the padding.
uint8_t Sample(int x, int y)
{
    return static_cast<uint8_t>(y * 16 + x + 3);
}

TEST(RcvMotionHandOffTest, HandsTheLumaRowsTopDownWithoutPadding)
{
    struct SRow
    {
        const char* name;
        int format;
        int width, height;
        int linesize; // negative: rows stored bottom-up
        bool offered;
    } rows[] = {
        {"4:2:0 tight", AV_PIX_FMT_YUV420P, 8, 8, 8, true},
        {"4:2:0 padded rows", AV_PIX_FMT_YUV420P, 10, 6, 32, true},
        {"full-range 4:2:2", AV_PIX_FMT_YUVJ422P, 12, 4, 16, true},
        {"4:4:4", AV_PIX_FMT_YUV444P, 5, 5, 5, true},
        {"NV12", AV_PIX_FMT_NV12, 16, 4, 64, true},
        {"grey", AV_PIX_FMT_GRAY8, 7, 3, 7, true},
        {"rows bottom-up", AV_PIX_FMT_YUV420P, 8, 4, -8, true},
        {"RGB is not luminance", AV_PIX_FMT_RGB24, 8, 8, 24, false},
        {"10-bit is not 8-bit", AV_PIX_FMT_YUV420P10LE, 8, 8, 16, false},
        {"no width", AV_PIX_FMT_YUV420P, 0, 8, 8, false},
    };
    for (const SRow& row : rows)
    {
        SCOPED_TRACE(row.name);
        const int stride = row.linesize < 0 ? -row.linesize : row.linesize;
        // Sized by the absolute stride, as a negative line size only says in which direction the
        // rows run. Every byte starts as 0xEE, so padding copied by mistake would fail the
        // comparison.
        std::vector<uint8_t> buffer(static_cast<size_t>(stride) * std::max(row.height, 1), 0xEE);
        AVFrame frame;
        // The frame lives on the stack and owns no buffers; zeroing it leaves no stray plane or
        // buffer pointers for the code under test to follow.
        std::memset(&frame, 0, sizeof frame);
        frame.format = row.format;
        frame.width = row.width;
        frame.height = row.height;
        frame.linesize[0] = row.linesize;
        // For rows stored bottom-up the plane pointer is the top row, which lies last in memory:
        // with 8 by 4 and a line size of -8 it is byte 24, the second row is at 16 and the bottom
        // one at 0.
        frame.data[0] =
            row.linesize < 0 ? buffer.data() + static_cast<size_t>(stride) * (row.height - 1) : buffer.data();
        for (int y = 0; y < row.height; ++y)
            for (int x = 0; x < row.width; ++x)
                frame.data[0][static_cast<ptrdiff_t>(y) * row.linesize + x] = Sample(x, y);
        RcvPicture picture;
        picture.m_frame = &frame;
        picture.m_time = kBegin + 77;
        picture.m_sequence = 12;
        picture.m_key = true;

        SCallLog log;
        CRcvCallbackGate<PemoMotionCallback> slot;
        slot.Set(&Record, &log);
        CRcvMotionHandOff handOff(kId);
        handOff.Offer(slot, picture);
        // Cleared before an assertion or the continue below can leave the loop body, since a
        // picture that goes away releases the frame it holds.
        picture.m_frame = nullptr; // the test's own frame, not FFmpeg's

        // Read straight after Offer without waiting, so the test also requires that the callback
        // runs inside that call.
        std::vector<SCall> calls = log.Calls();
        ASSERT_EQ(calls.size(), row.offered ? 1u : 0u);
        if (!row.offered)
            continue;
        const SCall& c = calls[0];
        EXPECT_EQ(c.tag, PEMO_RCV_MOTION_TAG);
        EXPECT_EQ(c.size, sizeof(MotionFrameRecord));
        EXPECT_EQ(c.record.format, 5u);
        EXPECT_EQ(c.record.width, static_cast<uint32_t>(row.width));
        EXPECT_EQ(c.record.height, static_cast<uint32_t>(row.height));
        // The rows arrive packed whatever the line size was: the 10 by 6 picture with 32-byte rows
        // gives a line width of 10 and a size of 60, not 192.
        EXPECT_EQ(c.record.line_width, static_cast<uint32_t>(row.width));
        EXPECT_EQ(c.record.size, static_cast<uint32_t>(row.width * row.height));
        EXPECT_EQ(c.record.user, &log);
        EXPECT_EQ(c.record.display_id, kId);
        EXPECT_EQ(c.record.time_ft, kBegin + 77);
        EXPECT_EQ(c.record.sequence, 12u);
        EXPECT_EQ(c.record.key_flag, 1u);
        std::vector<uint8_t> expected;
        for (int y = 0; y < row.height; ++y)
            for (int x = 0; x < row.width; ++x)
                expected.push_back(Sample(x, y));
        EXPECT_EQ(c.pixels, expected);
    }
}

TEST(RcvMotionHandOffTest, BlankPicturesAndEmptySlotsCallNothing)
{
    SCallLog log;
    CRcvCallbackGate<PemoMotionCallback> slot;
    CRcvMotionHandOff handOff(kId);
    // The slot does hold a callback, so the empty log is owed to the picture and not to a missing
    // receiver.
    RcvPicture blank;
    slot.Set(&Record, &log);
    handOff.Offer(slot, blank);
    EXPECT_TRUE(log.Calls().empty());
}

TEST(RcvMotionHandOffTest, ConnectionOffersEveryPresentedPictureOnItsDecodeThread)
{
    CCoreHarness h;
    CCoreDisplayProbe& probe = h.AddDisplay(kId);
    SCallLog log;
    // Set before the load, so the picture that loading shows is offered too and the two counts can
    // be equal at the end.
    ASSERT_EQ(h.Receiver().SetMotionCallback(kId, &Record, &log), RcvOk);
    CoreFakeDecoderSpec spec;
    spec.m_begin = kBegin;
    spec.m_period = kPeriod;
    spec.m_count = kCount;
    ASSERT_EQ(h.Load(kId, spec), 0);
    // Loading already shows one picture, so step i waits for i + 1 of them. Waiting after each
    // single period keeps a late decode thread from being overtaken by the clock.
    for (int32_t i = 1; i < kCount; ++i)
    {
        h.Time().Advance(kPeriod / 10);
        ASSERT_TRUE(probe.WaitFor([&] { return probe.PresentCount() >= static_cast<size_t>(i + 1); })) << i;
    }
    ASSERT_TRUE(h.Settle(kId));
    std::vector<SCall> calls = log.Calls();
    std::vector<CorePresented> presented = probe.Presented();
    ASSERT_EQ(presented.size(), static_cast<size_t>(kCount));
    ASSERT_EQ(calls.size(), presented.size());
    // Pairs the k-th call with the k-th presentation, so a picture offered twice, left out or out
    // of order shows up here or in the counts above.
    for (size_t k = 0; k < calls.size(); ++k)
    {
        SCOPED_TRACE(k);
        const MotionFrameRecord& r = calls[k].record;
        EXPECT_EQ(static_cast<int32_t>(r.sequence), presented[k].m_index);
        EXPECT_EQ(r.time_ft, presented[k].m_time);
        EXPECT_EQ(r.width, 8u);
        EXPECT_EQ(r.line_width, 8u);
        EXPECT_EQ(r.format, 5u);
        EXPECT_EQ(r.user, &log);
        // The fake picture's luminance is its index.
        EXPECT_EQ(calls[k].pixels, std::vector<uint8_t>(64, static_cast<uint8_t>(presented[k].m_index)));
        EXPECT_EQ(calls[k].thread, calls[0].thread) << "one decode thread";
        EXPECT_NE(calls[k].thread, std::this_thread::get_id());
    }

    // Cleared, the callback sees none of the pictures that follow.
    ASSERT_EQ(h.Receiver().SetMotionCallback(kId, nullptr, nullptr), RcvOk);
    // Taken after the callback is cleared: the wait for a higher count shows that another picture
    // was presented, without which an unchanged log would prove nothing.
    const size_t before = probe.PresentCount();
    ASSERT_EQ(h.Receiver().ImageAbsolute(kId, kBegin + kPeriod * 5), 0);
    ASSERT_TRUE(h.Settle(kId));
    ASSERT_TRUE(probe.WaitFor([&] { return probe.PresentCount() > before; }));
    EXPECT_EQ(log.Calls().size(), calls.size());
}
} // namespace
