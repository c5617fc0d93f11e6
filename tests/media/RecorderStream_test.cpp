// The recorders' live streams: the "selvo://" address, the stream kind of
// the recording reader over datagrams cut from an ffmpeg MPEG-4 stream, and
// the stream ffmpeg sends to a multicast group inside a private network
// namespace, read picture for picture against ffmpeg's own decode.
#include "media/CSelvoRecFilter.h"
#include "media/RecorderStream.h"
#include "tests/media/MediaTestUtil.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <sstream>
#include <utility>

namespace
{
struct AddressCase
{
    const char* name;
    const char* text;
    bool ok;
    uint32_t address;
    uint16_t port;
};

const AddressCase kAddressCases[] = {
    {"multicast_group", "selvo://239.1.2.3:5000", true, 0xEF010203, 5000},
    {"unicast_host", "selvo://10.0.0.7:65535", true, 0x0A000007, 65535},
    {"host_not_an_address_listens_on_any", "selvo://camera:5000", true, 0, 5000},
    {"no_colon", "selvo://239.1.2.3", false, 0, 0},
    {"empty_port", "selvo://239.1.2.3:", false, 0, 0},
    {"port_zero", "selvo://239.1.2.3:0", false, 0, 0},
    {"port_too_large", "selvo://239.1.2.3:65536", false, 0, 0},
    {"port_not_decimal", "selvo://239.1.2.3:50a0", false, 0, 0},
    {"port_with_sign", "selvo://239.1.2.3:-5", false, 0, 0},
    {"port_very_long", "selvo://239.1.2.3:000000000000000005000", false, 0, 0},
    {"scheme_only", "selvo://", false, 0, 0},
};

class RecorderAddress : public ::testing::TestWithParam<AddressCase>
{
};

// Datagrams handed out one by one; then silence.
class CDatagrams : public RecorderPacketSource
{
public:
    explicit CDatagrams(std::deque<std::vector<uint8_t>> datagrams) : m_datagrams(std::move(datagrams)) {}
    int Receive(uint8_t* buffer, uint32_t size, int) override
    {
        if (m_datagrams.empty())
            return m_failAtEnd ? -1 : 0;
        std::vector<uint8_t> d = std::move(m_datagrams.front());
        m_datagrams.pop_front();
        const uint32_t n = std::min<uint32_t>(size, static_cast<uint32_t>(d.size()));
        std::copy(d.begin(), d.begin() + n, buffer);
        return static_cast<int>(n);
    }
    int Wait(int) override
    {
        if (!m_datagrams.empty())
            return 1;
        if (m_failAtEnd)
            return -1;
        return WaitAtEnd();
    }
    bool m_failAtEnd = false;

protected:
    void Append(std::deque<std::vector<uint8_t>> more)
    {
        for (auto& d : more)
            m_datagrams.push_back(std::move(d));
    }
    // Once the datagrams are out: silence.
    virtual int WaitAtEnd() { return 0; }

private:
    std::deque<std::vector<uint8_t>> m_datagrams;
};

// Datagrams, then a wait that holds until the test lets it end (as silence).
class CHeldDatagrams : public CDatagrams
{
public:
    // Where the stream's wait and the test meet.
    struct Gate
    {
        std::mutex m_lock;
        std::condition_variable m_changed;
        bool m_waiting = false;
        bool m_released = false;

        // The stream's side: says it waits, then holds until released.
        void Hold()
        {
            std::unique_lock lock(m_lock);
            m_waiting = true;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_released; });
        }
        bool Released()
        {
            std::scoped_lock lock(m_lock);
            return m_released;
        }
        // The test's side.
        void Release()
        {
            {
                std::scoped_lock lock(m_lock);
                m_released = true;
            }
            m_changed.notify_all();
        }
        // True once the stream waits; past the bound, false, and the stream
        // is let go so that the test ends instead of hanging.
        bool AwaitHold(std::chrono::minutes bound)
        {
            bool waiting;
            {
                std::unique_lock lock(m_lock);
                waiting = m_changed.wait_for(lock, bound, [this] { return m_waiting; });
            }
            if (!waiting)
                Release();
            return waiting;
        }
    };
    CHeldDatagrams(std::deque<std::vector<uint8_t>> datagrams, std::shared_ptr<Gate> gate)
        : CDatagrams(std::move(datagrams)), m_gate(std::move(gate))
    {
    }

protected:
    int WaitAtEnd() override
    {
        m_gate->Hold();
        return 0;
    }

private:
    std::shared_ptr<Gate> m_gate;
};

