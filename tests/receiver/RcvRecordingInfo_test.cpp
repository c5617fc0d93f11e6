// Recording information: the fields and flags for every kind of file the
// reader opens, the format codes of the export menus, access without an
// accepted password, clipping to a range, and the minute-long cache.
#include "receiver/RcvRecordingInfo.h"

#include "receiver/RcvDecoder.h"
#include "receiver/RcvOpen.h"
#include "receiver/RcvResult.h"
#include "tests/media/MediaTestUtil.h"
#include "tests/receiver/support/InfoFixtures.h"
#include "tests/storage/ViewsTestUtil.h"
#include "tests/storage/support/LoopFixture.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include "media/CSelvoRecFilter.h"
#include "media/MediaResult.h"
#include "storage/CMFCRecordings.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

namespace
{
// Recording times count units of 100 ns, so this is one second; the cache clock and
// m_framePeriodMs count milliseconds instead.
constexpr int64_t kSecond = 10000000;
} // namespace

class RcvRecordingInfoTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QB_REQUIRE(m_fixtures.Stream() != nullptr, "the fixture recordings, which ffmpeg and ffprobe make");
        // The cache reads the time from m_now, so a test can age an entry by adding to it and need
        // not wait.
        m_cache.SetClock([this] { return m_now; });
    }
    // Every call in a test shares the registry, the passwords and the cache, so a later call may
    // be answered from an earlier one. Null begin and end ask for the whole recording.
    int32_t Info(const std::string& path, RcvRecordingDetails* details, const int64_t* begin = nullptr,
                 const int64_t* end = nullptr)
    {
        return RcvGetRecordingDetails(m_registry, m_passwords, m_cache, path, path, begin, end, details);
    }

    TempDir m_dir;
    // Built from the path of m_dir, which therefore has to be declared before it.
    CInfoFixtures m_fixtures{m_dir.Path()};
    CMFCRecordings m_registry;
    CRcvPasswordStore m_passwords;
    CRcvInfoCache m_cache;
    int64_t m_now = 1000;
};

