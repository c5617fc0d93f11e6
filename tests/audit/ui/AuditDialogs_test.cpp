// The audit-trail viewer and the integrity dialog on the offscreen
// platform, over files made at test time.
#include "audit/CAuditTrailReader.h"
#include "audit/ui/CCertificateDlg.h"
#include "audit/ui/CDAuditTrail.h"
#include "audit/ui/CFileIntegrityCheckDlg.h"

#include "controls/CLocalTimeFormat.h"
#include "tests/audit/AuditFixtures.h"
#include "tests/media/RecTestUtil.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <QDateTime>
#include <QLabel>
#include <QTimeZone>
#include <QTableWidget>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

namespace
{

// Runs the trail viewer, the integrity dialog and the certificate dialog on files created for each
// test. The fixture makes a JPEG, signs it, seals its trail and writes the trail into the file,
// keeping the seal for comparison. The viewers are filled by Load and then inspected through their
// widgets, while the integrity dialog runs through exec and closes by itself or by a cancel.
// Certificate rows are compared with what the openssl command line prints for the same
// certificate.
class AuditDialogsTest : public ::testing::Test
{
protected:
    void SetUp() override { QB_REQUIRE_TOOLS("sqlite3", "ffmpeg", "openssl"); }

    // The order matters: the picture must exist before it is signed, and signing comes before
    // sealing because the seal covers the signature and the certificate. The trail is written last
    // so that the file holds both. Failures are reported with EXPECT, since ASSERT cannot be used
    // in a function that returns a value.
    std::string SignedSnapshot()
    {
        const std::string path = m_dir.File("snap.jpg");
        WriteBytes(path, MakeJpeg(m_dir, 64, 48));
        const SAuditKeys& keys = AuditKeys();
        XAuditTrail doc;
        doc.m_data.m_file.m_fileName.SetValue(L"snap.jpg");
        XAuditAction* action = doc.m_data.m_actions.AddItem();
        action->m_actionType.SetValue(XActionType::Snapshot);
        action->m_actionTime.SetValue(1700000000);
        action->m_user.m_name.SetValue(L"operator");
        EXPECT_TRUE(doc.SignFile(path, true, keys.signerCertPem, keys.signerKeyPem, TestPassPhrase, 0));
        doc.UpdateChecksum(false);
        EXPECT_TRUE(doc.WriteToFile(path));
        m_seal = doc.m_checksum.GetValueUtf8();
        return path;
    }

    TempDir m_dir;
    // Filled by SignedSnapshot, so it is empty until that has run.
    std::string m_seal;
};

} // namespace

TEST_F(AuditDialogsTest, ViewerShowsASnapshotsTrail)
{
    const std::string path = SignedSnapshot();
    CAuditTrailReader reader;
    CDAuditTrail dialog(nullptr, path, reader);
    ASSERT_EQ(dialog.Load(), 0);
    QTreeWidget* tree = dialog.Attributes();
    // The number of rows does not depend on what the trail holds: only the file name and one
    // action were set, and still twelve are listed.
    ASSERT_EQ(tree->topLevelItemCount(), 12);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), "File name");
    EXPECT_EQ(tree->topLevelItem(0)->text(1), "snap.jpg");
    EXPECT_EQ(tree->topLevelItem(10)->text(0), "Fingerprint SHA-1 Final");
    EXPECT_EQ(tree->topLevelItem(10)->text(1).toStdString(), m_seal);
    EXPECT_EQ(tree->topLevelItem(11)->text(0), "Tag(s)");
    ASSERT_EQ(dialog.Operations()->rowCount(), 1);
    EXPECT_EQ(dialog.Operations()->item(0, 1)->text(), "operator");
    EXPECT_EQ(dialog.Operations()->item(0, 2)->text(), "Snapshot");
    EXPECT_EQ(dialog.CountText()->text(), "Found 1 record(s)");
}

