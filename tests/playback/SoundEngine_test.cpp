// The engine's sound as the operator hears it, with no sound card: PortAudio
// plays into a stand-in card (an ALSA plugin of the test's own, made ALSA's
// default device by an asoundrc the test writes) that plays at its own
// clock and reports its delay as a card does. Every comparison is between
// positions of the card's clock: the sound of a picture's time against the
// card's position when the engine presented that picture, silence while
// paused and at another speed, and no stale sound after a seek.
#include "audio/AudioDevices.h"
#include "audio/AudioManager.h"
#include "playback/CPemoReceiver.h"
#include "playback/CPemoReceiverProxy.h"
#include "playback/ReceiverAudio.h"
#include "tests/audio/support/TestAlsaConfig.h"
#include "tests/media/MediaTestUtil.h"
#include "tests/playback/StandInCard.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <QObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr int kRate = 32000;      // the station's rate
constexpr int kBoundMs = 120000;  // a wait beyond this fails the test
constexpr int32_t kDisplay = 1000;
constexpr int64_t kSecond = 10000000; // 100 ns units

// The recording's sound: a 1 kHz burst at the start of every 400 ms
// whose length tells which one it is (20, 40, 60, 80 ms in turn), up to
// 9 s; silence from there to the end at 13 s. The steps below take about
// 5 s of play when the machine keeps up; the margin is for one that does not.
constexpr double kBurstEvery = 0.4;
constexpr double kSoundEnds = 9.0;
constexpr double kLength = 13.0;
int BurstCode(int k) { return k % 4; }
double BurstSeconds(int code) { return 0.02 * (code + 1); }

// ALSA reads its configuration once per process: the test's own (the card
// and nothing else, so no plugin of the machine's is loaded) is written
// before PortAudio starts.
class SoundEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        m_dir = std::make_unique<TempDir>();
        UseTestAlsaConfig(m_dir->Path(), standin_card::AsoundConfig(QB_STANDIN_CARD_PATH));
    }
    void TearDown() override { m_dir.reset(); }
    std::unique_ptr<TempDir> m_dir;
};

SoundEnvironment* Env()
{
    static auto* env = static_cast<SoundEnvironment*>(::testing::AddGlobalTestEnvironment(new SoundEnvironment));
    return env;
}
[[maybe_unused]] const bool kRegistered = Env() != nullptr;

// A status record with the card's position when it came.
struct Seen
{
    ReceiverStatus status;
    int64_t position;
};

