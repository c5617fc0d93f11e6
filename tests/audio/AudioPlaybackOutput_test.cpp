// The playback output against a stand-in device: the samples of the mix
// reach the device's buffer exactly (scaled by the volume, silenced by the
// mute), writing continues right behind what was written, the drift
// correction's hysteresis, a lost device, and a failed open.
#include "audio/AudioPlaybackOutput.h"

#include "tests/audio/support/FakeAudioDevices.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

namespace
{
class CTestOutput : public AudioPlaybackOutput
{
public:
    explicit CTestOutput(FakeAudioDevices& devices) : AudioPlaybackOutput(32000, devices)
    {
        SetTickSource([this] { return now.load(); });
    }
    std::atomic<uint64_t> now{100000};
};

std::vector<int16_t> Ramp(int n, int start)
{
    std::vector<int16_t> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        v[static_cast<size_t>(i)] = static_cast<int16_t>((start + i * 7) % 4000 - 2000);
    return v;
}

void Push(CTestOutput& o, const std::vector<int16_t>& samples)
{
    AudioStreamParams p;
    p.port = 1000;
    p.codec = AudioWorker::CodecRaw;
    o.AddStream(p, false);
    ASSERT_TRUE(o.PushLocal(1000, reinterpret_cast<const uint8_t*>(samples.data()),
                            static_cast<uint32_t>(samples.size()), AudioWorker::CodecRaw, false));
}

// One service pass `ms` milliseconds after the last. The mix is fetched
// up to the fetch lag (50 ms) behind the clock, so the first pass after
// Init gives `ms` - 50 ms of samples and every later one `ms`.
void Pass(CTestOutput& o, int ms)
{
    o.now += static_cast<uint64_t>(ms);
    o.PlaybackService();
}

std::vector<int16_t> DeviceSamples(FakeAudioDevices& d, uint32_t offset, size_t n)
{
    auto state = d.Output();
    std::scoped_lock lock(state->lock);
    std::vector<int16_t> out(n);
    for (size_t i = 0; i < n; ++i)
        std::memcpy(&out[i], &state->ring[(offset + 2 * i) % state->ring.size()], 2);
    return out;
}

void SetCursors(FakeAudioDevices& d, uint32_t play, uint32_t write)
{
    auto state = d.Output();
    std::scoped_lock lock(state->lock);
    state->play = play;
    state->write = write;
}
} // namespace

TEST(AudioPlaybackOutput, BufferOfTwoSecondsAtTheRateOfConstruction)
{
    FakeAudioDevices devices;
    CTestOutput o(devices);
    EXPECT_EQ(o.BufferBytes(), 128000u);
    o.SetFormat(8000, AudioWorker::CodecPcmu);
    ASSERT_TRUE(o.Init());
    EXPECT_EQ(devices.Output()->ring.size(), 128000u) << "kept when the rate changes";
    EXPECT_EQ(devices.Output()->rate, 8000);
    o.Deinit();
    EXPECT_FALSE(o.HasDevice());
}

TEST(AudioPlaybackOutput, SamplesReachTheDeviceScaledByTheVolume)
{
    struct Row
    {
        const char* name;
        double volume;
        bool mute;
    };
    const Row rows[] = {
        {"volume 100 passes the samples unscaled", 1.0, false},
        {"volume 50 halves them, truncated", 0.5, false},
        {"volume 33", 0.33, false},
        {"mute writes silence", 1.0, true},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        FakeAudioDevices devices;
        CTestOutput o(devices);
        o.SetVolume(row.volume);
        o.SetMute(row.mute);
        ASSERT_TRUE(o.Init());
        const std::vector<int16_t> first = Ramp(320, 0);
        Push(o, first);
        Pass(o, 60);
        EXPECT_EQ(devices.Output()->plays, 1) << "the first pass starts playback";
        EXPECT_EQ(o.NextWriteOffset(), 640u);
        std::vector<int16_t> expected(first.size());
        for (size_t i = 0; i < first.size(); ++i)
            expected[i] = row.mute ? 0 : static_cast<int16_t>(row.volume * first[i]);
        EXPECT_EQ(DeviceSamples(devices, 0, 320), expected);

        // The device took 100 samples; the next samples go right behind
        // the first ones, not at the device's write cursor.
        SetCursors(devices, 200, 264);
        const std::vector<int16_t> second = Ramp(320, 5);
        Push(o, second);
        Pass(o, 10);
        for (size_t i = 0; i < second.size(); ++i)
            expected[i] = row.mute ? 0 : static_cast<int16_t>(row.volume * second[i]);
        EXPECT_EQ(DeviceSamples(devices, 640, 320), expected);
        EXPECT_EQ(o.NextWriteOffset(), 1280u);
        o.Deinit();
    }
}