TEST_F(AuditDialogsTest, ViewerWithoutDataReportsTheReason)
{
    const std::string path = m_dir.File("a.mkv");
    // One byte under a recording's extension is no database. Load must return that reason and the
    // count text must still be set.
    WriteFileText(path, "x");
    CAuditTrailReader reader;
    CDAuditTrail dialog(nullptr, path, reader);
    EXPECT_EQ(dialog.Load(), CAuditTrailReader::NoDatabase);
    EXPECT_EQ(dialog.CountText()->text(), "Found 0 record(s)");
}

TEST_F(AuditDialogsTest, IntegrityDialogClosesItselfWithTheVerdict)
{
    const std::string path = SignedSnapshot();
    CFileIntegrityCheckDlg dialog(nullptr, path, "", nullptr);
    // exec returns only when the dialog closes itself at the end of the check; if it did not, the
    // test would hang here.
    dialog.exec();
    EXPECT_TRUE(dialog.Succeeded());
    EXPECT_EQ(CFileIntegrityCheckDlg::ResultText(dialog.Succeeded(), dialog.GetStage(),
                                                 [](const std::string& t) { return t; }),
              "Verification succeeded.");
    // ResultText needs no running dialog, so a failure can be composed directly from a stage
    // number and a verdict. The verdict's explanation comes before the general failure text.
    EXPECT_EQ(CFileIntegrityCheckDlg::ResultText(false, 11, [](const std::string& t) { return t; }, true,
                                                 CFileIntegrityCheck::Verdict::Modified),
              "MODIFIED: the file was changed after it was sealed or signed. It is not the original.\n\n"
              "Verification failed!\nLast verification stage: aLastVideoSignatureFailure");
}

// The operator cancels the integrity dialog while its password question
// is open: the worker is released, nothing waits on the window, and the
// late answer changes nothing.
TEST_F(AuditDialogsTest, CancelWhileThePasswordIsAskedDoesNotDeadlock)
{
    EncodedStream stream;
    ASSERT_TRUE(EncodeStream(m_dir.Path(), "mpeg4", "m4v", 20, 10, stream));
    RecImageSpec spec;
    spec.m_options.m_generation = 2;
    spec.m_options.m_payloadKiB = 8;
    // The file is bound to a password, which is what makes the check ask the question.
    spec.m_options.m_passwordDigest = true;
    spec.m_options.m_password = "secret";
    spec.m_compression = 6;
    const std::string path = m_dir.File("bound.rec");
    ASSERT_TRUE(WriteRecImage(path, spec, stream));

    int questions = 0;
    // Null until the dialog exists. The callback uses it, so it must be set before exec starts the
    // check.
    CFileIntegrityCheckDlg* self = nullptr;
    CFileIntegrityCheckDlg dialog(nullptr, path, "", [&](const std::string& name, CSecret& password) {
        ++questions;
        EXPECT_EQ(name, "bound.rec");
        // Cancels from inside the question and then still gives the correct password. The check
        // must end as not succeeded at stage 0 despite that answer.
        self->reject();
        password.Assign("secret");
        return true;
    });
    self = &dialog;
    dialog.exec();
    EXPECT_EQ(questions, 1);
    EXPECT_FALSE(dialog.Succeeded());
    EXPECT_EQ(dialog.GetStage(), 0);
}

