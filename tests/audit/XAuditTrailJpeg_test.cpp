// Signed snapshots end to end: ffmpeg pictures, openssl keys, the trail
// written, read back, seen by exiftool and verified.
#include "audit/CSigningSettings.h"
#include "audit/JpegTrail.h"
#include "audit/XAuditTrail.h"

#include "tests/audit/AuditFixtures.h"
#include "tests/support/Oracle.h"
#include "tests/support/TestLogger.h"

#include <arpa/inet.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Gives each test its own picture at m_path in a temporary directory and keeps the unsigned bytes
// in m_picture. The tests sign or damage the file or a copy, then compare with m_picture to see
// what changed.
class AuditJpegTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(AuditKeys().ok) << "openssl could not make the test keys";
        m_picture = MakeJpeg(m_dir, 160, 120);
        ASSERT_FALSE(m_picture.empty()) << "ffmpeg could not make a picture";
        m_path = m_dir.File("snapshot.jpg");
        WriteBytes(m_path, m_picture);
    }

    // A document as the snapshot road fills it.
    static void Fill(XAuditTrail& doc, const wchar_t* fileName = L"snapshot.jpg")
    {
        XAuditFile& file = doc.m_data.m_file;
        SGuid guid;
        XGuid::ParseGuid("{0123abcd-4567-89ef-0011-223344556677}", guid);
        file.m_fileGuid.SetValue(guid);
        file.m_fileName.SetValue(fileName);
        file.m_host.m_name.SetValue(L"STATION");
        file.m_host.m_user.SetValue(L"operator");
        // inet_addr returns the address in network byte order, 192 being the first byte in memory.
        file.m_host.m_ip.SetValue(inet_addr("192.168.1.5"));
        file.m_cameras.AddItem()->m_name.SetValue(L"Camera 1");
        file.m_videoInfo.m_videoCreated.SetValue(1234567890);
        file.m_videoInfo.m_videoBegin.SetValue(1234567890);
        file.m_videoInfo.m_materialEnd.SetValue(1234567990);
        file.m_videoInfo.m_user.m_name.SetValue(L"Guard");
        XAuditAction* action = doc.m_data.m_actions.AddItem();
        action->m_actionType.SetValue(XActionType::Snapshot);
        action->m_actionTime.SetValue(1700000000);
        action->m_user.m_name.SetValue(L"operator");
        action->m_host.FillLocal();
    }

    // The snapshot road: sign with cut, seal, write.
    bool SignSealWrite(const std::string& path, const std::string& cert, const std::string& key)
    {
        // The order matters. SignFile puts the signature and certificate into the document,
        // UpdateChecksum seals the text that now holds them, and only then is the trail inserted.
        // Sealing first would leave a seal that does not match. When signing fails the trail is
        // not written.
        XAuditTrail doc;
        Fill(doc);
        if (!doc.SignFile(path, true, cert, key, TestPassPhrase, 0))
            return false;
        doc.UpdateChecksum(false);
        return doc.WriteToFile(path);
    }

    // Reads with a new document, so the result rests on the file alone and not on what the test
    // still holds in memory. The code returned covers seal and signature; whether the signer is
    // trusted shows only in result.
    int Verify(const std::string& path, const std::string& trusted, SAuditVerification& result)
    {
        XAuditTrail doc;
        return doc.VerifyFile(path, trusted, result);
    }

    TempDir m_dir;
    std::vector<uint8_t> m_picture;
    std::string m_path;
};

