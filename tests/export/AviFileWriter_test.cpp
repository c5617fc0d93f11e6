// MPEG-4 elements through the stream parser into AVI files, read back by
// ffprobe and ffmpeg; the AVI writer's failure paths.
#include "export/AviFileWriter.h"
#include "export/ExportDigest.h"
#include "export/MpegStreamParser.h"
#include "media/FileDataSrc.h"

#include "tests/export/ExportTestUtil.h"
#include "tests/media/MediaTestUtil.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// Feeds MPEG-4 elementary streams through MpegStreamParser into AviFileWriter and has ffprobe and
// ffmpeg read the AVI back, then drives AviRiffWriter directly. In the first part StreamToAvi is
// the whole path: source, parser, writer, Finish. The direct tests follow the order Open,
// CreateVideoStream, WriteSample, Close and look at return codes and raw bytes. They cover the
// size limit, a failing disk and the exact file layout, the last with samples both copied and lent
// to the writer.
bool EncodeM4v(const std::string& path, int frames, const std::string& extra, int offset = 0)
{
    // The trim drops the first `offset` pictures of the pattern and setpts starts the time at zero
    // again. An offset of 40 thus continues where a first part of 40 pictures ended.
    return RunFfmpeg("-f lavfi -i testsrc=size=176x144:rate=25 -vf trim=start_frame=" + std::to_string(offset) +
                     ",setpts=PTS-STARTPTS -frames:v " + std::to_string(frames) + " -c:v mpeg4 -q:v 5 " + extra +
                     " -f m4v '" + path + "'");
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    // The search resumes one byte after each hit, so overlapping hits count too: "aa" is found
    // twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

int StreamToAvi(const std::string& m4v, const std::string& avi)
{
    FileDataSrc source(m4v);
    if (!source.IsValid())
        return -100;
    AviFileWriter writer(avi);
    if (!writer.IsOpen())
        return -101;
    MpegStreamParser parser;
    int32_t parsed = parser.Process(&source, &writer, 0);
    // Finish runs even after a parser error. The parser's code is returned first, since it comes
    // earlier in the chain; -100 and -101 mark a source or target that did not open.
    int finished = writer.Finish();
    return parsed != 0 ? parsed : finished;
}
} // namespace

