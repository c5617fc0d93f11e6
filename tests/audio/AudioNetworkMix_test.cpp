// Network streams end to end: ffmpeg sends PCMU and G.722 over RTP to a
// loop-back port, the receiver's worker receives, decodes, resamples and
// mixes them, and the mix is compared with ffmpeg's own decoding of the
// same payloads (RMS and peak).
#include "audio/AudioMixingReceiver.h"

#include "tests/base/net/DeviceTestUtil.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace
{
class CClockedReceiver : public AudioMixingReceiver
{
public:
    CClockedReceiver() : AudioMixingReceiver(32000)
    {
        SetTickSource([this] { return now.load(); });
    }
    ~CClockedReceiver() override { StopThread(); }
    std::atomic<uint64_t> now{100000};
};

// Waits for a state the worker thread reaches; false after a generous
// bound, so a broken receiver fails instead of hanging.
bool WaitFor(const std::function<bool()>& done)
{
    for (int i = 0; i < 30000; ++i)
    {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

std::vector<int16_t> ReadSamples(const std::string& path)
{
    const std::string bytes = ReadFileText(path);
    std::vector<int16_t> v(bytes.size() / 2);
    std::memcpy(v.data(), bytes.data(), v.size() * 2);
    return v;
}

struct Level
{
    double rms = 0;
    int peak = 0;
};

Level Measure(const std::vector<int>& v, size_t from, size_t to)
{
    Level l;
    double sum = 0;
    for (size_t i = from; i < to; ++i)
    {
        sum += static_cast<double>(v[i]) * v[i];
        l.peak = std::max(l.peak, std::abs(v[i]));
    }
    l.rms = std::sqrt(sum / static_cast<double>(to - from));
    return l;
}

struct Sender
{
    const char* source;   // lavfi source
    const char* encode;   // encoder options
    const char* rawMuxer; // the payload as a raw file, for the reference
};

// A port for RTP whose next one, the RTCP port, is free as well.
int FreeRtpPort()
{
    for (int i = 0; i < 50; ++i)
    {
        const int port = FreePort(SOCK_DGRAM) & ~1;
        bool free = true;
        for (int p = port; p <= port + 1 && free; ++p)
        {
            const int s = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_ANY);
            a.sin_port = htons(static_cast<uint16_t>(p));
            free = s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            if (s >= 0)
                close(s);
        }
        if (free && port > 0)
            return port;
    }
    return FreePort(SOCK_DGRAM);
}

void Put32(std::vector<uint8_t>* d, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        d->push_back(static_cast<uint8_t>(v >> s));
}

// Sends the senders at once to the receiver's port, then compares the mix
// with the sum of ffmpeg's decodings of the same payloads.
void MixAndCompare(const std::vector<Sender>& senders, int codec, int streamRate)
{
    QB_REQUIRE_TOOLS("ffmpeg");
    TempDir dir;
    const int port = FreePort(SOCK_DGRAM);
    CClockedReceiver r;
    r.SetIdleTimeout(60000);
    AudioStreamParams p;
    p.address = htonl(INADDR_LOOPBACK);
    p.port = port;
    p.rate = streamRate;
    p.codec = codec;
    ASSERT_EQ(r.AddStream(p, false), 1);
    ASSERT_TRUE(WaitFor([&] { return r.ConnectionCount() == 1; }));

    std::vector<int> expected(32000 * 2, 0);
    std::string command;
    for (size_t i = 0; i < senders.size(); ++i)
    {
        const Sender& s = senders[i];
        const std::string payload = dir.File("s" + std::to_string(i) + ".bin");
        const std::string raw = dir.File("s" + std::to_string(i) + ".raw");
        int status = 0;
        RunCommand(std::string("ffmpeg -v error -nostdin -f lavfi -i ") + s.source + " " + s.encode + " -f " +
                       s.rawMuxer + " " + payload,
                   &status);
        ASSERT_EQ(status, 0);
        RunCommand(std::string("ffmpeg -v error -nostdin -f ") + s.rawMuxer +
                       (std::string(s.rawMuxer) == "mulaw" ? " -ar 8000 -ac 1" : "") + " -i " + payload +
                       " -ar 32000 -ac 1 -f s16le " + raw,
                   &status);
        ASSERT_EQ(status, 0);
        const std::vector<int16_t> ref = ReadSamples(raw);
        for (size_t j = 0; j < ref.size() && j < expected.size(); ++j)
            expected[j] += ref[j];
        command += std::string("ffmpeg -v error -nostdin -f lavfi -i ") + s.source + " " + s.encode +
                   " -f rtp 'rtp://127.0.0.1:" + std::to_string(port) + "?pkt_size=172' >/dev/null & ";
    }
    int status = 0;
    RunCommand(command + "wait", &status);
    ASSERT_EQ(status, 0);
    // 50 packets of 20 ms per sender.
    const uint64_t blocks = 50 * senders.size();
    ASSERT_TRUE(WaitFor([&] { return r.MixedBlocks() >= blocks; })) << r.MixedBlocks();
    EXPECT_EQ(r.Slots().size(), senders.size()) << "one slot per sender";

    r.now += 50 + 1000;
    std::vector<int16_t> out;
    ASSERT_TRUE(r.FetchMixed(&out, false));
    ASSERT_GE(out.size(), 31000u);
    const std::vector<int> mix(out.begin(), out.end());
    const Level got = Measure(mix, 500, 31000);
    const Level want = Measure(expected, 500, 31000);
    EXPECT_NEAR(got.rms, want.rms, want.rms * 0.02);
    EXPECT_NEAR(got.peak, want.peak, want.peak * 0.03);
    // The mix is the sum of the senders, not one of them.
    EXPECT_GT(got.rms, 1000.0);
    r.DropStream(p);
}
} // namespace

TEST(AudioNetworkMix, TwoPcmuSendersAreSummed)
{
    MixAndCompare({{"sine=frequency=440:sample_rate=8000:duration=1", "-c:a pcm_mulaw", "mulaw"},
                   {"sine=frequency=660:sample_rate=8000:duration=1", "-c:a pcm_mulaw", "mulaw"}},
                  AudioWorker::CodecPcmu, 8000);
}

TEST(AudioNetworkMix, G722Sender)
{
    MixAndCompare({{"sine=frequency=500:sample_rate=16000:duration=1", "-c:a g722", "g722"}},
                  AudioWorker::CodecG722, 8000);
}

TEST(AudioNetworkMix, StreamsAddedAndDroppedWhileRunning)
{
    CClockedReceiver r;
    r.SetIdleTimeout(60000);
    AudioStreamParams a;
    a.address = htonl(INADDR_LOOPBACK);
    a.port = FreePort(SOCK_DGRAM);
    AudioStreamParams b = a;
    b.port = FreePort(SOCK_DGRAM);
    ASSERT_EQ(r.AddStream(a, false), 1);
    ASSERT_TRUE(WaitFor([&] { return r.ConnectionCount() == 1; }));
    EXPECT_EQ(r.AddStream(a, false), 2) << "a second reference only counts";
    ASSERT_EQ(r.AddStream(b, false), 1);
    ASSERT_TRUE(WaitFor([&] { return r.ConnectionCount() == 2; }));
    EXPECT_TRUE(r.IsStreamActive(b.address, b.port));
    EXPECT_EQ(r.DropStream(b), 0);
    ASSERT_TRUE(WaitFor([&] { return r.ConnectionCount() == 1; }));
    EXPECT_FALSE(r.IsStreamActive(b.address, b.port));
    EXPECT_EQ(r.DropStream(a), 1);
    EXPECT_EQ(r.DropStream(a), 0);
    EXPECT_EQ(r.GetActiveCount(), 0);
    EXPECT_NE(r.GetIdleDeadline(), 0u) << "idle: the worker ends one time-out later";
}

TEST(AudioNetworkMix, SynchronisedStreamFollowsItsGroup)
{
    CClockedReceiver r;
    AudioStreamParams p;
    p.address = htonl(INADDR_LOOPBACK);
    p.port = FreePort(SOCK_DGRAM);
    p.syncGroup = 4711;
    p.offsetMs = 40;
    ASSERT_EQ(r.AddStream(p, true), 1);
    SyncRegistry::Group g;
    ASSERT_TRUE(SyncRegistry::Instance().GetGroup(4711, &g));
    EXPECT_NE(g.audioId, 0u);
    EXPECT_EQ(g.offset, 400000) << "100 ns units";
    InfoNode& sync = *r.DiagnosticNode().Child("audio_sync_attrs");
    sync.Refresh();
    EXPECT_EQ(sync.AttributeText("dev_4711_config_offset_ms"), "40");
    EXPECT_EQ(r.AddStream(p, true), 2) << "one connection per stream";
    EXPECT_EQ(r.DropStream(p), 1);
    EXPECT_TRUE(SyncRegistry::Instance().GetGroup(4711, &g));
    EXPECT_EQ(r.DropStream(p), 0);
    EXPECT_FALSE(SyncRegistry::Instance().GetGroup(4711, &g));
}

// A synchronised stream's RTCP port (the RTP port + 1) is read by the RTCP
// connection with reception on and sending off: a sender report sent there
// gives the stream's group its audio SSRC. Unicast, on the loop-back.
TEST(AudioNetworkMix, SenderReportOnTheRtcpPortReachesTheGroup)
{
    CClockedReceiver r;
    AudioStreamParams p;
    p.address = htonl(INADDR_LOOPBACK);
    p.port = FreeRtpPort();
    p.syncGroup = 4712;
    ASSERT_EQ(r.AddStream(p, true), 1);
    // A compound packet: a sender report (RFC 3550 section 6.4.1), then an
    // SDES packet with an empty CNAME.
    std::vector<uint8_t> d = {0x80, 200, 0, 6};
    for (uint32_t v : {0x1234u, 2208988800u + 10, 0u, 12345u, 10u, 1600u})
        Put32(&d, v);
    for (uint32_t v : {0x81ca0002u, 0x1234u, 0x01000000u})
        Put32(&d, v);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(p.port + 1));
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(s, 0);
    const ssize_t sent = sendto(s, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    close(s);
    ASSERT_EQ(sent, static_cast<ssize_t>(d.size()));
    SyncRegistry::Group g;
    ASSERT_TRUE(WaitFor([&] { return SyncRegistry::Instance().GetGroup(4712, &g) && g.audioReports > 0; }));
    EXPECT_EQ(g.audioSsrc, 0x1234u);
    EXPECT_EQ(g.audioReports, 1u);
    EXPECT_EQ(r.DropStream(p), 0);
    EXPECT_FALSE(SyncRegistry::Instance().GetGroup(4712, &g));
}

// ffmpeg's RTP sender reports its stream on the RTCP port: they reach the
// audio receiver's group with the sender's SSRC.
TEST(AudioNetworkMix, FfmpegSenderReportsReachTheGroup)
{
    QB_REQUIRE_TOOLS("ffmpeg");
    CClockedReceiver r;
    r.SetIdleTimeout(60000);
    AudioStreamParams p;
    p.address = htonl(INADDR_LOOPBACK);
    p.port = FreeRtpPort();
    p.rate = 8000;
    p.codec = 2;
    p.syncGroup = 4713;
    ASSERT_EQ(r.AddStream(p, true), 1);
    const uint32_t ssrc = 0x5eed1234;
    int status = 0;
    const std::string output =
        RunCommand("ffmpeg -v error -nostdin -f lavfi -i sine=frequency=440:sample_rate=8000:duration=1 -c:a "
                   "pcm_mulaw -ssrc " +
                       std::to_string(ssrc) + " -f rtp 'rtp://127.0.0.1:" + std::to_string(p.port) +
                       "?pkt_size=172' >/dev/null",
                   &status);
    ASSERT_EQ(status, 0) << output;
    SyncRegistry::Group g;
    ASSERT_TRUE(WaitFor([&] { return SyncRegistry::Instance().GetGroup(4713, &g) && g.audioReports > 0; }));
    EXPECT_EQ(g.audioSsrc, ssrc);
    ASSERT_TRUE(WaitFor([&] { return r.MixedBlocks() >= 50; })) << "the stream itself is received";
    EXPECT_EQ(r.DropStream(p), 0);
}
