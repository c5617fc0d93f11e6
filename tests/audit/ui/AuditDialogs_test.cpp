// The audit-trail viewer and the integrity dialog on the offscreen
// platform, over files made at test time.
#include "audit/CAuditTrailReader.h"
#include "audit/ui/CDAuditTrail.h"
#include "audit/ui/CFileIntegrityCheckDlg.h"

#include "tests/audit/AuditFixtures.h"
#include "tests/media/RecTestUtil.h"
#include "tests/support/Oracle.h"
#include "tests/support/TempDir.h"

#include <QLabel>
#include <QTableWidget>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace
{

class AuditDialogsTest : public ::testing::Test
{
protected:
    void SetUp() override { QB_REQUIRE_TOOLS("sqlite3", "ffmpeg", "openssl"); }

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
    dialog.exec();
    EXPECT_TRUE(dialog.Succeeded());
    EXPECT_EQ(CFileIntegrityCheckDlg::ResultText(dialog.Succeeded(), dialog.GetStage(),
                                                 [](const std::string& t) { return t; }),
              "Verification succeeded.");
    EXPECT_EQ(CFileIntegrityCheckDlg::ResultText(false, 11, [](const std::string& t) { return t; }),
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
    spec.m_options.m_passwordDigest = true;
    spec.m_options.m_password = "secret";
    spec.m_compression = 6;
    const std::string path = m_dir.File("bound.rec");
    ASSERT_TRUE(WriteRecImage(path, spec, stream));

    int questions = 0;
    CFileIntegrityCheckDlg* self = nullptr;
    CFileIntegrityCheckDlg dialog(nullptr, path, "", [&](const std::string& name, std::string& password) {
        ++questions;
        EXPECT_EQ(name, "bound.rec");
        self->reject();
        password = "secret";
        return true;
    });
    self = &dialog;
    dialog.exec();
    EXPECT_EQ(questions, 1);
    EXPECT_FALSE(dialog.Succeeded());
    EXPECT_EQ(dialog.GetStage(), 0);
}
