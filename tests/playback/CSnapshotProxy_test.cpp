// The snapshot proxy against the real engine library: a display playing a
// recording made from an ffmpeg stream answers with its picture, which is
// ffmpeg's decoding of the picture shown; fetches that cannot succeed
// never give one; a proxy destroyed while its fetch runs is safe.
#include "playback/CSnapshotProxy.h"

#include "platform/CEvent.h"
#include "playback/CPemoReceiver.h"
#include "playback/CPemoReceiverProxy.h"
#include "playback/SnapshotWriter.h"
#include "tests/media/MediaTestUtil.h"
#include "tests/media/RecTestUtil.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <QObject>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace
{
// Generous bounds: a wait that overruns them fails the test, it never
// decides an outcome.
constexpr int kBoundMs = 120000;
constexpr int32_t kDisplay = 1000;

// The display's latest status record, from the engine's threads.
class StatusWatch
{
public:
    static int Notify(uint32_t, const ReceiverStatus* status)
    {
        auto* self = static_cast<StatusWatch*>(status->user);
        if (status->size != sizeof(ReceiverStatus))
            return 0;
        std::scoped_lock lock(self->m_lock);
        self->m_last = *status;
        self->m_last.text = nullptr;
        self->m_changed.notify_all();
        return 0;
    }
    bool WaitFor(const std::function<bool(const ReceiverStatus&)>& done, ReceiverStatus* out = nullptr)
    {
        std::unique_lock lock(m_lock);
        const bool ok = m_changed.wait_for(lock, std::chrono::milliseconds(kBoundMs), [&] { return done(m_last); });
        if (out)
            *out = m_last;
        return ok;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    ReceiverStatus m_last{}; // guarded by m_lock
};

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    if (a.size() != b.size() || a.empty())
        return 0;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * a.size() / sum);
}

// The picture as rgb24 rows, top-down.
std::vector<uint8_t> Rgb(const QImage& image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    std::vector<uint8_t> rows;
    for (int y = 0; y < rgb.height(); ++y)
        rows.insert(rows.end(), rgb.constScanLine(y), rgb.constScanLine(y) + 3 * rgb.width());
    return rows;
}

class SnapshotProxyEngine : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(m_proxy.Initialize(&m_window, QB_PEMO_RECEIVER_PATH), kPemoInitOk) << m_proxy.GetLoadError();
        m_rx = m_proxy.GetReceiver();
    }
    void TearDown() override
    {
        if (m_added)
        {
            m_rx->SetPlaybackNotify(kDisplay, nullptr, nullptr);
            m_rx->DelDisplay(kDisplay);
        }
        m_proxy.Terminate();
    }
    // Loads an mpeg4 stream of 250 pictures (176 x 144, 25 per second) and
    // plays it.
    void PlayRecording()
    {
        QB_REQUIRE_TOOLS("ffmpeg", "ffprobe");
        ASSERT_TRUE(EncodeStream(m_dir.Path(), "mpeg4", "m4v", 250, 25, m_stream));
        RecImageSpec image;
        image.m_options.m_name = "gate";
        image.m_options.m_description = "gate";
        image.m_options.m_payloadKiB = 2;
        const std::string rec = m_dir.File("gate.rec");
        ASSERT_TRUE(WriteRecImage(rec, image, m_stream));
        ASSERT_EQ(m_rx->AddDisplayEx(kDisplay, nullptr, PEMO_TARGET_HEADLESS), 0);
        m_added = true;
        ASSERT_EQ(m_rx->SetPlaybackNotify(kDisplay, &StatusWatch::Notify, &m_watch), 0);
        ASSERT_EQ(m_rx->LoadRecording(kDisplay, rec.c_str(), nullptr, nullptr), 0);
        ASSERT_EQ(m_rx->ImageMotion(kDisplay, PEMO_MOTION_PLAY, 0), 0);
        ASSERT_TRUE(m_watch.WaitFor([](const ReceiverStatus& s) {
            return s.state == PEMO_STATE_PLAYING && s.current_ft >= kTestStart + 5 * kTestPeriod;
        })) << "the recording does not play";
    }
    // Picture k of the stream as ffmpeg decodes it, rgb24.
    std::vector<uint8_t> Reference(int64_t k)
    {
        const std::string out = m_dir.File("ref.rgb");
        if (!RunFfmpeg("-i '" + m_dir.File("stream.m4v") + "' -vf 'select=eq(n\\," + std::to_string(k) +
                       ")' -frames:v 1 -pix_fmt rgb24 -f rawvideo '" + out + "'"))
            return {};
        return ReadFileBytes(out);
    }
    // Starts a fetch and waits for its picture.
    QImage Fetch(CSnapshotProxy& snapshot)
    {
        EXPECT_TRUE(snapshot.Start());
        EXPECT_TRUE(snapshot.ReadyEvent().Wait(kBoundMs)) << "no picture came";
        const std::vector<uint8_t>* dib = snapshot.GetImage();
        return dib ? ImageFromPackedDib(dib->data(), dib->size()) : QImage();
    }

    TempDir m_dir;
    QObject m_window;
    CPemoReceiverProxy m_proxy;
    CPemoReceiver* m_rx = nullptr;
    StatusWatch m_watch;
    EncodedStream m_stream;
    bool m_added = false;
};

