// The signature verifier and the tail readers over recordings the writer
// signed with keys made by openssl; openssl also checks the first
// signature on its own.
#include "media/CMatroskaVerifier.h"

#include "media/EbmlElements.h"
#include "tests/media/MatroskaTestUtil.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace
{
// An array and not a pointer, so that sizeof gives its length: 78 characters and the terminator,
// 79 in all. The truncation test counts with it.
const char kTrail[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><audit_trail><audit_data/></audit_trail>";

// Each test gets a fresh signer and a freshly signed recording in its own temporary directory.
// Tests damage copies of m_file and write them under other names, so the recording at m_path stays
// intact for comparison within a test.
class MatroskaVerifierTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QB_REQUIRE_TOOLS("openssl");
        ASSERT_TRUE(MakeSigner(m_dir.Path(), "signer", m_signer, &m_signerFiles));
        // Forty tiny pictures between the JPEG start marker FF D8 and end marker FF D9. The third
        // byte carries the index, so no two pictures are equal.
        m_pictures.assign(40, Bytes{0xFF, 0xD8, 0x11, 0x22, 0x33, 0xFF, 0xD9});
        for (size_t i = 0; i < m_pictures.size(); ++i)
            m_pictures[i][2] = static_cast<uint8_t>(i);
        m_path = m_dir.File("signed.mkv");
        ASSERT_EQ(WriteTestRecording(m_path, m_pictures, &m_signer, kTrail), 0);
        m_file = ReadFileBytes(m_path);
    }

    // Gives the state Verify ends in, or -1 when the file cannot be opened. A caller that wants
    // the audit trail or the verdict afterwards passes its own verifier, since the local one is
    // gone on return.
    static int VerifyFile(const std::string& path, CMKVFileVerifier* verifier = nullptr)
    {
        CMKVFileVerifier local;
        CMKVFileVerifier& v = verifier ? *verifier : local;
        if (!v.OpenFile(path))
            return -1;
        return v.Verify();
    }

    TempDir m_dir;
    SSigningMaterial m_signer;
    CSigningSettings m_signerFiles;
    std::vector<Bytes> m_pictures;
    std::string m_path;
    Bytes m_file;
};
} // namespace

TEST_F(MatroskaVerifierTest, SignedFileVerifiesAndItsSignerIsTrusted)
{
    CMKVFileVerifier verifier;
    ASSERT_EQ(VerifyFile(m_path, &verifier), VerifyFileVerified);
    EXPECT_EQ(verifier.GetAuditTrail(), kTrail);
    // The verdict is asked after Verify, on the same object. It sets the signer of the file
    // against the certificate given here, which is the signer's own.
    EXPECT_EQ(verifier.GetVerdict(m_signerFiles.certificateFile), SAuditVerification::SignatureValidSignerTrusted);
}

TEST_F(MatroskaVerifierTest, OpensslAcceptsTheFirstSignature)
{
    // The first SignatureData signs MD5 and SHA-1 of every byte before it.
    const size_t at = FindBytes(m_file, {0x7E, 0xB6});
    ASSERT_NE(at, std::string::npos);
    const Bytes before(m_file.begin(), m_file.begin() + static_cast<long>(at));
    WriteFileBytes(m_dir.File("before.bin"), before);
    // Header 7E B6, a two-byte size (4 + 256), the zero prefix, 256 bytes.
    ASSERT_EQ(m_file[at + 2], 0x41);
    ASSERT_EQ(m_file[at + 3], 0x04);
    WriteFileBytes(m_dir.File("sig.bin"), Bytes(m_file.begin() + static_cast<long>(at + 8),
                                                m_file.begin() + static_cast<long>(at + 8 + 256)));
    const std::string d = m_dir.Path();
    int status = 0;
    // The order of the two digests matters: md5-sha1 expects the 16 bytes of MD5 followed by the
    // 20 bytes of SHA-1, 36 in all, hence the append in the second command. The && chain stops at
    // the first command that fails, and its exit status is the one checked.
    std::string out = RunCommand("cd " + d + " && openssl dgst -md5 -binary before.bin > digest.bin && "
                                 "openssl dgst -sha1 -binary before.bin >> digest.bin && "
                                 "openssl x509 -in " + m_signerFiles.certificateFile + " -pubkey -noout > pub.pem && "
                                 "openssl pkeyutl -verify -pubin -inkey pub.pem -pkeyopt digest:md5-sha1 "
                                 "-in digest.bin -sigfile sig.bin 2>&1",
                                 &status);
    EXPECT_EQ(status, 0) << out;
}

