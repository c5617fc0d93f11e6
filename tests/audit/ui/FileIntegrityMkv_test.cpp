// The integrity check of Matroska recordings signed by the recording
// writer: intact, tampered and unsigned, with a trusted and an untrusted
// signer. (Its own program: the Matroska fixtures and the ".rec" fixtures
// each define ReadFileBytes.)
#include "audit/ui/FileIntegrityCheck.h"

#include "tests/media/MatroskaTestUtil.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <future>
#include <gtest/gtest.h>

namespace
{

class Host : public IntegrityCheckHost
{
public:
    void OnCheckProgress(int) override {}
    void OnPasswordNeeded(const std::string&) override { ++questions; }
    void OnCheckFinished() override { finished.set_value(); }
    int questions = 0;
    std::promise<void> finished;
};

} // namespace

TEST(IntegrityCheckMkv, SignedAndTamperedRecordings)
{
    QB_REQUIRE_TOOLS("ffmpeg", "openssl");
    TempDir dir;
    const std::vector<Bytes> pictures = MakeJpegPictures(dir.Path(), 30);
    ASSERT_EQ(pictures.size(), 30u);
    SSigningMaterial signer, stranger;
    CSigningSettings signerFiles, strangerFiles;
    ASSERT_TRUE(MakeSigner(dir.Path(), "signer", signer, &signerFiles));
    ASSERT_TRUE(MakeSigner(dir.Path(), "stranger", stranger, &strangerFiles));

    const std::string intact = dir.File("intact.mkv");
    ASSERT_EQ(WriteTestRecording(intact, pictures, &signer, "<audit_trail/>"), 0);
    const std::string other = dir.File("other.mkv");
    ASSERT_EQ(WriteTestRecording(other, pictures, &stranger, "<audit_trail/>"), 0);
    const std::string unsignedFile = dir.File("unsigned.mkv");
    ASSERT_EQ(WriteTestRecording(unsignedFile, pictures), 0);
    // A byte of the middle picture changed: its JPEG start marker is found
    // in the file and a byte behind it flipped.
    Bytes bytes = ReadFileBytes(intact);
    const Bytes& middle = pictures[15];
    const size_t at = FindBytes(bytes, Bytes(middle.begin(), middle.begin() + 64));
    ASSERT_NE(at, std::string::npos);
    bytes[at + middle.size() / 2] ^= 0x01;
    const std::string tampered = dir.File("tampered.mkv");
    WriteFileBytes(tampered, bytes);

    using V = CFileIntegrityCheck::Verdict;
    struct Case
    {
        const char* name;
        std::string path;
        bool success;
        bool trusted;
        V verdict;
    };
    const Case cases[] = {
        {"signed by the trusted signer", intact, true, true, V::Intact},
        {"signed by a stranger", other, true, false, V::Intact},
        {"a picture changed", tampered, false, false, V::Modified},
        {"not signed", unsignedFile, false, false, V::CannotBeChecked},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Host host;
        CFileIntegrityCheck check(c.path, "", host);
        check.SetTrustedLocation(signerFiles.certificateFile);
        check.Start();
        host.finished.get_future().wait();
        check.Stop();
        EXPECT_EQ(check.Succeeded(), c.success) << CFileIntegrityCheck::StageName(check.GetStage());
        EXPECT_EQ(check.SignerTrusted(), c.trusted);
        EXPECT_EQ(check.GetVerdict(), c.verdict) << CFileIntegrityCheck::StageName(check.GetStage());
        if (c.success)
            EXPECT_STREQ(CFileIntegrityCheck::StageName(check.GetStage()), "aCompleted");
        EXPECT_EQ(host.questions, 0);
    }
}