TEST(AviFileWriter, MpegFourStreamsDecodeAsTheirSource)
{
    QB_REQUIRE_TOOLS("ffmpeg", "ffprobe");
    struct Case
    {
        const char* name;
        int frames;
        std::string options;
        bool twoParts; // a second encode appended: a second VOL, so a signature block
        std::string rate;
    };
    const Case cases[] = {
        {"I and P pictures", 60, "-g 12 -bf 0", false, "25/1"},
        {"with B pictures", 60, "-g 12 -bf 2", false, "25/1"},
        {"shorter than a second", 10, "-g 5 -bf 0", false, "25/1"},
        {"two layers, signed", 40, "-g 10 -bf 0", true, "25/1"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string m4v = dir.File("in.m4v"), avi = dir.File("out.avi");
        ASSERT_TRUE(EncodeM4v(m4v, c.frames, c.options));
        if (c.twoParts)
        {
            // The second part shows the pictures after the first part's last one, so a lost,
            // repeated or swapped part would change the list of hashes.
            ASSERT_TRUE(EncodeM4v(dir.File("b.m4v"), c.frames, c.options, c.frames));
            auto all = ReadFileBytes(m4v), b = ReadFileBytes(dir.File("b.m4v"));
            all.insert(all.end(), b.begin(), b.end());
            WriteFileBytes(m4v, all);
        }
        ASSERT_EQ(StreamToAvi(m4v, avi), 0);

        auto streams = Probe(avi, "stream");
        ASSERT_EQ(streams.size(), 1u);
        EXPECT_EQ(streams[0]["codec_tag_string"], "DX50");
        EXPECT_EQ(streams[0]["width"], "176");
        EXPECT_EQ(streams[0]["r_frame_rate"], c.rate);
        EXPECT_EQ(DecodeErrors(avi), "");
        auto expected = FrameHashes(m4v);
        // The two-part case must decode to 2 * 40 = 80 pictures.
        ASSERT_EQ(expected.size(), size_t(c.twoParts ? 2 * c.frames : c.frames));
        EXPECT_EQ(FrameHashes(avi), expected);
        // One sample per picture, key flags on the intra pictures.
        std::string flags = KeyFlags(avi);
        EXPECT_EQ(flags.size(), expected.size());
        EXPECT_EQ(flags, KeyFlags(m4v));
        auto bytes = ReadFileBytes(avi);
        std::string text(bytes.begin(), bytes.end());
        // The explicit length makes the string take 18 bytes whatever they are; without it a zero
        // byte would end the string.
        EXPECT_NE(text.find(std::string(reinterpret_cast<const char*>(kMpeg4AviPrefix), 18)), std::string::npos);
        // The literal starts with zero bytes, so without the length 8 the string would be empty.
        const std::string blockHead("\0\0\1\xB2\x17\x17\x17\x17", 8);
        // Every layer but the first is followed by a signature block.
        auto source = ReadFileBytes(m4v);
        const std::string sourceText(source.begin(), source.end());
        // 00 00 01 20 is the start code of a video object layer. The number is counted in the
        // source, so the test does not depend on how often the encoder repeats the header; one
        // layer means no block.
        EXPECT_EQ(Count(text, blockHead), Count(sourceText, std::string("\0\0\1\x20", 4)) - 1);
    }
}

TEST(AviFileWriter, StreamWithoutLayerIsReported)
{
    TempDir dir;
    AviFileWriter writer(dir.File("out.avi"));
    // 00 00 01 B6 starts an MPEG-4 picture. No layer header precedes it, so the writer has no
    // picture format yet and must stay in its waiting state.
    const uint8_t vop[] = {0, 0, 1, 0xB6, 0x10, 0x20};
    writer.Write(vop, sizeof(vop));
    EXPECT_EQ(writer.GetState(), AviFileWriter::kWaitingForVol);
    EXPECT_EQ(writer.Finish(), AviFileWriter::kFinishNoVol);
}

TEST(AviRiffWriter, RefusesToPassItsLimit)
{
    TempDir dir;
    AviRiffWriter avi;
    ASSERT_EQ(avi.Open(dir.File("x.avi")), 0);
    AviVideoFormat f;
    f.m_width = 16;
    f.m_height = 16;
    ASSERT_EQ(avi.CreateVideoStream(f), 0);
    avi.SetMaxFileBytes(100000);
    std::vector<uint8_t> sample(30000, 7);
    int result = 0;
    int written = 0;
    // Three samples make 90000 bytes and fit with the headers; the fourth would bring 120000 and
    // is refused. The loop relies on that refusal to end.
    while ((result = avi.WriteSample(sample.data(), uint32_t(sample.size()), true)) == 0)
        ++written;
    EXPECT_EQ(result, AviRiffWriter::kTooLarge);
    EXPECT_EQ(written, 3);
    // The refusal is remembered: Close reports it again, so a caller that looks only at Close
    // still learns that the file is incomplete.
    EXPECT_EQ(avi.Close(), AviRiffWriter::kTooLarge);

    // A copy of the format accepted above, so the zero rate is the only reason for the refusal.
    AviVideoFormat zeroRate = f;
    zeroRate.m_rate = 0;
    AviRiffWriter other;
    ASSERT_EQ(other.Open(dir.File("y.avi")), 0);
    EXPECT_EQ(other.CreateVideoStream(zeroRate), AviRiffWriter::kBadFormat);
}

TEST(AviRiffWriter, FullDiskFailsTheWriteOrTheClose)
{
    // A file-size limit in a child process stands for a full disk.
    TempDir dir;
    const std::string path = dir.File("full.avi");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        // Ignored so that a write past the limit returns an error instead of ending the child.
        signal(SIGXFSZ, SIG_IGN);
        // The 20 samples of 50000 bytes come to 1000000, five times the limit.
        rlimit limit{200000, 200000};
        setrlimit(RLIMIT_FSIZE, &limit);
        AviRiffWriter avi;
        if (avi.Open(path) != 0)
            _exit(10);
        AviVideoFormat f;
        f.m_width = 16;
        f.m_height = 16;
        avi.CreateVideoStream(f);
        auto sample = std::make_shared<std::vector<uint8_t>>(50000, 1);
        int failures = 0;
        for (int i = 0; i < 20; ++i)
            failures += avi.WriteSample(sample->data(), uint32_t(sample->size()), true,
                                        i % 2 ? sample : std::shared_ptr<const void>()) != 0;
        int closed = avi.Close();
        // Close must report the failed write whether or not a WriteSample did, since buffered
        // bytes may reach the disk late. Otherwise the code carries the number of failed samples:
        // 20 for none, 40 for all.
        _exit(closed == AviRiffWriter::kWriteFailed ? 0 : 20 + failures);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

namespace
{
struct SRiffCase
{
    const char* name;
    bool stream;
    std::vector<uint32_t> sizes; // sample sizes in order; every third is a key frame
    const char* md5;             // of the whole file
};

std::string HexMd5(const std::vector<uint8_t>& bytes)
{
    ExportDigest digest;
    digest.Update(bytes.data(), bytes.size());
    uint8_t d[16];
    digest.Final(d);
    std::string hex;
    for (uint8_t b : d)
    {
        static const char kDigits[] = "0123456789abcdef";
        // High half first, so the byte 0x09 becomes "09" and the text has 32 digits.
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
    }
    return hex;
}
} // namespace

// The writer's output, byte for byte, on samples of every size class
// (odd sizes padded, samples larger than any buffer, a long index): the
// digests are those of the layout the export tests read back with ffprobe
// and ffmpeg, so that a change in how the bytes reach the disk cannot
// change the bytes.
TEST(AviRiffWriter, LayoutIsByteForByteStable)
{
    std::vector<uint32_t> many;
    // Sizes run from 1 to 50 and start again, so half of them are odd; 100 rounds of 1275 bytes
    // make 127500 bytes of samples.
    for (uint32_t i = 0; i < 5000; ++i)
        many.push_back(1 + i % 50);
    const SRiffCase cases[] = {
        {"odd and even samples",
         true,
         {1, 2, 3, 17, 4096, 30001, 28000, 65537},
         "09aeeb7f8f2fb3bb2ae764c8d1dd0602"},
        {"an empty sample", true, {0, 5, 0}, "48fb8feaf22ca4d93db3b6bf7a86dacc"},
        {"samples larger than any buffer",
         true,
         {(3u << 20) + 1, 5, 2u << 20, 1u << 20},
         "760ee5e5ca2f8de135e2408ac3963630"},
        {"many small samples", true, many, "fdaf8bf80814e6ce1b2379cef1fff306"},
        {"no stream", false, {}, "745fbdf6de0421e1ffd44e4fba10a044"},
    };
    TempDir dir;
    for (const SRiffCase& c : cases)
    for (bool lend : {false, true})
    {
        // Lent samples are held by the writer alone until it writes them.
        SCOPED_TRACE(std::string(c.name) + (lend ? ", samples lent" : ", samples copied"));
        // The same path is used for each run. Open has to replace the old file, or the tail of a
        // longer earlier one would change size and digest.
        const std::string path = dir.File("stable.avi");
        AviRiffWriter avi;
        ASSERT_EQ(avi.Open(path), 0);
        // Without a stream the writer must still close without error and leave a file with a fixed
        // layout.
        if (c.stream)
        {
            AviVideoFormat f;
            f.m_handler = MakeFourCC("divx");
            f.m_compression = MakeFourCC("DX50");
            f.m_bitCount = 24;
            f.m_imageSize = 704 * 576 * 6;
            f.m_width = 704;
            f.m_height = 576;
            f.m_scale = 100;
            // The rate is m_rate / m_scale, here 2500 / 100 = 25 pictures a second.
            f.m_rate = 2500;
            ASSERT_EQ(avi.CreateVideoStream(f), 0);
        }
        // Restarted for each run, so the copied and the lent run get the same bytes.
        uint32_t seed = 12345;
        for (size_t i = 0; i < c.sizes.size(); ++i)
        {
            auto sample = std::make_shared<std::vector<uint8_t>>(c.sizes[i]);
            for (uint8_t& b : *sample)
            {
                // Unsigned arithmetic wraps modulo 2^32, so the bytes are the same on each
                // platform, which the C library's rand does not promise. The digests depend on
                // this formula.
                seed = seed * 1103515245u + 12345u;
                b = uint8_t(seed >> 16);
            }
            ASSERT_EQ(avi.WriteSample(sample->data(), uint32_t(sample->size()), i % 3 == 0,
                                      lend ? sample : std::shared_ptr<const void>()),
                      0);
        }
        ASSERT_EQ(avi.Close(), 0);
        const std::vector<uint8_t> bytes = ReadFileBytes(path);
        EXPECT_EQ(bytes.size(), avi.BytesWritten());
        EXPECT_EQ(HexMd5(bytes), c.md5);
    }
}
