// Fragment export: the source is checked as the integrity command checks
// it, and a tampered one is refused with nothing written; ".rec" fragments
// hold exactly the whole pictures of the range from the key picture before
// its start and verify intact (by our check and by an MD5 openssl
// computes); Matroska fragments are signed (the verifier reaches its last
// state, openssl accepts the signatures), their trail describes the
// fragment and records the extraction, and protected ones open only with
// their password; every refusal has its result code, and nothing is left
// behind by a failed or stopped job.
#include "receiver/RcvExtract.h"

#include "receiver/RcvPasswordStore.h"
#include "tests/receiver/support/FrameMd5.h"
#include "tests/receiver/support/InfoFixtures.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include "audit/XAuditTrail.h"
#include "base/LCTime.h"
#include "media/CMatroskaVerifier.h"
#include "media/CSelvoRecFilter.h"
#include "storage/CMFCRecordings.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
// One picture copied out of the reader. It owns its bytes, so it stays valid after the reader
// reuses or frees its work frame. The defaulted comparison covers bytes, time, key flag and
// picture type together, which the ".rec" range test relies on.
struct ReadFrame
{
    std::vector<uint8_t> m_bytes;
    int64_t m_time = 0;
    bool m_key = false;
    int m_pictureType = 0;
    bool operator==(const ReadFrame&) const = default;
};

// Every picture the reader gives, or nothing when it refuses the file.
std::vector<ReadFrame> ReadAllFrames(const std::string& path, const char* password, HRESULT* load = nullptr)
{
    CSelvoRecFilter reader;
    reader.SetPassword(password);
    const HRESULT r = reader.LoadFromPath(path);
    // The load result is handed out before the early return, so a caller can tell a refused file
    // from one that loaded but gave no pictures; both return an empty list.
    if (load)
        *load = r;
    std::vector<ReadFrame> frames;
    if (r != S_OK)
        return frames;
    StreamFrame frame;
    // One work frame serves the whole loop, so each picture's bytes are copied before the next
    // read overwrites them. The loop ends at the first answer other than S_OK, whatever it is;
    // callers therefore compare how many pictures came, not just those that did.
    frame.Alloc(CSelvoRecFilter::kWorkFrameBytes);
    while (reader.ReadNextFrame(frame, nullptr) == S_OK)
        frames.push_back({std::vector<uint8_t>(frame.m_data, frame.m_data + frame.m_length), frame.m_time,
                          frame.m_frameKind == FrameKey, frame.m_pictureType});
    frame.Free();
    return frames;
}

// Bare names of the entries directly in the folder. Subfolders and links count as entries but are
// not entered, so a listing of the fixture's main folder shows "out" and not what lies in it.
std::vector<std::string> FilesIn(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    return names;
}

// Group of 12 at 25 per second: pictures 15 to 35 are asked for, picture
// 12 is the key picture before them.
constexpr int kFirstAsked = 15;
// The end is inclusive: the picture that starts exactly at the end time is kept. From the key
// picture 12 through 35 a fragment therefore holds 35 - 12 + 1 = 24 pictures.
constexpr int kLastAsked = 35;
constexpr int kKeyBefore = 12;
// The trail a recorder gives a recording: it names the file by the path
// it had there.
std::string RecordedTrail()
{
    XAuditTrail recorded;
    XAuditFile& made = recorded.m_data.m_file;
    // The identity is a constant, so a test can parse this trail a second time and compare its
    // identity with the origin a fragment names.
    made.m_fileGuid.SetValue(SGuid{0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}});
    made.m_fileName.SetValueUtf8("D:/loops/camera.mkv");
    made.m_host.FillLocal();
    made.m_cameras.AddItem()->m_name.SetValueUtf8("Gate");
    made.m_videoInfo.m_videoCreated.SetValue(FileTimeToUnixTime(kTestStart));
    made.m_videoInfo.m_videoBegin.SetValue(FileTimeToUnixTime(kTestStart));
    made.m_videoInfo.m_materialEnd.SetValue(FileTimeToUnixTime(kTestStart) + 2);
    made.m_videoInfo.m_user.m_name.SetValueUtf8("recorder");
    XAuditAction* download = recorded.m_data.m_actions.AddItem();
    download->m_actionType.SetValue(XActionType::Download);
    download->m_actionTime.SetValue(FileTimeToUnixTime(kTestStart));
    download->m_user.m_name.SetValueUtf8("recorder");
    download->m_host.FillLocal();
    recorded.m_data.m_videoChecksum.SetPresent(true);
    // This comes after the last field is set and before the text is made, since a field changed
    // later would not be reflected in the checksum.
    recorded.UpdateChecksum(false);
    return recorded.ToUtf8Document();
}
} // namespace

