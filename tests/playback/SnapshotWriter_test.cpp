// Snapshots written from packed bitmaps, read back by ffprobe, exiftool and
// openssl, with the steps the result reports checked against the file.
#include "playback/SnapshotWriter.h"

#include "audit/CSigningSettings.h"
#include "audit/JpegTrail.h"
#include "audit/XAuditTrail.h"
#include "tests/audit/AuditFixtures.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace
{

// Writes v lowest byte first, the order of bitmap header fields: 64 at offset 4 becomes the bytes
// 64, 0, 0, 0. Nothing checks the range, so b must already hold at + 4 bytes.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A bottom-up 24-bit bitmap: red grows to the right, green downwards.
std::vector<uint8_t> MakeDib(int width, int height)
{
    // Stored rows are padded to a multiple of four bytes: a width of 3 needs 9 bytes and takes 12,
    // a width of 64 needs 192 and takes just that.
    const size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~size_t(3);
    // The zero fill matters: the header fields not set below, compression at 16 and used colours
    // at 32 among them, stay 0, which means uncompressed and no colour table.
    std::vector<uint8_t> b(40 + stride * height, 0);
    Put32(b, 0, 40);
    Put32(b, 4, width);
    Put32(b, 8, height);
    // Planes and bits per pixel are 16-bit fields, but their values fit the low byte, so one byte
    // each is enough.
    b[12] = 1;
    b[14] = 24;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            // The top row is stored last: with a height of 48, y = 0 goes to stored row 47 and y =
            // 47 directly behind the 40-byte header.
            uint8_t* p = &b[40 + stride * (height - 1 - y) + 3 * x];
            // The bytes of a pixel are blue, green, red. Blue is constant, and the ramps stop
            // short of 255: at a height of 48 the last row gets 47 * 255 / 48 = 249.
            p[0] = 40;
            p[1] = static_cast<uint8_t>(y * 255 / height);
            p[2] = static_cast<uint8_t>(x * 255 / width);
        }
    return b;
}

class SnapshotWriterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QB_REQUIRE_TOOLS("ffprobe", "exiftool", "openssl");
        const SAuditKeys& keys = AuditKeys();
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without
        // keys.
        ASSERT_TRUE(keys.ok);
        m_signing.certificateFile = keys.signerCert;
        m_signing.privateKeyFile = keys.signerKey;
        m_signing.passPhraseFile = m_dir.File("phrase.txt");
        // The phrase ends in a newline, as a text file would, so the signed cases also expect the
        // line end not to count as part of the phrase.
        WriteFileText(m_signing.passPhraseFile, std::string(kPassPhrase) + "\n");
        // The signer's certificate is judged against this CA certificate, which is what the
        // trusted verdict further down rests on.
        m_signing.trustedCertificates = keys.caCert;
    }

    static void FillTrail(XAuditTrail& trail)
    {
        trail.m_data.m_file.m_fileName.SetValue(L"shot.jpg");
        XAuditAction* action = trail.m_data.m_actions.AddItem();
        action->m_actionType.SetValue(XActionType::Snapshot);
        // EveryFlippedByteFailsBothChecks searches the written trail for this name to find a byte
        // to change, so the two must stay the same.
        action->m_user.m_name.SetValue(L"operator");
    }

    TempDir m_dir;
    CSigningSettings m_signing;
};

} // namespace

// The second argument is the header's count of used colours. At 8 bits or fewer, 0 stands for the
// full table of 2 to the power of the bits, and another count is taken as it is.
TEST(SnapshotDib, ColourTableEntries)
{
    EXPECT_EQ(DibColourTableEntries(8, 0), 256u);
    EXPECT_EQ(DibColourTableEntries(4, 0), 16u);
    EXPECT_EQ(DibColourTableEntries(8, 12), 12u);
    EXPECT_EQ(DibColourTableEntries(24, 0), 0u);
    EXPECT_EQ(DibColourTableEntries(32, 0), 0u);
}

