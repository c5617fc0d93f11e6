// The signer's pass phrase: read from the user's protected store, moved
// there from an earlier installation's file, refused when the store is
// open to others, never written to the log, and good for opening the key.
#include "audit/CSigningSettings.h"

#include "audit/CSigningHelper.h"
#include "base/CLCLogger.h"
#include "base/CProtectedStore.h"
#include "tests/audit/AuditFixtures.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

namespace
{
// Keeps every line logged while it is installed.
class CaptureLog : public CLCLogger
{
public:
    void Write(int, const std::string& line) override { text += line + "\n"; }
    std::string text;

protected:
    void Output(int, const std::string& line) override { text += line + "\n"; }
};

struct LogScope
{
    LogScope() : previous(GetAppLog()), capture(new CaptureLog) { SetAppLog(SPtr<CLCLogger>(capture)); }
    ~LogScope() { SetAppLog(previous); }
    SPtr<CLCLogger> previous;
    CaptureLog* capture;
};

TEST(SigningPassPhrase, ComesFromTheProtectedStoreOrMovesThereFromTheEarlierFile)
{
    ASSERT_TRUE(AuditKeys().ok);
    struct Row
    {
        const char* name;
        bool inStore;      // the store holds the phrase before
        bool earlierFile;  // the earlier installation's file exists
        std::function<void(const CProtectedStore&)> spoil;
        int expected;
        bool inStoreAfter; // the store then holds the phrase
    };
    const Row rows[] = {
        {"in the store", true, false, nullptr, AuditOk, true},
        {"store before the earlier file", true, true, nullptr, AuditOk, true},
        {"earlier file moves into the store", false, true, nullptr, AuditOk, true},
        {"neither", false, false, nullptr, AuditErrorNoPassPhrase, false},
        {"store open to others", true, true, [](auto& s) { chmod(s.Folder().c_str(), 0750); },
         AuditErrorPassPhraseStore, false},
        {"stored file open to the group", true, true, [](auto& s) { chmod(s.EntryPath("snapshot_signer").c_str(), 0640); },
         AuditErrorPassPhraseStore, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        TempDir dir;
        CSigningSettings settings;
        settings.certificateFile = AuditKeys().signerCert;
        settings.privateKeyFile = AuditKeys().signerKey;
        settings.passPhraseStore = dir.File("config/SelvoQuillbeam");
        settings.passPhraseFile = dir.File("snapshot_signer.pass");
        const CProtectedStore store(settings.passPhraseStore);
        if (row.inStore)
        {
            ASSERT_EQ(store.Write(settings.passPhraseEntry, kPassPhrase), ProtectedStoreOk);
        }
        if (row.earlierFile)
            WriteFileText(settings.passPhraseFile, std::string(row.inStore ? "stale phrase" : kPassPhrase) + "\r\n");
        if (row.spoil)
            row.spoil(store);

        SSigningMaterial material;
        LogScope log;
        EXPECT_EQ(LoadSigningMaterial(settings, material), row.expected);
        EXPECT_EQ(log.capture->text.find(kPassPhrase), std::string::npos) << "the phrase is never logged";
        if (row.expected != AuditOk)
        {
            EXPECT_TRUE(material.passPhrase.Empty());
            EXPECT_FALSE(log.capture->text.empty()) << "a refusal is logged";
            continue;
        }
        EXPECT_TRUE(material.passPhrase.Equals(kPassPhrase));
        // The phrase opens the encrypted key.
        std::unique_ptr<CSigningHelper> helper;
        ASSERT_EQ(CSigningHelper::Create(
                      material.certificatePem, material.privateKeyPem,
                      [&](char* buffer, int size, int32_t) { return CopyPassPhrase(material.passPhrase, buffer, size); },
                      0, CSigningHelper::kDigestMd5Sha1, helper),
                  AuditOk);
        EXPECT_TRUE(helper->CanSign());

        CSecret stored;
        EXPECT_EQ(store.Read(settings.passPhraseEntry, stored) == ProtectedStoreOk, row.inStoreAfter);
        EXPECT_TRUE(stored.Equals(kPassPhrase));
        EXPECT_EQ(ReadFileText(store.EntryPath(settings.passPhraseEntry)).find(kPassPhrase), std::string::npos)
            << "not in the clear";
    }
}

TEST(SigningPassPhrase, WithoutAStoreTheFileAloneIsRead)
{
    TempDir dir;
    CSigningSettings settings;
    settings.certificateFile = AuditKeys().signerCert;
    settings.privateKeyFile = AuditKeys().signerKey;
    settings.passPhraseFile = dir.File("phrase.txt");
    WriteFileText(settings.passPhraseFile, std::string(kPassPhrase) + "\n");
    SSigningMaterial material;
    ASSERT_EQ(LoadSigningMaterial(settings, material), AuditOk);
    EXPECT_TRUE(material.passPhrase.Equals(kPassPhrase));
}

TEST(SigningPassPhrase, TheDefaultsKeepTheEarlierFileAndUseTheUsersStore)
{
    const CSigningSettings d = CSigningSettings::Defaults();
    EXPECT_EQ(d.passPhraseStore, CProtectedStore::DefaultFolder());
    EXPECT_EQ(d.passPhraseEntry, "snapshot_signer");
    EXPECT_NE(d.passPhraseFile.find("snapshot_signer.pass"), std::string::npos);
}

// The check the signing commands make before they ask anything: every way
// the set-up can be wrong is named, and a key others may read is refused
// with the command that mends it.
TEST(SigningSetup, EveryFaultIsFoundBeforeSigning)
{
    const SAuditKeys& keys = AuditKeys();
    ASSERT_TRUE(keys.ok);
    struct Row
    {
        const char* name;
        std::function<void(TempDir&, CSigningSettings&)> spoil;
        int expected;
        const char* logged; // part of the log line, "" for none
    };
    const Row rows[] = {
        {"complete", nullptr, AuditOk, ""},
        {"no certificate file", [](TempDir& d, CSigningSettings& s) { s.certificateFile = d.File("none.crt"); },
         AuditErrorNoCertificate, "none.crt"},
        {"no key file", [](TempDir& d, CSigningSettings& s) { s.privateKeyFile = d.File("none.key"); },
         AuditErrorNoKey, "none.key"},
        {"key readable by the group",
         [](TempDir&, CSigningSettings& s) { chmod(s.privateKeyFile.c_str(), 0640); }, AuditErrorKeyExposed,
         "chmod 600 "},
        {"key readable by everyone",
         [](TempDir&, CSigningSettings& s) { chmod(s.privateKeyFile.c_str(), 0604); }, AuditErrorKeyExposed,
         "may be read by other users"},
        {"wrong pass phrase",
         [](TempDir&, CSigningSettings& s) { WriteFileText(s.passPhraseFile, "not it\n"); }, AuditErrorBadKey, ""},
        {"no pass phrase", [](TempDir& d, CSigningSettings& s) { s.passPhraseFile = d.File("none.pass"); },
         AuditErrorNoPassPhrase, "none.pass"},
        {"key of another certificate",
         [&keys](TempDir& d, CSigningSettings& s) {
             WriteFileText(s.certificateFile, ReadFileText(keys.intruderCert));
             (void)d;
         },
         AuditErrorKeyMismatch, ""},
        {"empty certificate file", [](TempDir&, CSigningSettings& s) { WriteFileText(s.certificateFile, ""); },
         AuditErrorBadCertificate, ""},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        TempDir dir;
        CSigningSettings settings;
        settings.certificateFile = dir.File("snapshot_signer.crt");
        settings.privateKeyFile = dir.File("snapshot_signer.key");
        settings.passPhraseFile = dir.File("snapshot_signer.pass");
        WriteFileText(settings.certificateFile, keys.signerCertPem);
        WriteFileText(settings.privateKeyFile, keys.signerKeyPem);
        chmod(settings.privateKeyFile.c_str(), 0600);
        WriteFileText(settings.passPhraseFile, std::string(kPassPhrase) + "\n");
        if (row.spoil)
            row.spoil(dir, settings);
        LogScope log;
        EXPECT_EQ(CheckSigningSetup(settings), row.expected);
        EXPECT_NE(log.capture->text.find(row.logged), std::string::npos) << log.capture->text;
        EXPECT_EQ(log.capture->text.find(kPassPhrase), std::string::npos);
        EXPECT_EQ(log.capture->text.find("PRIVATE KEY"), std::string::npos);
    }
}

TEST(SigningSetup, TheProgramsSignerAndTheOperatorsFolderAreTrusted)
{
    CSigningSettings d = CSigningSettings::Defaults();
    EXPECT_EQ(d.TrustedLocation(), d.certificateFile + "\n" + d.trustedCertificates);
    EXPECT_NE(d.trustedCertificates.find(kTrustedSignersFolder), std::string::npos);
    d.trustedCertificates.clear();
    EXPECT_EQ(d.TrustedLocation(), d.certificateFile);
}

TEST(SigningPassPhrase, CopyRefusesABufferTooSmall)
{
    const CSecret phrase("abcdef");
    char buffer[8] = {};
    EXPECT_EQ(CopyPassPhrase(phrase, buffer, 8), 6);
    EXPECT_EQ(std::string(buffer, 6), "abcdef");
    EXPECT_EQ(CopyPassPhrase(phrase, buffer, 5), 0);
    EXPECT_EQ(CopyPassPhrase(phrase, buffer, -1), 0);
}
} // namespace