TEST_F(RcvRecordingInfoTest, FieldsAndFlagsForEveryKindOfFile)
{
    InfoRecSpec rfle;
    rfle.m_generation = RecGenerationRfle;
    InfoRecSpec encrypted;
    encrypted.m_encrypted = true;
    encrypted.m_password = "rec-pass";
    // Carries a password digest without being encrypted, so it opens with no password stored and
    // differs from a plain recording only by flag 8.
    InfoRecSpec bound;
    bound.m_passwordDigest = true;
    bound.m_password = "bound-pass";
    SSigningMaterial signer;
    ASSERT_TRUE(m_fixtures.MakeSigner("signer", signer));
    // The two encrypted files are made once because two rows share each path: first without a
    // password, then with it.
    const std::string encryptedRec = m_fixtures.RecImage("encrypted", encrypted);
    const std::string encryptedMkv = m_fixtures.Matroska("encrypted", "mkv-pass");
    // Bytes no source reads (a raw stream libavformat reads is a plain
    // container).
    const std::string noise = m_dir.File("noise.bin");
    WriteFileBytes(noise, std::vector<uint8_t>(4096, 0x5A));

    // The rows run in order on one password store. For each encrypted file the denied row must
    // come before the accepted one, since a stored password stays for the rest of the test. That
    // order also shows that an earlier refusal does not stick once the password is known.
    struct Row
    {
        const char* m_name;
        std::string m_path;
        const char* m_password; // stored before the call; null: none
        int32_t m_result;
        int32_t m_fileKind;
        int32_t m_formatCode;
        uint32_t m_flags;
        const char* m_text;
        uint32_t m_cameraId;
    } rows[] = {
        {"RFLE", m_fixtures.RecImage("rfle", rfle), nullptr, RcvOk, 1, 5, 0, "Gate north", 0},
        {"RFL2", m_fixtures.RecImage("rfl2", InfoRecSpec{}), nullptr, RcvOk, 2, 5, 0, "Gate north", 0},
        {"RFL2 encrypted, no password", encryptedRec, nullptr, E_ACCESSDENIED, 0, 0, 0, "", 0},
        {"RFL2 encrypted, accepted password", encryptedRec, "rec-pass", RcvOk, 2, 5, 1 | 2, "Gate north", 0},
        {"RFL2 bound by the trailer only", m_fixtures.RecImage("bound", bound), nullptr, RcvOk, 2, 5, 8,
         "Gate north", 0},
        {"Matroska", m_fixtures.Matroska("plain"), nullptr, RcvOk, 7, 6, 0, "North entrance", 77},
        {"Matroska encrypted, no password", encryptedMkv, nullptr, E_ACCESSDENIED, 0, 0, 0, "", 0},
        {"Matroska encrypted, accepted password", encryptedMkv, "mkv-pass", RcvOk, 7, 6, 1 | 2,
         "North entrance", 77},
        {"Matroska signed", m_fixtures.SignedMatroska("signed", signer), nullptr, RcvOk, 7, 6, 16,
         "Signed gate", 78},
        {"simple EBML", m_fixtures.SimpleEbml("simple", L"Loop export"), nullptr, RcvOk, 4, 6, 0,
         "Loop export", 79},
        {"missing file", m_dir.File("none.rec"), nullptr, RcvUnknownRecording, 0, 0, 0, "", 0},
        {"not a recording", noise, nullptr, RcvUnknownRecording, 0, 0, 0, "", 0},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.m_name);
        ASSERT_FALSE(row.m_path.empty());
        if (row.m_password)
            m_passwords.Store(row.m_path, row.m_password);
        RcvRecordingDetails d;
        ASSERT_EQ(Info(row.m_path, &d), row.m_result);
        // Details are compared only after RcvOk; in the rows that expect an error, the columns
        // after m_result are not checked.
        if (row.m_result != RcvOk)
            continue;
        EXPECT_EQ(d.m_fileKind, row.m_fileKind);
        EXPECT_EQ(d.m_formatCode, row.m_formatCode);
        EXPECT_EQ(d.m_flags, row.m_flags);
        EXPECT_STREQ(d.m_text, row.m_text);
        EXPECT_EQ(d.m_cameraId, row.m_cameraId);
        // From here on the values are the same for every row, because the kind of container must
        // not change what is reported about the video.
        EXPECT_EQ(d.m_codecKind, CodecMpeg4);
        EXPECT_EQ(d.m_width, 176);
        EXPECT_EQ(d.m_height, 144);
        EXPECT_EQ(d.m_framePeriodMs, 40);
        EXPECT_EQ(d.m_begin, kTestStart);
        // The exact end is left open and only bounded: later than the begin and at most three
        // seconds after the start.
        EXPECT_GT(d.m_end, d.m_begin);
        EXPECT_LE(d.m_end, kTestStart + 3 * kSecond);
    }
}

// The code depends on the container as well as the codec. MPEG-1 and MPEG-2 give 2 and 3 wherever
// they are stored, but MPEG-4 with compression 6 gives 5 in .rec and 6 in Matroska. Motion JPEG
// and H.264 have a code in Matroska and 0 in .rec.
TEST(RcvFormatCode, FollowsTheExporters)
{
    struct Row
    {
        const char* m_name;
        int32_t m_source;
        int32_t m_codec;
        int32_t m_compression;
        int32_t m_code;
    } rows[] = {
        {"Motion JPEG in Matroska", SourceMatroska, CodecMjpeg, 2, 1},
        {"Motion JPEG in simple EBML", SourceSimpleEbml, CodecMjpeg, 2, 1},
        {"MPEG-1 in Matroska", SourceMatroska, CodecMpeg1, 3, 2},
        {"MPEG-1 in .rec", SourceRfl2, CodecMpeg1, 3, 2},
        {"MPEG-2 in .rec", SourceRfle, CodecMpeg2, 4, 3},
        {"MPEG-2 in simple EBML", SourceSimpleEbml, CodecMpeg2, 4, 3},
        {"MPEG-4 .rec compression 5", SourceRfl2, CodecMpeg4, 5, 4},
        {"MPEG-4 .rec compression 6", SourceRfle, CodecMpeg4, 6, 5},
        {"MPEG-4 in Matroska", SourceMatroska, CodecMpeg4, 6, 6},
        {"H.264 in Matroska", SourceMatroska, CodecH264, 10, 11},
        {"H.264 in .rec", SourceRfl2, CodecH264, 10, 0},
        {"Motion JPEG in .rec", SourceRfl2, CodecMjpeg, 2, 0},
        {"libavformat and stills", SourceNone, CodecNone, 0, 0},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.m_name);
        EXPECT_EQ(RcvFormatCode(row.m_source, row.m_codec, row.m_compression), row.m_code);
    }
}

