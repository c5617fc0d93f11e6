// Recordings made by ffmpeg and the project's writers, played through the
// engine's opening and decoder with a clock moved by hand: every presented
// picture against ffmpeg's framemd5, forward and reversed, steps over a group
// boundary, seeks to a table of times and pictures after fast play; MPEG-4
// and H.264 with B pictures (Matroska blocks at presentation times, as
// muxers write them) and with periodic intra refresh; recordings and sets
// loaded at a place through the entry points.
#include "media/CSelvoRecFilter.h"
#include "media/MediaResult.h"
#include "media/RawRecordingInfo.h"
#include "media/StreamFrame.h"
#include "receiver/RcvFfmpeg.h"
#include "receiver/RcvOpen.h"
#include "receiver/RcvRecordingInfo.h"
#include "receiver/RcvResult.h"
#include "tests/media/MediaTestUtil.h"
#include "tests/media/RecTestUtil.h"
#include "tests/receiver/support/FrameMd5.h"
#include "tests/receiver/support/CoreHarness.h"
#include "tests/receiver/support/RecordingSetDb.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>

namespace
{
constexpr int32_t kId = 1000;
constexpr int kPictures = 50;
constexpr int kGroup = 12;

struct PlaybackCase
{
    const char* m_name;
    const char* m_encoder;
    const char* m_format; // raw format of the encoder's output
    int32_t m_codec;
    int m_compression; // ".rec" compression; 0: Matroska
    const char* m_extra;
    bool m_presentationBlocks; // Matroska blocks at presentation times
};

// Encodes the case's stream, writes it in `dir` as the case's recording and
// takes ffmpeg's MD5 of each of its pictures.
void WriteCaseRecording(const TempDir& dir, const PlaybackCase& c, std::string* path, std::vector<std::string>* md5)
{
    EncodedStream stream;
    ASSERT_TRUE(EncodeStream(dir.Path(), c.m_encoder, c.m_format, kPictures, kGroup, stream, c.m_extra));
    const std::string elementary = dir.File(std::string("elementary.") + c.m_format);
    WriteFileBytes(elementary, stream.m_bytes);
    *md5 = FrameMd5(elementary, c.m_format);
    ASSERT_EQ(md5->size(), static_cast<size_t>(kPictures));
    if (c.m_compression == 0)
    {
        if (c.m_presentationBlocks)
        {
            ASSERT_TRUE(StampPresentationTimes(elementary, c.m_format, stream));
        }
        *path = dir.File("recording.mkv");
        ASSERT_TRUE(WriteMkvRecording(*path, stream, c.m_codec));
    }
    else
    {
        RecImageSpec spec;
        spec.m_options.m_generation = 2;
        spec.m_options.m_payloadKiB = 8;
        spec.m_compression = c.m_compression;
        *path = dir.File("recording.rec");
        ASSERT_TRUE(WriteRecImage(*path, spec, stream));
    }
}

class RcvPlaybackTest : public ::testing::TestWithParam<PlaybackCase>
{
protected:
    void SetUp() override
    {
        QB_REQUIRE_TOOLS("ffmpeg", "ffprobe");
        ASSERT_TRUE(RcvLoader().IsLoaded());
        ASSERT_NO_FATAL_FAILURE(WriteCaseRecording(m_dir, GetParam(), &m_path, &m_md5));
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
    // At 100 % every picture came in its turn: none dropped.
    EXPECT_EQ(m_h.Status(kId).late_drops, 0u);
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
        {"the picture before a key frame", kTestStart + (3 * kGroup - 1) * kTestPeriod, 3 * kGroup - 1},
        {"a picture after pictures a seek leaves out", kTestStart + (3 * kGroup - 2) * kTestPeriod,
         3 * kGroup - 2},
        {"the last picture again", last, kPictures - 1},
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

// A seek decodes no more than its picture needs; stepping back from there
// gives every picture before it, also across what the seek left out.
TEST_P(RcvPlaybackTest, StepsBackFromASeekOverEveryPicture)
{
    CRcvReceiver& r = m_h.Receiver();
    const int target = 3 * kGroup - 1;
    ASSERT_EQ(r.ImageAbsolute(kId, kTestStart + target * kTestPeriod), 0);
    ASSERT_TRUE(m_h.Settle(kId));
    EXPECT_EQ(Shown(), m_md5[static_cast<size_t>(target)]);
    for (int picture = target - 1; picture >= 2 * kGroup - 2; --picture)
    {
        SCOPED_TRACE(picture);
        ASSERT_EQ(r.ImageFrame(kId, 0), 0);
        ASSERT_TRUE(m_h.Settle(kId));
        EXPECT_EQ(Shown(), m_md5[static_cast<size_t>(picture)]);
        EXPECT_EQ(m_h.Status(kId).current_ft, kTestStart + picture * kTestPeriod);
    }
}

// A seek during reverse play shows the picture asked for and plays on
// backwards from it.
TEST_P(RcvPlaybackTest, SeekDuringReversePlay)
{
    CRcvReceiver& r = m_h.Receiver();
    const int64_t last = kTestStart + (kPictures - 1) * kTestPeriod;
    ASSERT_EQ(r.JogMotion(kId, -100, last), 0);
    ASSERT_TRUE(m_h.Settle(kId));
    PlayPictures(3);
    EXPECT_EQ(Shown(), m_md5[kPictures - 4]);
    for (int picture : {2 * kGroup + 5, kGroup - 1})
    {
        SCOPED_TRACE(picture);
        ASSERT_EQ(r.ImageAbsolute(kId, kTestStart + picture * kTestPeriod), 0);
        ASSERT_TRUE(m_h.Settle(kId));
        EXPECT_EQ(Shown(), m_md5[static_cast<size_t>(picture)]);
        EXPECT_EQ(m_h.Status(kId).speed, -100);
        PlayPictures(2);
        EXPECT_EQ(Shown(), m_md5[static_cast<size_t>(picture - 2)]);
    }
}

// Fast play skips pictures; pausing there, stepping and seeking give every
// picture again.
TEST_P(RcvPlaybackTest, PicturesAfterFastPlay)
{
    CRcvReceiver& r = m_h.Receiver();
    ASSERT_EQ(r.JogMotion(kId, 400, 0), 0);
    ASSERT_TRUE(m_h.Settle(kId));
    const size_t before = m_probe->PresentCount();
    m_h.Time().Advance(kTestPeriod * 2);
    ASSERT_TRUE(m_probe->WaitFor([&] { return m_probe->PresentCount() > before; }));
    ASSERT_EQ(r.ImageMotion(kId, PEMO_MOTION_PAUSE, 0), 0);
    ASSERT_TRUE(m_h.Settle(kId));
    // A step back and one forward: the picture shown is then the one the
    // status names, whatever the pause caught in flight.
    ASSERT_EQ(r.ImageFrame(kId, 0), 0);
    ASSERT_TRUE(m_h.Settle(kId));
    ASSERT_EQ(r.ImageFrame(kId, 1), 0);
    ASSERT_TRUE(m_h.Settle(kId));
    const int64_t shown = m_h.Status(kId).current_ft;
    const int at = static_cast<int>((shown - kTestStart) / kTestPeriod);
    ASSERT_GE(at, 0);
    ASSERT_LT(at, kPictures);
    EXPECT_EQ(Shown(), m_md5[static_cast<size_t>(at)]);
    const struct
    {
        int direction;
        int offset;
    } steps[] = {{1, 1}, {1, 2}, {0, 1}, {0, 0}};
    for (const auto& step : steps)
    {
        if (at + step.offset >= kPictures || at + step.offset < 0)
            continue;
        SCOPED_TRACE(at + step.offset);
        ASSERT_EQ(r.ImageFrame(kId, step.direction), 0);
        ASSERT_TRUE(m_h.Settle(kId));
        EXPECT_EQ(Shown(), m_md5[static_cast<size_t>(at + step.offset)]);
    }
    for (int picture : {kGroup + 5, 3, kPictures - 2})
    {
        SCOPED_TRACE(picture);
        ASSERT_EQ(r.ImageAbsolute(kId, kTestStart + picture * kTestPeriod), 0);
        ASSERT_TRUE(m_h.Settle(kId));
        EXPECT_EQ(Shown(), m_md5[static_cast<size_t>(picture)]);
        ASSERT_EQ(r.ImageFrame(kId, 0), 0);
        ASSERT_TRUE(m_h.Settle(kId));
        EXPECT_EQ(Shown(), m_md5[static_cast<size_t>(picture - 1)]);
    }
}

// Forward play keeps few pictures behind the one shown; pausing and
// stepping back from there, and playing again, give every picture.
TEST_P(RcvPlaybackTest, PauseAfterForwardPlayThenStepBack)
{
    CRcvReceiver& r = m_h.Receiver();
    const struct
    {
        const char* name;
        int playTo;
    } stops[] = {
        {"inside a group", 30},
        {"on a key picture", 3 * kGroup},
        {"just after a key picture", 2 * kGroup + 1},
    };
    int at = 0;
    for (const auto& stop : stops)
    {
        SCOPED_TRACE(stop.name);
        if (at > 0)
        {
            ASSERT_EQ(r.ImageMotion(kId, PEMO_MOTION_PLAY, 0), 0);
            ASSERT_TRUE(m_h.Settle(kId));
        }
        PlayPictures(static_cast<size_t>(stop.playTo - at));
        ASSERT_EQ(r.ImageMotion(kId, PEMO_MOTION_PAUSE, 0), 0);
        ASSERT_TRUE(m_h.Settle(kId));
        at = static_cast<int>((m_h.Status(kId).current_ft - kTestStart) / kTestPeriod);
        ASSERT_EQ(at, stop.playTo);
        ASSERT_EQ(Shown(), m_md5[static_cast<size_t>(at)]);
        // 1, 2, 3 and on to 17 back: past the pictures forward play kept and
        // across the key pictures before.
        for (int back = 1; back <= 17; ++back)
        {
            --at;
            SCOPED_TRACE(back);
            ASSERT_EQ(r.ImageFrame(kId, 0), 0);
            ASSERT_TRUE(m_h.Settle(kId));
            EXPECT_EQ(Shown(), m_md5[static_cast<size_t>(at)]);
            EXPECT_EQ(m_h.Status(kId).current_ft, kTestStart + at * kTestPeriod);
            EXPECT_EQ(m_h.Status(kId).state, static_cast<uint32_t>(PEMO_STATE_PAUSED));
        }
    }
}

// Reverse play begun while playing forward gives the pictures before the
// one shown, each in turn.
TEST_P(RcvPlaybackTest, ReverseAfterForwardPlay)
{
    constexpr int kTurn = 40;
    PlayPictures(kTurn);
    ASSERT_EQ(Shown(), m_md5[kTurn]);
    ASSERT_EQ(m_h.Receiver().JogMotion(kId, -100, 0), 0);
    ASSERT_TRUE(m_h.Settle(kId));
    const size_t before = m_probe->PresentCount();
    PlayPictures(kTurn);
    const auto presented = m_probe->Presented();
    ASSERT_EQ(presented.size(), before + kTurn);
    for (int i = 1; i <= kTurn; ++i)
    {
        const auto& p = presented[before - 1 + static_cast<size_t>(i)];
        EXPECT_EQ(p.m_md5, m_md5[static_cast<size_t>(kTurn - i)]) << i;
        EXPECT_EQ(p.m_time, kTestStart + (kTurn - i) * kTestPeriod) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, RcvPlaybackTest,
    ::testing::Values(PlaybackCase{"Mpeg4Rec", "mpeg4", "m4v", CodecMpeg4, 6, "", false},
                      PlaybackCase{"Mpeg4Matroska", "mpeg4", "m4v", CodecMpeg4, 0, "", false},
                      PlaybackCase{"H264BFramesMatroska", "libx264", "h264", CodecH264, 0,
                                   "-bf 3 -x264-params open-gop=0:b-adapt=0:b-pyramid=none", true},
                      PlaybackCase{"H264BPyramidMatroska", "libx264", "h264", CodecH264, 0,
                                   "-bf 3 -x264-params open-gop=0:b-adapt=0:b-pyramid=normal", true},
                      PlaybackCase{"Mpeg4BFramesMatroska", "mpeg4", "m4v", CodecMpeg4, 0, "-bf 2", true},
                      PlaybackCase{"H264IntraRefreshMatroska", "libx264", "h264", CodecH264, 0,
                                   "-x264-params intra-refresh=1", false},
                      PlaybackCase{"H264IntraRefreshRec", "libx264", "h264", CodecH264, 10,
                                   "-x264-params intra-refresh=1", false}),
    [](const ::testing::TestParamInfo<PlaybackCase>& info) { return std::string(info.param.m_name); });

namespace
{
// ffprobe's presentation times of the file's video packets, in ms.
std::vector<int64_t> PacketTimesMs(const std::string& path)
{
    std::vector<int64_t> times;
    const std::string out =
        RunCommand("ffprobe -v error -select_streams v:0 -show_entries packet=pts -of csv=p=0 '" + path + "'");
    size_t at = 0;
    while (at < out.size())
    {
        size_t line = out.find('\n', at);
        if (line == std::string::npos)
            line = out.size();
        if (line > at)
            times.push_back(std::stoll(out.substr(at, line - at)));
        at = line + 1;
    }
    return times;
}
} // namespace

// The headers' dates keep whole seconds; a recording whose last picture is
// not on one ends at that picture all the same, in every answer: the
// reader's information, the engine's recording information and the status
// at the end of the data all say ffprobe's last presentation time.
TEST(RcvRecordingEnd, IsTheLastPicturesTimeInEveryAnswer)
{
    QB_REQUIRE_TOOLS("ffmpeg", "ffprobe");
    ASSERT_TRUE(RcvLoader().IsLoaded());
    constexpr int kCount = 37; // the last picture 1.44 s after the first
    struct Row
    {
        const char* m_name;
        const char* m_encoder;
        const char* m_format;
        int32_t m_codec;
        const char* m_extra;
        bool m_presentationBlocks;
        bool m_simpleEbml;
    } rows[] = {
        {"MPEG-4 Matroska", "mpeg4", "m4v", CodecMpeg4, "", false, false},
        {"H.264 with B pictures in Matroska", "libx264", "h264", CodecH264,
         "-bf 3 -x264-params open-gop=0:b-adapt=0:b-pyramid=none", true, false},
        {"MPEG-4 simple EBML", "mpeg4", "m4v", CodecMpeg4, "", false, true},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.m_name);
        TempDir dir;
        EncodedStream stream;
        ASSERT_TRUE(EncodeStream(dir.Path(), row.m_encoder, row.m_format, kCount, kGroup, stream, row.m_extra));
        const std::string elementary = dir.File(std::string("elementary.") + row.m_format);
        WriteFileBytes(elementary, stream.m_bytes);
        if (row.m_presentationBlocks)
        {
            ASSERT_TRUE(StampPresentationTimes(elementary, row.m_format, stream));
        }
        const std::string mkv = dir.File("recording.mkv");
        ASSERT_TRUE(WriteMkvRecording(mkv, stream, row.m_codec));
        const std::vector<int64_t> packets = PacketTimesMs(mkv);
        ASSERT_EQ(packets.size(), static_cast<size_t>(kCount));
        const int64_t span = (*std::max_element(packets.begin(), packets.end()) -
                              *std::min_element(packets.begin(), packets.end())) *
                             10000;
        ASSERT_NE(span % 10000000, 0) << "the last picture must not be on a whole second";
        std::string path = mkv;
        if (row.m_simpleEbml)
        {
            RawRecordingInfo raw;
            raw.m_name = L"Loop recording";
            raw.m_startTime = kTestStart;
            raw.m_endTime = kTestStart + 10000000; // the whole second before the last picture
            raw.m_width = 176;
            raw.m_height = 144;
            raw.m_framePeriodMs = 40;
            raw.m_codecKind = row.m_codec;
            path = dir.File("recording.ebml");
            ASSERT_TRUE(WriteSimpleEbmlImage(path, mkv, raw));
        }

        CSelvoRecFilter reader;
        ASSERT_EQ(reader.LoadFromPath(path), S_OK);
        EXPECT_EQ(reader.GetRecordingDetails().m_endTime, kTestStart + span);

        CCoreHarness h(false);
        CCoreDisplayProbe& probe = h.AddDisplay(kId);
        RcvRecordingDetails info;
        ASSERT_EQ(RcvGetRecordingDetails(h.Receiver().Recordings(), h.Receiver().Passwords(), h.Receiver().InfoCache(),
                                         path, RcvNormaliseName(path), nullptr, nullptr, &info),
                  RcvOk);
        EXPECT_EQ(info.m_begin, kTestStart);
        EXPECT_EQ(info.m_end, kTestStart + span);

        ASSERT_EQ(h.Receiver().LoadRecording(kId, path.c_str(), nullptr, nullptr), 0);
        ASSERT_TRUE(h.Settle(kId));
        // One picture period at a time, to the end of the data.
        for (size_t i = 1; i < static_cast<size_t>(kCount); ++i)
        {
            h.Time().Advance(kTestPeriod / 10);
            ASSERT_TRUE(probe.WaitFor([&] { return probe.PresentCount() >= 1 + i; })) << i;
        }
        ASSERT_TRUE(probe.WaitFor(
            [&probe]
            {
                auto records = probe.Records();
                return !records.empty() && records.back().m_status.state == PEMO_STATE_STOPPED;
            }));
        const ReceiverStatus last = probe.Records().back().m_status;
        EXPECT_NE(last.event_flags & PEMO_STATUS_END, 0u);
        EXPECT_EQ(last.current_ft, info.m_end);
        EXPECT_EQ(probe.Presented().back().m_time, info.m_end);
    }
}

namespace
{
// One display's sink and records, and the answers to its requests.
struct SetListener
{
    CCoreDisplayProbe probe;
    std::mutex lock;
    std::condition_variable answered;
    std::vector<int32_t> answers; // guarded by lock

    static int Notify(uint32_t id, const ReceiverStatus* status)
    {
        auto* self = static_cast<SetListener*>(status->user);
        if (status->size == sizeof(PemoAsyncAnswer))
        {
            {
                std::scoped_lock guard(self->lock);
                self->answers.push_back(reinterpret_cast<const PemoAsyncAnswer*>(status)->result);
            }
            self->answered.notify_all();
            return 1;
        }
        ReceiverStatus copy = *status;
        copy.user = &self->probe;
        return CCoreDisplayProbe::Notify(id, &copy);
    }
    // The answer after the first `seen`; -1 when none came in time.
    int32_t WaitAnswer(size_t seen)
    {
        std::unique_lock guard(lock);
        if (!answered.wait_for(guard, std::chrono::milliseconds(CCoreHarness::kWaitMs),
                               [&] { return answers.size() > seen; }))
            return -1;
        return answers[seen];
    }
    size_t AnswerCount()
    {
        std::scoped_lock guard(lock);
        return answers.size();
    }
};

// Ends the receiver before the listener its callbacks reach goes.
struct ReceiverEnd
{
    PemoRcvHandle handle;
    ~ReceiverEnd() { EXPECT_EQ(PemoRcvDeleteReceiver(handle), 0); }
};

// A load at a place and the picture it must show first.
struct PlaceRow
{
    const char* name;
    int64_t first; // 0: none
    int picture;
};

// One receiver through the entry points, its clock moved only by the test,
// and one display: what each load at a place shows.
class PlaceLoads
{
public:
    void Open()
    {
        m_end.reset(new ReceiverEnd{PemoRcvCreateReceiver(m_record, PEMO_RCV_INTERFACE_VERSION,
                                                          [](uint32_t, uint32_t, const char*, const char*) {})});
        ASSERT_NE(m_end->handle, 0u);
        auto receiver = RcvReceiverFromHandle(m_end->handle);
        ASSERT_TRUE(receiver);
        m_receiver = receiver;
        // What is presented before the test moves the clock was shown by the
        // load itself.
        receiver->SetTimeSource(m_time);
        m_listener.probe.m_time = m_time;
        m_listener.probe.m_hashFrames = true;
        m_listener.probe.m_onClear = [this] { m_endedRecords = m_listener.probe.RecordCount(); };
        const PemoFrameSinkOps ops = m_listener.probe.SinkOps();
        ASSERT_EQ(PemoRcvAddDisplayEx(m_end->handle, kId, &ops, PEMO_TARGET_SINK), 0);
        ASSERT_EQ(PemoRcvSetPlaybackNotify(m_end->handle, kId, &SetListener::Notify, &m_listener), 0);
    }
    PemoRcvHandle Handle() const { return m_end->handle; }

    // For each row, `load` (the place, the request) opens the display there:
    // the one picture shown while the clock stands is the place's (against
    // `md5`, ffmpeg's in presentation order), every record names it, and
    // the next picture follows when the clock moves on.
    void Check(const std::function<int32_t(int64_t, uint32_t*)>& load, const std::vector<PlaceRow>& rows,
               const std::vector<std::string>& md5)
    {
        for (const PlaceRow& row : rows)
        {
            SCOPED_TRACE(row.name);
            const size_t presented = m_listener.probe.PresentCount(), answers = m_listener.AnswerCount();
            size_t records = m_listener.probe.RecordCount();
            uint32_t request = 0;
            ASSERT_EQ(load(row.first, &request), 0);
            ASSERT_EQ(m_listener.WaitAnswer(answers), 0);
            ASSERT_TRUE(m_receiver->WaitSettled(kId, CCoreHarness::kWaitMs));
            // The previous connection's last record may come after the load.
            records = std::max(records, m_endedRecords.load());
            ASSERT_TRUE(m_listener.probe.WaitFor([&] { return m_listener.probe.RecordCount() > records; }));
            const int64_t shown = kTestStart + row.picture * kTestPeriod;
            const std::vector<CorePresented> pictures = m_listener.probe.Presented();
            ASSERT_EQ(pictures.size(), presented + 1);
            EXPECT_EQ(pictures.back().m_time, shown);
            EXPECT_EQ(pictures.back().m_md5, md5[static_cast<size_t>(row.picture)]);
            const std::vector<CoreStatusRecord> said = m_listener.probe.Records();
            EXPECT_EQ(said[records].m_status.state, static_cast<uint32_t>(PEMO_STATE_PLAYING));
            for (size_t i = records; i < said.size(); ++i)
                EXPECT_EQ(said[i].m_status.current_ft, shown) << "record " << i - records;
            // Play goes on from there.
            m_time->Advance(kTestPeriod / 10);
            ASSERT_TRUE(m_listener.probe.WaitFor([&] { return m_listener.probe.PresentCount() > presented + 1; }));
            const CorePresented next = m_listener.probe.Presented()[presented + 1];
            EXPECT_EQ(next.m_time, shown + kTestPeriod);
            EXPECT_EQ(next.m_md5, md5[static_cast<size_t>(row.picture + 1)]);
        }
    }

private:
    // Declared before the receiver's end: its shutdown ends the last
    // connection, which still reaches them.
    SetListener m_listener;
    std::atomic<size_t> m_endedRecords{0};
    std::shared_ptr<CRcvManualTime> m_time = std::make_shared<CRcvManualTime>();
    const uint32_t m_record[2] = {0, 1};
    std::unique_ptr<ReceiverEnd> m_end;
    std::shared_ptr<CRcvReceiver> m_receiver;
};
} // namespace

// A recording set loaded at a place opens on the picture there and plays on
// from it: the first picture presented and the first record are the
// place's, and nothing before it is ever shown (no picture of the set's
// begin first, as a load followed by a seek would show).
TEST(RcvRecordingSetAt, OpensOnItsPictureAndShowsNothingBeforeIt)
{
    QB_REQUIRE_TOOLS("ffmpeg", "ffprobe", "sqlite3");
    ASSERT_TRUE(RcvLoader().IsLoaded());
    TempDir dir;
    EncodedStream stream;
    ASSERT_TRUE(EncodeStream(dir.Path(), "mpeg4", "m4v", kPictures, kGroup, stream));
    const std::string elementary = dir.File("elementary.m4v");
    WriteFileBytes(elementary, stream.m_bytes);
    const std::vector<std::string> md5 = FrameMd5(elementary, "m4v");
    ASSERT_EQ(md5.size(), static_cast<size_t>(kPictures));
    const std::string mkv = dir.File("yard.mkv");
    ASSERT_TRUE(WriteMkvRecording(mkv, stream, CodecMpeg4));

    // The set: the one recording over its own two seconds.
    const int64_t beginUt = (kTestStart - 116444736000000000LL) / 10000000;
    const std::string db = dir.File("recset.dat");
    ASSERT_TRUE(WriteRecordingSetDb(db, {{mkv, beginUt, beginUt + 2}})) << "sqlite3 could not write the recording set";

    PlaceLoads loads;
    ASSERT_NO_FATAL_FAILURE(loads.Open());
    RecordingSetDescriptor set{};
    set.path = db.c_str();
    set.begin = kTestStart;
    set.end = kTestStart + 2 * 10000000LL;
    loads.Check([&](int64_t first, uint32_t* request)
                { return PemoRcvXAsyncLoadRecordingSetAt(loads.Handle(), kId, &set, first, request); },
                {
                    {"inside a group", kTestStart + 30 * kTestPeriod, 30},
                    {"a key picture", kTestStart + 2 * kGroup * kTestPeriod, 2 * kGroup},
                    {"between two pictures", kTestStart + 17 * kTestPeriod + kTestPeriod / 2, 17},
                    {"none: the begin", 0, 0},
                },
                md5);
}

// A recording loaded at a place opens on the picture there and plays on from
// it, as a set does: with B pictures too, where the picture at a place is
// neither the next one decoded nor the one after the key picture.
TEST(RcvRecordingAt, OpensOnItsPictureAndShowsNothingBeforeIt)
{
    QB_REQUIRE_TOOLS("ffmpeg", "ffprobe");
    ASSERT_TRUE(RcvLoader().IsLoaded());
    const PlaybackCase streams[] = {
        {"MPEG-4 .rec", "mpeg4", "m4v", CodecMpeg4, 6, "", false},
        {"H.264 with B pictures", "libx264", "h264", CodecH264, 0,
         "-bf 3 -x264-params open-gop=0:b-adapt=0:b-pyramid=none", true},
        {"MPEG-4 with B pictures", "mpeg4", "m4v", CodecMpeg4, 0, "-bf 2", true},
    };
    for (const PlaybackCase& s : streams)
    {
        SCOPED_TRACE(s.m_name);
        TempDir dir;
        std::string path;
        std::vector<std::string> md5;
        ASSERT_NO_FATAL_FAILURE(WriteCaseRecording(dir, s, &path, &md5));

        PlaceLoads loads;
        ASSERT_NO_FATAL_FAILURE(loads.Open());
        loads.Check(
            [&](int64_t first, uint32_t* request)
            { return PemoRcvXAsyncLoadRecordingAt(loads.Handle(), kId, path.c_str(), nullptr, nullptr, first, request); },
            {
                {"inside a group", kTestStart + 30 * kTestPeriod, 30},
                {"a key picture", kTestStart + 2 * kGroup * kTestPeriod, 2 * kGroup},
                {"the picture before a key picture", kTestStart + (3 * kGroup - 1) * kTestPeriod, 3 * kGroup - 1},
                {"between two pictures", kTestStart + 17 * kTestPeriod + kTestPeriod / 2, 17},
                {"before the begin: its first picture", kTestStart - 5 * kTestPeriod, 0},
                {"none: the begin", 0, 0},
            },
            md5);
    }
}