// Gives each test its own folder, with the sources directly in it and the output in a subfolder.
// Listing the two separately shows both what a job wrote and whether it left something beside its
// input.
class RcvExtractTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QB_REQUIRE(m_fixtures.Stream() != nullptr, "the fixture recordings, which ffmpeg and ffprobe make");
        m_outDir = m_dir.File("out");
        std::filesystem::create_directory(m_outDir);
    }
    // The default job: pictures 15 through 35, that is 0.6 to 1.4 seconds into the recording at 25
    // per second. The start lies between the key pictures 12 and 24, so the extraction has to step
    // back to 12. No signer and no password are set; tests add what they need. The output is a
    // bare name, put under the output folder.
    RcvFragmentJob Job(const std::string& input, const std::string& output)
    {
        RcvFragmentJob job;
        job.m_input = input;
        job.m_normalisedInput = input;
        job.m_output = m_outDir + "/" + output;
        job.m_start = kTestStart + kFirstAsked * kTestPeriod;
        job.m_end = kTestStart + kLastAsked * kTestPeriod;
        return job;
    }
    int32_t Run(const RcvFragmentJob& job)
    {
        // Cleared for each job, so that the recorded calls, and the count that decides when to
        // stop, belong to this job alone.
        m_calls.clear();
        return RcvExtractFragment(m_registry, m_passwords, job,
                                  [this](uint64_t s, uint64_t e, uint64_t c)
                                  {
                                      m_calls.push_back({s, e, c});
                                      // The call is recorded before it is counted. With
                                      // m_stopAfter 1 the first call already gives 1 < 1, false,
                                      // and stops the job; with 2 the first call lets it go on and
                                      // the second stops it; with SIZE_MAX it is not stopped.
                                      return m_calls.size() < m_stopAfter;
                                  });
    }
    // The output holds exactly the input's pictures from the key picture
    // before the start through the last one asked for, at their times.
    void ExpectPicturesOfTheRange(const std::vector<ReadFrame>& out)
    {
        const std::vector<ExpectedPicture>& in = m_fixtures.Stream()->m_pictures;
        size_t at = 0;
        // Searching for the key picture, instead of looking only at index 0, separates two
        // failures: the key picture is missing, or something was written in front of it.
        while (at < out.size() && out[at].m_bytes != in[kKeyBefore].m_bytes)
            ++at;
        ASSERT_LT(at, out.size()) << "the key picture before the start is there";
        EXPECT_EQ(at, 0u) << "the fragment starts with the key picture";
        // Walks the input and the output side by side. When the fragment starts at its key
        // picture, k runs from 12 to 35 while at runs from 0 to 23, and at ends as 24, which must
        // be the size of the output.
        for (int k = kKeyBefore; k <= kLastAsked; ++k, ++at)
        {
            ASSERT_LT(at, out.size()) << k;
            EXPECT_EQ(out[at].m_bytes, in[k].m_bytes) << k;
            EXPECT_EQ(out[at].m_time, in[k].m_time) << k;
        }
        EXPECT_EQ(at, out.size()) << "nothing after the last picture of the range";
    }
    // The default job with a signer added. Certificate and key are passed as PEM text, not as file
    // names.
    RcvFragmentJob SignedJob(const std::string& input, const std::string& output,
                             const SSigningMaterial& signer)
    {
        RcvFragmentJob job = Job(input, output);
        job.m_certificatePem = signer.certificatePem;
        job.m_keyPem = signer.privateKeyPem;
        // Answers the request for a pass phrase with an empty one and returns true, so the job
        // goes on with the key instead of being turned down.
        job.m_passPhrase = [](std::string* phrase)
        {
            phrase->clear();
            return true;
        };
        return job;
    }

    // Has to stay declared before m_fixtures, whose initialiser takes its path: members are built
    // in the order of declaration and destroyed in reverse, so the folder object also outlives the
    // fixtures made in it.
    TempDir m_dir;
    std::string m_outDir;
    CInfoFixtures m_fixtures{m_dir.Path()};
    CMFCRecordings m_registry;
    // Shared by the jobs of one test, so a password stored for one row is still there for the rows
    // after it. It is stored under the input's path, which is why rows that must not share a
    // password use separate files.
    CRcvPasswordStore m_passwords;
    // One progress report. The tests rely on its last value moving from the start that was asked
    // for to the end that was asked for.
    struct Call
    {
        uint64_t m_start, m_end, m_current;
    };
    std::vector<Call> m_calls;
    size_t m_stopAfter = SIZE_MAX;
};

// Runs each source through export, reload and verification. The rows differ in where the input
// password comes from and whether the output gets one; a null password means that none is given in
// that place.
TEST_F(RcvExtractTest, RecFragmentsVerifyIntactWithTheInputsRecords)
{
    InfoRecSpec rfle;
    rfle.m_generation = RecGenerationRfle;
    InfoRecSpec encrypted;
    encrypted.m_encrypted = true;
    encrypted.m_password = "in-pass";
    struct Row
    {
        const char* m_name;
        std::string m_input;
        const char* m_jobPassword;
        const char* m_storedPassword;
        const char* m_outputPassword;
        int32_t m_result;
    } rows[] = {
        {"RFL2", m_fixtures.RecImage("rfl2", InfoRecSpec{}), nullptr, nullptr, nullptr, RcvExtractOk},
        // No trailer: the source cannot be checked, so the fragment is not
        // sealed either.
        {"RFLE", m_fixtures.RecImage("rfle", rfle), nullptr, nullptr, nullptr, RcvExtractOkUnverified},
        {"encrypted with the job's password, protected anew", m_fixtures.RecImage("enc", encrypted),
         "in-pass", nullptr, "out-pass", RcvExtractOk},
        {"encrypted with the stored password, written clear", m_fixtures.RecImage("enc2", encrypted), nullptr,
         "in-pass", nullptr, RcvExtractOk},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.m_name);
        ASSERT_FALSE(row.m_input.empty());
        // Only the last row stores a password, and it has its own copy of the encrypted image
        // ("enc2"), so the row before it has to open its source with the job's password.
        if (row.m_storedPassword)
            m_passwords.Store(row.m_input, row.m_storedPassword);
        // The first four characters of the row's name make the file name: "RFL2.rec", "RFLE.rec",
        // and "encr.rec" for both encrypted rows. Sharing a name is fine because each round
        // removes its output at the end.
        RcvFragmentJob job = Job(row.m_input, std::string(row.m_name).substr(0, 4) + ".rec");
        job.m_inputPassword = row.m_jobPassword;
        job.m_outputPassword = row.m_outputPassword;
        ASSERT_EQ(Run(job), row.m_result);
        EXPECT_EQ(FilesIn(m_outDir).size(), 1u) << "no temporary file is left";

        HRESULT load = S_OK;
        ReadAllFrames(job.m_output, nullptr, &load);
        // Without a password a protected fragment must be refused and a clear one must open. For
        // the last row this also shows that the source's protection is not carried over when no
        // output password is asked for.
        EXPECT_EQ(load, row.m_outputPassword ? E_ACCESSDENIED : S_OK);
        CSelvoRecFilter reader;
        reader.SetPassword(row.m_outputPassword);
        ASSERT_EQ(reader.LoadFromPath(job.m_output), S_OK);
        // VerifyFile returns S_OK even when there is no trailer; the finding itself comes through
        // the second argument. It starts at -1 so that a finding left unset is not taken for a
        // real one.
        int verified = -1;
        ASSERT_EQ(reader.VerifyFile(nullptr, &verified), S_OK);
        EXPECT_EQ(verified, row.m_result == RcvExtractOk ? RecVerifyIntact : RecVerifyNoTrailer);
        // The fragment is written in the newer layout whatever the source's generation, so the
        // RFLE row is converted as well.
        EXPECT_EQ(reader.GetSourceKind(), SourceRfl2);
        ExpectPicturesOfTheRange(ReadAllFrames(job.m_output, row.m_outputPassword));

        ASSERT_FALSE(m_calls.empty());
        // Progress is told in terms of the range asked for: it starts at picture 15's time
        // although writing begins with picture 12, and its last report is the end itself.
        EXPECT_EQ(m_calls.front().m_current, static_cast<uint64_t>(job.m_start));
        EXPECT_EQ(m_calls.back().m_current, static_cast<uint64_t>(job.m_end));
        // The next row expects exactly one file in the folder, so this one has to go first.
        std::filesystem::remove(job.m_output);
    }
}