namespace
{

// The value of `key` in openssl's one-line "key=value" answer.
std::string OpensslField(const std::string& certificate, const std::string& option, const std::string& key)
{
    const std::string out = RunCommand("openssl x509 -noout " + option + " -in '" + certificate + "'");
    const size_t at = out.find(key + "=");
    // The marker keeps a field that openssl did not print from passing as an empty grid row.
    if (at == std::string::npos)
        return "<none>";
    const size_t end = out.find('\n', at);
    // Skips the key and its equals sign. For "serial=0A" and a line break the value starts at 7,
    // the line ends at 9, and 9 - 0 - 6 - 1 leaves two characters.
    return out.substr(at + key.size() + 1, end == std::string::npos ? std::string::npos : end - at - key.size() - 1);
}

// One field of a subject or issuer in openssl's multiline form.
std::string NameField(const std::string& certificate, const char* which, const std::string& field)
{
    const std::string out =
        RunCommand("openssl x509 -noout -" + std::string(which) + " -nameopt multiline,-esc_msb,utf8 -in '" +
                   certificate + "'");
    // The multiline form pads names with blanks before the equals sign, so the added blank makes
    // only the full field name match. A field that is not there gives an empty string, as the grid
    // shows it.
    const size_t at = out.find(field + " ");
    if (at == std::string::npos)
        return "";
    const size_t value = out.find("= ", at) + 2;
    return out.substr(value, out.find('\n', value) - value);
}

std::string LocalTimeOf(const std::string& opensslDate)
{
    // openssl pads single-digit days with a second blank; simplified reduces it to one so that the
    // format matches.
    QDateTime t = QDateTime::fromString(QString::fromStdString(opensslDate).simplified().remove(" GMT"),
                                        QStringLiteral("MMM d HH:mm:ss yyyy"));
    // Declares the parsed clock time to be UTC without shifting it. Otherwise it would be taken as
    // local time and be off by the zone's offset.
    t.setTimeZone(QTimeZone::utc());
    return CLocalTimeFormat().FormatDateTime(t.toSecsSinceEpoch()).toStdString();
}

// The map loses the order of the rows and keeps one value per label, so a test that cares about
// order has to read the grid itself.
std::map<std::string, std::string> Rows(const CCertificateDlg& dialog)
{
    std::map<std::string, std::string> rows;
    for (int r = 0; r < dialog.Grid()->rowCount(); ++r)
        rows[dialog.Grid()->item(r, 0)->text().toStdString()] = dialog.Grid()->item(r, 1)->text().toStdString();
    return rows;
}

} // namespace

// The facts of the signer's certificate as openssl reads them from the
// certificate file, in the grid's order.
TEST_F(AuditDialogsTest, CertificateViewerAgreesWithOpenssl)
{
    const std::string path = SignedSnapshot();
    const SAuditKeys& keys = AuditKeys();
    CCertificateDlg dialog(nullptr, path, keys.caCert);
    ASSERT_EQ(dialog.Load(), SCertificateView::Ok);
    EXPECT_EQ(dialog.windowTitle(), "Certificate properties");
    EXPECT_EQ(dialog.Grid()->horizontalHeaderItem(0)->text(), "Property");
    EXPECT_EQ(dialog.Grid()->horizontalHeaderItem(1)->text(), "Value");
    std::vector<std::string> labels;
    for (int r = 0; r < dialog.Grid()->rowCount(); ++r)
        labels.push_back(dialog.Grid()->item(r, 0)->text().toStdString());
    const std::vector<std::string> expected = {
        "Key type", "Key length", "Serial", "Validity before", "Validity after", "Name (CN)",
        "Organization (O)", "Organization unit (OU)", "Email", "Issuer name (CN)", "Issuer organization (O)",
        "Issuer email", "MD5 fingerprint", "SHA fingerprint", "Signer trusted"};
    EXPECT_EQ(labels, expected);

    std::map<std::string, std::string> rows = Rows(dialog);
    const std::string& cert = keys.signerCert;
    // The grid separates the serial's bytes with colons and openssl does not, so they are removed
    // before comparing.
    std::string serial = rows["Serial"];
    serial.erase(std::remove(serial.begin(), serial.end(), ':'), serial.end());
    struct Case
    {
        const char* label;
        std::string expected;
    };
    // The labels mean valid before and valid after a date, so the first pairs with notAfter and
    // the second with notBefore.
    const Case cases[] = {
        {"Key type", "RSA"},
        {"Key length", "2048 bits"},
        {"Validity before", LocalTimeOf(OpensslField(cert, "-dates", "notAfter"))},
        {"Validity after", LocalTimeOf(OpensslField(cert, "-dates", "notBefore"))},
        {"Name (CN)", NameField(cert, "subject", "commonName")},
        {"Organization (O)", NameField(cert, "subject", "organizationName")},
        {"Organization unit (OU)", NameField(cert, "subject", "organizationalUnitName")},
        {"Email", NameField(cert, "subject", "emailAddress")},
        {"Issuer name (CN)", NameField(cert, "issuer", "commonName")},
        {"Issuer organization (O)", NameField(cert, "issuer", "organizationName")},
        {"Issuer email", ""},
        {"MD5 fingerprint", OpensslField(cert, "-fingerprint -md5", "md5 Fingerprint")},
        {"SHA fingerprint", OpensslField(cert, "-fingerprint -sha1", "sha1 Fingerprint")},
        {"Signer trusted", "Yes"},
    };
    EXPECT_EQ(serial, OpensslField(cert, "-serial", "serial"));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(rows[c.label], c.expected);
    }
    // A fixed name and a non-empty date guard against both sides being empty, which the
    // comparisons above would accept as equal.
    EXPECT_EQ(rows["Name (CN)"], "Snapshot Signer");
    EXPECT_FALSE(rows["Validity before"].empty());
}

