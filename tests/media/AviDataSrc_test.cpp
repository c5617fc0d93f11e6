// The AVI byte source: AVI files made by ffmpeg at test time, read back and
// compared with what ffprobe says about the same files (the packets of the
// video stream, its size, rate and length).
#include "media/AviDataSrc.h"

#include "media/CFfmpegLoader.h"
#include "media/CMpgCircularBuffer.h"
#include "tests/media/MediaTestUtil.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestLogger.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;

// Opens AVI files through AviDataSrc and checks which streams it accepts, what it reports about
// them and which bytes it delivers. Suite setup runs ffmpeg over kFixtures into one temporary
// directory, which AviDataSrcStream inherits and whose files its parameterised tests reuse.
// ProbePackets and ReadAll build the two byte sequences that are compared, one from ffprobe's dump
// and one from the source. The last test needs neither tools nor files, since it passes in loaders
// that lack libavformat or its entry points.
const char* const kEveryCode = "XVID DX50 FMP4 MJPG";

struct Fixture
{
    const char* m_file;
    // SetUpTestSuite appends the quoted output path, so the options here must end where a file
    // name can follow.
    const char* m_arguments; // ffmpeg arguments that make the file
};

// Small files; "dx50" has B-frames, "xvid" an audio stream beside the video.
const Fixture kFixtures[] = {
    {"xvid.avi", "-f lavfi -i testsrc=size=176x144:rate=25 -f lavfi -i sine=duration=1.2 -frames:v 30 "
                 "-c:v mpeg4 -vtag XVID -c:a pcm_s16le -shortest"},
    {"dx50.avi", "-f lavfi -i testsrc=size=64x48:rate=30000/1001 -frames:v 300 -c:v mpeg4 -bf 2 -vtag DX50"},
    {"fmp4.avi", "-f lavfi -i testsrc=size=32x32:rate=25 -frames:v 250 -c:v mpeg4 -vtag FMP4"},
    {"mjpg.avi", "-f lavfi -i testsrc=size=64x48:rate=25 -frames:v 16 -c:v mjpeg"},
    {"h264tag.avi",
     "-f lavfi -i testsrc=size=64x48:rate=25 -frames:v 5 -c:v libx264 -preset ultrafast -vtag H264"},
    {"audio.avi", "-f lavfi -i sine=duration=0.5 -c:a pcm_s16le"},
    {"raw.m4v", "-f lavfi -i testsrc=size=64x48:rate=25 -frames:v 5 -c:v mpeg4 -f m4v"},
};

// Packs four characters with the first in the lowest byte: "XVID" becomes 0x44495658. An empty
// text gives 0, which stands for no handler; any other text needs four characters.
uint32_t Code(const char* text)
{
    if (!*text)
        return 0;
    // Going through uint8_t first keeps a char above 0x7F from being sign-extended into the higher
    // bytes.
    return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24;
}

// The video stream's packets in file order, from ffprobe's hex dump
// ("00000000: 0000 01b0 ...  ascii"; the hex takes 39 columns).
std::vector<Bytes> ProbePackets(const std::string& path)
{
    std::string text = RunCommand("ffprobe -v error -select_streams v:0 -show_packets -show_data '" + path +
                                  "' 2>/dev/null");
    std::vector<Bytes> packets;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
    {
        // Each marker opens a new packet, and the dump lines after it append to that packet.
        if (line == "[PACKET]")
            packets.emplace_back();
        else if (line.size() > 10 && line[8] == ':' && line[9] == ' ' && !packets.empty())
        {
            // A full dump line has 16 bytes: 32 digits and 7 blanks make the 39 columns. Cutting
            // there keeps out the ASCII column, whose characters could pass for hex digits.
            std::string hex;
            for (char ch : line.substr(10, 39))
                if (ch != ' ')
                    hex += ch;
            // Takes the digits in pairs, so "0000 01b0" yields the bytes 00 00 01 B0.
            for (size_t i = 0; i + 1 < hex.size(); i += 2)
                packets.back().push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
        }
    }
    return packets;
}