TEST_F(RcvExtractTest, MatroskaFragmentsAreSignedReadableAndProtectable)
{
    SSigningMaterial signer;
    ASSERT_TRUE(m_fixtures.MakeSigner("extract", signer));
    // MakeSigner leaves the certificate in this file. The job takes the certificate as text, while
    // the verdict below needs a file to trust.
    const std::string certificateFile = m_dir.File("extract_cert.pem");
    struct Row
    {
        const char* m_name;
        std::string m_input;
        const char* m_outputPassword;
        int32_t m_result;
    } rows[] = {
        // Unsigned sources: nothing to check, which the fragment's trail
        // says.
        {"Matroska", m_fixtures.Matroska("plain"), nullptr, RcvExtractOkUnverified},
        {"Matroska protected anew", m_fixtures.Matroska("plain2"), "mkv-out", RcvExtractOkUnverified},
        {"simple EBML", m_fixtures.SimpleEbml("simple", L"Loop export"), nullptr, RcvExtractOkUnverified},
        {"signed Matroska", m_fixtures.SignedMatroska("signed", signer, RecordedTrail()), nullptr,
         RcvExtractOk},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.m_name);
        ASSERT_FALSE(row.m_input.empty());
        RcvFragmentJob job = Job(row.m_input, "fragment.mkv");
        job.m_outputPassword = row.m_outputPassword;
        job.m_certificatePem = signer.certificatePem;
        job.m_keyPem = signer.privateKeyPem;
        int asked = 0;
        // Counts how often the phrase is asked for. It captures a local by reference, which holds
        // because the job is used only within this round.
        job.m_passPhrase = [&asked](std::string* phrase)
        {
            ++asked;
            phrase->clear();
            return true;
        };
        ASSERT_EQ(Run(job), row.m_result);
        // One request per job: a user who types the phrase is not asked again for the later
        // signatures of the same file.
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(FilesIn(m_outDir).size(), 1u);

        CMKVFileVerifier verifier;
        ASSERT_TRUE(verifier.OpenFile(job.m_output));
        EXPECT_EQ(verifier.Verify(), VerifyFileVerified);
        // Verify checks the file's own chain; the verdict also weighs the signer against the given
        // certificate. Both are needed, since a file can be intact and yet signed by someone who
        // is not trusted.
        EXPECT_EQ(verifier.GetVerdict(certificateFile), SAuditVerification::SignatureValidSignerTrusted);
        XAuditTrail trail;
        ASSERT_TRUE(trail.Parse(verifier.GetAuditTrail().c_str())) << verifier.GetAuditTrail();
        ASSERT_GE(trail.m_data.m_actions.Count(), 1u);
        EXPECT_NE(verifier.GetAuditTrail().find("Extract"), std::string::npos);
        // Both sides are truth values, so this checks two things at once: the tag is there when
        // the source could not be checked, and it is absent when the signed source was.
        EXPECT_EQ(verifier.GetAuditTrail().find(kRcvUnverifiedSourceTag) != std::string::npos,
                  row.m_result == RcvExtractOkUnverified);

        HRESULT load = S_OK;
        const std::vector<ReadFrame> clear = ReadAllFrames(job.m_output, nullptr, &load);
        EXPECT_EQ(load, row.m_outputPassword ? E_ACCESSDENIED : S_OK);
        const std::vector<ReadFrame> frames = ReadAllFrames(job.m_output, row.m_outputPassword);
        ExpectPicturesOfTheRange(frames);
        // An ASSERT inside ExpectPicturesOfTheRange returns only from that helper, so the list may
        // still be empty here, and front() needs a picture.
        ASSERT_FALSE(frames.empty());
        // Matroska times are checked against the clock as well: the first picture is 12 periods,
        // 0.48 seconds, after the recording's start, not at the 0.6 seconds asked for.
        EXPECT_EQ(frames.front().m_time, kTestStart + kKeyBefore * kTestPeriod);
        // ffprobe is not given the password, so only clear fragments are put to it.
        if (!row.m_outputPassword)
        {
            int status = 0;
            const std::string count =
                RunCommand("ffprobe -v quiet -select_streams v:0 -count_packets -show_entries "
                           "stream=nb_read_packets,width,height -of csv=p=0 '" +
                               job.m_output + "'",
                           &status);
            EXPECT_EQ(status, 0);
            // ffprobe prints the fields in its own order, not in the order of the request: width,
            // height, then packets, here "176,144,24,". The closing comma keeps a count such as
            // 240 from passing as 24, and comparing only the beginning leaves out whatever
            // follows.
            const std::string expected = "176,144," + std::to_string(kLastAsked - kKeyBefore + 1) + ",";
            EXPECT_EQ(count.substr(0, expected.size()), expected);
        }
        std::filesystem::remove(job.m_output);
    }
}

