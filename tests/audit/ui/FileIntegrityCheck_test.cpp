// The integrity check over snapshots signed here, ".rec" images from the
// image writer and their damaged copies, run on its own worker as the
// dialog runs it, with a host that stands in for the window.
#include "audit/ui/FileIntegrityCheck.h"
#include "audit/ui/CFileIntegrityCheckDlg.h"

#include "audit/XAuditTrail.h"
#include "audit/JpegTrail.h"
#include "tests/audit/AuditFixtures.h"
#include "tests/media/RecTestUtil.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <atomic>
#include <functional>
#include <future>
#include <gtest/gtest.h>

namespace
{

// Answers the password question through `answer` (on the worker) and
// tells when the check has ended.
class TestHost : public IntegrityCheckHost
{
public:
    void OnCheckProgress(int percent) override { lastPercent = percent; }
    void OnPasswordNeeded(const std::string& fileName) override
    {
        // The count and the name are written before the promise is set, so a test that has waited
        // on `asked` can read them from its own thread.
        ++questions;
        askedName = fileName;
        // A promise can be set only once, so one host serves one check with at most one question;
        // a second would throw here.
        asked.set_value();
        // The answer is given from inside this callback, so the check must accept AnswerPassword
        // before OnPasswordNeeded has returned.
        if (answer)
            answer();
    }
    void OnCheckFinished() override { finished.set_value(); }

    // Atomic because the worker writes it while the test thread may be running; -1 means that no
    // progress has been reported.
    std::atomic<int> lastPercent{-1};
    int questions = 0;
    std::string askedName;
    std::function<void()> answer;
    std::promise<void> asked;
    std::promise<void> finished;
};

// A snapshot of the results, taken once the worker has ended. The defaults describe a check that
// never ran, and RunCheck fills the fields in the order of their declaration.
struct Outcome
{
    bool success = false;
    int stage = -1;
    int questions = 0;
    bool trusted = false;
    CFileIntegrityCheck::Verdict verdict = CFileIntegrityCheck::Verdict::NotChecked;
};

// Runs one check from start to end and blocks until the worker reports that it has finished.
// Without `answer`, a password question is counted but gets no reply, so that form is for files
// that should not ask.
Outcome RunCheck(const std::string& path, const std::string& password,
                 std::function<void(CFileIntegrityCheck&)> answer = nullptr)
{
    // Declared before the check, so it is destroyed after it and the worker's callbacks have a
    // live host throughout.
    TestHost host;
    CFileIntegrityCheck check(path, password, host);
    check.SetTrustedLocation(AuditKeys().caCert);
    // Both lambdas hold references to locals of this function, which stay valid because the
    // function leaves only after Stop.
    if (answer)
        host.answer = [&] { answer(check); };
    check.Start();
    // The wait comes before Stop, since Stop requests a cancel and could otherwise cut the check
    // short.
    host.finished.get_future().wait();
    check.Stop();
    return {check.Succeeded(), check.GetStage(), host.questions, check.SignerTrusted(), check.GetVerdict()};
}

class IntegrityCheckTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Comes first because the keys and the picture below are made for tests that depend on
        // these tools.
        QB_REQUIRE_TOOLS("ffmpeg", "openssl");
        ASSERT_TRUE(AuditKeys().ok);
        // One picture is shared by the snapshots of a test, so they differ in their trail and
        // signature, not in the image they start from.
        m_picture = MakeJpeg(m_dir, 96, 64);
        ASSERT_FALSE(m_picture.empty());
    }

    // Builds a snapshot in a fixed order: the bare picture goes to disk, SignFile works on that
    // file, the checksum is updated, and the finished trail is written into the same file. With
    // `intruder` the steps are the same and only the certificate and key differ, which gives a
    // consistent file from an untrusted signer.
    std::string SignedSnapshot(const std::string& name, bool intruder = false)
    {
        const std::string path = m_dir.File(name);
        WriteBytes(path, m_picture);
        const SAuditKeys& keys = AuditKeys();
        XAuditTrail doc;
        doc.m_data.m_file.m_fileName.SetValueUtf8(name);
        XAuditAction* action = doc.m_data.m_actions.AddItem();
        action->m_actionType.SetValue(XActionType::Snapshot);
        action->m_user.m_name.SetValue(L"operator");
        const bool signedOk = intruder ? doc.SignFile(path, true, keys.intruderCertPem, keys.intruderKeyPem, TestPassPhrase, 0)
                                       : doc.SignFile(path, true, keys.signerCertPem, keys.signerKeyPem,
                                                      TestPassPhrase, 0);
        // Non-fatal here and in RecImage because the fatal gtest checks work only in functions
        // that return void.
        EXPECT_TRUE(signedOk);
        // Must follow the last change to the trail; a field set after it would no longer agree
        // with the checksum that is written.
        doc.UpdateChecksum(false);
        EXPECT_TRUE(doc.WriteToFile(path));
        return path;
    }

    // Encodes a short stream and wraps it into a ".rec" image. The password is set only when the
    // image is bound to it, so an unbound image should be checked without a question.
    std::string RecImage(const std::string& name, bool passwordBound)
    {
        EncodedStream stream;
        EXPECT_TRUE(EncodeStream(m_dir.Path(), "mpeg4", "m4v", 30, 12, stream));
        RecImageSpec spec;
        spec.m_options.m_generation = 2;
        spec.m_options.m_payloadKiB = 8;
        spec.m_options.m_name = "Gate";
        spec.m_options.m_passwordDigest = passwordBound;
        if (passwordBound)
            spec.m_options.m_password = "secret";
        spec.m_compression = 6;
        spec.m_bitRate = 1500000;
        const std::string path = m_dir.File(name);
        EXPECT_TRUE(WriteRecImage(path, spec, stream));
        return path;
    }

    // Changes a copy under a new name and leaves the source alone, so one intact file can serve
    // several kinds of damage.
    std::string Damaged(const std::string& source, const std::string& name, std::function<void(std::vector<uint8_t>&)> change)
    {
        std::vector<uint8_t> bytes = ReadBytes(source);
        change(bytes);
        const std::string path = m_dir.File(name);
        WriteBytes(path, bytes);
        return path;
    }

    TempDir m_dir;
    std::vector<uint8_t> m_picture;
};

} // namespace