TEST_F(AuditJpegTest, SignedSnapshotVerifiesAndTheToolsAgree)
{
    const SAuditKeys& keys = AuditKeys();
    ASSERT_TRUE(SignSealWrite(m_path, keys.signerCertPem, keys.signerKeyPem));

    SAuditVerification result;
    EXPECT_EQ(Verify(m_path, keys.caCert, result), XAuditTrail::VerifyOk);
    EXPECT_TRUE(result.sealValid);
    EXPECT_TRUE(result.pictureSignatureValid);
    EXPECT_TRUE(result.signerTrusted) << result.trustError;
    // The signature covers the picture bytes alone; the text around it is guarded by a seal that
    // needs no key, so the trail does not count as signed.
    EXPECT_FALSE(result.trailSigned);
    EXPECT_EQ(result.GetVerdict(), SAuditVerification::SignatureValidSignerTrusted);

    // The signature covers exactly the picture as ffmpeg wrote it.
    XAuditTrail doc;
    ASSERT_TRUE(doc.ReadFromFile(m_path));
    std::vector<uint8_t> signature(600);
    // Base64Decode returns the number of bytes decoded, and cutting the buffer to it keeps the
    // unused rest of the 600 bytes out of sig.bin.
    signature.resize(Base64Decode(doc.m_data.m_videoChecksum.GetValueUtf8(), signature.data(), signature.size()));
    WriteBytes(m_dir.File("sig.bin"), signature);
    WriteBytes(m_dir.File("picture.jpg"), m_picture);
    int status = -1;
    // md5-sha1 is the 36-byte pair of both digests. Status 0 means that openssl, given only the
    // public key, accepts the signature over the untouched ffmpeg output, end marker included.
    std::string out = RunCommand("openssl dgst -md5-sha1 -verify '" + keys.signerPub + "' -signature '" +
                                     m_dir.File("sig.bin") + "' '" + m_dir.File("picture.jpg") + "'",
                                 &status);
    EXPECT_EQ(status, 0) << out;

    // The file grew by the segment: marker, length and text.
    std::vector<uint8_t> written = ReadBytes(m_path);
    std::string text = doc.ToUtf8Document();
    EXPECT_EQ(written.size(), m_picture.size() + text.size() + 4);
    SJpegTrailPlace place;
    ASSERT_TRUE(LocateJpegTrail(written.data(), written.size(), "audit_trail", place));
    // The segment takes the place of the end marker, which moves behind it. For a 5000-byte
    // picture it starts at 4998, its text at 5002, and the last two bytes of the file are the end
    // marker again.
    EXPECT_EQ(place.segmentOffset, static_cast<int64_t>(m_picture.size()) - 2);
    EXPECT_EQ(std::string(written.begin() + place.segmentOffset + 4, written.end() - 2), text);

    // The picture still decodes.
    RunCommand("ffprobe -v error '" + m_path + "'", &status);
    EXPECT_EQ(status, 0);

    // exiftool sees the comment after the picture data only with -ee.
    if (HaveOracle("exiftool"))
    {
        std::string comment = RunCommand("exiftool -ee -b -Comment '" + m_path + "'");
        EXPECT_NE(comment.find("<audit_trail><audit_data>"), std::string::npos) << comment;
        EXPECT_NE(comment.find(doc.m_checksum.GetValueUtf8()), std::string::npos);
    }
}

TEST_F(AuditJpegTest, DefaultTrustIsTheProgramsOwnSigningCertificate)
{
    const SAuditKeys& keys = AuditKeys();
    ASSERT_TRUE(SignSealWrite(m_path, keys.signerCertPem, keys.signerKeyPem));
    CSigningSettings settings;
    settings.certificateFile = keys.signerCert;
    SAuditVerification result;
    EXPECT_EQ(Verify(m_path, settings.TrustedLocation(), result), XAuditTrail::VerifyOk);
    EXPECT_TRUE(result.signerTrusted) << result.trustError;
}

// One kind of damage: tamper edits the bytes of a freshly signed file in memory, and code and
// verdict are what verifying the edited file must give.
struct TamperCase
{
    const char* name;
    void (*tamper)(const std::string& path, std::vector<uint8_t>& bytes);
    int code;
    SAuditVerification::Verdict verdict;
};

// Offset of a byte inside the coded picture data.
size_t PixelByte(const std::vector<uint8_t>& bytes)
{
    // Skips 0xFF, 0x00 and whatever follows an 0xFF, so neither a marker nor a stuffed zero is
    // hit: in 0xFF 0x00 0xA7 the 0xA7 is taken. With at least two bytes given, i - 1 stays in
    // range.
    for (size_t i = bytes.size() / 2; i < bytes.size(); ++i)
        if (bytes[i] != 0xFF && bytes[i] != 0x00 && bytes[i - 1] != 0xFF)
            return i;
    return bytes.size() / 2;
}

// Changes the first occurrence only. Equal lengths keep the segment's length field right, so the
// file still parses and the seal is what fails. A failed ASSERT here leaves this helper but not
// the calling test, with bytes unchanged.
void ReplaceAll(std::vector<uint8_t>& bytes, const std::string& from, const std::string& to)
{
    std::string s(bytes.begin(), bytes.end());
    size_t at = s.find(from);
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(from.size(), to.size());
    s.replace(at, from.size(), to);
    bytes.assign(s.begin(), s.end());
}

