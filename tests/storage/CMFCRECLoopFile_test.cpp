// Tests of the RFL2 image view: layout, seeking, the trailer digest checked
// with md5sum, encryption read back by the recording reader, scrambled
// loops, and a record that cannot be built.
#include "storage/CMFCRECLoopFile.h"

#include "media/CSelvoRecFilter.h"
#include "storage/CMFCRecordings.h"
#include "storage/CMetaFileSystem2.h"
#include "storage/StorageErrors.h"
#include "base/CLCMD5.h"
#include "base/LCTime.h"
#include "tests/storage/ViewsTestUtil.h"
#include "tests/storage/support/RunningLoop.h"
#include "tests/support/Oracle.h"

#include <gtest/gtest.h>

namespace
{
// Builds a small recording loop in a temporary folder, starts a file system over it and compares
// the .rec image a view serves with the fixture's spec, byte by byte or through the reader.
// RecLoop owns folder, spec and file system, and Params turns a recording's index into open
// parameters that a test may alter before opening. An image is a 541-byte header, one 4132-byte
// record per sector and a 36-byte trailer, and the offsets below rest on those sizes. A test must
// check Ok before it uses the loop.
class RecLoop
{
public:
    explicit RecLoop(bool scrambled = false) : m_spec(LoopFixture::Standard())
    {
        m_spec.scrambled = scrambled;
        if (m_spec.video.empty())
            return;
        // The steps depend on one another, and && stops at the first that fails: Build reports
        // success with an empty text, and StartLoop with 0. The codes 6 and 10 come back as
        // compression and frame rate in the record headers.
        m_ok = LoopFixture::Build(m_dir.Path(), m_spec).empty() && SetStreamCodes(m_dir.Path(), m_spec, 6, 10) &&
               StartLoop(*m_fs, m_dir.Path(), false) == 0;
    }
    // Runs as well when the constructor gave up before StartLoop, and after a test has stopped the
    // loop itself, so Stop has to accept both. Views are declared after the loop in the tests and
    // are therefore gone by now.
    ~RecLoop() { m_fs->Stop(); }
    bool Ok() const { return m_ok; }
    CMetaFileSystem2& Fs() { return *m_fs; }
    LoopFixtureSpec& Spec() { return m_spec; }
    const std::string& Dir() const { return m_dir.Path(); }
    // The index is not checked against the number of recordings. With integrity 0 the trailer
    // carries no digest, and the fields not set here keep their defaults.
    LoopFileOpenParams Params(size_t r)
    {
        LoopFileOpenParams p;
        p.fileSystem = m_fs.Get();
        p.name = m_spec.recordings[r].name;
        p.integrity = 0;
        return p;
    }

private:
    TempDir m_dir;
    LoopFixtureSpec m_spec;
    SPtr<CMetaFileSystem2> m_fs{new CMetaFileSystem2()};
    bool m_ok = false;
};

// Ok is false too when building the folder, setting the stream codes or starting the loop failed.
#define REQUIRE_LOOP(loop) QB_REQUIRE((loop).Ok(), "the fixture loop, whose video ffmpeg makes")

// A record is a 36-byte header and one 4096-byte sector, so record k starts at 541 + k * 4132;
// record 3 is at 12937. The type is unsigned, which is why the seek offsets below cast it before
// they subtract.
constexpr uint64_t kRecord = 4096 + 36;

TEST(CMFCRECLoopFile, WholeImageHoldsHeaderRecordsAndTrailer)
{
    RecLoop loop;
    REQUIRE_LOOP(loop);
    const FixtureRecording& rec = loop.Spec().recordings[0];
    CMFCRECLoopFile view;
    ASSERT_EQ(view.OpenRecording(loop.Params(0)), 0);
    ASSERT_EQ(static_cast<uint64_t>(view.GetLength()), 541 + rec.sectorCount * kRecord + 36);
    ByteVector image(static_cast<size_t>(view.GetLength()));
    // Asks for 100 bytes more than the buffer holds: the view must cut the read at its length or
    // it would write past the end. A further read at the end gives 0, not an error.
    ASSERT_EQ(view.Read(image.data(), view.GetLength() + 100), view.GetLength());
    EXPECT_EQ(view.Read(image.data(), 10), 0);

    RecImageHeader header;
    ASSERT_TRUE(header.Parse(image.data()));
    EXPECT_EQ(header.m_generation, RecGenerationRfl2);
    EXPECT_EQ(header.m_payloadKiB, 4);
    EXPECT_EQ(static_cast<uint32_t>(header.m_recordCount), rec.sectorCount);
    EXPECT_EQ(header.m_name, rec.name);
    EXPECT_EQ(header.m_description, rec.description);
    EXPECT_EQ(header.m_startTime, rec.startTime);
    EXPECT_EQ(header.m_endTime, rec.endTime);
    EXPECT_EQ(header.m_flags, 0);
    for (uint32_t k = 0; k < rec.sectorCount; ++k)
    {
        SCOPED_TRACE(k);
        const uint8_t* record = image.data() + 541 + k * kRecord;
        RecRecordHeader rh;
        ASSERT_TRUE(rh.Parse(record, RecGenerationRfl2));
        EXPECT_EQ(rh.m_compression, 6);
        EXPECT_EQ(rh.m_framesPerSecond, 10);
        EXPECT_EQ(rh.m_time, rec.startTime + k * loop.Spec().timePerSector);
        // The key is the sector's place in the ring, so it wraps: with first sector 50 in a ring
        // of 64, record 14 would have key 0.
        EXPECT_EQ(rh.m_key, (rec.firstSector + k) % loop.Spec().sectorCount);
        // The four bytes at offset 32 of a record are 0 in a clear loop; the scrambled loop below
        // has 1 there.
        EXPECT_EQ(RecGetU32(record + 32), 0u);
        ASSERT_TRUE(std::equal(record + 36, record + kRecord, rec.payload.begin() + k * 4096));
    }
    const uint8_t* trailer = image.data() + image.size() - 36;
    const uint8_t magic[4] = {0x21, 0x43, 0x65, 0x87};
    EXPECT_EQ(std::memcmp(trailer, magic, 4), 0);
    // Without integrity the 32 bytes after the magic stay zero, but the trailer still counts in
    // the length.
    EXPECT_TRUE(std::all_of(trailer + 4, trailer + 36, [](uint8_t b) { return b == 0; }));
}

TEST(CMFCRECLoopFile, SeeksServeTheRightBytes)
{
    RecLoop loop;
    REQUIRE_LOOP(loop);
    CMFCRECLoopFile whole;
    ASSERT_EQ(whole.OpenRecording(loop.Params(1)), 0);
    const ByteVector image = ReadAll(whole, 1000);
    CMFCRECLoopFile view;
    ASSERT_EQ(view.OpenRecording(loop.Params(1)), 0);
    const int64_t length = view.GetLength();
    ASSERT_EQ(static_cast<int64_t>(image.size()), length);
    // The cases share one view and depend on their order. The third starts 17 bytes into record 3,
    // at 12954, and its 9000 bytes run through record 4 and 753 bytes into record 5; the fourth
    // goes on from there, at 21954. Origins 0, 1 and 2 count from the start, the current position
    // and the end.
    struct Case
    {
        const char* label;
        int64_t offset;
        int origin;
        int64_t expected; // -1: refused
        int64_t readBytes;
    } cases[] = {
        {"into the header", 100, 0, 100, 600},
        {"the trailer", -36, 2, length - 36, 36},
        {"a record's middle", 541 + 3 * static_cast<int64_t>(kRecord) + 17, 0, 541 + 3 * kRecord + 17, 9000},
        {"nowhere from the current", 0, 1, 541 + 3 * kRecord + 17 + 9000, 5},
        {"back to the start", 0, 0, 0, 541 + 2 * static_cast<int64_t>(kRecord)},
        {"at the length", 0, 2, -1, 0},
        {"before the start", -1, 0, -1, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        const int64_t before = view.GetPosition();
        const int64_t at = view.Seek(c.offset, c.origin);
        ASSERT_EQ(at, c.expected);
        if (at < 0)
        {
            // A refused seek must leave the position alone. The length itself is refused too,
            // unlike in the simple EBML view, which clamps.
            EXPECT_EQ(view.GetPosition(), before);
            continue;
        }
        ByteVector got(static_cast<size_t>(c.readBytes));
        ASSERT_EQ(view.Read(got.data(), c.readBytes), c.readBytes);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), image.begin() + at));
    }
}