TEST_F(AuditDialogsTest, CertificateViewerListsNothingWithoutAValidSignature)
{
    const SAuditKeys& keys = AuditKeys();
    struct Case
    {
        const char* name;
        // A std::function and not a plain pointer, because the lambdas capture the fixture to
        // reach its directory and helpers.
        std::function<std::string()> make;
        std::string trusted;
        int result;
        const char* trust; // start of the trust row, "" when no rows
    };
    // Trust and validity are separate: with another certificate as the trusted one the signature
    // still holds, so the rows appear and only the trust row says No. Without a valid signature no
    // row is shown.
    const Case cases[] = {
        {"signed, signer not trusted", [&] { return SignedSnapshot(); }, keys.intruderCert, SCertificateView::Ok,
         "No"},
        {"picture edited",
         [&] {
             const std::string path = SignedSnapshot();
             std::vector<uint8_t> bytes = ReadBytes(path);
             // XOR with a non-zero mask is certain to change the byte, and the file keeps its
             // length.
             bytes[bytes.size() / 3] ^= 0x55;
             WriteBytes(path, bytes);
             return path;
         },
         keys.caCert, SCertificateView::NoCertificate, ""},
        {"no trail",
         [&] {
             const std::string path = m_dir.File("plain.jpg");
             WriteBytes(path, MakeJpeg(m_dir, 32, 32));
             return path;
         },
         keys.caCert, SCertificateView::NoCertificate, ""},
        {"not a recording",
         [&] {
             const std::string path = m_dir.File("x.mkv");
             WriteFileText(path, "x");
             return path;
         },
         keys.caCert, SCertificateView::NoCertificate, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The file is made here, just before its dialog loads it, so cases that reuse a file name
        // do not disturb each other.
        CCertificateDlg dialog(nullptr, c.make(), c.trusted);
        EXPECT_EQ(dialog.Load(), c.result);
        if (c.result != SCertificateView::Ok)
        {
            EXPECT_EQ(dialog.Grid()->rowCount(), 0);
            EXPECT_EQ(dialog.ResultText(c.result), "No certificate data found.");
            continue;
        }
        // rfind with position 0 tests for a prefix, so the row may go on with a reason after the
        // word.
        EXPECT_EQ(Rows(dialog)["Signer trusted"].rfind(c.trust, 0), 0u) << Rows(dialog)["Signer trusted"];
    }
    EXPECT_EQ(CCertificateDlg(nullptr, "", "").ResultText(SCertificateView::Unsupported),
              "Unsupported certificate type.");
}