// Each row breaks a different check. A flipped picture bit leaves the trail and its seal intact,
// so the signature fails. Changed trail text no longer fits the seal. Losing three bytes takes the
// end marker and the last byte of the trail segment, so the walk finds no complete trail.
const TamperCase kTamperCases[] = {
    {"picture byte", [](const std::string&, std::vector<uint8_t>& b) { b[PixelByte(b)] ^= 0x10; },
     XAuditTrail::VerifyBadSignature, SAuditVerification::Invalid},
    {"trail text without new seal",
     [](const std::string&, std::vector<uint8_t>& b) { ReplaceAll(b, "Camera 1", "Camera 9"); },
     XAuditTrail::VerifyBadSeal, SAuditVerification::Invalid},
    {"truncated file", [](const std::string&, std::vector<uint8_t>& b) { b.erase(b.end() - 3, b.end()); },
     XAuditTrail::VerifyNoTrail, SAuditVerification::Invalid},
};

TEST_F(AuditJpegTest, TamperingIsDetected)
{
    const SAuditKeys& keys = AuditKeys();
    for (const auto& c : kTamperCases)
    {
        SCOPED_TRACE(c.name);
        WriteBytes(m_path, m_picture);
        ASSERT_TRUE(SignSealWrite(m_path, keys.signerCertPem, keys.signerKeyPem));
        std::vector<uint8_t> bytes = ReadBytes(m_path);
        c.tamper(m_path, bytes);
        WriteBytes(m_path, bytes);
        SAuditVerification result;
        EXPECT_EQ(Verify(m_path, keys.caCert, result), c.code);
        EXPECT_EQ(result.GetVerdict(), c.verdict);
        // Trust stays false even though the certificate used for signing is a trusted one: it is
        // not granted to a file that fails verification.
        EXPECT_FALSE(result.signerTrusted);
    }
}

TEST_F(AuditJpegTest, ResealedTrailVerifiesButIsNotClaimedSigned)
{
    const SAuditKeys& keys = AuditKeys();
    ASSERT_TRUE(SignSealWrite(m_path, keys.signerCertPem, keys.signerKeyPem));
    XAuditTrail doc;
    ASSERT_TRUE(doc.ReadFromFile(m_path));
    // The edit leaves the picture and its signature fields alone. Recomputing the seal needs no
    // key, so the seal turns valid again, and trailSigned must stay false to show that the text is
    // not vouched for by the signer.
    doc.m_data.m_file.m_fileName.SetValue(L"edited.jpg");
    doc.UpdateChecksum(false);
    ASSERT_TRUE(doc.WriteToFile(m_path));
    SAuditVerification result;
    EXPECT_EQ(Verify(m_path, keys.caCert, result), XAuditTrail::VerifyOk);
    EXPECT_TRUE(result.pictureSignatureValid);
    EXPECT_TRUE(result.sealValid);
    EXPECT_FALSE(result.trailSigned);
}

TEST_F(AuditJpegTest, PictureResignedWithAnotherKeyIsValidButNotTrusted)
{
    const SAuditKeys& keys = AuditKeys();
    std::vector<uint8_t> altered = m_picture;
    altered[PixelByte(altered)] ^= 0x10;
    WriteBytes(m_path, altered);
    ASSERT_TRUE(SignSealWrite(m_path, keys.intruderCertPem, keys.intruderKeyPem));
    SAuditVerification result;
    // VerifyOk says only that seal and signature fit. Callers that care who signed must read
    // signerTrusted or the verdict, since a signature by an unknown key gets the same code.
    EXPECT_EQ(Verify(m_path, keys.caCert, result), XAuditTrail::VerifyOk);
    EXPECT_TRUE(result.pictureSignatureValid);
    EXPECT_FALSE(result.signerTrusted);
    EXPECT_FALSE(result.trustError.empty());
    EXPECT_EQ(result.GetVerdict(), SAuditVerification::SignatureValidSignerNotTrusted);
}

TEST_F(AuditJpegTest, TrailWithoutCertificateGivesFive)
{
    XAuditTrail doc;
    Fill(doc);
    // With a checksum but no certificate, and a proper seal, the missing certificate is the thing
    // left to report. WriteToFile accepts such a document, so it does not demand a certificate.
    doc.m_data.m_videoChecksum.SetValue(L"AAAA");
    doc.UpdateChecksum(false);
    ASSERT_TRUE(doc.WriteToFile(m_path));
    SAuditVerification result;
    EXPECT_EQ(Verify(m_path, AuditKeys().caCert, result), XAuditTrail::VerifyNoCertificate);
}