// Reads until the source returns 0, asking for `piece` bytes each time, and joins what arrives.
Bytes ReadAll(AviDataSrc& source, int piece)
{
    Bytes all;
    Bytes buffer(static_cast<size_t>(piece));
    for (;;)
    {
        int n = source.Read(buffer.data(), piece);
        // ASSERT_ macros need a function that returns void, so bad counts are reported with
        // EXPECT_ and the break below ends the loop on a negative one.
        EXPECT_GE(n, 0);
        EXPECT_LE(n, piece);
        if (n <= 0)
            break;
        // Only the first n bytes are new; the rest of the buffer may be left from an earlier read.
        all.insert(all.end(), buffer.begin(), buffer.begin() + n);
    }
    return all;
}

class AviDataSrcTest : public ::testing::Test
{
protected:
    // The files are made once for both suites and removed at exit.
    static void SetUpTestSuite()
    {
        // GoogleTest calls this for each of the two suites. The second call finds s_dir set and
        // returns, so the files are not made again.
        if (s_dir || !HaveTool("ffmpeg") || !HaveTool("ffprobe"))
            return;
        s_dir = std::make_unique<TempDir>();
        for (const Fixture& f : kFixtures)
            ASSERT_TRUE(RunFfmpeg(std::string(f.m_arguments) + " '" + s_dir->File(f.m_file) + "'"))
                << f.m_file;
    }
    void SetUp() override
    {
        // The tools are checked before s_dir, because without them the suite setup leaves s_dir
        // null.
        QB_REQUIRE_TOOLS("ffmpeg", "ffprobe");
        ASSERT_TRUE(s_dir) << "the fixture files were not made";
    }
    // Needs s_dir, so it may be called only after SetUp has passed.
    static std::string File(const std::string& name) { return s_dir->File(name); }

    static std::unique_ptr<TempDir> s_dir;
};
std::unique_ptr<TempDir> AviDataSrcTest::s_dir;

TEST_F(AviDataSrcTest, OpensOnlyAcceptedVideoStreams)
{
    struct Case
    {
        const char* m_name;
        const char* m_file;
        const char* m_codes; // null: the default list
        // E_INVALIDARG goes with an AVI whose code is not on the list, E_FAIL with input that has
        // no AVI video stream to offer.
        HRESULT m_result;
        // A refused stream still reports its code, so those rows name one although the result is
        // an error.
        const char* m_handler; // "" when none is reported
    };
    const Case cases[] = {
        {"XVID with the default list", "xvid.avi", nullptr, S_OK, "XVID"},
        {"DX50 with the default list", "dx50.avi", nullptr, S_OK, "DX50"},
        {"FMP4 is not in the default list", "fmp4.avi", nullptr, E_INVALIDARG, "FMP4"},
        {"FMP4 when the caller lists it", "fmp4.avi", "FMP4", S_OK, "FMP4"},
        {"H264 is not in the default list", "h264tag.avi", nullptr, E_INVALIDARG, "H264"},
        {"MJPG among blanks and other codes", "mjpg.avi", "  XVID \tMJPG ", S_OK, "MJPG"},
        {"XVID missing from the caller's list", "xvid.avi", "DX50 divx", E_INVALIDARG, "XVID"},
        {"codes compare with their case", "xvid.avi", "xvid", E_INVALIDARG, "XVID"},
        {"codes of other lengths match nothing", "xvid.avi", "XVI XVIDX", E_INVALIDARG, "XVID"},
        {"an empty list accepts nothing", "xvid.avi", "", E_INVALIDARG, "XVID"},
        {"a missing file", "absent.avi", nullptr, E_FAIL, ""},
        {"an MPEG-4 elementary stream is no AVI", "raw.m4v", nullptr, E_FAIL, ""},
        {"an AVI without video", "audio.avi", nullptr, E_FAIL, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_name);
        // Starts from a value no row expects, so the check also proves that the constructor writes
        // 0 when nothing is found.
        uint32_t handler = 0xDEADBEEF;
        AviDataSrc source(File(c.m_file), 0, c.m_codes, &handler);
        EXPECT_EQ(c.m_result == S_OK, source.IsOpen());
        EXPECT_EQ(Code(c.m_handler), handler);
        // The constructor cannot return a result, so Open is called again for the code itself.
        // This also covers opening over an already open source and passing a null handler pointer.
        EXPECT_EQ(c.m_result, source.Open(File(c.m_file), 0, c.m_codes, nullptr));
        if (c.m_result != S_OK)
        {
            // After a refusal the source must act as an empty one, answering 0 instead of stale
            // values.
            char byte = 0;
            EXPECT_EQ(0, source.Read(&byte, 1));
            EXPECT_EQ(0, source.GetFrameCount());
            EXPECT_EQ(0, source.GetDuration());
        }
    }
}

