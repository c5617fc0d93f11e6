// Recordings made by ffmpeg and the project's writers, played through the
// engine's opening and decoder with a clock moved by hand: every presented
// picture against ffmpeg's framemd5, forward and reversed, steps over a group
// boundary and seeks to a table of times.
#include "media/StreamFrame.h"
#include "receiver/RcvFfmpeg.h"
#include "tests/media/MediaTestUtil.h"
#include "tests/media/RecTestUtil.h"
#include "tests/receiver/support/FrameMd5.h"
#include "tests/receiver/support/CoreHarness.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace
{
constexpr int32_t kId = 1000;
constexpr int kPictures = 50;
constexpr int kGroup = 12;

class RcvPlaybackTest : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        QB_REQUIRE_TOOLS("ffmpeg");
        ASSERT_TRUE(RcvLoader().IsLoaded());
        EncodedStream stream;
        ASSERT_TRUE(EncodeStream(m_dir.Path(), "mpeg4", "m4v", kPictures, kGroup, stream, ""));
        const std::string elementary = m_dir.File("elementary.m4v");
        WriteFileBytes(elementary, stream.m_bytes);
        m_md5 = FrameMd5(elementary, "m4v");
        ASSERT_EQ(m_md5.size(), static_cast<size_t>(kPictures));
        if (GetParam())
        {
            m_path = m_dir.File("recording.mkv");
            ASSERT_TRUE(WriteMkvRecording(m_path, stream, CodecMpeg4));
        }
        else
        {
            RecImageSpec spec;
            spec.m_options.m_generation = 2;
            spec.m_options.m_payloadKiB = 8;
            spec.m_compression = 6;
            m_path = m_dir.File("recording.rec");
            ASSERT_TRUE(WriteRecImage(m_path, spec, stream));
        }
        m_probe = &m_h.AddDisplay(kId, [](CCoreDisplayProbe& p) { p.m_hashFrames = true; });
        ASSERT_EQ(m_h.Receiver().LoadRecording(kId, m_path.c_str(), nullptr, nullptr), 0);
        ASSERT_TRUE(m_h.Settle(kId));
    }

    // Moves the clock one picture at a time until `count` more came.
    void PlayPictures(size_t count)
    {
        size_t start = m_probe->PresentCount();
        for (size_t i = 1; i <= count; ++i)
        {
            m_h.Time().Advance(kTestPeriod / 10);
            ASSERT_TRUE(m_probe->WaitFor([&] { return m_probe->PresentCount() >= start + i; })) << i;
        }
    }

    std::string Shown() { return m_probe->Presented().back().m_md5; }

    TempDir m_dir;
    std::string m_path;
    std::vector<std::string> m_md5;
    CCoreHarness m_h{false};
    CCoreDisplayProbe* m_probe = nullptr;
};
} // namespace

TEST_P(RcvPlaybackTest, ForwardThenReverseMatchFrameMd5)
{
    PlayPictures(kPictures - 1);
    auto presented = m_probe->Presented();
    ASSERT_EQ(presented.size(), static_cast<size_t>(kPictures));
    for (int i = 0; i < kPictures; ++i)
    {
        EXPECT_EQ(presented[static_cast<size_t>(i)].m_md5, m_md5[static_cast<size_t>(i)]) << i;
        EXPECT_EQ(presented[static_cast<size_t>(i)].m_time, kTestStart + i * kTestPeriod) << i;
    }
    ASSERT_TRUE(m_probe->WaitFor(
        [&]
        {
            auto records = m_probe->Records();
            return !records.empty() && records.back().m_status.state == PEMO_STATE_STOPPED;
        }));
    EXPECT_EQ(m_probe->Records().front().m_text, m_path);
    // Reverse at -100 % from the last picture gives them backwards.
    ASSERT_EQ(m_h.Receiver().JogMotion(kId, -100, 0), 0);
    ASSERT_TRUE(m_h.Settle(kId));
    size_t before = m_probe->PresentCount();
    PlayPictures(kPictures - 1);
    presented = m_probe->Presented();
    ASSERT_EQ(presented.size(), before + kPictures - 1);
    EXPECT_EQ(presented[before - 1].m_md5, m_md5.back());
    for (int i = 1; i < kPictures; ++i)
        EXPECT_EQ(presented[before - 1 + static_cast<size_t>(i)].m_md5,
                  m_md5[static_cast<size_t>(kPictures - 1 - i)])
            << i;
}