TEST_F(AuditJpegTest, PictureWithoutTrailGivesThree)
{
    SAuditVerification result;
    EXPECT_EQ(Verify(m_path, AuditKeys().caCert, result), XAuditTrail::VerifyNoTrail);
    EXPECT_EQ(Verify(m_dir.File("absent.jpg"), AuditKeys().caCert, result), XAuditTrail::VerifyCannotOpen);
    XAuditTrail doc;
    EXPECT_FALSE(doc.ReadFromFile(m_path));
}

TEST_F(AuditJpegTest, ThumbnailPictureIsSignedWhole)
{
    QB_REQUIRE_TOOLS("exiftool");
    const SAuditKeys& keys = AuditKeys();
    std::vector<uint8_t> thumb = MakeJpeg(m_dir, 32, 24);
    ASSERT_FALSE(thumb.empty());
    WriteBytes(m_dir.File("thumb.jpg"), thumb);
    int status = -1;
    // Puts a complete small JPEG into the header, with an end marker of its own ahead of the
    // picture's.
    RunCommand("exiftool -q -overwrite_original '-ThumbnailImage<=" + m_dir.File("thumb.jpg") + "' '" + m_path + "'",
               &status);
    ASSERT_EQ(status, 0);
    std::vector<uint8_t> withThumb = ReadBytes(m_path);
    ASSERT_GT(withThumb.size(), m_picture.size());

    ASSERT_TRUE(SignSealWrite(m_path, keys.signerCertPem, keys.signerKeyPem));
    std::vector<uint8_t> written = ReadBytes(m_path);
    XAuditTrail doc;
    ASSERT_TRUE(doc.ReadFromFile(m_path));
    // Signing cuts the file after the end marker it finds. Had it taken the thumbnail's, the
    // picture itself would be gone and the size would not add up.
    EXPECT_EQ(written.size(), withThumb.size() + doc.ToUtf8Document().size() + 4);
    SAuditVerification result;
    EXPECT_EQ(Verify(m_path, keys.caCert, result), XAuditTrail::VerifyOk);
    std::string thumbOut = RunCommand("exiftool -b -ThumbnailImage '" + m_path + "'");
    EXPECT_EQ(thumbOut, std::string(thumb.begin(), thumb.end()));
}

TEST_F(AuditJpegTest, SecondWriteReplacesTheFirstAndKeepsNeighbours)
{
    // Bytes after the end marker and a foreign comment before it survive.
    std::vector<uint8_t> picture(m_picture.begin(), m_picture.end() - 2);
    const std::string foreign = "camera note";
    picture.insert(picture.end(), {0xFF, 0xFE, 0, static_cast<uint8_t>(foreign.size() + 2)});
    picture.insert(picture.end(), foreign.begin(), foreign.end());
    picture.insert(picture.end(), {0xFF, 0xD9});
    std::vector<uint8_t> padding(100, 0x5A);
    picture.insert(picture.end(), padding.begin(), padding.end());
    WriteBytes(m_path, picture);

    XAuditTrail first;
    Fill(first, L"a.jpg");
    ASSERT_TRUE(first.WriteToFile(m_path));
    size_t firstSize = ReadBytes(m_path).size();
    EXPECT_EQ(firstSize, picture.size() + first.ToUtf8Document().size() + 4);

    XAuditTrail second;
    Fill(second, L"a much longer file name.jpg");
    ASSERT_TRUE(second.WriteToFile(m_path));
    std::vector<uint8_t> bytes = ReadBytes(m_path);
    // The 4 bytes of marker and length are already in firstSize, so the sizes differ by the two
    // texts alone. A trail added beside the first would give a larger file.
    EXPECT_EQ(bytes.size(), firstSize + second.ToUtf8Document().size() - first.ToUtf8Document().size());
    EXPECT_TRUE(std::equal(padding.begin(), padding.end(), bytes.end() - 100));
    std::string all(bytes.begin(), bytes.end());
    EXPECT_NE(all.find(foreign), std::string::npos);
    // The new name ends in "name.jpg" and does not contain "a.jpg", so a hit would point to the
    // first trail.
    EXPECT_EQ(all.find("a.jpg"), std::string::npos);

    XAuditTrail back;
    ASSERT_TRUE(back.ReadFromFile(m_path));
    EXPECT_EQ(back.m_data.m_file.m_fileName.GetValue(), L"a much longer file name.jpg");

    // Nothing is left beside the file.
    size_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(m_dir.Path()))
        entries += e.path().filename().string().find(".qbtmp.") != std::string::npos;
    EXPECT_EQ(entries, 0u);
}