TEST_F(AviDataSrcTest, NamesAreFilesNotUrls)
{
    // A data: URL that carries a whole AVI file, which libavformat itself
    // would open; as a file name it names nothing.
    const std::string tiny = File("tiny.avi");
    ASSERT_TRUE(
        RunFfmpeg("-f lavfi -i testsrc=size=16x16:rate=25 -frames:v 2 -c:v mpeg4 -vtag XVID '" + tiny + "'"));
    // -w0 keeps base64 from breaking the text into lines, which would put newlines into the URL.
    std::string url = "data:video/x-msvideo;base64," + RunCommand("base64 -w0 '" + tiny + "'");
    // ffprobe must open the URL and find the stream first; otherwise the refusal below would prove
    // nothing about how names are treated.
    auto streams = Probe(url, "stream", "-select_streams v:0");
    ASSERT_EQ(1u, streams.size());
    ASSERT_EQ("XVID", streams[0].at("codec_tag_string"));

    uint32_t handler = 0;
    AviDataSrc source(url, 0, nullptr, &handler);
    EXPECT_FALSE(source.IsOpen());
    EXPECT_EQ(0u, handler);
    // The same bytes open under their file name, so the refusal above comes from the name and not
    // the contents.
    AviDataSrc file(tiny, 0, nullptr, &handler);
    EXPECT_TRUE(file.IsOpen());
}

struct StreamCase
{
    const char* m_file;
    // False leaves the file out of the frame assembly test.
    bool m_mpeg4;
    int64_t m_duration; // 100 ns
};

// GoogleTest finds this by argument type and prints the file name for a parameter in place of the
// struct's raw bytes.
void PrintTo(const StreamCase& c, std::ostream* out)
{
    *out << c.m_file;
}

class AviDataSrcStream : public AviDataSrcTest, public ::testing::WithParamInterface<StreamCase>
{
};

TEST_P(AviDataSrcStream, PropertiesMatchFfprobe)
{
    const StreamCase& c = GetParam();
    auto streams = Probe(File(c.m_file), "stream", "-select_streams v:0");
    ASSERT_EQ(1u, streams.size());
    const ProbeEntry& s = streams[0];
    // The wide list is needed because the default one refuses fmp4.avi.
    AviDataSrc source(File(c.m_file), 0, kEveryCode, nullptr);
    ASSERT_TRUE(source.IsOpen());

    int32_t width = -1;
    int32_t height = -1;
    source.GetFrameSize(&width, &height);
    EXPECT_EQ(std::stoi(s.at("width")), width);
    EXPECT_EQ(std::stoi(s.at("height")), height);
    uint32_t rate = 0;
    uint32_t scale = 0;
    source.GetFrameRate(&rate, &scale);
    // A time base is seconds per tick, so it is scale over rate: "1/25" for 25 frames a second,
    // "1001/30000" for dx50.avi. The texts must match, so the source has to report the same
    // reduced fraction.
    EXPECT_EQ(s.at("time_base"), std::to_string(scale) + "/" + std::to_string(rate));
    EXPECT_EQ(std::stoll(s.at("nb_frames")), source.GetFrameCount());
    EXPECT_EQ(c.m_duration, source.GetDuration());
    // Multiplying before dividing keeps the result exact: for dx50.avi 300 * 1001 * 10000000 /
    // 30000 is 100100000. The line above checks the same value against a fixed number, independent
    // of ffprobe.
    EXPECT_EQ(std::stoll(s.at("duration_ts")) * scale * 10000000 / rate, source.GetDuration());

    source.Close();
    EXPECT_FALSE(source.IsOpen());
    // The variables still hold the open file's values, so zeros below show that a closed source
    // overwrites its outputs.
    source.GetFrameSize(&width, &height);
    source.GetFrameRate(&rate, &scale);
    EXPECT_EQ(0, width + height);
    EXPECT_EQ(0u, rate + scale);
    EXPECT_EQ(0, source.GetFrameCount());
    EXPECT_EQ(0, source.GetDuration());
}