class StatusLog
{
public:
    StatusLog() = default;
    static int Notify(uint32_t, const ReceiverStatus* status)
    {
        auto* self = static_cast<StatusLog*>(status->user);
        if (status->size != sizeof(ReceiverStatus))
            return 0;
        Seen seen{*status, standin_card::Position()};
        seen.status.text = nullptr;
        std::scoped_lock lock(self->m_lock);
        self->m_seen.push_back(seen);
        self->m_changed.notify_all();
        return 0;
    }
    // Waits for a record that satisfies `done`; it, or nullopt past the bound.
    std::optional<Seen> WaitFor(const std::function<bool(const ReceiverStatus&)>& done)
    {
        std::unique_lock lock(m_lock);
        std::optional<Seen> found;
        m_changed.wait_for(lock, std::chrono::milliseconds(kBoundMs),
                           [&]
                           {
                               for (size_t i = m_from; i < m_seen.size(); ++i)
                                   if (done(m_seen[i].status))
                                   {
                                       found = m_seen[i];
                                       m_from = i + 1;
                                       return true;
                                   }
                               return false;
                           });
        return found;
    }
    std::vector<Seen> All()
    {
        std::scoped_lock lock(m_lock);
        return m_seen;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Seen> m_seen; // guarded by m_lock
    size_t m_from = 0;        // guarded by m_lock
};

// The pictures as the engine presents them, each with the card's position
// at that moment: the picture timeline the sound is measured against.
class PictureLog
{
public:
    struct Shown
    {
        int64_t position;
        int64_t time;
    };
    PictureLog()
    {
        m_ops.struct_size = sizeof m_ops;
        m_ops.version = PEMO_SINK_VERSION;
        m_ops.accepted_formats = PEMO_PIX_I420;
        m_ops.user = this;
        m_ops.present = &PictureLog::Present;
        m_ops.clear = [](void*) {};
        m_ops.detached = [](void*) {};
    }
    const PemoFrameSinkOps* Ops() const { return &m_ops; }
    std::vector<Shown> All()
    {
        std::scoped_lock lock(m_lock);
        return m_shown;
    }

private:
    static void Present(void* user, PemoFrame* f)
    {
        auto* self = static_cast<PictureLog*>(user);
        const Shown shown{standin_card::Position(), f->time_ft};
        f->release(f);
        std::scoped_lock lock(self->m_lock);
        self->m_shown.push_back(shown);
    }
    PemoFrameSinkOps m_ops{};
    std::mutex m_lock;
    std::vector<Shown> m_shown; // guarded by m_lock
};

bool Audible(const ReceiverStatus& s)
{
    return s.state == PEMO_STATE_PLAYING && s.speed == 100 && (s.event_flags & PEMO_STATUS_SEEKING) == 0;
}

// A run of sound in what the card took: samples above a threshold with
// gaps shorter than 5 ms. Its length gives its burst's code; -1 for a
// length no burst has (a burst that lost its head or tail).
struct SoundRun
{
    int64_t onset, end; // card positions, the end past the last sample
    int code;
};

std::vector<SoundRun> FindRuns(const std::vector<int16_t>& s)
{
    std::vector<SoundRun> runs;
    const int gap = kRate / 200;
    int64_t start = -1, last = -1;
    auto close = [&]
    {
        const double seconds = static_cast<double>(last - start + 1) / kRate;
        int code = static_cast<int>(std::lround(seconds / 0.02)) - 1;
        if (code < 0 || code >= 4 || std::abs(seconds - BurstSeconds(code)) >= 0.003)
            code = -1;
        runs.push_back({start, last + 1, code});
    };
    for (int64_t i = 0; i < static_cast<int64_t>(s.size()); ++i)
    {
        if (std::abs(s[static_cast<size_t>(i)]) < 300)
            continue;
        if (start >= 0 && i - last > gap)
        {
            close();
            start = -1;
        }
        if (start < 0)
            start = i;
        last = i;
    }
    if (start >= 0)
        close();
    return runs;
}

int64_t FirstSound(const std::vector<int16_t>& s, int64_t from, int64_t to)
{
    for (int64_t i = std::max<int64_t>(from, 0); i < to && i < static_cast<int64_t>(s.size()); ++i)
        if (s[static_cast<size_t>(i)] != 0)
            return i;
    return -1;
}

double Ms(int64_t samples)
{
    return 1000.0 * static_cast<double>(samples) / kRate;
}

TEST(SoundEngine, SoundInStepSilentWhilePausedOrFastAndNothingStaleAfterASeek)
{
    QB_REQUIRE_TOOLS("ffmpeg");
    TempDir dir;
    // The sound, made here, then PCMU beside an mpeg4 picture by ffmpeg.
    std::vector<int16_t> pcm(static_cast<size_t>(kLength * 8000));
    for (size_t i = 0; i < pcm.size(); ++i)
    {
        const double t = static_cast<double>(i) / 8000;
        const int k = static_cast<int>(t / kBurstEvery);
        const bool on = t < kSoundEnds && t - k * kBurstEvery < BurstSeconds(BurstCode(k));
        pcm[i] = on ? static_cast<int16_t>(12000 * std::sin(2 * M_PI * 1000 * t)) : 0;
    }
    std::vector<uint8_t> raw(pcm.size() * 2);
    std::memcpy(raw.data(), pcm.data(), raw.size());
    WriteFileBytes(dir.File("sound.s16"), raw);
    const std::string clip = dir.File("gate.avi");
    ASSERT_TRUE(RunFfmpeg("-f lavfi -i testsrc2=size=176x144:rate=25 -f s16le -ar 8000 -ac 1 -i '" +
                          dir.File("sound.s16") + "' -t " + std::to_string(static_cast<int>(kLength)) + " -c:v mpeg4 -g 25 -c:a pcm_mulaw '" + clip + "'"));

    standin_card::Start(kRate);
    AudioManager manager(DefaultAudioDevices());
    const std::vector<AudioDeviceRecord> devices = manager.GetDeviceList();
    QB_REQUIRE(!devices.empty() && devices.front().hasOutput, "the stand-in card through PortAudio");
    manager.SetDeviceVolume(100.0, 0, 2);
    ASSERT_TRUE(manager.SelectDevice(0, 2));

    QObject window;
    CPemoReceiverProxy proxy;
    ASSERT_EQ(proxy.Initialize(&window, QB_PEMO_RECEIVER_PATH), kPemoInitOk) << proxy.GetLoadError();
    CPemoReceiver* rx = proxy.GetReceiver();
    AttachReceiverAudio(rx);
    ReceiverRecordingInfo info{};
    ASSERT_EQ(rx->GetRecordingInfo(clip.c_str(), &info, nullptr, nullptr, 0), 0);
    const int64_t t0 = info.begin;
    StatusLog log;
    PictureLog pictures;
    ASSERT_EQ(rx->AddDisplayEx(kDisplay, pictures.Ops(), PEMO_TARGET_SINK), 0);
    ASSERT_EQ(rx->SetPlaybackNotify(kDisplay, &StatusLog::Notify, &log), 0);
    ASSERT_EQ(rx->LoadRecording(kDisplay, clip.c_str(), nullptr, nullptr), 0);

    // Play to 2.6 s, pause for 400 ms of the card's time, play on.
    ASSERT_TRUE(log.WaitFor([&](auto& s) { return Audible(s) && s.current_ft >= t0 + 26 * kSecond / 10; }));
    ASSERT_EQ(rx->ImageMotion(kDisplay, PEMO_MOTION_PAUSE, 0), 0);
    const auto paused = log.WaitFor([](auto& s) { return s.state == PEMO_STATE_PAUSED; });
    ASSERT_TRUE(paused);
    ASSERT_TRUE(standin_card::WaitPosition(paused->position + kRate * 4 / 10));
    const int64_t resumedAt = standin_card::Position();
    ASSERT_EQ(rx->ImageMotion(kDisplay, PEMO_MOTION_PLAY, 0), 0);

    // 2 s on (five bursts), twice as fast for 300 ms of the card's time,
    // then 100 %.
    const auto resumed = log.WaitFor([&](auto& s) { return Audible(s); });
    ASSERT_TRUE(resumed);
    ASSERT_TRUE(log.WaitFor([&](auto& s)
                            { return Audible(s) && s.current_ft >= resumed->status.current_ft + 2 * kSecond; }));
    ASSERT_EQ(rx->JogMotion(kDisplay, 200, 0), 0);
    const auto fast = log.WaitFor([](auto& s) { return s.speed == 200; });
    ASSERT_TRUE(fast);
    ASSERT_TRUE(standin_card::WaitPosition(fast->position + kRate * 3 / 10));
    const int64_t fastEnd = standin_card::Position();
    ASSERT_EQ(rx->ImageMotion(kDisplay, PEMO_MOTION_PLAY, 0), 0);

    // 400 ms at 100 %, then a seek into the silent part.
    const auto normal = log.WaitFor([&](auto& s) { return Audible(s); });
    ASSERT_TRUE(normal);
    ASSERT_LT(normal->status.current_ft, t0 + 8 * kSecond) << "still in the part with sound";
    ASSERT_TRUE(log.WaitFor([&](auto& s)
                            { return Audible(s) && s.current_ft >= normal->status.current_ft + 4 * kSecond / 10; }));
    const int64_t seekAt = standin_card::Position();
    ASSERT_EQ(rx->ImageAbsolute(kDisplay, t0 + 11 * kSecond), 0);
    ASSERT_TRUE(log.WaitFor([&](auto& s) { return Audible(s) && s.current_ft >= t0 + 11 * kSecond; }));
    ASSERT_TRUE(standin_card::WaitPosition(seekAt + kRate / 2));
    const int64_t seekEnd = standin_card::Position();

    rx->SetPlaybackNotify(kDisplay, nullptr, nullptr);
    rx->DelDisplay(kDisplay);
    DetachReceiverAudio(rx);
    proxy.Terminate();
    const std::vector<int16_t> taken = standin_card::Heard();
    const std::vector<Seen> seen = log.All();

    // In step: where a burst starts on the card, the picture presented has
    // the burst's time. Over each stretch of play the card position of a
    // picture time is that time plus a constant (the median over the
    // pictures presented in the stretch); the sound of each burst heard
    // whole there is compared with the burst due nearest to it, so every
    // offset is sound time minus picture time (negative: the sound is
    // late). Sound that comes after its place was played is left out so
    // that what follows keeps its time: how much of the sound is heard
    // depends on how the machine keeps up, where it is heard does not. So
    // every run of sound heard, whole or not, lies within a burst due
    // there (all but one, which a held-up machine may have made late before
    // the output pulled the sound back), and a run longer than that burst
    // is not its sound at all. A card that ran dry plays what was written
    // before late, until the output writes in step again: then only the
    // whole bursts are timed, on their median and spread.
    const bool ranDry = standin_card::Underruns() > 0;
    const std::vector<PictureLog::Shown> shown = pictures.All();
    const std::vector<SoundRun> runs = FindRuns(taken);
    constexpr double kInStepMs = 40.0; // on the median, on the spread about it, around a burst due
    struct Stretch
    {
        const char* name;
        int64_t from, to;
    };
    const Stretch stretches[] = {
        {"from a cold start", 0, paused->position},
        {"after the pause", resumedAt, fast->position},
    };
    for (const Stretch& st : stretches)
    {
        SCOPED_TRACE(st.name);
        std::vector<double> lags; // card seconds minus picture seconds
        int64_t first = -1, last = -1;
        for (const PictureLog::Shown& p : shown)
            if (p.position >= st.from && p.position < st.to)
            {
                lags.push_back(static_cast<double>(p.position) / kRate - static_cast<double>(p.time - t0) / kSecond);
                first = first < 0 ? p.position : first;
                last = p.position;
            }
        ASSERT_GE(lags.size(), 10u) << "pictures presented";
        // Sound keeps step only with a machine that plays in real time: on
        // one that shows fewer than three pictures in four (a loaded
        // machine running many tests at once) late sound is left out like
        // late pictures, and there is no step to judge.
        const double expected = static_cast<double>(last - first) / kRate * 25 + 1;
        if (static_cast<double>(lags.size()) < 0.75 * expected)
        {
            std::printf("%s: %zu of %.0f pictures shown: not in real time, the step is not judged\n", st.name,
                        lags.size(), expected);
            continue;
        }
        std::sort(lags.begin(), lags.end());
        const double lag = lags[lags.size() / 2];
        std::vector<double> offsets;
        std::string all, outOfStep;
        int cut = 0, misplaced = 0;
        for (const SoundRun& r : runs)
        {
            if (r.onset < st.from || r.onset >= st.to)
                continue;
            // Picture seconds of the run's first and last sound.
            const double begins = static_cast<double>(r.onset) / kRate - lag;
            const double ends = static_cast<double>(r.end) / kRate - lag;
            const int k = static_cast<int>(std::lround(begins / kBurstEvery));
            const double due = k * kBurstEvery;
            const double offset = 1000.0 * (due - begins);
            const bool whole = r.code == BurstCode(k);
            all += std::to_string(static_cast<int>(std::lround(offset))) +
                   (whole ? " " : "(" + std::to_string(static_cast<int>(std::lround(Ms(r.end - r.onset)))) + " ms) ");
            if (due >= kSoundEnds || begins < due - kInStepMs / 1000 ||
                ends > due + BurstSeconds(BurstCode(k)) + kInStepMs / 1000)
            {
                ++misplaced;
                outOfStep += "sound from " + std::to_string(begins) + " s to " + std::to_string(ends) +
                             " s of the pictures' time, where the burst due is " + std::to_string(due) + " s to " +
                             std::to_string(due + BurstSeconds(BurstCode(k))) + " s\n";
            }
            EXPECT_LE(r.code, BurstCode(k)) << "a burst of code " << r.code << " where " << BurstCode(k) << " is due";
            if (whole)
                offsets.push_back(offset);
            else
                ++cut;
        }
        std::printf("%s: %zu bursts heard whole, %d in part (offsets in ms: %s)\n", st.name, offsets.size(), cut,
                    all.c_str());
        if (!ranDry)
            EXPECT_LE(misplaced, 1) << outOfStep;
        if (offsets.empty())
            continue; // nothing whole to time; the sound's presence is judged below
        std::sort(offsets.begin(), offsets.end());
        const double median = offsets[offsets.size() / 2];
        std::printf("sound time minus picture time %s (ms): median %.1f, from %.1f to %.1f, %d cut, card ran dry %d times\n",
                    st.name, median, offsets.front(), offsets.back(), cut, standin_card::Underruns());
        EXPECT_LE(std::abs(median), kInStepMs) << "sound time minus picture time (ms): " << all;
        // The spread: every burst but one (which a held-up machine may have
        // made late before the output pulled the sound back) within the
        // bound of the median.
        const auto near = std::count_if(offsets.begin(), offsets.end(),
                                        [&](double o) { return std::abs(o - median) <= kInStepMs; });
        EXPECT_GE(near + 1, static_cast<std::ptrdiff_t>(offsets.size())) << "sound time minus picture time (ms): " << all;
    }

    // Silence while paused, at 200 % and after the seek into silence; the
    // card may still play what the device had queued (its latency, up to
    // 30 ms) and a callback or two.
    const int64_t slack = kRate * 80 / 1000;
    struct Quiet
    {
        const char* name;
        int64_t from, to;
    };
    const Quiet quiet[] = {
        {"paused", paused->position, resumedAt},
        {"twice as fast", fast->position, fastEnd},
        {"after a seek", seekAt, seekEnd},
    };
    for (const Quiet& q : quiet)
    {
        SCOPED_TRACE(q.name);
        const int64_t sound = FirstSound(taken, q.from + slack, q.to);
        EXPECT_EQ(sound, -1) << q.name << ": sound " << Ms(sound - q.from) << " ms after the change; the last at "
                             << [&]
        {
            int64_t l = -1;
            for (int64_t i = q.from; i < q.to && i < static_cast<int64_t>(taken.size()); ++i)
                if (taken[static_cast<size_t>(i)] != 0)
                    l = i;
            return l < 0 ? -1.0 : Ms(l - q.from);
        }() << " ms";
    }
    // Sound again once playing on after the pause (unless a held-up
    // machine let the card run dry, and it played the sound as silence).
    if (standin_card::Underruns() == 0)
        EXPECT_GE(FirstSound(taken, resumedAt, fast->position), 0);
    else if (FirstSound(taken, resumedAt, fast->position) < 0)
        std::printf("no sound after the pause: the card ran dry %d times\n", standin_card::Underruns());
}
} // namespace
