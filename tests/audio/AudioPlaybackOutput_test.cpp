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

void Push(CTestOutput& o, const std::vector<int16_t>& samples, int port = 1000)
{
    AudioStreamParams p;
    p.port = port;
    p.codec = AudioWorker::CodecRaw;
    o.AddStream(p, false);
    ASSERT_TRUE(o.PushLocal(port, reinterpret_cast<const uint8_t*>(samples.data()),
                            static_cast<uint32_t>(samples.size()), AudioWorker::CodecRaw, false));
}

// Where the first pass of 320 samples (10 ms) goes: silence before it makes
// it heard AudioPlaybackOutput::kDelayMs after its time in the mix, which
// was 60 ms before the pass: (kDelayMs - 50) ms less the 320 samples.
constexpr uint32_t kAheadSamples = (AudioPlaybackOutput::kDelayMs - 50) * 32;
constexpr uint32_t kFirstAt = 2 * (kAheadSamples - 320);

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
        EXPECT_EQ(o.NextWriteOffset(), kFirstAt + 640u);
        std::vector<int16_t> expected(first.size());
        for (size_t i = 0; i < first.size(); ++i)
            expected[i] = row.mute ? 0 : static_cast<int16_t>(row.volume * first[i]);
        EXPECT_EQ(DeviceSamples(devices, kFirstAt, 320), expected);
        EXPECT_EQ(DeviceSamples(devices, 0, kFirstAt / 2), std::vector<int16_t>(kFirstAt / 2, 0));

        // The device took 100 samples; the next samples go right behind
        // the first ones, not at the device's write cursor.
        SetCursors(devices, kFirstAt + 200, kFirstAt + 264);
        const std::vector<int16_t> second = Ramp(320, 5);
        Push(o, second);
        Pass(o, 10);
        for (size_t i = 0; i < second.size(); ++i)
            expected[i] = row.mute ? 0 : static_cast<int16_t>(row.volume * second[i]);
        EXPECT_EQ(DeviceSamples(devices, kFirstAt + 640, 320), expected);
        EXPECT_EQ(o.NextWriteOffset(), kFirstAt + 1280u);
        o.Deinit();
    }
}

TEST(AudioPlaybackOutput, AfterAnUnderrunWritingKeepsTheDelay)
{
    struct Row
    {
        const char* name;
        uint32_t play, write; // the device's cursors when the pass comes
        uint32_t expected;    // where the next samples go
    };
    const Row rows[] = {
        // The pass's 320 samples were due 60 ms ago: kDelayMs - 50 ms less them
        // after the play cursor.
        {"played past everything written", 12000, 12064, 12000 + kFirstAt},
        // Never into the part the device is about to play.
        {"write cursor beyond the delay", 12000, 12000 + kFirstAt + 400, 12000 + kFirstAt + 400},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        FakeAudioDevices devices;
        CTestOutput o(devices);
        o.SetVolume(1.0);
        ASSERT_TRUE(o.Init());
        Push(o, Ramp(320, 0));
        Pass(o, 60);
        SetCursors(devices, row.play, row.write);
        const std::vector<int16_t> next = Ramp(320, 9);
        Push(o, next);
        Pass(o, 10);
        EXPECT_EQ(DeviceSamples(devices, row.expected, 320), next);
        EXPECT_EQ(o.NextWriteOffset(), row.expected + 640u);
        o.Deinit();
    }
}