TEST_F(IntegrityCheckTest, VerdictsOfSnapshotsAndRecImages)
{
    const std::string snapshot = SignedSnapshot("snap.jpg");
    std::vector<uint8_t> signedBytes = ReadBytes(snapshot);
    SJpegTrailPlace place;
    ASSERT_TRUE(LocateJpegTrail(signedBytes.data(), signedBytes.size(), "audit_trail", place));
    // Starts at the trail segment, so `userAt` counts from there and needs segmentOffset added to
    // become a position in the file.
    const std::string trailText(signedBytes.begin() + place.segmentOffset, signedBytes.end());
    const size_t userAt = trailText.find("operator");
    ASSERT_NE(userAt, std::string::npos);

    // Half of the segment offset lies before the trail, so the picture changes and the trail does
    // not. Flipping a bit with XOR changes the byte whatever its value was.
    const std::string editedPicture =
        Damaged(snapshot, "picture.jpg", [&](auto& b) { b[place.segmentOffset / 2] ^= 0x01; });
    // Swaps one letter of the user name for its capital, so the length and layout of the trail
    // stay the same and only its content differs.
    const std::string editedTrail = Damaged(snapshot, "trail.jpg", [&](auto& b) { b[place.segmentOffset + userAt] = 'O'; });
    const std::string otherKey = SignedSnapshot("other.jpg", true);
    const std::string noTrail = m_dir.File("plain.jpg");
    WriteBytes(noTrail, m_picture);
    const std::string capitals = SignedSnapshot("SNAP2.JPG");
    const std::string rec = RecImage("intact.rec", false);
    // Flips the lowest bit of the byte at offset 677, which leaves the size of the image as it
    // was.
    const std::string recChanged = Damaged(rec, "changed.rec", [](auto& b) { b[541 + 36 + 100] ^= 0x01; });
    // Shortens the image by its last 36 bytes. Nothing that remains is altered, and the expected
    // verdict is CannotBeChecked, not Modified.
    const std::string recCut = Damaged(rec, "cut.rec", [](auto& b) { b.resize(b.size() - 36); });
    const std::string garbage = m_dir.File("garbage.bin");
    WriteBytes(garbage, std::vector<uint8_t>(4096, 0x5A));

    // Sealed, but the picture carries no signature: the trail of a
    // snapshot taken without a signing key.
    const std::string unsignedSnapshot = m_dir.File("unsigned.jpg");
    {
        WriteBytes(unsignedSnapshot, m_picture);
        XAuditTrail doc;
        doc.m_data.m_file.m_fileName.SetValue(L"unsigned.jpg");
        doc.m_data.m_videoChecksum.SetValue(std::wstring());
        doc.m_data.m_signerCertificate.SetValue(std::wstring());
        // The trail gets its checksum although SignFile was never called, which is what sets this
        // file apart from the one with no trail at all.
        doc.UpdateChecksum(false);
        ASSERT_TRUE(doc.WriteToFile(unsignedSnapshot));
    }

    using V = CFileIntegrityCheck::Verdict;
    struct Case
    {
        const char* name;
        std::string path;
        bool success;
        const char* stage;
        bool trusted; // valid and its signer trusted (a ".rec" image has none)
        V verdict;
    };
    // Stage, success, trust and verdict are separate results. The changed and the cut ".rec" image
    // both stop at aFinalSignatureFailure yet get different verdicts, so a verdict can't be worked
    // out from the stage. The snapshot signed with the other key succeeds as Intact while its
    // signer is not trusted.
    const Case cases[] = {
        {"intact signed snapshot", snapshot, true, "aFinalSignatureOK", true, V::Intact},
        {"edited picture", editedPicture, false, "aLastVideoSignatureFailure", false, V::Modified},
        {"edited trail", editedTrail, false, "aFinalSignatureFailure", false, V::Modified},
        // Consistent in itself, but signed by a key nobody trusts.
        {"re-signed with another key", otherKey, true, "aFinalSignatureOK", false, V::Intact},
        {"snapshot without trail", noTrail, false, "aInvalidSource", false, V::CannotBeChecked},
        {"snapshot with an unsigned trail", unsignedSnapshot, false, "aInvalidSource", false, V::CannotBeChecked},
        {"extension in capitals", capitals, true, "aFinalSignatureOK", true, V::Intact},
        {"intact rec image", rec, true, "aCompleted", true, V::Intact},
        {"rec image with a changed byte", recChanged, false, "aFinalSignatureFailure", false, V::Modified},
        {"rec image without trailer", recCut, false, "aFinalSignatureFailure", false, V::CannotBeChecked},
        {"neither Matroska nor rec", garbage, false, "aInvalidSource", false, V::CannotBeChecked},
        {"missing file", m_dir.File("none.mkv"), false, "aInvalidSource", false, V::CannotBeChecked},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Outcome outcome = RunCheck(c.path, "");
        EXPECT_EQ(outcome.success, c.success);
        EXPECT_STREQ(CFileIntegrityCheck::StageName(outcome.stage), c.stage);
        // No password is passed in and none of these files is bound to one, so a question would be
        // an error in itself.
        EXPECT_EQ(outcome.questions, 0);
        EXPECT_EQ(outcome.trusted, c.trusted);
        EXPECT_EQ(outcome.verdict, c.verdict);
    }
}

