// A recorder's live stream ("selvo://group:port") through the engine's own
// opening and decoder: ffmpeg sends an MPEG-4 stream with B pictures to a
// multicast group inside a private network namespace while a display
// loads it; every picture shown from the first key picture received is
// ffmpeg's own decode of the same stream (framemd5), at its own time. The
// stream falling silent shows its last picture and is no end of data;
// seeks, steps, reverse and other speeds are refused.
#include "media/RecorderStream.h"
#include "receiver/RcvFfmpeg.h"
#include "receiver/RcvResult.h"
#include "tests/media/MediaTestUtil.h"
#include "tests/receiver/support/CoreHarness.h"
#include "tests/receiver/support/FrameMd5.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <future>

extern char** environ;

namespace
{
constexpr int32_t kId = 1000;
constexpr int kPictures = 100; // four seconds at 25 pictures per second
constexpr int kGroup = 12; // at most; B pictures make groups shorter
constexpr int64_t kPeriod = 400000; // 40 ms in file-time units
constexpr const char* kName = "selvo://239.77.6.8:5602";

// ffmpeg sending in the background; ended by its process id.
class CSender
{
public:
    explicit CSender(const std::string& arguments)
    {
        const std::string command = "exec ffmpeg -nostdin -hide_banner -v error " + arguments;
        const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
        if (posix_spawn(&m_pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
            m_pid = -1;
    }
    ~CSender() { End(false); }
    bool Started() const { return m_pid > 0; }
    // True when ffmpeg ended by itself with status 0 (`wait`), or was ended.
    bool End(bool wait)
    {
        if (m_pid <= 0)
            return false;
        if (!wait)
            kill(m_pid, SIGTERM);
        int status = 0;
        const pid_t pid = m_pid;
        m_pid = -1;
        if (waitpid(pid, &status, 0) != pid)
            return false;
        return !wait || (WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

private:
    pid_t m_pid = -1;
};
} // namespace

TEST(RcvLiveStream, RecorderStreamInANamespace)
{
    QB_REQUIRE_TOOLS("ffmpeg", "ffprobe");
    RunInNetNamespace(kVethSetup, "RcvLiveStreamNs.*");
}

TEST(RcvLiveStreamNs, EveryPictureAsFfmpegDecodesItAndNoEndWhileSilent)
{
    if (!InNetNamespace())
        GTEST_SKIP() << "runs inside the namespace made by RcvLiveStream.RecorderStreamInANamespace";
    ASSERT_TRUE(RcvLoader().IsLoaded());
    TempDir dir;
    const std::string path = dir.File("camera.m4v");
    ASSERT_TRUE(RunFfmpeg("-f lavfi -i testsrc=size=176x144:rate=25 -frames:v " + std::to_string(kPictures) +
                          " -c:v mpeg4 -bf 2 -g " + std::to_string(kGroup) +
                          " -flags +cgop -sc_threshold 1000000000 -q:v 4 -f m4v " + path));
    const std::vector<std::string> md5 = FrameMd5(path, "m4v");
    ASSERT_EQ(md5.size(), static_cast<size_t>(kPictures));
    // ffprobe's key flags, one per picture in presentation order.
    int probed = -1;
    const std::string keys = RunCommand("ffprobe -v error -show_entries frame=key_frame -of csv=p=0 " + path, &probed);
    ASSERT_EQ(probed, 0) << keys;
    std::vector<bool> key;
    for (char c : keys)
        if (c == '0' || c == '1')
            key.push_back(c == '1');
    ASSERT_EQ(key.size(), md5.size());

    CCoreHarness h(false);
    CCoreDisplayProbe& probe = h.AddDisplay(kId, [](CCoreDisplayProbe& p) { p.m_hashFrames = true; });
    // Sent in real time: the display joins the group while the stream runs
    // and begins at the first key picture it receives.
    // A connection of the test's own tells when the stream runs (ffmpeg
    // may take long to start on a loaded machine, longer than the probe
    // waits for a datagram).
    CRecorderStreamRx running;
    ASSERT_EQ(running.Open(0xEF4D0608, 5602), kRecorderStreamOpened);
    CSender sender("-re -i " + path + " -c copy -f m4v 'udp://239.77.6.8:5602?pkt_size=1316'");
    ASSERT_TRUE(sender.Started());
    int arrived = 0;
    for (int i = 0; i < 120 && arrived == 0; ++i)
        arrived = running.Wait(1000);
    ASSERT_GT(arrived, 0) << "ffmpeg never sent";
    running.Close();
    ASSERT_EQ(h.Receiver().LoadRecording(kId, kName, nullptr, nullptr), RcvOk);
    ASSERT_TRUE(h.Settle(kId));
    ASSERT_TRUE(probe.WaitFor([&] { return probe.PresentCount() >= 1; }));
    const std::string first = probe.Presented().front().m_md5;
    const auto at = std::find(md5.begin(), md5.end(), first);
    ASSERT_NE(at, md5.end()) << "the first picture shown is one of the stream's";
    const size_t from = static_cast<size_t>(at - md5.begin());
    EXPECT_TRUE(key[from]) << from << ": a joined stream begins at a key picture";

    // The clock moves by hand, one picture at a time, until the last one
    // came: it comes only once the stream fell silent, since the decoder
    // holds it back for the B pictures that never follow.
    const size_t want = md5.size() - from;
    for (size_t i = 1; i < want; ++i)
    {
        h.Time().Advance(kPeriod / 10);
        ASSERT_TRUE(probe.WaitFor([&] { return probe.PresentCount() >= i + 1; })) << i;
    }
    EXPECT_TRUE(sender.End(true)) << "ffmpeg sent the whole stream";
    const std::vector<CorePresented> shown = probe.Presented();
    ASSERT_EQ(shown.size(), want);
    for (size_t i = 0; i < want; ++i)
    {
        EXPECT_EQ(shown[i].m_md5, md5[from + i]) << i;
        EXPECT_EQ(shown[i].m_time, shown[0].m_time + static_cast<int64_t>(i) * kPeriod) << i;
    }

    // Silent, the stream has not ended: the display still plays.
    const ReceiverStatus status = h.Status(kId);
    EXPECT_EQ(status.state, static_cast<uint32_t>(PEMO_STATE_PLAYING));
    EXPECT_EQ(status.event_flags & (PEMO_STATUS_END | PEMO_STATUS_DECODE_ERRORS), 0u);
    EXPECT_EQ(status.late_drops, 0u);
    EXPECT_GE(status.end_ut, status.current_ut) << "the range reaches the latest picture";

    // A live stream has nowhere else to go.
    CRcvReceiver& r = h.Receiver();
    const struct
    {
        const char* name;
        int32_t result;
    } rows[] = {
        {"seek", r.ImageAbsolute(kId, shown[0].m_time)},
        {"step forward", r.ImageFrame(kId, 1)},
        {"step back", r.ImageFrame(kId, 0)},
        {"reverse", r.JogMotion(kId, -100, 0)},
        {"fast forward", r.JogMotion(kId, 200, 0)},
        {"play from a time", r.JogMotion(kId, 100, shown[0].m_time)},
        {"pause", r.ImageMotion(kId, PEMO_MOTION_PAUSE, 0)},
        {"stop", r.ImageMotion(kId, PEMO_MOTION_STOP, 0)},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.result, RcvUnsupported) << row.name;
    EXPECT_EQ(r.ImageMotion(kId, PEMO_MOTION_PLAY, 0), RcvOk) << "play on as it plays";
    ASSERT_TRUE(h.Settle(kId));
    EXPECT_EQ(h.Status(kId).state, static_cast<uint32_t>(PEMO_STATE_PLAYING));
    EXPECT_EQ(r.DisconnectDisplay(kId), RcvOk);
}

// Nothing sent: the load finds no stream to probe.
TEST(RcvLiveStreamNs, SilentGroupIsNoRecording)
{
    if (!InNetNamespace())
        GTEST_SKIP() << "runs inside the namespace made by RcvLiveStream.RecorderStreamInANamespace";
    CCoreHarness h(false);
    h.AddDisplay(kId);
    EXPECT_EQ(h.Receiver().LoadRecording(kId, "selvo://239.77.6.9:5604", nullptr, nullptr), RcvUnknownRecording);
}