TEST_F(SnapshotProxyEngine, FetchesThatCannotSucceedNeverGiveAPicture)
{
    ASSERT_EQ(m_rx->AddDisplayEx(kDisplay, nullptr, PEMO_TARGET_HEADLESS), 0);
    m_added = true;
    struct Row
    {
        const char* name;
        CPemoReceiver* receiver;
        int32_t display;
    };
    const Row rows[] = {
        {"no wrapper", nullptr, kDisplay},
        {"unknown display", m_rx, kDisplay + 7},
        {"nothing loaded", m_rx, kDisplay},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        CSnapshotProxy snapshot(row.receiver, row.display);
        EXPECT_EQ(snapshot.GetImage(), nullptr);
        ASSERT_TRUE(snapshot.Start());
        ASSERT_FALSE(snapshot.IsRunning(kBoundMs));
        EXPECT_EQ(snapshot.GetImage(), nullptr);
        EXPECT_FALSE(snapshot.ReadyEvent().IsSet());
    }
}

TEST_F(SnapshotProxyEngine, AnswersWithThePictureTheDisplayShows)
{
    PlayRecording();
    if (HasFatalFailure() || IsSkipped())
        return;
    CSnapshotProxy snapshot(m_rx, kDisplay);

    // While playing: a whole picture of the recording's size.
    const QImage playing = Fetch(snapshot);
    EXPECT_EQ(playing.size(), QSize(176, 144));

    // Paused: exactly the picture shown, as ffmpeg decodes it.
    ASSERT_EQ(m_rx->ImageMotion(kDisplay, PEMO_MOTION_PAUSE, 0), 0);
    ReceiverStatus paused{};
    ASSERT_TRUE(m_watch.WaitFor(
        [](const ReceiverStatus& s) { return s.state == PEMO_STATE_PAUSED && (s.event_flags & PEMO_STATUS_SEEKING) == 0; },
        &paused));
    const int64_t k = (paused.current_ft - kTestStart) / kTestPeriod;
    const QImage shown = Fetch(snapshot);
    ASSERT_EQ(shown.size(), QSize(176, 144));
    const std::vector<uint8_t> reference = Reference(k);
    ASSERT_EQ(reference.size(), size_t(176 * 144 * 3));
    EXPECT_GE(Psnr(Rgb(shown), reference), 40.0) << "picture " << k;

    // A refresh drops the old picture and brings the same one again.
    ASSERT_TRUE(snapshot.Start());
    ASSERT_TRUE(snapshot.ReadyEvent().Wait(kBoundMs));
    ASSERT_NE(snapshot.GetImage(), nullptr);
    EXPECT_EQ(ImageFromPackedDib(snapshot.GetImage()->data(), snapshot.GetImage()->size()), shown);
}

TEST_F(SnapshotProxyEngine, ADialogClosingWhileTheFetchRunsIsSafe)
{
    PlayRecording();
    if (HasFatalFailure() || IsSkipped())
        return;
    // Each proxy is destroyed at once, mostly while its worker still asks
    // the engine; the display goes on playing and answers afterwards.
    for (int i = 0; i < 50; ++i)
    {
        auto snapshot = std::make_unique<CSnapshotProxy>(m_rx, kDisplay);
        ASSERT_TRUE(snapshot->Start());
        EXPECT_TRUE(snapshot->Start()) << "a second request while one runs is no error";
        snapshot.reset();
    }
    CSnapshotProxy after(m_rx, kDisplay);
    EXPECT_EQ(Fetch(after).size(), QSize(176, 144));
}
} // namespace