TEST(SnapshotDib, PalettedAndDamagedBitmaps)
{
    // 8 bits, used colours 0: 256 table entries before the pixels.
    std::vector<uint8_t> b(40 + 256 * 4 + 4 * 2, 0);
    // The picture is 3 x 2, so each row of 3 index bytes is padded to 4, and the buffer is exactly
    // 40 + 1024 + 8 = 1072 bytes long.
    Put32(b, 0, 40);
    Put32(b, 4, 3);
    Put32(b, 8, 2);
    b[14] = 8;
    b[40 + 4 * 7 + 2] = 200; // entry 7: red 200
    b[40 + 1024 + 4 + 1] = 7; // second stored row (the top one), x = 1
    QImage image = ImageFromPackedDib(b.data(), b.size());
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.pixel(1, 0), qRgb(200, 0, 0));
    // The first stored row holds only index 0, whose table entry is black. With the red pixel
    // above it, this shows that the rows were turned over.
    EXPECT_EQ(image.pixel(1, 1), qRgb(0, 0, 0));
    // One byte short of the size the header calls for is enough for a null image.
    EXPECT_TRUE(ImageFromPackedDib(b.data(), b.size() - 1).isNull());
    // The full size is passed again, so only the compression field can be the reason for the
    // refusal.
    Put32(b, 16, 1); // compressed
    EXPECT_TRUE(ImageFromPackedDib(b.data(), b.size()).isNull());
}

TEST_F(SnapshotWriterTest, SignedSnapshotIsReadBackByTheTools)
{
    const std::vector<uint8_t> dib = MakeDib(64, 48);
    const std::string path = m_dir.File("shot.jpg");
    XAuditTrail trail;
    FillTrail(trail);
    // The trail is passed by pointer and used again below: its text is compared with the file's
    // and its signature field is decoded, so it must be the same object that was written.
    const SSnapshotResult result = WriteSnapshot(dib.data(), dib.size(), path, &trail, m_signing);
    EXPECT_TRUE(result.IsSigned()) << result.problem;
    EXPECT_TRUE(result.problem.empty());

    EXPECT_EQ(RunCommand("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height "
                         "-of csv=p=0 '" + path + "'"),
              "mjpeg,64,48\n");
    // The trail is the comment behind the picture data, as written and
    // sealed (exiftool finds it only when asked for embedded data).
    const std::string comment = RunCommand("exiftool -ee -a -b -Comment '" + path + "'");
    EXPECT_NE(comment.find(trail.ToUtf8Document()), std::string::npos) << comment;
    EXPECT_NE(comment.find("<audit_checksum>"), std::string::npos);

    // The signature covers the picture bytes without the trail segment.
    std::vector<uint8_t> bytes = ReadBytes(path);
    SJpegTrailPlace place;
    ASSERT_TRUE(LocateJpegTrail(bytes.data(), bytes.size(), "audit_trail", place));
    bytes.erase(bytes.begin() + place.segmentOffset, bytes.begin() + place.segmentOffset + place.segmentSize);
    WriteBytes(m_dir.File("picture.jpg"), bytes);
    std::vector<uint8_t> signature(600);
    // The size argument is still 600 while decoding runs; only afterwards is the buffer cut to the
    // number of bytes returned, so the file for openssl has no trailing zeros.
    signature.resize(Base64Decode(trail.m_data.m_videoChecksum.GetValueUtf8(), signature.data(), signature.size()));
    WriteBytes(m_dir.File("sig.bin"), signature);
    int status = -1;
    // The digest named here must match the one used for signing: md5-sha1 is the MD5 and the SHA-1
    // of the data joined, 36 bytes in all.
    const std::string out = RunCommand("openssl dgst -md5-sha1 -verify '" + AuditKeys().signerPub + "' -signature '" +
                                           m_dir.File("sig.bin") + "' '" + m_dir.File("picture.jpg") + "' 2>&1",
                                       &status);
    EXPECT_EQ(status, 0) << out;

    SAuditVerification verification;
    // A fresh object makes the check depend on the file alone, not on what writing left in the
    // first trail.
    XAuditTrail check;
    EXPECT_EQ(check.VerifyFile(path, m_signing.TrustedLocation(), verification), XAuditTrail::VerifyOk);
    EXPECT_EQ(verification.GetVerdict(), SAuditVerification::SignatureValidSignerTrusted);
}