TEST_P(AviDataSrcStream, ReadsThePacketsBackToBackInAnyPieceSize)
{
    const StreamCase& c = GetParam();
    auto packets = ProbePackets(File(c.m_file));
    auto probed = Probe(File(c.m_file), "packet", "-select_streams v:0");
    // Must hold before the loop, which indexes both lists with one counter.
    ASSERT_EQ(probed.size(), packets.size());
    Bytes expected;
    for (size_t i = 0; i < packets.size(); ++i)
    {
        // Checks the hex parsing against ffprobe's own sizes, so a dump read wrongly fails here
        // and is not blamed on the source.
        ASSERT_EQ(std::stoul(probed[i].at("size")), packets[i].size()) << "packet " << i;
        expected.insert(expected.end(), packets[i].begin(), packets[i].end());
    }
    // Two empty sequences would compare equal and hide a failure.
    ASSERT_FALSE(expected.empty());

    // Sizes 1 and 7 split packets at arbitrary places; the large ones let a single request reach
    // past a packet's end.
    for (int piece : {1, 7, 4096, 8193, 1 << 20})
    {
        SCOPED_TRACE(piece);
        AviDataSrc source(File(c.m_file), 0, kEveryCode, nullptr);
        ASSERT_TRUE(source.IsOpen());
        EXPECT_EQ(expected, ReadAll(source, piece));
        char byte = 0;
        EXPECT_EQ(0, source.Read(&byte, 1)) << "past the end";
    }

    AviDataSrc source(File(c.m_file), 0, kEveryCode, nullptr);
    char byte = 0;
    // The stream still has data here, so these zeros come from the null buffer and the sizes of 0
    // and -1, not from the end.
    EXPECT_EQ(0, source.Read(nullptr, 10));
    EXPECT_EQ(0, source.Read(&byte, 0));
    EXPECT_EQ(0, source.Read(&byte, -1));
    // Reopening starts the stream again.
    ASSERT_EQ(1, source.Read(&byte, 1));
    // One byte has been consumed, so the full sequence can match only if Open goes back to the
    // start.
    ASSERT_EQ(S_OK, source.Open(File(c.m_file), 0, kEveryCode, nullptr));
    EXPECT_EQ(expected, ReadAll(source, 1000));
}

TEST_P(AviDataSrcStream, FrameAssemblyCutsAsManyPicturesAsFfprobeCounts)
{
    const StreamCase& c = GetParam();
    if (!c.m_mpeg4)
        GTEST_SKIP() << "frame assembly cuts MPEG streams only";
    // -count_frames makes ffprobe decode the stream and fill in nb_read_frames, a count that does
    // not rest on the file's header.
    auto streams = Probe(File(c.m_file), "stream", "-count_frames -select_streams v:0");
    ASSERT_EQ(1u, streams.size());
    const long pictures = std::stol(streams[0].at("nb_read_frames"));

    AviDataSrc source(File(c.m_file), 0, kEveryCode, nullptr);
    ASSERT_TRUE(source.IsOpen());
    CMpgCircularBuffer ring(1 << 16, 1 << 16, 1 << 20);
    StreamFrame frame;
    ASSERT_EQ(S_OK, frame.Alloc(1 << 18));
    long cut = 0;
    // Takes out every picture the ring can deliver now; a single write may complete several or
    // none.
    auto cutAll = [&]
    {
        while (ring.GetFrame(frame, false, CodecMpeg4, false) == S_OK)
            ++cut;
    };
    // 3000 bytes ignores packet borders, so the ring has to find the pictures from the stream
    // itself.
    Bytes piece(3000);
    while (int n = source.Read(piece.data(), static_cast<int>(piece.size())))
    {
        // The ring must accept the whole piece, since a short write would lose bytes and spoil the
        // count. Cutting after each write makes room for the next.
        ASSERT_EQ(n, ring.Write(piece.data(), n));
        cutAll();
    }
    // The ring knows the last picture is whole only when another begins.
    const uint8_t nextPlane[] = {0, 0, 1, 0xB6};
    // These four bytes only close the last real picture. Nothing follows to complete the one they
    // begin, so it does not add to the count.
    ring.Write(nextPlane, sizeof nextPlane);
    cutAll();
    frame.Free();
    EXPECT_EQ(pictures, cut);
}