TEST_F(RcvExtractTest, EveryRefusalHasItsResultAndLeavesNoFile)
{
    InfoRecSpec encrypted;
    encrypted.m_encrypted = true;
    encrypted.m_password = "in-pass";
    const std::string plain = m_fixtures.RecImage("plain", InfoRecSpec{});
    const std::string protectedRec = m_fixtures.RecImage("protected", encrypted);
    const std::string mkv = m_fixtures.Matroska("mkv");
    const std::string mp4 = m_dir.File("clip.mp4");
    // With errors only, a good run of ffmpeg prints nothing, and echo runs only if ffmpeg
    // succeeded; "ok" alone therefore means that the clip was made.
    ASSERT_EQ(RunCommand("ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=25 -frames:v 25 '" + mp4 +
                         "' && echo ok"),
              "ok\n");
    // One refusal per row, each a default job with a single thing changed. The times are in units
    // of 100 nanoseconds, so 3600 * 10000000 puts a range one hour after the start, well past the
    // recording. A range whose start equals its end, at picture 10, is refused too, although a
    // picture lies exactly there.
    struct Row
    {
        const char* m_name;
        std::string m_input;
        const char* m_jobPassword;
        std::string m_output; // empty: the default output
        int64_t m_start;      // 0: the default range
        int64_t m_end;
        const char* m_certificate;
        size_t m_stopAfter;
        int32_t m_result;
    } rows[] = {
        {"certificate unusable", mkv, nullptr, "", 0, 0, "not a certificate", SIZE_MAX,
         RcvExtractKeyUnusable},
        {"wrong password", protectedRec, "wrong", "", 0, 0, nullptr, SIZE_MAX, RcvExtractWrongPassword},
        {"no password", protectedRec, nullptr, "", 0, 0, nullptr, SIZE_MAX, RcvExtractWrongPassword},
        {"missing input", m_dir.File("none.rec"), nullptr, "", 0, 0, nullptr, SIZE_MAX, RcvExtractBadInput},
        {"output folder missing", plain, nullptr, m_dir.File("nowhere/out.rec"), 0, 0, nullptr, SIZE_MAX,
         RcvExtractBadOutput},
        {"output is the input", plain, nullptr, plain, 0, 0, nullptr, SIZE_MAX, RcvExtractBadOutput},
        {"start at the end", plain, nullptr, "", kTestStart + 10 * kTestPeriod, kTestStart + 10 * kTestPeriod,
         nullptr, SIZE_MAX, RcvExtractOutOfRange},
        {"range after the recording", plain, nullptr, "", kTestStart + 3600 * 10000000LL,
         kTestStart + 3700 * 10000000LL, nullptr, SIZE_MAX, RcvExtractOutOfRange},
        {"stopped at once", plain, nullptr, "", 0, 0, nullptr, 1, RcvExtractCancelled},
        {"stopped while writing Matroska", mkv, nullptr, "", 0, 0, nullptr, 2, RcvExtractCancelled},
        {"a container the reader refuses", mp4, nullptr, "", 0, 0, nullptr, SIZE_MAX,
         RcvExtractUnsupportedFormat},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.m_name);
        ASSERT_FALSE(row.m_input.empty());
        // Taken after the inputs are made and before the job runs, so any later difference comes
        // from the job. For the missing output folder it also shows that the folder is not created
        // on the way.
        const auto before = FilesIn(m_dir.Path());
        RcvFragmentJob job = Job(row.m_input, "out.bin");
        job.m_inputPassword = row.m_jobPassword;
        if (!row.m_output.empty())
            job.m_output = row.m_output;
        if (row.m_start != 0)
        {
            job.m_start = row.m_start;
            job.m_end = row.m_end;
        }
        // The same unusable text serves as certificate and key. The other rows name no signer at
        // all, so their refusals do not depend on one.
        if (row.m_certificate)
        {
            job.m_certificatePem = row.m_certificate;
            job.m_keyPem = row.m_certificate;
        }
        // Set for each row because the fixture keeps the value; otherwise the limit of a stopped
        // row would also stop the jobs after it.
        m_stopAfter = row.m_stopAfter;
        // EXPECT and not ASSERT, so that a wrong result still lets the folders be checked and the
        // remaining rows run.
        EXPECT_EQ(Run(job), row.m_result);
        EXPECT_TRUE(FilesIn(m_outDir).empty());
        EXPECT_EQ(FilesIn(m_dir.Path()), before);
    }
}

TEST_F(RcvExtractTest, AWriteErrorGivesSevenAndLeavesNoFile)
{
    // A file-size limit in a child process makes the writes fail.
    const std::string input = m_fixtures.RecImage("limit", InfoRecSpec{});
    RcvFragmentJob job = Job(input, "limited.rec");
    // The limit holds for a whole process and a lowered hard limit cannot normally be raised
    // again, so it is set in a child; the parent and the tests after this one keep theirs.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        // By default this signal kills a process that writes past the limit. Ignored, it lets the
        // write fail with an error, which is the case the extraction has to handle.
        signal(SIGXFSZ, SIG_IGN);
        // The test depends on the fragment growing beyond these 4096 bytes; a smaller one would be
        // written in full.
        const struct rlimit limit = {4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        CMFCRecordings registry;
        CRcvPasswordStore passwords;
        // _exit ends the child here, without returning into the test runner, which would run the
        // fixture's teardown and the remaining tests a second time in the copied process. The
        // result travels as the exit status, which keeps only its low eight bits. The null
        // callback means that no progress is reported.
        _exit(RcvExtractFragment(registry, passwords, job, nullptr));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Tells a normal exit from death by a signal; only for a normal exit does the status below
    // mean anything.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), RcvExtractWriteError);
    EXPECT_TRUE(FilesIn(m_outDir).empty());
}

// The partial file's name cannot be foreseen: a link planted where a name
// made of the output and the process id would lie is left alone, and so is
// the file it points at.
TEST_F(RcvExtractTest, ThePartialFileIsNeverAForeseeableName)
{
    const std::string input = m_fixtures.RecImage("planted", InfoRecSpec{});
    RcvFragmentJob job = Job(input, "planted.rec");
    const std::string victim = m_dir.File("victim.txt");
    WriteFileText(victim, "keep me");
    // With process id 1234 this is "planted.rec.tmp-1234" beside the output. Run works in this
    // same process, so getpid gives the id that such a name would be built from.
    const std::string planted = job.m_output + ".tmp-" + std::to_string(getpid());
    ASSERT_EQ(symlink(victim.c_str(), planted.c_str()), 0);

    ASSERT_EQ(Run(job), RcvExtractOk);
    // Opening the planted name for writing would follow the link and overwrite this file;
    // replacing the name would remove the link, which the next check notices, as is_symlink looks
    // at the link itself.
    EXPECT_EQ(ReadFileText(victim), "keep me");
    EXPECT_TRUE(std::filesystem::is_symlink(planted));
    EXPECT_EQ(FilesIn(m_outDir).size(), 2u) << "the output and the planted link, no partial file";
    struct stat st = {};
    ASSERT_EQ(stat(job.m_output.c_str(), &st), 0);
    // The mask can only be read by setting it, so another value is put in and the old one is
    // restored at once.
    const mode_t mask = umask(022);
    umask(mask);
    // With the usual mask 022 this expects 0644. A partial file created for its owner alone, as
    // mkstemp does with 0600, would fail here unless its permissions were widened.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << "a fragment gets the permissions of a new file";
}

namespace
{
// A copy of `path` with one bit flipped inside `picture`, found where the
// file holds a run of its middle bytes; "" when no run is found.
std::string TamperedCopy(const std::string& path, const std::vector<uint8_t>& picture, const std::string& out)
{
    std::vector<uint8_t> bytes = ReadFileBytes(path);
    // Starts a third of the way in, away from the picture's headers, and tries 32 bytes at a time,
    // since a run that the container's framing cuts in two is not found in one piece. For a
    // picture of 300 bytes the runs start at 100, 132 and so on up to 260; the next, at 292, would
    // end past the picture.
    for (size_t from = picture.size() / 3; from + 32 <= picture.size(); from += 32)
    {
        const auto run = std::search(bytes.begin(), bytes.end(), picture.begin() + static_cast<long>(from),
                                     picture.begin() + static_cast<long>(from + 32));
        if (run == bytes.end())
            continue;
        // Changes one bit in the middle of the run that was found and leaves the length alone, so
        // the container still parses and only the picture's content differs.
        run[16] ^= 0x01;
        WriteFileBytes(out, bytes);
        return out;
    }
    // The empty name reaches the row's input, where the caller's ASSERT stops the test instead of
    // letting a missing file pass for a refused one.
    return std::string();
}

// Two lower-case digits for each byte, the high half first, as openssl prints a digest: 0x4f gives
// "4f".
std::string Hex(const std::vector<uint8_t>& bytes)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : bytes)
    {
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
    return text;
}

// The MD5 openssl computes over the image without its trailer, against the
// digest the trailer holds.
void ExpectOpensslMd5MatchesTheTrailer(const std::string& path, const std::string& dir)
{
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    // The sizes are unsigned, so without this check a file shorter than the trailer would make the
    // subtraction below wrap around to a huge length.
    ASSERT_GT(bytes.size(), kRecHeaderSize + kRecTrailerSize);
    const size_t body = bytes.size() - kRecTrailerSize;
    WriteFileBytes(dir + "/body.bin",
                   std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(body)));
    int status = -1;
    // With -r the digest stands at the start of the line, and its 16 bytes are 32 digits, so the
    // cut drops the file name behind it.
    const std::string md5 = RunCommand("openssl dgst -md5 -r '" + dir + "/body.bin' | cut -c1-32", &status);
    ASSERT_EQ(status, 0);
    // The digest takes bytes 4 to 19 of the trailer; the four bytes before it are skipped.
    const std::vector<uint8_t> stored(bytes.begin() + static_cast<long>(body + 4),
                                      bytes.begin() + static_cast<long>(body + 20));
    // The line break is the one that cut leaves at the end of its output.
    EXPECT_EQ(md5, Hex(stored) + "\n");
}