TEST_F(RcvRecordingInfoTest, RangesClipTheRecording)
{
    const std::string path = m_fixtures.Matroska("range");
    // The expected open ends are taken from this unclipped answer, so the test does not depend on
    // the exact length of the fixture.
    RcvRecordingDetails whole;
    ASSERT_EQ(Info(path, &whole), RcvOk);
    // 0.4 s and 0.8 s after the start, which is 10 and 20 picture periods of 40 ms, so both fall
    // inside the recording.
    const int64_t inside = kTestStart + 4000000;
    const int64_t later = kTestStart + 8000000;
    // A begin of 0 and an end of -1 mean the same as null: no limit on that side. The other two
    // lie 100 s outside the recording and must be cut back to its own ends.
    const int64_t zero = 0, allOnes = -1, early = kTestStart - 100 * kSecond,
                  late = kTestStart + 100 * kSecond;
    struct Row
    {
        const char* m_name;
        const int64_t* m_begin;
        const int64_t* m_end;
        int64_t m_wantBegin;
        int64_t m_wantEnd;
    } rows[] = {
        {"inside", &inside, &later, inside, later},
        {"open ends by null", nullptr, nullptr, whole.m_begin, whole.m_end},
        {"open ends by 0 and all ones", &zero, &allOnes, whole.m_begin, whole.m_end},
        {"wider than the recording", &early, &late, whole.m_begin, whole.m_end},
        {"begin only", &inside, nullptr, inside, whole.m_end},
    };
    // The clipped row runs first and later rows expect the full range again, so a clipped answer
    // must not replace the whole one that the cache may hold for this path.
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.m_name);
        RcvRecordingDetails d;
        ASSERT_EQ(Info(path, &d, row.m_begin, row.m_end), RcvOk);
        EXPECT_EQ(d.m_begin, row.m_wantBegin);
        EXPECT_EQ(d.m_end, row.m_wantEnd);
    }
}

TEST_F(RcvRecordingInfoTest, AnswersStayAMinuteUnlessTheFileChanges)
{
    // Two descriptions of the same length give files of the same size;
    // the modification time is put back, so only the clock tells.
    InfoRecSpec north;
    const std::string path = m_fixtures.RecImage("cached", north);
    // Taken before the file is written again, as the original times are needed to put them back.
    struct stat before = {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    RcvRecordingDetails d;
    ASSERT_EQ(Info(path, &d), RcvOk);
    // Points at the text of the first answer and is read again after that entry has been replaced.
    const char* text = d.m_text;
    EXPECT_STREQ(text, "Gate north");

    InfoRecSpec south;
    south.m_description = "Gate south";
    // The same name must give the same path, so this overwrites the file whose answer is cached.
    ASSERT_EQ(m_fixtures.RecImage("cached", south), path);
    // utimensat expects the access time first and the modification time second, both with
    // nanoseconds, so the full st_mtim is restored and not just its seconds.
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);

    // The entry was made at 1000, so its age is now one millisecond short of the lifetime and the
    // old text must still come back. One more millisecond makes the age equal to the lifetime,
    // which already counts as expired.
    m_now += CRcvInfoCache::kLifetimeMs - 1;
    ASSERT_EQ(Info(path, &d), RcvOk);
    EXPECT_STREQ(d.m_text, "Gate north") << "within the minute";
    m_now += 1;
    ASSERT_EQ(Info(path, &d), RcvOk);
    EXPECT_STREQ(d.m_text, "Gate south") << "after the minute";
    // Texts handed out stay valid while the cache lives.
    EXPECT_STREQ(text, "Gate north");

    // A new modification time is a new file.
    InfoRecSpec east;
    // Ten characters like the other two descriptions, so the size again gives no hint of the
    // change.
    east.m_description = "Gate east!";
    ASSERT_EQ(m_fixtures.RecImage("cached", east), path);
    // Five seconds later than before. The clock has not moved since the last answer, so only the
    // modification time can make the cache read the file again.
    const struct timespec newer[2] = {before.st_atim, {before.st_mtim.tv_sec + 5, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), newer, 0), 0);
    ASSERT_EQ(Info(path, &d), RcvOk);
    EXPECT_STREQ(d.m_text, "Gate east!");
}

