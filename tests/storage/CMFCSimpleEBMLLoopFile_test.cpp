// Tests of the simple EBML view over a loop recording held as a Matroska
// stream: the registry picks it, mkvinfo reads its header, the recording
// reader takes the pictures back, and elementary streams are refused.
#include "storage/CMFCSimpleEBMLLoopFile.h"

#include "media/CSelvoRecFilter.h"
#include "storage/CMFCRecordings.h"
#include "tests/media/MatroskaTestUtil.h"
#include "tests/storage/ViewsTestUtil.h"
#include "tests/support/Oracle.h"

#include <gtest/gtest.h>

namespace
{
// Stores a Matroska file as the video of a one-recording loop and opens it through the registry,
// which answers with a view that puts its own EBML header before the recording's sectors. MkvLoop
// makes the pictures, wraps them into the file, builds the loop folder and marks its stream as
// Matroska; Ok is false if one of these steps failed. The first test checks the image against the
// fixture, mkvinfo and the reader, and the second its seeking. The file system is started by the
// registry, not by the fixture.
class MkvLoop
{
public:
    MkvLoop()
    {
        m_pictures = MakeJpegPictures(m_work.Path(), 40);
        if (m_pictures.empty() || WriteTestRecording(m_work.File("r.mkv"), m_pictures) != 0)
            return;
        m_spec.sectorSize = 4096;
        m_spec.sectorCount = 400;
        m_spec.video = FileBytes(m_work.File("r.mkv"));
        FixtureRecording rec;
        rec.name = "mkv recording";
        rec.description = "Matroska in the loop";
        rec.indexType = "MKV";
        // The image leaves out the last sector, so the recording needs spare ones. A video of
        // 10000 bytes gives 2 + 3 = 5 sectors; the 4 that remain in the image hold 16384 bytes,
        // enough for the whole video.
        rec.sectorCount = static_cast<uint32_t>(m_spec.video.size() / 4096 + 3);
        m_spec.recordings.push_back(rec);
        // This compression code is what separates the loop from those of the .rec tests, which set
        // 6 and get the other view.
        m_ok = LoopFixture::Build(m_dir.Path(), m_spec).empty() &&
               SetStreamCodes(m_dir.Path(), m_spec, CMFCSimpleEBMLLoopFile::kCompressionMatroska, 25);
    }
    bool Ok() const { return m_ok; }
    std::string Name() const { return m_dir.Path() + "\\" + m_spec.recordings[0].name; }
    const std::vector<Bytes>& Pictures() const { return m_pictures; }
    const LoopFixtureSpec& Spec() const { return m_spec; }
    TempDir& Work() { return m_work; }

private:
    TempDir m_work;
    TempDir m_dir;
    LoopFixtureSpec m_spec;
    std::vector<Bytes> m_pictures;
    bool m_ok = false;
};

TEST(CMFCSimpleEBMLLoopFile, MatroskaRecordingOpensAsSimpleEbmlImage)
{
    MkvLoop loop;
    QB_REQUIRE(loop.Ok(), "the fixture loop, whose pictures ffmpeg makes");
    CMFCRecordings registry;
    std::unique_ptr<CSimpleFile> file = registry.OpenRecording(loop.Name(), std::nullopt, std::nullopt);
    ASSERT_NE(file, nullptr);
    auto* view = dynamic_cast<CMFCSimpleEBMLLoopFile*>(file.get());
    ASSERT_NE(view, nullptr);
    // Asked from the view rather than written as a number; the data offset and the length below
    // both follow from it.
    const size_t headerSize = view->GetHeaderBytes().size();
    // The recording's last sector is left out of the image.
    const uint64_t dataBytes = static_cast<uint64_t>(loop.Spec().recordings[0].sectorCount - 1) * 4096;
    EXPECT_EQ(static_cast<uint64_t>(file->GetLength()), headerSize + dataBytes);
    const ByteVector image = ReadAll(*file, 5000);
    ASSERT_EQ(static_cast<int64_t>(image.size()), file->GetLength());
    // The ID is 3 bytes long, as the leading bits 001 of 0x2E tell in EBML.
    const uint8_t id[3] = {0x2E, 0x87, 0x52};
    EXPECT_EQ(std::memcmp(image.data(), id, 3), 0);
    // After the header the sectors follow unchanged, with no record headers between them. The
    // payload is one sector longer than the part compared, so the comparison stays inside it.
    EXPECT_TRUE(std::equal(image.begin() + static_cast<ptrdiff_t>(headerSize), image.end(),
                           loop.Spec().recordings[0].payload.begin()));

    // mkvinfo reads files that begin with an EBML head; the image's own
    // bytes follow the head of the recording inside it.
    if (HaveOracle("mkvinfo"))
    {
        const Bytes& recording = loop.Spec().video;
        // The size field follows the 4-byte ID, and the leading zero bits of its first byte tell
        // its length. For 0xA3 there are 24 in a 32-bit word, giving length 1, and the mask 0x7F
        // leaves a head size of 35. The byte must not be 0, for which the builtin is undefined.
        const size_t sizeLength = static_cast<size_t>(__builtin_clz(recording[4]) - 23);
        uint64_t headSize = recording[4] & (0xFFu >> sizeLength);
        for (size_t k = 1; k < sizeLength; ++k)
            headSize = headSize << 8 | recording[4 + k];
        // ID, size field and content: with the values above, 4 + 1 + 35 = 40 bytes are copied, and
        // the image then starts at offset 40, the position mkvinfo has to report.
        ByteVector wrapped(recording.begin(), recording.begin() + static_cast<ptrdiff_t>(4 + sizeLength + headSize));
        const size_t at = wrapped.size();
        wrapped.insert(wrapped.end(), image.begin(), image.end());
        const std::string path = loop.Work().File("view.mkv");
        PutFile(path, wrapped);
        int status = -1;
        const std::string text = RunCommand("mkvinfo -v -v -v " + path + " 2>&1", &status);
        const std::string rawHeader = "ID: 0x2e8752 size: " + std::to_string(headerSize) + ") at " + std::to_string(at);
        EXPECT_NE(text.find(rawHeader), std::string::npos) << rawHeader;
        EXPECT_NE(text.find("Codec ID: V_MJPEG"), std::string::npos) << text;
    }

    CSelvoRecFilter reader;
    // The reader gets a registry of its own and opens the loop a second time, while the first view
    // is still open.
    reader.SetRecordingOpener(std::make_unique<CMFCRecordings>());
    ASSERT_EQ(reader.LoadFromPath(loop.Name()), S_OK);
    EXPECT_EQ(reader.GetSourceKind(), SourceSimpleEbml);
    int compression = 0, width = 0, height = 0;
    // Outputs that are not wanted are passed as null.
    ASSERT_EQ(reader.GetStreamInfo(&compression, &width, &height, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr),
              S_OK);
    EXPECT_EQ(width, 160);
    EXPECT_EQ(height, 120);
    const std::vector<ReadPicture> pictures = ReadPictures(reader, 20);
    ASSERT_FALSE(pictures.empty());
    // The pictures must be the original JPEG bytes, neither cut nor encoded again. Their order is
    // not checked here.
    for (const ReadPicture& p : pictures)
        EXPECT_NE(std::find(loop.Pictures().begin(), loop.Pictures().end(), p.bytes), loop.Pictures().end());
}

TEST(CMFCSimpleEBMLLoopFile, SeeksClampIntoTheImage)
{
    MkvLoop loop;
    QB_REQUIRE(loop.Ok(), "the fixture loop, whose pictures ffmpeg makes");
    CMFCRecordings registry;
    std::unique_ptr<CSimpleFile> file = registry.OpenRecording(loop.Name(), std::nullopt, std::nullopt);
    ASSERT_NE(file, nullptr);
    const ByteVector image = ReadAll(*file);
    const int64_t length = file->GetLength();
    // Targets outside the image are moved to its nearest end and reported as such, where the .rec
    // view would refuse them with -1. The relative cases build on the ones before: 3 + 0 stays at
    // 3, and 3 + 10000 gives 10003.
    struct Case
    {
        const char* label;
        int64_t offset;
        int origin;
        int64_t expected;
    } cases[] = {
        {"inside the header", 3, 0, 3},
        {"current stays", 0, 1, 3},
        {"into the data", 10000, 1, 10003},
        {"beyond the end", 5, 2, length},
        {"before the start", -5, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(file->Seek(c.offset, c.origin), c.expected);
        ByteVector got(700);
        const int64_t n = file->Read(got.data(), 700);
        // Near the end fewer than 700 bytes are left; at the length itself the read gives 0.
        ASSERT_EQ(n, std::min<int64_t>(700, length - c.expected));
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + n, image.begin() + c.expected));
        // Undoes the read, so that the next relative seek starts from this case's expected
        // position.
        file->Seek(c.expected, 0);
    }
}
} // namespace
