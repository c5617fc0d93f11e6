// Option flags changed while a recording plays take effect without a new
// load: key frames only is honoured by the next picture the decoder reads,
// whatever command (if any) comes next.
#include "tests/receiver/support/CoreHarness.h"

#include <gtest/gtest.h>

namespace
{
constexpr int64_t kBegin = 132223104000000000LL;
constexpr int32_t kId = 1000;
} // namespace

TEST(RcvOptionFlags, KeyFramesOnlyFollowsTheFlagWithoutAMotionCommand)
{
    struct Row
    {
        const char* name;
        uint32_t flags;
        int command; // 0 seek, 1 step forward
        bool keyOnly;
    };
    const Row rows[] = {
        {"flag set, then a seek while playing", PEMO_OPT_KEY_FRAMES_ONLY | PEMO_OPT_KEEP_ASPECT, 0, true},
        {"flag cleared, then a seek", PEMO_OPT_KEEP_ASPECT, 0, false},
        {"flag set, then a step", PEMO_OPT_KEY_FRAMES_ONLY, 1, true},
        {"other flags leave it off", PEMO_OPT_LOWEST_LATENCY, 1, false},
    };
    CCoreHarness h;
    h.AddDisplay(kId);
    CoreFakeDecoderSpec spec;
    spec.m_begin = kBegin;
    ASSERT_EQ(h.Load(kId, spec), 0);
    ASSERT_FALSE(h.DecoderLog()->m_keyFramesOnly.load());
    int32_t at = 5;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(h.Receiver().SetOptFlags(kId, row.flags), 0);
        at += 3;
        if (row.command == 0)
            ASSERT_EQ(h.Receiver().ImageAbsolute(kId, kBegin + at * spec.m_period), 0);
        else
            ASSERT_EQ(h.Receiver().ImageFrame(kId, 1), 0);
        ASSERT_TRUE(h.Settle(kId));
        EXPECT_EQ(h.DecoderLog()->m_keyFramesOnly.load(), row.keyOnly);
    }
}