// Neither the clock nor the file changes during this test, so the answer cached at the second call
// is still fresh at the third. The refusal there shows that access is decided for each call and is
// not remembered with the answer.
TEST_F(RcvRecordingInfoTest, ForgettingAPasswordDeniesACachedAnswer)
{
    InfoRecSpec encrypted;
    encrypted.m_encrypted = true;
    encrypted.m_password = "pw";
    const std::string path = m_fixtures.RecImage("forget", encrypted);
    RcvRecordingDetails d;
    EXPECT_EQ(Info(path, &d), E_ACCESSDENIED);
    m_passwords.Store(path, "pw");
    ASSERT_EQ(Info(path, &d), RcvOk);
    // Flags 1 and 2 together, as for the encrypted recordings opened with their password in the
    // table of file kinds.
    EXPECT_EQ(d.m_flags, 3u);
    m_passwords.Forget(path);
    EXPECT_EQ(Info(path, &d), E_ACCESSDENIED);
}

TEST_F(RcvRecordingInfoTest, LoopRecordingsReadThroughTheRegistry)
{
    TempDir loopDir;
    LoopFixtureSpec spec = LoopFixture::Standard();
    QB_REQUIRE(!spec.video.empty(), "the fixture loop's video, which ffmpeg makes");
    ASSERT_EQ(LoopFixture::Build(loopDir.Path(), spec), "");
    ASSERT_TRUE(SetStreamCodes(loopDir.Path(), spec, 6, 10));
    for (const FixtureRecording& rec : spec.recordings)
    {
        SCOPED_TRACE(rec.name);
        // Names the recording by its directory, a backslash and its name. The backslash is part of
        // the registry's naming and not a separator of the file system.
        const std::string name = loopDir.Path() + "\\" + rec.name;
        RcvRecordingDetails d;
        ASSERT_EQ(Info(name, &d), RcvOk);
        EXPECT_EQ(d.m_fileKind, SourceRfl2);
        EXPECT_EQ(d.m_formatCode, 5);
        EXPECT_EQ(d.m_flags, 0u);
        // Begin and end are playback's: the first picture that decodes
        // (the recording starts inside a group) and the last picture's time.
        RcvOpenedReader opened;
        // The expected range comes from opening the same recording for playback, so information
        // and player cannot drift apart. A new reader is needed for each recording because the
        // decoder takes it over.
        ASSERT_EQ(RcvOpenReader(m_registry, name, "", &opened), RcvOk);
        std::unique_ptr<RcvDecoderIfc> decoder;
        ASSERT_EQ(CRcvDecoder::Open(std::move(opened), CRcvDecoder::Options(), &decoder), RcvOk);
        EXPECT_EQ(d.m_begin, decoder->GetRange().m_begin);
        EXPECT_EQ(d.m_end, decoder->GetRange().m_end);
        // Not an equality: pictures before the first one that decodes are left out, so the begin
        // may lie after the recording's start time.
        EXPECT_GE(d.m_begin, rec.startTime);
        EXPECT_GT(d.m_end, d.m_begin);
    }
    // The same unknown name is used twice: with null details the call reports the bad parameter,
    // and only with a place for the answer does it report the unknown recording. The parameter
    // check therefore takes precedence over the lookup.
    EXPECT_EQ(Info(loopDir.Path() + "\\no such recording", nullptr), RcvIncorrectParameter);
    RcvRecordingDetails d;
    EXPECT_EQ(Info(loopDir.Path() + "\\no such recording", &d), RcvUnknownRecording);
}