TEST_P(RcvPlaybackTest, StepsOverAGroupBoundaryAndSeeks)
{
    CRcvReceiver& r = m_h.Receiver();
    ASSERT_EQ(r.JogMotion(kId, 0, kTestStart + (kGroup - 1) * kTestPeriod), 0);
    ASSERT_TRUE(m_h.Settle(kId));
    EXPECT_EQ(Shown(), m_md5[kGroup - 1]);
    const struct
    {
        int direction;
        int picture;
    } steps[] = {{1, kGroup},     {1, kGroup + 1}, {0, kGroup},
                 {0, kGroup - 1}, {0, kGroup - 2}, {1, kGroup - 1}};
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.picture);
        ASSERT_EQ(r.ImageFrame(kId, step.direction), 0);
        ASSERT_TRUE(m_h.Settle(kId));
        EXPECT_EQ(Shown(), m_md5[static_cast<size_t>(step.picture)]);
        EXPECT_EQ(m_h.Status(kId).state, static_cast<uint32_t>(PEMO_STATE_PAUSED));
    }
    const int64_t last = kTestStart + (kPictures - 1) * kTestPeriod;
    const struct
    {
        const char* name;
        int64_t time;
        int picture;
    } seeks[] = {
        {"first picture", kTestStart, 0},
        {"exact picture time", kTestStart + 17 * kTestPeriod, 17},
        {"between pictures", kTestStart + 23 * kTestPeriod + kTestPeriod / 2, 23},
        {"last picture", last, kPictures - 1},
        {"past the end", last + 100 * kTestPeriod, kPictures - 1},
        {"before the start", kTestStart - 5 * kTestPeriod, 0},
        {"a key frame", kTestStart + 2 * kGroup * kTestPeriod, 2 * kGroup},
    };
    for (const auto& seek : seeks)
    {
        SCOPED_TRACE(seek.name);
        ASSERT_EQ(r.ImageAbsolute(kId, seek.time), 0);
        ASSERT_TRUE(m_h.Settle(kId));
        EXPECT_EQ(Shown(), m_md5[static_cast<size_t>(seek.picture)]);
        EXPECT_EQ(m_h.Status(kId).current_ft, kTestStart + seek.picture * kTestPeriod);
    }
}

TEST_P(RcvPlaybackTest, SeekAfterFastReverseReachedTheStartShowsEveryPicture)
{
    // Fast reverse decodes key pictures only; once it stopped at the start,
    // a seek shows the picture asked for, not the key picture before it.
    CRcvReceiver& r = m_h.Receiver();
    const int64_t last = kTestStart + (kPictures - 1) * kTestPeriod;
    ASSERT_EQ(r.JogMotion(kId, -800, last), 0);
    ASSERT_TRUE(m_h.Settle(kId));
    auto atBegin = [&]
    {
        auto records = m_probe->Records();
        return !records.empty() && (records.back().m_status.event_flags & PEMO_STATUS_BEGIN) != 0;
    };
    // One group of media time per step: a key picture falls due each time.
    for (int step = 0; step < 2 * kPictures / kGroup && !atBegin(); ++step)
    {
        const size_t before = m_probe->PresentCount();
        m_h.Time().Advance(kGroup * kTestPeriod / 8);
        ASSERT_TRUE(m_probe->WaitFor([&] { return m_probe->PresentCount() > before || atBegin(); })) << step;
    }
    ASSERT_TRUE(m_probe->WaitFor(atBegin));
    EXPECT_EQ(Shown(), m_md5[0]);
    const struct
    {
        const char* name;
        int picture;
    } seeks[] = {
        {"the picture before the second key picture", 2 * kGroup - 1},
        {"the picture after a key picture", kGroup + 1},
        {"the picture before the first key picture after it", kGroup - 1},
    };
    for (const auto& seek : seeks)
    {
        SCOPED_TRACE(seek.name);
        ASSERT_EQ(r.ImageAbsolute(kId, kTestStart + seek.picture * kTestPeriod), 0);
        ASSERT_TRUE(m_h.Settle(kId));
        EXPECT_EQ(Shown(), m_md5[static_cast<size_t>(seek.picture)]);
        EXPECT_EQ(m_h.Status(kId).current_ft, kTestStart + seek.picture * kTestPeriod);
    }
}

INSTANTIATE_TEST_SUITE_P(Containers, RcvPlaybackTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info)
                         { return info.param ? "Matroska" : "Rec"; });