// openssl checks the chain a signed Matroska recording carries: the first
// signature over everything before it, the last over every byte but the
// signatures up to it, the final one over the last signature and the
// audit trail. Each signature element: its two-byte id, the size 41 04
// (260), a four-byte prefix and 256 signature bytes.
void ExpectOpensslAcceptsTheSignatures(const std::string& path, const std::string& certificate,
                                       const std::string& dir)
{
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    // Finds the first or the last place of a byte pattern. Nothing found gives npos, the largest
    // size_t, which the order check below makes use of.
    auto find = [&](std::initializer_list<uint8_t> id, bool last)
    {
        const std::vector<uint8_t> pattern(id);
        const auto at = last ? std::find_end(bytes.begin(), bytes.end(), pattern.begin(), pattern.end())
                             : std::search(bytes.begin(), bytes.end(), pattern.begin(), pattern.end());
        return at == bytes.end() ? std::string::npos : static_cast<size_t>(at - bytes.begin());
    };
    // 264 bytes in all: two of id, two of size and the 260 that the size announces.
    constexpr size_t kElement = 2 + 2 + 260;
    // The signatures are looked for by id and size together, which makes a chance match inside
    // picture data less likely. The trail's length varies, so only its two-byte id can be used,
    // and the search takes the last match.
    const size_t first = find({0x7E, 0xB6, 0x41, 0x04}, false);
    const size_t lastSignature = find({0x7E, 0xB7, 0x41, 0x04}, true);
    const size_t trail = find({0x7E, 0xA2}, true);
    const size_t finalSignature = find({0x7E, 0x87, 0x41, 0x04}, true);
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(lastSignature, std::string::npos);
    ASSERT_NE(finalSignature, std::string::npos);
    // Confirms that the four finds lie in the order of the chain, which also catches most chance
    // matches. A trail that was not found is npos and cannot be smaller than the final signature's
    // place, so it needs no check of its own.
    ASSERT_TRUE(first < lastSignature && lastSignature < trail && trail < finalSignature);
    // Copies the bytes from the first place up to, but not including, the second.
    auto slice = [&](size_t from, size_t to)
    {
        return std::vector<uint8_t>(bytes.begin() + static_cast<long>(from),
                                    bytes.begin() + static_cast<long>(to));
    };
    // One link of the chain: the bytes that were signed and the place of the element holding their
    // signature.
    struct Signed
    {
        const char* m_name;
        std::vector<uint8_t> m_data;
        size_t m_signature;
    };
    // Joins what lies before the first signature to what lies between it and the last. With the
    // first at 1000 and the last at 9000 these are bytes 0 to 999 and 1264 to 8999. The bytes
    // between are taken whole, so this holds only for a file without a further signature in that
    // stretch.
    std::vector<uint8_t> video = slice(0, first);
    const std::vector<uint8_t> rest = slice(first + kElement, lastSignature);
    video.insert(video.end(), rest.begin(), rest.end());
    // Leaves out the id and size of the last signature but keeps its prefix, 260 bytes, whereas
    // the trail joins with its own id and size included. The two parts are signed in this order.
    std::vector<uint8_t> tail = slice(lastSignature + 4, lastSignature + kElement);
    const std::vector<uint8_t> trailBytes = slice(trail, finalSignature);
    tail.insert(tail.end(), trailBytes.begin(), trailBytes.end());
    const Signed chain[] = {
        {"first", slice(0, first), first}, {"last", video, lastSignature}, {"final", tail, finalSignature}};
    int status = -1;
    RunCommand("openssl x509 -in '" + certificate + "' -pubkey -noout > '" + dir + "/pub.pem'", &status);
    ASSERT_EQ(status, 0);
    for (const Signed& s : chain)
    {
        SCOPED_TRACE(s.m_name);
        WriteFileBytes(dir + "/data.bin", s.m_data);
        // Skipping 8 bytes passes the id, the size and the prefix and leaves the 256 signature
        // bytes, which is all that openssl takes.
        WriteFileBytes(dir + "/sig.bin", slice(s.m_signature + 8, s.m_signature + kElement));
        // The signed value is an MD5 followed directly by a SHA-1, 16 + 20 = 36 bytes. The single
        // > and the double >> keep that order, and md5-sha1 tells pkeyutl that the input is this
        // finished pair. Error output is joined in, so a failed check explains itself in the
        // test's message.
        const std::string out = RunCommand("cd '" + dir +
                                               "' && openssl dgst -md5 -binary data.bin > digest.bin && "
                                               "openssl dgst -sha1 -binary data.bin >> digest.bin && "
                                               "openssl pkeyutl -verify -pubin -inkey pub.pem -pkeyopt "
                                               "digest:md5-sha1 -in digest.bin -sigfile sig.bin 2>&1",
                                           &status);
        EXPECT_EQ(status, 0) << out;
    }
}
} // namespace