// The verdicts the operator reads: a changed file and one that carries
// nothing to check both fail, and the first line tells which it is; the
// message still ends with the last stage reached.
TEST(IntegrityVerdict, ThreeForms)
{
    using V = CFileIntegrityCheck::Verdict;
    // Stands in for the translation and returns the text unchanged, so the expected strings are
    // the untranslated ones.
    auto same = [](const std::string& t) { return t; };
    // The stage number shows up only in failure texts. After a success, only the trust flag
    // changes the wording.
    EXPECT_EQ(CFileIntegrityCheckDlg::ResultText(true, 17, same, true, V::Intact), "Verification succeeded.");
    EXPECT_EQ(CFileIntegrityCheckDlg::ResultText(true, 17, same, false, V::Intact),
              "Verification succeeded.\nThe file is intact, but its signer is not trusted.");
    EXPECT_EQ(CFileIntegrityCheckDlg::ResultText(false, 8, same, true, V::Modified),
              "MODIFIED: the file was changed after it was sealed or signed. It is not the original.\n\n"
              "Verification failed!\nLast verification stage: aFirstSignatureFailure");
    EXPECT_EQ(CFileIntegrityCheckDlg::ResultText(false, 18, same, true, V::CannotBeChecked),
              "CANNOT BE CHECKED: the file carries no seal or signature that can be checked, so whether it was "
              "changed cannot be told.\n\nVerification failed!\nLast verification stage: aInvalidSource");
    EXPECT_EQ(CFileIntegrityCheckDlg::ResultText(false, 0, same, true, V::NotChecked),
              "The check did not finish: nothing is known about the file.\n\nVerification failed!\n"
              "Last verification stage: aNotReady");
}