// Datagrams in two parts: once the first is out, the next wait holds
// until the test lets the second come (then silence).
class CDatagramsInTwoParts : public CDatagrams
{
public:
    CDatagramsInTwoParts(std::deque<std::vector<uint8_t>> first, std::deque<std::vector<uint8_t>> second,
                         std::shared_ptr<CHeldDatagrams::Gate> gate)
        : CDatagrams(std::move(first)), m_second(std::move(second)), m_gate(std::move(gate))
    {
    }
    int Receive(uint8_t* buffer, uint32_t size, int waitMs) override
    {
        const int n = CDatagrams::Receive(buffer, size, waitMs);
        if (n > 0 || m_second.empty())
            return n;
        // Before the test let it come, the second part is not there.
        if (!m_gate->Released())
            return 0;
        Append(std::exchange(m_second, {}));
        return CDatagrams::Receive(buffer, size, waitMs);
    }

protected:
    int WaitAtEnd() override
    {
        if (m_second.empty())
            return 0;
        m_gate->Hold();
        return 1;
    }

private:
    std::deque<std::vector<uint8_t>> m_second;
    std::shared_ptr<CHeldDatagrams::Gate> m_gate;
};

std::deque<std::vector<uint8_t>> Cut(const std::vector<uint8_t>& bytes, size_t from, size_t size)
{
    std::deque<std::vector<uint8_t>> out;
    for (size_t at = from; at < bytes.size(); at += size)
        out.emplace_back(bytes.begin() + at, bytes.begin() + std::min(bytes.size(), at + size));
    return out;
}

// An MPEG-4 stream with B pictures and three groups.
std::string MakeStream(const TempDir& dir)
{
    const std::string path = dir.File("camera.m4v");
    if (!RunFfmpeg("-f lavfi -i testsrc=size=176x144:rate=25 -frames:v 36 -c:v mpeg4 -bf 2 -g 12 -flags "
                   "+cgop -sc_threshold 1000000000 -q:v 4 -f m4v " +
                   path))
        return {};
    return path;
}

// The stream a test's sender sends, made in the test's own folder, with
// its bytes; `path` is empty when ffmpeg failed.
struct SentStream
{
    TempDir dir;
    std::string path = MakeStream(dir);
    std::vector<uint8_t> bytes = path.empty() ? std::vector<uint8_t>{} : ReadFileBytes(path);
};

// The group the tests' datagrams come from.
const char kRecorderGroup[] = "selvo://239.1.2.3:5000";

// Reads every picture until the stream falls silent; their bytes in a row.
std::vector<uint8_t> ReadAll(CSelvoRecFilter& reader, int* pictures, int* keys,
                             std::vector<int>* keyAt = nullptr)
{
    std::vector<uint8_t> out;
    StreamFrame frame;
    EXPECT_EQ(frame.Alloc(CSelvoRecFilter::kWorkFrameBytes), S_OK);
    HRESULT r;
    while ((r = reader.ReadNextFrame(frame, nullptr)) == S_OK)
    {
        if (*pictures == 0)
        {
            EXPECT_EQ(frame.m_frameKind, FrameKey) << "a stream begins at a key picture";
        }
        if (keyAt && frame.m_frameKind == FrameKey)
            keyAt->push_back(*pictures);
        ++*pictures;
        *keys += frame.m_frameKind == FrameKey;
        out.insert(out.end(), frame.m_data, frame.m_data + frame.m_length);
    }
    EXPECT_EQ(r, S_FALSE);
    frame.Free();
    return out;
}

// ffmpeg's decode of a stream, one md5 line per picture.
std::string FrameMd5(const std::string& path)
{
    int status = -1;
    std::string text =
        RunCommand("ffmpeg -nostdin -hide_banner -v error -i " + path + " -f framemd5 - 2>&1", &status);
    EXPECT_EQ(status, 0) << text;
    std::istringstream in(text);
    std::string line, md5s;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#')
            md5s += line.substr(line.rfind(',') + 1) + "\n";
    return md5s;
}
} // namespace