// A snapshot is never reported as signed unless every step was done.
TEST_F(SnapshotWriterTest, WhatWasDoneIsWhatIsReported)
{
    struct Case
    {
        const char* name;
        bool withTrail;
        const char* spoil; // which setting to point at a missing file, or ""
        const char* phrase;
        bool saved;
        bool signedPicture;
        const char* problem; // part of the message, "" for none
    };
    const Case cases[] = {
        {"no trail", false, "", kPassPhrase, true, false, ""},
        {"signed", true, "", kPassPhrase, true, true, ""},
        {"key missing", true, "key", kPassPhrase, true, false, "signing key"},
        {"certificate missing", true, "certificate", kPassPhrase, true, false, "signing certificate"},
        {"pass phrase missing", true, "phrase", kPassPhrase, true, false, "pass phrase"},
        {"wrong pass phrase", true, "", "not the phrase", true, false, "wrong pass phrase"},
    };
    const std::vector<uint8_t> dib = MakeDib(32, 16);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case spoils its own copy, so a missing file does not carry over into the next one.
        CSigningSettings signing = m_signing;
        const std::string spoilt = m_dir.File("missing.pem");
        if (std::string(c.spoil) == "key")
            signing.privateKeyFile = spoilt;
        else if (std::string(c.spoil) == "certificate")
            signing.certificateFile = spoilt;
        else if (std::string(c.spoil) == "phrase")
            signing.passPhraseFile = spoilt;
        // The phrase file is shared by the cases and therefore written anew for each. When the
        // phrase itself is the spoilt setting nothing is written, since that would create the file
        // that has to be missing.
        signing.passPhraseFile == spoilt ? void() : WriteFileText(signing.passPhraseFile, std::string(c.phrase) + "\n");

        const std::string path = m_dir.File(std::string(c.name) + ".jpg");
        XAuditTrail trail;
        FillTrail(trail);
        const SSnapshotResult result = WriteSnapshot(dib.data(), dib.size(), path, c.withTrail ? &trail : nullptr, signing);
        EXPECT_EQ(result.saved, c.saved);
        EXPECT_EQ(result.signedPicture, c.signedPicture);
        EXPECT_EQ(result.IsSigned(), c.signedPicture);
        // Finding an empty string succeeds in any text, so for cases without a message this line
        // proves nothing; the next one demands that their problem is empty.
        EXPECT_NE(result.problem.find(c.problem), std::string::npos) << result.problem;
        EXPECT_EQ(result.problem.empty(), std::string(c.problem).empty()) << result.problem;
        // Signed or not, a snapshot that was given a trail carries it: who,
        // when and from what stay on record, with empty signature fields.
        EXPECT_EQ(RunCommand("exiftool -ee -a -b -Comment '" + path + "'").find("<audit_trail>") != std::string::npos,
                  c.withTrail);
        EXPECT_EQ(result.HasTrail(), c.withTrail);
        if (c.withTrail)
        {
            EXPECT_EQ(CheckSnapshotIndependently(path, m_dir), c.signedPicture ? "intact" : "unsigned");
            SAuditVerification verification;
            XAuditTrail check;
            EXPECT_EQ(check.VerifyFile(path, m_signing.TrustedLocation(), verification),
                      c.signedPicture ? XAuditTrail::VerifyOk : XAuditTrail::VerifyNoCertificate);
        }
    }
}