TEST_F(MatroskaVerifierTest, AnyFlippedBitInTheSignedRangeFails)
{
    struct Row
    {
        const char* name;
        // Two values lie outside the range of fractions on purpose: a negative one picks the audit
        // trail by its text, one above 1 picks the last byte.
        double where; // fraction of the file
    };
    const Row rows[] = {{"EBML head", 0.001},   {"header", 0.02},     {"first cluster", 0.2},
                        {"middle", 0.5},        {"late cluster", 0.85}, {"audit trail", -1.0},
                        {"last byte", 2.0}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        Bytes bad = m_file;
        size_t at = row.where < 0 ? FindBytes(bad, Bytes{'a', 'u', 'd', 'i', 't', '_', 'd'})
                    : row.where > 1 ? bad.size() - 1
                                    : static_cast<size_t>(static_cast<double>(bad.size()) * row.where);
        // Also catches a failed search, because npos is larger than any file size.
        ASSERT_LT(at, bad.size());
        // Flips a single bit and leaves the file size alone, so the element structure around it
        // keeps its positions.
        bad[at] ^= 0x10;
        const std::string path = m_dir.File("bad.mkv");
        WriteFileBytes(path, bad);
        EXPECT_NE(VerifyFile(path), VerifyFileVerified);
    }
}

// The same pictures and trail under a second key. The signatures hold, so Verify succeeds; it
// takes GetVerdict with the first signer's certificate to tell the two signers apart, and it must
// then give a reason.
TEST_F(MatroskaVerifierTest, ResignedWithAnotherKeyIsValidButNotTrusted)
{
    SSigningMaterial other;
    ASSERT_TRUE(MakeSigner(m_dir.Path(), "intruder", other));
    const std::string path = m_dir.File("resigned.mkv");
    ASSERT_EQ(WriteTestRecording(path, m_pictures, &other, kTrail), 0);
    CMKVFileVerifier verifier;
    ASSERT_EQ(VerifyFile(path, &verifier), VerifyFileVerified);
    std::string why;
    EXPECT_EQ(verifier.GetVerdict(m_signerFiles.certificateFile, &why),
              SAuditVerification::SignatureValidSignerNotTrusted);
    EXPECT_FALSE(why.empty());
}

TEST_F(MatroskaVerifierTest, ChainOrderStates)
{
    const size_t slot = FindBytes(m_file, {0x1B, 0x53, 0x86, 0x67});
    const size_t data = FindBytes(m_file, {0x7E, 0xB6});
    const size_t algo = FindBytes(m_file, {0x7E, 0x8A, 0x81});
    ASSERT_NE(slot, std::string::npos);
    ASSERT_NE(data, std::string::npos);
    ASSERT_NE(algo, std::string::npos);
    // The slice runs from the slot's ID up to the first signature, so inserting it again at that
    // signature puts two complete slots in a row.
    const Bytes slotBytes(m_file.begin() + static_cast<long>(slot), m_file.begin() + static_cast<long>(data));

    struct Row
    {
        const char* name;
        Bytes file;
        int state;
    };
    std::vector<Row> rows;
    {
        Bytes twoSlots = m_file;
        twoSlots.insert(twoSlots.begin() + static_cast<long>(data), slotBytes.begin(), slotBytes.end());
        rows.push_back({"second slot", twoSlots, VerifyOutOfOrder});
    }
    {
        Bytes algo3 = m_file;
        // The pattern covers the two ID bytes and the size byte 81, which stands for one byte of
        // data; the value itself is therefore at offset 3.
        algo3[algo + 3] = 3;
        rows.push_back({"algorithm 3", algo3, VerifyAlgorithmUnsupported});
    }
    {
        Bytes extra = m_file;
        // A well-formed element of 11 bytes: ID 55 55, size 88 for eight bytes, and the eight
        // bytes. The signatures before it are untouched, so the state has to come from its
        // position alone.
        extra.insert(extra.end(), {0x55, 0x55, 0x88, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90});
        rows.push_back({"data after the final signature", extra, VerifyDataAfterFinal});
    }
    {
        Bytes notEbml = m_file;
        notEbml[0] = 0x00;
        rows.push_back({"not EBML", notEbml, VerifyNotEbml});
    }
    {
        Bytes finalBad = m_file;
        // Five bytes from the end lies inside the 256 bytes of the final signature. What it signs
        // is unchanged, which separates this state from damage to the content.
        finalBad[finalBad.size() - 5] ^= 0x01;
        rows.push_back({"final signature fails", finalBad, VerifyFinalSignatureBad});
    }
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        const std::string path = m_dir.File("order.mkv");
        WriteFileBytes(path, row.file);
        EXPECT_EQ(VerifyFile(path), row.state);
    }

    const std::string unsignedPath = m_dir.File("unsigned.mkv");
    ASSERT_EQ(WriteTestRecording(unsignedPath, m_pictures), 0);
    // A recording without signatures is not an error: the state stays where opening left it.
    EXPECT_EQ(VerifyFile(unsignedPath), VerifyFileOpened);
}

