// The sound devices through PortAudio on ALSA, with no sound card needed:
// the test gives ALSA a configuration of its own whose default device is
// ALSA's "file" plugin over the "null" device, so what is played lands in a
// file and is compared with the samples pushed into the mix. Nothing else is
// configured, so no plugin of the machine's (PulseAudio's on a desktop) is
// loaded. Under CI the devices must be there: a missing one fails.
#include "audio/AudioDevices.h"
#include "audio/AudioPlaybackOutput.h"
#include "audio/AudioSender.h"

#include "base/CLCLogApp.h"
#include "base/StringUtils.h"
#include "tests/audio/support/TestAlsaConfig.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <alsa/asoundlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace
{
// ALSA reads its configuration once per process, so every test of this
// program shares one folder, made before PortAudio starts.
class AsoundEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        m_dir = std::make_unique<TempDir>();
        UseTestAlsaConfig(m_dir->Path(), "pcm.!default { type file slave.pcm \"null\" file \"" +
                                             m_dir->File("out.raw") +
                                             "\" format \"raw\" }\npcm.quillnull { type null }\n");
    }
    void TearDown() override { m_dir.reset(); }
    std::unique_ptr<TempDir> m_dir;
};

AsoundEnvironment* Env()
{
    static AsoundEnvironment* env =
        static_cast<AsoundEnvironment*>(::testing::AddGlobalTestEnvironment(new AsoundEnvironment));
    return env;
}
[[maybe_unused]] const bool kRegistered = Env() != nullptr;

constexpr const char* kNoDevice = "ALSA output through PortAudio on the test's file and null devices";

std::vector<std::string> Names(bool capture)
{
    std::vector<std::string> names;
    DefaultAudioDevices().Enumerate(capture, [&](const AudioDeviceGuid&, const std::string& n) { names.push_back(n); });
    return names;
}

std::vector<int16_t> ReadSamples(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> samples(bytes.size() / 2);
    if (!samples.empty())
        std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}
} // namespace

// PortAudio starts afresh for every enumeration while no stream is open;
// what the libraries it probes say (the JACK client library finding no
// server, ALSA's missing cards) goes to the log, not to the terminal.
TEST(AudioDevices, StartingPortAudioWritesNothingToStandardError)
{
    TempDir dir;
    const std::string path = dir.File("stderr.txt");
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    ASSERT_GE(saved, 0);
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(file, 0);
    ASSERT_GE(dup2(file, STDERR_FILENO), 0);
    const std::vector<std::string> outputs = Names(false);
    const std::vector<std::string> inputs = Names(true);
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(file);
    std::ifstream in(path);
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(written, "");
    EXPECT_FALSE(outputs.empty()) << "the devices are still found";
}

TEST(AudioDevices, GuidTextIsRegistryForm)
{
    AudioDeviceGuid g{};
    for (size_t i = 0; i < g.size(); ++i)
        g[i] = static_cast<uint8_t>(i + 1);
    EXPECT_EQ(AudioGuidText(g), "{04030201-0605-0807-090A-0B0C0D0E0F10}");
    EXPECT_EQ(AudioGuidFromName("default", false), AudioGuidFromName("default", false));
    EXPECT_NE(AudioGuidFromName("default", false), AudioGuidFromName("default", true));
    EXPECT_FALSE(AudioGuidIsNull(AudioGuidFromName("", false)));
}

TEST(AudioDevices, PortAudioListsTheAsoundrcDevicesDefaultFirst)
{
    const std::vector<std::string> out = Names(false);
    QB_REQUIRE(!out.empty(), kNoDevice);
    EXPECT_EQ(out.front(), "default");
    EXPECT_NE(std::find(out.begin(), out.end(), "quillnull"), out.end());
    EXPECT_TRUE(DefaultAudioDevices().Probe(false, AudioGuidFromName("quillnull", false), 32000));
}

