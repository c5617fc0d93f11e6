// The flags a sink finds on presented frames for each kind of source: a
// JPEG still says it is one, moving pictures do not.
#include "receiver/RcvFfmpeg.h"
#include "tests/media/MediaTestUtil.h"
#include "tests/receiver/support/CoreHarness.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace
{
constexpr int32_t kId = 1002;

TEST(RcvFrameFlagsTest, OnlyStillsCarryTheStillFlag)
{
    QB_REQUIRE_TOOLS("ffmpeg");
    ASSERT_TRUE(RcvLoader().IsLoaded());
    TempDir dir;
    const std::string still = dir.File("still.jpg");
    ASSERT_TRUE(
        RunFfmpeg("-f lavfi -i testsrc2=size=176x144 -frames:v 1 -c:v mjpeg -f image2 '" + still + "'"));
    const std::string clip = dir.File("clip.avi");
    ASSERT_TRUE(
        RunFfmpeg("-f lavfi -i testsrc2=size=176x144:rate=25 -frames:v 10 -c:v mpeg4 '" + clip + "'"));
    // One source per row: a single JPEG picture, and ten MPEG-4 frames in an AVI. The still column
    // is the value the flag test must yield for that row.
    const struct
    {
        const char* name;
        std::string path;
        bool still;
    } rows[] = {
        {"JPEG still", still, true},
        {"plain container", clip, false},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        // A new harness for each row keeps the JPEG's frame from satisfying the wait meant for the
        // clip.
        CCoreHarness h(false);
        CCoreDisplayProbe& probe = h.AddDisplay(kId);
        ASSERT_EQ(h.Receiver().LoadRecording(kId, row.path.c_str(), nullptr, nullptr), 0);
        ASSERT_TRUE(h.Settle(kId));
        ASSERT_TRUE(probe.WaitFor([&] { return probe.PresentCount() >= 1; }));
        // The wait must have succeeded before this, as front() on an empty list is undefined.
        const CorePresented first = probe.Presented().front();
        EXPECT_EQ((first.m_flags & PEMO_FRAME_STILL) != 0, row.still);
        // Both rows expect the key flag: the JPEG stands on its own, and a clip decoded from its
        // start opens with a key frame.
        EXPECT_EQ(first.m_flags & PEMO_FRAME_KEY, static_cast<uint32_t>(PEMO_FRAME_KEY));
    }
}
} // namespace