// A signed snapshot passes the program's check and one written here from
// the file's description with openssl; one byte changed in the picture, in
// the trail or in the signature fails both.
TEST_F(SnapshotWriterTest, EveryFlippedByteFailsBothChecks)
{
    const std::vector<uint8_t> dib = MakeDib(80, 60);
    const std::string path = m_dir.File("evidence.jpg");
    XAuditTrail trail;
    FillTrail(trail);
    ASSERT_TRUE(WriteSnapshot(dib.data(), dib.size(), path, &trail, m_signing).IsSigned());
    ASSERT_EQ(CheckSnapshotIndependently(path, m_dir), "intact");
    const std::vector<uint8_t> good = ReadBytes(path);
    SJpegTrailPlace place;
    ASSERT_TRUE(LocateJpegTrail(good.data(), good.size(), "audit_trail", place));
    // Positions found in this text count from the start of the trail segment, which is why the
    // table below adds segmentOffset to them.
    const std::string text(good.begin() + place.segmentOffset, good.begin() + place.segmentOffset + place.segmentSize);
    const size_t user = text.find("operator");
    // The tag is 16 characters long, so 40 lands 24 characters behind it, inside the base64 value.
    const size_t signature = text.find("<video_checksum>") + 40;
    ASSERT_NE(user, std::string::npos);

    struct Case
    {
        const char* name;
        size_t at;
        uint8_t mask;
        const char* independent;
    };
    // The offset picks the part that is hit. Half of segmentOffset lies in the picture ahead of
    // the trail; byte 1 turns from 0xD8 to 0xDA; 0x20 makes "operator" into "Operator". Changes
    // inside the trail are expected to break its seal, those outside it the signature.
    const Case cases[] = {
        {"picture data", static_cast<size_t>(place.segmentOffset) / 2, 0x01, "signature mismatch"},
        {"start of image", 1, 0x02, "signature mismatch"},
        {"trail text", static_cast<size_t>(place.segmentOffset) + user, 0x20, "seal mismatch"},
        // Still base64: 'A' and 'C' differ in one bit.
        {"signature", static_cast<size_t>(place.segmentOffset) + signature, 0x00, "seal mismatch"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = good;
        // A mask of 0 would change nothing, so it marks the case that swaps a letter instead: 'A'
        // becomes 'C' and everything else becomes 'A', which always differs from what was there.
        if (c.mask == 0)
            bytes[c.at] = bytes[c.at] == 'A' ? 'C' : 'A';
        else
            bytes[c.at] ^= c.mask;
        const std::string flipped = m_dir.File(std::string(c.name) + ".jpg");
        WriteBytes(flipped, bytes);
        EXPECT_EQ(CheckSnapshotIndependently(flipped, m_dir), c.independent);
        SAuditVerification verification;
        XAuditTrail check;
        EXPECT_NE(check.VerifyFile(flipped, m_signing.TrustedLocation(), verification), XAuditTrail::VerifyOk);
    }

    // The signature changed and the trail sealed again over it: only the
    // signature check can tell, and both do.
    XAuditTrail resealed;
    ASSERT_TRUE(resealed.ReadFromFile(path));
    std::string forged = resealed.m_data.m_videoChecksum.GetValueUtf8();
    // Characters 8 to 11 of base64 decode to bytes 6 to 8, so the signature keeps its length and
    // is wrong only there.
    forged[10] = forged[10] == 'A' ? 'C' : 'A';
    resealed.m_data.m_videoChecksum.SetValueUtf8(forged);
    // Without a new seal the file would already fail as "seal mismatch" and the signature check
    // would not be put to the test.
    resealed.UpdateChecksum(false);
    const std::string reforged = m_dir.File("resealed.jpg");
    // The untouched snapshot is laid down first, so that the changed trail is written to a file
    // that already has the signed picture.
    WriteBytes(reforged, good);
    ASSERT_TRUE(resealed.WriteToFile(reforged));
    EXPECT_EQ(CheckSnapshotIndependently(reforged, m_dir), "signature mismatch");
    SAuditVerification verification;
    XAuditTrail check;
    EXPECT_EQ(check.VerifyFile(reforged, m_signing.TrustedLocation(), verification), XAuditTrail::VerifyBadSignature);
}

TEST_F(SnapshotWriterTest, ABitmapThatCannotBeReadWritesNothing)
{
    std::vector<uint8_t> dib = MakeDib(8, 8);
    // An 8 x 8 bitmap takes 40 + 24 * 8 = 232 bytes. Cut to 60, it keeps a whole header that
    // promises 192 bytes of pixels, with 20 of them present.
    dib.resize(60);
    const std::string path = m_dir.File("broken.jpg");
    const SSnapshotResult result = WriteSnapshot(dib.data(), dib.size(), path, nullptr, m_signing);
    EXPECT_FALSE(result.saved);
    EXPECT_FALSE(result.problem.empty());
    EXPECT_FALSE(std::filesystem::exists(path));
}
