// Fragment export: ".rec" fragments verify intact and hold the input's
// pictures from the key picture before the start; Matroska fragments are
// signed (the verifier reaches its last state, the signer is trusted, the
// trail records the extraction), ffprobe reads them, and protected ones
// open only with their password; every refusal has its result code, and
// nothing is left behind by a failed or stopped job.
#include "receiver/RcvExtract.h"

#include "receiver/RcvPasswordStore.h"
#include "tests/receiver/support/InfoFixtures.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include "audit/XAuditTrail.h"
#include "media/CMatroskaVerifier.h"
#include "media/CSelvoRecFilter.h"
#include "storage/CMFCRecordings.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace
{
struct ReadFrame
{
    std::vector<uint8_t> m_bytes;
    int64_t m_time = 0;
    bool m_key = false;
};

// Every picture the reader gives, or nothing when it refuses the file.
std::vector<ReadFrame> ReadAllFrames(const std::string& path, const char* password, HRESULT* load = nullptr)
{
    CSelvoRecFilter reader;
    reader.SetPassword(password);
    const HRESULT r = reader.LoadFromPath(path);
    if (load)
        *load = r;
    std::vector<ReadFrame> frames;
    if (r != S_OK)
        return frames;
    StreamFrame frame;
    frame.Alloc(CSelvoRecFilter::kWorkFrameBytes);
    while (reader.ReadNextFrame(frame, nullptr) == S_OK)
        frames.push_back({std::vector<uint8_t>(frame.m_data, frame.m_data + frame.m_length), frame.m_time,
                          frame.m_frameKind == FrameKey});
    frame.Free();
    return frames;
}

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
constexpr int kLastAsked = 35;
constexpr int kKeyBefore = 12;
} // namespace

class RcvExtractTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QB_REQUIRE(m_fixtures.Stream() != nullptr, "the fixture recordings, which ffmpeg and ffprobe make");
        m_outDir = m_dir.File("out");
        std::filesystem::create_directory(m_outDir);
    }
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
        m_calls.clear();
        return RcvExtractFragment(m_registry, m_passwords, job,
                                  [this](uint64_t s, uint64_t e, uint64_t c)
                                  {
                                      m_calls.push_back({s, e, c});
                                      return m_calls.size() < m_stopAfter;
                                  });
    }
    // The input's pictures from the key picture before the start up to
    // the last one asked for lead the output's.
    void ExpectPicturesOfTheRange(const std::vector<ReadFrame>& out, bool exactEnd)
    {
        const std::vector<ExpectedPicture>& in = m_fixtures.Stream()->m_pictures;
        size_t at = 0;
        while (at < out.size() && out[at].m_bytes != in[kKeyBefore].m_bytes)
            ++at;
        ASSERT_LT(at, out.size()) << "the key picture before the start is there";
        EXPECT_LE(at, 1u) << "at most the tail of the picture before it leads";
        for (int k = kKeyBefore; k <= kLastAsked; ++k, ++at)
        {
            ASSERT_LT(at, out.size()) << k;
            EXPECT_EQ(out[at].m_bytes, in[k].m_bytes) << k;
        }
        if (exactEnd)
            EXPECT_EQ(at, out.size());
    }

    TempDir m_dir;
    std::string m_outDir;
    CInfoFixtures m_fixtures{m_dir.Path()};
    CMFCRecordings m_registry;
    CRcvPasswordStore m_passwords;
    struct Call
    {
        uint64_t m_start, m_end, m_current;
    };
    std::vector<Call> m_calls;
    size_t m_stopAfter = SIZE_MAX;
};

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
    } rows[] = {
        {"RFL2", m_fixtures.RecImage("rfl2", InfoRecSpec{}), nullptr, nullptr, nullptr},
        {"RFLE", m_fixtures.RecImage("rfle", rfle), nullptr, nullptr, nullptr},
        {"encrypted with the job's password, protected anew", m_fixtures.RecImage("enc", encrypted),
         "in-pass", nullptr, "out-pass"},
        {"encrypted with the stored password, written clear", m_fixtures.RecImage("enc2", encrypted), nullptr,
         "in-pass", nullptr},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.m_name);
        ASSERT_FALSE(row.m_input.empty());
        if (row.m_storedPassword)
            m_passwords.Store(row.m_input, row.m_storedPassword);
        RcvFragmentJob job = Job(row.m_input, std::string(row.m_name).substr(0, 4) + ".rec");
        job.m_inputPassword = row.m_jobPassword;
        job.m_outputPassword = row.m_outputPassword;
        ASSERT_EQ(Run(job), RcvExtractOk);
        EXPECT_EQ(FilesIn(m_outDir).size(), 1u) << "no temporary file is left";

        HRESULT load = S_OK;
        ReadAllFrames(job.m_output, nullptr, &load);
        EXPECT_EQ(load, row.m_outputPassword ? E_ACCESSDENIED : S_OK);
        CSelvoRecFilter reader;
        reader.SetPassword(row.m_outputPassword);
        ASSERT_EQ(reader.LoadFromPath(job.m_output), S_OK);
        int verified = -1;
        ASSERT_EQ(reader.VerifyFile(nullptr, &verified), S_OK);
        EXPECT_EQ(verified, RecVerifyIntact);
        EXPECT_EQ(reader.GetSourceKind(), SourceRfl2);
        ExpectPicturesOfTheRange(ReadAllFrames(job.m_output, row.m_outputPassword), false);

        ASSERT_FALSE(m_calls.empty());
        EXPECT_EQ(m_calls.front().m_current, static_cast<uint64_t>(job.m_start));
        EXPECT_EQ(m_calls.back().m_current, static_cast<uint64_t>(job.m_end));
        std::filesystem::remove(job.m_output);
    }
}