TEST_F(IntegrityCheckTest, PasswordQuestionOfAProtectedRecImage)
{
    const std::string bound = RecImage("bound.rec", true);
    struct Case
    {
        const char* name;
        bool ok;
        const char* answer;
        bool success;
        const char* stage;
    };
    // The cancelled row carries the right password, which shows that the flag decides and not the
    // text. An empty password ends like a cancel, at aNotReady, while a wrong one lets the check
    // run on until the final signature fails.
    const Case cases[] = {
        {"right password", true, "secret", true, "aCompleted"},
        {"wrong password", true, "other", false, "aFinalSignatureFailure"},
        {"cancelled", false, "secret", false, "aNotReady"},
        {"empty password", true, "", false, "aNotReady"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Outcome outcome =
            RunCheck(bound, "", [&](CFileIntegrityCheck& check) { check.AnswerPassword(c.ok, c.answer); });
        // Exactly one question even for the wrong password: the check fails and does not ask
        // again.
        EXPECT_EQ(outcome.questions, 1);
        EXPECT_EQ(outcome.success, c.success);
        EXPECT_STREQ(CFileIntegrityCheck::StageName(outcome.stage), c.stage);
    }
    // A known password is used without asking.
    const Outcome known = RunCheck(bound, "secret");
    EXPECT_EQ(known.questions, 0);
    EXPECT_TRUE(known.success);
}

// Cancel while the worker waits for the operator's answer: the stop wakes
// the worker, nothing waits on the window, and the check has no success.
TEST_F(IntegrityCheckTest, CancelDuringThePasswordQuestionEndsTheCheck)
{
    const std::string bound = RecImage("bound.rec", true);
    TestHost host;
    CFileIntegrityCheck check(bound, "", host);
    check.Start();
    // Waits until the question has been put, so that Stop meets a worker in the middle of it. The
    // host has no `answer`, so nothing else would reply.
    host.asked.get_future().wait();
    // Here Stop comes before the wait for the end, the reverse of RunCheck, because the stop is
    // what has to end the check.
    check.Stop();
    host.finished.get_future().wait();
    EXPECT_FALSE(check.Succeeded());
    EXPECT_EQ(check.GetStage(), CFileIntegrityCheck::NotReady);
    // A late answer changes nothing.
    check.AnswerPassword(true, "secret");
    EXPECT_FALSE(check.Succeeded());
}

TEST(IntegrityCheckCallback, AStopMakesTheNextProgressAnswerCancel)
{
    struct Host : IntegrityCheckHost
    {
        void OnCheckProgress(int) override {}
        void OnPasswordNeeded(const std::string&) override {}
        void OnCheckFinished() override {}
    } host;
    // Start is not called, so no worker runs and the test drives OnProgress directly. Stop must
    // therefore also work on a check that was never started.
    CFileIntegrityCheck check("/nonexistent.mkv", "", host);
    EXPECT_EQ(check.OnProgress(10, 9), 0);
    check.Stop();
    EXPECT_EQ(check.OnProgress(10, 9), CFileIntegrityCheck::kCancel);
    // The stage passed to OnProgress is kept, and the cancel does not reset it.
    EXPECT_EQ(check.GetStage(), 9);
}