TEST(AudioPlaybackOutput, WritingStartsAtTheWriteCursorAfterAnUnderrun)
{
    FakeAudioDevices devices;
    CTestOutput o(devices);
    o.SetVolume(1.0);
    ASSERT_TRUE(o.Init());
    Push(o, Ramp(320, 0));
    Pass(o, 60);
    // The device played past everything written: the next samples go to
    // its write cursor, not into the part it is about to play.
    SetCursors(devices, 2000, 2064);
    const std::vector<int16_t> next = Ramp(320, 9);
    Push(o, next);
    Pass(o, 10);
    EXPECT_EQ(DeviceSamples(devices, 2064, 320), next);
    EXPECT_EQ(o.NextWriteOffset(), 2064u + 640u);
}

TEST(AudioPlaybackOutput, DriftCorrectionHysteresis)
{
    struct Step
    {
        uint32_t play;   // the device's play cursor
        int moreMs;      // silence fetched in this pass
        int bufferedMs;  // measured before writing
        bool active;
    };
    struct Row
    {
        const char* name;
        std::vector<Step> steps;
    };
    // 6400 samples (12800 bytes) are written first.
    const Row rows[] = {
        {"160 ms switches on, 130 ms keeps it on", {{2560, 0, 160, true}, {4480, 0, 130, true}}},
        {"90 ms switches off, 130 ms keeps it off", {{2560, 0, 160, true}, {7040, 40, 90, false}, {7040, 0, 130, false}}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        FakeAudioDevices devices;
        CTestOutput o(devices);
        ASSERT_TRUE(o.Init());
        Push(o, Ramp(6400, 0));
        Pass(o, 250);
        ASSERT_EQ(o.NextWriteOffset(), 12800u);
        for (const Step& s : row.steps)
        {
            SetCursors(devices, s.play, s.play + 64);
            Pass(o, s.moreMs);
            EXPECT_EQ(o.BufferedMs(), s.bufferedMs);
            EXPECT_EQ(o.Drift().IsActive(), s.active) << "at " << s.bufferedMs << " ms";
        }
    }
}

TEST(AudioPlaybackOutput, LostDeviceIsRestoredAndPlaysAgain)
{
    FakeAudioDevices devices;
    CTestOutput o(devices);
    o.SetVolume(1.0);
    ASSERT_TRUE(o.Init());
    Push(o, Ramp(320, 0));
    Pass(o, 60);
    auto state = devices.Output();
    {
        std::scoped_lock lock(state->lock);
        state->lost = true;
        state->restoreOk = false;
        std::fill(state->ring.begin(), state->ring.end(), 0);
    }
    Push(o, Ramp(320, 3));
    Pass(o, 10);
    EXPECT_EQ(DeviceSamples(devices, 0, 320), std::vector<int16_t>(320, 0)) << "nothing written while lost";
    {
        std::scoped_lock lock(state->lock);
        state->restoreOk = true;
    }
    const std::vector<int16_t> back = Ramp(320, 11);
    Push(o, back);
    Pass(o, 10);
    EXPECT_EQ(state->restores, 2);
    EXPECT_EQ(state->plays, 2) << "playback starts again from the buffer's start";
    // The restart writes what the mix gives from where it was read.
    const std::vector<int16_t> got = DeviceSamples(devices, 0, 640);
    EXPECT_NE(std::search(got.begin(), got.end(), back.begin(), back.end()), got.end());
}

TEST(AudioPlaybackOutput, DeviceThatCannotOpenFailsInit)
{
    FakeAudioDevices devices;
    devices.SetOpenFails(true);
    CTestOutput o(devices);
    EXPECT_FALSE(o.Init());
    o.Deinit();
    devices.SetOpenFails(false);
    EXPECT_TRUE(o.Init());
    o.Deinit();
}

TEST(AudioPlaybackOutput, SelectingADeviceWhileStoppedOnlyStoresIt)
{
    FakeAudioDevices devices;
    CTestOutput o(devices);
    const AudioDeviceGuid guid = AudioGuidFromName("Speakers", false);
    EXPECT_TRUE(o.SelectOutputDevice(guid));
    EXPECT_FALSE(o.HasDevice());
    EXPECT_EQ(devices.Output()->opens, 0);
    ASSERT_TRUE(o.Init());
    EXPECT_EQ(devices.Output()->guid, guid);
    o.Deinit();
}