TEST_F(RcvExtractTest, MatroskaFragmentsAreSignedReadableAndProtectable)
{
    SSigningMaterial signer;
    ASSERT_TRUE(m_fixtures.MakeSigner("extract", signer));
    const std::string certificateFile = m_dir.File("extract_cert.pem");
    struct Row
    {
        const char* m_name;
        std::string m_input;
        const char* m_outputPassword;
    } rows[] = {
        {"Matroska", m_fixtures.Matroska("plain"), nullptr},
        {"Matroska protected anew", m_fixtures.Matroska("plain2"), "mkv-out"},
        {"simple EBML", m_fixtures.SimpleEbml("simple", L"Loop export"), nullptr},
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
        job.m_passPhrase = [&asked](std::string* phrase)
        {
            ++asked;
            phrase->clear();
            return true;
        };
        ASSERT_EQ(Run(job), RcvExtractOk);
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(FilesIn(m_outDir).size(), 1u);

        CMKVFileVerifier verifier;
        ASSERT_TRUE(verifier.OpenFile(job.m_output));
        EXPECT_EQ(verifier.Verify(), VerifyFileVerified);
        EXPECT_EQ(verifier.GetVerdict(certificateFile), SAuditVerification::SignatureValidSignerTrusted);
        XAuditTrail trail;
        ASSERT_TRUE(trail.Parse(verifier.GetAuditTrail().c_str())) << verifier.GetAuditTrail();
        ASSERT_GE(trail.m_data.m_actions.Count(), 1u);
        EXPECT_NE(verifier.GetAuditTrail().find("Extract"), std::string::npos);

        HRESULT load = S_OK;
        const std::vector<ReadFrame> clear = ReadAllFrames(job.m_output, nullptr, &load);
        EXPECT_EQ(load, row.m_outputPassword ? E_ACCESSDENIED : S_OK);
        const std::vector<ReadFrame> frames = ReadAllFrames(job.m_output, row.m_outputPassword);
        ExpectPicturesOfTheRange(frames, true);
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames.front().m_time, kTestStart + kKeyBefore * kTestPeriod);
        if (!row.m_outputPassword)
        {
            int status = 0;
            const std::string count =
                RunCommand("ffprobe -v quiet -select_streams v:0 -count_packets -show_entries "
                           "stream=nb_read_packets,width,height -of csv=p=0 '" +
                               job.m_output + "'",
                           &status);
            EXPECT_EQ(status, 0);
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
    ASSERT_EQ(RunCommand("ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=25 -frames:v 25 '" + mp4 +
                         "' && echo ok"),
              "ok\n");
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
        if (row.m_certificate)
        {
            job.m_certificatePem = row.m_certificate;
            job.m_keyPem = row.m_certificate;
        }
        m_stopAfter = row.m_stopAfter;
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
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit = {4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        CMFCRecordings registry;
        CRcvPasswordStore passwords;
        _exit(RcvExtractFragment(registry, passwords, job, nullptr));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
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
    const std::string planted = job.m_output + ".tmp-" + std::to_string(getpid());
    ASSERT_EQ(symlink(victim.c_str(), planted.c_str()), 0);

    ASSERT_EQ(Run(job), RcvExtractOk);
    EXPECT_EQ(ReadFileText(victim), "keep me");
    EXPECT_TRUE(std::filesystem::is_symlink(planted));
    EXPECT_EQ(FilesIn(m_outDir).size(), 2u) << "the output and the planted link, no partial file";
    struct stat st = {};
    ASSERT_EQ(stat(job.m_output.c_str(), &st), 0);
    const mode_t mask = umask(022);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << "a fragment gets the permissions of a new file";
}