// A source that fails the integrity command's check is refused before
// anything is written; the same sources untouched give fragments that our
// check and openssl both call intact.
TEST_F(RcvExtractTest, TamperedSourcesAreRefusedUntouchedOnesGiveIntactFragments)
{
    QB_REQUIRE_TOOLS("openssl");
    SSigningMaterial signer;
    ASSERT_TRUE(m_fixtures.MakeSigner("seal", signer));
    const std::string certificateFile = m_dir.File("seal_cert.pem");
    // Picture 18 lies within the range asked for and is not a key picture, so the damage sits in
    // material that the fragment would have carried.
    const std::vector<uint8_t>& inRange = m_fixtures.Stream()->m_pictures[kFirstAsked + 3].m_bytes;
    const std::string rec = m_fixtures.RecImage("sealed", InfoRecSpec{});
    const std::string mkv = m_fixtures.SignedMatroska("signed", signer, RecordedTrail());
    ASSERT_FALSE(rec.empty());
    ASSERT_FALSE(mkv.empty());
    // For a changed Matroska source the result is a base plus the verifier's own state, so a
    // caller can tell which check failed: here the last signature, while the first one still
    // holds.
    struct Row
    {
        const char* m_name;
        std::string m_input;
        const char* m_output;
        int32_t m_result;
    } rows[] = {
        {"sealed .rec, untouched", rec, "rec.rec", RcvExtractOk},
        {"sealed .rec, a picture changed", TamperedCopy(rec, inRange, m_dir.File("tampered.rec")), "bad.rec",
         RcvExtractSourceChanged},
        {"signed Matroska, untouched", mkv, "mkv.mkv", RcvExtractOk},
        {"signed Matroska, a picture changed", TamperedCopy(mkv, inRange, m_dir.File("tampered.mkv")),
         "bad.mkv", RcvExtractSourceSignatureBase + VerifyLastSignatureBad},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.m_name);
        ASSERT_FALSE(row.m_input.empty()) << "the picture's bytes are found in the file";
        const RcvFragmentJob job = SignedJob(row.m_input, row.m_output, signer);
        // Taken anew in each round, because the openssl checks of an earlier round leave their
        // work files, such as body.bin, in this same folder.
        const auto before = FilesIn(m_dir.Path());
        EXPECT_EQ(Run(job), row.m_result);
        EXPECT_EQ(FilesIn(m_dir.Path()), before) << "nothing is left beside the input";
        // A refused row has no fragment to look into; it ends once the output folder is seen to be
        // empty.
        if (row.m_result != RcvExtractOk)
        {
            EXPECT_TRUE(FilesIn(m_outDir).empty()) << "no file, partial or temporary";
            continue;
        }
        ASSERT_EQ(FilesIn(m_outDir).size(), 1u);
        // Each format has its own proof: a ".rec" file carries a digest in its trailer, a Matroska
        // file a chain of signatures. Our reader or verifier goes first, then openssl judges the
        // same bytes on its own.
        if (job.m_output.ends_with(".rec"))
        {
            CSelvoRecFilter reader;
            ASSERT_EQ(reader.LoadFromPath(job.m_output), S_OK);
            int verified = -1;
            ASSERT_EQ(reader.VerifyFile(nullptr, &verified), S_OK);
            EXPECT_EQ(verified, RecVerifyIntact);
            ExpectOpensslMd5MatchesTheTrailer(job.m_output, m_dir.Path());
        }
        else
        {
            CMKVFileVerifier verifier;
            ASSERT_TRUE(verifier.OpenFile(job.m_output));
            EXPECT_EQ(verifier.Verify(), VerifyFileVerified);
            ExpectOpensslAcceptsTheSignatures(job.m_output, certificateFile, m_dir.Path());
        }
        ExpectPicturesOfTheRange(ReadAllFrames(job.m_output, nullptr));
        std::filesystem::remove(job.m_output);
    }
}