TEST_F(MatroskaVerifierTest, TailReaderGivesTheTrailAndFingerprints)
{
    std::string trail, last, final;
    ASSERT_EQ(ReadMkvAuditTrail(m_path, trail, &last, &final), MkvTailOk);
    EXPECT_EQ(trail, kTrail);
    // Fingerprints are SHA-1 of the signature bytes behind the prefix.
    const size_t at = FindBytes(m_file, {0x7E, 0xB7, 0x41, 0x04, 0, 0, 0, 0});
    ASSERT_NE(at, std::string::npos);
    WriteFileBytes(m_dir.File("last.bin"), Bytes(m_file.begin() + static_cast<long>(at + 8),
                                                 m_file.begin() + static_cast<long>(at + 8 + 256)));
    std::string sha = RunCommand("openssl dgst -sha1 -c " + m_dir.File("last.bin"));
    // With -c openssl prints the digest behind "= " as pairs parted by colons: 20 pairs and 19
    // colons make 59 characters. Its letters are lower case and the reader's are upper case, hence
    // the conversion below.
    std::string expected = sha.substr(sha.find("= ") + 2, 59);
    for (char& c : expected)
        c = static_cast<char>(toupper(c));
    EXPECT_EQ(last, expected);
    EXPECT_EQ(final.size(), expected.size());
    EXPECT_NE(final, last);

    std::string certificate;
    ASSERT_TRUE(ReadMkvSignerCertificate(m_path, certificate));
    EXPECT_NE(certificate.find("BEGIN CERTIFICATE"), std::string::npos);
    EXPECT_NE(certificate.find("CN=signer"), std::string::npos);
}

TEST_F(MatroskaVerifierTest, TruncatedTailIsReportedNotCrashedOn)
{
    struct Row
    {
        const char* name;
        size_t cut; // bytes removed from the end
        int tail;   // ReadMkvAuditTrail with both fingerprints
    };
    // ID, size, zero prefix and signature: 264 bytes, which end the file.
    const size_t finalSize = 2 + 2 + 4 + 256;
    const Row rows[] = {
        {"half the final signature", finalSize / 2, MkvTailNoFinalSignature},
        {"the final signature", finalSize, MkvTailNoFinalSignature},
        {"into the audit trail", finalSize + 20, MkvTailNoLastSignature},
        {"into the last signature", finalSize + sizeof kTrail + 120, MkvTailNoLastSignature},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        const std::string path = m_dir.File("cut.mkv");
        // The cut counts from the end: 264 bytes remove exactly the final signature, and 264 + 20
        // also take the end of the audit trail in front of it.
        WriteFileBytes(path, Bytes(m_file.begin(), m_file.end() - static_cast<long>(row.cut)));
        std::string trail, last, final;
        EXPECT_EQ(ReadMkvAuditTrail(path, trail, &last, &final), row.tail);
        // A search's buffer still holds the whole recording's tail behind
        // the bytes read now: none of it may count.
        std::vector<uint8_t> buffer;
        // The intact recording is read first to fill the buffer, then the cut one with the same
        // buffer. Swapping the two calls would leave nothing stale to find.
        ASSERT_EQ(ReadMkvAuditTrail(m_path, trail, &last, &final, &buffer), MkvTailOk);
        EXPECT_EQ(ReadMkvAuditTrail(path, trail, &last, &final, &buffer), row.tail);
        EXPECT_NE(VerifyFile(path), VerifyFileVerified);
    }
    std::string trail;
    EXPECT_EQ(ReadMkvAuditTrail(m_dir.File("none.mkv"), trail), MkvTailCannotOpen);
    // Five bytes of text, so the answer must come from the missing EBML header and not from a
    // failed search for signatures.
    WriteFileBytes(m_dir.File("text.mkv"), Bytes{'h', 'e', 'l', 'l', 'o'});
    EXPECT_EQ(ReadMkvAuditTrail(m_dir.File("text.mkv"), trail), MkvTailNotEbml);
}

TEST_F(MatroskaVerifierTest, CertificateReaderStopsAtTheFirstSignature)
{
    // Damage far behind the first signature does not matter to it.
    Bytes bad = m_file;
    // The same place as the row "middle" above, where the damage makes verification fail. Reading
    // the certificate is no proof that the recording is sound.
    bad[bad.size() / 2] ^= 0xFF;
    const std::string path = m_dir.File("bad.mkv");
    WriteFileBytes(path, bad);
    std::string certificate;
    EXPECT_TRUE(ReadMkvSignerCertificate(path, certificate));
    const std::string unsignedPath = m_dir.File("unsigned.mkv");
    ASSERT_EQ(WriteTestRecording(unsignedPath, m_pictures), 0);
    EXPECT_FALSE(ReadMkvSignerCertificate(unsignedPath, certificate));
}