struct ProtectionCase
{
    const char* label;
    const char* password;
    uint8_t encrypt;
    uint8_t flags;
};

TEST(CMFCRECLoopFile, DigestAndEncryptionReadBackByTheReaderAndMd5sum)
{
    QB_REQUIRE_TOOLS("md5sum");
    RecLoop loop;
    REQUIRE_LOOP(loop);
    // The last case asks for encryption but has no password: the image opens with flags 0 and
    // reads back as a clear one.
    const ProtectionCase cases[] = {
        {"digest only", "", 0, 0},
        {"password in the digest", "s\xC3\xA9same", 0, RecFlagPasswordDigest},
        {"encrypted", "s\xC3\xA9same", 1, RecFlagPasswordDigest | RecFlagEncrypted},
        {"encryption without password", "", 1, 0},
    };
    TempDir out;
    for (const ProtectionCase& c : cases)
    {
        SCOPED_TRACE(c.label);
        LoopFileOpenParams params = loop.Params(2);
        params.integrity = 1;
        params.password = c.password;
        params.encrypt = c.encrypt;
        CMFCRECLoopFile view;
        ASSERT_EQ(view.OpenRecording(params), 0);
        // Read out of order: the first and last records, then all.
        ByteVector scratch(100);
        // The last record begins 4132 + 36 = 4168 bytes before the end. Asking for it first must
        // not change the digest compared below.
        view.Seek(-36 - static_cast<int64_t>(kRecord), CSimpleFile::end);
        view.Read(scratch.data(), 100);
        view.Seek(0, CSimpleFile::begin);
        const ByteVector image = ReadAll(view, 7777);
        ASSERT_EQ(static_cast<int64_t>(image.size()), view.GetLength());
        EXPECT_EQ(image[540], c.flags);

        // The digest covers the password's raw bytes, then the image as served up to its trailer,
        // so encrypted records are digested in encrypted form. An empty password adds nothing.
        ByteVector digested(c.password, c.password + std::strlen(c.password));
        digested.insert(digested.end(), image.begin(), image.end() - 36);
        PutFile(out.File("digested"), digested);
        int status = -1;
        const std::string sum = RunCommand("md5sum " + out.File("digested"), &status);
        ASSERT_EQ(status, 0);
        // The 16 digest bytes follow the 4-byte magic, which puts them 32 bytes before the end.
        // They make the 32 hex digits that md5sum prints first.
        EXPECT_EQ(sum.substr(0, 32), CLCMD5::ToHex(image.data() + image.size() - 32, 16));

        PutFile(out.File("image.rec"), image);
        CSelvoRecFilter reader;
        reader.SetPassword(c.password);
        ASSERT_EQ(reader.LoadFromPath(out.File("image.rec")), S_OK);
        const std::vector<ReadPicture> pictures = ReadPictures(reader);
        ASSERT_GT(pictures.size(), 5u);
        // The payload is the clear one from the spec, so this also shows that the reader undid the
        // encryption.
        EXPECT_TRUE(PicturesInOrder(pictures, loop.Spec().recordings[2].payload));
        int verdict = -1;
        ASSERT_EQ(reader.VerifyFile(nullptr, &verdict), S_OK);
        EXPECT_EQ(verdict, RecVerifyIntact);
    }
}