// The fragment's trail describes the fragment: its own bare name, its
// source's bare name and identity, its own first and last picture times;
// no path of this machine. A fragment of a fragment names the fragment.
TEST_F(RcvExtractTest, TheTrailDescribesTheFragmentAndNamesItsImmediateSource)
{
    SSigningMaterial signer;
    ASSERT_TRUE(m_fixtures.MakeSigner("trail", signer));
    // Parsed from the text itself and not from the recording, so the source's identity is known
    // without the file. The reference below points into this trail, which must therefore stay
    // alive.
    XAuditTrail recorded;
    ASSERT_TRUE(recorded.Parse(RecordedTrail().c_str()));
    const XAuditFile& made = recorded.m_data.m_file;
    const std::string mkv = m_fixtures.SignedMatroska("camera", signer, RecordedTrail());
    ASSERT_FALSE(mkv.empty());
    // Reads and parses the trail of one file into the caller's object. It returns nothing because
    // ASSERT can only be used in a function returning void; for the same reason a failure in here
    // does not end the test itself.
    auto trailOf = [this](const std::string& path, XAuditTrail& trail)
    {
        std::string text;
        ASSERT_EQ(ReadMkvAuditTrail(path, text), MkvTailOk);
        ASSERT_TRUE(trail.Parse(text.c_str())) << text;
        EXPECT_EQ(text.find(m_dir.Path()), std::string::npos) << "no path inside evidence: " << text;
    };
    const RcvFragmentJob first = SignedJob(mkv, "first.mkv", signer);
    ASSERT_EQ(Run(first), RcvExtractOk);
    // The source's trail is read back from the recording, so the count of actions below compares
    // with what the file really holds.
    XAuditTrail source, one;
    std::string recordedText;
    ASSERT_EQ(ReadMkvAuditTrail(mkv, recordedText), MkvTailOk);
    ASSERT_TRUE(source.Parse(recordedText.c_str()));
    trailOf(first.m_output, one);
    const XAuditFile& file = one.m_data.m_file;
    EXPECT_EQ(file.m_originGuid.GetValue(), made.m_fileGuid.GetValue());
    EXPECT_EQ(file.m_fileName.GetValueUtf8(), "first.mkv");
    EXPECT_EQ(file.m_originName.GetValueUtf8(), "camera.mkv");
    // The fragment is a new file with an identity of its own; the source's identity appears only
    // as its origin.
    EXPECT_NE(file.m_fileGuid.GetValue(), source.m_data.m_file.m_fileGuid.GetValue());
    // The begin is that of picture 12, with which the fragment starts, and not that of picture 15,
    // which was asked for.
    EXPECT_EQ(file.m_videoInfo.m_videoBegin.GetValue(),
              FileTimeToUnixTime(kTestStart + kKeyBefore * kTestPeriod));
    EXPECT_EQ(file.m_videoInfo.m_materialEnd.GetValue(),
              FileTimeToUnixTime(kTestStart + kLastAsked * kTestPeriod));
    EXPECT_EQ(one.m_data.m_actions.Count(), source.m_data.m_actions.Count() + 1);
    EXPECT_FALSE(one.m_data.m_tags.IsPresent()) << "a verified source needs no tag";

    // Cuts the same range once more out of the first fragment. That fragment holds pictures 12 to
    // 35, so its own first picture is again the key picture before the start. It is signed, so it
    // can be checked like a recording.
    RcvFragmentJob second = SignedJob(first.m_output, "second.mkv", signer);
    ASSERT_EQ(Run(second), RcvExtractOk);
    XAuditTrail two;
    trailOf(second.m_output, two);
    EXPECT_EQ(two.m_data.m_file.m_fileName.GetValueUtf8(), "second.mkv");
    EXPECT_EQ(two.m_data.m_file.m_originName.GetValueUtf8(), "first.mkv");
    // The origin moves along by one step: it is the first fragment's new identity, not the camera
    // recording's. The actions, in contrast, add up, one more for each extraction.
    EXPECT_EQ(two.m_data.m_file.m_originGuid.GetValue(), file.m_fileGuid.GetValue());
    EXPECT_EQ(two.m_data.m_actions.Count(), one.m_data.m_actions.Count() + 1);
}

// A ".rec" fragment holds exactly the whole pictures from the key picture
// at or before the start through the last picture at or before the end
// (and the B pictures right behind it, which are shown before it), each as
// the source holds it and at its time; decoded alone it shows a run of the
// source's pictures, as ffmpeg's framemd5 tells. Groups of 50 pictures at
// 25 per second with B pictures; neither end on a key picture.
TEST_F(RcvExtractTest, RecFragmentsHoldExactlyTheWholePicturesOfTheRange)
{
    QB_REQUIRE_TOOLS("ffmpeg", "ffprobe");
    struct Row
    {
        const char* m_name;
        const char* m_encoder;
        const char* m_format;
        int m_compression;
    } rows[] = {
        {"MPEG-4", "mpeg4", "m4v", 6},
        {"MPEG-2", "mpeg2video", "mpeg2video", 4},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.m_name);
        // Each encoder gets its own folder, so the streams and images of the two rows do not
        // overwrite each other.
        const std::string dir = m_dir.File(row.m_encoder);
        std::filesystem::create_directory(dir);
        EncodedStream stream;
        ASSERT_TRUE(EncodeStream(dir, row.m_encoder, row.m_format, 150, 50, stream, "-bf 2"));
        RecImageSpec spec;
        spec.m_options.m_payloadKiB = 2;
        spec.m_compression = row.m_compression;
        const std::string input = dir + "/source.rec";
        ASSERT_TRUE(WriteRecImage(input, spec, stream));
        const std::vector<ReadFrame> source = ReadAllFrames(input, nullptr);
        // The indexes 63 and 121 used below depend on this count.
        ASSERT_EQ(source.size(), 150u);

        RcvFragmentJob job = Job(input, std::string(row.m_encoder) + ".rec");
        // Half a period past a picture's time, so that neither end falls on a picture and the rule
        // of the last picture at or before it decides.
        job.m_start = source[63].m_time + kTestPeriod / 2;
        job.m_end = source[121].m_time + kTestPeriod / 2;
        // Works out the expected range from the source alone. With key pictures at 0, 50 and 100,
        // the start just after 63 gives first = 50, and the end just after 121 gives last = 121.
        size_t first = 0, last = 0;
        for (size_t i = 0; i < source.size(); ++i)
        {
            if (source[i].m_key && source[i].m_time <= job.m_start)
                first = i;
            if (source[i].m_time <= job.m_end)
                last = i;
        }
        // If pictures 122 and 123 were B pictures, last would move on to 123; the first picture of
        // another type ends the walk.
        while (last + 1 < source.size() && source[last + 1].m_pictureType == PictureB)
            ++last;
        // Checks the test's own setup: a start or end on a key picture, or a range beginning at
        // the file's first picture, would pass without the step back being tried.
        ASSERT_TRUE(first > 0 && first < 63 && !source[63].m_key && !source[121].m_key);
        ASSERT_TRUE(std::any_of(source.begin() + static_cast<long>(first),
                                source.begin() + static_cast<long>(last),
                                [](const ReadFrame& f) { return f.m_pictureType == PictureB; }));

        ASSERT_EQ(Run(job), RcvExtractOk);
        const std::vector<ReadFrame> fragment = ReadAllFrames(job.m_output, nullptr);
        const std::vector<ReadFrame> expected(source.begin() + static_cast<long>(first),
                                              source.begin() + static_cast<long>(last + 1));
        // Must hold before the loop, which uses the fragment's index on both lists.
        ASSERT_EQ(fragment.size(), expected.size());
        for (size_t i = 0; i < fragment.size(); ++i)
            EXPECT_TRUE(fragment[i] == expected[i]) << "picture " << first + i;

        // The pictures' bytes joined in file order make an elementary stream, which ffmpeg can
        // decode without knowing the ".rec" container.
        std::vector<uint8_t> elementary;
        for (const ReadFrame& f : fragment)
            elementary.insert(elementary.end(), f.m_bytes.begin(), f.m_bytes.end());
        const std::string alone = dir + "/fragment." + row.m_format;
        WriteFileBytes(alone, elementary);
        const std::string whole = dir + "/source." + row.m_format;
        WriteFileBytes(whole, stream.m_bytes);
        const std::vector<std::string> fragmentMd5 = FrameMd5(alone, row.m_format);
        const std::vector<std::string> sourceMd5 = FrameMd5(whole, row.m_format);
        ASSERT_EQ(sourceMd5.size(), 150u);
        // An empty list would be found at the start of any other, so the search below would pass
        // without having compared a picture.
        ASSERT_FALSE(fragmentMd5.empty());
        const auto at =
            std::search(sourceMd5.begin(), sourceMd5.end(), fragmentMd5.begin(), fragmentMd5.end());
        ASSERT_NE(at, sourceMd5.end()) << "the fragment shows a run of the source's pictures";
        // Every picture is shown but the B pictures right behind the key
        // picture, which lean on the group before it (an open group):
        // decoded alone they cannot be, and the decoder leaves them out.
        size_t leaning = 0;
        // Counts the B pictures directly behind the key picture, staying within the fragment. If
        // 51 and 52 are such pictures, leaning is 2, and a fragment of pictures 50 to 123 must
        // show 74 - 2 = 72.
        while (first + 1 + leaning <= last && source[first + 1 + leaning].m_pictureType == PictureB)
            ++leaning;
        EXPECT_EQ(fragmentMd5.size(), expected.size() - leaning);
    }
}