TEST(AudioDevices, PlayedSamplesReachTheAlsaFilePlugin)
{
    QB_REQUIRE(!Names(false).empty(), kNoDevice);
    const std::string file = Env()->m_dir->File("out.raw");
    // ALSA's null device takes samples as fast as they come, so the
    // looping buffer plays round and round: the file holds the buffer's
    // contents once, then silence, as the device clears what it played.
    const uint32_t bytes = 6400;
    std::vector<int16_t> ring(bytes / 2);
    for (size_t i = 0; i < ring.size(); ++i)
        ring[i] = static_cast<int16_t>((static_cast<int>(i) * 37) % 3000 - 1500);
    std::unique_ptr<AudioOutputBuffer> out =
        DefaultAudioDevices().OpenOutput(AudioGuidFromName("default", false), 32000, bytes);
    ASSERT_TRUE(out) << "the default device of the asoundrc did not open";
    EXPECT_EQ(out->Size(), bytes);
    ASSERT_TRUE(out->Write(0, reinterpret_cast<const uint8_t*>(ring.data()), bytes));
    ASSERT_TRUE(out->Play());
    // Wait for a few rounds of the buffer (a generous bound ends a broken run).
    std::error_code ec;
    for (int i = 0; i < 3000 && std::filesystem::file_size(file, ec) < 4 * bytes; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    uint32_t play = 0, write = 0;
    EXPECT_TRUE(out->GetCursors(&play, &write));
    EXPECT_LT(play, bytes);
    EXPECT_EQ(write % 2, 0u);
    EXPECT_FALSE(out->IsLost());
    out->Stop();
    out.reset();
    const std::vector<int16_t> got = ReadSamples(file);
    // PortAudio may prime the device with silence before the first round.
    const auto at = std::search(got.begin(), got.end(), ring.begin(), ring.end());
    ASSERT_NE(at, got.end()) << "the buffer is not in the file";
    EXPECT_TRUE(std::all_of(got.begin(), at, [](int16_t s) { return s == 0; })) << "only silence before it";
    EXPECT_TRUE(std::all_of(at + static_cast<ptrdiff_t>(ring.size()), got.end(), [](int16_t s) { return s == 0; }))
        << "a round already played is not played again";
}

TEST(AudioDevices, UnknownDeviceFallsBackToTheDefault)
{
    QB_REQUIRE(!Names(false).empty(), kNoDevice);
    AudioDeviceGuid unknown{};
    unknown[0] = 0x42;
    EXPECT_TRUE(DefaultAudioDevices().OpenOutput(unknown, 32000, 6400));
}

TEST(AudioDevices, CaptureSignalsEachNotification)
{
    QB_REQUIRE(!Names(true).empty(), "ALSA capture through PortAudio on the test's file and null devices");
    AudioCapture capture(DefaultAudioDevices());
    ASSERT_TRUE(capture.Open(32000, 16, 1, nullptr, 4096));
    EXPECT_EQ(capture.BufferSize(), 32768u);
    ASSERT_TRUE(capture.Start());
    EXPECT_TRUE(capture.Event().Wait(30000)) << "no notification from the capture device";
    capture.Stop();
    capture.Close();
    EXPECT_FALSE(capture.Open(48000, 16, 1, nullptr, 4096)) << "48000 Hz is beyond the capture's limit";
}

// A sound library's messages keep the log's line format: one line each,
// ended CR LF like every other, however the library ended its own.
TEST(AudioDevices, LibraryMessagesBecomeWholeLogLines)
{
    Names(false); // PortAudio's start installs the ALSA message handler
    TempDir dir;
    SPtr<CLCLogApp> log(new CLCLogApp("audio.log", 1, false, true, 0, false));
    log->SetLevel(0);
    log->OpenLogFile(dir.Path(), nullptr);
    SPtr<CLCLogger> previous = GetAppLog();
    SetAppLog(log);
    snd_lib_error("pulse.c", 242, "pulse_connect", 0, "PulseAudio: Unable to connect: %s\n", "Connection refused");
    snd_lib_error("pcm.c", 7, "open", -ENOENT, "first\r\nsecond\n");
    SetAppLog(previous);
    log = nullptr;
    const std::string text = ReadFileText(dir.File("audio0000000.log"));
    std::vector<std::string> lines;
    for (size_t at = 0, end; at < text.size(); at = end + 2)
    {
        end = text.find("\r\n", at);
        ASSERT_NE(end, std::string::npos) << "every line ends CR LF: " << text;
        lines.push_back(text.substr(at, end - at));
    }
    ASSERT_EQ(lines.size(), 4u) << text;
    const std::string expected[] = {"ALSA pulse.c:242 (pulse_connect): PulseAudio: Unable to connect: Connection refused",
                                    "ALSA pcm.c:7 (open): first", "ALSA pcm.c:7 (open): second: No such file or directory"};
    for (size_t i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        const std::string& line = lines[i + 1];
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        ASSERT_GE(line.size(), expected[i].size());
        EXPECT_EQ(line.substr(line.size() - expected[i].size()), expected[i]);
    }
}