TEST_P(RecorderAddress, Parse)
{
    const AddressCase& c = GetParam();
    uint32_t address = 1;
    uint16_t port = 1;
    ASSERT_EQ(ParseRecorderAddress(c.text, &address, &port), c.ok);
    if (c.ok)
    {
        EXPECT_EQ(address, c.address);
        EXPECT_EQ(port, c.port);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, RecorderAddress, ::testing::ValuesIn(kAddressCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RecorderStream, NameWithoutPortFailsBeforeConnecting)
{
    CSelvoRecFilter reader;
    EXPECT_EQ(reader.LoadFromPath("selvo://239.1.2.3"), E_FAIL);
    EXPECT_EQ(reader.GetSourceKind(), SourceNone);
}

TEST(RecorderStream, SilentOrFailingConnectionFailsTheProbe)
{
    CSelvoRecFilter reader;
    EXPECT_EQ(
        reader.LoadRecorderStream(kRecorderGroup, std::make_unique<CDatagrams>(std::deque<std::vector<uint8_t>>{})),
        E_FAIL);
    auto failing = std::make_unique<CDatagrams>(std::deque<std::vector<uint8_t>>{{0, 0, 1, 0xB6}});
    failing->m_failAtEnd = true;
    EXPECT_EQ(reader.LoadRecorderStream(kRecorderGroup, std::move(failing)), E_FAIL);
    StreamFrame frame;
    EXPECT_EQ(reader.ReadNextFrame(frame, nullptr), S_FALSE);
}

// The stream cut into datagrams of several sizes, from its start and
// joined midway: the pictures from the first key picture on are the
// stream's own, byte for byte as ffmpeg decodes them.
TEST(RecorderStream, PicturesOfDatagramsAreTheStreams)
{
    QB_REQUIRE_TOOLS("ffmpeg");
    const SentStream stream;
    ASSERT_FALSE(stream.path.empty());
    struct Row
    {
        const char* name;
        size_t from;
        size_t datagram;
        int pictures;
    } rows[] = {
        {"from the start, 1316-byte datagrams", 0, 1316, 36},
        {"from the start, 7-byte datagrams", 0, 7, 36},
        {"whole stream in one datagram", 0, 65000, 36},
        // From the second key picture on: 36 less the first group.
        {"joined in the first group", 200, 1316, -1},
    };
    std::vector<int> keyAt; // decode-order indexes of the key pictures
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        CSelvoRecFilter reader;
        ASSERT_EQ(reader.LoadRecorderStream(
                      kRecorderGroup, std::make_unique<CDatagrams>(Cut(stream.bytes, row.from, row.datagram))),
                  S_OK);
        EXPECT_EQ(reader.GetSourceKind(), SourceRecorderStream);
        EXPECT_EQ(reader.GetCodecKind(), CodecMpeg4);
        int width = 0, height = 0, group = 0;
        int64_t period = 0;
        reader.GetStreamInfo(nullptr, &width, &height, nullptr, &period, &group, nullptr, nullptr, nullptr);
        EXPECT_EQ(width, 176);
        EXPECT_EQ(height, 144);
        EXPECT_EQ(period, 400000);
        EXPECT_EQ(reader.SeekToTime(0, nullptr), E_FAIL);
        int pictures = 0, keys = 0;
        const std::vector<uint8_t> got = ReadAll(reader, &pictures, &keys, keyAt.empty() ? &keyAt : nullptr);
        if (row.pictures >= 0)
            EXPECT_EQ(pictures, row.pictures);
        else
        {
            ASSERT_GE(keyAt.size(), 2u);
            EXPECT_EQ(pictures, 36 - keyAt[1]);
        }
        if (row.from == 0)
            EXPECT_EQ(got, stream.bytes);
        else
        {
            const std::string out = stream.dir.File("joined.m4v");
            WriteFileBytes(out, got);
            const std::string all = FrameMd5(stream.path);
            const std::string joined = FrameMd5(out);
            ASSERT_FALSE(joined.empty());
            EXPECT_EQ(all.substr(all.size() - joined.size()), joined);
        }
    }
}

// While a read waits for the stream's next datagram, the reader's other
// calls are answered: the wait holds no lock of the reader. Bounds only
// end a test that would otherwise hang.
TEST(RecorderStream, OtherCallsGoOnWhileAReadWaits)
{
    QB_REQUIRE_TOOLS("ffmpeg");
    const SentStream stream;
    ASSERT_FALSE(stream.path.empty());
    auto gate = std::make_shared<CHeldDatagrams::Gate>();
    CSelvoRecFilter reader;
    ASSERT_EQ(
        reader.LoadRecorderStream(kRecorderGroup, std::make_unique<CHeldDatagrams>(Cut(stream.bytes, 0, 1316), gate)),
        S_OK);
    std::future<int> reading = std::async(std::launch::async,
                                          [&reader]
                                          {
                                              int pictures = 0, keys = 0;
                                              ReadAll(reader, &pictures, &keys);
                                              return pictures;
                                          });
    const auto bound = std::chrono::minutes(2);
    ASSERT_TRUE(gate->AwaitHold(bound)) << "the read never came to wait";
    std::future<int32_t> other = std::async(
        std::launch::async,
        [&reader]
        {
            int width = 0;
            reader.GetStreamInfo(nullptr, &width, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr);
            int64_t start = 0;
            reader.GetRecordingInfo(&start, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
            return reader.GetCodecKind() == CodecMpeg4 && width == 176 ? reader.GetSourceKind() : 0;
        });
    const bool answered = other.wait_for(bound) == std::future_status::ready;
    gate->Release();
    ASSERT_TRUE(answered) << "another call waited for the read's wait";
    EXPECT_EQ(other.get(), SourceRecorderStream);
    EXPECT_EQ(reading.get(), 36) << "the last picture comes once the stream falls silent";
}

// While the probe at load waits for the stream's next datagram, the
// reader's other calls are answered (a read finds nothing loaded yet); the
// load completes once the datagrams come, or fails when the reader was
// closed meanwhile. Bounds only end a test that would otherwise hang.
TEST(RecorderStream, OtherCallsGoOnWhileTheProbeWaits)
{
    QB_REQUIRE_TOOLS("ffmpeg");
    const SentStream stream;
    ASSERT_FALSE(stream.path.empty());
    const struct
    {
        const char* name;
        bool closeMeanwhile;
        HRESULT load;
    } rows[] = {
        {"the load completes once the datagrams come", false, S_OK},
        {"a close during the wait fails the load", true, E_FAIL},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        std::deque<std::vector<uint8_t>> all = Cut(stream.bytes, 0, 1316);
        // Two datagrams hold less than the first group: the probe waits.
        std::deque<std::vector<uint8_t>> first(all.begin(), all.begin() + 2);
        std::deque<std::vector<uint8_t>> second(all.begin() + 2, all.end());
        auto gate = std::make_shared<CHeldDatagrams::Gate>();
        CSelvoRecFilter reader;
        std::future<HRESULT> loading = std::async(
            std::launch::async,
            [&]
            {
                return reader.LoadRecorderStream(kRecorderGroup, std::make_unique<CDatagramsInTwoParts>(
                                                             std::move(first), std::move(second), gate));
            });
        const auto bound = std::chrono::minutes(2);
        ASSERT_TRUE(gate->AwaitHold(bound)) << "the probe never came to wait";
        std::future<HRESULT> other = std::async(std::launch::async,
                                                [&reader, &row]
                                                {
                                                    StreamFrame frame;
                                                    const HRESULT read = reader.ReadNextFrame(frame, nullptr);
                                                    const int kind = reader.GetSourceKind();
                                                    reader.GetStreamInfo(nullptr, nullptr, nullptr, nullptr,
                                                                         nullptr, nullptr, nullptr, nullptr,
                                                                         nullptr);
                                                    if (row.closeMeanwhile)
                                                        reader.Close(true);
                                                    return read == S_FALSE && kind == SourceRecorderStream
                                                               ? S_OK
                                                               : E_FAIL;
                                                });
        const bool answered = other.wait_for(bound) == std::future_status::ready;
        gate->Release();
        ASSERT_TRUE(answered) << "another call waited for the probe's wait";
        EXPECT_EQ(other.get(), S_OK) << "while probing, nothing is loaded to read";
        ASSERT_EQ(loading.get(), row.load);
        if (row.load != S_OK)
        {
            EXPECT_EQ(reader.GetSourceKind(), SourceNone);
            continue;
        }
        int pictures = 0, keys = 0;
        EXPECT_EQ(ReadAll(reader, &pictures, &keys), stream.bytes) << "every picture, from the first";
        EXPECT_EQ(pictures, 36);
    }
}

// ffmpeg sends the stream as raw datagrams to a multicast group; the
// connection joined before receives it and the reader's pictures decode
// as ffmpeg decodes the file it sent.
TEST(RecorderStream, FfmpegMulticastInANamespace)
{
    QB_REQUIRE_TOOLS("ffmpeg");
    RunInNetNamespace(kVethSetup, "RecorderStreamNs.*");
}

TEST(RecorderStreamNs, PictureForPictureAsFfmpegDecodes)
{
    if (!InNetNamespace())
        GTEST_SKIP() << "runs inside the namespace made by RecorderStream.FfmpegMulticastInANamespace";
    TempDir dir;
    const std::string path = MakeStream(dir);
    ASSERT_FALSE(path.empty());
    uint32_t address = 0;
    uint16_t port = 0;
    const std::string name = "selvo://239.77.6.7:5600";
    ASSERT_TRUE(ParseRecorderAddress(name, &address, &port));
    auto connection = std::make_unique<CRecorderStreamRx>();
    ASSERT_EQ(connection->Open(address, port), kRecorderStreamOpened);
    // The whole stream is sent before the reader probes: the connection
    // queues it.
    ASSERT_TRUE(RunFfmpeg("-re -i " + path + " -c copy -f m4v 'udp://239.77.6.7:5600?pkt_size=1316'"));
    CSelvoRecFilter reader;
    ASSERT_EQ(reader.LoadRecorderStream(name, std::move(connection)), S_OK);
    int pictures = 0, keys = 0;
    const std::vector<uint8_t> got = ReadAll(reader, &pictures, &keys);
    EXPECT_EQ(pictures, 36);
    EXPECT_GE(keys, 3);
    const std::string out = dir.File("received.m4v");
    WriteFileBytes(out, got);
    const std::string sent = FrameMd5(path);
    EXPECT_EQ(FrameMd5(out), sent);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), '\n'), 36);
}