TEST(CMFCRECLoopFile, ScrambledLoopSaysSoInTheHeader)
{
    RecLoop loop(true);
    REQUIRE_LOOP(loop);
    CMFCRECLoopFile view;
    ASSERT_EQ(view.OpenRecording(loop.Params(0)), 0);
    const ByteVector image = ReadAll(view);
    EXPECT_EQ(image[540] & RecFlagScrambled, RecFlagScrambled);
    EXPECT_EQ(RecGetU32(image.data() + 541 + 32), 1u);
    TempDir out;
    PutFile(out.File("s.rec"), image);
    CSelvoRecFilter reader;
    // No password is set: the pictures of a scrambled loop must come back without one.
    ASSERT_EQ(reader.LoadFromPath(out.File("s.rec")), S_OK);
    const std::vector<ReadPicture> pictures = ReadPictures(reader);
    ASSERT_GT(pictures.size(), 5u);
    EXPECT_TRUE(PicturesInOrder(pictures, loop.Spec().recordings[0].payload));
}

TEST(CMFCRECLoopFile, RecordThatCannotBeBuiltIsAnError)
{
    RecLoop loop;
    REQUIRE_LOOP(loop);
    CMFCRECLoopFile view;
    ASSERT_EQ(view.OpenRecording(loop.Params(0)), 0);
    ByteVector head(541 + kRecord);
    ASSERT_EQ(view.Read(head.data(), static_cast<int64_t>(head.size())), static_cast<int64_t>(head.size()));
    loop.Fs().Stop();
    // Larger than what is left after the first 4673 bytes, so the read has to go on to records
    // that the stopped loop can no longer supply. It must then fail as a whole and not move the
    // position.
    ByteVector rest(static_cast<size_t>(view.GetLength()));
    EXPECT_EQ(view.Read(rest.data(), static_cast<int64_t>(rest.size())), -1);
    EXPECT_EQ(view.GetPosition(), static_cast<int64_t>(head.size()));
}

TEST(CMFCRECLoopFile, WindowsAndLengthOnly)
{
    RecLoop loop;
    REQUIRE_LOOP(loop);
    const FixtureRecording& rec = loop.Spec().recordings[1];
    const int32_t startSecond = static_cast<int32_t>(FileTimeToUnixTime(rec.startTime));
    // A bound of 0 means no limit on that side. Equal seconds are refused here, so a caller with a
    // window inside one second has to widen it first, as the registry does.
    struct Case
    {
        const char* label;
        int32_t start;
        int32_t end;
        int result;
    } cases[] = {
        {"end before start", startSecond + 5, startSecond + 2, kStorageFail},
        {"start equals end", startSecond + 5, startSecond + 5, kStorageFail},
        {"window before the recording", startSecond - 100, startSecond - 50, kStorageFail},
        {"start alone", startSecond + 4, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        LoopFileOpenParams p = loop.Params(1);
        p.start = c.start;
        p.end = c.end;
        CMFCRECLoopFile view;
        EXPECT_EQ(view.OpenRecording(p), c.result);
    }
    CMFCRECLoopFile lengthOnly;
    // This mode serves the image's length as decimal text instead of the image: 10 sectors would
    // read as "41897", from 10 * 4132 + 577, where 577 is header plus trailer.
    ASSERT_EQ(lengthOnly.OpenLengthOnly(loop.Params(1)), 0);
    const ByteVector text = ReadAll(lengthOnly);
    EXPECT_EQ(std::string(text.begin(), text.end()), std::to_string(rec.sectorCount * kRecord + 577));
}
} // namespace