// Sound that would be heard late is left out where the device starts, and
// pulled back to the write cursor where a pass came late: what follows is
// in step again at once.
TEST(AudioPlaybackOutput, LateSoundIsLeftOutOrPulledBack)
{
    struct Row
    {
        const char* name;
        int firstMs;            // the first pass, this long after Init
        int secondMs;           // a second pass this long after (0: none)
        uint32_t expectedFirst; // the first pass's first sample written at 0
        uint32_t expectedNext;  // where writing goes on
    };
    const Row rows[] = {
        // 5440 samples (170 ms) due from 220 ms ago: all in time.
        {"a start in time", 220, 0, 0, 10880},
        // 7360 samples due from 280 ms ago: the first 60 ms would be late.
        {"a start that came 60 ms late", 280, 0, 1920, 10880},
        // 150 ms of sound due from 200 ms ago fits only behind the write
        // cursor (40 ms ahead): it goes there, not after the first pass.
        {"a pass that came late", 220, 150, 0, 2880 + 9600},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        FakeAudioDevices devices;
        CTestOutput o(devices);
        o.SetVolume(1.0);
        ASSERT_TRUE(o.Init());
        const std::vector<int16_t> first = Ramp((row.firstMs - 50) * 32, 0);
        Push(o, first);
        Pass(o, row.firstMs);
        EXPECT_EQ(DeviceSamples(devices, 0, 320),
                  std::vector<int16_t>(first.begin() + row.expectedFirst, first.begin() + row.expectedFirst + 320));
        if (row.secondMs > 0)
        {
            SetCursors(devices, 320, 320 + 2560);
            Push(o, Ramp(row.secondMs * 32, 3));
            Pass(o, row.secondMs);
        }
        EXPECT_EQ(o.NextWriteOffset(), row.expectedNext);
        o.Deinit();
    }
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
    // 5440 samples (10880 bytes), due from 220 ms ago, are written first.
    const Row rows[] = {
        {"160 ms switches on, 130 ms keeps it on", {{640, 0, 160, true}, {2560, 0, 130, true}}},
        {"90 ms switches off, 130 ms keeps it off", {{640, 0, 160, true}, {5120, 40, 90, false}, {5120, 0, 130, false}}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        FakeAudioDevices devices;
        CTestOutput o(devices);
        ASSERT_TRUE(o.Init());
        Push(o, Ramp(5440, 0));
        Pass(o, 220);
        ASSERT_EQ(o.NextWriteOffset(), 10880u);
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
    const std::vector<int16_t> got = DeviceSamples(devices, 0, kFirstAt / 2 + 640);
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

TEST(AudioPlaybackOutput, AFlushDropsTheSoundNotPlayedYet)
{
    FakeAudioDevices devices;
    CTestOutput o(devices);
    o.SetVolume(1.0);
    ASSERT_TRUE(o.Init());
    const std::vector<int16_t> first = Ramp(320, 0);
    Push(o, first);
    Pass(o, 60); // 320 samples from kFirstAt on
    // The device took 100 of them and is about to play the next 32; 320
    // more samples wait in the mix.
    SetCursors(devices, kFirstAt + 200, kFirstAt + 264);
    Push(o, Ramp(320, 5));
    o.FlushLocal(1000);
    EXPECT_EQ(o.NextWriteOffset(), kFirstAt + 640u) << "writing goes on where it was";
    EXPECT_EQ(DeviceSamples(devices, kFirstAt + 200, 32), std::vector<int16_t>(first.begin() + 100, first.begin() + 132))
        << "what the device is about to play stays";
    EXPECT_EQ(DeviceSamples(devices, kFirstAt + 264, 188), std::vector<int16_t>(188, 0))
        << "what was written ahead is silenced";
    // The stream's next sound goes where a new stream's would, at the
    // clock (the fetch lag ahead of the reader); the sound that waited is
    // gone. Writing goes on behind what was written, so the delay holds:
    // the pass of 1600 samples due 100 ms ago is silence, the fresh sound
    // comes right behind it.
    const std::vector<int16_t> fresh = Ramp(320, 11);
    Push(o, fresh);
    Pass(o, 50);
    const uint32_t restart = kFirstAt + 640;
    EXPECT_EQ(o.NextWriteOffset(), restart + 3200u);
    EXPECT_EQ(DeviceSamples(devices, kFirstAt + 264, (restart + 3200 - kFirstAt - 264) / 2),
              std::vector<int16_t>((restart + 3200 - kFirstAt - 264) / 2, 0))
        << "no stale sound up to the fresh sound";
    Pass(o, 10);
    EXPECT_EQ(DeviceSamples(devices, restart + 3200, 320), fresh);
    // A stream with no sound in the mix changes nothing.
    const uint32_t next = o.NextWriteOffset();
    o.FlushLocal(4242);
    EXPECT_EQ(o.NextWriteOffset(), next);
    o.Deinit();
}

// Two displays play; one seeks: its sound not played yet goes, from the mix
// and from what was written ahead of the device, and the other's stays
// sample for sample, in the device and in the mix.
TEST(AudioPlaybackOutput, AFlushTakesOutOnlyItsDisplaysSound)
{
    FakeAudioDevices devices;
    CTestOutput o(devices);
    o.SetVolume(1.0);
    ASSERT_TRUE(o.Init());
    const std::vector<int16_t> a1 = Ramp(320, 0), b1 = Ramp(320, 3);
    Push(o, a1, 1000);
    Push(o, b1, 2000);
    Pass(o, 60); // 320 samples of both from kFirstAt on
    std::vector<int16_t> both(320);
    for (size_t i = 0; i < both.size(); ++i)
        both[i] = static_cast<int16_t>(a1[i] + b1[i]);
    ASSERT_EQ(DeviceSamples(devices, kFirstAt, 320), both);
    SetCursors(devices, kFirstAt + 200, kFirstAt + 264);
    const std::vector<int16_t> a2 = Ramp(320, 5), b2 = Ramp(320, 9);
    Push(o, a2, 1000);
    Push(o, b2, 2000);
    o.FlushLocal(1000);
    EXPECT_EQ(DeviceSamples(devices, kFirstAt + 200, 32), std::vector<int16_t>(both.begin() + 100, both.begin() + 132))
        << "what the device is about to play stays";
    EXPECT_EQ(DeviceSamples(devices, kFirstAt + 264, 188), std::vector<int16_t>(b1.begin() + 132, b1.end()))
        << "ahead of the device only the other display's sound is left";
    EXPECT_EQ(o.NextWriteOffset(), kFirstAt + 640u);
    Pass(o, 10);
    EXPECT_EQ(DeviceSamples(devices, kFirstAt + 640, 320), b2) << "the mix kept the other display's sound";
    o.Deinit();
}