// Matroska pictures carry the times they are shown at, and B pictures come
// behind the later picture they lean on: a Matroska fragment holds every
// picture shown from the key picture at or before the start through the
// end, and when B pictures shown before the end lean on a picture past it,
// that picture and the B pictures in front of it; decoded alone it shows a
// run of the source's pictures.
TEST_F(RcvExtractTest, MatroskaFragmentsWithBPicturesHoldEveryPictureShownInTheRange)
{
    QB_REQUIRE_TOOLS("ffmpeg", "ffprobe");
    const std::string dir = m_dir.File("bpictures");
    std::filesystem::create_directory(dir);
    EncodedStream stream;
    ASSERT_TRUE(EncodeStream(dir, "mpeg4", "m4v", 150, 50, stream, "-bf 2"));
    // Gives the pictures the times they are shown at while they stay in the order they are decoded
    // in, so from here on m_time no longer rises steadily through the list.
    ASSERT_TRUE(StampPresentationTimes(dir + "/stream.m4v", "m4v", stream));
    const std::string input = dir + "/source.mkv";
    ASSERT_TRUE(WriteMkvRecording(input, stream, CodecMpeg4));
    std::vector<int64_t> shown;
    for (const ExpectedPicture& p : stream.m_pictures)
        shown.push_back(p.m_time);
    // Sorted, the index counts pictures as a viewer sees them; shown[63] need not be the time of
    // the stream's picture 63.
    std::sort(shown.begin(), shown.end());

    RcvFragmentJob job = Job(input, "b.mkv");
    job.m_start = shown[63] + kTestPeriod / 2;
    job.m_end = shown[121] + kTestPeriod / 2;
    int64_t keyTime = 0;
    for (const ExpectedPicture& p : stream.m_pictures)
        if (p.m_key && p.m_time <= job.m_start)
            keyTime = std::max(keyTime, p.m_time);
    // A key picture later than the recording's start shows that the fragment has something to
    // leave out in front.
    ASSERT_GT(keyTime, kTestStart);
    ASSERT_EQ(Run(job), RcvExtractOkUnverified);

    const std::vector<ReadFrame> fragment = ReadAllFrames(job.m_output, nullptr);
    size_t pastTheEnd = 0;
    for (const ReadFrame& f : fragment)
    {
        // Pictures are matched by time, because the fragment's index says nothing about the place
        // in the source.
        const auto source = std::find_if(stream.m_pictures.begin(), stream.m_pictures.end(),
                                         [&](const ExpectedPicture& p) { return p.m_time == f.m_time; });
        ASSERT_NE(source, stream.m_pictures.end());
        EXPECT_EQ(f.m_bytes, source->m_bytes);
        // B pictures stored behind the key picture but shown before it must be absent here; the
        // ".rec" fragments of the test above do keep them.
        EXPECT_GE(f.m_time, keyTime);
        pastTheEnd += f.m_time > job.m_end ? 1 : 0;
    }
    // Three is one reference picture plus the two B pictures that "-bf 2" allows in a row.
    EXPECT_LE(pastTheEnd, 3u) << "at most a reference picture and the two B pictures in front of it";
    // The loop above shows that what is in the fragment belongs there; this one shows that nothing
    // is missing. The message turns the time back into a picture number: 70 periods after the
    // start is picture 70.
    for (int64_t t : shown)
        if (t >= keyTime && t <= job.m_end)
            EXPECT_TRUE(std::any_of(fragment.begin(), fragment.end(),
                                    [t](const ReadFrame& f) { return f.m_time == t; }))
                << "the picture shown at " << (t - kTestStart) / kTestPeriod << " is missing";

    std::vector<uint8_t> elementary;
    for (const ReadFrame& f : fragment)
        elementary.insert(elementary.end(), f.m_bytes.begin(), f.m_bytes.end());
    // Written in the fragment's own order, which is the decoding order that ffmpeg needs, not
    // sorted by time.
    WriteFileBytes(dir + "/fragment.m4v", elementary);
    const std::vector<std::string> fragmentMd5 = FrameMd5(dir + "/fragment.m4v", "m4v");
    const std::vector<std::string> sourceMd5 = FrameMd5(dir + "/stream.m4v", "m4v");
    // As an empty list would match anywhere, at least one decoded picture is required before the
    // search.
    ASSERT_FALSE(fragmentMd5.empty());
    EXPECT_NE(std::search(sourceMd5.begin(), sourceMd5.end(), fragmentMd5.begin(), fragmentMd5.end()),
              sourceMd5.end())
        << "the fragment shows a run of the source's pictures";
}
