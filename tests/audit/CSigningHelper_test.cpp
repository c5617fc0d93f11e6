// Digests, signatures, certificate facts, trust and text forms, checked
// against the openssl tool.
#include "audit/CSigningHelper.h"

#include "base/LCTime.h"
#include "tests/audit/AuditFixtures.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <memory>
#include <stdexcept>
#include <tuple>

namespace
{
const std::string kAbc = "abc";

// A helper from the factory; a failure to make it fails the test.
template <class... Args>
std::unique_ptr<CSigningHelper> Made(Args&&... args)
{
    std::unique_ptr<CSigningHelper> helper;
    EXPECT_EQ(CSigningHelper::Create(std::forward<Args>(args)..., helper), AuditOk);
    if (!helper)
        throw std::runtime_error("no helper");
    return helper;
}

TEST(SigningTextTest, HexPairsAndSha1)
{
    EXPECT_EQ(HexPairs(nullptr, 0), "");
    const uint8_t bytes[] = {0x00, 0xAB, 0x0F};
    EXPECT_EQ(HexPairs(bytes, 3), "00:AB:0F");
    EXPECT_EQ(Sha1Hex(kAbc.data(), 3), "A9:99:3E:36:47:06:81:6A:BA:3E:25:71:78:50:C2:6C:9C:D0:D8:9D");
}

TEST(SigningTextTest, Base64MatchesOpensslLineLayout)
{
    const size_t sizes[] = {1, 47, 48, 49, 128, 256, 513};
    TempDir dir;
    for (size_t size : sizes)
    {
        SCOPED_TRACE(size);
        std::vector<uint8_t> bytes(size);
        for (size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<uint8_t>(i * 37 + 11);
        WriteBytes(dir.File("in.bin"), bytes);
        std::string expected = RunCommand("openssl base64 -in '" + dir.File("in.bin") + "'");
        ASSERT_FALSE(expected.empty());
        expected.pop_back(); // the tool ends with a line feed, the text does not
        std::string text = Base64Encode(bytes.data(), bytes.size());
        EXPECT_EQ(text, expected);
        std::vector<uint8_t> back(size + 8);
        EXPECT_EQ(Base64Decode(text, back.data(), back.size()), size);
        back.resize(size);
        EXPECT_EQ(back, bytes);
    }
    // Signature sizes: 172 characters in three lines, 344 in six.
    for (auto [size, characters, lines] : {std::tuple{128u, 172, 3}, std::tuple{256u, 344, 6}})
    {
        std::string text = Base64Encode(std::vector<uint8_t>(size).data(), size);
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n') + 1, lines);
        EXPECT_EQ(static_cast<int>(text.size()) - (lines - 1), characters);
    }
    uint8_t small[4];
    EXPECT_EQ(Base64Decode("AAECAwQF", small, sizeof small), 4u);
    EXPECT_EQ(Base64Decode("%%%%", small, sizeof small), 0u);
}

TEST(SigningTextTest, GeneralizedTime)
{
    struct Case
    {
        const char* name;
        const char* text;
        int64_t expected; // Unix seconds, or -1 for a refused text
    };
    const Case cases[] = {
        {"2030 noon", "20300101120000Z", 1893499200},
        {"fraction of a second", "20300101120000.25Z", 1893499200},
        {"leap day", "20240229235959Z", 1709251199},
        {"not digits", "2030-01-01", -1},
        {"month 13", "20231301000000Z", -1},
        {"month 0", "20230001000000Z", -1},
        {"day 0", "20230100000000Z", -1},
        {"30 February", "20240230000000Z", -1},
        {"29 February of a common year", "21000229000000Z", -1},
        {"hour 24", "20230101240000Z", -1},
        {"minute 60", "20230101006000Z", -1},
        {"second 60", "20230101000060Z", -1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GeneralizedTimeToFileTime(c.text), c.expected == -1 ? -1 : UnixTimeToFileTime(c.expected));
    }
}

TEST(SigningHelperTest, DigestIsIncrementalAndRepeatable)
{
    auto whole = Made(CSigningHelper::kDigestMd5Sha1);
    whole->Update(kAbc.data(), 3);
    whole->Finish();
    std::string once = HexPairs(whole->GetDigest(), whole->GetDigestLength());
    whole->Finish();
    EXPECT_EQ(HexPairs(whole->GetDigest(), whole->GetDigestLength()), once);

    auto pieces = Made(CSigningHelper::kDigestMd5Sha1);
    pieces->Update("ab", 2);
    pieces->Update("c", 1);
    pieces->Finish();
    EXPECT_EQ(HexPairs(pieces->GetDigest(), pieces->GetDigestLength()), once);
    EXPECT_EQ(pieces->GetByteCount(), 3u);

    // MD5 of abc followed by its SHA-1.
    EXPECT_EQ(whole->GetDigestLength(), 36u);
    EXPECT_EQ(once, "90:01:50:98:3C:D2:4F:B0:D6:96:3F:7D:28:E1:7F:72:"
                    "A9:99:3E:36:47:06:81:6A:BA:3E:25:71:78:50:C2:6C:9C:D0:D8:9D");
}

// Every form of the factory refuses a digest it cannot start and gives no
// helper; the leak checker sees whatever a half-made helper would keep.
TEST(SigningHelperTest, DigestThatCannotStartGivesNoHelper)
{
    const SAuditKeys& keys = AuditKeys();
    ASSERT_TRUE(keys.ok);
    struct Case
    {
        const char* name;
        int digestType;
    };
    const Case cases[] = {
        {"no such number", 99999},
        {"a key type, not a digest", 6},
        // Named by the library, refused by its default provider: the digest
        // context exists before the start fails.
        {"MD4", 257},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::unique_ptr<CSigningHelper> helper;
        EXPECT_EQ(CSigningHelper::Create(c.digestType, helper), AuditErrorWrongHashType);
        EXPECT_FALSE(helper);
        EXPECT_EQ(CSigningHelper::Create(keys.signerCertPem, std::string(), c.digestType, helper),
                  AuditErrorWrongHashType);
        EXPECT_FALSE(helper);
        EXPECT_EQ(CSigningHelper::Create(keys.signerCertPem, keys.signerKeyPem, TestPassPhrase, 0, c.digestType,
                                         helper),
                  AuditErrorWrongHashType);
        EXPECT_FALSE(helper);
    }
    EXPECT_STREQ(AuditErrorText(AuditErrorWrongHashType), "wrong hash type");

    // A running helper whose restart fails keeps no digest: nothing verifies.
    auto helper = Made(keys.signerCertPem, std::string(), CSigningHelper::kDigestMd5Sha1);
    EXPECT_EQ(helper->SetDigest(257), AuditErrorWrongHashType);
    EXPECT_EQ(helper->GetDigestType(), 0);
    helper->Update(kAbc.data(), kAbc.size());
    const uint8_t signature[256] = {};
    EXPECT_FALSE(helper->Verify(signature, sizeof signature));
}

TEST(SigningHelperTest, SignatureVerifiesHereAndWithOpenssl)
{
    const SAuditKeys& keys = AuditKeys();
    ASSERT_TRUE(keys.ok);
    TempDir dir;
    std::string data = "picture bytes \x01\x02\xff";
    auto signer = Made(keys.signerCertPem, keys.signerKeyPem, TestPassPhrase, 0, CSigningHelper::kDigestMd5Sha1);
    ASSERT_TRUE(signer->CanSign());
    signer->Update(data.data(), data.size());

    uint8_t signature[CSigningHelper::kSignatureCapacity];
    size_t tooSmall = 515;
    EXPECT_FALSE(signer->Sign(signature, tooSmall));
    size_t length = sizeof signature;
    ASSERT_TRUE(signer->Sign(signature, length));
    EXPECT_EQ(length, 256u);

    auto verifier = Made(keys.signerCertPem, std::string(), CSigningHelper::kDigestMd5Sha1);
    verifier->Update(data.data(), data.size());
    EXPECT_TRUE(verifier->Verify(signature, length));

    WriteFileText(dir.File("data.bin"), data);
    WriteBytes(dir.File("sig.bin"), std::vector<uint8_t>(signature, signature + length));
    int status = -1;
    std::string out = RunCommand("openssl dgst -md5-sha1 -verify '" + keys.signerPub + "' -signature '" +
                                     dir.File("sig.bin") + "' '" + dir.File("data.bin") + "'",
                                 &status);
    EXPECT_EQ(status, 0) << out;

    // One changed byte of the signed data.
    for (size_t at : {size_t(0), data.size() / 2, data.size() - 1})
    {
        SCOPED_TRACE(at);
        std::string changed = data;
        changed[at] ^= 0x01;
        auto other = Made(keys.signerCertPem, std::string(), CSigningHelper::kDigestMd5Sha1);
        other->Update(changed.data(), changed.size());
        EXPECT_FALSE(other->Verify(signature, length));
    }
}

TEST(SigningHelperTest, SignatureWithDigestInfoForOtherTypes)
{
    const SAuditKeys& keys = AuditKeys();
    ASSERT_TRUE(keys.ok);
    TempDir dir;
    std::string data = "sha-256 signed";
    auto signer = Made(keys.signerCertPem, keys.signerKeyPem, TestPassPhrase, 0, 672 /* SHA-256 */);
    signer->Update(data.data(), data.size());
    uint8_t signature[CSigningHelper::kSignatureCapacity];
    size_t length = sizeof signature;
    ASSERT_TRUE(signer->Sign(signature, length));
    WriteFileText(dir.File("data.bin"), data);
    WriteBytes(dir.File("sig.bin"), std::vector<uint8_t>(signature, signature + length));
    int status = -1;
    RunCommand("openssl dgst -sha256 -verify '" + keys.signerPub + "' -signature '" + dir.File("sig.bin") + "' '" +
                   dir.File("data.bin") + "'",
               &status);
    EXPECT_EQ(status, 0);
}

// A helper is made only from material that loads, and a key is taken only
// with its own certificate: anything else would sign what never verifies.
TEST(SigningHelperTest, KeyLoading)
{
    const SAuditKeys& keys = AuditKeys();
    ASSERT_TRUE(keys.ok);
    const std::string garbage = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
    struct Case
    {
        const char* name;
        std::string cert;
        std::string key;
        PassPhraseCallback callback;
        int result;
        bool canSign;
    };
    const Case cases[] = {
        {"encrypted key with pass phrase", keys.signerCertPem, keys.signerKeyPem, TestPassPhrase, AuditOk, true},
        {"wrong pass phrase", keys.signerCertPem, keys.signerKeyPem,
         [](char* b, int, int32_t) {
             b[0] = 'x';
             return 1;
         },
         AuditErrorBadKey, false},
        {"encrypted key without callback", keys.signerCertPem, keys.signerKeyPem, nullptr, AuditErrorBadKey, false},
        {"plain key", keys.intruderCertPem, keys.intruderKeyPem, nullptr, AuditOk, true},
        {"key of another certificate", keys.signerCertPem, keys.intruderKeyPem, nullptr, AuditErrorKeyMismatch,
         false},
        {"certificate without a key", keys.signerCertPem, "", TestPassPhrase, AuditOk, false},
        {"no certificate", "", keys.intruderKeyPem, nullptr, AuditOk, false},
        {"garbage certificate", garbage, keys.intruderKeyPem, TestPassPhrase, AuditErrorBadCertificate, false},
        {"garbage key", keys.signerCertPem, "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n",
         TestPassPhrase, AuditErrorBadKey, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::unique_ptr<CSigningHelper> helper;
        EXPECT_EQ(CSigningHelper::Create(c.cert, c.key, c.callback, 0, CSigningHelper::kDigestMd5Sha1, helper),
                  c.result);
        EXPECT_EQ(helper != nullptr, c.result == AuditOk);
        if (helper)
            EXPECT_EQ(helper->CanSign(), c.canSign);
    }
    // The verifier's factory: a certificate text given must be one.
    std::unique_ptr<CSigningHelper> none;
    EXPECT_EQ(CSigningHelper::Create(garbage, std::string(), CSigningHelper::kDigestMd5Sha1, none),
              AuditErrorBadCertificate);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(CSigningHelper::Create(keys.intruderCertPem, keys.signerKeyPem, CSigningHelper::kDigestMd5Sha1, none),
              AuditErrorBadKey) << "an encrypted key cannot be read without a pass phrase";
    auto helper = Made(keys.signerCertPem, std::string(), CSigningHelper::kDigestMd5Sha1);
    EXPECT_NE(helper->GetCertificateText().find("Certificate:"), std::string::npos);
    EXPECT_NE(helper->GetCertificateText().find("-----BEGIN CERTIFICATE-----"), std::string::npos);
}

TEST(SigningHelperTest, CertificateFactsMatchOpenssl)
{
    const SAuditKeys& keys = AuditKeys();
    ASSERT_TRUE(keys.ok);
    CertificateInfo info;
    ASSERT_TRUE(CSigningHelper::GetCertificateInfo(keys.signerCertPem, info));
    EXPECT_EQ(info.keyType, 6);
    EXPECT_EQ(info.keySize, 256);
    EXPECT_EQ(info.serial, "A1:B2:C3:D4");
    EXPECT_EQ(info.subjectCommonName, "Snapshot Signer");
    EXPECT_EQ(info.subjectOrganization, "Test Lab");
    EXPECT_EQ(info.subjectOrganizationalUnit, "Evidence");
    EXPECT_EQ(info.subjectEmail, "signer@example.com");
    EXPECT_EQ(info.issuerCommonName, "Quillbeam Test CA");
    EXPECT_EQ(info.issuerOrganizationalUnit, "");

    std::string sha1 = RunCommand("openssl x509 -in '" + keys.signerCert + "' -noout -fingerprint -sha1");
    EXPECT_EQ(sha1.substr(sha1.find('=') + 1), info.sha1Fingerprint + "\n");
    std::string md5 = RunCommand("openssl x509 -in '" + keys.signerCert + "' -noout -fingerprint -md5");
    EXPECT_EQ(md5.substr(md5.find('=') + 1), info.md5Fingerprint + "\n");
    std::string end = RunCommand("date -u -d \"$(openssl x509 -in '" + keys.signerCert + "' -noout -enddate | cut -d= -f2)\" +%s");
    EXPECT_EQ(info.validTo, UnixTimeToFileTime(std::stoll(end)));
    EXPECT_LT(info.validFrom, info.validTo);

    EXPECT_FALSE(CSigningHelper::GetCertificateInfo("no certificate here", info));
}

TEST(SigningHelperTest, TrustFollowsTheConfiguredCertificates)
{
    const SAuditKeys& keys = AuditKeys();
    ASSERT_TRUE(keys.ok);
    TempDir folder;
    WriteFileText(folder.File("a.pem"), ReadFileText(keys.caCert));
    WriteFileText(folder.File("readme.txt"), "not a certificate");
    TempDir emptyFolder;
    struct Case
    {
        const char* name;
        const std::string& cert;
        std::string trusted;
        bool expected;
    };
    const Case cases[] = {
        {"signer under the trusted CA", keys.signerCertPem, keys.caCert, true},
        {"signer trusted by its own certificate", keys.signerCertPem, keys.signerCert, true},
        {"CA in a trusted folder", keys.signerCertPem, folder.Path(), true},
        {"intruder under the CA", keys.intruderCertPem, keys.caCert, false},
        {"signer against the intruder", keys.signerCertPem, keys.intruderCert, false},
        {"nothing configured", keys.signerCertPem, "", false},
        {"own signer, then a folder holding the CA", keys.intruderCertPem,
         keys.signerCert + "\n" + keys.folder + "/absent", false},
        {"signer trusted through the second of two places", keys.signerCertPem,
         keys.intruderCert + "\n" + folder.Path(), true},
        {"the first of two places, the second missing", keys.signerCertPem,
         keys.signerCert + "\n" + keys.folder + "/absent", true},
        {"missing file", keys.signerCertPem, keys.folder + "/absent.pem", false},
        {"folder without certificates", keys.signerCertPem, emptyFolder.Path(), false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto helper = Made(c.cert, std::string(), CSigningHelper::kDigestMd5Sha1);
        std::string why;
        EXPECT_EQ(helper->IsCertificateTrusted(c.trusted, &why), c.expected) << why;
        if (!c.expected)
        {
            EXPECT_FALSE(why.empty());
        }
    }
}
} // namespace