TEST_F(AuditJpegTest, RefusedWritesLeaveTheFileAlone)
{
    struct Case
    {
        const char* name;
        std::vector<uint8_t> file;
        size_t textPadding;
    };
    std::vector<uint8_t> truncated(m_picture.begin(), m_picture.end() - 2);
    const Case cases[] = {
        {"no end marker", truncated, 0},
        {"text too long for a comment segment", m_picture, 70000},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        WriteBytes(m_path, c.file);
        XAuditTrail doc;
        Fill(doc);
        if (c.textPadding)
            doc.m_data.m_file.m_originName.SetValue(std::wstring(c.textPadding, L'p'));
        EXPECT_FALSE(doc.WriteToFile(m_path));
        EXPECT_EQ(ReadBytes(m_path), c.file);
    }
}

// A comment's 16-bit length counts its own two bytes, which caps the text at 65535 - 2 = 65533
// bytes. The unsealed documents written here show that WriteToFile does not ask for a seal.
TEST_F(AuditJpegTest, LongestTrailFitsAndItsLengthFieldMayReadLikeAMarker)
{
    XAuditTrail doc;
    Fill(doc);
    size_t base = doc.ToUtf8Document().size();
    struct Case
    {
        const char* name;
        size_t textSize;
        bool ok;
    };
    const Case cases[] = {
        {"length field 0xFF 0xD9", 0xFFD9 - 2, true},
        {"largest", kMaxJpegCommentText, true},
        {"one byte more", kMaxJpegCommentText + 1, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        WriteBytes(m_path, m_picture);
        XAuditTrail big;
        Fill(big);
        // 27 is what the origin name's element adds around its value, and 'n' is one byte in
        // UTF-8. With a base of 1500 and a wanted size of 65495 the name gets 63968 characters.
        // The ASSERT below catches a base or markup that no longer fits this sum.
        big.m_data.m_file.m_originName.SetValue(std::wstring(c.textSize - base - 27, L'n'));
        ASSERT_EQ(big.ToUtf8Document().size(), c.textSize);
        EXPECT_EQ(big.WriteToFile(m_path), c.ok);
        if (!c.ok)
            continue;
        XAuditTrail back;
        ASSERT_TRUE(back.ReadFromFile(m_path));
        EXPECT_EQ(back.ToUtf8Document(), big.ToUtf8Document());
    }
}

TEST_F(AuditJpegTest, FilesOf2GiBAreRefused)
{
    std::string big = m_dir.File("big.jpg");
    WriteBytes(big, m_picture);
    // truncate lengthens the file to 2147483648 bytes, one more than a signed 32-bit offset can
    // hold; the added part reads as zeros.
    ASSERT_EQ(truncate(big.c_str(), 0x80000000LL), 0);
    XAuditTrail doc;
    Fill(doc);
    TestLog().Clear();
    EXPECT_FALSE(doc.WriteToFile(big));
    EXPECT_TRUE(TestLog().Contains("too large"));
    EXPECT_FALSE(doc.SignFile(big, true, AuditKeys().signerCertPem, AuditKeys().signerKeyPem, TestPassPhrase, 0));
    struct stat st;
    ASSERT_EQ(stat(big.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0x80000000LL);
}

TEST_F(AuditJpegTest, SignFileCutsJunkAndRefusesWithoutMaterial)
{
    const SAuditKeys& keys = AuditKeys();
    std::vector<uint8_t> junk = m_picture;
    // The junk holds an end marker too, so the cut must fall after the picture's own and not after
    // the last one in the file.
    junk.insert(junk.end(), {1, 2, 3, 0xFF, 0xD9, 4});
    WriteBytes(m_path, junk);
    XAuditTrail doc;
    EXPECT_FALSE(doc.SignFile(m_path, true, "", keys.signerKeyPem, TestPassPhrase, 0));
    EXPECT_FALSE(doc.SignFile(m_path, true, keys.signerCertPem, keys.signerKeyPem, nullptr, 0));
    // A missing certificate or callback is refused before this field is touched, so it stays
    // absent. The next test's failures, an empty key among them, leave it present and empty
    // instead.
    EXPECT_FALSE(doc.m_data.m_videoChecksum.IsPresent());
    EXPECT_EQ(ReadBytes(m_path), junk);

    ASSERT_TRUE(doc.SignFile(m_path, true, keys.signerCertPem, keys.signerKeyPem, TestPassPhrase, 0));
    EXPECT_EQ(ReadBytes(m_path), m_picture);
    EXPECT_EQ(doc.m_data.m_signerCertificate.GetValueUtf8() + "\n", keys.signerCertPem);
}

// A signing that cannot be done leaves the file as it was: a snapshot that
// already carries its trail keeps it.
TEST_F(AuditJpegTest, SignFileThatCannotSignLeavesTheFileUntouched)
{
    const SAuditKeys& keys = AuditKeys();
    XAuditTrail first;
    Fill(first);
    WriteBytes(m_path, m_picture);
    ASSERT_TRUE(first.SignFile(m_path, true, keys.signerCertPem, keys.signerKeyPem, TestPassPhrase, 0));
    first.UpdateChecksum(false);
    ASSERT_TRUE(first.WriteToFile(m_path));
    std::vector<uint8_t> withTrail = ReadBytes(m_path);
    // Three bytes behind the end marker give the cut something to remove, so a file cut before
    // signing failed would differ.
    withTrail.insert(withTrail.end(), {7, 7, 7});
    WriteBytes(m_path, withTrail);

    // Answers with the one-character phrase x; the return value is the phrase's length.
    auto wrongPhrase = [](char* b, int, int32_t) {
        b[0] = 'x';
        return 1;
    };
    struct Case
    {
        const char* name;
        std::string cert;
        std::string key;
        PassPhraseCallback callback;
    };
    // In the second row the key opens with its phrase, so the mismatch with the certificate is
    // what has to stop the signing.
    const Case cases[] = {
        {"wrong pass phrase", keys.signerCertPem, keys.signerKeyPem, wrongPhrase},
        {"key of another certificate", keys.signerCertPem, keys.intruderKeyPem, TestPassPhrase},
        {"no key", keys.signerCertPem, "", TestPassPhrase},
        {"certificate that is none", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n",
         keys.signerKeyPem, TestPassPhrase},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        XAuditTrail doc;
        Fill(doc);
        EXPECT_FALSE(doc.SignFile(m_path, true, c.cert, c.key, c.callback, 0));
        EXPECT_EQ(ReadBytes(m_path), withTrail);
        // Present and empty: the trail can still be sealed and written unsigned.
        EXPECT_TRUE(doc.m_data.m_videoChecksum.IsPresent());
        EXPECT_TRUE(doc.m_data.m_videoChecksum.GetValue().empty());
        EXPECT_TRUE(doc.m_data.m_signerCertificate.IsPresent());
    }
}

TEST_F(AuditJpegTest, SigningFromSettingsFiles)
{
    const SAuditKeys& keys = AuditKeys();
    // The first case must sign despite the newline at the end of the file.
    WriteFileText(m_dir.File("pass.txt"), std::string(kPassPhrase) + "\n");
    struct Case
    {
        const char* name;
        std::string passFile;
        bool ok;
    };
    const Case cases[] = {
        {"pass phrase from its file", m_dir.File("pass.txt"), true},
        {"missing pass phrase file", m_dir.File("absent.txt"), false},
        {"no pass phrase for an encrypted key", "", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        WriteBytes(m_path, m_picture);
        CSigningSettings settings;
        settings.certificateFile = keys.signerCert;
        settings.privateKeyFile = keys.signerKey;
        settings.passPhraseFile = c.passFile;
        XAuditTrail doc;
        Fill(doc);
        TestLog().Clear();
        EXPECT_EQ(doc.SignFile(m_path, true, settings), c.ok);
        // Checked in failing cases too, where error messages could carry the phrase or key text
        // into the log.
        EXPECT_FALSE(TestLog().Contains(kPassPhrase));
        EXPECT_FALSE(TestLog().Contains("PRIVATE KEY"));
        if (!c.ok)
            continue;
        doc.UpdateChecksum(false);
        ASSERT_TRUE(doc.WriteToFile(m_path));
        SAuditVerification result;
        EXPECT_EQ(Verify(m_path, settings.TrustedLocation(), result), XAuditTrail::VerifyOk);
        EXPECT_TRUE(result.signerTrusted);
    }
}
} // namespace