// The durations are frames over rate in 100 ns units: 30 frames at 25 last 1.2 s, or 12000000, and
// 16 frames last 0.64 s, or 6400000.
INSTANTIATE_TEST_SUITE_P(Files, AviDataSrcStream,
                         ::testing::Values(StreamCase{"xvid.avi", true, 12000000},
                                           // 300 samples at 30000/1001 last 10.01 s
                                           StreamCase{"dx50.avi", true, 100100000},
                                           // 250 samples at 25/1 last 10 s
                                           StreamCase{"fmp4.avi", true, 100000000},
                                           StreamCase{"mjpg.avi", false, 6400000}),
                         [](const auto& info)
                         {
                             std::string name = info.param.m_file;
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so the part from the dot on is dropped: "xvid.avi" becomes
                             // "xvid".
                             return name.substr(0, name.find('.'));
                         });

TEST(AviDataSrc, StaysClosedWithoutLibavformat)
{
    struct Case
    {
        const char* m_name;
        std::string m_format;
        std::string m_missing;
    };
    // The second row names a library that exists but has no avformat functions, so the missing
    // item reported is a symbol and not a file.
    const Case cases[] = {
        {"no format library", "libavformat-absent.so", "libavformat-absent.so"},
        {"format library without its entry points", CFfmpegLoader::DefaultUtilLibrary(),
         "avformat_alloc_context"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_name);
        TestLog().Clear();
        // The other three libraries are the usual ones, so the loader as a whole still counts as
        // loaded and only the format part is absent.
        CFfmpegLoader loader(CFfmpegLoader::DefaultCodecLibrary(), CFfmpegLoader::DefaultUtilLibrary(),
                             CFfmpegLoader::DefaultScaleLibrary(), c.m_format);
        EXPECT_TRUE(loader.IsLoaded());
        EXPECT_EQ(c.m_missing, loader.FormatMissing());
        uint32_t handler = 0xDEADBEEF;
        AviDataSrc source(loader, "any.avi", 0, nullptr, &handler);
        EXPECT_FALSE(source.IsOpen());
        EXPECT_EQ(0u, handler);
        // E_NOTIMPL tells a missing library apart from a bad file, which gives E_FAIL. The name is
        // never looked at closely enough to matter, so no such file is made.
        EXPECT_EQ(E_NOTIMPL, source.Open("any.avi", 0, nullptr, nullptr));
        const std::string line = "Failed to load AVFormat library (" + c.m_missing + " missing)!";
        EXPECT_TRUE(TestLog().Contains(line));
        EXPECT_EQ(nullptr, loader.FormatApi().av_read_frame);
        // Reported once, at first use.
        TestLog().Clear();
        EXPECT_FALSE(loader.IsFormatLoaded());
        EXPECT_FALSE(TestLog().Contains(line));
    }
    // The counterpart with default names: it shows that libavformat is present here and that the
    // failures above come from the names passed in.
    CFfmpegLoader loader;
    EXPECT_TRUE(loader.IsFormatLoaded());
    EXPECT_TRUE(loader.FormatMissing().empty());
}
} // namespace
